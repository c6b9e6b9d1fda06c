// The expression evaluator beside muparser and Lua 5.4 on three expressions.
// TExpress::Cal keeps its contract: a and b are asked of the host hook at every
// call. muparser compiles each expression once (SetExpr) and evaluates it per
// iteration; Lua loads each as a chunk once and calls it per iteration.
// Before timing, the three must agree to 1e-12 (printed; the program exits
// with 1 when they do not; KORVANE_BENCH_INJECT_FAULT=1 alters Cal's answer
// to see it). Each clock holds evaluations only: Cal's the
// host hook's answers for a and b, muparser's and Lua's their bound
// variables; nothing is parsed inside any clock (Cal keeps its tokens per text).
// Cal is handed each call a new QString of equal text, its own buffer (as a
// report's cells hand it), made before the clock: its token cache must know
// the text by its characters, not by the buffer.
#include "Express2.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <muParser.h>

#include "SideBySide.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double A = 3.7;
constexpr double B = 1.9;

struct TExpr {
    const char* Ours;
    const char* Peer;  // muparser and Lua spell it alike
};

const TExpr Exprs[] = {
    {"(A^2/SIN(2*PI/B))-A/2", "(a^2/sin(2*pi/b))-a/2"},
    {"SQRT(A*A+B*B)", "sqrt(a*a+b*b)"},
    {"(A+B)*(A-B)/(A*B+1)", "(a+b)*(a-b)/(a*b+1)"},
};

// A host that answers A and B through the evaluator's variable hook.
class THostExpress : public TExpress {
public:
    THostExpress() { SetAngleType(atRadian); }
    double a = A, b = B;

protected:
    bool GetVarValue(const QString& name, Variant& value) override
    {
        if (name.size() == 1) {
            if (name.at(0) == QLatin1Char('A')) {
                value = Variant(a);
                return true;
            }
            if (name.at(0) == QLatin1Char('B')) {
                value = Variant(b);
                return true;
            }
        }
        return TExpress::GetVarValue(name, value);
    }
};

struct TMuParser {
    mu::Parser P;
    double a = A, b = B;
    explicit TMuParser(const char* expr)
    {
        P.DefineVar("a", &a);
        P.DefineVar("b", &b);
        P.DefineConst("pi", M_PI);
        P.SetExpr(expr);
    }
    double Eval() { return P.Eval(); }
};

struct TLua {
    lua_State* L = luaL_newstate();
    int Ref = LUA_NOREF;
    explicit TLua(const char* expr)
    {
        luaL_openlibs(L);
        lua_pushnumber(L, A);
        lua_setglobal(L, "a");
        lua_pushnumber(L, B);
        lua_setglobal(L, "b");
        lua_pushnumber(L, M_PI);
        lua_setglobal(L, "pi");
        lua_getglobal(L, "math");
        lua_getfield(L, -1, "sin");
        lua_setglobal(L, "sin");
        lua_getfield(L, -1, "sqrt");
        lua_setglobal(L, "sqrt");
        lua_pop(L, 1);
        const std::string chunk = std::string("return ") + expr;
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK)
            std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
        Ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~TLua() { lua_close(L); }
    double Eval()
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, Ref);
        lua_call(L, 0, 1);
        const double r = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return r;
    }
};

bool Agree(double x, double y) { return std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(y)); }

constexpr int kBatch = 1000;

// kBatch strings of the text, each in a buffer of its own.
std::vector<QString> Copies(const char* text)
{
    std::vector<QString> v;
    for (int i = 0; i < kBatch; ++i)
        v.push_back(QString::fromLatin1(text));
    return v;
}

void BM_Cal(benchmark::State& state)
{
    THostExpress e;
    const std::vector<QString> texts = Copies(Exprs[state.range(0)].Ours);
    size_t k = 0;
    for (auto _ : state) {
        Variant v = e.Cal(texts[k]);
        benchmark::DoNotOptimize(v);
        k = k + 1 == texts.size() ? 0 : k + 1;
    }
}

void BM_MuParser(benchmark::State& state)
{
    TMuParser p(Exprs[state.range(0)].Peer);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.Eval());
}

void BM_Lua(benchmark::State& state)
{
    TLua l(Exprs[state.range(0)].Peer);
    for (auto _ : state)
        benchmark::DoNotOptimize(l.Eval());
}

// The three back to back on one expression, a batch of 1000 evaluations
// each, a round an iteration, so that all meet the same load. Each round
// gives its own Cal/muparser and Cal/Lua; the medians of those are the figures
// judged (Cal/Lua below 1, Cal/muparser at most 2.5, a margin under 3), printed at
// the end with the load. The time shown is Cal's per batch, Cal_ns per
// evaluation.
void BM_Ratio(benchmark::State& state)
{
    const TExpr& x = Exprs[state.range(0)];
    THostExpress e;
    const std::vector<QString> texts = Copies(x.Ours);
    TMuParser m(x.Peer);
    TLua l(x.Peer);
    auto timed = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            f(i);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> cal, mu, lua, byMu, byLua;
    for (auto _ : state) {
        mu.push_back(timed([&](int) { benchmark::DoNotOptimize(m.Eval()); }));
        lua.push_back(timed([&](int) { benchmark::DoNotOptimize(l.Eval()); }));
        cal.push_back(timed([&](int i) {
            Variant v = e.Cal(texts[size_t(i)]);
            benchmark::DoNotOptimize(v);
        }));
        byMu.push_back(cal.back() / mu.back());
        byLua.push_back(cal.back() / lua.back());
        state.SetIterationTime(cal.back());
    }
    const int rounds = int(cal.size());
    const sidebyside::TResult rm{sidebyside::Median(cal), sidebyside::Median(mu), sidebyside::Median(byMu), rounds};
    const sidebyside::TResult rl{rm.A, sidebyside::Median(lua), sidebyside::Median(byLua), rounds};
    state.counters["Cal_ns"] = 1e9 * rm.A / kBatch;
    state.counters["Cal/muparser"] = rm.Ratio();
    state.counters["Cal/Lua"] = rl.Ratio();
    sidebyside::Keep(std::string(x.Ours) + ", a batch of 1000, a new string each", "Cal", "muparser", rm, "<= 2.5x");
    sidebyside::Keep(std::string(x.Ours) + ", a batch of 1000, a new string each (beside Lua)", "Cal", "Lua", rl, "< 1x");
}

BENCHMARK(BM_Cal)->DenseRange(0, 2);
BENCHMARK(BM_Ratio)->DenseRange(0, 2)->UseManualTime()->Iterations(sidebyside::Rounds(2001));
BENCHMARK(BM_MuParser)->DenseRange(0, 2);
BENCHMARK(BM_Lua)->DenseRange(0, 2);

} // namespace

int main(int argc, char** argv)
{
    for (const TExpr& x : Exprs) {
        THostExpress e;
        const Variant v = e.Cal(QString::fromLatin1(x.Ours));
        double ours = e.ErrorNum() == 0 ? v.ToDouble() : NAN;
        sidebyside::Alter(ours);
        TMuParser m(x.Peer);
        TLua l(x.Peer);
        const double mu = m.Eval(), lua = l.Eval();
        std::printf("%-26s Cal %.17g  muparser %.17g  Lua %.17g\n", x.Ours, ours, mu, lua);
        if (!Agree(ours, mu) || !Agree(ours, lua))
            sidebyside::Stop(std::string("the evaluators disagree on ") + x.Ours);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    sidebyside::PrintKept();
    benchmark::Shutdown();
    return 0;
}
