// The library as a module: what runs when it is loaded and unloaded.
#pragma once

// Load: creates the class factories and notes the library's own path.
void ShelvaneLoad();
// Unload: drops the shared file state cache, the path and the factories.
void ShelvaneUnload();
