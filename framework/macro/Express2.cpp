#include "Express2.h"

#include "CodePage.h"
#include "SysFuns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <time.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr double Pi = 3.141592653589793;

// Built-ins from number 28 on, in table order.
const char* const BuiltinNames[] = {
    "SQRT", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "INT", "LOG", "LN", "EXP", "IIF",
    "POS", "COPY", "LEFT", "RIGHT", "UPPER", "LOWER", "TRIM", "TRIMLEFT", "LEN", "VAL", "STR", "ABS",
    "LIKE", "CHR", "ASC", "STRN", "REMOVESPACE", "MAX", "MIN", "ROUND", "ROUNDN", "REPLACE", "STRN1", "VALUEFROMSTR",
    "POSW", "COPYW", "LEFTW", "RIGHTW", "LENW", "RANDOM", "TIMETICK", "TRUNC", "RMB", "STRN2",
};
constexpr int BuiltinCount = sizeof(BuiltinNames) / sizeof(BuiltinNames[0]);
static_assert(BuiltinCount == 46);
constexpr int FirstBuiltin = 28;
constexpr int LastBuiltin = FirstBuiltin + BuiltinCount - 1;

// Operand counts of the built-ins.
const uint8_t BuiltinArgs[BuiltinCount] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3,  // SQRT .. IIF
    2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // POS .. ABS
    2, 1, 1, 2, 1, 2, 2, 1, 2, 3, 2, 2,  // LIKE .. VALUEFROMSTR
    2, 3, 2, 2, 1, 1, 0, 1, 1, 2,        // POSW .. STRN2
};

int Priority(int op)
{
    switch (op) {
    case 1: case 2: case 25: return 5;
    case 3: case 4: return 2;
    case 5: case 6: case 26: return 3;
    case 7: case 13: case 14: case 27: return 4;
    case 15: case 16: case 17: case 18: case 19: case 20: return 1;
    default: return op >= FirstBuiltin && op <= LastBuiltin ? 5 : 0;
    }
}

int Operands(int op)
{
    switch (op) {
    case 3: case 4: case 5: case 6: case 7: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case 26: case 27: return 2;
    case 13: case 14: case 24: case 25: return 1;
    default: return op >= FirstBuiltin && op <= LastBuiltin ? BuiltinArgs[op - FirstBuiltin] : 0;
    }
}

bool IsOpenBracket(int op) { return op == 8 || op == 10; }

// Qt's string hash (its AES code) leaves the upper halves of the vector
// registers dirty, and until something clears them every call into the maths
// library pays for it: exp, log and sin took some 25 times as long. Any
// QHash<QString> look-up of a host or of Qt does it, so the evaluator clears
// them before those calls. vzeroupper exists only where AVX does. It is the
// compiler's own intrinsic, so the compiler knows the upper halves are gone
// and keeps no value of its own there across it (a build with AVX enabled
// does keep values in the ymm registers).
#if defined(__x86_64__)
const bool CanZeroUpper = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
__attribute__((target("avx"))) void ZeroUpper() { _mm256_zeroupper(); }
inline void BeforeMathLibrary()
{
    if (CanZeroUpper)
        ZeroUpper();
}
#else
inline void BeforeMathLibrary() {}
#endif

// The name is the ASCII word: compared in line, since Qt's comparison with
// a Latin-1 text is a call that cost more than the rest of asking for PI.
template <size_t N>
bool SameWord(const QString& name, const char (&word)[N])
{
    if (name.size() != static_cast<qsizetype>(N - 1))
        return false;
    const QChar* c = name.constData();
    for (size_t i = 0; i + 1 < N; ++i)
        if (c[i].unicode() != static_cast<char16_t>(word[i]))
            return false;
    return true;
}

[[noreturn]] void InvalidOp() { FloatInvalidOp(); }

double Real(double v)
{
    if (!std::isfinite(v))
        InvalidOp();
    return v;
}

int64_t ToInt64Checked(double d)
{
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        InvalidOp();
    return static_cast<int64_t>(d);
}

// A count or position for the text functions, within the int range.
int ArgInt(const Variant& v)
{
    return static_cast<int>(std::clamp<int64_t>(v.ToInt64(), std::numeric_limits<int>::min() / 2,
                                                std::numeric_limits<int>::max() / 2));
}

// Decimals for the rounding functions: beyond 320 every double is already whole in them.
int ArgDecimals(const Variant& v) { return std::clamp(ArgInt(v), -320, 320); }

// x itself, once rounding it to n decimals is known to give a number (no NaN in a text).
double Rounded(double x, int n)
{
    if (x != 0)
        Real(RoundDecimals(x, n));
    return x;
}

Variant AngleResult(double radians, TAngle mode)
{
    Real(radians);
    if (mode == atRadian)
        return Variant(radians);
    // Two rounded steps through the four-decimal fixed point.
    const Variant times180 = Variant::CurrencyFromDouble(radians * 180);
    return Variant::CurrencyFromDouble(times180.ToDouble() / Pi);
}

