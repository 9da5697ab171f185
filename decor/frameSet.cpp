#include "decor/frameSet.h"

namespace zv {

int32_t UseFrame = 0;
int32_t RenderReason = 0;
bool RandomFrame = false;
bool UseCurFrame = false;
std::string ActiveFrameName;
std::string CurFrameName;

void PickThemeFrame() { ActiveFrameName.clear(); }

void ApplyThemeFrame(const std::string&, TBitmap&) {}

void LoadFrameSettings() {
    UseFrame = 0;
    RandomFrame = false;
    UseCurFrame = false;
    CurFrameName.clear();
    ActiveFrameName.clear();
    RenderReason = 0;
}

// Nothing was read, so nothing is written: settings of a later version stay untouched.
void SaveFrameState() {}

}  // namespace zv
