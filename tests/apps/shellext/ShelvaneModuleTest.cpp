// libshelvane.so as the explorer and the client meet it: registered with
// regsvr, loaded through its exports, asked file by file.
#include "FileIndexFixture.h"
#include "IconResources.h"
#include "Paths.h"
#include "Registry.h"
#include "Shell.h"
#include "Guid.h"
#include "ShelvaneInstall.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Ends in a backslash so that an identifier name can be appended directly.
const QString kIdentifiers = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\");

// What registration must write for one overlay, plus the icon index that GetOverlayInfo must
// report. The leading spaces in identifier belong to the key name and are compared as they stand,
// so trimming them would break the lookups.
struct TOverlayClass {
    const char* clsid;
    const char* description;
    const char* identifier;
    int iconIndex;
};

// In the order of the factories.
const TOverlayClass kClasses[5] = {
    {"{BD485CC7-3BCF-4E74-B3E0-4AF97614B790}", "Korvane FileMaganer Icon01 Overlay Shell Extension",
     "      QzFileManager01", 5},
    {"{B961B853-B709-43B9-A4DF-BD8FA95A8F79}", "Korvane FileMaganer Icon02 Overlay Shell Extension",
     "      QzFileManager02", 3},
    {"{240E5E76-F20D-4F28-902B-44779C513DCD}", "Korvane FileMaganer Icon03 Overlay Shell Extension",
     "      QzFileManager03", 0},
    {"{A0ABE398-45F1-43F6-9319-8E732FF64C18}", "Korvane FileMaganer Icon04 Overlay Shell Extension",
     "      QzFileManager04", 2},
    {"{F85C40FF-7B44-4A82-9D74-2F257CD1E975}", "Korvane FileMaganer Icon05 Overlay Shell Extension",
     "      QzFileManager05", 4},
};
// Positions in kClasses, so the order must follow that table: Nor is 0 and selects
// QzFileManager01, Cft is 4 and selects QzFileManager05. None is 5, one past the last class, and
// stands for a file that no overlay claims.
enum { Nor, Syn, Trs, Ign, Cft, None };

// The same class id in two forms, as a GUID for the library's exports and as text for comparing
// registry values. The two must change together.
const GUID kPreviewClass = GuidOf("{C3D7A150-D18E-4735-87A8-012FF05B708B}");
const QString kPreviewClassText = QStringLiteral("{C3D7A150-D18E-4735-87A8-012FF05B708B}");
// Appended both to the ProgID key and to each extension key; the default value there names the
// preview class.
const QString kPreviewShellex = QStringLiteral("\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}");

// Clock handed to the library by the state change test. The setter takes a bare function pointer,
// which cannot carry state, so the time has to live in a global.
std::atomic<uint32_t> g_now{200000};
uint32_t fakeTicks() { return g_now.load(); }

// The default value (or a named text value) of a key; null when the key or value is missing.
QString regText(HKEY root, const QString& key, const QString& name = QString())
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);
    // A null result compares equal to an empty string with ==, so callers that need to prove a
    // value is absent test isNull() instead.
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name))
        return QString();
    return reg.ReadString(name);
}

bool keyExists(HKEY root, const QString& key)
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

// The tool changes the registry from a child process and the expect helpers read it back in this
// one, so they check what was really stored. Tests that load the library directly need no
// registration; those that go through CoCreateInstance run regsvr first.
class ShelvaneModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib = InstallShelvaneCopy();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests use lib
        // without checking it again.
        ASSERT_FALSE(lib.isEmpty());
        // Keeps its trailing separator; the log test relies on that when it appends "logs"
        // directly.
        libDir = ExtractFilePath(lib);
    }

    int regsvr(const QStringList& args, QString* output = nullptr) { return RunRegsvr(args, lib, output); }

    // Checks the class entries of every overlay under root and prefix (present or gone).
    void expectClassEntries(HKEY root, const QString& prefix, bool present)
    {
        for (const auto& c : kClasses) {
            SCOPED_TRACE(c.clsid);
            // The prefix must be empty or end in a backslash. With "\Software\Classes\" the key
            // becomes "\Software\Classes\CLSID\{BD485CC7-...}"; with an empty prefix it starts at
            // CLSID under the root.
            const QString k = prefix + QStringLiteral("CLSID\\") + QLatin1String(c.clsid);
            if (!present) {
                // Testing the class key alone is enough, since its subkeys cannot outlive it.
                EXPECT_FALSE(keyExists(root, k));
                continue;
            }
            EXPECT_EQ(regText(root, k), QLatin1String(c.description));
            // lib is the copy made in SetUp, so this also proves that the entry names the
            // installed copy and not the built library it came from.
            EXPECT_EQ(regText(root, k + QStringLiteral("\\InprocServer32")), lib);
            EXPECT_EQ(regText(root, k + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
                      QStringLiteral("Apartment"));
            EXPECT_FALSE(keyExists(root, k + QStringLiteral("\\ProgID")));  // overlays have no ProgID
        }
    }

    // Takes no root, unlike expectClassEntries, because both kinds of install put these keys in
    // the machine hive.
    void expectIdentifiers(bool present)
    {
        for (const auto& c : kClasses) {
            const QString k = kIdentifiers + QLatin1String(c.identifier);
            if (present)
                EXPECT_EQ(regText(HKEY_LOCAL_MACHINE, k), QLatin1String(c.clsid)) << c.identifier;
            else
                EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, k)) << c.identifier;
        }
    }

    QString libDir, lib;
};

} // namespace

