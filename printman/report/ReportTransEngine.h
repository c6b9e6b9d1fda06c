// HTML of an expanded report: a style block, an image-fitting script and one
// table per page, each cell with its spans, borders, colours and fonts, and
// for bound cells their binding as attributes with a check box, a radio
// group or an image. Texts and attribute values are escaped, so data can
// neither break the markup nor bring script in.
#pragma once

#include "PrnPage.h"

#include <QMap>
#include <QString>

#include <memory>

class ITransPrnStr;
class TUserDefReportBase;

// The attributes of one table cell; names upper-cased, a repeated name
// appends its value after ";".
class THtmlAttribs {
public:
    void Add(const QString& name, const QString& value);
    void Clear() { FValues.clear(); }
    int Count() const { return int(FValues.size()); }
    // name="value" and one space per attribute, values escaped.
    QString ToString() const;
    const QMap<QString, QString>& Values() const { return FValues; }

private:
    QMap<QString, QString> FValues;
};

class TReportTransEngine {
public:
    TReportTransEngine();
    ~TReportTransEngine();

    QString FormHtml(prnpage::TPrnPages* pages, const QString& transTable, bool newPage);
    // FormHtml written in the ANSI code page, no byte-order mark.
    void FormHtmlFile(const QString& fileName, prnpage::TPrnPages* pages, const QString& transTable, bool newPage);

    // The report expanded over the XML data (a copy of it: the template is left
    // as it is), as HTML with page breaks; empty without a template.
    static QString Trans(const QString& sou, TUserDefReportBase* tpl, const QString& transTable, bool noPaged);
    static QString TransByFile(const QString& sou, const QString& templateFile, const QString& transTable,
                               bool noPaged);

    // "&", "<", ">" and double quotes as entities.
    static QString Escape(const QString& text);

    int DefautFontSize = 9;
    QString DefautFontName = QStringLiteral("宋体");
    int FRadioGroup = 0;
    QString FQrCodeUrl;
    QString FBarUrl;

private:
    void WritePage(QString& out, prnpage::TPrnPage* page, bool& hadNewPage);
    void WriteCell(QString& out, prnpage::TPrnPage* page, prnpage::TCell* cell, int col, int row);
    QString CellText(prnpage::TCell* cell);
    void AppendCellText(QString& out, prnpage::TCell* cell);
    QString BoundContent(prnpage::TCell* cell, THtmlAttribs& attrs, int width, int height);
    int ColPt(prnpage::TPrnPage* page, int col) const;
    int RowPt(prnpage::TPrnPage* page, int row) const;

    std::unique_ptr<ITransPrnStr> FTrans;
    int FBase = 9;
};
