#pragma once
// The viewer's side of the slideshow: the slideshow's source of pictures over the folder's list,
// the slideshow cache and the slideshow preload worker of the installed TViewerState.

#include "slideshow/slideSource.h"

namespace zv {

// Steps with SlideNext and SlidePrevious; End ends the slideshow preload (EndSlideshowPreload).
// GUI thread only.
class TViewerSlideSource : public TSlideSource {
public:
    ~TViewerSlideSource() override;
    TSlidePicture Next() override;
    TSlidePicture Previous() override;
    int32_t Index() const override;
    int32_t Count() const override;
    std::string FileName(int32_t index) const override;
    void End() override;

private:
    bool ended_ = false;
};

}  // namespace zv