// "^" on reals.
double PowerOf(double b, double e)
{
    double r;
    if (b != 0)
        BeforeMathLibrary();
    if (b > 0)
        r = std::exp(e * std::log(b));
    else if (b == 0)
        r = 0;
    else if (e != std::trunc(e))
        throw EOverflow(QStringLiteral("负数不能求非整数次幂"));
    else if (std::fmod(e, 2) != 0)
        r = -std::exp(e * std::log(-b));
    else
        r = std::exp(e * std::log(-b));
    if (!std::isfinite(r))
        FloatOverflow();
    return r;
}

// The built-ins that take reals and give a real; both evaluation paths go
// through here so that they agree to the bit. False for any other built-in.
[[gnu::always_inline]] inline bool NumBuiltin(int op, const double* a, TAngle mode, double& r)
{
    switch (op) {
    case 28: r = Real(std::sqrt(a[0])); return true;
    case 29:
        BeforeMathLibrary();
        r = Real(std::sin(mode == atDegree ? a[0] * Pi / 180 : a[0]));
        return true;
    case 30:
        BeforeMathLibrary();
        r = Real(std::cos(mode == atDegree ? a[0] * Pi / 180 : a[0]));
        return true;
    case 31: {
        const double x = mode == atDegree ? a[0] * Pi / 180 : a[0];
        BeforeMathLibrary();
        r = Real(std::sin(x) / std::cos(x));
        return true;
    }
    case 36:
        BeforeMathLibrary();
        r = Real(std::log10(a[0]));
        return true;
    case 37:
        BeforeMathLibrary();
        r = Real(std::log(a[0]));
        return true;
    case 38:
        BeforeMathLibrary();
        r = std::exp(a[0]);
        if (!std::isfinite(r))
            FloatOverflow();
        return true;
    case 51: r = std::fabs(a[0]); return true;
    case 57: r = a[1] > a[0] ? a[1] : a[0]; return true;
    case 58: r = a[1] < a[0] ? a[1] : a[0]; return true;
    default: return false;
    }
}

bool IsNumBuiltin(int op)
{
    return (op >= 28 && op <= 31) || (op >= 36 && op <= 38) || op == 51 || op == 57 || op == 58;
}

[[noreturn]] [[gnu::noinline]] [[gnu::cold]] void ArithFault(uint16_t op)
{
    if (op == 6)
        FloatError();
    FloatOverflow();
}

// The arithmetic operators on two reals (+ - * /), as both paths do them.
inline double Arith(uint16_t op, double a, double b)
{
    const double r = op == 3 ? a + b : op == 4 ? a - b : op == 5 ? a * b : a / b;
    if (!std::isfinite(r)) [[unlikely]]
        ArithFault(op);
    return r;
}

QByteArray CopyBytes(const QByteArray& s, int64_t index, int64_t count)
{
    if (index < 1)
        index = 1;
    if (count < 0 || index > s.size())
        return {};
    return s.mid(index - 1, std::min<int64_t>(count, s.size() - index + 1));
}

QString CopyChars(const QString& s, int64_t index, int64_t count)
{
    if (index < 1)
        index = 1;
    if (count < 0 || index > s.size())
        return {};
    return s.mid(index - 1, std::min<int64_t>(count, s.size() - index + 1));
}

QString AsciiCase(QString s, bool upper)
{
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (upper && u >= u'a' && u <= u'z')
            c = QChar(u - 32);
        else if (!upper && u >= u'A' && u <= u'Z')
            c = QChar(u + 32);
    }
    return s;
}

uint32_t TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // modulo 2^32, as the system tick wraps
}

std::mt19937& RandomGenerator()
{
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

} // namespace

TExpress::TExpress() = default;

TExpress::~TExpress() = default;

int TExpress::BuiltinFunction(const QString& name)
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> h;
        for (int i = 0; i < BuiltinCount; ++i)
            h.insert(QLatin1String(BuiltinNames[i]), FirstBuiltin + i);
        return h;
    }();
    return table.value(name, 0);
}

const Variant& TExpress::GetParas(int n) const
{
    if (n < 1 || n > ParsCount())
        throw EListError(QStringLiteral("参数序号越界（%1）").arg(n - 1));
    return ParaList[static_cast<size_t>(n - 1)];
}

