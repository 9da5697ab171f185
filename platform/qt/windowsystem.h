#pragma once
// The window system's connection as the windows see it.

namespace zv {

// Sends the requests Qt has queued for the window system (a window's map, say) now instead of
// when the event loop next waits, so that the server and the window manager work on them while
// the program goes on. Nothing on a platform without such a queue. GUI thread.
void FlushWindowSystem();

}  // namespace zv
