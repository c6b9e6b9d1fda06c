// Runs the module's load and unload. This object is linked after every other
// one, so its initialiser runs once all the units it calls are initialised,
// and its finaliser before any of them is torn down.
#include "Shelvane.h"

namespace {

struct TShelvaneModule {
    TShelvaneModule() { ShelvaneLoad(); }
    ~TShelvaneModule() { ShelvaneUnload(); }
} g_module;

} // namespace
