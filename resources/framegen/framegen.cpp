// framegen ROOT: writes the viewer's own theme frames into ROOT/Frame/主题相框/ and its torn-edge
// masks with their texture into ROOT/Mask/.

#include <cstdio>
#include <exception>

#include "resources/framegen/framedraw.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: framegen PROGRAM-FOLDER\n");
        return 2;
    }
    try {
        zv::framegen::WriteShippedFrames(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
