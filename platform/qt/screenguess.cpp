#include "platform/qt/screenguess.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>
#include <mutex>

namespace zv {

namespace {

struct TReplyFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TReplyFree>;

// Atoms asked for all at once, so that they cost one round trip.
template <size_t N>
bool atomsOf(xcb_connection_t* c, const char* const (&names)[N], xcb_atom_t (&atoms)[N]) {
    xcb_intern_atom_cookie_t cookies[N];
    for (size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    bool all = true;
    for (size_t i = 0; i < N; ++i) {
        const TReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        all = all && atoms[i] != XCB_ATOM_NONE;
    }
    return all;
}

enum TGuessAtom { kState, kMaximizedVert, kMaximizedHorz, kRequestExtents, kFrameExtents, kCurrentDesktop, kWorkArea };
constexpr const char* kGuessAtomNames[] = {"_NET_WM_STATE",
                                           "_NET_WM_STATE_MAXIMIZED_VERT",
                                           "_NET_WM_STATE_MAXIMIZED_HORZ",
                                           "_NET_REQUEST_FRAME_EXTENTS",
                                           "_NET_FRAME_EXTENTS",
                                           "_NET_CURRENT_DESKTOP",
                                           "_NET_WORKAREA"};

// The connection of the guess, kept open from the question (GuessScreenSize) to the answer
// (GuessMaximizedClient) so that the window manager has the time between them to answer.
struct TGuess {
    std::mutex lock;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t probe = 0;
    xcb_atom_t atoms[std::size(kGuessAtomNames)] = {};
    bool asked = false;
    bool answered = false;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
};

TGuess& guess() {
    static TGuess g;
    return g;
}

// An unmapped window that says it is maximized, and the EWMH question of the frame the manager
// would put around it: the manager sets _NET_FRAME_EXTENTS on it without the window ever showing.
void askFrameExtents(TGuess& g) {
    xcb_connection_t* c = g.connection;
    if (!atomsOf(c, kGuessAtomNames, g.atoms)) return;
    g.probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, g.probe, g.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t maximized[2] = {g.atoms[kMaximizedVert], g.atoms[kMaximizedHorz]};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, g.probe, g.atoms[kState], XCB_ATOM_ATOM, 32, 2, maximized);
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = g.probe;
    ev.type = g.atoms[kRequestExtents];
    xcb_send_event(c, 0, g.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    g.asked = true;
}

// The CARDINALs of a property, at most max of them; how many there were (0 when it is not there).
size_t cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie, uint32_t* out, size_t max) {
    const TReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32 || r->type != XCB_ATOM_CARDINAL) return 0;
    const size_t n = std::min(max, size_t(xcb_get_property_value_length(r.get())) / 4);
    std::memcpy(out, xcb_get_property_value(r.get()), n * 4);
    return n;
}

}  // namespace

bool GuessScreenSize(int32_t& width, int32_t& height) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    TGuess& g = guess();
    std::lock_guard<std::mutex> lk(g.lock);
    // The question goes out once; later calls give the size the first one read.
    if (g.asked) {
        width = g.screenWidth;
        height = g.screenHeight;
        return true;
    }
    int wanted = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &wanted);
    bool found = false;
    if (c != nullptr && xcb_connection_has_error(c) == 0) {
        int n = 0;
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
             xcb_screen_next(&it), ++n) {
            if (n != wanted) continue;
            width = it.data->width_in_pixels;
            height = it.data->height_in_pixels;
            g.root = it.data->root;
            found = width > 0 && height > 0;
            break;
        }
    }
    if (found) {
        g.screenWidth = width;
        g.screenHeight = height;
        g.connection = c;
        askFrameExtents(g);
        if (g.asked) return true;
        g.connection = nullptr;
    }
    // A failed connection is still an object to be freed.
    if (c != nullptr) xcb_disconnect(c);
    return found;
}

bool GuessMaximizedClient(int32_t& width, int32_t& height) {
    TGuess& g = guess();
    std::lock_guard<std::mutex> lk(g.lock);
    if (g.connection != nullptr) {
        xcb_connection_t* c = g.connection;
        // All three asked at once: the frame of the probe, the desktop shown and every desktop's
        // work area (x, y, width, height each).
        constexpr uint32_t kDesktops = 64;
        const xcb_get_property_cookie_t frameCookie =
            xcb_get_property(c, 0, g.probe, g.atoms[kFrameExtents], XCB_ATOM_CARDINAL, 0, 4);
        const xcb_get_property_cookie_t desktopCookie =
            xcb_get_property(c, 0, g.root, g.atoms[kCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1);
        const xcb_get_property_cookie_t areaCookie =
            xcb_get_property(c, 0, g.root, g.atoms[kWorkArea], XCB_ATOM_CARDINAL, 0, 4 * kDesktops);
        uint32_t frame[4] = {};  // left, right, top, bottom
        uint32_t desktop = 0;
        uint32_t areas[4 * kDesktops] = {};
        const size_t framed = cardinals(c, frameCookie, frame, 4);
        if (cardinals(c, desktopCookie, &desktop, 1) != 1) desktop = 0;
        const size_t areaCount = cardinals(c, areaCookie, areas, 4 * kDesktops);
        if (framed == 4 && desktop < kDesktops && areaCount >= 4 * (size_t(desktop) + 1)) {
            const uint32_t* area = areas + 4 * desktop;
            const int64_t w = int64_t(area[2]) - frame[0] - frame[1];
            const int64_t h = int64_t(area[3]) - frame[2] - frame[3];
            if (w > 0 && h > 0 && w <= 65535 && h <= 65535) {
                g.clientWidth = static_cast<int32_t>(w);
                g.clientHeight = static_cast<int32_t>(h);
                g.answered = true;
            }
        }
        // The probe goes with the connection.
        xcb_disconnect(c);
        g.connection = nullptr;
    }
    if (!g.answered) return false;
    width = g.clientWidth;
    height = g.clientHeight;
    return true;
}

}  // namespace zv
