#pragma once
// The program's own cursors, drawn at run time: "HANDCUR" (a grabbing hand for panning),
// "ZoomInCur" and "ZoomOutCur" (a magnifier with a plus or a minus).

#include <QCursor>
#include <string>

namespace zv {

// The named cursor; an unknown name gives the arrow.
QCursor LoadResourceCursor(const std::string& name);

}  // namespace zv
