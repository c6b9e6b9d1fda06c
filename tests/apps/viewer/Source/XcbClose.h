// Closing a program's windows as a window manager does: WM_DELETE_WINDOW sent
// over xcb, so the program goes through its own close path.
#pragma once

#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace viewer_test {

// A viewable top-level window of a process, as the window manager sees it.
struct TTopWindow {
    uint32_t Id = 0;
    QString Title;
    uint32_t TransientFor = 0;  // the window it belongs to (WM_TRANSIENT_FOR), 0 for none
};

// The viewable top-level windows of process Pid whose title Pick accepts, in
// stacking order (bottom first); with Close, WM_DELETE_WINDOW is sent to each.
inline QList<TTopWindow> TopWindows(qint64 Pid, const std::function<bool(const QString&)>& Pick, bool Close = false)
{
    QList<TTopWindow> found;
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return found;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), del = atom("WM_DELETE_WINDOW"), wmPid = atom("_NET_WM_PID"),
                     wmName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, it.data->root), nullptr)) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = kids[i];
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool mine = p && xcb_get_property_value_length(p) == 4 &&
                              *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(Pid);
            std::free(p);
            if (!mine)
                continue;
            TTopWindow top;
            top.Id = w;
            if (xcb_get_property_reply_t* n =
                    xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmName, utf8, 0, 256), nullptr)) {
                top.Title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(n)),
                                              xcb_get_property_value_length(n));
                std::free(n);
            }
            if (!Pick(top.Title))
                continue;
            if (xcb_get_property_reply_t* t = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
                if (xcb_get_property_value_length(t) == 4)
                    top.TransientFor = *static_cast<const uint32_t*>(xcb_get_property_value(t));
                std::free(t);
            }
            found << top;
            if (!Close)
                continue;
            xcb_client_message_event_t ev;
            std::memset(&ev, 0, sizeof ev);
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = w;
            ev.type = protocols;
            ev.data.data32[0] = del;
            ev.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        }
        std::free(tree);
    }
    xcb_flush(c);
    xcb_disconnect(c);
    return found;
}

// Sends WM_DELETE_WINDOW to the viewable top-level windows of process Pid
// whose title Pick accepts; gives the windows asked.
inline QList<uint32_t> CloseWindows(qint64 Pid, const std::function<bool(const QString&)>& Pick)
{
    QList<uint32_t> asked;
    for (const TTopWindow& w : TopWindows(Pid, Pick, true))
        asked << w.Id;
    return asked;
}

}  // namespace viewer_test
