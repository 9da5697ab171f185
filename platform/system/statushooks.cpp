/*
 * Both bodies are empty, so the calls return at once.
 */
#include "platform/system/statushooks.h"

namespace zv {

void ShowProgress(int32_t, const std::string&) {}
void ShowStatusText(const std::string&) {}

}  // namespace zv
