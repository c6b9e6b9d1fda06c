// The office over C++ UNO: the one unit that includes LibreOffice's headers
// (generated at build time by cppumaker from the office's type libraries).
//
// The office runs as a child of a small shell that owns its process group:
// the shell is told (by the kernel) when this process dies and then ends the
// office and removes the private profile, so even a killed process leaves no
// office behind. Every call into the office is watched: when it does not
// answer in time the office is ended and the call fails.
#include "Office.h"

#include "Registry.h"

#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/datatransfer/XTransferable.hpp>
#include <com/sun/star/datatransfer/XTransferableSupplier.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/ControlCharacter.hpp>
#include <com/sun/star/text/RelOrientation.hpp>
#include <com/sun/star/text/TextContentAnchorType.hpp>
#include <com/sun/star/text/XBookmarksSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextGraphicObjectsSupplier.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XTextRangeCompare.hpp>
#include <com/sun/star/text/XTextTable.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wordbridge {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

QString Q(const OUString& s) { return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength()); }
OUString U(const QString& s) { return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size()); }
OUString FileUrl(const QString& fileName) { return U(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()).toString(QUrl::FullyEncoded)); }

css::beans::PropertyValue Prop(const char* name, const Any& value)
{
    css::beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

Sequence<css::beans::PropertyValue> Seq(const std::vector<css::beans::PropertyValue>& v)
{
    return Sequence<css::beans::PropertyValue>(v.data(), static_cast<sal_Int32>(v.size()));
}

Reference<css::beans::XPropertySet> Props(const Reference<css::uno::XInterface>& x)
{
    return Reference<css::beans::XPropertySet>(x, UNO_QUERY_THROW);
}

template <class T>
T Get(const Reference<css::beans::XPropertySet>& p, const char* name)
{
    T v{};
    p->getPropertyValue(OUString::createFromAscii(name)) >>= v;
    return v;
}

// The local UNO environment: the office's types, no services of its own.
Reference<css::uno::XComponentContext> LocalContext()
{
    static Reference<css::uno::XComponentContext> ctx = [] {
        rtl::Bootstrap::set(OUString("URE_MORE_TYPES"), OUString("<file://" LO_PROGRAM_DIR "/types>*"));
        return cppu::defaultBootstrap_InitialComponentContext(OUString("file://" LO_PROGRAM_DIR "/unorc"));
    }();
    return ctx;
}

// Ends the office's process group and removes the profile when this process
// ends, or when told so with SIGTERM; otherwise waits for the office to end.
const char* const kKeeper =
    "prof=$1; shift\n"
    "setsid \"$@\" </dev/null >/dev/null 2>&1 & opid=$!\n"
    "trap 'kill -KILL -$opid 2>/dev/null; rm -rf \"$prof\"; exit 0' TERM HUP INT\n"
    "wait $opid; st=$?\n"
    "kill -KILL -$opid 2>/dev/null\n"
    "rm -rf \"$prof\"\n"
    "exit $st\n";

class TUnoOffice;

} // namespace

// ---------------------------------------------------------------- the office

namespace {

class TUnoOffice : public TOffice {
public:
    TUnoOffice() = default;
    ~TUnoOffice() override
    {
        // At process end only the processes are ended: UNO itself may be gone already.
        EndKeeper();
        {
            std::lock_guard<std::mutex> lk(FWatchLock);
            FStop = true;
        }
        FWatchCv.notify_all();
        if (FWatch.joinable())
            FWatch.join();
        // The remote references are left to the process's end.
        (void)FDesktop.release();
        (void)FContext.release();
        (void)FClip.release();
    }

    void Start(const TOfficeSettings& settings) override;
    bool Running() override;
    long ProcessGroup() override { return FOfficePid; }
    QString PipeName() override { return FAlive ? FPipe : QString(); }
    std::unique_ptr<TOfficeDoc> Open(const QString& fileName) override;
    std::unique_ptr<TOfficeDoc> New() override;
    void Shutdown() override;

    // Runs f with the call time-out armed; UNO exceptions become EOfficeError.
    template <class F>
    auto Guarded(F&& f) -> decltype(f());

    Reference<css::uno::XComponentContext> Context() const { return *FContext; }
    // The bridge's clipboard: what Copy or Cut took last.
    Reference<css::datatransfer::XTransferable>& Clip() { return *FClip; }

private:
    void Launch(const TOfficeSettings& settings);
    void Connect(int timeoutMs);
    void EndKeeper();
    bool KeeperAlive();
    void Arm(int ms);
    void Disarm();
    void WatchLoop();
    QString Explain(const QString& message);
    std::unique_ptr<TOfficeDoc> Load(const OUString& url, Sequence<css::beans::PropertyValue> props, const QString& what);

    TOfficeSettings FSettings;
    pid_t FKeeperPid = 0;
    long FOfficePid = 0;
    QString FPipe;
    QString FProfile;
    bool FAlive = false;
    std::unique_ptr<Reference<css::uno::XComponentContext>> FContext;
    std::unique_ptr<Reference<css::frame::XDesktop2>> FDesktop;
    std::unique_ptr<Reference<css::datatransfer::XTransferable>> FClip = std::make_unique<Reference<css::datatransfer::XTransferable>>();

