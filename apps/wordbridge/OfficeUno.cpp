// The office over C++ UNO: the one unit that includes LibreOffice's headers
// (generated at build time by cppumaker from the office's type libraries).
//
// The office runs as a child of a small shell that owns its process group:
// the shell is told (by the kernel) when this process dies and then ends the
// office and removes the private profile, so even a killed process leaves no
// office behind. Every call into the office is watched: when it does not
// answer in time the office is ended and the call fails.
#include "DocLock.h"
#include "Office.h"

#include "Registry.h"

#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/bootstrap.hxx>

#include <cstdlib>
#include <map>

#include <com/sun/star/awt/FontSlant.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XIndexReplace.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XUndoAction.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/style/BreakType.hpp>
#include <com/sun/star/style/LineSpacing.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/PageNumberType.hpp>
#include <com/sun/star/text/XDocumentIndex.hpp>
#include <com/sun/star/text/XDocumentIndexesSupplier.hpp>
#include <com/sun/star/text/XTextField.hpp>
#include <com/sun/star/text/XTextTableCursor.hpp>
#include <com/sun/star/text/XTextTablesSupplier.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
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
#include <QRegularExpression>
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

// Both string types hold UTF-16 units, so a length or position counted in one is the same in the
// other. The text model rests on this when it mixes getLength() from the office with QString
// sizes. The characters are copied, so the result does not depend on the life of s.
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

// Raises a UNO RuntimeException when x is null or has no properties. Callers inside Guarded need
// no check of their own, because the exception reaches them as an EOfficeError.
Reference<css::beans::XPropertySet> Props(const Reference<css::uno::XInterface>& x)
{
    return Reference<css::beans::XPropertySet>(x, UNO_QUERY_THROW);
}

template <class T>
T Get(const Reference<css::beans::XPropertySet>& p, const char* name)
{
    // The extraction leaves v as it is when the value is void or of a type that does not fit, so
    // such a property reads as zero, false or empty. UNO extraction widens but does not narrow: T
    // must be at least as wide as the property's own type. A name the object does not know raises
    // an exception.
    T v{};
    p->getPropertyValue(OUString::createFromAscii(name)) >>= v;
    return v;
}

// The local UNO environment: the office's types, no services of its own.
// Never released: the office is let go at process end, after this would be.
Reference<css::uno::XComponentContext> LocalContext()
{
    // The lambda runs once, on the first call. The type path has to be set before the context is
    // made, because the types are read from the settings the context starts with.
    static const auto* ctx = new Reference<css::uno::XComponentContext>([] {
        rtl::Bootstrap::set(OUString("URE_MORE_TYPES"), OUString("<file://" LO_PROGRAM_DIR "/types>*"));
        return cppu::defaultBootstrap_InitialComponentContext(OUString("file://" LO_PROGRAM_DIR "/unorc"));
    }());
    return *ctx;
}

// Ends the office's process group and removes the profile when this process
// ends, or when told so with SIGTERM; otherwise waits for the office to end.
// The pipes the office listened on (their sockets in /tmp, listed in the
// profile's kPipesFile) go too: an office that is killed leaves them behind.
const char* const kKeeper =
    "prof=$1; shift\n"
    "setsid \"$@\" </dev/null >/dev/null 2>&1 & opid=$!\n"
    "clean() { kill -KILL -$opid 2>/dev/null\n"
    "  if [ -f \"$prof/.korvane-pipes\" ]; then\n"
    "    while IFS= read -r p; do [ -S \"$p\" ] && [ -O \"$p\" ] && rm -f -- \"$p\"; done <\"$prof/.korvane-pipes\"\n"
    "  fi\n"
    "  rm -rf \"$prof\"; }\n"
    "trap 'clean; exit 0' TERM HUP INT\n"
    "wait $opid; st=$?\n"
    "clean\n"
    "exit $st\n";

// Must stay the same name that the text of kKeeper spells out, since the shell reads the list that
// Start writes. It begins with a slash because it is appended directly to the profile folder's
// path.
const char* const kPipesFile = "/.korvane-pipes";

// The sockets in /tmp that the processes of the group listen on (LibreOffice's
// pipes, "/tmp/OSL_PIPE_<uid>_<name>"), by the inodes of their open sockets.
QStringList GroupPipes(long group)
{
    std::map<QByteArray, QString> named;  // socket inode -> path
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (unix.open(QIODevice::ReadOnly))
        for (const QByteArray& line : unix.readAll().split('\n')) {
            // A line of /proc/net/unix has the columns Num, RefCount, Protocol, Flags, Type, St,
            // Inode and Path, so f[6] is the inode and f[7] the path. A socket without a name has
            // seven columns and is dropped by the size test. simplified() folds the padding so
            // that the split gives one entry per column.
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 8 && f[7].startsWith("/tmp/OSL_PIPE_"))
                named[f[6]] = QFile::decodeName(f[7]);
        }
    QStringList out;
    // With no named pipe or no known group there is nothing to match, and the walk through every
    // process is spared.
    if (named.empty() || group <= 0)
        return out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open; it is then passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The command name stands in brackets and may hold blanks or brackets itself, so the split
        // began two characters after the last ")". For "812 (soffice.bin) S 810 805 805" rest is
        // "S", "810", "805", "805", and rest[2] is the process group.
        if (rest.size() < 3 || rest[2].toLong() != group)
            continue;
        // The descriptors are links whose targets, such as "socket:[12345]", are not real files,
        // and QDir lists such links only with the System filter. The link's target comes back as
        // an absolute path, hence the cut after the last slash below.
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray target = QFile::encodeName(fd.symLinkTarget().section(QLatin1Char('/'), -1));
            if (target.startsWith("socket:[")) {
                // Takes the inode from between the brackets: "socket:[12345]" has 14 characters,
                // the first 8 are "socket:[" and the last is "]", so the 5 characters from
                // position 8 give "12345".
                const auto it = named.find(target.mid(8, target.size() - 9));
                // Several descriptors or processes of the group may share one socket; its path is
                // listed once.
                if (it != named.end() && !out.contains(it->second))
                    out << it->second;
            }
        }
    }
    return out;
}

class TUnoOffice;

} // namespace

// ---------------------------------------------------------------- the office

namespace {

// Owns one keeper process, the connection to the office under it and a watchdog thread. Start runs
// Launch and then Connect, and sets FAlive when both have worked. Documents reach the office
// through Guarded, which arms the watchdog around the outermost call. When a call fails because
// the office timed out or ended, FAlive is cleared, so that later calls are refused and the next
// Start launches a new office with a new profile and pipe.
class TUnoOffice : public TOffice {
public:
    TUnoOffice() = default;
    ~TUnoOffice() override
    {
        // At process end only the processes are ended: UNO itself is gone already
        // (its bridges were disposed by the exit handler registered in Start).
        EndKeeper();
        {
            // FStop changes under the lock so that the watch thread cannot test it, find it unset
            // and go to sleep just after the notification. The join that follows waits for the
            // loop to leave.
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
        (void)FBridges.release();
    }

    void Start(const TOfficeSettings& settings) override;
    void DisposeBridges();
    bool Running() override;
    // 0 until Start has read it from the keeper's children, and 0 again once the keeper's end has
    // been noticed.
    long ProcessGroup() override { return FOfficePid; }
    // Goes by FAlive alone and does not look at the process, so the name stays until a failed
    // call, EndKeeper or Shutdown has cleared FAlive.
    QString PipeName() override { return FAlive ? FPipe : QString(); }
    std::unique_ptr<TOfficeDoc> Open(const QString& fileName, const QString& password) override;
    std::unique_ptr<TOfficeDoc> New() override;
    void Shutdown() override;

    // Runs f with the call time-out armed; UNO exceptions become EOfficeError.
    template <class F>
    auto Guarded(F&& f) -> decltype(f());

    // Valid only after a successful Connect; before that FContext is null. Calls made under
    // Guarded meet this, since they are refused while FAlive is false.
    Reference<css::uno::XComponentContext> Context() const { return *FContext; }
    // The bridge's clipboard: what Copy or Cut took last.
    Reference<css::datatransfer::XTransferable>& Clip() { return *FClip; }
    // The profile folder of the running office, which its locks name.
    const QString& Profile() const { return FProfile; }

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

    // The settings of the last Start that launched an office. Guarded takes its time limit from
    // here, so settings passed to Start while an office is running have no effect.
    TOfficeSettings FSettings;
    // The shell that runs kKeeper, a direct child of this process; 0 when there is none. Signals
    // and waitpid go to it and not to the office, because the shell is what kills the group and
    // clears the profile away.
    pid_t FKeeperPid = 0;
    // The office itself, which setsid made the leader of a group of its own, so the same number
    // names the process and its group.
    long FOfficePid = 0;
    QString FPipe;
    QString FProfile;
    // True from the end of a successful Start until the office is known to be gone or is being
    // shut down. It is a record, not a probe: Running also asks the system whether the keeper
    // lives.
    bool FAlive = false;
    // The remote references are held through pointers so that the destructor can let go of the
    // pointers and leave the references alone; destroying one would call into a UNO that is
    // already gone.
    std::unique_ptr<Reference<css::uno::XComponentContext>> FContext;
    std::unique_ptr<Reference<css::frame::XDesktop2>> FDesktop;
    // The one bridge factory of the local environment: it knows every bridge to the office.
    std::unique_ptr<Reference<css::bridge::XBridgeFactory2>> FBridges;
    std::unique_ptr<Reference<css::datatransfer::XTransferable>> FClip = std::make_unique<Reference<css::datatransfer::XTransferable>>();

    // How many Guarded calls are nested at the moment. It has no lock, so calls into the office
    // must come from one thread at a time.
    int FDepth = 0;
    // Guards FArmed, FStop and FDeadline, which the calling thread and the watch thread share.
    // FTimedOut is atomic instead, because Explain reads it without the lock.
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
    // Arms on the way into the outermost call and disarms on the way out of it, in a destructor so
    // that an exception disarms too. Nested calls run on the outer call's deadline: an operation
    // made of many office calls has CallTimeoutMs for all of them together.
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
    // Only the outermost call is refused. A nested one goes on and fails at the office itself, and
    // the error is worded further out. The throw passes through arm's destructor, so the watchdog
    // is off again.
    if (!FAlive && FDepth == 1)
        throw EOfficeError(QStringLiteral("LibreOffice is not running"));
    try {
        // An EOfficeError raised inside f is not a UNO exception and passes through with its own
        // message; UNO exceptions get their wording from Explain.
        return f();
    } catch (const css::uno::Exception& e) {
        throw EOfficeError(Explain(Q(e.Message)));
    }
}

QString TUnoOffice::Explain(const QString& message)
{
    // Tested before the keeper, because a time-out also ends the keeper: in the other order a
    // silent office would be reported as one that had ended by itself. Both branches clear FAlive,
    // which lets the next Start launch a new office.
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

// Sets the deadline and starts the watch thread on first use. The notification wakes a thread that
// sleeps without a deadline, or that still waits for an older one, so that it takes up the new
// one.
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
    // No notification is needed: the thread may sleep on to the old deadline, finds FArmed unset
    // there and goes back to waiting.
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
        // A copy, because the lock is free during the wait and another call may set a new deadline
        // meanwhile.
        const auto deadline = FDeadline;
        // Fires only when the wait ran out and the same call is still armed. Say call A is armed
        // until 60000 and ends, and call B is armed until 60200: when a wait for A's deadline runs
        // out, FDeadline no longer equals the copy, and the loop goes round to wait for B's.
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
    // Asks the system without waiting. waitpid gives 0 while the keeper runs; its pid or an error
    // both mean that there is no such child any more. A pid that has been collected can be given
    // to a new process, so it is forgotten here before anybody signals it again. FAlive is left to
    // the callers.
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
    // Asks the keeper to clean up and collects it, so that no zombie stays behind. The call does
    // nothing when no keeper is known, which lets Start and the destructor use it freely.
    if (FKeeperPid <= 0)
        return;
    ::kill(FKeeperPid, SIGTERM);
    // 500 rounds of 10 ms wait about five seconds at most. After that the pid is dropped even if
    // the keeper has not ended, so that the end of this process is not held up for good.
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

void TUnoOffice::DisposeBridges()
{
    // The factory is made by the first Connect; without one there are no bridges to close.
    if (!FBridges)
        return;
    // Runs as an exit handler, where no caller could take an exception, so UNO's are swallowed
    // here.
    try {
        // Disposing closes the connection and joins the bridge's reader and writer.
        const Sequence<Reference<css::bridge::XBridge>> bridges = (*FBridges)->getExistingBridges();
        for (const Reference<css::bridge::XBridge>& b : bridges) {
            Reference<css::lang::XComponent> c(b, UNO_QUERY);
            if (c.is())
                c->dispose();
        }
    } catch (const css::uno::Exception&) {
        // A bridge already going away ends on its own.
    }
}

// Makes the profile folder and the pipe name and forks the keeper. It returns as soon as the fork
// has worked; whether the office came up is for Connect to find out.
void TUnoOffice::Launch(const TOfficeSettings& settings)
{
    QString program = settings.Program;
    // A bare name is looked up in PATH; anything with a slash is taken as a path. The test
    // afterwards covers both, and a missing program is reported before a profile folder has been
    // made.
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        throw EOfficeError(QStringLiteral("LibreOffice program not found: %1").arg(settings.Program));

    // The session's runtime folder is preferred for the private profile, and the temporary folder
    // is the fallback when the variable is unset or names no folder.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir::tempPath();
    QByteArray profileTemplate = QFile::encodeName(runtime + QStringLiteral("/korvane-wordbridge-XXXXXX"));
    // mkdtemp writes the chosen name over the six X's in the array itself and makes the folder for
    // this user alone. FProfile is therefore read from the array after the call and not before.
    if (!::mkdtemp(profileTemplate.data()))
        throw EOfficeError(QStringLiteral("cannot make the office profile folder in %1").arg(runtime));
    FProfile = QFile::decodeName(profileTemplate);
    // Process id and 64 random bits as 16 hex digits, so a restarted office listens on a new name
    // and Connect cannot reach the one before it.
    FPipe = QStringLiteral("korvane-wordbridge-%1-%2").arg(::getpid()).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));

    // For "sh -c" the word after the script becomes $0, so the profile is $1, which the script
    // takes and shifts away; the rest, from the program on, is the command it runs as "$@". The
    // order of these entries is therefore fixed.
    const QList<QByteArray> args = {
        QByteArrayLiteral("/bin/sh"), QByteArrayLiteral("-c"), QByteArray(kKeeper), QByteArrayLiteral("wordbridge-office"),
        QFile::encodeName(FProfile), QFile::encodeName(program), QByteArrayLiteral("--headless"),
        QByteArrayLiteral("--invisible"), QByteArrayLiteral("--nologo"), QByteArrayLiteral("--norestore"),
        QByteArrayLiteral("--nodefault"), QByteArrayLiteral("--nolockcheck"),
        QByteArrayLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(FProfile).toEncoded(),
        QByteArrayLiteral("--accept=pipe,name=") + FPipe.toLatin1() + QByteArrayLiteral(";urp;StarOffice.ComponentContext")};
    // Built before the fork: after it the child of a process with several threads may not allocate
    // memory until it has called exec. The pointers lead into args, which has to outlive them.
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);

