#include "slideshow/slide.h"

namespace zv {

TSlideForm* SlideForm = nullptr;

}  // namespace zv