    int FDepth = 0;
    std::mutex FWatchLock;
    std::condition_variable FWatchCv;
    std::thread FWatch;
    bool FArmed = false;
    bool FStop = false;
    std::chrono::steady_clock::time_point FDeadline;
    std::atomic<bool> FTimedOut{false};
};

template <class F>
auto TUnoOffice::Guarded(F&& f) -> decltype(f())
{
    struct TArm {
        TUnoOffice& O;
        explicit TArm(TUnoOffice& o) : O(o)
        {
            if (O.FDepth++ == 0)
                O.Arm(O.FSettings.CallTimeoutMs);
        }
        ~TArm()
        {
            if (--O.FDepth == 0)
                O.Disarm();
        }
    } arm(*this);
    if (!FAlive && FDepth == 1)
        throw EOfficeError(QStringLiteral("LibreOffice is not running"));
    try {
        return f();
    } catch (const css::uno::Exception& e) {
        throw EOfficeError(Explain(Q(e.Message)));
    }
}

QString TUnoOffice::Explain(const QString& message)
{
    if (FTimedOut) {
        FAlive = false;
        return QStringLiteral("LibreOffice did not answer within %1 ms and was ended").arg(FSettings.CallTimeoutMs);
    }
    if (!KeeperAlive()) {
        FAlive = false;
        return QStringLiteral("LibreOffice has ended") + (message.isEmpty() ? QString() : QStringLiteral(": ") + message);
    }
    return message.isEmpty() ? QStringLiteral("LibreOffice reported an error") : message;
}

void TUnoOffice::Arm(int ms)
{
    {
        std::lock_guard<std::mutex> lk(FWatchLock);
        FArmed = true;
        FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        if (!FWatch.joinable())
            FWatch = std::thread([this] { WatchLoop(); });
    }
    FWatchCv.notify_all();
}

void TUnoOffice::Disarm()
{
    std::lock_guard<std::mutex> lk(FWatchLock);
    FArmed = false;
}

void TUnoOffice::WatchLoop()
{
    std::unique_lock<std::mutex> lk(FWatchLock);
    while (!FStop) {
        if (!FArmed) {
            FWatchCv.wait(lk);
            continue;
        }
        const auto deadline = FDeadline;
        if (FWatchCv.wait_until(lk, deadline) == std::cv_status::timeout && FArmed && FDeadline == deadline) {
            FArmed = false;
            FTimedOut = true;
            // The keeper ends the whole group; the blocked call then fails.
            if (FKeeperPid > 0)
                ::kill(FKeeperPid, SIGTERM);
        }
    }
}

bool TUnoOffice::KeeperAlive()
{
    if (FKeeperPid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(FKeeperPid, &status, WNOHANG);
    if (r == 0)
        return true;
    FKeeperPid = 0;
    FOfficePid = 0;
    return false;
}

bool TUnoOffice::Running() { return FAlive && KeeperAlive(); }

void TUnoOffice::EndKeeper()
{
    if (FKeeperPid <= 0)
        return;
    ::kill(FKeeperPid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(FKeeperPid, &status, WNOHANG) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FKeeperPid = 0;
    FOfficePid = 0;
    FAlive = false;
}

void TUnoOffice::Launch(const TOfficeSettings& settings)
{
    QString program = settings.Program;
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        throw EOfficeError(QStringLiteral("LibreOffice program not found: %1").arg(settings.Program));

    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir::tempPath();
    QByteArray profileTemplate = QFile::encodeName(runtime + QStringLiteral("/korvane-wordbridge-XXXXXX"));
    if (!::mkdtemp(profileTemplate.data()))
        throw EOfficeError(QStringLiteral("cannot make the office profile folder in %1").arg(runtime));
    FProfile = QFile::decodeName(profileTemplate);
    FPipe = QStringLiteral("korvane-wordbridge-%1-%2").arg(::getpid()).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));

    const QList<QByteArray> args = {
        QByteArrayLiteral("/bin/sh"), QByteArrayLiteral("-c"), QByteArray(kKeeper), QByteArrayLiteral("wordbridge-office"),
        QFile::encodeName(FProfile), QFile::encodeName(program), QByteArrayLiteral("--headless"),
        QByteArrayLiteral("--invisible"), QByteArrayLiteral("--nologo"), QByteArrayLiteral("--norestore"),
        QByteArrayLiteral("--nodefault"), QByteArrayLiteral("--nolockcheck"),
        QByteArrayLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(FProfile).toEncoded(),
        QByteArrayLiteral("--accept=pipe,name=") + FPipe.toLatin1() + QByteArrayLiteral(";urp;StarOffice.ComponentContext")};
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw EOfficeError(QStringLiteral("cannot start LibreOffice: fork failed"));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    FKeeperPid = pid;
    FTimedOut = false;
}

void TUnoOffice::Connect(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(LocalContext());
    const OUString url = U(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(FPipe));
    for (;;) {
        try {
            Reference<css::uno::XComponentContext> ctx(resolver->resolve(url), UNO_QUERY_THROW);
            FContext = std::make_unique<Reference<css::uno::XComponentContext>>(ctx);
            FDesktop = std::make_unique<Reference<css::frame::XDesktop2>>(css::frame::Desktop::create(ctx));
            return;
        } catch (const css::connection::NoConnectException&) {
        }
        if (!KeeperAlive())
            throw EOfficeError(QStringLiteral("LibreOffice ended while starting"));
        if (std::chrono::steady_clock::now() >= deadline) {
            EndKeeper();
            throw EOfficeError(QStringLiteral("LibreOffice did not answer within %1 ms").arg(timeoutMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void TUnoOffice::Start(const TOfficeSettings& settings)
{
    if (Running())
        return;
    EndKeeper();
    FSettings = settings;
    Launch(settings);
    // The start has its own time-out; the watchdog stays off meanwhile.
    try {
        Connect(settings.StartTimeoutMs);
    } catch (const css::uno::Exception& e) {
        EndKeeper();
        throw EOfficeError(QStringLiteral("cannot connect to LibreOffice: ") + Q(e.Message));
    } catch (...) {
        EndKeeper();
        throw;
    }
    FAlive = true;
    // The office's own process group, for the tests and for the log.
    FOfficePid = 0;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(FKeeperPid));
    if (children.open(QIODevice::ReadOnly))
        FOfficePid = children.readAll().trimmed().split(' ').value(0).toLong();
}

void TUnoOffice::Shutdown()
{
    if (FKeeperPid <= 0)
        return;
    if (FAlive) {
        try {
            Guarded([&] {
                (*FDesktop)->terminate();
                return 0;
            });
        } catch (const EOfficeError&) {
            // The connection goes with the office; the keeper's end is what counts.
        }
    }
    FAlive = false;
    Clip().clear();
    // The keeper ends when the office has; it is told to hurry after a while.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (::waitpid(FKeeperPid, &status, WNOHANG) != 0) {
            FKeeperPid = 0;
            FOfficePid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EndKeeper();
}

// ---------------------------------------------------------------- documents

class TUnoDoc : public TOfficeDoc {
public:
    TUnoDoc(TUnoOffice& office, Reference<css::lang::XComponent> comp)
        : FOffice(office), FComp(std::move(comp)), FBody(Reference<css::text::XTextDocument>(FComp, UNO_QUERY_THROW)->getText())
    {
    }

    QString Text() override { return G([&] { return Model().Text; }); }
    int Length() override { return G([&] { return static_cast<int>(Model().Text.size()); }); }
    void Replace(int s, int e, const QString& text) override { G([&] { DoReplace(s, e, text); }); }
    void Delete(int s, int e) override { G([&] { DoDelete(s, e); }); }
    void Select(int s, int e) override { G([&] { DoSelect(s, e); }); }
    void Copy(int s, int e) override
    {
        G([&] {
            DoSelect(s, e);
            FOffice.Clip() = Transfer()->getTransferable();
        });
    }
    void Cut(int s, int e) override
    {
        G([&] {
            DoSelect(s, e);
            FOffice.Clip() = Transfer()->getTransferable();
            if (e > s)
                DoDelete(s, e);
        });
    }
    void Paste(int s, int e) override
    {
        G([&] {
            if (!FOffice.Clip().is())
                throw EOfficeError(QStringLiteral("The clipboard is empty"));
            DoSelect(s, e);
            Transfer()->insertTransferable(FOffice.Clip());
            FDirty = true;
        });
    }
    void InsertFile(int s, int e, const QString& fileName) override { G([&] { DoInsertFile(s, e, fileName); }); }

    int ParagraphCount() override { return G([&] { return static_cast<int>(Model().Segs.size()); }); }
    TSpan ParagraphSpan(int index) override
    {
        return G([&] {
            const TSeg& g = Seg(index);
            return TSpan(g.Start, g.Start + g.Len + g.Term);
        });
    }
    QString ParagraphStyle(int index) override
    {
        return G([&] {
            const OUString name = Get<OUString>(Props(Seg(index).Para), "ParaStyleName");
            Reference<css::container::XNameAccess> family = Family("ParagraphStyles");
            if (!family->hasByName(name))
                return Q(name);
            return Q(Get<OUString>(Reference<css::beans::XPropertySet>(family->getByName(name), UNO_QUERY_THROW), "DisplayName"));
        });
    }
    void SetParagraphStyle(int index, const QString& style) override
    {
        G([&] {
            Reference<css::container::XNameAccess> family = Family("ParagraphStyles");
            OUString found;
            for (const OUString& n : family->getElementNames()) {
                const QString display = Q(Get<OUString>(Reference<css::beans::XPropertySet>(family->getByName(n), UNO_QUERY_THROW), "DisplayName"));
                if (Q(n).compare(style, Qt::CaseInsensitive) == 0 || display.compare(style, Qt::CaseInsensitive) == 0) {
                    found = n;
                    break;
                }
            }
            if (found.isEmpty())
                throw EOfficeError(QStringLiteral("The requested style does not exist: %1").arg(style));
            Props(Seg(index).Para)->setPropertyValue(OUString("ParaStyleName"), Any(found));
        });
    }

    int SectionCount() override { return G([&] { return static_cast<int>(Model().Sects.size()); }); }
    TSpan SectionSpan(int index) override
    {
        return G([&] {
            const TModel& m = Model();
            CheckIndex(index, static_cast<int>(m.Sects.size()));
            const int end = index + 1 < static_cast<int>(m.Sects.size()) ? m.Sects[index + 1].Start : static_cast<int>(m.Text.size());
            return TSpan(m.Sects[index].Start, end);
        });
    }
    void AddSection(int pos) override { G([&] { DoAddSection(pos); }); }
    int Orientation(int section) override
    {
        return G([&] {
            CheckIndex(section, static_cast<int>(Model().Sects.size()));
            return Get<bool>(PageStyle(FModel.Sects[section].Style), "IsLandscape") ? 1 : 0;
        });
    }
    void SetOrientation(int section, int orientation) override { G([&] { DoSetOrientation(section, orientation); }); }

    QStringList BookmarkNames() override
    {
        return G([&] {
            QStringList names;
            for (const OUString& n : Bookmarks()->getElementNames())
                names << Q(n);
            return names;
        });
    }
    TSpan BookmarkSpan(const QString& name) override
    {
        return G([&] {
            Reference<css::text::XTextRange> anchor = Bookmark(name)->getAnchor();
            return TSpan(PosOf(anchor->getStart()), PosOf(anchor->getEnd()));
        });
    }
    void DeleteBookmark(const QString& name) override
    {
        G([&] {
            Reference<css::text::XTextContent> bm = Bookmark(name);
            bm->getAnchor()->getText()->removeTextContent(bm);
        });
    }

    void AddPicture(const QString& fileName, double left, double top) override { G([&] { DoAddPicture(fileName, left, top); }); }
    int PictureCount() override
    {
        return G([&] {
            return static_cast<int>(Reference<css::text::XTextGraphicObjectsSupplier>(FComp, UNO_QUERY_THROW)
                                        ->getGraphicObjects()
                                        ->getElementNames()
                                        .getLength());
        });
    }

    QString FileName() override
    {
        return G([&] {
            const QString url = Q(Storable()->getLocation());
            return url.isEmpty() ? QString() : QUrl(url).toLocalFile();
        });
    }
    bool Modified() override { return G([&] { return Reference<css::util::XModifiable>(FComp, UNO_QUERY_THROW)->isModified() != 0; }); }
    void Save() override
    {
        G([&] {
            if (!Storable()->hasLocation())
                throw EOfficeError(QStringLiteral("The document has never been saved; it needs a file name"));
            Storable()->store();
        });
    }
    void SaveAs(const QString& fileName) override
    {
        G([&] {
            const Sequence<css::beans::PropertyValue> props = Seq({Prop("FilterName", Any(U(FilterForFile(fileName)))), Prop("Overwrite", Any(true))});
            Storable()->storeAsURL(FileUrl(fileName), props);
        });
    }
    void Close(bool saveChanges) override
    {
        G([&] {
            if (saveChanges && Storable()->hasLocation() && Reference<css::util::XModifiable>(FComp, UNO_QUERY_THROW)->isModified())
                Storable()->store();
            Reference<css::util::XCloseable>(FComp, UNO_QUERY_THROW)->close(true);
        });
        FClosed = true;
    }
    bool Closed() const override { return FClosed; }

private:
    struct TSeg {
        int Start = 0;
        int Len = 0;   // without its terminator
        int Term = 1;  // "\r", or "\r\a" for a cell's last paragraph
        int TextId = 0;  // 0 the body, then one per table cell
        Reference<css::text::XTextRange> Para;
    };
    struct TSect {
        int Start = 0;
        OUString Style;
        Reference<css::beans::XPropertySet> Element;  // the paragraph or table that starts it
    };
    struct TTable {
        int Start = 0;
        int End = 0;
        Reference<css::text::XTextContent> Table;
    };
    struct TModel {
        QString Text;
        std::vector<TSeg> Segs;
        std::vector<TSect> Sects;
        std::vector<TTable> Tables;
        std::vector<Reference<css::text::XText>> Texts;
    };

    template <class F>
    auto G(F&& f) -> decltype(f())
    {
        if (FClosed)
            throw EOfficeError(QStringLiteral("The document has been closed"));
        return FOffice.Guarded(std::forward<F>(f));
    }

    static void CheckIndex(int index, int count)
    {
        if (index < 0 || index >= count)
            throw EOfficeError(QStringLiteral("The requested member of the collection does not exist."));
    }

    const TSeg& Seg(int index)
    {
        const TModel& m = Model();
        CheckIndex(index, static_cast<int>(m.Segs.size()));
        return m.Segs[index];
    }

    Reference<css::frame::XStorable> Storable() { return Reference<css::frame::XStorable>(FComp, UNO_QUERY_THROW); }
    Reference<css::frame::XController> Controller()
    {
        return Reference<css::frame::XModel>(FComp, UNO_QUERY_THROW)->getCurrentController();
    }
    Reference<css::datatransfer::XTransferableSupplier> Transfer()
    {
        return Reference<css::datatransfer::XTransferableSupplier>(Controller(), UNO_QUERY_THROW);
    }
    Reference<css::container::XNameAccess> Family(const char* name)
    {
        return Reference<css::container::XNameAccess>(
            Reference<css::style::XStyleFamiliesSupplier>(FComp, UNO_QUERY_THROW)->getStyleFamilies()->getByName(OUString::createFromAscii(name)),
            UNO_QUERY_THROW);
    }
    Reference<css::beans::XPropertySet> PageStyle(const OUString& name)
    {
        return Reference<css::beans::XPropertySet>(Family("PageStyles")->getByName(name), UNO_QUERY_THROW);
    }
    Reference<css::container::XNameAccess> Bookmarks()
    {
        return Reference<css::text::XBookmarksSupplier>(FComp, UNO_QUERY_THROW)->getBookmarks();
    }
    Reference<css::text::XTextContent> Bookmark(const QString& name)
    {
        Reference<css::container::XNameAccess> all = Bookmarks();
        for (const OUString& n : all->getElementNames())
            if (Q(n).compare(name, Qt::CaseInsensitive) == 0)
                return Reference<css::text::XTextContent>(all->getByName(n), UNO_QUERY_THROW);
        throw EOfficeError(QStringLiteral("The requested member of the collection does not exist."));
    }

    // ---- the text model

    const TModel& Model()
    {
        if (FDirty)
            Build();
        return FModel;
    }

    void AddParagraphs(TModel& m, const Reference<css::text::XText>& text, int textId, bool cell)
    {
        Reference<css::container::XEnumeration> en = Reference<css::container::XEnumerationAccess>(text, UNO_QUERY_THROW)->createEnumeration();
        while (en->hasMoreElements()) {
            TSeg g;
            g.Para.set(en->nextElement(), UNO_QUERY);
            if (!g.Para.is())
                continue;
            g.Start = static_cast<int>(m.Text.size());
            const QString s = Q(g.Para->getString());
            g.Len = static_cast<int>(s.size());
            g.TextId = textId;
            m.Text += s;
            m.Text += QLatin1Char('\r');
            m.Segs.push_back(g);
        }
        if (cell && !m.Segs.empty() && m.Segs.back().TextId == textId) {
            m.Text += QChar(7);
            m.Segs.back().Term = 2;
        }
    }

    void AddTable(TModel& m, const Reference<css::text::XTextTable>& table)
    {
        TTable t;
        t.Start = static_cast<int>(m.Text.size());
        t.Table.set(table, UNO_QUERY_THROW);
        // Cell names run row by row, left to right: "A1", "B1", ..., "A2".
        std::vector<std::pair<int, OUString>> cells;
        for (const OUString& n : table->getCellNames()) {
            const QString q = Q(n);
            int i = 0;
            while (i < q.size() && q[i].isLetter())
                ++i;
            int j = i;
            while (j < q.size() && q[j].isDigit())
                ++j;
            cells.emplace_back(q.mid(i, j - i).toInt(), n);
        }
        std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < cells.size(); ++k) {
            Reference<css::text::XText> text(table->getCellByName(cells[k].second), UNO_QUERY_THROW);
            m.Texts.push_back(text);
            const int before = static_cast<int>(m.Text.size());
            AddParagraphs(m, text, static_cast<int>(m.Texts.size()) - 1, true);
            if (static_cast<int>(m.Text.size()) == before)
                m.Text += QStringLiteral("\r\a");
            if (k + 1 == cells.size() || cells[k + 1].first != cells[k].first)
                m.Text += QStringLiteral("\r\a");
        }
        t.End = static_cast<int>(m.Text.size());
        m.Tables.push_back(t);
    }

    void Build()
    {
        TModel m;
        m.Texts.push_back(FBody);
        Reference<css::container::XEnumeration> en = Reference<css::container::XEnumerationAccess>(FBody, UNO_QUERY_THROW)->createEnumeration();
        bool first = true;
        while (en->hasMoreElements()) {
            const Any element = en->nextElement();
            Reference<css::text::XTextTable> table(element, UNO_QUERY);
            Reference<css::beans::XPropertySet> props(element, UNO_QUERY);
            OUString pageDesc;
            if (props.is())
                props->getPropertyValue(OUString("PageDescName")) >>= pageDesc;
            if (first) {
                if (pageDesc.isEmpty() && !table.is())
                    props->getPropertyValue(OUString("PageStyleName")) >>= pageDesc;
                if (pageDesc.isEmpty())
                    pageDesc = OUString("Standard");
                m.Sects.push_back({0, pageDesc, props});
            } else if (!pageDesc.isEmpty()) {
                m.Sects.push_back({static_cast<int>(m.Text.size()), pageDesc, props});
            }
            first = false;
            if (table.is()) {
                AddTable(m, table);
                continue;
            }
            TSeg g;
            g.Para.set(element, UNO_QUERY);
            if (!g.Para.is())
                continue;
            g.Start = static_cast<int>(m.Text.size());
            const QString s = Q(g.Para->getString());
            g.Len = static_cast<int>(s.size());
            m.Text += s;
            m.Text += QLatin1Char('\r');
            m.Segs.push_back(g);
        }
        FModel = std::move(m);
        FDirty = false;
    }

    // The paragraph that holds position p: the last one starting at or before it.
    int Locate(int p)
    {
        const TModel& m = Model();
        if (m.Segs.empty())
            throw EOfficeError(QStringLiteral("The document has no text"));
        auto it = std::upper_bound(m.Segs.begin(), m.Segs.end(), p, [](int v, const TSeg& g) { return v < g.Start; });
        return it == m.Segs.begin() ? 0 : static_cast<int>(it - m.Segs.begin()) - 1;
    }

    static void GoRight(const Reference<css::text::XTextCursor>& c, int n, bool expand)
    {
        while (n > 0) {
            const int step = std::min(n, 32000);
            c->goRight(static_cast<sal_Int16>(step), expand);
            n -= step;
        }
    }

    Reference<css::text::XTextCursor> CursorIn(int segIndex, int p)
    {
        const TSeg& g = FModel.Segs[segIndex];
        const int off = std::clamp(p - g.Start, 0, g.Len);
        Reference<css::text::XTextCursor> c = FModel.Texts[g.TextId]->createTextCursorByRange(g.Para->getStart());
        GoRight(c, off, false);
        return c;
    }

    // A cursor over [s, e); an end in another text (a table between) stops at
    // the last paragraph of the start's text before it.
    Reference<css::text::XTextCursor> RangeCursor(int s, int e)
    {
        const int a = Locate(s);
        Reference<css::text::XTextCursor> c = CursorIn(a, s);
        if (e > s && e <= FModel.Segs[a].Start + FModel.Segs[a].Len) {
            GoRight(c, e - s, true);
        } else if (e > s) {
            int b = Locate(e);
            while (b > a && FModel.Segs[b].TextId != FModel.Segs[a].TextId)
                --b;
            Reference<css::text::XTextCursor> end = CursorIn(b, e);
            c->gotoRange(end->getStart(), true);
        }
        return c;
    }

    void DoReplace(int s, int e, const QString& text)
    {
        const TModel& m = Model();
        const int len = static_cast<int>(m.Text.size());
        s = std::clamp(s, 0, len);
        e = std::clamp(e, s, len);
        // Only what changes is written: the rest keeps its formatting and anchors.
        const QString old = m.Text.mid(s, e - s);
        int k = 0;
        const int most = static_cast<int>(std::min(old.size(), text.size()));
        while (k < most && old[k] == text[k])
            ++k;
        int t = 0;
        while (t < most - k && old[old.size() - 1 - t] == text[text.size() - 1 - t])
            ++t;
        const int s2 = s + k;
        const int e2 = e - t;
        const QString ins = text.mid(k, text.size() - k - t);
        if (s2 == e2 && ins.isEmpty())
            return;
        const int a = Locate(s2);
        const TSeg& g = FModel.Segs[a];
        const bool local = e2 <= g.Start + g.Len && s2 <= g.Start + g.Len && !ins.contains(QLatin1Char('\r')) && !ins.contains(QChar(7));
        RangeCursor(s2, e2)->setString(U(ins));
        if (!local) {
            FDirty = true;
            return;
        }
        const int delta = static_cast<int>(ins.size()) - (e2 - s2);
        FModel.Text.replace(s2, e2 - s2, ins);
        FModel.Segs[a].Len += delta;
        for (size_t i = a + 1; i < FModel.Segs.size(); ++i)
            FModel.Segs[i].Start += delta;
        for (TSect& x : FModel.Sects)
            if (x.Start > s2)
                x.Start += delta;
        for (TTable& x : FModel.Tables) {
            if (x.Start > s2)
                x.Start += delta;
            if (x.End > s2)
                x.End += delta;
        }
    }

    void DoDelete(int s, int e)
    {
        const TModel& m = Model();
        const int len = static_cast<int>(m.Text.size());
        s = std::clamp(s, 0, len);
        e = std::clamp(e, s, len);
        if (e == s) {
            if (s >= len - 1) {
                DeleteEmptyLastParagraph();
                return;
            }
            e = s + 1;
        }
        // The last paragraph mark stays.
        e = std::min(e, len - 1);
        if (e <= s)
            return;
        std::vector<Reference<css::text::XTextContent>> inside;
        for (const TTable& t : m.Tables)
            if (t.Start >= s && t.End <= e + 1)
                inside.push_back(t.Table);
        const int a = Locate(s);
        int b = Locate(e);
        if (inside.empty() && FModel.Segs[a].TextId == FModel.Segs[b].TextId) {
            RangeCursor(s, e)->setString(OUString());
            FDirty = true;
            return;
        }
        // Text around the tables: body cursors made before the tables go.
        Reference<css::text::XTextCursor> start;
        if (FModel.Segs[a].TextId == 0)
            start = CursorIn(a, s);
        while (b > 0 && FModel.Segs[b].TextId != 0)
            --b;
        Reference<css::text::XTextCursor> end;
        if (FModel.Segs[b].TextId == 0 && FModel.Segs[b].Start >= (start.is() ? 0 : s))
            end = CursorIn(b, e);
        for (const auto& t : inside)
            Reference<css::lang::XComponent>(t, UNO_QUERY_THROW)->dispose();
        FDirty = true;
        if (!start.is())
            start = FBody->createTextCursorByRange(FBody->getStart());
        if (end.is()) {
            start->gotoRange(end->getStart(), true);
            start->setString(OUString());
        }
    }

    // A collapsed range at the very end: an empty last paragraph goes (what a
    // file inserted at the end leaves behind); anything else stays.
    void DeleteEmptyLastParagraph()
    {
        const TModel& m = Model();
        if (m.Segs.size() < 2)
            return;
        const TSeg& last = m.Segs.back();
        const TSeg& prev = m.Segs[m.Segs.size() - 2];
        if (last.Len != 0 || last.TextId != 0 || prev.TextId != 0 || prev.Start + prev.Len + prev.Term != last.Start)
            return;
        Reference<css::text::XTextCursor> c = CursorIn(static_cast<int>(m.Segs.size()) - 2, prev.Start + prev.Len);
        c->goRight(1, true);
        c->setString(OUString());
        FDirty = true;
    }

    void DoSelect(int s, int e)
    {
        Reference<css::view::XSelectionSupplier> sel(Controller(), UNO_QUERY_THROW);
        sel->select(Any(RangeCursor(s, e)));
    }

    void DoInsertFile(int s, int e, const QString& fileName)
    {
        if (!QFileInfo(fileName).isFile())
            throw EOfficeError(QStringLiteral("The file does not exist: %1").arg(fileName));
        const TModel& m = Model();
        // A section that starts here keeps its page style whatever the file brings.
        OUString keepStyle;
        for (const TSect& x : m.Sects)
            if (x.Start == s && s > 0)
                keepStyle = x.Style;
        Reference<css::text::XTextCursor> c = RangeCursor(s, e);
        if (e > s)
            c->setString(OUString());
        const TSeg& at = FModel.Segs[Locate(s)];
        const bool intoEmpty = at.TextId == 0 && at.Len == 0 && at.Start == s;
        Reference<css::document::XDocumentInsertable>(c, UNO_QUERY_THROW)->insertDocumentFromURL(FileUrl(fileName), {});
        FDirty = true;
        // Writer puts the file after the empty paragraph it was inserted into;
        // that paragraph (with its section start) takes the file's first one.
        if (intoEmpty) {
            const int a = Locate(s);
            const TSeg& g = FModel.Segs[a];
            if (g.Len == 0 && g.Start == s && a + 1 < static_cast<int>(FModel.Segs.size()) && FModel.Segs[a + 1].TextId == 0) {
                Reference<css::text::XTextCursor> join = CursorIn(a, s);
                join->goRight(1, true);
                join->setString(OUString());
                FDirty = true;
            }
        }
        if (!keepStyle.isEmpty()) {
            const int a = Locate(s);
            if (FModel.Segs[a].TextId == 0) {
                Reference<css::beans::XPropertySet> p = Props(FModel.Segs[a].Para);
                if (Get<OUString>(p, "PageDescName") != keepStyle)
                    p->setPropertyValue(OUString("PageDescName"), Any(keepStyle));
                FDirty = true;
            }
        }
    }

    // A page style of its own for a section, copied from base.
    OUString NewPageStyle(const OUString& base)
    {
        Reference<css::container::XNameContainer> family(Family("PageStyles"), UNO_QUERY_THROW);
        OUString name;
        for (int i = 1;; ++i) {
            name = U(QStringLiteral("WordSection%1").arg(i));
            if (!family->hasByName(name))
                break;
        }
        Reference<css::uno::XInterface> style =
            Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.style.PageStyle"));
        family->insertByName(name, Any(style));
        Reference<css::beans::XPropertySet> from = PageStyle(base);
        Reference<css::beans::XPropertySet> to = Props(style);
        for (const char* p : {"Width", "Height", "IsLandscape", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin"})
            to->setPropertyValue(OUString::createFromAscii(p), from->getPropertyValue(OUString::createFromAscii(p)));
        return name;
    }

    void DoAddSection(int pos)
    {
        const TModel& m = Model();
        Reference<css::text::XTextCursor> c;
        OUString base = m.Sects.back().Style;
        if (pos >= 0 && pos < static_cast<int>(m.Text.size()) - 1) {
            const int a = Locate(pos);
            if (FModel.Segs[a].TextId != 0)
                throw EOfficeError(QStringLiteral("A section break cannot go inside a table"));
            for (const TSect& x : m.Sects)
                if (x.Start <= pos)
                    base = x.Style;
            c = CursorIn(a, pos);
        } else {
            c = FBody->createTextCursor();
            c->gotoEnd(false);
        }
        const OUString style = NewPageStyle(base);
        FBody->insertControlCharacter(Reference<css::text::XTextRange>(c.get()), css::text::ControlCharacter::PARAGRAPH_BREAK, false);
        Props(c)->setPropertyValue(OUString("PageDescName"), Any(style));
        FDirty = true;
    }

    void DoSetOrientation(int section, int orientation)
    {
        const TModel& m = Model();
        CheckIndex(section, static_cast<int>(m.Sects.size()));
        OUString style = m.Sects[section].Style;
        // Word's sections each have their own page setup.
        const bool shared = std::count_if(m.Sects.begin(), m.Sects.end(), [&](const TSect& x) { return x.Style == style; }) > 1;
        if (shared && m.Sects[section].Element.is()) {
            const OUString own = NewPageStyle(style);
            m.Sects[section].Element->setPropertyValue(OUString("PageDescName"), Any(own));
            style = own;
            FDirty = true;
        }
        Reference<css::beans::XPropertySet> p = PageStyle(style);
        const bool landscape = orientation == 1;
        const sal_Int32 w = Get<sal_Int32>(p, "Width");
        const sal_Int32 h = Get<sal_Int32>(p, "Height");
        if ((w > h) != landscape) {
            p->setPropertyValue(OUString("Width"), Any(h));
            p->setPropertyValue(OUString("Height"), Any(w));
        }
        p->setPropertyValue(OUString("IsLandscape"), Any(landscape));
    }

    // The model position of a point in one of the model's texts.
    int PosOf(const Reference<css::text::XTextRange>& r)
    {
        const TModel& m = Model();
        Reference<css::text::XText> text = r->getText();
        int id = -1;
        for (size_t i = 0; i < m.Texts.size(); ++i)
            if (m.Texts[i] == text) {
                id = static_cast<int>(i);
                break;
            }
        if (id < 0)
            throw EOfficeError(QStringLiteral("The range lies outside the main text"));
        std::vector<int> segs;
        for (size_t i = 0; i < m.Segs.size(); ++i)
            if (m.Segs[i].TextId == id)
                segs.push_back(static_cast<int>(i));
        if (segs.empty())
            throw EOfficeError(QStringLiteral("The range lies outside the main text"));
        Reference<css::text::XTextRangeCompare> cmp(text, UNO_QUERY_THROW);
        // The last paragraph that starts at or before r.
        size_t lo = 0, hi = segs.size();
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (cmp->compareRegionStarts(m.Segs[segs[mid]].Para, r) >= 0)
                lo = mid;
            else
                hi = mid;
        }
        const TSeg& g = m.Segs[segs[lo]];
        Reference<css::text::XTextCursor> c = text->createTextCursorByRange(g.Para->getStart());
        c->gotoRange(r, true);
        return g.Start + std::min(static_cast<int>(c->getString().getLength()), g.Len);
    }

    void DoAddPicture(const QString& fileName, double left, double top)
    {
        if (!QFileInfo(fileName).isFile())
            throw EOfficeError(QStringLiteral("The file does not exist: %1").arg(fileName));
        Reference<css::graphic::XGraphicProvider> provider = css::graphic::GraphicProvider::create(FOffice.Context());
        const Sequence<css::beans::PropertyValue> props = Seq({Prop("URL", Any(FileUrl(fileName)))});
        Reference<css::graphic::XGraphic> graphic = provider->queryGraphic(props);
        if (!graphic.is())
            throw EOfficeError(QStringLiteral("The picture cannot be read: %1").arg(fileName));
        Reference<css::beans::XPropertySet> gp(graphic, UNO_QUERY_THROW);
        css::awt::Size size;
        gp->getPropertyValue(OUString("Size100thMM")) >>= size;
        if (size.Width <= 0 || size.Height <= 0) {
            gp->getPropertyValue(OUString("SizePixel")) >>= size;
            size.Width = size.Width * 2540 / 96;
            size.Height = size.Height * 2540 / 96;
        }
        Reference<css::uno::XInterface> object =
            Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.text.TextGraphicObject"));
        Reference<css::beans::XPropertySet> op = Props(object);
        op->setPropertyValue(OUString("Graphic"), Any(graphic));
        op->setPropertyValue(OUString("AnchorType"), Any(css::text::TextContentAnchorType_AT_PARAGRAPH));
        op->setPropertyValue(OUString("HoriOrient"), Any(sal_Int16(0)));
        op->setPropertyValue(OUString("HoriOrientRelation"), Any(css::text::RelOrientation::PAGE_FRAME));
        op->setPropertyValue(OUString("HoriOrientPosition"), Any(sal_Int32(left * 2540.0 / 72.0)));
        op->setPropertyValue(OUString("VertOrient"), Any(sal_Int16(0)));
        op->setPropertyValue(OUString("VertOrientRelation"), Any(css::text::RelOrientation::PAGE_FRAME));
        op->setPropertyValue(OUString("VertOrientPosition"), Any(sal_Int32(top * 2540.0 / 72.0)));
        op->setPropertyValue(OUString("Width"), Any(size.Width));
        op->setPropertyValue(OUString("Height"), Any(size.Height));
        FBody->insertTextContent(FBody->getStart(), Reference<css::text::XTextContent>(object, UNO_QUERY_THROW), false);
    }

    TUnoOffice& FOffice;
    Reference<css::lang::XComponent> FComp;
    Reference<css::text::XText> FBody;
    bool FClosed = false;
    bool FDirty = true;
    TModel FModel;
};

std::unique_ptr<TOfficeDoc> TUnoOffice::Load(const OUString& url, Sequence<css::beans::PropertyValue> props, const QString& what)
{
    return Guarded([&]() -> std::unique_ptr<TOfficeDoc> {
        Reference<css::lang::XComponent> comp = (*FDesktop)->loadComponentFromURL(url, OUString("_blank"), 0, props);
        if (!comp.is() || !Reference<css::text::XTextDocument>(comp, UNO_QUERY).is()) {
            if (comp.is())
                Reference<css::util::XCloseable>(comp, UNO_QUERY_THROW)->close(true);
            throw EOfficeError(QStringLiteral("LibreOffice cannot open %1 as a text document").arg(what));
        }
        return std::make_unique<TUnoDoc>(*this, comp);
    });
}

std::unique_ptr<TOfficeDoc> TUnoOffice::Open(const QString& fileName)
{
    // Documents' own macros never run: the bridge is driven by the caller's macro.
    std::vector<css::beans::PropertyValue> props{Prop("Hidden", Any(true)), Prop("MacroExecutionMode", Any(sal_Int16(0)))};
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("docx") || ext == QLatin1String("doc") || ext == QLatin1String("rtf") || ext == QLatin1String("odt"))
        props.push_back(Prop("FilterName", Any(U(FilterForFile(fileName)))));
    return Load(FileUrl(fileName), Sequence<css::beans::PropertyValue>(props.data(), static_cast<sal_Int32>(props.size())), fileName);
}

std::unique_ptr<TOfficeDoc> TUnoOffice::New()
{
    return Load(OUString("private:factory/swriter"), Seq({Prop("Hidden", Any(true))}), QStringLiteral("a new document"));
}

} // namespace

TOffice& TOffice::Instance()
{
    static TUnoOffice office;
    return office;
}

QString FilterForFile(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("doc"))
        return QStringLiteral("MS Word 97");
    if (ext == QLatin1String("rtf"))
        return QStringLiteral("Rich Text Format");
    if (ext == QLatin1String("odt"))
        return QStringLiteral("writer8");
    return QStringLiteral("MS Word 2007 XML");
}

TOfficeSettings TOfficeSettings::Load()
{
    TOfficeSettings s;
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(QStringLiteral("Software\\Korvane\\WordBridge"))) {
        if (reg.ValueExists(QStringLiteral("Office")))
            s.Program = reg.ReadString(QStringLiteral("Office"));
        if (reg.ValueExists(QStringLiteral("StartTimeoutMs")))
            s.StartTimeoutMs = reg.ReadInteger(QStringLiteral("StartTimeoutMs"));
        if (reg.ValueExists(QStringLiteral("CallTimeoutMs")))
            s.CallTimeoutMs = reg.ReadInteger(QStringLiteral("CallTimeoutMs"));
    }
    const QString program = qEnvironmentVariable("KORVANE_WORDBRIDGE_OFFICE");
    if (!program.isEmpty())
        s.Program = program;
    bool ok = false;
    int v = qEnvironmentVariableIntValue("KORVANE_WORDBRIDGE_START_TIMEOUT_MS", &ok);
    if (ok && v > 0)
        s.StartTimeoutMs = v;
    v = qEnvironmentVariableIntValue("KORVANE_WORDBRIDGE_CALL_TIMEOUT_MS", &ok);
    if (ok && v > 0)
        s.CallTimeoutMs = v;
    return s;
}

} // namespace wordbridge
