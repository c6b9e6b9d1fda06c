// The COM-style ABI's server side and class lookup, change notices and
// module icons.
#include "ComServ.h"
#include "IconResources.h"
#include "Shell.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const IID IID_ITestThing{0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
// Written as text, the numbers are padded and the eight bytes split two and six:
// {AAAA0001-0002-0003-0102-030405060708}.
const CLSID CLSID_Thing{0xAAAA0001, 0x0002, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};

class ITestThing : public IUnknown {
public:
    virtual int Answer() = 0;

protected:
    // Protected, so that a holder of the interface cannot delete the object but has to release its
    // reference.
    ~ITestThing() = default;
};

class TThing : public TComObjectOf<ITestThing, IID_ITestThing> {
public:
    // An answer of 0 would show that the factory handed the object out without calling Initialize.
    int Answer() override { return FInitialized ? 42 : 0; }
    void Initialize() override { FInitialized = true; }

private:
    bool FInitialized = false;
};

// Without a name it reads the key's default value. A missing key, a missing value and an empty
// value all give an empty string.
QString regText(HKEY root, const QString& key, const QString& name = QString())
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(key) && reg.ValueExists(name) ? reg.ReadString(name) : QString();
}

// Tells a removed key from one that merely has no default value, which regText cannot do.
bool keyExists(HKEY root, const QString& key)
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(root);
    return reg.KeyExists(key);
}

// The factory is built with a reference to the server that then takes it over, so the two belong
// together. Tests choose the file, which decides the server's name, and the instancing.
std::unique_ptr<TComServer> thingServer(const QString& file, TClassInstancing instancing = ciMultiInstance)
{
    auto server = std::make_unique<TComServer>(file);
    server->AddFactory(std::make_unique<TComObjectFactory>(
        *server, [] { return new TThing; }, CLSID_Thing, QStringLiteral("Thing"), QStringLiteral("A test thing"),
        instancing, tmApartment));
    return server;
}

} // namespace

TEST(ComServerTest, ClassEntriesWithProgID)
{
    // The space in the path shows that the file is stored as it is, without quotes.
    const QString file = QStringLiteral("/opt/My Apps/libthings.so");
    auto server = thingServer(file);
    // The folder, the "lib" in front and the ".so" at the end are dropped; what is left becomes
    // the first half of the ProgID things.Thing.
    EXPECT_EQ(server->ServerName(), QStringLiteral("things"));
    const QString k = QStringLiteral("\\CLSID\\{AAAA0001-0002-0003-0102-030405060708}");
    ASSERT_EQ(server->RegisterServer(), S_OK);
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, k), QStringLiteral("A test thing"));
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, k + QStringLiteral("\\InprocServer32")), file);
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, k + QStringLiteral("\\InprocServer32"), QStringLiteral("ThreadingModel")),
              QStringLiteral("Apartment"));
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, k + QStringLiteral("\\ProgID")), QStringLiteral("things.Thing"));
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, QStringLiteral("\\things.Thing")), QStringLiteral("A test thing"));
    EXPECT_EQ(regText(HKEY_CLASSES_ROOT, QStringLiteral("\\things.Thing\\Clsid")),
              QStringLiteral("{AAAA0001-0002-0003-0102-030405060708}"));
    // The lookup reads back the InprocServer32 entry checked above.
    EXPECT_EQ(InprocServerOfClass(CLSID_Thing), file);

    ASSERT_EQ(server->UnregisterServer(), S_OK);
    // Both trees have to go, the one under the class id and the one under the ProgID.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, k));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, QStringLiteral("\\things.Thing")));
    EXPECT_EQ(InprocServerOfClass(CLSID_Thing), QString());
}