    // Read before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw EOfficeError(QStringLiteral("cannot start LibreOffice: fork failed"));
    // The child asks for SIGTERM when its parent ends, and the request lasts through execv into
    // the shell. Linux sends the signal when the thread that forked ends, so Start belongs on a
    // thread that lives as long as the office is needed.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will come any more; the child has
        // then been handed to another parent and leaves by itself.
        if (::getppid() != parent)
            ::_exit(1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    FKeeperPid = pid;
    // Clears what a timed-out earlier office left; otherwise Explain would blame every later error
    // on that time-out.
    FTimedOut = false;
}

void TUnoOffice::Connect(int timeoutMs)
{
    // Tries to reach the pipe every 100 ms until the office listens on it. Only "nobody is
    // listening" is taken as a reason to try again; any other UNO exception goes to Start, which
    // ends the keeper.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(LocalContext());
    // Kept when the office is restarted, so that DisposeBridges finds the bridges to every office
    // this process has had.
    if (!FBridges)
        FBridges = std::make_unique<Reference<css::bridge::XBridgeFactory2>>(css::bridge::BridgeFactory::create(LocalContext()));
    // Name, protocol and object must match what Launch passed in "--accept".
    const OUString url = U(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(FPipe));
    for (;;) {
        try {
            Reference<css::uno::XComponentContext> ctx(resolver->resolve(url), UNO_QUERY_THROW);
            FContext = std::make_unique<Reference<css::uno::XComponentContext>>(ctx);
            FDesktop = std::make_unique<Reference<css::frame::XDesktop2>>(css::frame::Desktop::create(ctx));
            return;
        } catch (const css::connection::NoConnectException&) {
        }
        // A keeper that has gone means the office will not answer any more, so the rest of the
        // time-out need not be waited for.
        if (!KeeperAlive())
            throw EOfficeError(QStringLiteral("LibreOffice ended while starting"));
        // Comes after the attempt, so even a limit of 0 ms gives one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            EndKeeper();
            throw EOfficeError(QStringLiteral("LibreOffice did not answer within %1 ms").arg(timeoutMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void TUnoOffice::Start(const TOfficeSettings& settings)
{
    // With an office already running nothing happens, and the settings given are not looked at.
    if (Running())
        return;
    // Clears away a keeper that is still there although the office no longer counts as alive, for
    // example after a time-out; Launch would otherwise overwrite its pid.
    EndKeeper();
    FSettings = settings;
    Launch(settings);
    // The start has its own time-out; the watchdog stays off meanwhile.
    try {
        // Whatever goes wrong in here ends the keeper before the error is passed on, so a failed
        // Start leaves no process and no profile, and another Start can follow at once.
        Connect(settings.StartTimeoutMs);
    } catch (const css::uno::Exception& e) {
        EndKeeper();
        throw EOfficeError(QStringLiteral("cannot connect to LibreOffice: ") + Q(e.Message));
    } catch (...) {
        EndKeeper();
        throw;
    }
    FAlive = true;
    // Exit handlers run last registered first: this one, registered after UNO's
    // own, ends the bridges' threads before UNO frees the types a reader still
    // working on the office's last messages would use.
    static const bool atExit = std::atexit([] { static_cast<TUnoOffice&>(TOffice::Instance()).DisposeBridges(); }) == 0;
    (void)atExit;
    // The office's own process group, for the tests and for the log.
    FOfficePid = 0;
    // The keeper's first child is the office. When the file cannot be read FOfficePid stays 0,
    // GroupPipes gives an empty list, and the office works all the same.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(FKeeperPid));
    if (children.open(QIODevice::ReadOnly))
        FOfficePid = children.readAll().trimmed().split(' ').value(0).toLong();
    // For the keeper, which removes them once the office has ended.
    QFile pipes(FProfile + QLatin1String(kPipesFile));
    // Written after Connect because the office's sockets have to exist to be listed. The list has
    // one path per line and ends with a line break, which the shell's read needs to take the last
    // line.
    if (pipes.open(QIODevice::WriteOnly))
        pipes.write(QFile::encodeName(GroupPipes(FOfficePid).join(QLatin1Char('\n'))) + '\n');
}

// Asks the office to end by itself, waits for the keeper, and falls back on EndKeeper. Documents
// that are still open fail afterwards with the message that the office is not running, since
// FAlive is false.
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
    // The clipboard content is an object of the office that is ending and cannot be used with the
    // next one.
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

// The undo step of a row appended at the end of a table. Writer's own step
// for a new row saves the whole table first, which made every append cost as
// much as the table; this one only takes the row away again (and brings it
// back on redo). Writer records nothing while it undoes or redoes, and the
// steps after it (the new cells' texts) are undone before it.
class TAppendedRow : public cppu::WeakImplHelper1<css::document::XUndoAction> {
public:
    TAppendedRow(Reference<css::text::XTextTable> table, Reference<css::text::XTextTablesSupplier> doc, OUString name, sal_Int32 row)
        : FTable(std::move(table)), FDoc(std::move(doc)), FName(std::move(name)), FRow(row)
    {
    }
    OUString SAL_CALL getTitle() override { return U(QStringLiteral("插入行")); }  // the title Writer gives it in Chinese
    // FRow is the number of rows the table had before the append, and so the new row's index. It
    // still fits here because undo steps run in reverse order: whatever was done to the table
    // later has been taken back first.
    void SAL_CALL undo() override { Rows()->removeByIndex(FRow, 1); }
    void SAL_CALL redo() override { Rows()->insertByIndex(FRow, 1); }

private:
    // The table by its object, or by its name when an undone deletion brought it back as a new object.
    Reference<css::table::XTableRows> Rows()
    {
        try {
            return FTable->getRows();
        } catch (const css::uno::RuntimeException&) {
            // The object found by name replaces the dead one, so later undo and redo steps go
            // straight to it. A name that is gone raises an exception, which reaches the caller of
            // Undo or Redo.
            FTable.set(FDoc->getTextTables()->getByName(FName), UNO_QUERY_THROW);
            return FTable->getRows();
        }
    }
    Reference<css::text::XTextTable> FTable;
    Reference<css::text::XTextTablesSupplier> FDoc;
    OUString FName;
    sal_Int32 FRow;
};

// Keeps a copy of the main text as Word counts it (FModel) and turns Word's positions into Writer
// cursors with it. Each public operation enters the office through G or GK; the private helpers
// expect to run inside one. An operation that changes the text either adjusts FModel to match or
// sets FDirty, and the next Model() then reads the document again. Code may use FModel directly
// only after Model(), or a helper such as Locate that calls it, has run.
class TUnoDoc : public TOfficeDoc {
public:
    // FBody is taken from FComp, so FComp must stay declared before it. A component that is no
    // text document raises an exception here; Load tests for that first.
    TUnoDoc(TUnoOffice& office, Reference<css::lang::XComponent> comp)
        : FOffice(office), FComp(std::move(comp)), FBody(Reference<css::text::XTextDocument>(FComp, UNO_QUERY_THROW)->getText())
    {
    }

    QString Text() override { return GK([&] { return Model().Text; }); }
    int Length() override { return GK([&] { return static_cast<int>(Model().Text.size()); }); }
    void Replace(int s, int e, const QString& text) override { GK([&] { DoReplace(s, e, text); }); }
    void Delete(int s, int e) override { G([&] { DoDelete(s, e); }); }
    void Select(int s, int e) override { G([&] { DoSelect(s, e); }); }
    void Copy(int s, int e) override
    {
        G([&] {
            // The transferable is whatever the window has selected, so Copy also moves the
            // selection. The clipboard belongs to the office object, which lets one document paste
            // what another copied.
            DoSelect(s, e);
            FOffice.Clip() = Transfer()->getTransferable();
        });
    }
    void Cut(int s, int e) override
    {
        G([&] {
            DoSelect(s, e);
            // Taken before the deletion, while the text is still there.
            FOffice.Clip() = Transfer()->getTransferable();
            // A collapsed range must not get to DoDelete, which would delete the character after
            // it.
            if (e > s)
                DoDelete(s, e);
        });
    }
    void Paste(int s, int e) override
    {
        G([&] {
            // Tested before the selection is moved, so a failed Paste changes nothing.
            if (!FOffice.Clip().is())
                throw EOfficeError(QStringLiteral("The clipboard is empty"));
            DoSelect(s, e);
            Transfer()->insertTransferable(FOffice.Clip());
            // What the clipboard brings in is not known here, so the model is read again.
            FDirty = true;
        });
    }
    void InsertFile(int s, int e, const QString& fileName) override { G([&] { DoInsertFile(s, e, fileName); }); }

    int ParagraphCount() override { return G([&] { return static_cast<int>(Model().Segs.size()); }); }
    TSpan ParagraphSpan(int index) override
    {
        return G([&] {
            // The span counts the terminator: a paragraph "ab" at 10 has the span [10, 13) in the
            // body and [10, 14) as the last one of a cell.
            const TSeg& g = Seg(index);
            return TSpan(g.Start, g.Start + g.Len + g.Term);
        });
    }
    QString ParagraphStyle(int index) override
    {
        return G([&] {
            // The paragraph holds Writer's internal style name; callers get the name the user
            // interface shows. When the family does not have the style, the internal name is
            // returned instead.
            const OUString name = Get<OUString>(Props(ParaOf(Seg(index))), "ParaStyleName");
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
            // The caller may give the internal or the displayed name, in any case. The first style
            // that fits wins, and nothing is changed when none does.
            for (const OUString& n : family->getElementNames()) {
                const QString display = Q(Get<OUString>(Reference<css::beans::XPropertySet>(family->getByName(n), UNO_QUERY_THROW), "DisplayName"));
                if (Q(n).compare(style, Qt::CaseInsensitive) == 0 || display.compare(style, Qt::CaseInsensitive) == 0) {
                    found = n;
                    break;
                }
            }
            if (found.isEmpty())
                throw EOfficeError(QStringLiteral("The requested style does not exist: %1").arg(style));
            Props(ParaOf(Seg(index)))->setPropertyValue(OUString("ParaStyleName"), Any(found));
        });
    }

    int SectionCount() override { return G([&] { return static_cast<int>(Model().Sects.size()); }); }
    TSpan SectionSpan(int index) override
    {
        return G([&] {
            const TModel& m = Model();
            CheckIndex(index, static_cast<int>(m.Sects.size()));
            // A section ends where the next one starts; the last one ends with the text.
            const int end = index + 1 < static_cast<int>(m.Sects.size()) ? m.Sects[index + 1].Start : static_cast<int>(m.Text.size());
            return TSpan(m.Sects[index].Start, end);
        });
    }
    void AddSection(int pos) override { G([&] { DoAddSection(pos); }); }
    int Orientation(int section) override
    {
        return G([&] {
            // Model() in this line also brings FModel up to date, which is why FModel can be read
            // directly in the next.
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
            // The bookmark moves with the text inside Writer, so its span is worked out from the
            // anchor each time and is not kept. PosOf refuses one that lies outside the main text,
            // as in a header.
            Reference<css::text::XTextRange> anchor = Bookmark(name)->getAnchor();
            return TSpan(PosOf(anchor->getStart()), PosOf(anchor->getEnd()));
        });
    }
    void DeleteBookmark(const QString& name) override
    {
        G([&] {
            Reference<css::text::XTextContent> bm = Bookmark(name);
            // Takes away the mark alone; the text under it stays, and with it the model.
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
            // Storing needs a place to store to; the test gives the caller a clear message instead
            // of the office's own.
            if (!Storable()->hasLocation())
                throw EOfficeError(QStringLiteral("The document has never been saved; it needs a file name"));
            Storable()->store();
        });
    }
    void SaveAs(const QString& fileName, const QString& password) override
    {
        G([&] {
            // The filter is chosen by the new name's extension, whatever format the document came
            // from.
            std::vector<css::beans::PropertyValue> props{Prop("FilterName", Any(U(FilterForFile(fileName)))), Prop("Overwrite", Any(true))};
            if (!password.isEmpty()) {
                const QString filter = FilterForFile(fileName);
                // This office writes .docx and .rtf files unencrypted whatever password it is
                // given: refuse rather than leave an open file the caller believes protected.
                if (filter == QLatin1String("Rich Text Format") || filter == QLatin1String("MS Word 2007 XML"))
                    throw EOfficeError(QStringLiteral("LibreOffice cannot protect %1 with a password; save it as .doc or .odt").arg(fileName));
                props.push_back(Prop("Password", Any(U(password))));
            }
            // The office refuses to write over a file that another office holds locked; one that has ended is taken over.
            TakeOverStaleLock(fileName);
            // Comes after the take-over, so a lock that is still there belongs to somebody else.
            // The office's own lock does not count, as OtherHolder is given its profile, and
            // saving onto the document's own file goes through.
            if (const QString holder = OtherHolder(fileName, FOffice.Profile()); !holder.isEmpty())
                throw EOfficeError(QStringLiteral("无法保存到 %1：它正被占用（%2）").arg(fileName, holder));
            Storable()->storeAsURL(FileUrl(fileName), Seq(props));
        });
    }
    void Close(bool saveChanges) override
    {
        G([&] {
            // A document that has no file yet is closed without being stored even when saveChanges
            // is set, since there is no name to store it under.
            if (saveChanges && Storable()->hasLocation() && Reference<css::util::XModifiable>(FComp, UNO_QUERY_THROW)->isModified())
                Storable()->store();
            Reference<css::util::XCloseable>(FComp, UNO_QUERY_THROW)->close(true);
        });
        // Reached only when the office has closed the document; after an exception it still counts
        // as open and Close can be tried again. Once set, G and GK refuse every further operation.
        FClosed = true;
    }
    bool Closed() const override { return FClosed; }

    // ---- stories, formats, page setup

    QString StoryText(const TStory& st) override
    {
        // Reading passes false for create: a header that is switched off is given as one empty
        // paragraph, "\r", and stays off.
        return GK([&] { return st.Main() ? Model().Text : BuildStory(st, false).Text; });
    }
    void StoryReplace(const TStory& st, int s, int e, const QString& text) override
    {
        GK([&] {
            if (st.Main())
                DoReplace(s, e, text);
            else
                DoStoryReplace(st, s, e, text);
        });
    }
    int StoryParagraphCount(const TStory& st) override
    {
        return G([&] { return st.Main() ? static_cast<int>(Model().Segs.size()) : static_cast<int>(BuildStory(st, false).Paras.size()); });
    }
    TSpan StoryParagraphSpan(const TStory& st, int index) override
    {
        return G([&] {
            if (st.Main()) {
                const TSeg& g = Seg(index);
                return TSpan(g.Start, g.Start + g.Len + g.Term);
            }
            const TStoryModel sm = BuildStory(st, false);
            CheckIndex(index, static_cast<int>(sm.Paras.size()));
            return TSpan(sm.Paras[index].Start, sm.Paras[index].Start + sm.Paras[index].Len + 1);
        });
    }

    QVariant CharFormat(const TStory& st, int s, int e, const QString& member) override
    {
        return G([&] {
            // A collapsed range is widened by one so that it reads the format of the character
            // after it, as an insertion point at 5 reads [5, 6). With the read flag Cursors stops
            // at the first paragraph it finds.
            const auto spans = Cursors(st, s, std::max(e, s + 1), true);
            if (spans.empty())
                return QVariant();
            return ReadChar(Props(spans.front()), member);
        });
    }
    void SetCharFormat(const TStory& st, int s, int e, const QString& member, const QVariant& value) override
    {
        G([&] {
            // One cursor per paragraph touched: a range that runs across a table is set cell by
            // cell, which a single Writer cursor could not span. Only formats change, so the
            // positions in the model stay right.
            for (const auto& c : Cursors(st, s, e, false))
                WriteChar(Props(c), member, value);
        });
    }
    QVariant ParaFormat(const TStory& st, int index, const QString& member) override
    {
        return G([&] { return ReadPara(ParaProps(st, index), member); });
    }
    void SetParaFormat(const TStory& st, int index, const QString& member, const QVariant& value) override
    {
        G([&] { WritePara(ParaProps(st, index), member, value); });
    }

    double PageMargin(int section, const QString& member) override
    {
        return G([&] {
            CheckIndex(section, static_cast<int>(Model().Sects.size()));
            // Writer measures in hundredths of a millimetre, 2540 to the inch, and Word in points,
            // 72 to the inch: 2540 gives 72.0 points and 2000 gives about 56.7.
            return Get<sal_Int32>(PageStyle(FModel.Sects[section].Style), MarginProp(member)) * 72.0 / 2540.0;
        });
    }
    void SetPageMargin(int section, const QString& member, double points) override
    {
        G([&] {
            // Looked up first, so that an unknown member raises its error before OwnPageStyle has
            // made a page style for the section.
            const char* prop = MarginProp(member);
            PageStyle(OwnPageStyle(section))->setPropertyValue(OUString::createFromAscii(prop), Any(sal_Int32(std::lround(points * 2540.0 / 72.0))));
        });
    }

    int PageNumberCount(const TStory& st) override
    {
        return G([&] { return static_cast<int>(PageFields(BuildStory(st, false)).size()); });
    }
    void AddPageNumber(const TStory& st, int align) override { G([&] { DoAddPageNumber(st, align); }); }
    void DeletePageNumber(const TStory& st, int index) override { G([&] { DoDeletePageNumber(st, index); }); }
    int PageNumberStart(int section) override
    {
        return G([&] {
            CheckIndex(section, static_cast<int>(Model().Sects.size()));
            const Reference<css::beans::XPropertySet>& el = FModel.Sects[section].Element;
            if (!el.is())
                return 0;
            sal_Int16 v = 0;
            // The property is void when the paragraph sets no number; the extraction then fails
            // and 0 stands for "goes on from the section before".
            return (el->getPropertyValue(OUString("PageNumberOffset")) >>= v) ? int(v) : 0;
        });
    }
    void SetPageNumberStart(int section, int start) override
    {
        G([&] {
            CheckIndex(section, static_cast<int>(Model().Sects.size()));
            const TSect& x = FModel.Sects[section];
            if (!x.Element.is())
                throw EOfficeError(QStringLiteral("The section has no start to number from"));
            // Zero or less takes the number away again, the reverse of what PageNumberStart
            // reports as 0.
            if (start <= 0) {
                Reference<css::beans::XPropertyState>(x.Element, UNO_QUERY_THROW)->setPropertyToDefault(OUString("PageNumberOffset"));
                return;
            }
            // The offset counts only at a page-style break; the first section gets one of its own style.
            if (Get<OUString>(x.Element, "PageDescName").isEmpty())
                x.Element->setPropertyValue(OUString("PageDescName"), Any(x.Style));
            x.Element->setPropertyValue(OUString("PageNumberOffset"), Any(sal_Int16(start)));
        });
    }

    // ---- list templates and lists

    QStringList ListTemplateNames() override
    {
        return G([&] {
            QStringList names;
            for (const OUString& n : Family("NumberingStyles")->getElementNames())
                names << Q(n);
            return names;
        });
    }
    int ListLevelCount(const QString& name) override
    {
        // Word's templates have nine levels; Writer's ten.
        return G([&] { return std::min(9, static_cast<int>(Rules(name)->getCount())); });
    }
    QVariant ListLevelFormat(const QString& name, int level, const QString& member) override
    {
        return G([&] {
            Reference<css::container::XIndexReplace> rules = Rules(name);
            CheckIndex(level, std::min(9, static_cast<int>(rules->getCount())));
            Sequence<css::beans::PropertyValue> lv;
            rules->getByIndex(level) >>= lv;
            return ReadLevel(lv, member);
        });
    }
    void SetListLevelFormat(const QString& name, int level, const QString& member, const QVariant& value) override
    {
        G([&] {
            Reference<css::beans::XPropertySet> style(Family("NumberingStyles")->getByName(U(name)), UNO_QUERY_THROW);
            Reference<css::container::XIndexReplace> rules = Rules(name);
            CheckIndex(level, std::min(9, static_cast<int>(rules->getCount())));
            Sequence<css::beans::PropertyValue> lv;
            rules->getByIndex(level) >>= lv;
            WriteLevel(lv, member, value);
            // The level goes into the rules first and the rules then back into the style. Writer
            // hands out the rules as a copy, so without the second step the style would keep its
            // old level.
            rules->replaceByIndex(level, Any(lv));
            style->setPropertyValue(OUString("NumberingRules"), Any(rules));
        });
    }
    int ListCount() override { return G([&] { return static_cast<int>(Lists().size()); }); }
    QString ListTemplateOf(int list) override
    {
        return G([&] {
            const auto lists = Lists();
            CheckIndex(list, static_cast<int>(lists.size()));
            // front() needs no test, because Lists makes a group only together with its first
            // paragraph.
            return Q(Get<OUString>(lists[list].Paras.front(), "NumberingStyleName"));
        });
    }
    void ApplyListTemplate(int list, const QString& name) override
    {
        G([&] {
            if (!Family("NumberingStyles")->hasByName(U(name)))
                throw EOfficeError(QStringLiteral("The list template does not exist: %1").arg(name));
            const auto lists = Lists();
            CheckIndex(list, static_cast<int>(lists.size()));
            // A list of its own, as Word's lists stay apart when each takes a template.
            const OUString id = U(QStringLiteral("list%1").arg(QRandomGenerator::global()->generate64() >> 12));
            // All paragraphs of the list get the same new id, which is what Lists groups by; the
            // list is therefore still one list afterwards, and apart from others that use the same
            // style.
            for (const auto& p : lists[list].Paras) {
                p->setPropertyValue(OUString("NumberingStyleName"), Any(U(name)));
                p->setPropertyValue(OUString("ListId"), Any(id));
            }
        });
    }

    // ---- tables of contents

    int ContentsCount() override { return G([&] { return static_cast<int>(Contents().size()); }); }
    TSpan ContentsSpan(int index) override
    {
        return G([&] {
            Reference<css::text::XTextRange> anchor = Content(index)->getAnchor();
            return TSpan(PosOf(anchor->getStart()), PosOf(anchor->getEnd()));
        });
    }
    void AddContents(int pos) override { G([&] { DoAddContents(pos); }); }
    void DeleteContents(int index) override
    {
        G([&] {
            Reference<css::text::XDocumentIndex> x = Content(index);
            Reference<css::text::XTextContent> c(x, UNO_QUERY_THROW);
            c->getAnchor()->getText()->removeTextContent(c);
            FDirty = true;
        });
    }
    void UpdateContents(int index) override
    {
        G([&] {
            Content(index)->update();
            // Updating writes the entries anew and can change their number and length, so every
            // position after them may have moved.
            FDirty = true;
        });
    }
    int ContentsLeader(int index) override
    {
        return G([&] {
            // Level 0 of the format is the title, so the entries start at 1. The first tab stop
            // found there answers for the whole table of contents, which fits SetContentsLeader
            // writing one character to all levels.
            Reference<css::container::XIndexReplace> f(Get<Reference<css::container::XIndexReplace>>(Props(Content(index)), "LevelFormat"));
            Sequence<Sequence<css::beans::PropertyValue>> tokens;
            if (f->getCount() > 1)
                f->getByIndex(1) >>= tokens;
            for (const auto& t : tokens)
                if (StrProp(t, "TokenType") == "TokenTabStop") {
                    const QString fill = Q(StrProp(t, "TabStopFillCharacter"));
                    // The place in the string is Word's code: blank 0, dot 1, dash 2, underscore
                    // 3. An empty fill is found at 0, and a character that is not in the string
                    // gives -1, which becomes 0.
                    const int k = QStringLiteral(" .-_").indexOf(fill.left(1));
                    return fill == QStringLiteral("\u00B7") ? 5 : std::max(k, 0);
                }
            return 0;
        });
    }
    void SetContentsLeader(int index, int leader) override
    {
        G([&] {
            // Indexed by Word's code. Codes 3 and 4 share the underscore, so a leader set as 4
            // reads back as 3.
            static const char16_t fills[] = {u' ', u'.', u'-', u'_', u'_', u'\u00B7'};
            if (leader < 0 || leader > 5)
                throw EOfficeError(QStringLiteral("The tab leader %1 is not one LibreOffice knows").arg(leader));
            Reference<css::text::XDocumentIndex> x = Content(index);
            Reference<css::beans::XPropertySet> p = Props(x);
            Reference<css::container::XIndexReplace> f(Get<Reference<css::container::XIndexReplace>>(p, "LevelFormat"));
            for (sal_Int32 level = 1; level < f->getCount(); ++level) {
                Sequence<Sequence<css::beans::PropertyValue>> tokens;
                f->getByIndex(level) >>= tokens;
                // getArray gives this sequence a buffer of its own if it was shared, so writing
                // through it changes tokens alone; replaceByIndex then stores the changed level.
                auto all = tokens.getArray();
                for (sal_Int32 i = 0; i < tokens.getLength(); ++i)
                    if (StrProp(all[i], "TokenType") == "TokenTabStop")
                        SetPropOf(all[i], "TabStopFillCharacter", Any(OUString(sal_Unicode(fills[leader]))));
                f->replaceByIndex(level, Any(tokens));
            }
            // The format is put back into the index as a whole, and the update after it rewrites
            // the entries with the new tab stops.
            p->setPropertyValue(OUString("LevelFormat"), Any(f));
            x->update();
            FDirty = true;
        });
    }

    // ---- tables

    int TableCount() override { return GK([&] { return static_cast<int>(Model().Tables.size()); }); }
    TSpan TableSpan(int table) override
    {
        return GK([&] {
            const TTable& t = Table(table);
            return TSpan(t.Start, t.End);
        });
    }
    int TableRowCount(int table) override { return GK([&] { return static_cast<int>(TextTable(table)->getRows()->getCount()); }); }
    int TableColumnCount(int table) override { return GK([&] { return static_cast<int>(TextTable(table)->getColumns()->getCount()); }); }
    TSpan CellSpan(int table, int row, int column) override
    {
        return GK([&] {
            const TCell& c = Cell(table, row, column);
            return TSpan(c.Start, c.End);
        });
    }
    bool CellAt(int p, int& table, int& row, int& column) override
    {
        return G([&] {
            const TModel& m = Model();
            for (size_t t = 0; t < m.Tables.size(); ++t)
                for (size_t r = 0; r < m.Tables[t].Rows.size(); ++r)
                    for (size_t c = 0; c < m.Tables[t].Rows[r].size(); ++c) {
                        const TCell& x = m.Tables[t].Rows[r][c];
                        // The end is exclusive, and the mark that closes a row belongs to no cell.
                        // In a table at 0 with one row of two empty cells the cells are [0, 2) and
                        // [2, 4), and positions 4 and 5 give false.
                        if (p >= x.Start && p < x.End) {
                            table = static_cast<int>(t);
                            row = static_cast<int>(r);
                            column = static_cast<int>(c);
                            return true;
                        }
                    }
            return false;
        });
    }
    void AddTableRow(int table) override
    {
        GK([&] {
            // The lock stays on when this call ends, so a run of appends and texts is laid out
            // once, by the next operation that goes through G.
            LockLayout();
            // Checks the index and brings the model up to date, which makes the direct access to
            // FModel.Tables below valid.
            Reference<css::text::XTextTable> t = TextTable(table);
            // The rows object is kept with the model: the office's cost of handing out a new one grows with the table.
            TTable& x = FModel.Tables[table];
            Reference<css::table::XTableRows>& rows = x.RowsObj;
            if (!rows.is())
                rows = t->getRows();
            if (x.Name.isEmpty())
                x.Name = Reference<css::container::XNamed>(t, UNO_QUERY_THROW)->getName();
            // The number of rows before the append is also the index of the new row, since rows
            // count from 0.
            const sal_Int32 n = rows->getCount();
            // Writer's undo step for the row is left out (it copies the whole table) and the bridge's own recorded.
            if (!FUndo.is()) {
                FUndo = UndoManager();
                FTables.set(FComp, UNO_QUERY_THROW);
            }
            css::document::XUndoManager* undo = FUndo.get();
            undo->lock();
            // The undo manager must be unlocked on the way out of a failure too, else it would
            // record no further step. An error from that unlocking is dropped so that the caller
            // sees the first one.
            try {
                rows->insertByIndex(n, 1);
            } catch (...) {
                try {
                    undo->unlock();
                } catch (const css::uno::Exception&) {
                }
                throw;
            }
            undo->unlock();
            // Added after the unlocking, as a locked manager takes no actions. The manager keeps
            // the action by its reference count.
            undo->addUndoAction(new TAppendedRow(t, FTables, x.Name, n));
            // The new row joins the model where it is: reading the whole document
            // again after every append made appending cost as much as the table.
            if (!AppendRowToModel(table, t, n))
                FDirty = true;
        });
    }
    void DeleteCell(int table, int row, int column) override { G([&] { DoDeleteCell(table, row, column); }); }
    void MergeCells(int table, int row1, int column1, int row2, int column2) override
    {
        G([&] {
            // The names are copied out of the model. Row and column are checked against the cells
            // the table really has, so a row shortened by an earlier merge has fewer columns to
            // name.
            const OUString a = Cell(table, row1, column1).Name;
            const OUString b = Cell(table, row2, column2).Name;
            Reference<css::text::XTextTableCursor> c = TextTable(table)->createCursorByCellName(a);
            // The cursor starts on the first cell and is stretched to the second; all cells of the
            // rectangle become one. The model is read again because the cells after them are
            // renamed.
            if (!c.is() || !c->gotoCellByName(b, true) || !c->mergeRange())
                throw EOfficeError(QStringLiteral("LibreOffice cannot merge the cells %1 to %2").arg(Q(a), Q(b)));
            FDirty = true;
        });
    }
    int AddTable(int pos, int rows, int columns) override
    {
        return G([&] {
            if (rows < 1 || columns < 1 || columns > 63)
                throw EOfficeError(QStringLiteral("A table needs 1 to 63 columns and at least one row"));
            // A position past the end is taken as the last paragraph mark. The inner max keeps the
            // upper bound from going below 0, which clamp does not allow.
            const int a = Locate(std::clamp(pos, 0, std::max(0, static_cast<int>(Model().Text.size()) - 1)));
            if (FModel.Segs[a].TextId != 0)
                throw EOfficeError(QStringLiteral("A table cannot go inside a table"));
            Reference<css::text::XTextCursor> c = CursorIn(a, pos);
            Reference<css::text::XTextTable> t(
                Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.text.TextTable")), UNO_QUERY_THROW);
            t->initialize(rows, columns);
            FBody->insertTextContent(Reference<css::text::XTextRange>(c.get()), Reference<css::text::XTextContent>(t, UNO_QUERY_THROW), false);
            FDirty = true;
            // Writer names the table when it is inserted. The name is then looked for in the newly
            // read model, because the table's index depends on how many tables stand before it.
            const OUString name = Reference<css::container::XNamed>(t, UNO_QUERY_THROW)->getName();
            const TModel& m = Model();
            for (size_t i = 0; i < m.Tables.size(); ++i)
                if (Reference<css::container::XNamed>(m.Tables[i].Table, UNO_QUERY_THROW)->getName() == name)
                    return static_cast<int>(i);
            throw EOfficeError(QStringLiteral("The new table is not in the main text"));
        });
    }
    QString TableName(int table) override
    {
        return G([&] { return Q(Reference<css::container::XNamed>(Table(table).Table, UNO_QUERY_THROW)->getName()); });
    }
    void SetTableName(int table, const QString& name) override
    {
        G([&] {
            Reference<css::container::XNamed>(Table(table).Table, UNO_QUERY_THROW)->setName(U(name));
            // AddTableRow keeps the name for its undo steps, so the kept one is dropped and the
            // next append fetches the new one.
            FModel.Tables[table].Name.clear();
        });
    }

    // ---- undo

    bool Undo() override
    {
        return G([&] {
            Reference<css::document::XUndoManager> u = UndoManager();
            if (!u->isUndoPossible())
                return false;
            u->undo();
            // A step may have touched any part of the document, so the model is not adjusted but
            // read again.
            FDirty = true;
            return true;
        });
    }
    bool Redo() override
    {
        return G([&] {
            Reference<css::document::XUndoManager> u = UndoManager();
            if (!u->isRedoPossible())
                return false;
            u->redo();
            FDirty = true;
            return true;
        });
    }
    void UndoClear() override { G([&] { UndoManager()->clear(); }); }


private:
    struct TSeg {
        // Start values rise through TModel::Segs, in the order of the text; Locate and
        // AppendRowToModel search them by halves and depend on it.
        int Start = 0;
        int Len = 0;   // without its terminator
        int Term = 1;  // "\r", or "\r\a" for a cell's last paragraph
        // The index into TModel::Texts and CellOfText. Two paragraphs can be joined by one Writer
        // cursor only when this is the same for both.
        int TextId = 0;  // 0 the body, then one per table cell
        // Empty for a cell of an appended row until it is needed (ParaOf): the
        // cell's one paragraph, which a cursor from the cell's start reaches.
        mutable Reference<css::text::XTextRange> Para;
    };
    struct TSect {
        // The first section starts at 0 whether or not a break stands there, so Sects is not empty
        // once the model has been built.
        int Start = 0;
        OUString Style;
        Reference<css::beans::XPropertySet> Element;  // the paragraph or table that starts it
    };
    struct TCell {
        OUString Name;
        int Start = 0;
        int End = 0;  // after its "\r\a"
    };
    struct TTable {
        int Start = 0;
        // After the mark that closes the last row, which is where the following paragraph starts.
        int End = 0;
        Reference<css::text::XTextContent> Table;
        Reference<css::table::XTableRows> RowsObj;  // fetched on the first append
        OUString Name;  // the table's name, fetched on the first append
        // By row, then by cell. Rows can differ in length when cells have been merged, so a column
        // is checked against its own row.
        std::vector<std::vector<TCell>> Rows;
    };
    struct TModel {
        QString Text;
        std::vector<TSeg> Segs;
        std::vector<TSect> Sects;
        std::vector<TTable> Tables;
        // Entry 0 is the body. Texts and CellOfText grow together and share their index; the table
        // number in CellOfText is -1 where Texts holds the object itself.
        std::vector<Reference<css::text::XText>> Texts;
        // For a cell of an appended row, whose Texts entry stays empty: its
        // table and name (TextOf fetches it for each use). Every cell object
        // the bridge holds is one more that Writer tells of each change to the
        // table and asks when a cell is looked up.
        std::vector<std::pair<int, OUString>> CellOfText;
    };

    // Writer lays the document out again at the end of every call that changes
    // it, and for a long table that costs as much as the table. While rows are
    // appended and texts written (GK) the controllers stay locked and the
    // layout waits; every other operation (G) unlocks them first, so whatever
    // reads or stores the document sees it laid out.
    template <class F>
    auto G(F&& f) -> decltype(f())
    {
        if (FClosed)
            throw EOfficeError(QStringLiteral("The document has been closed"));
        // The unlocking happens inside the guard because it sets off the delayed layout, which can
        // take long and can fail like any other call into the office.
        return FOffice.Guarded([&] {
            UnlockLayout();
            return f();
        });
    }
    template <class F>
    auto GK(F&& f) -> decltype(f())
    {
        if (FClosed)
            throw EOfficeError(QStringLiteral("The document has been closed"));
        return FOffice.Guarded(std::forward<F>(f));
    }
    void LockLayout()
    {
        // The office counts its locks. The flag lets the bridge hold one at most, so that a single
        // unlock is enough to set the layout free.
        if (!FLayoutLocked) {
            Reference<css::frame::XModel>(FComp, UNO_QUERY_THROW)->lockControllers();
            FLayoutLocked = true;
        }
    }
    void UnlockLayout()
    {
        if (FLayoutLocked) {
            // Cleared before the call, so a failed unlock is not tried again by each operation
            // that follows.
            FLayoutLocked = false;
            Reference<css::frame::XModel>(FComp, UNO_QUERY_THROW)->unlockControllers();
        }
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
        // The reference leads into FModel and holds until the model is next read or a row is added
        // to it.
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
        // Reading waits until somebody needs the model, so several changes in a row cost one
        // reading. The reference returned stays valid, but references to single paragraphs, cells
        // or tables inside the model do not outlive a new reading.
        if (FDirty)
            Build();
        return FModel;
    }

    // Reads the paragraphs of one cell into m. Each is put down with one "\r", and the cell's last
    // one then gets the "\a" as well.
    void AddParagraphs(TModel& m, const Reference<css::text::XText>& text, int textId, bool cell)
    {
        Reference<css::container::XEnumeration> en = Reference<css::container::XEnumerationAccess>(text, UNO_QUERY_THROW)->createEnumeration();
        while (en->hasMoreElements()) {
            TSeg g;
            g.Para.set(en->nextElement(), UNO_QUERY);
            // An element that is no text range, such as a table inside the cell, is left out and
            // takes no positions.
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
        // The test on TextId makes sure that the last paragraph listed is one of this cell. "ab"
        // in a cell becomes "ab\r\a" with Len 2 and Term 2.
        if (cell && !m.Segs.empty() && m.Segs.back().TextId == textId) {
            m.Text += QChar(7);
            m.Segs.back().Term = 2;
        }
    }

    // Adds a table to m: its cells' texts in reading order, the spans of its cells and the marks
    // that close its rows. A table of two rows with two empty cells each takes 2 * 2 + 2 = 6 units
    // a row and 12 in all.
    void AddTable(TModel& m, const Reference<css::text::XTextTable>& table)
    {
        TTable t;
        t.Start = static_cast<int>(m.Text.size());
        t.Table.set(table, UNO_QUERY_THROW);
        // Cell names run row by row, left to right: "A1", "B1", ..., "A2".
        std::vector<std::pair<int, OUString>> cells;
        for (const OUString& n : table->getCellNames()) {
            // The row number is the first run of digits after the letters: "B12" gives 12. For a
            // split cell such as "A1.2.1" the digits stop at the first dot, so it counts to row 1.
            const QString q = Q(n);
            int i = 0;
            while (i < q.size() && q[i].isLetter())
                ++i;
            int j = i;
            while (j < q.size() && q[j].isDigit())
                ++j;
            cells.emplace_back(q.mid(i, j - i).toInt(), n);
        }
        // A stable sort, so cells of one row keep the order in which Writer named them.
        std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t k = 0; k < cells.size(); ++k) {
            Reference<css::text::XText> text(table->getCellByName(cells[k].second), UNO_QUERY_THROW);
            m.Texts.push_back(text);
            m.CellOfText.emplace_back(-1, OUString());
            const int before = static_cast<int>(m.Text.size());
            AddParagraphs(m, text, static_cast<int>(m.Texts.size()) - 1, true);
            // A cell in which no paragraph was found still takes its end mark, so each cell has a
            // span of at least two units.
            if (static_cast<int>(m.Text.size()) == before)
                m.Text += QStringLiteral("\r\a");
            // A change of the row number between neighbours opens a row here, and closes it with
            // one more "\r\a" below.
            if (k == 0 || cells[k - 1].first != cells[k].first)
                t.Rows.emplace_back();
            t.Rows.back().push_back({cells[k].second, before, static_cast<int>(m.Text.size())});
            if (k + 1 == cells.size() || cells[k + 1].first != cells[k].first)
                m.Text += QStringLiteral("\r\a");
        }
        t.End = static_cast<int>(m.Text.size());
        m.Tables.push_back(t);
    }

    void Build()
    {
        // Filled apart from FModel: if the office fails halfway, the old model and FDirty stay as
        // they were, and the next use reads again.
        TModel m;
        m.Texts.push_back(FBody);
        m.CellOfText.emplace_back(-1, OUString());
        Reference<css::container::XEnumeration> en = Reference<css::container::XEnumerationAccess>(FBody, UNO_QUERY_THROW)->createEnumeration();
        bool first = true;
        while (en->hasMoreElements()) {
            const Any element = en->nextElement();
            Reference<css::text::XTextTable> table(element, UNO_QUERY);
            Reference<css::beans::XPropertySet> props(element, UNO_QUERY);
            OUString pageDesc;
            if (props.is())
                props->getPropertyValue(OUString("PageDescName")) >>= pageDesc;
            // The first element starts a section with or without a page break. Its style is the
            // one its break names, else the page style a first paragraph stands on, else
            // "Standard".
            if (first) {
                if (pageDesc.isEmpty() && !table.is())
                    props->getPropertyValue(OUString("PageStyleName")) >>= pageDesc;
                if (pageDesc.isEmpty())
                    pageDesc = OUString("Standard");
                m.Sects.push_back({0, pageDesc, props});
            } else if (!pageDesc.isEmpty()) {
                // From the second element on, a page style named at a paragraph or table marks the
                // start of a new section.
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
            // Body paragraphs keep TextId 0 and a terminator of one unit, the defaults of TSeg.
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

    // Writer's name of a cell: columns A-Z, a-z, then two letters and more; rows from 1.
    static OUString CellName(int column, int row)
    {
        // Counts in base 52 without a zero: column 0 is "A", 26 is "a" and 51 is "z". Column 52
        // gives "A" for its remainder, then 52 / 52 - 1 = 0 gives a second "A", so the name is
        // "AA".
        QString letters;
        int c = column;
        for (;;) {
            const int d = c % 52;
            letters.prepend(QChar(d < 26 ? 'A' + d : 'a' + d - 26));
            if (c < 52)
                break;
            c = c / 52 - 1;
        }
        return U(letters + QString::number(row + 1));
    }

    // Adds the row that Writer appended to table (row index n) to the model.
    // Writer gives the new row the cells of the row above it, each with one
    // empty paragraph (cell and paragraph fetched when needed); that holds only
    // for a plain last row (cells named A<n> ... in order), and the office
    // confirms the new row's width. False when the model must be read again.
    bool AppendRowToModel(int table, const Reference<css::text::XTextTable>& t, int n)
    {
        // A model that is out of date cannot be adjusted; the reading that is due anyway will find
        // the row.
        if (FDirty || table < 0 || table >= static_cast<int>(FModel.Tables.size()))
            return false;
        TTable& x = FModel.Tables[table];
        // The table in the model must have exactly the rows that the office counted before the
        // append, and at least one to take the cells from.
        if (static_cast<int>(x.Rows.size()) != n || n == 0)
            return false;
        const std::vector<TCell>& above = x.Rows.back();
        for (size_t c = 0; c < above.size(); ++c)
            if (above[c].Name != CellName(static_cast<int>(c), n - 1))
                return false;
        // The width of the new row. Kept as a number because above leads into x.Rows, which grows
        // further down.
        const int k = static_cast<int>(above.size());
        // The row's last cell is there and none after it.
        if (k == 0 || !t->getCellByName(CellName(k - 1, n)).is() || t->getCellByName(CellName(k, n)).is())
            return false;
        std::vector<TSeg> segs;
        std::vector<TCell> cells;
        const int firstText = static_cast<int>(FModel.Texts.size());
        // The new row starts where the table ended; each empty cell takes two units, its "\r\a".
        int p = x.End;
        for (int c = 0; c < k; ++c) {
            TSeg g;
            g.Start = p;
            g.Len = 0;
            g.Term = 2;
            g.TextId = firstText + c;
            segs.push_back(g);
            cells.push_back({CellName(c, n), p, p + 2});
            p += 2;
        }
        const int at = x.End;
        // k cells and the mark that closes the row, two units each: three cells make 8.
        const int delta = 2 * k + 2;
        FModel.Text.insert(at, QString(QStringLiteral("\r\a")).repeated(k + 1));
        // Done before the new paragraphs go in, since they start at the same position and would be
        // moved with the others.
        for (TSeg& g : FModel.Segs)
            if (g.Start >= at)
                g.Start += delta;
        // The first paragraph at or after the row, found by its start; the new ones go in front of
        // it, which keeps Segs in order.
        const auto pos = std::lower_bound(FModel.Segs.begin(), FModel.Segs.end(), at, [](const TSeg& g, int v) { return g.Start < v; });
        FModel.Segs.insert(pos, segs.begin(), segs.end());
        // One entry per cell in both lists, in the same order as the TextId values firstText + c
        // given above. The text object stays empty and is fetched by TextOf when needed.
        for (int c = 0; c < k; ++c) {
            FModel.Texts.emplace_back();
            FModel.CellOfText.emplace_back(table, CellName(c, n));
        }
        for (TSect& s : FModel.Sects)
            if (s.Start >= at)
                s.Start += delta;
        // Tables after this one move with all their cells; those before it are left alone. The
        // table itself keeps its start and gets its new row and end last.
        for (size_t i = 0; i < FModel.Tables.size(); ++i) {
            if (static_cast<int>(i) == table)
                continue;
            TTable& o = FModel.Tables[i];
            if (o.Start < at)
                continue;
            o.Start += delta;
            o.End += delta;
            for (auto& row : o.Rows)
                for (TCell& c : row) {
                    c.Start += delta;
                    c.End += delta;
                }
        }
        x.Rows.push_back(std::move(cells));
        x.End += delta;
        return true;
    }

    // The paragraph that holds position p: the last one starting at or before it.
    int Locate(int p)
    {
        const TModel& m = Model();
        if (m.Segs.empty())
            throw EOfficeError(QStringLiteral("The document has no text"));
        // Finds the first paragraph that starts after p and steps back one. With starts 0, 3 and
        // 7, position 5 gives index 1. A position on the mark that closes a row falls to the last
        // paragraph of the row's last cell.
        auto it = std::upper_bound(m.Segs.begin(), m.Segs.end(), p, [](int v, const TSeg& g) { return v < g.Start; });
        return it == m.Segs.begin() ? 0 : static_cast<int>(it - m.Segs.begin()) - 1;
    }

    static void GoRight(const Reference<css::text::XTextCursor>& c, int n, bool expand)
    {
        while (n > 0) {
            // goRight takes a 16-bit count, 32767 at most, so long ways are walked in steps: 70000
            // is 32000, 32000 and 6000.
            const int step = std::min(n, 32000);
            c->goRight(static_cast<sal_Int16>(step), expand);
            n -= step;
        }
    }

    Reference<css::text::XTextCursor> CursorIn(int segIndex, int p)
    {
        // The model must be up to date, as segIndex points into it. A position on the paragraph's
        // terminator, or past it, ends up behind its last character.
        const TSeg& g = FModel.Segs[segIndex];
        const int off = std::clamp(p - g.Start, 0, g.Len);
        Reference<css::text::XTextCursor> c =
            g.Para.is() ? TextOf(g.TextId)->createTextCursorByRange(g.Para->getStart()) : TextOf(g.TextId)->createTextCursor();
        GoRight(c, off, false);
        return c;
    }

    Reference<css::text::XText> TextOf(int id)
    {
        // Entries that hold no object are looked up by table and cell name for each use.
        if (FModel.Texts[id].is())
            return FModel.Texts[id];
        const auto& [table, name] = FModel.CellOfText[id];
        Reference<css::text::XText> text(TextTable(table)->getCellByName(name), UNO_QUERY);
        if (!text.is())
            throw EOfficeError(QStringLiteral("The cell %1 of table %2 is gone").arg(Q(name)).arg(table + 1));
        return text;
    }

    const Reference<css::text::XTextRange>& ParaOf(const TSeg& g)
    {
        // Fetched once and then kept in the model, which is why Para is mutable. Taking the first
        // paragraph is right because a second one in such a cell would have caused a new reading
        // of the model.
        if (!g.Para.is())
            g.Para.set(Reference<css::container::XEnumerationAccess>(TextOf(g.TextId), UNO_QUERY_THROW)->createEnumeration()->nextElement(),
                       UNO_QUERY_THROW);
        return g.Para;
    }

    // A cursor over [s, e); an end in another text (a table between) stops at
    // the last paragraph of the start's text before it.
    Reference<css::text::XTextCursor> RangeCursor(int s, int e)
    {
        const int a = Locate(s);
        Reference<css::text::XTextCursor> c = CursorIn(a, s);
        // Within one paragraph the end is reached by counting characters. Otherwise a second
        // cursor is set at the end, since paragraph and cell marks do not count the same in the
        // model and in Writer.
        if (e > s && e <= FModel.Segs[a].Start + FModel.Segs[a].Len) {
            GoRight(c, e - s, true);
        } else if (e > s) {
            int b = Locate(e);
            // gotoRange works within one text, so the end goes back to the nearest paragraph that
            // belongs to the same text as the start.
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
        // A cell's text written through its range keeps the end-of-cell mark.
        if (e - s >= 2 && m.Text.mid(e - 2, 2) == QStringLiteral("\r\a") && !text.endsWith(QStringLiteral("\r\a")))
            e -= 2;
        // Only what changes is written: the rest keeps its formatting and anchors.
        const QString old = m.Text.mid(s, e - s);
        // Length of the common start and, below, of the common end. The end may cover only what
        // the start has left over, so the two cannot overlap: from "aa" to "aaa" k is 2, t is 0,
        // and one "a" goes in at the end.
        int k = 0;
        const int most = static_cast<int>(std::min(old.size(), text.size()));
        while (k < most && old[k] == text[k])
            ++k;
        int t = 0;
        while (t < most - k && old[old.size() - 1 - t] == text[text.size() - 1 - t])
            ++t;
        // The part that really differs. For "red cat" and "red hat" k is 4 and t is 2, so "c" is
        // replaced by "h" and the rest of the text is not touched.
        const int s2 = s + k;
        const int e2 = e - t;
        const QString ins = text.mid(k, text.size() - k - t);
        if (s2 == e2 && ins.isEmpty())
            return;
        const int a = Locate(s2);
        const TSeg& g = FModel.Segs[a];
        // A change within one paragraph that brings in no paragraph or cell mark leaves the
        // structure as it was, and the model can be adjusted by moving positions. Anything else
        // may add or join paragraphs and has the model read again.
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
        // Strictly after: a section that starts exactly at s2 keeps its start, because the text
        // went into its first paragraph. The starts of tables and cells follow the same rule,
        // while an end behind s2 moves.
        for (TSect& x : FModel.Sects)
            if (x.Start > s2)
                x.Start += delta;
        for (TTable& x : FModel.Tables) {
            if (x.Start > s2)
                x.Start += delta;
            if (x.End > s2)
                x.End += delta;
            for (auto& row : x.Rows)
                for (TCell& c : row) {
                    if (c.Start > s2)
                        c.Start += delta;
                    if (c.End > s2)
                        c.End += delta;
                }
        }
    }

    void DoDelete(int s, int e)
    {
        const TModel& m = Model();
        const int len = static_cast<int>(m.Text.size());
        s = std::clamp(s, 0, len);
        e = std::clamp(e, s, len);
        if (e == s) {
            // A collapsed range at the last paragraph mark has no character after it to delete.
            // What may go there is an empty last paragraph.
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
        // With no whole table inside and both ends in the same text, one cursor covers the range
        // and its text is simply emptied.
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
        // A document keeps at least one paragraph.
        if (m.Segs.size() < 2)
            return;
        const TSeg& last = m.Segs.back();
        const TSeg& prev = m.Segs[m.Segs.size() - 2];
        // The last two paragraphs must both be in the body and follow each other directly. A table
        // between them shows as a gap between the end of one and the start of the other.
        if (last.Len != 0 || last.TextId != 0 || prev.TextId != 0 || prev.Start + prev.Len + prev.Term != last.Start)
            return;
        // Selects the break at the end of the paragraph before and deletes it, which joins the
        // empty paragraph to that one.
        Reference<css::text::XTextCursor> c = CursorIn(static_cast<int>(m.Segs.size()) - 2, prev.Start + prev.Len);
        c->goRight(1, true);
        c->setString(OUString());
        FDirty = true;
    }

    void DoSelect(int s, int e)
    {
        Reference<css::view::XSelectionSupplier> sel(Controller(), UNO_QUERY_THROW);
        // A cursor is a text range, so it can be handed to the controller as the selection, as it
        // is.
        sel->select(Any(RangeCursor(s, e)));
    }

    // made: the empty paragraph at s was made for the file, to go again after it.
    void DoInsertFile(int s, int e, const QString& fileName, bool made = false)
    {
        const bool wasEmptyBefore = made;
        if (!QFileInfo(fileName).isFile())
            throw EOfficeError(QStringLiteral("The file does not exist: %1").arg(fileName));
        const TModel& m = Model();
        // A section that starts here keeps its page style whatever the file brings.
        OUString keepStyle;
        // The section at the very start is left out, as it has no break whose style could be lost.
        for (const TSect& x : m.Sects)
            if (x.Start == s && s > 0)
                keepStyle = x.Style;
        Reference<css::text::XTextCursor> c = RangeCursor(s, e);
        if (e > s)
            c->setString(OUString());
        const TSeg& at = FModel.Segs[Locate(s)];
        // The target is an empty body paragraph, whose own mark is not part of what the file
        // brings; it is the case that needs tidying up afterwards.
        const bool intoEmpty = at.TextId == 0 && at.Len == 0 && at.Start == s;
        // At the start or end of a paragraph with text, Word's file keeps its
        // own last paragraph mark: it goes into an empty paragraph made there.
        if (!intoEmpty && at.TextId == 0 && e == s && (s == at.Start || s == at.Start + at.Len)) {
            // Kept before the break goes in, because at leads into the model, which the call below
            // reads again.
            const bool atStart = s == at.Start;
            FBody->insertControlCharacter(Reference<css::text::XTextRange>(c.get()), css::text::ControlCharacter::PARAGRAPH_BREAK, false);
            FDirty = true;
            // At the start of a paragraph the break leaves the empty one at s, before the text; at
            // the end the empty one follows the break, at s + 1. The inner call then finds an
            // empty paragraph and does not split again.
            DoInsertFile(atStart ? s : s + 1, atStart ? s : s + 1, fileName, true);
            return;
        }
        // The number of paragraphs and the index of the target before the insertion; together with
        // the number afterwards they show where the file's paragraphs end.
        const int before = static_cast<int>(FModel.Segs.size());
        const int a0 = Locate(s);
        Reference<css::document::XDocumentInsertable>(c, UNO_QUERY_THROW)->insertDocumentFromURL(FileUrl(fileName), {});
        FDirty = true;
        // Writer puts the file after the empty paragraph it was inserted into
        // (that paragraph, with its section start, takes the file's first one),
        // or into it, leaving the empty one after the file's last paragraph.
        if (intoEmpty) {
            const int a = Locate(s);
            const TSeg& g = FModel.Segs[a];
            // The empty paragraph still stands in front of the file's first one. Deleting its
            // break joins the two; when a table follows there is nothing to join it with.
            if (g.Len == 0 && g.Start == s && a + 1 < static_cast<int>(FModel.Segs.size()) && FModel.Segs[a + 1].TextId == 0) {
                Reference<css::text::XTextCursor> join = CursorIn(a, s);
                join->goRight(1, true);
                join->setString(OUString());
                FDirty = true;
            }
            // Called for its side effect: it reads the model again if the join above changed the
            // text, so that the count below is right.
            Locate(s);
            const int n = static_cast<int>(FModel.Segs.size());
            // last is the index of the paragraph behind those that were added: with the target at
            // 2, five paragraphs before and eight after, it is 2 + 3 = 5. When it is empty, was
            // made for the file and has a body paragraph after it, its break goes too.
            if (const int last = a0 + (n - before); wasEmptyBefore && last > a0 && last + 1 < n && FModel.Segs[last].Len == 0 &&
                                                    FModel.Segs[last].TextId == 0 && FModel.Segs[last + 1].TextId == 0) {
                Reference<css::text::XTextCursor> join = CursorIn(last, FModel.Segs[last].Start);
                join->goRight(1, true);
                join->setString(OUString());
                FDirty = true;
            }
        }
        if (!keepStyle.isEmpty()) {
            const int a = Locate(s);
            // The page style can be given back only to a body paragraph; one in a cell starts no
            // section.
            if (FModel.Segs[a].TextId == 0) {
                Reference<css::beans::XPropertySet> p = Props(ParaOf(FModel.Segs[a]));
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
        // Takes the first free number, so styles from an earlier session that were saved with the
        // document are not overwritten.
        for (int i = 1;; ++i) {
            name = U(QStringLiteral("WordSection%1").arg(i));
            if (!family->hasByName(name))
                break;
        }
        Reference<css::uno::XInterface> style =
            Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.style.PageStyle"));
        // Inserted under its name before its settings are written, so that they go into the
        // document's own style.
        family->insertByName(name, Any(style));
        Reference<css::beans::XPropertySet> from = PageStyle(base);
        Reference<css::beans::XPropertySet> to = Props(style);
        // The header and footer switches are copied here because the texts below exist only while
        // their switch is on; where it is off, the text reads as empty and is passed over.
        for (const char* p : {"Width", "Height", "IsLandscape", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin", "HeaderIsOn", "FooterIsOn"})
            to->setPropertyValue(OUString::createFromAscii(p), from->getPropertyValue(OUString::createFromAscii(p)));
        // The header and footer come along, as a Word section's are the same as the previous one's.
        for (const char* text : {"HeaderText", "FooterText"}) {
            Reference<css::text::XText> a, b;
            from->getPropertyValue(OUString::createFromAscii(text)) >>= a;
            to->getPropertyValue(OUString::createFromAscii(text)) >>= b;
            if (!a.is() || !b.is())
                continue;
            // The last "\r" is cut off because the new header has one paragraph already. The text
            // travels in the form of the story model, so "PAGE" in it becomes a page-number field
            // again on insertion.
            QString t = StoryOf(a).Text;
            t.chop(1);
            InsertStoryText(b, b->createTextCursorByRange(b->getStart()), t);
        }
        return name;
    }

    void DoAddSection(int pos)
    {
        const TModel& m = Model();
        Reference<css::text::XTextCursor> c;
        // The style of the last section, which is right for a section added at the end; for a
        // position inside the text the loop below finds the section that holds it.
        OUString base = m.Sects.back().Style;
        // A position on or behind the last paragraph mark counts as the end, like a negative one.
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
        // The new section shares its page style (and so its header and footer)
        // until its own page setup changes.
        const OUString style = base;
        // After the break the cursor stands in the second of the two paragraphs. Naming a page
        // style on that one is what makes it start a new page and, for Build, a new section.
        FBody->insertControlCharacter(Reference<css::text::XTextRange>(c.get()), css::text::ControlCharacter::PARAGRAPH_BREAK, false);
        Props(c)->setPropertyValue(OUString("PageDescName"), Any(style));
        FDirty = true;
    }

    void DoSetOrientation(int section, int orientation)
    {
        Reference<css::beans::XPropertySet> p = PageStyle(OwnPageStyle(section));
        const bool landscape = orientation == 1;
        const sal_Int32 w = Get<sal_Int32>(p, "Width");
        const sal_Int32 h = Get<sal_Int32>(p, "Height");
        // The sides are swapped only when the page's shape disagrees with what is asked. On a page
        // of 21000 by 29700 the first call for landscape swaps them; a second one finds the width
        // greater and leaves them.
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
        // Looks for the text among those the model holds. The cells of appended rows hold no
        // object and are fetched from the office only when this search finds nothing.
        for (size_t i = 0; i < m.Texts.size(); ++i)
            if (m.Texts[i] == text) {
                id = static_cast<int>(i);
                break;
            }
        for (size_t i = 0; id < 0 && i < m.Texts.size(); ++i)
            if (!m.Texts[i].is() && TextOf(static_cast<int>(i)) == text)
                id = static_cast<int>(i);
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
        // Halves the list of this text's paragraphs, keeping lo at one that starts at or before r.
        // compareRegionStarts gives 1 when its first range starts earlier and 0 when both start
        // together, so 0 and above move lo up.
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (cmp->compareRegionStarts(ParaOf(m.Segs[segs[mid]]), r) >= 0)
                lo = mid;
            else
                hi = mid;
        }
        const TSeg& g = m.Segs[segs[lo]];
        // The length of the text from the paragraph's start to r is the offset in the model. It is
        // limited to Len so that the result does not go past the paragraph's end.
        Reference<css::text::XTextCursor> c = text->createTextCursorByRange(ParaOf(g)->getStart());
        c->gotoRange(r, true);
        return g.Start + std::min(static_cast<int>(c->getString().getLength()), g.Len);
    }

    void DoAddPicture(const QString& fileName, double left, double top)
    {
        if (!QFileInfo(fileName).isFile())
            throw EOfficeError(QStringLiteral("The file does not exist: %1").arg(fileName));
        // The picture is read by a service of the office, so the object belongs to the office from
        // the start. The file goes to it as a URL.
        Reference<css::graphic::XGraphicProvider> provider = css::graphic::GraphicProvider::create(FOffice.Context());
        const Sequence<css::beans::PropertyValue> props = Seq({Prop("URL", Any(FileUrl(fileName)))});
        Reference<css::graphic::XGraphic> graphic = provider->queryGraphic(props);
        if (!graphic.is())
            throw EOfficeError(QStringLiteral("The picture cannot be read: %1").arg(fileName));
        Reference<css::beans::XPropertySet> gp(graphic, UNO_QUERY_THROW);
        css::awt::Size size;
        gp->getPropertyValue(OUString("Size100thMM")) >>= size;
        // A picture that states no size of its own is taken at 96 pixels to the inch: 192 pixels
        // give 192 * 2540 / 96 = 5080 hundredths of a millimetre.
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
        // With orientation 0, none, the explicit positions count, and PAGE_FRAME measures them
        // from the edge of the page instead of the text area.
        op->setPropertyValue(OUString("HoriOrient"), Any(sal_Int16(0)));
        op->setPropertyValue(OUString("HoriOrientRelation"), Any(css::text::RelOrientation::PAGE_FRAME));
        op->setPropertyValue(OUString("HoriOrientPosition"), Any(sal_Int32(left * 2540.0 / 72.0)));
        op->setPropertyValue(OUString("VertOrient"), Any(sal_Int16(0)));
        op->setPropertyValue(OUString("VertOrientRelation"), Any(css::text::RelOrientation::PAGE_FRAME));
        op->setPropertyValue(OUString("VertOrientPosition"), Any(sal_Int32(top * 2540.0 / 72.0)));
        op->setPropertyValue(OUString("Width"), Any(size.Width));
        op->setPropertyValue(OUString("Height"), Any(size.Height));
        // Anchored to the first paragraph of the body, which puts it on the first page. A picture
        // anchored to a paragraph adds no character, so the model needs no new reading.
        FBody->insertTextContent(FBody->getStart(), Reference<css::text::XTextContent>(object, UNO_QUERY_THROW), false);
    }

    // ---- headers and footers: a text model of their own

    struct TPiece {
        int Start = 0;  // in the model, from the paragraph's start
        int Len = 0;    // in the model
        // Differs from Len for fields: a page number is the four letters "PAGE" in the model and
        // one character in Writer, and a frame is nothing in the model and one character in
        // Writer. StoryCursor converts between the two counts.
        int WLen = 0;   // in Writer's characters
        bool Field = false;
        Reference<css::text::XTextRange> Portion;
    };
    struct TStoryPara {
        int Start = 0;
        int Len = 0;
        Reference<css::text::XTextRange> Para;
        std::vector<TPiece> Pieces;
    };
    struct TStoryModel {
        QString Text;
        Reference<css::text::XText> XText;
        std::vector<TStoryPara> Paras;
    };

    Reference<css::beans::XPropertySet> StoryStyle(const TStory& st)
    {
        const TModel& m = Model();
        CheckIndex(st.Section, static_cast<int>(m.Sects.size()));
        // Headers and footers belong to the page style, so sections that share a style also share
        // these texts.
        return PageStyle(m.Sects[st.Section].Style);
    }

    // The header or footer; turned on when create is set (Word's always exist).
    Reference<css::text::XText> StoryXText(const TStory& st, bool create)
    {
        Reference<css::beans::XPropertySet> p = StoryStyle(st);
        const OUString on = OUString::createFromAscii(st.Footer ? "FooterIsOn" : "HeaderIsOn");
        // While the switch is off the page style has no such text. Reading then returns an empty
        // reference; writing switches it on and the text can be fetched afterwards.
        if (!Get<bool>(p, st.Footer ? "FooterIsOn" : "HeaderIsOn")) {
            if (!create)
                return {};
            p->setPropertyValue(on, Any(true));
        }
        Reference<css::text::XText> t;
        p->getPropertyValue(OUString::createFromAscii(st.Footer ? "FooterText" : "HeaderText")) >>= t;
        if (!t.is())
            throw EOfficeError(QStringLiteral("The section's header or footer cannot be reached"));
        return t;
    }

    static bool IsPageField(const Reference<css::text::XTextField>& f)
    {
        Reference<css::lang::XServiceInfo> si(f, UNO_QUERY);
        return si.is() && si->supportsService(OUString("com.sun.star.text.TextField.PageNumber"));
    }

    TStoryModel BuildStory(const TStory& st, bool create)
    {
        const Reference<css::text::XText> text = StoryXText(st, create);
        if (!text.is()) {
            // Stands for a header that is off: one empty paragraph, with XText left empty. Code
            // that needs XText therefore builds the story with create set, or first makes sure
            // that something was found in it.
            TStoryModel sm;
            sm.Text = QStringLiteral("\r");
            sm.Paras.push_back({});
            return sm;
        }
        return StoryOf(text);
    }

    static TStoryModel StoryOf(const Reference<css::text::XText>& text)
    {
        TStoryModel sm;
        sm.XText = text;
        Reference<css::container::XEnumeration> en = Reference<css::container::XEnumerationAccess>(sm.XText, UNO_QUERY_THROW)->createEnumeration();
        while (en->hasMoreElements()) {
            TStoryPara p;
            p.Para.set(en->nextElement(), UNO_QUERY);
            Reference<css::container::XEnumerationAccess> portions(p.Para, UNO_QUERY);
            if (!p.Para.is() || !portions.is())
                continue;  // a table in a header is left out of its text
            p.Start = static_cast<int>(sm.Text.size());
            // Collects the paragraph as the model shows it, so each piece's Start counts shown
            // characters and not Writer's.
            QString text;
            Reference<css::container::XEnumeration> pe = portions->createEnumeration();
            while (pe->hasMoreElements()) {
                TPiece g;
                g.Portion.set(pe->nextElement(), UNO_QUERY);
                if (!g.Portion.is())
                    continue;
                Reference<css::beans::XPropertySet> pp(g.Portion, UNO_QUERY_THROW);
                // Portions other than text, fields and frames, such as a bookmark's, take no width
                // and are left out of the list.
                const OUString type = Get<OUString>(pp, "TextPortionType");
                QString shown;
                if (type == "Text") {
                    shown = Q(g.Portion->getString());
                    g.WLen = static_cast<int>(shown.size());
                } else if (type == "TextField") {
                    g.Field = true;
                    g.WLen = 1;
                    shown = IsPageField(Get<Reference<css::text::XTextField>>(pp, "TextField")) ? QStringLiteral("PAGE") : Q(g.Portion->getString());
                } else if (type == "Frame") {
                    g.Field = true;
                    g.WLen = 1;
                } else
                    continue;
                g.Start = static_cast<int>(text.size());
                g.Len = static_cast<int>(shown.size());
                text += shown;
                p.Pieces.push_back(g);
            }
            p.Len = static_cast<int>(text.size());
            sm.Text += text;
            sm.Text += QLatin1Char('\r');
            sm.Paras.push_back(p);
        }
        return sm;
    }

    static int StoryParaAt(const TStoryModel& sm, int p)
    {
        // Stops at the last paragraph for positions behind the text, so a valid index comes out
        // for any p while there is at least one paragraph.
        int i = 0;
        while (i + 1 < static_cast<int>(sm.Paras.size()) && sm.Paras[i + 1].Start <= p)
            ++i;
        return i;
    }

    // A cursor at model position p; a point inside a field goes to its start.
    Reference<css::text::XTextCursor> StoryCursor(const TStoryModel& sm, int p)
    {
        const TStoryPara& para = sm.Paras[StoryParaAt(sm, p)];
        // Walks the pieces and adds up Writer's widths. With "No " and a page number the model
        // text is "No PAGE": offset 7 gives 3 + 1 = 4 characters to go, while offset 5 lies inside
        // the field and stops at its start with 3. The extra test on fields keeps the cursor in
        // front of a frame that stands exactly there.
        const int off = std::clamp(p - para.Start, 0, para.Len);
        int w = 0;
        for (const TPiece& g : para.Pieces) {
            if (off >= g.Start + g.Len && !(g.Field && off == g.Start)) {
                w += g.WLen;
                continue;
            }
            if (!g.Field && off > g.Start)
                w += off - g.Start;
            break;
        }
        Reference<css::text::XTextCursor> c = sm.XText->createTextCursorByRange(para.Para->getStart());
        GoRight(c, w, false);
        return c;
    }

    // Writes text over [s, e) of a header or footer: only what changes is
    // written; "PAGE" written becomes a page-number field; text written into
    // a field replaces the whole field.
    void DoStoryReplace(const TStory& st, int s, int e, const QString& text)
    {
        // Built with create set, because writing to a header that is off has to switch it on.
        const TStoryModel sm = BuildStory(st, true);
        const QString& old = sm.Text;
        s = std::clamp(s, 0, static_cast<int>(old.size()));
        e = std::clamp(e, s, static_cast<int>(old.size()));
        const QString mid = old.mid(s, e - s);
        int k = 0;
        const int most = static_cast<int>(std::min(mid.size(), text.size()));
        while (k < most && mid[k] == text[k])
            ++k;
        int t = 0;
        while (t < most - k && mid[mid.size() - 1 - t] == text[text.size() - 1 - t])
            ++t;
        // The changed part, found as in DoReplace, and then widened below so that it does not
        // begin or end inside a field, which Writer can replace only as a whole.
        int s2 = s + k;
        int e2 = e - t;
        if (s2 == e2 && k + t == text.size())
            return;
        for (const TStoryPara& p : sm.Paras)
            for (const TPiece& g : p.Pieces) {
                const int a = p.Start + g.Start;
                const int b = a + g.Len;
                if (!g.Field || g.Len == 0)
                    continue;
                if (s2 > a && s2 < b)
                    s2 = a;
                if (e2 > a && e2 < b)
                    e2 = b;
            }
        // A field the change reaches into is written anew whole: so is the text
        // that stood over it, else its kept ends would go missing.
        const int head = std::max(0, s2 - s), tail = std::max(0, e - e2);
        const QString ins = text.mid(head, std::max<qsizetype>(0, text.size() - head - tail));
        Reference<css::text::XTextCursor> c = StoryCursor(sm, s2);
        if (e2 > s2) {
            // Made before anything is deleted, since the story model fits only the text as it
            // stood then.
            Reference<css::text::XTextCursor> end = StoryCursor(sm, e2);
            c->gotoRange(end->getStart(), true);
            c->setString(OUString());
        }
        InsertStoryText(sm.XText, c, ins);
    }

    Reference<css::text::XTextContent> NewPageField()
    {
        Reference<css::text::XTextContent> f(
            Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.text.TextField.PageNumber")),
            UNO_QUERY_THROW);
        // The number of the page the field stands on, in arabic figures (numbering type 4).
        Props(f)->setPropertyValue(OUString("SubType"), Any(css::text::PageNumberType_CURRENT));
        Props(f)->setPropertyValue(OUString("NumberingType"), Any(sal_Int16(4)));
        return f;
    }

    void InsertStoryText(const Reference<css::text::XText>& text, const Reference<css::text::XTextCursor>& c, const QString& ins)
    {
        // Puts text in at c, which stays behind whatever was inserted last, so the pieces come out
        // in order. "Page PAGE of 9" splits into "Page " and " of 9" with one field between them;
        // a "\r" starts a new paragraph.
        const QStringList lines = ins.split(QLatin1Char('\r'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text->insertControlCharacter(Reference<css::text::XTextRange>(c.get()), css::text::ControlCharacter::PARAGRAPH_BREAK, false);
            const QStringList parts = lines[i].split(QStringLiteral("PAGE"));
            for (qsizetype j = 0; j < parts.size(); ++j) {
                if (j > 0)
                    text->insertTextContent(Reference<css::text::XTextRange>(c.get()), NewPageField(), false);
                if (!parts[j].isEmpty())
                    text->insertString(Reference<css::text::XTextRange>(c.get()), U(parts[j]), false);
            }
        }
    }

    static std::vector<Reference<css::text::XTextField>> PageFields(const TStoryModel& sm)
    {
        std::vector<Reference<css::text::XTextField>> r;
        for (const TStoryPara& p : sm.Paras)
            for (const TPiece& g : p.Pieces)
                if (g.Field && g.Len == 4) {
                    Reference<css::text::XTextField> f = Get<Reference<css::text::XTextField>>(Props(g.Portion), "TextField");
                    if (IsPageField(f))
                        r.push_back(f);
                }
        return r;
    }

    static sal_Int16 WriterAdjust(int wordAlign)
    {
        // Word: 0 left, 1 centre, 2 right, 3 justify (4 distribute); Writer: 0 left, 1 right, 2 block, 3 centre.
        switch (wordAlign) {
        case 0: return 0;
        case 1: return 3;
        case 2: return 1;
        case 3:
        case 4: return 2;
        default: throw EOfficeError(QStringLiteral("The alignment %1 is not one LibreOffice knows").arg(wordAlign));
        }
    }
    static int WordAdjust(sal_Int16 writer)
    {
        // The reverse of WriterAdjust, except that both justify and distribute are written as
        // block and read back as 3. A value not listed here counts as left.
        switch (writer) {
        case 1: return 2;
        case 2: return 3;
        case 3: return 1;
        default: return 0;
        }
    }

    void DoAddPageNumber(const TStory& st, int align)
    {
        // Word's page-number alignments: 0 left, 1 centre, 2 right, 3 inside, 4 outside.
        static const int toPara[] = {0, 1, 2, 0, 2};
        if (align < 0 || align > 4)
            throw EOfficeError(QStringLiteral("The page-number alignment %1 is not one LibreOffice knows").arg(align));
        const TStoryModel sm = BuildStory(st, true);
        Reference<css::text::XTextCursor> c = sm.XText->createTextCursorByRange(sm.XText->getStart());
        // With text already there, a break at the very start makes an empty paragraph for the
        // number. The cursor has moved behind the break by then and is set to the start once more.
        if (sm.Text != QStringLiteral("\r")) {
            sm.XText->insertControlCharacter(Reference<css::text::XTextRange>(c.get()), css::text::ControlCharacter::PARAGRAPH_BREAK, false);
            c = sm.XText->createTextCursorByRange(sm.XText->getStart());
        }
        sm.XText->insertTextContent(Reference<css::text::XTextRange>(c.get()), NewPageField(), false);
        // The table above folds Word's inside into left and outside into right: for 4 it gives 2,
        // which WriterAdjust turns into Writer's 1, right.
        Props(c)->setPropertyValue(OUString("ParaAdjust"), Any(WriterAdjust(toPara[align])));
    }

    void DoDeletePageNumber(const TStory& st, int index)
    {
        const TStoryModel sm = BuildStory(st, false);
        const auto fields = PageFields(sm);
        // A header that is off has no fields, so this raises the error before the empty XText
        // could be used.
        CheckIndex(index, static_cast<int>(fields.size()));
        sm.XText->removeTextContent(Reference<css::text::XTextContent>(fields[index], UNO_QUERY_THROW));
        // The paragraph Add made for it goes when nothing else is in it.
        const TStoryModel after = BuildStory(st, false);
        // Removing a field leaves the number of paragraphs as it was, so the same index names the
        // same paragraph before and after. It goes when it held four characters and is now empty,
        // and when it is not the last one left.
        for (size_t i = 0; i < after.Paras.size() && after.Paras.size() > 1; ++i)
            if (after.Paras[i].Len == 0 && sm.Paras.size() > i && sm.Paras[i].Len == 4) {
                Reference<css::text::XTextCursor> c = StoryCursor(after, after.Paras[i].Start);
                c->goRight(1, true);
                c->setString(OUString());
                break;
            }
    }

    // Cursors over [s, e) of a story, one per paragraph touched.
    std::vector<Reference<css::text::XTextCursor>> Cursors(const TStory& st, int s, int e, bool read)
    {
        std::vector<Reference<css::text::XTextCursor>> r;
        if (st.Main()) {
            const TModel& m = Model();
            for (size_t i = 0; i < m.Segs.size(); ++i) {
                const TSeg& g = m.Segs[i];
                const int a = std::max(s, g.Start);
                const int b = std::min(e, g.Start + g.Len);
                // Takes the paragraph when the range covers some of its characters. A collapsed
                // range is taken at s itself: for reading anywhere in the paragraph, for writing
                // only when the paragraph is empty, so that a paragraph the range merely touches
                // is not formatted.
                if (a < b || (a == b && a == s && (read || g.Len == 0) && s >= g.Start && s <= g.Start + g.Len)) {
                    Reference<css::text::XTextCursor> c = CursorIn(static_cast<int>(i), a);
                    GoRight(c, b - a, true);
                    r.push_back(c);
                    if (read)
                        break;
                }
            }
            return r;
        }
        // Cursors need a real text, so a header or footer that was off is switched on here.
        const TStoryModel sm = BuildStory(st, true);
        for (const TStoryPara& p : sm.Paras) {
            const int a = std::max(s, p.Start);
            const int b = std::min(e, p.Start + p.Len);
            if (a < b || (a == b && a == s && s >= p.Start && s <= p.Start + p.Len)) {
                Reference<css::text::XTextCursor> c = StoryCursor(sm, a);
                if (b > a)
                    c->gotoRange(StoryCursor(sm, b)->getStart(), true);
                r.push_back(c);
                if (read)
                    break;
            }
        }
        return r;
    }

    static QVariant ReadChar(const Reference<css::beans::XPropertySet>& p, const QString& m)
    {
        // Names are compared in upper case, because macro code may write them in any case.
        const QString u = m.toUpper();
        if (u == QLatin1String("NAME"))
            return Q(Get<OUString>(p, "CharFontName"));
        if (u == QLatin1String("SIZE"))
            return static_cast<double>(Get<float>(p, "CharHeight"));
        // Writer keeps a weight instead of a switch, with 100 as normal; everything heavier counts
        // as bold.
        if (u == QLatin1String("BOLD"))
            return Get<float>(p, "CharWeight") > 100.0f;
        if (u == QLatin1String("ITALIC"))
            return Get<css::awt::FontSlant>(p, "CharPosture") != css::awt::FontSlant_NONE;
        // Writer's 0 is none and its 2 is double, which is Word's 3; every other kind of line
        // reads as single, 1.
        if (u == QLatin1String("UNDERLINE"))
            return Get<sal_Int16>(p, "CharUnderline") == 0 ? 0 : Get<sal_Int16>(p, "CharUnderline") == 2 ? 3 : 1;
        if (u == QLatin1String("STRIKETHROUGH") || u == QLatin1String("STRIKEOUT"))
            return Get<sal_Int16>(p, "CharStrikeout") != 0;
        if (u == QLatin1String("COLOR")) {
            const sal_Int32 c = Get<sal_Int32>(p, "CharColor");
            if (c == -1)
                return -16777216;  // Word's automatic colour
            // Swaps the outer bytes and leaves green in place: Writer's 0x112233 becomes 0x332211.
            return static_cast<int>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
        }
        throw EOfficeError(QStringLiteral("The font has no member %1").arg(m));
    }

    static void SetAll(const Reference<css::beans::XPropertySet>& p, const char* western, const Any& v)
    {
        // Chinese and complex text have their own font settings in Writer.
        const OUString name = OUString::createFromAscii(western);
        p->setPropertyValue(name, v);
        p->setPropertyValue(name + "Asian", v);
        p->setPropertyValue(name + "Complex", v);
    }

    static void WriteChar(const Reference<css::beans::XPropertySet>& p, const QString& m, const QVariant& v)
    {
        const QString u = m.toUpper();
        // Any number but 0 switches on, so both 1 and the -1 that stands for True in Basic work.
        const bool on = v.toDouble() != 0;
        if (u == QLatin1String("NAME"))
            SetAll(p, "CharFontName", Any(U(v.toString())));
        else if (u == QLatin1String("SIZE")) {
            // Tested before anything is written; a size out of range leaves all three font
            // settings as they were.
            if (v.toDouble() <= 0 || v.toDouble() > 1638)
                throw EOfficeError(QStringLiteral("The font size %1 is out of range").arg(v.toDouble()));
            SetAll(p, "CharHeight", Any(static_cast<float>(v.toDouble())));
        } else if (u == QLatin1String("BOLD"))
            SetAll(p, "CharWeight", Any(on ? 150.0f : 100.0f));
        else if (u == QLatin1String("ITALIC"))
            SetAll(p, "CharPosture", Any(on ? css::awt::FontSlant_ITALIC : css::awt::FontSlant_NONE));
        else if (u == QLatin1String("UNDERLINE")) {
            // Word: 0 none, 3 double; the other kinds are drawn single.
            const int k = static_cast<int>(v.toDouble());
            p->setPropertyValue(OUString("CharUnderline"), Any(sal_Int16(k == 0 ? 0 : k == 3 ? 2 : 1)));
        } else if (u == QLatin1String("STRIKETHROUGH") || u == QLatin1String("STRIKEOUT"))
            p->setPropertyValue(OUString("CharStrikeout"), Any(sal_Int16(on ? 1 : 0)));
        else if (u == QLatin1String("COLOR")) {
            // A Windows colour value has red in its low byte; Writer's has blue there.
            const qint64 c = static_cast<qint64>(v.toDouble());
            // A negative value, Word's automatic colour among them, is written as Writer's
            // automatic, -1; the others have their outer bytes swapped as in ReadChar.
            const sal_Int32 rgb = c == -16777216 || c < 0 ? -1 : static_cast<sal_Int32>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
            p->setPropertyValue(OUString("CharColor"), Any(rgb));
        } else
            throw EOfficeError(QStringLiteral("The font has no member %1").arg(m));
    }

    Reference<css::beans::XPropertySet> ParaProps(const TStory& st, int index)
    {
        if (st.Main())
            return Props(ParaOf(Seg(index)));
        // Reading a paragraph format comes through here as well, so it also switches the header or
        // footer on.
        const TStoryModel sm = BuildStory(st, true);
        CheckIndex(index, static_cast<int>(sm.Paras.size()));
        return Props(sm.Paras[index].Para);
    }

    static sal_Int32 Hmm(double points) { return static_cast<sal_Int32>(std::lround(points * 2540.0 / 72.0)); }
    // Rounded to hundredths of a point, which hides most of what the whole hundredths of a
    // millimetre lose. 12 points are stored as 423 and read back as 11.99.
    static double Points(sal_Int32 hmm) { return std::round(hmm * 72.0 / 2540.0 * 100.0) / 100.0; }

    // Expects the name in upper case. nullptr means that the member is not a length, and the
    // callers go on to their other members.
    static const char* ParaLength(const QString& u)
    {
        if (u == QLatin1String("LEFTINDENT"))
            return "ParaLeftMargin";
        if (u == QLatin1String("RIGHTINDENT"))
            return "ParaRightMargin";
        if (u == QLatin1String("FIRSTLINEINDENT"))
            return "ParaFirstLineIndent";
        if (u == QLatin1String("SPACEBEFORE"))
            return "ParaTopMargin";
        if (u == QLatin1String("SPACEAFTER"))
            return "ParaBottomMargin";
        return nullptr;
    }

    static QVariant ReadPara(const Reference<css::beans::XPropertySet>& p, const QString& m)
    {
        const QString u = m.toUpper();
        if (u == QLatin1String("ALIGNMENT"))
            return WordAdjust(Get<sal_Int16>(p, "ParaAdjust"));
        if (const char* prop = ParaLength(u))
            return Points(Get<sal_Int32>(p, prop));
        if (u == QLatin1String("LINESPACING")) {
            const css::style::LineSpacing ls = Get<css::style::LineSpacing>(p, "ParaLineSpacing");
            // Mode 0 is a percentage of single spacing, with 12 points for 100: a height of 150
            // reads as 18. In the other modes the height is a length in hundredths of a
            // millimetre.
            return ls.Mode == 0 ? ls.Height * 12.0 / 100.0 : Points(ls.Height);
        }
        if (u == QLatin1String("PAGEBREAKBEFORE"))
            return Get<css::style::BreakType>(p, "BreakType") == css::style::BreakType_PAGE_BEFORE;
        throw EOfficeError(QStringLiteral("The paragraph has no member %1").arg(m));
    }

    static void WritePara(const Reference<css::beans::XPropertySet>& p, const QString& m, const QVariant& v)
    {
        const QString u = m.toUpper();
        if (u == QLatin1String("ALIGNMENT"))
            p->setPropertyValue(OUString("ParaAdjust"), Any(WriterAdjust(static_cast<int>(v.toDouble()))));
        else if (const char* prop = ParaLength(u)) {
            // Spacing cannot be negative, while indents can: a negative first-line indent makes a
            // hanging paragraph.
            if (u == QLatin1String("SPACEBEFORE") || u == QLatin1String("SPACEAFTER")) {
                if (v.toDouble() < 0)
                    throw EOfficeError(QStringLiteral("The spacing %1 is out of range").arg(v.toDouble()));
            }
            p->setPropertyValue(OUString::createFromAscii(prop), Any(Hmm(v.toDouble())));
        } else if (u == QLatin1String("LINESPACING")) {
            // Points, 12 being single spacing, as Word's multiple spacing counts them.
            if (v.toDouble() <= 0 || v.toDouble() > 1584)
                throw EOfficeError(QStringLiteral("The line spacing %1 is out of range").arg(v.toDouble()));
            css::style::LineSpacing ls;
            ls.Mode = 0;
            // The reverse of ReadPara: 18 points give 150 percent. The upper limit of 1584 gives
            // 13200, which fits the 16 bits of Height.
            ls.Height = static_cast<sal_Int16>(std::lround(v.toDouble() * 100.0 / 12.0));
            p->setPropertyValue(OUString("ParaLineSpacing"), Any(ls));
        } else if (u == QLatin1String("PAGEBREAKBEFORE"))
            p->setPropertyValue(OUString("BreakType"), Any(v.toDouble() != 0 ? css::style::BreakType_PAGE_BEFORE : css::style::BreakType_NONE));
        else
            throw EOfficeError(QStringLiteral("The paragraph has no member %1").arg(m));
    }

    static const char* MarginProp(const QString& member)
    {
        const QString u = member.toUpper();
        if (u == QLatin1String("LEFTMARGIN"))
            return "LeftMargin";
        if (u == QLatin1String("RIGHTMARGIN"))
            return "RightMargin";
        if (u == QLatin1String("TOPMARGIN"))
            return "TopMargin";
        if (u == QLatin1String("BOTTOMMARGIN"))
            return "BottomMargin";
        throw EOfficeError(QStringLiteral("The page setup has no member %1").arg(member));
    }

    // The section's page style, made its own first when other sections share
    // it (Word's sections each have their own page setup).
    OUString OwnPageStyle(int section)
    {
        const TModel& m = Model();
        CheckIndex(section, static_cast<int>(m.Sects.size()));
        OUString style = m.Sects[section].Style;
        // Counts this section too, so a style is shared from two on. A style with a single user is
        // returned as it is, and repeated changes to one section do not pile up new styles.
        const bool shared = std::count_if(m.Sects.begin(), m.Sects.end(), [&](const TSect& x) { return x.Style == style; }) > 1;
        if (shared && m.Sects[section].Element.is()) {
            const OUString own = NewPageStyle(style);
            m.Sects[section].Element->setPropertyValue(OUString("PageDescName"), Any(own));
            style = own;
            // The model still has the old style's name for this section. It is read again at the
            // next use, and until then the caller works with the name returned here.
            FDirty = true;
        }
        return style;
    }

    // ---- lists

    Reference<css::container::XIndexReplace> Rules(const QString& name)
    {
        Reference<css::container::XNameAccess> family = Family("NumberingStyles");
        if (!family->hasByName(U(name)))
            throw EOfficeError(QStringLiteral("The list template does not exist: %1").arg(name));
        Reference<css::container::XIndexReplace> rules;
        Reference<css::beans::XPropertySet>(family->getByName(U(name)), UNO_QUERY_THROW)->getPropertyValue(OUString("NumberingRules")) >>= rules;
        if (!rules.is())
            throw EOfficeError(QStringLiteral("The list template has no levels: %1").arg(name));
        return rules;
    }

    static OUString StrProp(const Sequence<css::beans::PropertyValue>& s, const char* name)
    {
        // A property that is missing, or that holds no string, reads as empty.
        OUString v;
        for (const auto& p : s)
            if (p.Name.equalsAscii(name))
                p.Value >>= v;
        return v;
    }
    template <class T>
    static T ValProp(const Sequence<css::beans::PropertyValue>& s, const char* name)
    {
        T v{};
        for (const auto& p : s)
            if (p.Name.equalsAscii(name))
                p.Value >>= v;
        return v;
    }
    static void SetPropOf(Sequence<css::beans::PropertyValue>& s, const char* name, const Any& v)
    {
        // getArray separates the sequence from other holders of the same data before it is written
        // to.
        auto all = s.getArray();
        for (sal_Int32 i = 0; i < s.getLength(); ++i)
            if (all[i].Name.equalsAscii(name)) {
                all[i].Value = v;
                return;
            }
        // Growing the sequence can move its buffer, so the array is fetched again for the new last
        // element.
        s.realloc(s.getLength() + 1);
        s.getArray()[s.getLength() - 1] = Prop(name, v);
    }

    // Word's list number styles and Writer's numbering types, side by side.
    static const std::vector<std::pair<int, sal_Int16>>& NumberStyles()
    {
        static const std::vector<std::pair<int, sal_Int16>> map = {
            {0, 4}, {1, 2}, {2, 3}, {3, 0}, {4, 1}, {23, 6}, {255, 5}, {37, 15}, {38, 16}, {30, 18}, {31, 19}, {14, 13}};
        return map;
    }

    static QVariant ReadLevel(const Sequence<css::beans::PropertyValue>& lv, const QString& m)
    {
        const QString u = m.toUpper();
        if (u == QLatin1String("NUMBERSTYLE")) {
            // Looks the pair up from Writer's side, where WriteLevel does it from Word's. A type
            // that has no partner reads as 0.
            const sal_Int16 t = ValProp<sal_Int16>(lv, "NumberingType");
            for (const auto& [word, writer] : NumberStyles())
                if (writer == t)
                    return word;
            return 0;
        }
        // The reverse of what WriteLevel does: Writer's "%1%.%2%" becomes Word's "%1.%2".
        if (u == QLatin1String("NUMBERFORMAT"))
            return Q(StrProp(lv, "ListFormat")).replace(QRegularExpression(QStringLiteral("%([1-9])%")), QStringLiteral("%\\1"));
        if (u == QLatin1String("ALIGNMENT")) {
            const sal_Int16 a = ValProp<sal_Int16>(lv, "Adjust");
            return a == 2 ? 1 : a == 1 ? 2 : 0;
        }
        double number = 0, text = 0;
        LevelPositions(lv, number, text);
        if (u == QLatin1String("NUMBERPOSITION"))
            return number;
        if (u == QLatin1String("TEXTPOSITION"))
            return text;
        throw EOfficeError(QStringLiteral("The list level has no member %1").arg(m));
    }

    static void LevelPositions(const Sequence<css::beans::PropertyValue>& lv, double& number, double& text)
    {
        // Writer has two ways of placing a label and each uses its own properties. In mode 1 an
        // IndentAt of 1270 and a FirstLineIndent of -635 give a text position of 36 points and a
        // number position of 18.
        if (ValProp<sal_Int16>(lv, "PositionAndSpaceMode") == 1) {
            text = Points(ValProp<sal_Int32>(lv, "IndentAt"));
            number = Points(ValProp<sal_Int32>(lv, "IndentAt") + ValProp<sal_Int32>(lv, "FirstLineIndent"));
        } else {
            text = Points(ValProp<sal_Int32>(lv, "LeftMargin"));
            number = Points(ValProp<sal_Int32>(lv, "LeftMargin") + ValProp<sal_Int32>(lv, "FirstLineOffset"));
        }
    }

    static void WriteLevel(Sequence<css::beans::PropertyValue>& lv, const QString& m, const QVariant& v)
    {
        const QString u = m.toUpper();
        if (u == QLatin1String("NUMBERSTYLE")) {
            const int word = static_cast<int>(v.toDouble());
            // An unknown style raises its error before the level has been changed; the same holds
            // for the alignment and the member names below.
            for (const auto& [w, writer] : NumberStyles())
                if (w == word) {
                    SetPropOf(lv, "NumberingType", Any(writer));
                    return;
                }
            throw EOfficeError(QStringLiteral("The number style %1 is not one LibreOffice knows").arg(word));
        }
        if (u == QLatin1String("NUMBERFORMAT")) {
            // Word's "%1." is Writer's "%1%.".
            QString f = v.toString();
            // Closes each placeholder for Writer: "%1.%2" becomes "%1%.%2%". Only the levels 1 to
            // 9 are placeholders.
            f.replace(QRegularExpression(QStringLiteral("%([1-9])")), QStringLiteral("%\\1%"));
            SetPropOf(lv, "ListFormat", Any(U(f)));
            // The format text holds everything around the numbers, so the older prefix and suffix
            // are emptied and cannot add to it.
            SetPropOf(lv, "Prefix", Any(OUString()));
            SetPropOf(lv, "Suffix", Any(OUString()));
            return;
        }
        if (u == QLatin1String("ALIGNMENT")) {
            static const sal_Int16 orient[] = {3, 2, 1};  // left, centre, right
            const int a = static_cast<int>(v.toDouble());
            if (a < 0 || a > 2)
                throw EOfficeError(QStringLiteral("The alignment %1 is not one LibreOffice knows").arg(a));
            SetPropOf(lv, "Adjust", Any(orient[a]));
            return;
        }
        if (u != QLatin1String("NUMBERPOSITION") && u != QLatin1String("TEXTPOSITION"))
            throw EOfficeError(QStringLiteral("The list level has no member %1").arg(m));
        double number = 0, text = 0;
        // Reads both positions in whichever mode the level is, so that the one not being set keeps
        // its place when the level changes over to label alignment.
        LevelPositions(lv, number, text);
        (u == QLatin1String("NUMBERPOSITION") ? number : text) = v.toDouble();
        // Word's positions are those of Writer's label alignment.
        SetPropOf(lv, "PositionAndSpaceMode", Any(sal_Int16(1)));
        SetPropOf(lv, "IndentAt", Any(Hmm(text)));
        // The number's place counts from the text's: a number at 18 points and text at 36 give 635
        // - 1270 = -635. The tab stop stands at the text position, so the text begins there after
        // the label.
        SetPropOf(lv, "FirstLineIndent", Any(Hmm(number) - Hmm(text)));
        SetPropOf(lv, "ListtabStopPosition", Any(Hmm(text)));
    }

    struct TList {
        OUString Id;
        std::vector<Reference<css::beans::XPropertySet>> Paras;
    };

    // The numbered paragraphs grouped by list, in the order the lists start.
    std::vector<TList> Lists()
    {
        // Groups by list id and not by style, since several lists may use one style. Groups are
        // opened in text order, so paragraphs of a list that is interrupted by another still come
        // together under the place where it first starts.
        std::vector<TList> lists;
        for (const TSeg& g : Model().Segs) {
            Reference<css::beans::XPropertySet> p = Props(ParaOf(g));
            const OUString style = Get<OUString>(p, "NumberingStyleName");
            const OUString id = Get<OUString>(p, "ListId");
            // A paragraph without a numbering style or a list id is in no list.
            if (style.isEmpty() || id.isEmpty())
                continue;
            auto it = std::find_if(lists.begin(), lists.end(), [&](const TList& l) { return l.Id == id; });
            if (it == lists.end()) {
                lists.push_back({id, {}});
                it = lists.end() - 1;
            }
            it->Paras.push_back(p);
        }
        return lists;
    }

    // ---- tables of contents

    std::vector<Reference<css::text::XDocumentIndex>> Contents()
    {
        std::vector<Reference<css::text::XDocumentIndex>> r;
        Reference<css::container::XIndexAccess> all = Reference<css::text::XDocumentIndexesSupplier>(FComp, UNO_QUERY_THROW)->getDocumentIndexes();
        for (sal_Int32 i = 0; i < all->getCount(); ++i) {
            Reference<css::text::XDocumentIndex> x(all->getByIndex(i), UNO_QUERY);
            // The document's indexes also include alphabetical ones, tables of figures and the
            // like; only tables of contents count, and their index here runs over these alone.
            if (x.is() && x->getServiceName() == "com.sun.star.text.ContentIndex")
                r.push_back(x);
        }
        return r;
    }

    Reference<css::text::XDocumentIndex> Content(int index)
    {
        const auto all = Contents();
        CheckIndex(index, static_cast<int>(all.size()));
        return all[index];
    }

    void DoAddContents(int pos)
    {
        // Locate also brings the model up to date for the check below. Positions past the end are
        // taken as the last paragraph mark.
        const int a = Locate(std::clamp(pos, 0, std::max(0, static_cast<int>(Model().Text.size()) - 1)));
        if (FModel.Segs[a].TextId != 0)
            throw EOfficeError(QStringLiteral("A table of contents cannot go inside a table"));
        Reference<css::text::XTextCursor> c = CursorIn(a, pos);
        Reference<css::text::XDocumentIndex> x(
            Reference<css::lang::XMultiServiceFactory>(FComp, UNO_QUERY_THROW)->createInstance(OUString("com.sun.star.text.ContentIndex")), UNO_QUERY_THROW);
        // Word's table of contents has no title of its own.
        Props(x)->setPropertyValue(OUString("Title"), Any(OUString()));
        // The entries come from the document's headings. The update comes after the insertion,
        // because the index must stand in the document to collect them.
        Props(x)->setPropertyValue(OUString("CreateFromOutline"), Any(true));
        FBody->insertTextContent(Reference<css::text::XTextRange>(c.get()), Reference<css::text::XTextContent>(x, UNO_QUERY_THROW), false);
        x->update();
        FDirty = true;
    }

    // ---- tables

    const TTable& Table(int table)
    {
        const TModel& m = Model();
        CheckIndex(table, static_cast<int>(m.Tables.size()));
        return m.Tables[table];
    }
    Reference<css::text::XTextTable> TextTable(int table) { return Reference<css::text::XTextTable>(Table(table).Table, UNO_QUERY_THROW); }
    const TCell& Cell(int table, int row, int column)
    {
        const TTable& t = Table(table);
        // The column is checked against its own row, as rows can have different numbers of cells.
        // The message counts from 1, as Word does.
        if (row < 0 || row >= static_cast<int>(t.Rows.size()) || column < 0 || column >= static_cast<int>(t.Rows[row].size()))
            throw EOfficeError(QStringLiteral("The requested member of the collection does not exist: cell (%1, %2) of table %3")
                                   .arg(row + 1)
                                   .arg(column + 1)
                                   .arg(table + 1));
        return t.Rows[row][column];
    }

    void DoDeleteCell(int table, int row, int column)
    {
        // Wanted for its check alone: a cell that does not exist raises the error before anything
        // has been changed.
        const TCell& target = Cell(table, row, column);
        (void)target;
        Reference<css::text::XTextTable> t = TextTable(table);
        const std::vector<TCell> cells = FModel.Tables[table].Rows[row];
        // Set before the first change, so the model is read again even if the office fails partway
        // through.
        FDirty = true;
        // The only cell of a row takes the row with it, as there is no neighbour it could be
        // merged into.
        if (cells.size() == 1) {
            t->getRows()->removeByIndex(row, 1);
            return;
        }
        // The texts after the cell move one left; the last two cells become one.
        auto text = [&](size_t k) { return Reference<css::text::XText>(t->getCellByName(cells[k].Name), UNO_QUERY_THROW); };
        // With texts "a", "b", "c" and column 0 deleted, the row becomes "b", "c", "c". The last
        // cell is then emptied and merged with the one before it, which leaves two cells, "b" and
        // "c".
        for (size_t k = column; k + 1 < cells.size(); ++k)
            text(k)->setString(text(k + 1)->getString());
        text(cells.size() - 1)->setString(OUString());
        Reference<css::text::XTextTableCursor> c = t->createCursorByCellName(cells[cells.size() - 2].Name);
        if (!c.is() || !c->gotoCellByName(cells.back().Name, true) || !c->mergeRange())
            throw EOfficeError(QStringLiteral("LibreOffice cannot delete the cell"));
    }

    Reference<css::document::XUndoManager> UndoManager()
    {
        return Reference<css::document::XUndoManagerSupplier>(FComp, UNO_QUERY_THROW)->getUndoManager();
    }

    // Held by reference, so the office object has to outlive the document. It does, being the
    // static one of TOffice::Instance.
    TUnoOffice& FOffice;
    Reference<css::lang::XComponent> FComp;
    Reference<css::text::XText> FBody;
    bool FClosed = false;
    // True at first, so the model is read at its first use and not when the document is opened.
    bool FDirty = true;
    bool FLayoutLocked = false;
    TModel FModel;
    // Fetched on the first append.
    Reference<css::document::XUndoManager> FUndo;
    Reference<css::text::XTextTablesSupplier> FTables;
};

std::unique_ptr<TOfficeDoc> TUnoOffice::Load(const OUString& url, Sequence<css::beans::PropertyValue> props, const QString& what)
{
    return Guarded([&]() -> std::unique_ptr<TOfficeDoc> {
        // "_blank" gives each document a frame of its own, so that loading one does not replace
        // another.
        Reference<css::lang::XComponent> comp = (*FDesktop)->loadComponentFromURL(url, OUString("_blank"), 0, props);
        // The office opens spreadsheets and drawings just as readily. A component that is no text
        // document is closed again before the error, else it would stay open in the hidden office.
        if (!comp.is() || !Reference<css::text::XTextDocument>(comp, UNO_QUERY).is()) {
            if (comp.is())
                Reference<css::util::XCloseable>(comp, UNO_QUERY_THROW)->close(true);
            throw EOfficeError(QStringLiteral("LibreOffice cannot open %1 as a text document").arg(what));
        }
        return std::make_unique<TUnoDoc>(*this, comp);
    });
}

std::unique_ptr<TOfficeDoc> TUnoOffice::Open(const QString& fileName, const QString& password)
{
    // Documents' own macros never run: the bridge is driven by the caller's macro.
    std::vector<css::beans::PropertyValue> props{Prop("Hidden", Any(true)), Prop("MacroExecutionMode", Any(sal_Int16(0)))};
    if (!password.isEmpty())
        props.push_back(Prop("Password", Any(U(password))));
    // The filter is named only for the four types FilterForFile is meant for. It answers any other
    // extension with the .docx filter, so for those the office is left to find out the type by
    // itself.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("docx") || ext == QLatin1String("doc") || ext == QLatin1String("rtf") || ext == QLatin1String("odt"))
        props.push_back(Prop("FilterName", Any(U(FilterForFile(fileName)))));
    // A lock that an ended office of the bridge left (a killed run) would refuse the file to every later run.
    TakeOverStaleLock(fileName);
    // A document another office holds is refused with who holds it: this
    // office would open it read-only without a word, and saving it would fail.
    const auto held = [&](const QString& holder) {
        return EOfficeError(QStringLiteral("无法打开 %1：它正被占用（%2）").arg(fileName, holder));
    };
    // Looked at before loading, so that a document held elsewhere is not opened at all, and after
    // any left-over lock has been taken away.
    if (const QString holder = OtherHolder(fileName, FProfile); !holder.isEmpty())
        throw held(holder);
    std::unique_ptr<TOfficeDoc> doc =
        Load(FileUrl(fileName), Sequence<css::beans::PropertyValue>(props.data(), static_cast<sal_Int32>(props.size())), fileName);
    // Another office may have locked it between the look and the load.
    if (const QString holder = OtherHolder(fileName, FProfile); !holder.isEmpty()) {
        // The document is closed unsaved before the error is raised, so the office does not keep
        // one that nobody has an object for.
        doc->Close(false);
        throw held(holder);
    }
    return doc;
}

std::unique_ptr<TOfficeDoc> TUnoOffice::New()
{
    return Load(OUString("private:factory/swriter"), Seq({Prop("Hidden", Any(true))}), QStringLiteral("a new document"));
}

} // namespace

TOffice& TOffice::Instance()
{
    // Made on the first call and destroyed at process end. Start registers its exit handler after
    // this object exists, so the handler, which uses the object, runs before the destructor.
    static TUnoOffice office;
    return office;
}

QString FilterForFile(const QString& fileName)
{
    // The part after the last dot, without regard to case: "Report.v2.DOC" counts as "doc". A name
    // without an extension falls through to Word's .docx format.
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
    // Three layers, the later ones winning: the defaults in the struct, then the registry, then
    // the environment. A registry key or value that is missing leaves the layer below it in force.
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
    // A variable that is unset or no number leaves ok false, and zero or a negative number is
    // passed over as well, so the environment can only put in a positive time.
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
