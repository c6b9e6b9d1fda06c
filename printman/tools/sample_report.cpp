// sample_report DIR: writes DIR/PrintDef2.rpt and DIR/PrintDef2.XML, the
// expanded report the sample print library's PrintDef2 loads: joined head
// cells, vertical merges, check boxes and bottom rows printed by halves on odd
// and even pages, and under every page a line of a picture and three code
// cells. The report commands cannot give cells a kind, so the report is built
// here and stored. The stream keeps the built sections and the cells' kinds;
// an image cell's binding text (which picture or code) lives only in the XML
// form, so the additional bottom line is read back from that.
#include "GenGridPrintTbl.h"
#include "HelpOption.h"
#include "PageInfoBase.h"
#include "StreamUtils.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace prnpage;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

void Call(TPrnTable& t, const char* name, TVarList p)
{
    Variant r;
    t.ExpGetFunc(QString::fromLatin1(name), p, r);
}

Variant V(const char* s) { return Variant(QString::fromUtf8(s)); }
Variant V(int i) { return Variant(int32_t(i)); }

void Bind(TCell* cell, int bit)
{
    cell->SetCellTypeSet(1, true);
    cell->SetCellTypeSet(bit, true);
}

// An image cell: a picture file or a code of the value, by the binding's source.
void Image(TPrnPage* p, int row, int col, const char* source, const QString& value)
{
    TCell* cell = p->GetCell(col, row);
    Bind(cell, 12);
    TDataBindDef def;
    def.SetSource(QString::fromLatin1(source));
    cell->FDataSource = def.XMLText();
    cell->SetValue(value);
    cell->SetAlignH(halCenter);
}

// Under every page: captions, then a picture, a QR code, a compressed QR code
// and a bar code.
void BuildCodeLine(TPrnTable& t, const QString& dir)
{
    TPrnPage* p = t.FAddBottom;
    p->Clear();
    p->SetColCount(t.FieldCount());
    p->SetPageType(prtAddBottom);
    const int captions = p->AddNewLine();
    const char* names[] = {"图片", "二维码", "压缩二维码", "条码"};
    const int cols[] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i) {
        p->SetValue(cols[i], captions, S(names[i]));
        p->GetCell(cols[i], captions)->SetAlignH(halCenter);
    }
    p->MergerCells(captions, 1, captions, 2, 1, 4, true);
    const int codes = p->AddNewLine();
    p->MergerCells(codes, 1, codes, 2, 1, 4, true);
    Image(p, codes, 1, "uri", dir + QStringLiteral("/MARK.png"));
    Image(p, codes, 3, "qrcode", S("a b&c=ü"));
    Image(p, codes, 4, "cpqrcode", S("PD-2 设备验收记录"));
    Image(p, codes, 5, "bar", QStringLiteral("ab-12"));
    p->SetRangeBorder(captions, 1, codes, p->ColCount(), 2, 2, 2, 2, 2, 2);
    t.FinishSection(p);
    p->SetRowHeights(codes, 40);
}

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: sample_report DIR"))
        return 0;
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_report DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    TPrnTable t;
    Call(t, "SETTITLE", {V("设备验收记录"), V("第二类报表示例")});
    Call(t, "SETTOP", {V("工程：示例大楼"), V("编号：PD-2")});
    Call(t, "SETBOTTOM", {V("验收：张三"), V("监理：李四")});
    Call(t, "ADDFIELD", {V(0), V(16), V("M"), V(0), V("序号")});
    Call(t, "ADDFIELD", {V(1), V(60), V("L"), V(0), V("设备")});
    Call(t, "ADDFIELD", {V(2), V(24), V("R"), V(0), V("数量")});
    Call(t, "ADDFIELD", {V(3), V(30), V("L"), V(0), V("合格")});
    Call(t, "ADDFIELD", {V(4), V(60), V("M"), V(0), V("标识")});
    Call(t, "JOINCELL", {V(7), V("检查结果"), V(3), V(4)});
    Call(t, "STARTPRINT", {Variant(true)});
    // A second bottom row: odd pages print the first, even pages the second.
    for (int i = 1; i <= 80; ++i) {
        const bool ok = i % 7 != 0;
        Call(t, "ADDLINE", {Variant(QStringLiteral("%1|%2 %3号|%4|%5|").arg(i).arg(S("离心水泵")).arg(i).arg(i % 5 + 1)
                                        .arg(ok ? S("是,合格") : S("F,返修")))});
        TPrnPage* p = t.CurPage();
        Bind(p->GetCell(4, p->CurRow()), 2);
        // Every ten rows the device name spans two rows.
        if (i % 10 == 0) {
            p->MergerCells(p->CurRow() - 1, 2, p->CurRow(), 2, 0, 4, true);
            p->SetValue(2, p->CurRow() - 1, S("机组 %1-%2\r\n（两行合并）").arg(i - 1).arg(i));
        }
    }
    t.EndPrint();
    // Bottom of two rows.
    for (int k = 0; k < t.FPageData.Count(); ++k) {
        auto* p = static_cast<TPrnPage*>(t.FPageData.Items(k));
        if (p->PageType() != prtBottom)
            continue;
        p->FCurRow = p->RowCount();
        const int row = p->AddNewLine();
        p->SetValue(1, row, S("第二行底栏：偶数页打印"));
        p->MergerCells(row, 1, row, p->ColCount(), 0, 4, true);
        p->SetRowHeights(row, p->GetRowHeights(1));
    }
    t.FBottomType = 5;
    BuildCodeLine(t, QDir(dir).absolutePath());
    {
        TFileStream fs(dir + QStringLiteral("/PrintDef2.rpt"), fmCreate);
        t.SaveToStream(fs);
    }
    t.SaveToXMLFile(dir + QStringLiteral("/PrintDef2.XML"));
    return 0;
}
