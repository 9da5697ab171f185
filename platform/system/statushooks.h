#pragma once
// Progress and status texts of long loops (the resampler, the RAW bridge). Any thread may call
// them; they show nothing, since the main window has no status bar.

#include <cstdint>
#include <string>

namespace zv {

void ShowProgress(int32_t percent, const std::string& caption);
void ShowStatusText(const std::string& text);

}  // namespace zv
