// The super macro interpreter: its place in the chain of libraries, the
// automation functions against a test server library, the XML functions and
// the end-of-run release of objects.
#include "CodePage.h"
#include "ComServ.h"
#include "MacroOle.h"
#include "Prompt.h"
#include "SuperMacro.h"
#include "TestEnv.h"
#include "XmlManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>

// Readable failures.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// A super interpreter that records its messages and exposes the function hook.
struct TSuper : TSupperMacro {
    QStringList Messages;
    TSuper()
    {
        AutoClearGlobe = false;
        OnMessage = [this](TMacro*, const QString& msg, const QString&, const QString&, int, bool& done, QString&) {
            Messages.append(msg);
            done = true;
        };
    }
    using TSupperMacro::GetFuncValue;
    Variant Call(const char* name, TVarList args) { return GetFuncValue(QString::fromUtf8(name), args); }
};

// Runs a program; its PRINT lines, then "error N" when it failed.
QStringList RunMacro(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    if (!m.Run())
        out.Lines.append(QStringLiteral("error %1").arg(m.ErrorNum()));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

QString U(const char* s) { return QString::fromUtf8(s); }

// A PRINT line of values, as the test's window keeps it (trimmed).
QString Row(std::initializer_list<const char*> values)
{
    QString line;
    for (const char* v : values) {
        const QString s = QString::fromUtf8(v);
        line += s.size() >= 20 ? QStringLiteral("  ") + s : QString(20 - s.size(), QLatin1Char(' ')) + s;
    }
    return line.trimmed();
}

// The test server library, registered in this test's registry.
class TAutoServer {
public:
    TAutoServer() : FLib(QStringLiteral(AUTOSERVER_LIB))
    {
        EXPECT_EQ(FLib.RegisterServer(), S_OK);
        FCount = reinterpret_cast<int (*)()>(FLib.Symbol("AutoServerObjectCount"));
    }
    int ObjectCount() const { return FCount(); }

private:
    TComLibrary FLib;
    int (*FCount)() = nullptr;
};

const char* const ProgID = "korvane_autotest.TestObject";

// A host's object that is no automation object.
struct THostObject : TVarObject {
    QString ClassName() const override { return QStringLiteral("THostObject"); }
};

} // namespace

