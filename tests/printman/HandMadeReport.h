// Pieces of the user-defined reports the tests make by hand: the data
// template's items, a row's cells merged into one block, and the report
// expanded over data.
#pragma once

#include "UserDefPrintTable.h"

#include <QString>

// The template's fields (an XML data packet) into the report; false when the XML is bad.
inline bool LoadReportTemplate(TUserDefReportBase& r, const QString& xml)
{
    TXMLDocument tpl;
    if (!tpl.LoadXML(xml))
        return false;
    r.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(tpl), QString(), 0);
    return true;
}

// Columns left .. right of the row as one block.
inline void MergeReportRow(TUserDefReportBase& r, int row, int left, int right)
{
    ReportTableAdv::TCellRange range(&r);
    range.Top = range.Bottom = row;
    range.Left = left;
    range.Right = right;
    r.Combine(&range, true);
}

// The report expanded over the XML data; null when the XML is bad. The caller owns it.
inline TPrintTableBase* ExpandReport(TUserDefReportBase& r, const QString& dataXml)
{
    TXMLDocument data;
    if (!data.LoadXML(dataXml))
        return nullptr;
    return TUserDefPrintTable::CreateTbl(TUserDefReportBase::GetRootNode(data), &r).release();
}
