// The running-object table across processes: an object another process
// registered, found and called by member name; its process's end noticed and
// its entry removed; a table folder or an answer another user could have made
// refused.
#include "Com.h"
#include "Paths.h"
#include "RunningObjects.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kClass = QStringLiteral("{5B0E2A6C-1D3F-4E8A-9C71-2F4B6D8E0A13}");

CLSID PeerClass() { return StringToGUID(kClass); }

struct TPeer {
    QProcess P;
    bool Start(const QStringList& extra = {})
    {
        P.start(QStringLiteral(ROT_PEER), QStringList{QStringLiteral("serve"), kClass} + extra);
        if (!P.waitForStarted())
            return false;
        QByteArray seen;
        for (int i = 0; i < 100 && !seen.contains("ready"); ++i) {
            P.waitForReadyRead(100);
            seen += P.readAllStandardOutput();
        }
        return seen.contains("ready");
    }
    // An orderly end: the peer revokes its object.
    void Stop()
    {
        P.closeWriteChannel();
        if (!P.waitForFinished(10000))
            P.kill();
    }
    ~TPeer()
    {
        if (P.state() != QProcess::NotRunning) {
            P.kill();
            P.waitForFinished(5000);
        }
    }
};

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.entry")}, QDir::Files | QDir::System);
}
QStringList Sockets(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.sock")}, QDir::Files | QDir::System);
}

// Calls member of obj with args given in order; hr and the result.
HRESULT Call(IDispatch* obj, const char16_t* member, WORD flags, std::vector<VARIANT> args, VARIANT& result,
             EXCEPINFO* ei = nullptr)
{
    std::u16string name(member);
    LPOLESTR names[1] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr))
        return hr;
    std::reverse(args.begin(), args.end());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{args.empty() ? nullptr : args.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr,
                  static_cast<UINT>(args.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
    VariantInit(&result);
    hr = obj->Invoke(id, IID_NULL, 0, flags, &dp, &result, ei, nullptr);
    for (VARIANT& a : args)
        VariantClear(&a);
    return hr;
}

VARIANT Num(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}
VARIANT Text(const QString& s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocQString(s);
    return v;
}
VARIANT Obj(IDispatch* d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    d->AddRef();
    return v;
}

QString TextOf(VARIANT& v)
{
    const QString s = v.vt == VT_BSTR ? BstrToQString(v.bstrVal) : QStringLiteral("<vt %1>").arg(v.vt);
    VariantClear(&v);
    return s;
}

class TLocal final : public TDispatchObject {
public:
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

} // namespace

TEST(RunningObjects, AnotherProcessObjectIsCalledByName)
{
    const QString folder = RunningObjectFolder();
    ASSERT_FALSE(folder.isEmpty());
    TComPtr<IUnknown> none;
    EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(none.Out())), MK_E_UNAVAILABLE);

    TPeer peer;
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(Entries(folder).size(), 1);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1Char('/') + Entries(folder).value(0)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TComPtr<IUnknown> unk;
    ASSERT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(unk.Out())), S_OK);
    TComPtr<IDispatch> counter;
    ASSERT_EQ(unk->QueryInterface(IID_IDispatch, counter.Out()), S_OK);

    VARIANT r;
    ASSERT_EQ(Call(counter.Get(), u"Name", DISPATCH_PROPERTYGET, {}, r), S_OK);
    EXPECT_EQ(TextOf(r), QStringLiteral("counter"));
    ASSERT_EQ(Call(counter.Get(), u"Name", DISPATCH_PROPERTYPUT, {Text(QStringLiteral("总表"))}, r), S_OK);
    ASSERT_EQ(Call(counter.Get(), u"name", DISPATCH_PROPERTYGET, {}, r), S_OK);
    EXPECT_EQ(TextOf(r), QStringLiteral("总表"));
    ASSERT_EQ(Call(counter.Get(), u"Add", DISPATCH_METHOD, {Num(5)}, r), S_OK);
    ASSERT_EQ(Call(counter.Get(), u"Add", DISPATCH_METHOD, {Num(2.5)}, r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);
    EXPECT_EQ(r.dblVal, 7.5);

    // An object it answers is called in its process; handed back, it arrives as itself.
    ASSERT_EQ(Call(counter.Get(), u"Child", DISPATCH_METHOD, {}, r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    TComPtr<IDispatch> child = TComPtr<IDispatch>::Attach(r.pdispVal);
    ASSERT_EQ(Call(counter.Get(), u"NameOf", DISPATCH_METHOD, {Obj(child.Get())}, r), S_OK);
    EXPECT_EQ(TextOf(r), QStringLiteral("child"));
    // An object of this process cannot travel there.
    auto* local = new TLocal;
    local->AddRef();
    EXPECT_EQ(Call(counter.Get(), u"NameOf", DISPATCH_METHOD, {Obj(local)}, r), DISP_E_TYPEMISMATCH);
    local->Release();

    // Its failures come back with their description.
    EXCEPINFO ei{};
    EXPECT_EQ(Call(counter.Get(), u"Fail", DISPATCH_METHOD, {}, r, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(BstrToQString(ei.bstrDescription), QStringLiteral("refused: 总表"));
    EXPECT_EQ(BstrToQString(ei.bstrSource), QStringLiteral("Counter"));
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    EXPECT_EQ(Call(counter.Get(), u"Nope", DISPATCH_METHOD, {}, r), DISP_E_UNKNOWNNAME);

    // Killed: nothing of it answers, and the next look removes what it left.
    ::kill(static_cast<pid_t>(peer.P.processId()), SIGKILL);
    peer.P.waitForFinished(5000);
    EXPECT_EQ(Call(counter.Get(), u"Add", DISPATCH_METHOD, {Num(1)}, r), RPC_E_DISCONNECTED);
    EXPECT_EQ(Call(child.Get(), u"Name", DISPATCH_PROPERTYGET, {}, r), RPC_E_DISCONNECTED);
    EXPECT_EQ(Entries(folder).size(), 1);
    EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(none.Out())), MK_E_UNAVAILABLE);
    EXPECT_EQ(Entries(folder), QStringList());
    EXPECT_EQ(Sockets(folder), QStringList());

    // A process that revokes its object on the way out leaves nothing either.
    TPeer second;
    ASSERT_TRUE(second.Start());
    ASSERT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(none.Out())), S_OK);
    none.Reset();
    second.Stop();
    EXPECT_EQ(Entries(folder), QStringList());
    EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(none.Out())), MK_E_UNAVAILABLE);
}

