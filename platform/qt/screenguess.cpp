#include "platform/qt/screenguess.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace zv {

bool GuessScreenSize(int32_t& width, int32_t& height) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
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
            found = width > 0 && height > 0;
            break;
        }
    }
    // A failed connection is still an object to be freed.
    if (c != nullptr) xcb_disconnect(c);
    return found;
}

}  // namespace zv
