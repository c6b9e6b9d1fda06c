// The seams that only the tests' build of libshelvane.so exports; the
// shipped library is linked from the same objects without them.
#include "Com.h"
#include "FileStateCache.h"

// The clock the state cache reloads by (null: the system's).
KORVANE_COM_EXPORT void ShelvaneSetTickSource(uint32_t (*source)()) { SetFileStateTickSource(source); }