// The table's folder another user could have made, opened or pointed
// elsewhere is not used: nothing is published in it, nothing read from it.
TEST(RunningObjects, FolderOthersCouldReachIsRefused)
{
    const QString runtime = TestEnv::Root() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    const QString planted = runtime + QStringLiteral("/korvane-running");
    const QString elsewhere = TestEnv::Root() + QStringLiteral("/elsewhere");
    struct Case {
        const char* what;
        mode_t mode;
        bool foreignOwner;
        bool link;
    } cases[] = {{"open to all", 0777, false, false},
                 {"writable by the group", 0770, false, false},
                 {"a link to another folder", 0700, false, true},
                 {"another owner", 0700, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreignOwner && ::getuid() != 0)
            continue;  // only root can give a folder away
        QFile::remove(planted);
        QDir(planted).removeRecursively();
        QDir(elsewhere).removeRecursively();
        if (c.link) {
            QDir().mkpath(elsewhere);
            ::chmod(QFile::encodeName(elsewhere).constData(), c.mode);
            ASSERT_TRUE(QFile::link(elsewhere, planted));
        } else {
            QDir().mkpath(planted);
            ::chmod(QFile::encodeName(planted).constData(), c.mode);
            if (c.foreignOwner) {
                ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
            }
        }
        EXPECT_EQ(RunningObjectFolder(), QString());
        TPeer peer;
        ASSERT_TRUE(peer.Start());
        EXPECT_EQ(Entries(planted), QStringList());
        EXPECT_EQ(Sockets(planted), QStringList());
        EXPECT_EQ(Entries(elsewhere), QStringList());
        TComPtr<IUnknown> unk;
        EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(unk.Out())), MK_E_UNAVAILABLE);
        peer.Stop();
    }
}

