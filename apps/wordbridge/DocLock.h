// LibreOffice's lock file beside a document, and taking over one that an
// office of the bridge left when it ended.
#pragma once

#include <QString>

namespace wordbridge {

// Who holds the document's lock, as the lock file says ("login@host，自 time 起"),
// when it is not the office running on ownProfile (a profile folder); empty
// when there is no lock or it is that office's own.
QString OtherHolder(const QString& document, const QString& ownProfile);
// Removes the document's lock when an office of the bridge that has ended left
// it (DocLock.cpp says how that is told); true when one was taken over. A lock
// that may be another office's is never removed or moved.
bool TakeOverStaleLock(const QString& document);

// For tests: called once the lock has been judged left over and before it is
// removed, with the lock file's path, so that a test can act as a second office
// at that moment. Null (the default) calls nothing.
using TLockJudgedHook = void (*)(const QString& lockFile, void* context);
void SetLockJudgedHook(TLockJudgedHook hook, void* context);

} // namespace wordbridge