TEST_F(ShelvaneModuleTest, RegisterWritesEveryEntryAndUnregisterRemovesThem)
{
    std::vector<TChangeNotice> notices;
    TChangeNoticeListener ear([&](const TChangeNotice& n) { notices.push_back(n); });
    // The listener has to be working before the tool starts. Notices sent earlier could be missed,
    // and the counts below would then never be reached.
    ASSERT_TRUE(ear.Listening());

    QString out;
    ASSERT_EQ(regsvr({}, &out), 0) << out.toStdString();
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), true);
    expectIdentifiers(true);
    // Nothing else: the identifier names are exactly these, and no user classes were written.
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kIdentifiers));
    // The exact counts catch a stray key or value that the checks by name would let through.
    EXPECT_EQ(reg.GetKeyNames().size(), 5);
    EXPECT_EQ(reg.GetValueNames().size(), 0);
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\CLSID")));

    // Every factory tells the explorer that associations changed.
    QTRY_COMPARE(notices.size(), size_t(5));
    for (const auto& n : notices) {
        EXPECT_EQ(n.EventId, SHCNE_ASSOCCHANGED);
        EXPECT_EQ(n.Flags, SHCNF_IDLIST);
        EXPECT_TRUE(n.Item1.isEmpty());
    }

    ASSERT_EQ(regsvr({QStringLiteral("/u")}, &out), 0) << out.toStdString();
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), false);
    expectIdentifiers(false);
    // The list is not cleared between the runs, so 5 notices from registering and 5 from
    // unregistering make 10. The notices come from another process, so QTRY_COMPARE keeps the
    // event loop running until the count matches or its time is up.
    QTRY_COMPARE(notices.size(), size_t(10));
    // Unregistering what is already gone succeeds too.
    EXPECT_EQ(regsvr({QStringLiteral("/u"), QStringLiteral("/s")}), 0);
}

// A bare name is the library in the current folder, registered by its full
// path; what goes wrong is said in Chinese, with the true reason.
TEST_F(ShelvaneModuleTest, ABareNameIsTheLibraryInTheCurrentFolder)
{
    // Unlike RunRegsvr, this sets the working folder and passes the library name just as given,
    // because finding a bare name is what is tested here. The result follows the same rule, the
    // exit code or -1 after a crash.
    const auto run = [](const QString& dir, const QStringList& args, QString* said) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(REGSVR_TOOL), args);
        p.waitForFinished(30000);
        *said = QString::fromUtf8(p.readAll()).trimmed();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString said;
    ASSERT_EQ(run(libDir, {QStringLiteral("libshelvane.so")}, &said), 0) << said.toStdString();
    EXPECT_EQ(said, QStringLiteral("DllRegisterServer 在“libshelvane.so”中已成功。"));
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), true);  // InprocServer32 is the full path
    // The first call printed a success message; with /s a success must print nothing, which the
    // check on said confirms.
    ASSERT_EQ(run(libDir, {QStringLiteral("/u"), QStringLiteral("/s"), QStringLiteral("libshelvane.so")}, &said), 0)
        << said.toStdString();
    EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), false);

    const QString elsewhere = TestEnv::Root() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    // A file that exists but cannot be loaded. It gets the tool past the missing file error and
    // into the loading error. Both cases below end with exit code 3, so only the message tells
    // them apart.
    QFile fake(elsewhere + QStringLiteral("/libfake.so"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a library\n");
    fake.close();
    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"libshelvane.so", "regsvr: 无法读取“libshelvane.so”：文件不存在"},
        {"libfake.so", "regsvr: 无法加载模块“libfake.so”：这不是可以加载的库文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(elsewhere, {QLatin1String(c.name)}, &said), 3);
        EXPECT_EQ(said, QString::fromUtf8(c.said));
    }
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), false);
}

