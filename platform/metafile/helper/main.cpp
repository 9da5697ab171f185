// zalvisoma-metafile: the viewer's metafile converter process. The metafile reader starts it beside
// the viewer with the request socket as its standard input, and limits its memory and processor
// time; it answers requests until the socket closes. A fault of libwmf or libemf2svg ends this
// process only.
//
// Built with ZV_METAFILE_HOSTILE (zalvisoma-metafile-hostile, a program of the tests only, never
// part of the program folder), a metafile whose bytes end in "ZVHOSTILE:<act>" makes it act as a
// faulting library would instead of answering.

#include "platform/metafile/helper/metafileconvert.h"
#include "platform/system/helperprocess.h"

#ifdef ZV_METAFILE_HOSTILE
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool actHostile(int fd, const std::vector<uint8_t>& file) {
    static const std::string mark = "ZVHOSTILE:";
    const std::string text(file.begin(), file.end());
    const size_t at = text.rfind(mark);
    if (at == std::string::npos) return false;
    const std::string act = text.substr(at + mark.size());
    zv::TMetafileAnswer answer;
    if (act == "segv") ::raise(SIGSEGV);
    if (act == "abort") std::abort();
    if (act == "exit") std::_Exit(3);
    if (act == "spin")
        for (;;) asm volatile("" ::: "memory");
    if (act == "sleep")
        for (;;) ::pause();
    if (act == "long") {
        // An answer longer than any limit, then as much of it as the other side takes.
        answer.TextBytes = uint64_t(1) << 40;
        zv::HelperSendAll(fd, &answer, sizeof answer);
        const std::string part(size_t(1) << 16, 'x');
        while (zv::HelperSendAll(fd, part.data(), part.size())) {
        }
        std::_Exit(0);
    }
    if (act == "malformed") answer.Magic = 0x0BADF00D;
    if (act == "result") answer.Result = static_cast<zv::TMetafileResult>(77);
    if (act == "cut") answer.TextBytes = 100;
    zv::HelperSendAll(fd, &answer, sizeof answer);
    if (act == "cut") std::_Exit(0);
    return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (!zv::HelperProgramStart(argc, argv)) return 2;
#ifdef ZV_METAFILE_HOSTILE
    return zv::MetafileServe(0, &actHostile);
#else
    return zv::MetafileServe(0);
#endif
}
