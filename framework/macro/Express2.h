// TExpress: evaluates one expression of the macro language, given as text,
// with an operator-precedence run over two fixed stacks. Names the evaluator
// does not know itself are asked of three virtual hooks and their events, at
// every evaluation.
#pragma once

#include "MacroVariant.h"
#include "Parser.h"
#include "TextHash.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

enum TAngle { atDegree = 0, atRadian = 1 };

class TExpress;
using TNotifyEvent = std::function<void(TExpress* Sender)>;
using TGetVarValueEvent = std::function<void(TExpress* Sender, const QString& VarName, Variant& Value, bool& Exist)>;
using TGetFuncValueEvent =
    std::function<void(TExpress* Sender, const QString& FunName, TVarList& Para, Variant& Value, bool& Exist)>;
using TGetArrayValueEvent =
    std::function<void(TExpress* Sender, const QString& AryName, TVarList& Index, Variant& Value, bool& Exist)>;

// The evaluator's only error number.
constexpr int32_t ExpressErrorNum = 11;
constexpr int ExpressStackSize = 181;

class TExpress {
public:
    TExpress();
    virtual ~TExpress();
    TExpress(const TExpress&) = delete;
    TExpress& operator=(const TExpress&) = delete;

    // Evaluates the text; on failure the result is Empty and ErrorNum is 11.
    Variant Cal(const QString& text);

    int32_t ErrorNum() const { return FErrorNum; }
    const QString& ErrorMessage() const { return FErrorMessage; }
    // The arguments of the call being answered, 1-based.
    int ParsCount() const { return static_cast<int>(ParaList.size()); }
    const Variant& GetParas(int n) const;

    TAngle AngleType() const { return FAngleType; }
    void SetAngleType(TAngle a) { FAngleType = a; }
    QString Version() const { return QStringLiteral("ZiDozad V1.10"); }
    void SetVersion(const QString&) {}

    TNotifyEvent OnError;
    TGetVarValueEvent OnGetValue;
    TGetFuncValueEvent OnGetFunc;
    TGetArrayValueEvent OnGetArray;

    // Built-in function number (28..73) of an upper-case name; 0 when none.
    static int BuiltinFunction(const QString& name);

protected:
    // The base answers PI, TRUE, FALSE, CRLF and NULL.
    virtual bool GetVarValue(const QString& Name, Variant& Value);
    // The base asks OnGetArray; Empty when nobody answers.
    virtual Variant GetArrayValue(const QString& Name, TVarList& Index);
    // The base asks OnGetFunc; Empty when nobody answers.
    virtual Variant GetFuncValue(const QString& Name, TVarList& Para);

    Variant parVal;
    uint16_t opType = 0;
    uint16_t opStack[ExpressStackSize] = {};
    Variant valStack[ExpressStackSize];
    int pOpStack = 0;
    int pValStack = 0;
    TVarList ParaList;
    int32_t FErrorNum = 0;
    QString FErrorMessage;
    TParser WordPharser;
    TAngle FAngleType = atDegree;

private:
    struct TToken {
        TWordType Type = wtNone;
        uint16_t Op = 0;  // operator number, or the built-in's number for a function name
        QString Par;      // name or string literal
        double Num = 0;
    };
    enum TEventKind : uint8_t { evPush, evCall, evApply, evFail };
    struct TEvent {
        TEventKind Kind;
        uint16_t Op;
        int32_t Token;
    };
    // One step of the real-number run: the operator bound to its code and
    // the stack slot it writes, both fixed by the text.
    struct TStep {
        uint8_t Code;
        uint8_t Slot;
        int32_t Event;  // where the general run takes over from this step
        union {
            double Num;           // a number literal, or a folded constant
            const QString* Name;  // a variable, in the list's own tokens
        };
        const QString* Right;  // the right operand's name, where both are names
    };
    struct TTokenList {
        std::vector<TToken> Tokens;
        bool Live = false;  // holds "&": the text changes while it is read
        std::vector<TEvent> Events;  // the pushes and applications, in order
        std::vector<TStep> Steps;    // the events as far as reals alone can take them
    };
    enum class TRead { End, Value, Operator, Bad };

    TTokenList* Tokens(const QString& text);
    static void Plan(TTokenList& list);
    static void Compile(TTokenList& list);
    bool Run(const TTokenList& list, Variant& result);
    bool Resume(const TTokenList& list, size_t k, const double* num, int pn, bool fetched);
    bool AskName(const QString& name);
    bool EvaluateLive(const QString& text, Variant& result);
    bool ApplyOp(uint16_t op);
    Variant CalOuter(const QString& text);
    [[gnu::noinline]] Variant CalNested(const QString& text);
    static void FillToken(const TParser& p, TToken& t);
    TRead Take(const TToken& t);
    bool Evaluate(const QString& text, Variant& result);
    // text is FLastText's: the same buffer, or equal characters
    bool SameAsLast(const QString& text) const
    {
        const qsizetype n = text.size();
        if (n != FLastText.size())
            return false;
        const QChar* a = text.constData();
        const QChar* b = FLastText.constData();
        return a == b || std::memcmp(a, b, size_t(n) * sizeof(QChar)) == 0;
    }
    bool Apply();
    bool PushOp(uint16_t op);
    bool PushVal(Variant&& v);
    Variant Builtin(int op, const Variant* a);

    std::unordered_map<QString, std::shared_ptr<TTokenList>, TTextHash> FTokenCache;
    QString FLastText;
    std::shared_ptr<TTokenList> FLastList;
    TToken FLiveToken;
    int FValHigh = 0;  // highest value slot used since the last clean-up
    int FDepth = 0;    // evaluations in progress on this evaluator
};

// The number a numeric text such as "120+2*35" stands for; 0 when it is none.
// Runs on one program-wide evaluator, from one thread.
double ExpressToFloat(const QString& text);
