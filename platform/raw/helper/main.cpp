// zalvisoma-raw: the viewer's RAW decoder process. The RAW library starts it beside the viewer
// with the request socket as its standard input, and limits its memory and processor time; it
// answers requests until the socket closes. A fault of LibRaw ends this process only.

#include "platform/raw/helper/rawanswer.h"
#include "platform/system/helperprocess.h"

int main(int argc, char** argv) {
    if (!zv::HelperProgramStart(argc, argv)) return 2;
    return zv::RawServe(0);
}
