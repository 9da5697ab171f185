#pragma once
// The screen's size before Qt is up. Qt's platform start takes a good part of the program's start,
// and the first picture's decode needs only the size of the screen it is reduced for: the size of
// the X display's default screen, read from the connection's setup, is that size on a desktop of
// one monitor, and what is decoded for it is checked against Qt's primary screen once Qt knows it.
//
// The same connection asks the window manager, in the meantime, how large a maximized window's
// inside will be, so that the first picture can be fitted to its view before the window is even
// mapped. What the manager later gives the window is what counts: a guess that turns out wrong
// only costs the fit being made again.

#include <cstdint>

namespace zv {

// The default screen of the X display named by $DISPLAY, in pixels; false without one. Any thread.
// It also sends the window manager the question GuessMaximizedClient reads the answer of.
bool GuessScreenSize(int32_t& width, int32_t& height);

// The inside of a maximized top-level window on that screen as the window manager answered (its
// work area less the frame it puts around a maximized window); false when GuessScreenSize did not
// ask, the manager has not answered (yet) or keeps no such frame. Asks once, then closes the
// connection: a later call gives the same answer. Any thread.
bool GuessMaximizedClient(int32_t& width, int32_t& height);

}  // namespace zv