TEST_F(ShelvaneModuleTest, PreviewHandlerEntriesPerMachineAndPerUser)
{
    // classes and prefix say where the class keys are expected, and list is the hive holding the
    // PreviewHandlers value. For the user row the class key becomes
    // "\Software\Classes\CLSID\{C3D7A150-...}" under HKEY_CURRENT_USER.
    const struct {
        const char* name;
        QStringList installArgs;
        HKEY classes;
        QString prefix;
        HKEY list;
    } cases[] = {
        {"machine", {}, HKEY_CLASSES_ROOT, QStringLiteral("\\"), HKEY_LOCAL_MACHINE},
        {"user", {QStringLiteral("/n"), QStringLiteral("/i:USER")}, HKEY_CURRENT_USER,
         QStringLiteral("\\Software\\Classes\\"), HKEY_CURRENT_USER},
    };
    const QString listKey = QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers");
    const QString progID = QStringLiteral("Shelvane.Korvane.PreviewHandler");
    const QString description = QStringLiteral("Korvane FileMaganer Preview Handler");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString k = c.prefix + QStringLiteral("CLSID\\") + kPreviewClassText;
        const QString srv = k + QStringLiteral("\\InprocServer32");
        ASSERT_EQ(regsvr(c.installArgs), 0);
        EXPECT_EQ(regText(c.classes, k), description);
        EXPECT_EQ(regText(c.classes, k, QStringLiteral("AppID")), QStringLiteral("{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}"));
        EXPECT_EQ(regText(c.classes, k, QStringLiteral("DllSurrogate")),
                  QStringLiteral("%SystemRoot%\\system32\\prevhost.exe"));
        {
            TRegistry reg(KEY_READ);
            reg.SetRootKey(c.classes);
            ASSERT_TRUE(reg.OpenKeyReadOnly(k));
            // The type is checked along with the number, so a value stored as the text "1" would
            // not pass.
            EXPECT_EQ(reg.GetDataType(QStringLiteral("DisableLowILProcessIsolation")), rdInteger);
            EXPECT_EQ(reg.ReadInteger(QStringLiteral("DisableLowILProcessIsolation")), 1);
        }
        EXPECT_EQ(regText(c.classes, k + QStringLiteral("\\ProgID")), progID);
        EXPECT_EQ(regText(c.classes, srv), lib);
        EXPECT_EQ(regText(c.classes, srv, QStringLiteral("ThreadingModel")), QStringLiteral("Apartment"));
        EXPECT_EQ(regText(c.classes, srv, QStringLiteral("ProgID")), progID);
        EXPECT_EQ(regText(c.classes, srv, QStringLiteral("VersionIndependentProgID")), progID);
        EXPECT_EQ(regText(c.classes, c.prefix + progID), description);
        EXPECT_EQ(regText(c.classes, c.prefix + progID + QStringLiteral("\\Clsid")), kPreviewClassText);
        EXPECT_EQ(regText(c.classes, c.prefix + progID + kPreviewShellex), kPreviewClassText);
        for (const char* ext : {".iOqx", ".kwb", ".dwg", ".tmdl"}) {
            EXPECT_EQ(regText(c.classes, c.prefix + QLatin1String(ext) + kPreviewShellex), kPreviewClassText) << ext;
            // Written in small letters.
            TRegistry reg(KEY_READ);
            reg.SetRootKey(c.classes);
            // Dropping the last backslash gives the key that holds the extension keys:
            // "\Software\Classes\" becomes "\Software\Classes". The lookup above finds .iOqx
            // although the stored name is .ioqx, so it says nothing about case; only the list of
            // names shows how the key was written.
            ASSERT_TRUE(reg.OpenKeyReadOnly(c.prefix.chopped(1)));
            EXPECT_TRUE(reg.GetKeyNames().contains(QString::fromLatin1(ext).toLower())) << ext;
        }
        // In this list the class id is the name of a value and the description is its data, the
        // other way round from the ProgID keys.
        EXPECT_EQ(regText(c.list, listKey, kPreviewClassText), description);
        // Other hives stay untouched.
        const HKEY otherClasses = c.classes == HKEY_CLASSES_ROOT ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
        const QString otherPrefix = c.classes == HKEY_CLASSES_ROOT ? QStringLiteral("\\Software\\Classes\\") : QStringLiteral("\\");
        EXPECT_FALSE(keyExists(otherClasses, otherPrefix + QStringLiteral("CLSID\\") + kPreviewClassText));
        EXPECT_TRUE(regText(c.list == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, listKey,
                            kPreviewClassText)
                        .isNull());

        // Removal uses the install arguments with /u in front, so the user row becomes /u /n
        // /i:USER. Each row has to clean up after itself, because the next one checks that the
        // other hive holds no preview entries.
        QStringList remove = c.installArgs;
        remove.prepend(QStringLiteral("/u"));
        ASSERT_EQ(regsvr(remove), 0);
        EXPECT_FALSE(keyExists(c.classes, k));
        EXPECT_FALSE(keyExists(c.classes, c.prefix + progID));
        // Only the handler key below each extension must be gone; nothing is checked about the
        // extension key itself.
        for (const char* ext : {".iOqx", ".kwb", ".dwg", ".tmdl"})
            EXPECT_FALSE(keyExists(c.classes, c.prefix + QLatin1String(ext) + kPreviewShellex)) << ext;
        EXPECT_TRUE(regText(c.list, listKey, kPreviewClassText).isNull());
        // Removing what is gone already succeeds.
        EXPECT_EQ(regsvr(remove), 0);
    }
}

