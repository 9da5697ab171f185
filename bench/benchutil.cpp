#include "benchutil.h"

#include "platform/system/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace zv::bench {

int RunPeer(const std::vector<std::string>& argv, const std::string& outFile) { return RunToFile(argv, outFile); }

bool HavePeer(const std::string& name) { return !FindProgram(name).empty(); }

std::string ScratchDir() {
    static std::string dir = [] {
        std::string p = "/tmp/zv-bench-XXXXXX";
        if (!::mkdtemp(p.data())) return std::string("/tmp/");
        return p + "/";
    }();
    return dir;
}

}  // namespace zv::bench
