// The seams that only the tests' build of libwordbridge.so exports; the
// shipped library is linked from the same objects without them.
#include "Com.h"
#include "DocLock.h"
#include "Office.h"

#include <QByteArray>

// The office's process group, for tests that watch it (0 when none runs).
KORVANE_COM_EXPORT long WordBridgeOfficeProcess() { return wordbridge::TOffice::Instance().ProcessGroup(); }
// The office's pipe name, for a benchmark peer on the same office ("" when none runs).
KORVANE_COM_EXPORT const char* WordBridgeOfficePipe()
{
    static QByteArray name;
    name = wordbridge::TOffice::Instance().PipeName().toLatin1();
    return name.constData();
}
// Takes over the lock of a document when an ended office of the bridge left it.
KORVANE_COM_EXPORT bool WordBridgeTakeOverStaleLock(const char* document)
{
    return wordbridge::TakeOverStaleLock(QString::fromUtf8(document));
}

namespace {
void (*g_lockJudged)(const char*, void*) = nullptr;
}
// Calls hook(lock file, context) once a lock is judged left over, before it is removed; null: nothing.
KORVANE_COM_EXPORT void WordBridgeSetLockJudgedHook(void (*hook)(const char*, void*), void* context)
{
    g_lockJudged = hook;
    if (!hook) {
        wordbridge::SetLockJudgedHook(nullptr, nullptr);
        return;
    }
    wordbridge::SetLockJudgedHook([](const QString& lock, void* ctx) { g_lockJudged(lock.toUtf8().constData(), ctx); }, context);
}
