// A two-column user report whose amount cell expands over the data's Amount
// attributes: expanding it inserts columns, so tests can see whether an
// expansion touched the report itself.
#pragma once

#include "UserDefReport.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

inline void MakeColExpandReport(TUserDefReportBase& R)
{
    using DCell = ReportTableAdv::TCell;
    TXMLDocument tpl;
    ASSERT_TRUE(tpl.LoadXML(QStringLiteral(
        R"(<QzDataPacket><Rows _ItemType="Row"><Row Amt="" N="" _AtrAlias="Amount=Amt,N"/></Rows></QzDataPacket>)")));
    R.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(tpl), QString(), 0);
    R.FTemplateSource = tpl.XML();
    R.SetColCount(2);
    R.SetRowCount(2);
    R.RptRow(1)->FPageType = 2;
    R.RptRow(2)->FPageType = 3;
    R.RptRow(2)->FDataSource = QStringLiteral("Rows.Row");
    R.RptRow(2)->FLevel = 1;
    R.SetValue(1, 1, QString::fromUtf8("名"));
    R.SetValue(2, 1, QString::fromUtf8("金额"));
    R.SetValue(1, 2, QStringLiteral("[N]"));
    R.SetValue(2, 2, QStringLiteral("[Amount]"));
    R.GetCell(2, 2)->SetCellTypeSet(DCell::ctColExtend, true);
}
