// sample_userdef DIR [ITEMS]: writes DIR/sample_template.xml, an XML data
// template that carries its own data (ITEMS materials, 60 by default), and
// DIR/sample.uRpt, a user-defined report on it: a merged title, the project,
// column heads, a body row per material with a number format, and a foot.
#include "HelpOption.h"
#include "UserDefRpt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace advdrawgrid;

namespace {

// The Chinese literals are UTF-8 bytes in the source, so they are decoded as such; a Latin-1
// conversion would garble them.
QString S(const char* t) { return QString::fromUtf8(t); }

}  // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: sample_userdef DIR [ITEMS]"))
        return 0;
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sample_userdef DIR [ITEMS]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // At least one item is written: "0", a negative number or text that is no number (atoi gives
    // 0) all end as 1.
    const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    // Makes missing parent folders too, and an existing folder is fine.
    QDir().mkpath(dir);

    static const char* const kinds[] = {"镀锌钢管", "焊接钢管", "闸阀", "截止阀", "止回阀", "离心水泵", "压力表", "温度计"};
    // Each _AtrAlias pair is label=name; the report's cells below use the labels, such as [标题] for
    // Title.
    QString xml = S("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<QzDataPacket _AtrAlias=\"标题=Title,工程=Project\"><Title>设备材料汇总表</Title>"
                    "<Project>示例大楼给排水工程</Project>\n<Items _ItemType=\"Item\">\n");
    for (int i = 1; i <= items; ++i) {
        // Quantity and price vary by item but are the same on every run: quantities run from 1 to
        // 23, prices from 12.5 in steps of 0.25. Item 1 gets 7 % 23 + 1 = 8 and 12.5 + 37 / 4.0 =
        // 21.75, so its amount is 174.
        const int qty = (i * 7) % 23 + 1;
        const double price = 12.5 + (i * 37) % 400 / 4.0;
        // Only item 1 carries the column aliases; for the others %7 becomes empty. Item 1 takes
        // kinds[1] and DN20; kinds[0] first comes at item 8.
        xml += QStringLiteral("  <Item No=\"%1\" Name=\"%2\" Spec=\"DN%3\" Qty=\"%4\" Price=\"%5\" Amount=\"%6\"%7/>\n")
                   .arg(i)
                   .arg(S(kinds[i % 8]))
                   .arg(15 + (i % 6) * 5)
                   .arg(qty)
                   .arg(price)
                   .arg(qty * price)
                   .arg(i == 1 ? S(" _AtrAlias=\"序号=No,名称=Name,规格=Spec,数量=Qty,单价=Price,金额=Amount\"")
                               : QString());
    }
    xml += QStringLiteral("</Items></QzDataPacket>\n");
    const QString tplFile = dir + QStringLiteral("/sample_template.xml");
    QFile f(tplFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(xml.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(tplFile));
        return 1;
    }
    // Closing flushes the buffered text, so that LoadTemplate below reads the whole file.
    f.close();

    TUserDefReport r;
    r.LoadTemplate(tplFile);
    r.SetColCount(6);
    r.SetRowCount(6);
    const int widths[] = {40, 120, 70, 60, 80, 100};
    for (int c = 1; c <= 6; ++c)
        r.SetColWidth(c, widths[c - 1]);
    // Title over all columns, the project, the column heads.
    for (int row = 1; row <= 3; ++row)
        r.RptRow(row)->FPageType = 2;
    r.SetValue(1, 1, S("[标题]"));
    ReportTableAdv::TCellRange title(&r);
    title.Top = 1, title.Left = 1, title.Bottom = 1, title.Right = 6;
    r.Combine(&title, true);
    r.GetCell(1, 1)->SetAlignH(halCenter);
    r.GetCell(1, 1)->Font().SetSize(16);
    r.GetCell(1, 1)->Font().SetStyle(fsBold);
    // SetValue and GetCell take the column first, then the row, both counted from 1.
    r.SetValue(1, 2, S("工程："));
    r.SetValue(2, 2, S("[工程]"));
    const char* heads[] = {"序号", "名称", "规格", "数量", "单价", "金额"};
    for (int c = 1; c <= 6; ++c) {
        r.SetValue(c, 3, S(heads[c - 1]));
        r.GetCell(c, 3)->SetAlignH(halCenter);
    }
    // A body row per material.
    TCellRowRpt* body = r.RptRow(4);
    body->FPageType = 3;
    // The path follows the XML's nesting, Item elements inside Items. This single row stands for
    // every material, so the report keeps six rows whatever ITEMS is.
    body->FDataSource = QStringLiteral("Items.Item");
    body->FDataSourceLabel = QStringLiteral("Items/Item");
    body->FLevel = 1;
    const char* fields[] = {"[序号]", "[名称]", "[规格]", "[数量]", "[单价]", "[金额]"};
    for (int c = 1; c <= 6; ++c)
        r.SetValue(c, 4, S(fields[c - 1]));
    // Price and amount show two decimals: item 1's amount, stored as 174, reads 174.00.
    r.GetCell(5, 4)->SetFormat(QStringLiteral("0.00"));
    r.GetCell(6, 4)->SetFormat(QStringLiteral("0.00"));
    // Ruled heads and body.
    for (int row = 3; row <= 4; ++row)
        for (int c = 1; c <= 6; ++c) {
            // Held by reference: borders set on a copy would not reach the cell.
            TCellStyle& st = r.GetCell(c, row)->Style();
            st.BLeft = st.BTop = st.BRight = st.BBottom = btSingle;
        }
    // The foot.
    r.RptRow(5)->FPageType = 5;
    r.SetValue(1, 5, S("制表：示例"));
    r.RptRow(6)->FPageType = 5;
    r.SetValue(5, 6, S("审核："));
    r.FTitle = S("设备材料汇总表");
    r.FFileName = dir + QStringLiteral("/sample.uRpt");
    r.SaveReportToFile(r.FFileName);
    return 0;
}
