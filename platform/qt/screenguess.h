#pragma once
// The screen's size before Qt is up. Qt's platform start takes a good part of the program's start,
// and the first picture's decode needs only the size of the screen it is reduced for: the size of
// the X display's default screen, read from the connection's setup, is that size on a desktop of
// one monitor, and what is decoded for it is checked against Qt's primary screen once Qt knows it.

#include <cstdint>

namespace zv {

// The default screen of the X display named by $DISPLAY, in pixels; false without one. Opens and
// closes a connection of its own. Any thread.
bool GuessScreenSize(int32_t& width, int32_t& height);

}  // namespace zv
