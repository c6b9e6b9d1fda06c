// Which Qt platform the program's windows are on.
#pragma once

// True on a desktop's own platform (X11, Wayland), the only ones that show a
// window composed with OpenGL (a drawing view, a web page): the offscreen and
// minimal platforms end the process at the first paint of such a window.
// Needs the application object.
bool PlatformComposesOpenGL();
