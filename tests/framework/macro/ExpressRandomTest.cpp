// Random expressions over variables of every number kind, texts and the
// number built-ins, evaluated two ways: once from the text's kept plan, and
// once read token by token through "&" (the evaluator's other road). Both
// must agree to the bit, and the whole run must hash to the value recorded
// from the evaluator before its real-number run was added.
#include "Express2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

class TGen {
public:
    explicit TGen(uint32_t seed) : R(seed) {}
    QString Expr(int depth)
    {
        const uint32_t pick = R() % (depth <= 0 ? 3 : 10);
        switch (pick) {
        case 0: return Leaf();
        case 1: return Leaf();
        case 2: return Leaf();
        case 3: case 4: case 5: {
            static const char* const ops[] = {"+", "-", "*", "/", "^", "+", "*", "-"};
            return Expr(depth - 1) + QLatin1String(ops[R() % 8]) + Expr(depth - 1);
        }
        case 6: return QStringLiteral("(") + Expr(depth - 1) + QStringLiteral(")");
        case 7: return QStringLiteral("-") + Expr(depth - 1);
        case 8: {
            static const char* const one[] = {"SQRT", "SIN", "COS", "TAN", "LOG", "LN", "EXP", "ABS", "INT", "ROUND"};
            return QLatin1String(one[R() % 10]) + QStringLiteral("(") + Expr(depth - 1) + QStringLiteral(")");
        }
        default: {
            static const char* const two[] = {"MAX", "MIN", "ROUNDN"};
            return QLatin1String(two[R() % 3]) + QStringLiteral("(") + Expr(depth - 1) + QStringLiteral(",") +
                   Expr(depth - 1) + QStringLiteral(")");
        }
        }
    }

private:
    QString Leaf()
    {
        static const char* const leaves[] = {"A", "B", "N", "S", "T", "2", "0.5", "3", "1.25", "0", "10", "A", "B"};
        return QLatin1String(leaves[R() % 13]);
    }
    std::mt19937 R;
};

// A host with a real, a negative real, an integer, a numeric text and a boolean.
void Answer(TExpress& e)
{
    e.OnGetValue = [](TExpress*, const QString& name, Variant& v, bool& exist) {
        exist = true;
        if (name == QLatin1String("A"))
            v = Variant(3.7);
        else if (name == QLatin1String("B"))
            v = Variant(-1.9);
        else if (name == QLatin1String("N"))
            v = Variant(int32_t(7));
        else if (name == QLatin1String("S"))
            v = Variant(QStringLiteral("2.5"));
        else if (name == QLatin1String("T"))
            v = Variant(true);
        else
            exist = false;
    };
}

// The result as text: the kind and the exact bits of a real, else its text;
// a failure as its message.
QString Outcome(const TExpress& e, const Variant& v)
{
    if (e.ErrorNum() != 0)
        return QStringLiteral("E:") + e.ErrorMessage();
    QString s = QString::number(static_cast<int>(v.Kind())) + QLatin1Char(':');
    if (v.Kind() == TVarKind::Double) {
        const double d = v.ToDouble();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return s + QString::number(bits, 16);
    }
    return s + v.ToString();
}

uint64_t Fnv(uint64_t h, const QString& s)
{
    const QByteArray b = s.toUtf8();
    for (char c : b) {
        h ^= static_cast<uint8_t>(c);
        h *= 1099511628211ull;
    }
    h ^= 0xff;
    return h * 1099511628211ull;
}

} // namespace

TEST(ExpressRandom, PlannedAndTokenByTokenAgreeAndMatchTheRecord)
{
    uint64_t hash = 1469598103934665603ull;
    int failures = 0, shown = 0;
    int kinds[3] = {};  // reals, other values, failures
    for (TAngle mode : {atDegree, atRadian}) {
        TGen gen(20261214u + mode);
        TExpress planned, live;
        planned.SetAngleType(mode);
        live.SetAngleType(mode);
        Answer(planned);
        Answer(live);
        QString current;
        auto inner = live.OnGetValue;
        live.OnGetValue = [&](TExpress* s, const QString& name, Variant& v, bool& exist) {
            if (name == QLatin1String("E__")) {
                v = Variant(current);
                exist = true;
                return;
            }
            inner(s, name, v, exist);
        };
        for (int i = 0; i < 4000; ++i) {
            current = gen.Expr(4);
            // each text twice: the second run replays the kept plan
            const QString first = Outcome(planned, planned.Cal(current));
            const QString again = Outcome(planned, planned.Cal(current));
            const QString read = Outcome(live, live.Cal(QStringLiteral("&E__")));
            if ((first != again || first != read) && shown++ < 20)
                ADD_FAILURE() << current.toStdString() << ": " << first.toStdString() << " / "
                              << again.toStdString() << " / " << read.toStdString();
            failures += first != again || first != read;
            hash = Fnv(hash, current + QLatin1Char('=') + first);
            ++kinds[first.startsWith(QLatin1String("E:")) ? 2 : first.startsWith(QString::number(static_cast<int>(TVarKind::Double)) + QLatin1Char(':')) ? 0 : 1];
        }
    }
    EXPECT_EQ(failures, 0);
    // ROUNDN of a value whose scaled magnitude is already whole gives the value
    // itself (two texts here, each one unit of the last place off before).
    // The failures' texts are part of the record (said in Chinese since; the
    // outcomes themselves unchanged).
    EXPECT_EQ(hash, 11377622477906189364ull) << hash;
    // most texts must give a number, or the run checks little
    std::printf("reals %d, other values %d, failures %d\n", kinds[0], kinds[1], kinds[2]);
    EXPECT_GT(kinds[0], 3000);
}
