// make_sample_pvg FILE: writes the small sample package "scripts/run lumetra"
// can open: a frame, a diagonal, a circle and a text, one area with its preview.
#include "DrawIntf.h"
#include "HelpOption.h"
#include "PvgPackage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {
constexpr char kUsage[] = "usage: make_sample_pvg FILE\n"
                          "writes FILE, a small drawing package (.pvg) that \"scripts/run lumetra FILE\" opens";
} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    QCoreApplication app(argc, argv);
    // One file name; an option is not a file to write (a name beginning with "-" is given as "./-name").
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "%s\n", kUsage);
        return 1;
    }
    const TByteColor red(TColor(0x0000FF)), green(TColor(0x00FF00)), blue(TColor(0xFF0000)), yellow(TColor(0x00FFFF));
    TMemoryStream records;
    TPVGRecordWriter w(records);
    const TVec2 p[4] = {{0, 0}, {42000, 0}, {42000, 29700}, {0, 29700}};
    for (int k = 0; k < 4; ++k)
        w.DrawLine(0, p[k].X, p[k].Y, p[(k + 1) % 4].X, p[(k + 1) % 4].Y, red, false);
    w.DrawLine(0, 0, 0, 42000, 29700, green, false);
    w.DrawCircle(0, 21000, 14850, 8000, blue, false, false);
    w.DrawText(0, 3000, 3000, 1, 0, QStringLiteral("LUMETRA SAMPLE"), nullptr, 2000, 2000, yellow);
    w.Finish();

    TDrawAttrib attrib;
    attrib.Url = QStringLiteral("sample.pvg");
    attrib.ViewRange = TARect(0, 0, 42000, 29700);
    auto* area = static_cast<TModelArea*>(attrib.Areas()->AddNew());
    area->Title = QStringLiteral("样例");
    area->Range = attrib.ViewRange;

    QImage img(160, 120, QImage::Format_RGB888);
    img.fill(Qt::black);
    QPainter pt(&img);
    pt.setPen(QPen(Qt::red, 2));
    pt.drawRect(4, 8, 151, 106);
    pt.setPen(QPen(Qt::green, 1));
    pt.drawLine(4, 114, 155, 8);
    pt.setPen(QPen(Qt::blue, 1));
    pt.drawEllipse(QPointF(80, 61), 29, 29);
    pt.end();
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");

    try {
        WritePvgPackage(QString::fromLocal8Bit(argv[1]), records.ToBytes(), &attrib, {png});
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