TEST_F(ShelvaneModuleTest, PerUserInstallKeepsClassesWithTheUser)
{
    ASSERT_EQ(regsvr({QStringLiteral("/n"), QStringLiteral("/i:USER")}), 0);
    expectClassEntries(HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\"), true);
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), false);
    expectIdentifiers(true);  // the explorer reads these from the machine only

    // Small letters here against /i:USER above show that the argument is matched without regard to
    // case.
    ASSERT_EQ(regsvr({QStringLiteral("/u"), QStringLiteral("/n"), QStringLiteral("/i:user")}), 0);
    expectClassEntries(HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\"), false);
    expectIdentifiers(false);
}

TEST_F(ShelvaneModuleTest, FailedInstallRemovesWhatItWrote)
{
    // A machine hive that cannot be written (its folder is a file).
    const QString blocked = TestEnv::Root() + QStringLiteral("/no-machine-registry");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A QProcess child inherits this process's environment, so the variable has to be set before
    // regsvr runs for the tool to see it.
    qputenv("KORVANE_MACHINE_REGISTRY_DIR", QFile::encodeName(blocked));

    // Both ways of registering fail with 5, but only this one clears up. Class entries can still
    // be written at this point, as the last check of the test shows, so finding none here points
    // to a clean-up and not to a write that never happened.
    EXPECT_EQ(regsvr({QStringLiteral("/n"), QStringLiteral("/i")}), 5);
    expectClassEntries(HKEY_CLASSES_ROOT, QString(), false);
    // A plain registration reports the failure and leaves what it wrote before it.
    EXPECT_EQ(regsvr({}), 5);
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, QStringLiteral("\\CLSID\\") + QLatin1String(kClasses[0].clsid)),
              QLatin1String(kClasses[0].description));
}

