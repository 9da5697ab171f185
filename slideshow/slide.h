#pragma once
// The full-screen slideshow window, as far as the main window and the decode pipeline see it.
// The slideshow itself is not built yet; until it is, no slideshow is ever open.

namespace zv {

class TSlideForm {
public:
    virtual ~TSlideForm() = default;
};

// The open slideshow, or nullptr. The main window sets it while a slideshow runs; a hand-over
// from a second start is ignored while it is set.
extern TSlideForm* SlideForm;

}  // namespace zv
