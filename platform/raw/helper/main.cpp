// zalvisoma-raw: the viewer's RAW decoder process. The RAW library starts it beside the viewer
// with the request socket as its standard input, and limits its memory and processor time; it
// answers requests until the socket closes. A fault of LibRaw ends this process only.

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "platform/raw/helper/rawanswer.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--serve") != 0) {
        std::fprintf(stderr, "usage: %s --serve   (started by the viewer, requests on standard input)\n", argv[0]);
        return 2;
    }
    // A viewer that ends while a decode runs takes its helper with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    return zv::RawServe(0);
}
