// Window handles and private window messages.
//
// A window that wants messages owns a TWindowHandle. Its number (HWND) is
// unique on the machine while it lives: the process id in the high bits, a
// counter in the low 16. Inside the process, messages reach the handler on the
// thread that created the handle (which runs a Qt event loop). Other processes
// reach it through a local stream socket "<runtime folder>/korvane-windows/<n>";
// a top-level handle also leaves its title in "<n>.title" so FindWindow can
// find it. Only numbers travel between processes: a WParam that points to data
// is good only inside the process.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

using HWND = uint64_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_USER = 0x0400;

class TWindowHandle {
public:
    using TMessageEvent = std::function<LRESULT(uint32_t msg, WPARAM wParam, LPARAM lParam)>;

    // A top-level handle is found by FindWindow under its title.
    TWindowHandle(TMessageEvent onMessage, const QString& title = QString(), bool topLevel = true);
    // Closes the handle: later messages to it are dropped, and a SendMessage
    // from another thread that is still waiting for it returns 0.
    ~TWindowHandle();
    TWindowHandle(const TWindowHandle&) = delete;
    TWindowHandle& operator=(const TWindowHandle&) = delete;

    HWND Handle() const;
    QString Title() const;
    void SetTitle(const QString& title);

    struct TImpl;

private:
    std::shared_ptr<TImpl> FImpl;
};

// The folder of the handles' sockets and title files.
QString WindowHandleFolder();

// Delivers the message and waits for the handler's result. On the handle's own
// thread the handler runs at once; from another thread or process the call
// waits until the handle's thread has run it (0 when the handle is gone, or
// after timeoutMs for another process's window; a negative timeout waits as
// long as it takes).
LRESULT SendMessage(HWND hWnd, uint32_t msg, WPARAM wParam, LPARAM lParam, int timeoutMs = 30000);
// Queues the message and returns at once; false when no such window exists.
bool PostMessage(HWND hWnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// True while a window with that handle exists (in any process).
bool IsWindow(HWND hWnd);
// The first top-level window whose title equals title without regard to case;
// 0 when none.
HWND FindWindow(const QString& title);