TEST(SuperMacro, ChainAndArgumentCounts)
{
    TSuper m;
    // The host's function event (the end of TMacro's chain) answers before this library.
    m.OnGetFunc = [](TExpress*, const QString& name, TVarList&, Variant& v, bool& exist) {
        if (name == QLatin1String("ISNULL")) {
            v = Variant(QStringLiteral("host"));
            exist = true;
        }
    };
    EXPECT_EQ(m.Call("ISNULL", {Variant::Null()}).ToString(), QStringLiteral("host"));
    m.OnGetFunc = nullptr;
    // Base names stay the base library's; lower-case names reach this one.
    EXPECT_EQ(RunMacro(m, U("N := XMLCREATEDATANODE()\nPRINT len(\"abc\"), isnull(N), isobj(N), N\n"
                       "C := xmlnewchildnode(N, \"A\")\nPRINT XMLGETCHILDNODE(N, \"A\"), XMLGETCHILDNODE(N, \"A\", 1)\nRETURN")),
              QStringList({Row({"3", "False", "True", "Com对象"}),
                           Row({"Com对象", "Com对象"})}));
    for (const char* bad : {"XMLGETCHILDNODE(N)", "XMLGETCHILDNODE(N, \"A\", 1, 2)", "ISOBJ()", "XMLTRANSFORM(N)",
                            "NOSUCHFUNCTION(1)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunMacro(m, U("N := XMLCREATEDATANODE()\nX := ") + U(bad) + U("\nRETURN")), QStringList{U("error 11")});
        EXPECT_TRUE(m.ErrorMessage().contains(U("表达式错误")));
    }
}

TEST(SuperMacro, IsObjAndIsNull)
{
    TAutoServer server;
    TSuper m;
    const Variant obj = m.Call("CREATEOBJ", {Variant(QString::fromLatin1(ProgID))});
    ASSERT_TRUE(obj.IsDispatch());
    struct Row {
        const char* what;
        Variant value;
        bool isObj;
        bool isNull;
    } rows[] = {
        {"number", Variant(int32_t(1)), false, false},
        {"text", Variant(QStringLiteral("x")), false, false},
        {"null", Variant::Null(), false, true},
        {"empty", Variant(), false, false},
        {"interface object", Variant(std::shared_ptr<TVarObject>(std::make_shared<THostObject>())), false, false},
        {"nil dispatch", NilDispatch(), false, true},
        {"automation object", obj, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(m.Call("ISOBJ", {r.value}).SameAs(Variant(r.isObj)));
        EXPECT_TRUE(m.Call("ISNULL", {r.value}).SameAs(Variant(r.isNull)));
    }
}

TEST(SuperMacro, LateBoundCalls)
{
    TAutoServer server;
    TSuper m;
    m.AddGloabVar(QStringLiteral("P"), Variant(QString::fromLatin1(ProgID)));
    EXPECT_EQ(RunMacro(m, U("O := CREATEOBJ(P)\n"
                       "X := SETOBJPROPERTY(O, \"Item\", 2, \"x\")\n"
                       "PRINT GETOBJPROPERTY(O, \"LastCall\"), X\n"
                       "PRINT GETOBJPROPERTY(O, \"Item\", 2)\n"
                       "X := SETOBJPROPERTY(O, \"Name\", \"甲\")\n"
                       "PRINT GETOBJPROPERTY(O, \"name\"), DOOBJMETHOD(O, \"Add\", 40, 2), DOOBJMETHOD(O, \"Clear\")\n"
                       "RETURN")),
              QStringList({Row({"3 4 [BSTR:x,R8:2] named [-3]", "0"}), U("x"), Row({"甲", "42", "0"})}));
    EXPECT_TRUE(m.Messages.isEmpty()) << m.Messages.join('|').toStdString();
    // A date goes out as an automation date and comes back as a date-time.
    const Variant o = m.Call("CREATEOBJ", {Variant(QString::fromLatin1(ProgID))});
    m.Call("SETOBJPROPERTY", {o, Variant(QStringLiteral("Value")), Variant::Date(45356.25495370370)});
    const Variant back = m.Call("GETOBJPROPERTY", {o, Variant(QStringLiteral("Value"))});
    EXPECT_EQ(back.Kind(), TVarKind::Date);
    EXPECT_EQ(back.ToString(), QStringLiteral("2024-3-5 06:07:08"));
}

TEST(SuperMacro, AutomationErrors)
{
    TAutoServer server;
    TSuper m;
    m.AddGloabVar(QStringLiteral("P"), Variant(QString::fromLatin1(ProgID)));
    // An unknown member: the lookup's message, then the object's answer to the
    // unknown-member identifier (not to whatever identifier the lookup left).
    EXPECT_EQ(RunMacro(m, U("O := CREATEOBJ(P)\nX := DOOBJMETHOD(O, \"Nothing\", 1)\nPRINT X\nRETURN")), QStringList{U("0")});
    EXPECT_EQ(m.Messages, QStringList({U("指定属性/方法不存在Nothing"), U("Error:-2147352573")}));
    m.Messages.clear();
    // A failing property read: code, CR LF and the object's description; the empty result fails the expression.
    EXPECT_EQ(RunMacro(m, U("O := CREATEOBJ(P)\nX := GETOBJPROPERTY(O, \"Fail\")\nRETURN")), QStringList{U("error 11")});
    EXPECT_EQ(m.Messages, QStringList({U("Error:-2147352567\r\nit failed on purpose")}));
    m.Messages.clear();
    EXPECT_EQ(RunMacro(m, U("O := CREATEOBJ(P)\nX := GETOBJPROPERTY(O, \"Missing\")\nRETURN")), QStringList{U("error 11")});
    EXPECT_EQ(m.Messages, QStringList({U("指定属性/方法不存在Missing"), U("Error:-2147352573\r\nno such member")}));
    m.Messages.clear();
    // Unregistered: false, and nothing is shown.
    EXPECT_EQ(RunMacro(m, U("PRINT CREATEOBJ(\"No.Such\"), GETACTIVEOBJ(\"No.Such\"), GETACTIVEOBJ(P)\nRETURN")),
              QStringList{Row({"False", "False", "False"})});
    EXPECT_TRUE(m.Messages.isEmpty());
    // A value that is no object is a conversion error of the run.
    EXPECT_EQ(RunMacro(m, U("X := GETOBJPROPERTY(1, \"Name\")\nRETURN")), QStringList{U("error 11")});
}

TEST(SuperMacro, ProgIDsAndRunningObjects)
{
    TAutoServer server;
    try {
        CreateOleObject(QStringLiteral("No.Such"));
        FAIL() << "created";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid class string, ProgID: \"No.Such\""));
        EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
    }
    TSuper m;
    m.AddGloabVar(QStringLiteral("P"), Variant(QString::fromLatin1(ProgID)));
    EXPECT_EQ(RunMacro(m, U("PRINT GETOBJPROPERTY(CREATEOBJ(P), \"Kind\")\nRETURN")), QStringList{U("test")});
    // The user's classes come first.
    CLSID other;
    ASSERT_EQ(CLSIDFromProgID(QStringLiteral("korvane_autotest.OtherObject"), other), S_OK);
    CreateRegKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\") + QLatin1String(ProgID) + QStringLiteral("\\CLSID"),
                 QString(), GUIDToString(other));
    EXPECT_EQ(RunMacro(m, U("PRINT GETOBJPROPERTY(CREATEOBJ(P), \"Kind\")\nRETURN")), QStringList{U("other")});
    // A running object is found by the class of the ProgID.
    TComPtr<IDispatch> running = CreateOleObject(QString::fromLatin1(ProgID));
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(running.Get(), other, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    EXPECT_EQ(RunMacro(m, U("O := GETACTIVEOBJ(P)\nX := SETOBJPROPERTY(O, \"Name\", \"seen\")\nPRINT ISOBJ(O)\nRETURN")),
              QStringList{U("True")});
    VARIANT name;
    VariantInit(&name);
    DISPPARAMS none{};
    std::u16string member = u"Name";
    LPOLESTR names[] = {member.data()};
    DISPID id;
    ASSERT_EQ(running->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    ASSERT_EQ(running->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &name, nullptr, nullptr), S_OK);
    EXPECT_EQ(BstrToQString(name.bstrVal), QStringLiteral("seen"));
    VariantClear(&name);
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    EXPECT_EQ(RunMacro(m, U("PRINT GETACTIVEOBJ(P)\nRETURN")), QStringList{U("False")});
}