TEST_F(ShelvaneModuleTest, ExportsAndServerCounts)
{
    TComLibrary server(lib);
    ASSERT_TRUE(server.GetClassObject && server.CanUnloadNow && server.RegisterServer && server.UnregisterServer &&
                server.Install);
    // The starting point for the checks below: S_OK means nothing holds the library, S_FALSE means
    // an object or a lock does. Every object made later has to bring the answer back to S_OK once
    // it is released.
    EXPECT_EQ(server.CanUnloadNow(), S_OK);

    // Starts as a non-null value so that the null found afterwards proves the failing call cleared
    // the pointer.
    void* raw = reinterpret_cast<void*>(1);
    // Differs from the preview class only in its last digit, C instead of B, so a comparison that
    // ignored the end of the id would be caught.
    EXPECT_EQ(server.GetClassObject(GuidOf("{C3D7A150-D18E-4735-87A8-012FF05B708C}"), IID_IClassFactory, &raw),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(raw, nullptr);

    // A preview handler object holds the library as an overlay does.
    {
        TComPtr<IClassFactory> factory;
        ASSERT_EQ(server.GetClassObject(kPreviewClass, IID_IClassFactory, factory.Out()), S_OK);
        TComPtr<IPreviewHandler> preview;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPreviewHandler, preview.Out()), S_OK);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        for (const IID* iid : {&IID_IPreviewHandlerVisuals, &IID_IObjectWithSite, &IID_IOleWindow,
                               &IID_IInitializeWithFile, &IID_IUnknown}) {
            // Released at the end of each pass, so preview is again the only reference when it is
            // reset below.
            TComPtr<IUnknown> other;
            EXPECT_EQ(preview->QueryInterface(*iid, other.Out()), S_OK) << GUIDToString(*iid).toStdString();
        }
        TComPtr<IUnknown> none;
        EXPECT_EQ(preview->QueryInterface(IID_IShellIconOverlayIdentifier, none.Out()), E_NOINTERFACE);
        preview.Reset();
        // The factory is still held here, so this also shows that a factory alone does not keep
        // the library in use; objects and LockServer do.
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
    }
    // The class id is a valid one, but the overlay interface belongs to the objects that the
    // factory makes and not to the class object, so the request is refused.
    EXPECT_EQ(server.GetClassObject(StringToGUID(QLatin1String(kClasses[0].clsid)), IID_IShellIconOverlayIdentifier,
                                    &raw),
              E_NOINTERFACE);

    for (const auto& c : kClasses) {
        SCOPED_TRACE(c.clsid);
        TComPtr<IClassFactory> factory;
        ASSERT_EQ(server.GetClassObject(StringToGUID(QLatin1String(c.clsid)), IID_IClassFactory, factory.Out()), S_OK);
        TComPtr<IUnknown> outer;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.Out()), S_OK);
        TComPtr<IShellIconOverlayIdentifier> overlay;
        // A non-null first argument asks for aggregation, which the factory refuses. outer
        // therefore remains the only object, and overlay is filled by the QueryInterface that
        // follows, giving a second reference to the same object.
        EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IShellIconOverlayIdentifier, overlay.Out()),
                  CLASS_E_NOAGGREGATION);
        ASSERT_EQ(outer->QueryInterface(IID_IShellIconOverlayIdentifier, overlay.Out()), S_OK);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        outer.Reset();
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);  // the overlay reference still holds the object
        overlay.Reset();
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        // No object is left at this point, so the lock alone must hold the library.
        factory->LockServer(true);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        factory->LockServer(false);
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
    }
}