TEST(ComServerTest, InstallPerUserAndInternalClasses)
{
    auto server = thingServer(QStringLiteral("/lib/libthings.so"));
    ASSERT_EQ(server->Install(true, u"User"), S_OK);
    EXPECT_FALSE(server->PerUserRegistration());  // only for the call
    const QString k = QStringLiteral("\\Software\\Classes\\CLSID\\{AAAA0001-0002-0003-0102-030405060708}");
    EXPECT_EQ(regText(HKEY_CURRENT_USER, k + QStringLiteral("\\InprocServer32")), QStringLiteral("/lib/libthings.so"));
    EXPECT_EQ(regText(HKEY_CURRENT_USER, QStringLiteral("\\Software\\Classes\\things.Thing\\Clsid")),
              GUIDToString(CLSID_Thing));
    // Asks for the whole CLSID key, so a per-user installation may not write to the machine's
    // classes at all.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, QStringLiteral("\\CLSID")));
    // The user's classes come before the machine's.
    CreateRegKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + GUIDToString(CLSID_Thing) +
                                        QStringLiteral("\\InprocServer32"), QString(), QStringLiteral("/other.so"));
    // Both registrations exist now and name different files, so the answer tells which one was
    // used.
    EXPECT_EQ(InprocServerOfClass(CLSID_Thing), QStringLiteral("/lib/libthings.so"));
    // Written "User" above and "user" here: the case of the word does not matter.
    ASSERT_EQ(server->Install(false, u"user"), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, k));
    // Only the user's entry was removed, so the lookup falls back to the machine's.
    EXPECT_EQ(InprocServerOfClass(CLSID_Thing), QStringLiteral("/other.so"));

    auto internal = thingServer(QStringLiteral("/lib/libinternal.so"), ciInternal);
    // Removes the machine entry made above, so that the last check sees only what RegisterServer
    // writes.
    DeleteRegKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"));
    // Registering an internal class succeeds but leaves no entry.
    ASSERT_EQ(internal->RegisterServer(), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, QStringLiteral("\\CLSID")));
}

TEST(ComServerTest, ClassObjectsAndCounts)
{
    auto server = thingServer(QStringLiteral("/lib/libthings.so"));
    // Starts as a non-null value, so that null afterwards proves the failed call cleared it.
    void* p = reinterpret_cast<void*>(1);
    // The interface's id serves as a class id that no factory of this server has.
    EXPECT_EQ(server->GetClassObject(IID_ITestThing, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    TComPtr<IClassFactory> factory;
    ASSERT_EQ(server->GetClassObject(CLSID_Thing, IID_IClassFactory, factory.Out()), S_OK);
    // Later counts are compared with this one, not with zero, because other objects may already be
    // counted.
    const int before = ComServer().ObjectCount();
    {
        // Released at the end of the block, which has to bring the count back to where it was.
        TComPtr<ITestThing> thing;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, thing.Out()), S_OK);
        EXPECT_EQ(thing->Answer(), 42);  // initialised before it was handed out
        EXPECT_EQ(ComServer().ObjectCount(), before + 1);
        TComPtr<IClassFactory> wrong;
        EXPECT_EQ(thing->QueryInterface(IID_IClassFactory, wrong.Out()), E_NOINTERFACE);
        EXPECT_FALSE(wrong);
        // The new object lacks the interface asked for. If it were left alive, the count after the
        // block would be too high.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, wrong.Out()), E_NOINTERFACE);
    }
    EXPECT_EQ(ComServer().ObjectCount(), before);
}