TEST(SuperMacro, RunEndReleasesAutomationObjects)
{
    TAutoServer server;
    TSuper m;
    m.AddGloabVar(QStringLiteral("P"), Variant(QString::fromLatin1(ProgID)));
    m.AddGloabVar(QStringLiteral("H"), Variant(std::shared_ptr<TVarObject>(std::make_shared<THostObject>())));
    EXPECT_EQ(RunMacro(m, U("O := CREATEOBJ(P)\nX := CREATEOBJ(P)\nN := XMLCREATEDATANODE()\nK := 5\n"
                       // The callee coerces its arguments in place, as type conversion does:
                       // the object passed must still be the macro's afterwards.
                       "R := DOOBJMETHOD(O, \"Take\", X, N)\nR := SETOBJPROPERTY(X, \"Name\", \"alive\")\n"
                       "PRINT GETOBJPROPERTY(X, \"Name\"), XMLGETNODENAME(N)\nRETURN")),
              QStringList{Row({"alive", "QzDataPacket"})});
    QStringList names;
    for (const TVarRec& r : m.VarTable())
        names << r.fname;
    names.sort();
    EXPECT_EQ(names, QStringList({U("$MAIN$_K"), U("$MAIN$_R"), U("H"), U("P")}));
    EXPECT_EQ(server.ObjectCount(), 0);
    EXPECT_EQ(m.GetGloabVar(QStringLiteral("H")).ToObject()->ClassName(), QStringLiteral("THostObject"));
}

TEST(SuperMacro, DateValues)
{
    TSuper m;
    const QStringList out = RunMacro(m, U("D := STRTODATE(\"2024-3-5 6:07:08\")\nPRINT D, D + 1, DATETOSTR(D)\n"
                                     "PRINT STRTODATE(\"2024-3-5\"), NOW() - NOW() < 1, ISOBJ(NOW())\nRETURN"));
    EXPECT_EQ(out, QStringList({Row({"2024-3-5 06:07:08", "45357.2549537037", "2024-3-5"}),
                                Row({"2024-3-5", "True", "False"})}));
    EXPECT_EQ(m.GetGloabVar(QStringLiteral("$MAIN$_D")).Kind(), TVarKind::Date);
}

TEST(SuperMacro, WordOpenCreatesTheRegisteredApplication)
{
    TAutoServer server;
    TSuper m;
    // Nothing registered: the automation error names the ProgID.
    EXPECT_EQ(RunMacro(m, U("X := WORDOPEN()\nRETURN")), QStringList{U("error 11")});
    EXPECT_TRUE(m.ErrorMessage().contains(U("Invalid class string, ProgID: \"Word.Application\""))) << m.ErrorMessage().toStdString();
    EXPECT_EQ(m.FWordIntf, nullptr);

    CLSID test;
    ASSERT_EQ(CLSIDFromProgID(QString::fromLatin1(ProgID), test), S_OK);
    CreateRegKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Classes\\Word.Application\\CLSID"), QString(), GUIDToString(test));
    EXPECT_EQ(RunMacro(m, U("PRINT WORDOPEN()\nRETURN")), QStringList{U("True")});
    ASSERT_NE(m.FWordIntf, nullptr);
    EXPECT_EQ(server.ObjectCount(), 1);
    // It stays open across runs and is made once.
    EXPECT_EQ(RunMacro(m, U("PRINT WORDOPEN()\nRETURN")), QStringList{U("True")});
    EXPECT_EQ(server.ObjectCount(), 1);
    EXPECT_EQ(RunMacro(m, U("PRINT WORDCLOSE()\nRETURN")), QStringList{U("True")});
    EXPECT_EQ(server.ObjectCount(), 0);

    // A document's macro asks first; refused, nothing is started.
    auto prompt = std::make_shared<TScriptedPrompt>();
    auto previous = SetPromptService(prompt);
    TSuper doc;
    doc.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("表.tbl"), TestEnv::Root()));
    prompt->PushAnswer(IDNO);
    EXPECT_EQ(RunMacro(doc, U("X := WORDOPEN()\nRETURN")), QStringList{U("error 11")});
    EXPECT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(server.ObjectCount(), 0);
    SetPromptService(previous);
}