bool TExpress::GetVarValue(const QString& Name, Variant& Value)
{
    switch (Name.size()) {
    case 2:
        if (SameWord(Name, "PI")) {
            Value = Variant(Pi);
            return true;
        }
        break;
    case 4:
        if (SameWord(Name, "TRUE")) {
            Value = Variant(true);
            return true;
        }
        if (SameWord(Name, "CRLF")) {
            Value = Variant(QStringLiteral("\r\n"));
            return true;
        }
        if (SameWord(Name, "NULL")) {
            Value = Variant::Null();
            return true;
        }
        break;
    case 5:
        if (SameWord(Name, "FALSE")) {
            Value = Variant(false);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

Variant TExpress::GetArrayValue(const QString& Name, TVarList& Index)
{
    Variant v;
    bool exist = false;
    if (OnGetArray)
        OnGetArray(this, Name, Index, v, exist);
    return exist ? v : Variant();
}

Variant TExpress::GetFuncValue(const QString& Name, TVarList& Para)
{
    Variant v;
    bool exist = false;
    if (OnGetFunc)
        OnGetFunc(this, Name, Para, v, exist);
    return exist ? v : Variant();
}

void TExpress::FillToken(const TParser& p, TToken& t)
{
    t.Type = p.FType;
    t.Op = 0;
    t.Num = 0;
    t.Par.clear();
    switch (p.FType) {
    case wtFunName: {
        const int b = BuiltinFunction(p.FPar);
        t.Op = static_cast<uint16_t>(b ? b : 1);
        t.Par = p.FPar;
        break;
    }
    case wtAryName:
        t.Op = 2;
        t.Par = p.FPar;
        break;
    case wtVarName:
    case wtString:
        t.Par = p.FPar;
        break;
    case wtFloat:
        t.Num = p.AsFloat();
        break;
    case wtInteger:
        t.Num = p.AsInteger();
        break;
    case wtBoolean:
        t.Num = p.AsBoolean() ? 1 : 0;
        break;
    case wtOption:
    case wtKeyWord:
        t.Op = p.AsWord();
        break;
    default:
        break;
    }
}

TExpress::TTokenList* TExpress::Tokens(const QString& text)
{
    auto it = FTokenCache.find(text);
    if (it != FTokenCache.end()) {
        FLastText = text;
        FLastList = it->second;
        return FLastList.get();
    }
    if (FTokenCache.size() >= 1024)
        FTokenCache.clear();
    auto list = std::make_shared<TTokenList>();
    TParser p(text);
    for (;;) {
        TToken t;
        p.GetWord();
        FillToken(p, t);
        if (t.Type == wtNone)
            break;
        if (t.Type == wtOption && t.Op == 25)
            list->Live = true;
        list->Tokens.push_back(std::move(t));
    }
    if (!list->Live) {
        Plan(*list);
        Compile(*list);
    }
    FLastText = text;
    FLastList = list;
    FTokenCache.insert_or_assign(text, list);
    return list.get();
}

// Turns one token into parVal or opType.
TExpress::TRead TExpress::Take(const TToken& t)
{
    switch (t.Type) {
    case wtNone:
        return TRead::End;
    case wtFunName:
    case wtAryName:
        opType = t.Op;
        if (t.Op <= 2)
            parVal = Variant(t.Par);
        return TRead::Operator;
    case wtVarName:
        return GetVarValue(t.Par, parVal) || AskName(t.Par) ? TRead::Value : TRead::Bad;
    case wtFloat:
    case wtInteger:
        parVal = Variant(t.Num);
        return TRead::Value;
    case wtBoolean:
        parVal = Variant(t.Num != 0);
        return TRead::Value;
    case wtString:
        parVal = Variant(t.Par);
        return TRead::Value;
    case wtOption:
        opType = t.Op;
        return TRead::Operator;
    default:
        return TRead::Bad;
    }
}

bool TExpress::PushOp(uint16_t op)
{
    if (pOpStack >= ExpressStackSize)
        return false;
    opStack[pOpStack++] = op;
    return true;
}

bool TExpress::PushVal(Variant&& v)
{
    if (pValStack >= ExpressStackSize)
        return false;
    valStack[pValStack++] = std::move(v);
    FValHigh = std::max(FValHigh, pValStack);
    return true;
}

Variant TExpress::Cal(const QString& text)
{
    if (FDepth == 0) [[likely]]
        return CalOuter(text);
    return CalNested(text);
}

Variant TExpress::CalNested(const QString& text)
{
    // A hook evaluates on this evaluator while it is busy: the outer
    // evaluation's stacks, argument list and tokenizer are kept aside.
    const int ops = pOpStack, vals = pValStack, high = FValHigh;
    std::vector<uint16_t> savedOps(opStack, opStack + ops);
    TVarList savedVals(std::make_move_iterator(valStack), std::make_move_iterator(valStack + vals));
    TVarList savedParas = std::move(ParaList);
    Variant savedPar = std::move(parVal);
    const uint16_t savedOp = opType;
    const TParser savedParser = WordPharser;
    // the outer evaluation reads its token list through FLastList
    const std::shared_ptr<TTokenList> savedList = FLastList;
    const QString savedText = FLastText;
    const Variant result = CalOuter(text);
    FLastList = savedList;
    FLastText = savedText;
    std::copy(savedOps.begin(), savedOps.end(), opStack);
    std::move(savedVals.begin(), savedVals.end(), valStack);
    pOpStack = ops;
    pValStack = vals;
    FValHigh = std::max(high, vals);
    ParaList = std::move(savedParas);
    parVal = std::move(savedPar);
    opType = savedOp;
    WordPharser = savedParser;
    return result;  // ErrorNum tells the hook how its evaluation went
}

[[gnu::always_inline]] inline bool TExpress::Evaluate(const QString& text, Variant& result)
{
    // FLastList holds the list while it is read: a hook evaluating other
    // texts on this evaluator keeps it aside and puts it back (Cal). The
    // same text as last time needs no look-up, whether handed in the same
    // buffer or in a new one of equal content (as a report's cells hand
    // it): FLastText keeps its own buffer, which nobody can change in place.
    const TTokenList* list = FLastList.get();
    if (!list || !SameAsLast(text)) [[unlikely]]
        list = Tokens(text);
    if (list->Live) [[unlikely]]
        return EvaluateLive(text, result);
    return Run(*list, result);
}

[[gnu::always_inline]] inline Variant TExpress::CalOuter(const QString& text)
{
    struct TDepth {
        int& D;
        explicit TDepth(int& d) : D(d) { ++D; }
        ~TDepth() { --D; }
    } depth(FDepth);
    pOpStack = 0;
    pValStack = 0;
    FErrorNum = 0;
    Variant result;
    bool ok = false;
    try {
        ok = Evaluate(text, result);
    } catch (const Exception& e) {
        FErrorMessage = e.Message();
        ok = false;
    } catch (const std::exception& e) {
        FErrorMessage = QString::fromLocal8Bit(e.what());
        ok = false;
    }
    ParaList.clear();
    // Let go of what the stacks still hold (texts, objects).
    for (int i = 0; i < FValHigh; ++i)
        if (valStack[i].HoldsReference())
            valStack[i] = Variant();
    FValHigh = 0;
    pOpStack = 0;
    pValStack = 0;
    FErrorNum = 0;
    if (!ok) {
        FErrorNum = ExpressErrorNum;
        result = Variant();
        if (OnError)
            OnError(this);
    }
    return result;
}

// The order in which the evaluation of a token list pushes values and applies
// operators depends on the tokens only, not on their values; it is worked out
// once per text and replayed, the names still asked at every evaluation.
void TExpress::Plan(TTokenList& list)
{
    auto& ev = list.Events;
    auto add = [&ev](TEventKind k, uint16_t op, int32_t token) { ev.push_back(TEvent{k, op, token}); };
    uint16_t ops[ExpressStackSize];
    int po = 0;
    bool prevIsOp = true;
    uint16_t prevOp = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(list.Tokens.size()); ++i) {
        const TToken& t = list.Tokens[static_cast<size_t>(i)];
        uint16_t op;
        switch (t.Type) {
        case wtVarName:
        case wtFloat:
        case wtInteger:
        case wtBoolean:
        case wtString:
            add(evPush, 0, i);
            prevIsOp = false;
            continue;
        case wtFunName:
        case wtAryName:
        case wtOption:
            op = t.Op;
            break;
        default:
            add(evFail, 0, i);
            return;
        }
        if ((op == 3 || op == 4) && prevIsOp && prevOp != 9 && prevOp != 11)
            op = op == 3 ? 14 : 13;
        switch (op) {
        case 8:
        case 10:
            if (po >= ExpressStackSize)
                return add(evFail, 0, i);
            ops[po++] = op;
            break;
        case 9:
        case 11:
        case 12:
            for (;;) {
                if (po == 0)
                    return add(evFail, 0, i);
                if (IsOpenBracket(ops[po - 1]))
                    break;
                add(evApply, ops[--po], i);
            }
            if (op != 12)
                --po;
            break;
        case 1:
        case 2:
            if (po >= ExpressStackSize)
                return add(evFail, 0, i);
            ops[po++] = op;
            add(evCall, op, i);
            break;
        default: {
            const int prio = Priority(op);
            while (po > 0 && !IsOpenBracket(ops[po - 1]) && Priority(ops[po - 1]) >= prio)
                add(evApply, ops[--po], i);
            if (po >= ExpressStackSize)
                return add(evFail, 0, i);
            ops[po++] = op;
            break;
        }
        }
        prevIsOp = true;
        prevOp = op;
    }
    while (po > 0) {
        const uint16_t op = ops[--po];
        if (IsOpenBracket(op))
            return add(evFail, 0, -1);
        add(evApply, op, -1);
    }
}

// What a step of the real-number run does. Ops on two reals come four
// ways: on the two top slots; on the top slot and a name's value; on the top
// slot and a number; on two names' values pushed one after the other. The
// latter take the steps that pushed their operands into themselves.
enum TStepCode : uint8_t {
    scNum, scVar, scDone, scRest,
    scAdd, scSub, scMul, scDiv, scPow,
    scAddVar, scSubVar, scMulVar, scDivVar, scPowVar,
    scAddNum, scSubNum, scMulNum, scDivNum, scPowNum,
    scVarAddVar, scVarSubVar, scVarMulVar, scVarDivVar, scVarPowVar,
    scNeg, scSqrt, scSin, scCos, scTan, scLog, scLn, scExp, scAbs, scMax, scMin,
};
constexpr uint8_t ToVar = scAddVar - scAdd;
constexpr uint8_t ToNum = scAddNum - scAdd;
constexpr uint8_t ToVarVar = scVarAddVar - scAdd;

// The step code of an operator the real-number run takes, with its operand
// count; false for any other operator.
static bool RealStep(uint16_t op, uint8_t& code, int& operands)
{
    switch (op) {
    case 3: code = scAdd; break;
    case 4: code = scSub; break;
    case 5: code = scMul; break;
    case 6: code = scDiv; break;
    case 7: code = scPow; break;
    case 13: code = scNeg; break;
    case 14: code = scRest; break;  // unary plus: no step at all
    case 28: code = scSqrt; break;
    case 29: code = scSin; break;
    case 30: code = scCos; break;
    case 31: code = scTan; break;
    case 36: code = scLog; break;
    case 37: code = scLn; break;
    case 38: code = scExp; break;
    case 51: code = scAbs; break;
    case 57: code = scMax; break;
    case 58: code = scMin; break;
    default: return false;
    }
    operands = Operands(op);
    return true;
}

// The steps run the events on a stack of plain reals for as long as every
// value pushed is a real; how deep the stack is at each event depends on the
// text alone, so every step knows its slot and no step checks for operands.
// Where the reals cannot go on (another kind of token or operator, missing
// operands, a full stack) the last step hands the rest to the general run,
// which decides as it would have from the start.
void TExpress::Compile(TTokenList& list)
{
    auto& steps = list.Steps;
    const size_t count = list.Events.size();
    size_t k = 0;
    int depth = 0;
    // The last step, when it pushed slot on its own (a number or a name).
    auto pushed = [&steps](uint8_t code, int slot) -> TStep* {
        if (steps.empty() || steps.back().Code != code || steps.back().Slot != slot)
            return nullptr;
        return &steps.back();
    };
    for (; k < count; ++k) {
        const TEvent& e = list.Events[k];
        TStep step{};
        step.Event = static_cast<int32_t>(k);
        if (e.Kind == evPush) {
            const TToken& t = list.Tokens[static_cast<size_t>(e.Token)];
            if (depth >= ExpressStackSize)
                break;
            step.Slot = static_cast<uint8_t>(depth);
            if (t.Type == wtFloat || t.Type == wtInteger) {
                step.Code = scNum;
                step.Num = t.Num;
            } else if (t.Type == wtVarName) {
                step.Code = scVar;
                step.Name = &t.Par;
            } else {
                break;
            }
            steps.push_back(step);
            ++depth;
            continue;
        }
        uint8_t code;
        int n;
        if (e.Kind != evApply || !RealStep(e.Op, code, n) || depth < n)
            break;
        if (e.Op == 14)
            continue;
        const int slot = depth - n;
        depth = slot + 1;
        if (code >= scAdd && code <= scPow) {
            TStep* right = pushed(scNum, slot + 1);
            // Numbers meeting numbers are worked out once, unless the
            // result is a fault, which must come at every evaluation.
            if (right && code != scPow && steps.size() >= 2 && steps[steps.size() - 2].Code == scNum &&
                steps[steps.size() - 2].Slot == slot) {
                const double x = steps[steps.size() - 2].Num, y = right->Num;
                const double r = code == scAdd ? x + y : code == scSub ? x - y : code == scMul ? x * y : x / y;
                if (std::isfinite(r)) {
                    steps.pop_back();
                    steps.back().Num = r;
                    continue;
                }
            }
            if (right) {
                right->Code = static_cast<uint8_t>(code + ToNum);
                right->Slot = static_cast<uint8_t>(slot);
                continue;
            }
            if (TStep* name = pushed(scVar, slot + 1)) {
                TStep* left = steps.size() >= 2 ? &steps[steps.size() - 2] : nullptr;
                if (left && left->Code == scVar && left->Slot == slot && left->Event + 1 == name->Event) {
                    left->Code = static_cast<uint8_t>(code + ToVarVar);
                    left->Right = name->Name;
                    steps.pop_back();
                    continue;
                }
                name->Code = static_cast<uint8_t>(code + ToVar);
                name->Slot = static_cast<uint8_t>(slot);
                continue;
            }
        } else if (code == scNeg) {
            if (TStep* number = pushed(scNum, slot)) {
                number->Num = -number->Num;
                continue;
            }
        }
        step.Code = code;
        step.Slot = static_cast<uint8_t>(slot);
        steps.push_back(step);
    }
    TStep last{};
    last.Code = k == count && depth == 1 ? scDone : scRest;
    last.Slot = static_cast<uint8_t>(depth);
    last.Event = static_cast<int32_t>(k);
    steps.push_back(last);
}

// A name the variable hook did not answer, asked of the event.
bool TExpress::AskName(const QString& name)
{
    bool exist = false;
    if (OnGetValue) {
        parVal = Variant();
        OnGetValue(this, name, parVal, exist);
    }
    return exist;
}

[[gnu::always_inline]] inline bool TExpress::Run(const TTokenList& list, Variant& result)
{
    // The top slot stays in a register; slot j beneath it is kept in
    // m[j + 1], and m[0] takes what a push onto an empty stack puts aside.
    double m[ExpressStackSize + 1];
    double top = 0;
    const TStep* s = list.Steps.data();
    // The value of the step's name into parVal: 1 a real, 0 another kind, -1 none.
    auto ask = [this](const QString* name) -> int {
        if (!GetVarValue(*name, parVal) && !AskName(*name))
            return -1;
        return parVal.Kind() == TVarKind::Double ? 1 : 0;
    };
    auto builtin = [this](int op, double x) {
        NumBuiltin(op, &x, FAngleType, x);
        return x;
    };
    int got = 0;
    // Where a name gave no real: its push, and the slots beneath it.
    int32_t event = 0;
    int depth = 0;
    // Two reals by one of + - * / ^ (op 3..7).
    auto two = [](int op, double x, double y) __attribute__((always_inline)) {
        return op == 7 ? PowerOf(x, y) : Arith(static_cast<uint16_t>(op), x, y);
    };
    // The top by the value of the step's name; false where it gave no real.
    auto byName = [&](int op) __attribute__((always_inline)) {
        if ((got = ask(s->Name)) <= 0) [[unlikely]] {
            m[s->Slot + 1] = top;
            event = s->Event;
            depth = s->Slot + 1;
            return false;
        }
        top = two(op, top, parVal.RawDouble());
        return true;
    };
    // The values of the step's two names, one by the other.
    auto byNames = [&](int op) __attribute__((always_inline)) {
        m[s->Slot] = top;
        if ((got = ask(s->Name)) <= 0) [[unlikely]] {
            event = s->Event;
            depth = s->Slot;
            return false;
        }
        const double x = parVal.RawDouble();
        if ((got = ask(s->Right)) <= 0) [[unlikely]] {
            m[s->Slot + 1] = x;
            event = s->Event + 1;
            depth = s->Slot + 1;
            return false;
        }
        top = two(op, x, parVal.RawDouble());
        return true;
    };
    for (;; ++s) {
        switch (static_cast<TStepCode>(s->Code)) {
        case scNum:
            m[s->Slot] = top;
            top = s->Num;
            continue;
        case scVar:
            m[s->Slot] = top;
            if ((got = ask(s->Name)) <= 0) [[unlikely]] {
                event = s->Event;
                depth = s->Slot;
                break;
            }
            top = parVal.RawDouble();
            continue;
        case scAdd: top = Arith(3, m[s->Slot + 1], top); continue;
        case scSub: top = Arith(4, m[s->Slot + 1], top); continue;
        case scMul: top = Arith(5, m[s->Slot + 1], top); continue;
        case scDiv: top = Arith(6, m[s->Slot + 1], top); continue;
        case scPow: top = PowerOf(m[s->Slot + 1], top); continue;
        case scAddVar: if (byName(3)) continue; break;
        case scSubVar: if (byName(4)) continue; break;
        case scMulVar: if (byName(5)) continue; break;
        case scDivVar: if (byName(6)) continue; break;
        case scPowVar: if (byName(7)) continue; break;
        case scVarAddVar: if (byNames(3)) continue; break;
        case scVarSubVar: if (byNames(4)) continue; break;
        case scVarMulVar: if (byNames(5)) continue; break;
        case scVarDivVar: if (byNames(6)) continue; break;
        case scVarPowVar: if (byNames(7)) continue; break;
        case scAddNum: top = Arith(3, top, s->Num); continue;
        case scSubNum: top = Arith(4, top, s->Num); continue;
        case scMulNum: top = Arith(5, top, s->Num); continue;
        case scDivNum: top = Arith(6, top, s->Num); continue;
        case scPowNum: top = PowerOf(top, s->Num); continue;
        case scNeg: top = -top; continue;
        case scSqrt: top = builtin(28, top); continue;
        case scSin: top = builtin(29, top); continue;
        case scCos: top = builtin(30, top); continue;
        case scTan: top = builtin(31, top); continue;
        case scLog: top = builtin(36, top); continue;
        case scLn: top = builtin(37, top); continue;
        case scExp: top = builtin(38, top); continue;
        case scAbs: top = builtin(51, top); continue;
        case scMax:
        case scMin: {
            const double a[2] = {m[s->Slot + 1], top};
            NumBuiltin(s->Code == scMax ? 57 : 58, a, FAngleType, top);
            continue;
        }
        case scDone:
            result.AssignDouble(top);
            return true;
        case scRest:
            m[s->Slot] = top;
            if (!Resume(list, static_cast<size_t>(s->Event), m + 1, s->Slot, false))
                return false;
            result = valStack[0];
            return true;
        default:
            __builtin_unreachable();
        }
        break;
    }
    // A name gave no real: the general run goes on from its push.
    if (got < 0)
        return false;
    if (!Resume(list, static_cast<size_t>(event), m + 1, depth, true))
        return false;
    result = valStack[0];
    return true;
}

// The general run from event k on, the reals so far on the value stack;
// fetched: parVal holds the value of event k, already asked for.
bool TExpress::Resume(const TTokenList& list, size_t k, const double* num, int pn, bool fetched)
{
    for (int i = 0; i < pn; ++i)
        valStack[i].AssignDouble(num[i]);
    pValStack = pn;
    FValHigh = std::max(FValHigh, pn);
    if (fetched) {
        if (!PushVal(std::move(parVal)))
            return false;
        ++k;
    }
    const size_t count = list.Events.size();
    for (; k < count; ++k) {
        const TEvent& e = list.Events[k];
        switch (e.Kind) {
        case evPush: {
            const TToken& t = list.Tokens[static_cast<size_t>(e.Token)];
            if (t.Type == wtFloat && pValStack < ExpressStackSize) {
                valStack[pValStack++].AssignDouble(t.Num);
                FValHigh = std::max(FValHigh, pValStack);
                break;
            }
            if (Take(t) != TRead::Value || !PushVal(std::move(parVal)))
                return false;
            break;
        }
        case evCall:
            if (!PushVal(Variant(list.Tokens[static_cast<size_t>(e.Token)].Par)) || !PushVal(Variant()))
                return false;
            break;
        case evApply:
            if (!ApplyOp(e.Op))
                return false;
            break;
        case evFail:
            return false;
        }
    }
    return pValStack == 1;
}

bool TExpress::EvaluateLive(const QString& text, Variant& result)
{
    // "&" changes the text while it is read: token by token from the tokenizer.
    WordPharser.SetBuf(text);
    auto nextToken = [this]() -> const TToken& {
        WordPharser.GetWord();
        FillToken(WordPharser, FLiveToken);
        return FLiveToken;
    };

    bool prevIsOp = true;  // the start counts as an operator
    uint16_t prevOp = 0;
    for (;;) {
        TRead r = Take(nextToken());
        if (r == TRead::End)
            break;
        if (r == TRead::Bad)
            return false;
        if (r == TRead::Operator && opType == 25) {
            // "&": the text of the next value is read in its place.
            if (Take(nextToken()) != TRead::Value)
                return false;
            WordPharser.InsertMacro(parVal.ToString());
            continue;
        }
        if (r == TRead::Value) {
            if (!PushVal(std::move(parVal)))
                return false;
            prevIsOp = false;
            continue;
        }
        uint16_t op = opType;
        if ((op == 3 || op == 4) && prevIsOp && prevOp != 9 && prevOp != 11)
            op = op == 3 ? 14 : 13;
        switch (op) {
        case 8:
        case 10:
            if (!PushOp(op))
                return false;
            break;
        case 9:
        case 11:
        case 12:
            for (;;) {
                if (pOpStack == 0)
                    return false;
                if (IsOpenBracket(opStack[pOpStack - 1]))
                    break;
                if (!Apply())
                    return false;
            }
            if (op != 12)
                --pOpStack;
            break;
        case 1:
        case 2:
            if (!PushOp(op) || !PushVal(std::move(parVal)) || !PushVal(Variant()))
                return false;
            break;
        default: {
            const int prio = Priority(op);
            while (pOpStack > 0 && !IsOpenBracket(opStack[pOpStack - 1]) && Priority(opStack[pOpStack - 1]) >= prio)
                if (!Apply())
                    return false;
            if (!PushOp(op))
                return false;
            break;
        }
        }
        prevIsOp = true;
        prevOp = op;
    }
    while (pOpStack > 0)
        if (!Apply())
            return false;
    if (pValStack != 1)
        return false;
    result = valStack[0];
    return true;
}

bool TExpress::Apply() { return ApplyOp(opStack[--pOpStack]); }

bool TExpress::ApplyOp(uint16_t op)
{
    // Arithmetic on two reals, in place: the common case of numeric texts.
    if (op >= 3 && op <= 6 && pValStack >= 2) {
        Variant& x = valStack[pValStack - 2];
        const Variant& y = valStack[pValStack - 1];
        if (x.Kind() == TVarKind::Double && y.Kind() == TVarKind::Double) {
            x.AssignDouble(Arith(op, x.RawDouble(), y.RawDouble()));
            --pValStack;
            return true;
        }
    }
    if (IsOpenBracket(op) || op == 9 || op == 11 || op == 12 || op == 25)
        return false;  // a bracket left open, or nothing to apply
    if (op == 1 || op == 2) {
        int m = pValStack - 1;
        while (m >= 0 && !valStack[m].IsEmpty())
            --m;
        if (m < 1)
            return false;  // no marker, or no name beneath it
        ParaList.assign(valStack + m + 1, valStack + pValStack);
        pValStack = m - 1;
        const QString name = valStack[pValStack].ToString();
        Variant v = op == 1 ? GetFuncValue(name, ParaList) : GetArrayValue(name, ParaList);
        ParaList.clear();
        if (v.IsEmpty())
            return false;
        valStack[pValStack++] = std::move(v);
        return true;
    }
    const int n = Operands(op);
    if (pValStack < n)
        return false;
    pValStack -= n;
    const Variant* a = valStack + pValStack;  // a[0] is the first operand
    Variant v;
    switch (op) {
    case 3: v = VarAdd(a[0], a[1]); break;
    case 4: v = VarSub(a[0], a[1]); break;
    case 5: v = VarMul(a[0], a[1]); break;
    case 6: v = VarDiv(a[0], a[1]); break;
    case 7: {
        const double b = a[0].ToDouble();
        v = Variant(PowerOf(b, a[1].ToDouble()));
        break;
    }
    case 13: v = VarNeg(a[0]); break;
    case 14: v = a[0]; break;
    case 15: v = Variant(VarCompare(a[0], a[1], vrEqual)); break;
    case 16: v = Variant(VarCompare(a[0], a[1], vrGreater)); break;
    case 17: v = Variant(VarCompare(a[0], a[1], vrGreaterEqual)); break;
    case 18: v = Variant(VarCompare(a[0], a[1], vrLess)); break;
    case 19: v = Variant(VarCompare(a[0], a[1], vrLessEqual)); break;
    case 20: v = Variant(VarCompare(a[0], a[1], vrNotEqual)); break;
    case 21: v = VarAnd(a[0], a[1]); break;
    case 22: v = VarOr(a[0], a[1]); break;
    case 23: v = VarXor(a[0], a[1]); break;
    case 24: v = VarNot(a[0]); break;
    case 26: v = VarMod(a[0], a[1]); break;
    case 27: break;  // ":" yields Empty
    default:
        if (op < FirstBuiltin || op > LastBuiltin)
            return false;
        v = Builtin(op, a);
        break;
    }
    valStack[pValStack++] = std::move(v);
    return true;
}

Variant TExpress::Builtin(int op, const Variant* a)
{
    if (IsNumBuiltin(op)) {
        double d[2] = {};
        d[0] = a[0].ToDouble();
        if (BuiltinArgs[op - FirstBuiltin] > 1)
            d[1] = a[1].ToDouble();
        double r = 0;
        NumBuiltin(op, d, FAngleType, r);
        return Variant(r);
    }
    switch (op) {
    case 32: BeforeMathLibrary(); return AngleResult(std::asin(a[0].ToDouble()), FAngleType);
    case 33: BeforeMathLibrary(); return AngleResult(std::acos(a[0].ToDouble()), FAngleType);
    case 34: BeforeMathLibrary(); return AngleResult(std::atan(a[0].ToDouble()), FAngleType);
    case 35: return Variant(std::trunc(a[0].ToDouble()));
    case 39: return a[0].ToBool() ? a[1] : a[2];
    case 40: {
        const QByteArray sub = a[0].ToAnsi();
        return Variant(int32_t(sub.isEmpty() ? 0 : a[1].ToAnsi().indexOf(sub) + 1));
    }
    case 41: return Variant::Ansi(CopyBytes(a[0].ToAnsi(), ArgInt(a[1]), ArgInt(a[2])));
    case 42: return Variant::Ansi(CopyBytes(a[0].ToAnsi(), 1, ArgInt(a[1])));
    case 43: {
        const QByteArray s = a[0].ToAnsi();
        const int n = ArgInt(a[1]);
        return Variant::Ansi(n < 1 ? QByteArray() : s.right(n));
    }
    case 44: return Variant(AsciiCase(a[0].ToString(), true));
    case 45: return Variant(AsciiCase(a[0].ToString(), false));
    case 46: {
        QString s = a[0].ToString();
        int end = static_cast<int>(s.size());
        while (end > 0 && s.at(end - 1).unicode() <= 32)
            --end;
        s.truncate(end);
        return Variant(s);
    }
    case 47: return Variant(TrimLeftStr(a[0].ToString()));
    case 48: return Variant(int32_t(a[0].ToAnsi().size()));
    case 49:
        if (a[0].IsText()) {
            const QString s = a[0].ToString();
            if (s.isEmpty())
                return Variant::Byte(0);
            return Variant(SafeStrToFloat(s));
        }
        return Variant(a[0].ToDouble());
    case 50: return Variant(FloatToStr(a[0].ToDouble()));
    case 52: return Variant(MatchLikePattern(a[0].ToString(), a[1].ToString()));
    case 53: return Variant(QString(QChar(static_cast<char16_t>(a[0].ToInt64() & 0xFF))));
    case 54: {
        const QString s = a[0].ToString();
        if (s.isEmpty())
            throw ERangeError(QStringLiteral("范围检查错误：空字符串"));
        return Variant::Word(s.at(0).unicode());
    }
    case 55: return Variant(FormatFloatRound(Rounded(a[0].ToDouble(), ArgDecimals(a[1])), 20, ArgDecimals(a[1])));
    case 56: return Variant(RemoveBlanks(a[0].ToString()));
    case 59: return Variant(ToInt64Checked(std::nearbyint(a[0].ToDouble())));
    case 60: return Variant(Real(RoundDecimals(a[0].ToDouble(), ArgDecimals(a[1]))));
    case 61: return Variant(ReplaceTextAll(a[0].ToString(), a[1].ToString(), a[2].ToString()));
    case 62: return Variant(FormatFloatBlankZero(Rounded(a[0].ToDouble(), ArgDecimals(a[1])), 20, ArgDecimals(a[1])));
    case 63: {
        QString value;
        if (!GetParamValue(a[1].ToString(), a[0].ToString(), value))
            value.clear();
        return Variant(value);
    }
    case 64: {
        const QString sub = a[0].ToString();
        return Variant(int32_t(sub.isEmpty() ? 0 : a[1].ToString().indexOf(sub) + 1));
    }
    case 65: return Variant(CopyChars(a[0].ToString(), ArgInt(a[1]), ArgInt(a[2])));
    case 66: return Variant(CopyChars(a[0].ToString(), 1, ArgInt(a[1])));
    case 67: {
        const QString s = a[0].ToString();
        const int n = ArgInt(a[1]);
        return Variant(n < 1 ? QString() : s.right(n));
    }
    case 68: return Variant(int32_t(a[0].ToString().size()));
    case 69: {
        const int32_t n = a[0].ToInteger();
        if (n <= 0)
            return Variant(int32_t(0));
        return Variant(static_cast<int32_t>(std::uniform_int_distribution<int32_t>(0, n - 1)(RandomGenerator())));
    }
    case 70: return Variant::LongWord(TickCount());
    case 71: return Variant(ToInt64Checked(std::trunc(a[0].ToDouble())));
    case 72: return Variant(MoneyToChinese(a[0].ToDouble()));
    case 73: return Variant(FloatToStrTrim(a[0].ToDouble(), ArgDecimals(a[1])));
    default: return Variant();
    }
}

double ExpressToFloat(const QString& text)
{
    static TExpress express;
    const Variant v = express.Cal(StripBracketsAndBlanks(text));
    if (express.ErrorNum() != 0)
        return 0;
    return v.ToDouble();
}
