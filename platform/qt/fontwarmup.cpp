/*
 * Runs FcInit on a background thread, bracketed by launch marks; destruction joins it.
 */
#include "platform/qt/fontwarmup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

#include "platform/system/launchtrace.h"

namespace zv {

TFontConfigWarmUp::TFontConfigWarmUp() {
    try {
        thread_ = std::thread([] {
            LaunchMark("fontconfig-start");
            FcInit();
            LaunchMark("fontconfig-end");
        });
    } catch (const std::system_error&) {
    }
}

TFontConfigWarmUp::~TFontConfigWarmUp() {
    // Not joinable if the constructor got no thread; join would then throw.
    if (thread_.joinable()) thread_.join();
}

}  // namespace zv