// An entry in the table whose socket another user answers is not believed:
// the answer must come from the registering process, as this user.
TEST(RunningObjects, AnswerFromAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run the peer as another user";
    const uid_t other = 65534;
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ::chmod(QFile::encodeName(base.path()).constData(), 0711);
    const QString theirs = base.path() + QStringLiteral("/runtime");
    QDir().mkpath(theirs);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), other, other), 0);
    ::chmod(QFile::encodeName(theirs).constData(), 0700);

    TPeer peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), theirs);
    env.insert(QStringLiteral("HOME"), theirs);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), theirs);
    peer.P.setProcessEnvironment(env);
    ASSERT_TRUE(peer.Start({QString::number(other)}));
    const QString theirFolder = theirs + QStringLiteral("/korvane-running");
    ASSERT_EQ(Entries(theirFolder).size(), 1);
    ASSERT_EQ(Sockets(theirFolder).size(), 1);

    // Their entry and socket, moved into our table as if they had got in.
    const QString ours = RunningObjectFolder();
    ASSERT_FALSE(ours.isEmpty());
    const QString entry = ours + QLatin1Char('/') + Entries(theirFolder)[0];
    ASSERT_TRUE(QFile::rename(theirFolder + QLatin1Char('/') + Entries(theirFolder)[0], entry));
    ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), ::getuid(), ::getgid()), 0);
    ASSERT_TRUE(QFile::rename(theirFolder + QLatin1Char('/') + Sockets(theirFolder)[0],
                              ours + QLatin1Char('/') + Sockets(theirFolder)[0]));
    TComPtr<IUnknown> unk;
    EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(unk.Out())), MK_E_UNAVAILABLE);
    EXPECT_FALSE(QFile::exists(entry));
    peer.Stop();
}

// An entry naming this very process is answered from the process's own table
// by its id: one written with an object address of its choosing, a copy of a
// real entry under another id, and the entry of an object revoked since all
// find nothing (an address read from the file would be called and crash).
TEST(RunningObjects, EntryOfThisProcessIsLookedUpByIdOnly)
{
    const QString folder = RunningObjectFolder();
    ASSERT_FALSE(folder.isEmpty());
    const CLSID cls = StringToGUID(QStringLiteral("{0D6B7E21-4C55-4A0E-8F3B-7A1C9E2D4B60}"));
    auto* local = new TLocal;
    local->AddRef();
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(local, cls, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    const QStringList published = Entries(folder);
    ASSERT_EQ(published.size(), 1);
    QFile real(folder + QLatin1Char('/') + published[0]);
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = real.readAll().split('\n');
    real.close();
    ASSERT_GE(lines.size(), 7);
    EXPECT_FALSE(lines.size() > 7 && !lines[7].isEmpty()) << "an entry carries no address";

    auto plant = [&](const QString& name, QList<QByteArray> entry) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(entry.join('\n'));
        f.close();
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    };
    QList<QByteArray> forged = lines.mid(0, 7);
    forged[4] = QByteArray::number(cookie + 1000);  // an id nothing here registered
    forged[5] = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 100000);  // newest: looked at first
    forged[6] = QByteArray::number(::getpid()) + "-0badc0de.sock";  // as another module of this process would serve
    forged << "dead0000" << QByteArray();  // the old entry's address line, pointing nowhere
    plant(QStringLiteral("forged.entry"), forged);
    QList<QByteArray> strayClass = forged;
    strayClass[1] = GUIDToString(PeerClass()).toLatin1();
    plant(QStringLiteral("strayclass.entry"), strayClass);

    // Our own object is still found, the forged ids are passed over without a call.
    TComPtr<IUnknown> unk;
    ASSERT_EQ(GetActiveObject(cls, nullptr, reinterpret_cast<IUnknown**>(unk.Out())), S_OK);
    EXPECT_EQ(unk.Get(), static_cast<IUnknown*>(local));
    unk.Reset();
    EXPECT_EQ(GetActiveObject(PeerClass(), nullptr, reinterpret_cast<IUnknown**>(unk.Out())), MK_E_UNAVAILABLE);

    // Revoked, with its entry put back as it was: nothing answers for it.
    ASSERT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    QList<QByteArray> stale = lines;
    stale[5] = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 200000);
    plant(published[0], stale);
    EXPECT_EQ(GetActiveObject(cls, nullptr, reinterpret_cast<IUnknown**>(unk.Out())), MK_E_UNAVAILABLE);
    EXPECT_EQ(unk.Get(), nullptr);
    local->Release();
    for (const QString& name : Entries(folder))
        QFile::remove(folder + QLatin1Char('/') + name);
}