TEST_F(ShelvaneModuleTest, EachStateShowsItsOverlay)
{
    // CoCreateInstance below finds the library through its registry entries, so registering has to
    // come first.
    ASSERT_EQ(regsvr({QStringLiteral("/s")}), 0);
    TFileIndexFixture db(TestEnv::Root());
    // State 0 is split by its meta text: "{}" shows Nor, while a text with an Id shows Trs. The
    // listed states from 1 to 8 all show Syn, 11 shows Ign and 12 shows Cft. State 9 shows nothing
    // even though the file is in the index.
    const struct {
        const char* path;
        int state;
        const char* meta;
        int overlay;
    } files[] = {
        {"/synced.kwb", 0, "{}", Nor},     {"/with-meta.kwb", 0, "{\"Id\":1}", Trs}, {"/upload.kwb", 1, nullptr, Syn},
        {"/download.kwb", 2, nullptr, Syn}, {"/meta.kwb", 3, nullptr, Syn},          {"/delete.kwb", 4, nullptr, Syn},
        {"/tree.kwb", 6, nullptr, Syn},     {"/follow.kwb", 7, nullptr, Syn},        {"/file.kwb", 8, nullptr, Syn},
        {"/related.kwb", 9, nullptr, None}, {"/removing.kwb", 11, nullptr, Ign},     {"/refused.kwb", 12, nullptr, Cft},
    };
    for (const auto& f : files)
        db.SetRow(QString::fromUtf8(f.path), f.state, f.meta);

    std::vector<TComPtr<IShellIconOverlayIdentifier>> overlays(5);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(CoCreateInstance(StringToGUID(QLatin1String(kClasses[i].clsid)), nullptr,
                                   IID_IShellIconOverlayIdentifier, overlays[i].Out()),
                  S_OK);
    // Asks all five overlays about one path and returns the position of the one that claims it, or
    // None. Two claims for one file count as a failure. For /upload.kwb only overlays[1] answers
    // S_OK, so the result is 1, which is Syn.
    auto shown = [&](const QString& path) {
        const std::u16string wide = path.toStdU16String();
        std::vector<int> members;
        for (int i = 0; i < 5; ++i)
            if (overlays[i]->IsMemberOf(wide.c_str(), 0) == S_OK)
                members.push_back(i);
        EXPECT_LE(members.size(), 1u) << path.toStdString();
        return members.empty() ? int(None) : members[0];
    };
    for (const auto& f : files)
        EXPECT_EQ(shown(db.LocalPath(QString::fromUtf8(f.path))), f.overlay) << f.path;
    EXPECT_EQ(shown(db.LocalPath(QStringLiteral("/not-indexed.kwb"))), None);
    // Has the file name of an indexed row but lies in another folder, so a match on the name alone
    // would be caught.
    EXPECT_EQ(shown(TestEnv::Root() + QStringLiteral("/elsewhere/synced.kwb")), None);
    EXPECT_EQ(overlays[Nor]->IsMemberOf(nullptr, 0), S_FALSE);

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        char16_t file[512];
        int index = -1;
        uint32_t flags = 0;
        ASSERT_EQ(overlays[i]->GetOverlayInfo(file, 512, &index, &flags), S_OK);
        // The icons are taken from the library itself, so the file reported is the installed copy
        // and the index is a position among its icon groups.
        EXPECT_EQ(QString::fromUtf16(file), lib);
        EXPECT_EQ(index, kClasses[i].iconIndex);
        EXPECT_EQ(flags, 3u);
        int priority = -1;
        EXPECT_EQ(overlays[i]->GetPriority(&priority), S_OK);
        EXPECT_EQ(priority, 0);
    }
    // A short buffer takes what fits and its terminating zero.
    char16_t small[12];
    // The buffer holds 12 characters but the call is told 10. Nine characters of the path and the
    // terminating zero fill small[0] to small[9], so small[10] must still be the filler; any other
    // value there means the limit was overrun.
    std::fill(std::begin(small), std::end(small), u'#');
    int index = 0;
    uint32_t flags = 0;
    overlays[Syn]->GetOverlayInfo(small, 10, &index, &flags);
    EXPECT_EQ(QString::fromUtf16(small), lib.left(9));
    EXPECT_EQ(small[10], u'#');
}

TEST_F(ShelvaneModuleTest, IconsOfTheLibrary)
{
    // Reads the icon section from the file on disk, so neither loading nor registering the library
    // is needed.
    const auto groups = ParseIconResources(ReadElfSection(lib, IconSectionName));
    ASSERT_EQ(groups.size(), 6);
    for (int i = 0; i < 6; ++i) {
        // Names count from 1 while indexes count from 0, so the index 5 that overlay Nor reports
        // is ICON_6. Index 1 is used by none of the overlays but has to be present, or the later
        // indexes would shift.
        EXPECT_EQ(groups[i].first, QStringLiteral("ICON_%1").arg(i + 1));
        for (int size : {16, 32, 48, 64}) {
            const QImage img = ExtractModuleIcon(lib, i, size);
            ASSERT_FALSE(img.isNull());
            EXPECT_EQ(img.size(), QSize(size, size));
            EXPECT_TRUE(img.hasAlphaChannel());
        }
    }
    // The valid indexes are 0 to 5, so 6 and -1 are the nearest ones outside at either end.
    EXPECT_TRUE(ExtractModuleIcon(lib, 6, 16).isNull());
    EXPECT_TRUE(ExtractModuleIcon(lib, -1, 16).isNull());
}

