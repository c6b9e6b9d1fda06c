// The snap search inside a dense knot of segments, arcs and circles against a
// recorded table of 1,000 answers (kind and point, to the last bit), so that
// a faster search is held to the very answers of the plain one. With
// KORVANE_RECORD_SNAP_TABLE set to a file name the answers are written there
// instead (to make the table anew).
#include "EditorTestUtil.h"

#include "Arc.h"
#include "CirclePoint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include <cmath>
#include <random>

namespace {

const TVec2 Knot(100000.5, 100000.5);

void MakeKnot(TDocument& doc)
{
    std::mt19937_64 rng(93);
    std::uniform_real_distribution<double> turn(0, M_PI), near(-10, 10), radius(5, 40), start(0, 360),
        sweep(20, 300);
    for (int i = 0; i < 200; ++i) {
        const TVec2 o = Knot + TVec2(near(rng), near(rng));
        if (i % 5 < 3) {
            const double t = turn(rng);
            const TVec2 d(std::cos(t) * 1000, std::sin(t) * 1000);
            AddLine(doc, o.X - d.X, o.Y - d.Y, o.X + d.X, o.Y + d.Y);
        } else if (i % 5 == 3) {
            doc.AddEntity(new TArc(o, radius(rng), start(rng), sweep(rng)));
        } else {
            doc.AddEntity(new TCircle(o, radius(rng)));
        }
    }
}

QString Answer(TCaptureModeSet s, const TVec2& mouse, bool found, const TCapturePoint& cp)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(s)
        .arg(mouse.X, 0, 'g', 17)
        .arg(mouse.Y, 0, 'g', 17)
        .arg(found ? 1 : 0)
        .arg(int(cp.DotMode))
        .arg(cp.Dot.X, 0, 'g', 17)
        .arg(cp.Dot.Y, 0, 'g', 17);
}

TEST(SnapKnotTable, ThousandQueriesGiveTheRecordedAnswers)
{
    TDocument doc;
    MakeKnot(doc);
    TEditEntity e;
    e.SetFigureManager(&doc);
    // the drawing page's set; then with circles taking part; then the wide crossing search
    const TCaptureModeSet sets[] = {
        Set({cmCross, cmVertex, cmVertical, cmNearest, cmAny}),
        Set({cmCross, cmVertex, cmVertical, cmNearest, cmAny, cmWidthLine}),
        Set({cmExtCross, cmMid, cmTangent, cmCenter, cmWidthLine}),
    };
    std::mt19937_64 rng(1093);
    std::uniform_real_distribution<double> near(-20, 20);
    QStringList answers;
    for (int i = 0; i < 1000; ++i) {
        const TVec2 mouse = Knot + TVec2(near(rng), near(rng));
        e.FCaptureModeSet = sets[i % 3];
        TCapturePoint cp;
        const bool found = e.ComputeNextPoint(mouse - TVec2(500, 0), mouse, cp);
        answers << Answer(e.FCaptureModeSet, mouse, found, cp);
    }
    const QString record = qEnvironmentVariable("KORVANE_RECORD_SNAP_TABLE");
    if (!record.isEmpty()) {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(answers.join(QLatin1Char('\n')).toLatin1() + '\n');
        return;
    }
    QFile f(QStringLiteral(KORVANE_SNAP_TABLE));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << KORVANE_SNAP_TABLE;
    const QStringList expected = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), answers.size());
    int crossings = 0;
    for (int i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], expected[i]) << "query " << i;
        crossings += answers[i].split(QLatin1Char(' '))[4].toInt() == int(cmCross);
    }
    // the table is worth its name only when the crossing search answers most of it
    EXPECT_GT(crossings, 500);
}

}  // namespace
