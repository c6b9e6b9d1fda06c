// The evaluator's real-number steps (names and numbers taken into the
// operator beside them, numbers folded) must hand over to the general run at
// any place a name gives something other than a real, exactly as reading the
// text token by token does, and ask every name once, in source order.
#include "Express2.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>

namespace {

// Answers X and Y itself and lets U go to the event; logs every name asked
// of the variable hook.
class TLogging : public TExpress {
public:
    QHash<QString, Variant> Own;
    QStringList Log;

protected:
    bool GetVarValue(const QString& name, Variant& value) override
    {
        Log.append(name);
        auto it = Own.constFind(name);
        if (it != Own.constEnd()) {
            value = *it;
            return true;
        }
        return TExpress::GetVarValue(name, value);
    }
};

struct TValue {
    const char* Label;
    Variant V;
    bool Answered = true;
};

QString Outcome(const TExpress& e, const Variant& v)
{
    if (e.ErrorNum() != 0)
        return QStringLiteral("error ") + e.ErrorMessage();
    return v.KindName() + QLatin1Char(' ') + v.ToString();
}

} // namespace

TEST(ExpressSteps, EveryKindOfNameAtEveryPlaceAgreesWithTheTokenRoad)
{
    // Each form puts the names where a step takes them: alone, as the right
    // operand of an operator, as both operands, under built-ins, beside
    // folded numbers and faults that must not be folded away.
    const char* const forms[] = {
        "X+Y", "X-Y", "X*Y", "X/Y", "X^Y", "2*X", "X*2", "X^2", "X*Y+U", "U+X*Y", "(U+X)*Y",
        "SQRT(X*Y)", "MAX(X, Y)", "MIN(U, X*Y)", "-X*Y", "U*X*Y", "+X*+Y", "2*3+X", "X*(1/0)",
        "X/(2-2)", "-(2)*X+Y", "X", "(X)+(Y)-(U)", "SIN(X)^COS(Y)", "ABS(X-Y)*U/2",
    };
    const TValue values[] = {
        {"real", Variant(1.5)},
        {"integer", Variant(int32_t(2))},
        {"text", Variant(QStringLiteral("4"))},
        {"boolean", Variant(true)},
        {"unanswered", Variant(), false},
    };
    TLogging steps, tokens;
    QString text;
    for (TLogging* e : {&steps, &tokens}) {
        e->OnGetValue = [e, &text](TExpress*, const QString& name, Variant& v, bool& exist) {
            if (name == QLatin1String("TEXT__")) {
                v = Variant(text);
                exist = true;
                return;
            }
            auto it = e->Own.constFind(QStringLiteral("EV_") + name);
            exist = it != e->Own.constEnd();
            if (exist)
                v = *it;
        };
    }
    int compared = 0, reals = 0;
    for (const char* form : forms) {
        text = QString::fromLatin1(form);
        for (const TValue& x : values) {
            for (const TValue& y : values) {
                for (const TValue& u : values) {
                    for (TLogging* e : {&steps, &tokens}) {
                        e->Own.clear();
                        if (x.Answered)
                            e->Own.insert(QStringLiteral("X"), x.V);
                        if (y.Answered)
                            e->Own.insert(QStringLiteral("Y"), y.V);
                        if (u.Answered)
                            e->Own.insert(QStringLiteral("EV_U"), u.V);
                    }
                    const QString label =
                        text + QStringLiteral(" with X ") + QLatin1String(x.Label) + QStringLiteral(", Y ") +
                        QLatin1String(y.Label) + QStringLiteral(", U ") + QLatin1String(u.Label);
                    // twice: the second evaluation runs the kept steps
                    for (int round = 0; round < 2; ++round) {
                        steps.Log.clear();
                        tokens.Log.clear();
                        const QString a = Outcome(steps, steps.Cal(text));
                        const QString b = Outcome(tokens, tokens.Cal(QStringLiteral("&TEXT__")));
                        tokens.Log.removeFirst();  // TEXT__ itself
                        ASSERT_EQ(a, b) << label.toStdString();
                        ASSERT_EQ(steps.Log.join(QLatin1Char(',')).toStdString(),
                                  tokens.Log.join(QLatin1Char(',')).toStdString())
                            << label.toStdString();
                        ++compared;
                        reals += a.startsWith(QLatin1String("Double "));
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 25 * 125 * 2);
    EXPECT_GT(reals, 1000);
}

TEST(ExpressSteps, HandChecked)
{
    TLogging e;
    e.Own.insert(QStringLiteral("X"), Variant(QStringLiteral("4")));
    e.Own.insert(QStringLiteral("Y"), Variant(int32_t(2)));
    e.Own.insert(QStringLiteral("Z"), Variant(0.5));
    struct TCase {
        const char* Text;
        const char* Result;
    };
    const TCase cases[] = {
        {"X*Y", "Double 8"},    // a text and an integer meet in one step
        {"Y*Y", "Integer 4"},   // two integers stay integer
        {"Z*Y+X", "Double 5"},  // a text on the right after reals
        {"Z*Z*Y", "Double 0.5"},
        {"2*3*Z", "Double 3"},  // folded, then the name
        {"Z*(2-2)/0", "error 浮点运算错误：除数为零或结果溢出"},
        {"Z+(1/0)*0", "error 浮点运算错误：除数为零或结果溢出"},  // 1/0 is no constant to fold
        {"SQRT(Z*Z+Y*Y)", "Double 2.06155281280883"},
    };
    for (const TCase& c : cases) {
        for (int round = 0; round < 2; ++round) {
            e.Log.clear();
            EXPECT_EQ(Outcome(e, e.Cal(QString::fromLatin1(c.Text))), QString::fromUtf8(c.Result)) << c.Text;
        }
    }
    // Each name once per evaluation, even where the hook does not answer it
    // and the event does.
    e.OnGetValue = [](TExpress*, const QString& name, Variant& v, bool& exist) {
        exist = name == QLatin1String("W");
        v = Variant(3.0);
    };
    for (int round = 0; round < 2; ++round) {
        e.Log.clear();
        EXPECT_EQ(Outcome(e, e.Cal(QStringLiteral("W*W+Z"))), QStringLiteral("Double 9.5"));
        EXPECT_EQ(e.Log.join(QLatin1Char(',')).toStdString(), "W,W,Z");
    }
}