TEST(ComServerTest, LookupOfUnregisteredOrMissingLibraries)
{
    void* p = nullptr;
    // No entry at all gives this code; an entry whose file is missing gives a different one below.
    EXPECT_EQ(CoGetClassObject(CLSID_Thing, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
    CreateRegKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + GUIDToString(CLSID_Thing) +
                                        QStringLiteral("\\InprocServer32"), QString(),
                 TestEnv::Root() + QStringLiteral("/missing.so"));
    EXPECT_EQ(CoCreateInstance(CLSID_Thing, nullptr, IID_ITestThing, &p), CO_E_DLLNOTFOUND);
    EXPECT_EQ(p, nullptr);
    // The library class throws, whereas CoCreateInstance reports the same missing file as a result
    // code.
    EXPECT_THROW(TComLibrary(TestEnv::Root() + QStringLiteral("/missing.so")), EComLibraryError);
}

TEST(ChangeNoticeTest, DatagramBytes)
{
    const QByteArray bytes = EncodeChangeNotice({SHCNE_ATTRIBUTES, SHCNF_PATH, QStringLiteral("/c/图.kwb"), QString()});
    // Numbers have four bytes, the lowest first. The length counts UTF-8 bytes, not characters:
    // "/c/" has 3, the Chinese character 3 and ".kwb" 4, together 10, or 0a. The empty second item
    // is a length of 0 with nothing after it.
    EXPECT_EQ(bytes.toHex(), QByteArray("4b56434e"             // "KVCN"
                                        "00080000" "05000000"  // event, flags
                                        "0a000000" "2f632fe59bbe2e6b7762"
                                        "00000000"));
    TChangeNotice n;
    ASSERT_TRUE(DecodeChangeNotice(bytes, n));
    EXPECT_EQ(n.Item1, QStringLiteral("/c/图.kwb"));
    EXPECT_EQ(n.EventId, SHCNE_ATTRIBUTES);
    // Cut short, a length past the end, trailing bytes, another magic.
    for (const QByteArray& bad : {bytes.left(bytes.size() - 1), bytes.left(12) + QByteArray::fromHex("ffffff7f"),
                                  bytes + "x", QByteArray("XXXX") + bytes.mid(4)})
        EXPECT_FALSE(DecodeChangeNotice(bad, n)) << bad.toHex().constData();
}

TEST(ChangeNoticeTest, EveryListenerHearsAndNobodyListeningIsFine)
{
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATH, QStringLiteral("/nobody/listens"));
    // A socket left by a host that ended is cleared away.
    const QString stale = ChangeNoticeFolder() + QStringLiteral("/999999-1.sock");
    {
        // Closing a bound socket does not remove its file, so the block leaves a path behind with
        // nobody receiving on it.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, QFile::encodeName(stale).constData());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFile::exists(stale));
    // Declared before the listeners that fill them, so they are destroyed after them.
    std::vector<TChangeNotice> a, b;
    TChangeNoticeListener earA([&](const TChangeNotice& n) { a.push_back(n); });
    TChangeNoticeListener earB([&](const TChangeNotice& n) { b.push_back(n); });
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATH | SHCNF_FLUSH, QStringLiteral("/cloud/a.kwb"));
    // The wait keeps the event loop running, which delivers the notice. A count of 1 also shows
    // that the notice sent before the listeners existed is not heard.
    QTRY_COMPARE(a.size(), size_t(1));
    QTRY_COMPARE(b.size(), size_t(1));
    EXPECT_EQ(a[0].Item1, QStringLiteral("/cloud/a.kwb"));
    // The flush flag concerns the sending and does not reach the listener.
    EXPECT_EQ(a[0].Flags, SHCNF_PATH);
    const QString path = earA.SocketPath();
    ASSERT_TRUE(QFile::exists(path));
    {
        TChangeNoticeListener temporary([](const TChangeNotice&) {});
        // Listeners of one process need paths of their own, or they would take each other's
        // notices.
        EXPECT_NE(temporary.SocketPath(), path);
    }
    EXPECT_FALSE(QFile::exists(stale));
    // Sockets are not regular files, so QDir::System is needed to list them. The two left belong
    // to earA and earB; the temporary listener's file went with it.
    EXPECT_EQ(QDir(ChangeNoticeFolder()).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files).size(), 2);
}

TEST(IconResourcesTest, GroupsInNameOrderAndSizes)
{
    // One colour in three sizes: the colour then tells which group an image came from, and its
    // size which entry was picked.
    auto icon = [](QRgb colour) {
        QList<QImage> images;
        for (int size : {16, 32, 48}) {
            QImage img(size, size, QImage::Format_ARGB32);
            img.fill(colour);
            images << img;
        }
        return BuildIconFile(images);
    };
    // Given in reverse, so that the order of the parsed groups shows the sorting.
    const QByteArray blob = BuildIconResources(
        {{QStringLiteral("ICON_2"), icon(qRgb(0, 255, 0))}, {QStringLiteral("ICON_1"), icon(qRgb(255, 0, 0))}});
    const auto groups = ParseIconResources(blob);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, QStringLiteral("ICON_1"));
    const QImage red = IconFileImage(groups[0].second, 32);
    EXPECT_EQ(red.size(), QSize(32, 32));
    EXPECT_EQ(red.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(IconFileImage(groups[1].second, 20).size(), QSize(32, 32));  // the next larger one
    EXPECT_EQ(IconFileImage(groups[1].second, 100).size(), QSize(48, 48)); // else the largest
    // Counts and sizes that run past the data are refused.
    EXPECT_TRUE(ParseIconResources(blob.left(blob.size() - 1)).isEmpty());
    QByteArray bigCount = blob;
    bigCount[4] = '\x7f';
    EXPECT_TRUE(ParseIconResources(bigCount).isEmpty());
    // Bytes 4 and 5 of an icon file hold the number of its images, the low byte first; this file
    // really has 3.
    QByteArray ico = groups[0].second;
    ico[4] = '\x50';  // 80 entries announced
    EXPECT_TRUE(IconFileImage(ico, 16).isNull());
    // A file that does not exist gives an empty result, not an error.
    EXPECT_TRUE(ReadElfSection(TestEnv::Root() + QStringLiteral("/none"), ".kvicons").isEmpty());
}