// The client commits a new state: the overlays answer it at the first look
// a quarter of a second or more after the cache last looked at the index.
TEST_F(ShelvaneModuleTest, StateChangeShowsAtTheNextLookAtTheIndex)
{
    ASSERT_EQ(regsvr({QStringLiteral("/s")}), 0);
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/report.kwb"), 1);
    const std::u16string path = db.LocalPath(QStringLiteral("/report.kwb")).toStdU16String();

    TComLibrary server(lib);  // the same instance CoCreateInstance loads
    // The symbol comes back without a type, so nothing checks this cast. It must match the
    // exported function, which takes a pointer to a function returning a 32-bit tick count.
    auto setTicks = reinterpret_cast<void (*)(uint32_t (*)())>(server.Symbol("ShelvaneSetTickSource"));
    ASSERT_TRUE(setTicks);
    // Set before the first question about the file, so the cache's first look at the index is
    // already timed by the fake clock.
    setTicks(&fakeTicks);
    TComPtr<IShellIconOverlayIdentifier> pending, synced;
    ASSERT_EQ(CoCreateInstance(StringToGUID(QLatin1String(kClasses[Syn].clsid)), nullptr,
                               IID_IShellIconOverlayIdentifier, pending.Out()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(StringToGUID(QLatin1String(kClasses[Nor].clsid)), nullptr,
                               IID_IShellIconOverlayIdentifier, synced.Out()),
              S_OK);
    // This first question makes the cache read the index, and the quarter second is counted from
    // here.
    EXPECT_EQ(pending->IsMemberOf(path.c_str(), 0), S_OK);

    db.SetState(QStringLiteral("/report.kwb"), 0);
    // The clock now stands 200 ticks after that look, short of 250, so the new state in the index
    // must not show yet. The next step of 50 makes exactly 250, which is enough for a new look.
    g_now += 200;
    EXPECT_EQ(pending->IsMemberOf(path.c_str(), 0), S_OK);  // answered from memory
    // synced has not been asked before, yet it still gives the old answer. The overlays therefore
    // share one cache; with a cache of its own it would have read the new state 0 and said S_OK.
    EXPECT_EQ(synced->IsMemberOf(path.c_str(), 0), S_FALSE);
    g_now += 50;
    EXPECT_EQ(pending->IsMemberOf(path.c_str(), 0), S_FALSE);
    EXPECT_EQ(synced->IsMemberOf(path.c_str(), 0), S_OK);
    setTicks(nullptr);
}

TEST_F(ShelvaneModuleTest, LogBesideTheLibrary)
{
    {
        // Declared before factory and overlay, so it is destroyed after them; releasing those two
        // runs code inside the library. The block ends before the log is read.
        TComLibrary server(lib);
        TComPtr<IClassFactory> factory;
        ASSERT_EQ(server.GetClassObject(StringToGUID(QLatin1String(kClasses[Cft].clsid)), IID_IClassFactory,
                                        factory.Out()),
                  S_OK);
        TComPtr<IShellIconOverlayIdentifier> overlay;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, overlay.Out()), S_OK);
        const std::u16string path = (TestEnv::Root() + QStringLiteral("/Cloud/a.kwb")).toStdU16String();
        // Asking about a file makes the cache try to open the index, and that failed attempt gives
        // the last of the expected log lines.
        EXPECT_EQ(overlay->IsMemberOf(path.c_str(), 0), S_FALSE);  // no client database
    }
    const QStringList logs = QDir(libDir + QStringLiteral("logs")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile f(libDir + QStringLiteral("logs/") + logs[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList lines;
    for (QByteArray line : f.readAll().split('\n')) {
        // Lines may end in a carriage return and a line feed; splitting at the line feed leaves
        // the former behind, and it would spoil the comparison.
        if (line.endsWith('\r'))
            line.chop(1);
        // Drops everything up to the first comma and space, so that leading field is not compared.
        // A line reading "x, Debug, , Create SysLog, " is kept as "Debug, , Create SysLog, ".
        if (!line.isEmpty())
            lines << QString::fromLocal8Bit(line).section(QStringLiteral(", "), 1);
    }
    // The order is part of the check. The preview lines appear although this test asks only for an
    // overlay class, and the cache is created before the index is opened.
    const QStringList expected = {
        QStringLiteral("Debug, , Create SysLog, "),
        QStringLiteral("Debug, , , RegisterPreview Init Korvane.PreviewHandler"),
        QStringLiteral("Debug, , , RegisterPreview count 4"),
        QStringLiteral("Debug, , , RegisterPreview Done Korvane.PreviewHandler"),
        QStringLiteral("Debug, , ModelPath, ") + lib,
        QStringLiteral("Debug, , TFileStateCache, Create"),
        QStringLiteral("Debug, , Open FileIndexs.db Failed :, "),
    };
    // More lines may follow; only the first seven are compared. The size is checked first so that
    // a short log fails with its count.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
}
