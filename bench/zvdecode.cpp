// zvdecode FILE OUT.pam: decodes a picture through the engine's dispatcher (the same road as the
// viewer's fallback loader) and writes it as an RGBA PAM. Prints the format and the size on
// success; on failure prints the error text and exits non-zero. The harness behind benchmarks,
// fuzz triage and conformance runs.

#include <cstdio>
#include <string>

#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"

namespace {

std::string formatName(int32_t fileType) {
    if (const zv::TPXFileFormatInfo* row = zv::FindFileFormatByType(fileType)) return row->FullName;
    return "unknown format";
}

std::string toPam(const zv::TPXBitmap& source) {
    zv::TPXBitmap rgb;
    rgb.Assign(source);
    rgb.ConvertTo(zv::px24RGB);
    const zv::TPXBitmap* alpha = source.AlphaChannelOrNull();
    std::string out = "P7\nWIDTH " + std::to_string(rgb.Width()) + "\nHEIGHT " + std::to_string(rgb.Height()) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const size_t header = out.size();
    out.resize(header + size_t(rgb.Width()) * size_t(rgb.Height()) * 4);
    char* d = out.data() + header;
    for (int32_t y = 0; y < rgb.Height(); ++y) {
        const uint8_t* p = rgb.GetScanline(y);
        const uint8_t* a = alpha && !alpha->Empty() ? alpha->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < rgb.Width(); ++x, d += 4) {
            d[0] = char(p[3 * x + 2]);
            d[1] = char(p[3 * x + 1]);
            d[2] = char(p[3 * x]);
            d[3] = char(a ? a[x] : 255);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvdecode FILE OUT.pam\n");
        return 2;
    }
    const std::string in = argv[1], out = argv[2];
    try {
        zv::TPictorIO io;
        // Pictures are shown upright, as the viewer shows them.
        io.Params.AutoOrientation = true;
        io.LoadFromFile(in);
        if (io.Aborting) {
            std::fprintf(stderr, "zvdecode: %s: cannot decode (%s)\n", in.c_str(),
                         formatName(io.Params.FileType).c_str());
            return 1;
        }
        const zv::TPXBitmap& b = *io.PXBitmap();
        if (b.Empty()) {
            std::fprintf(stderr, "zvdecode: %s: no picture (%s)\n", in.c_str(), formatName(io.Params.FileType).c_str());
            return 1;
        }
        zv::WriteFileAtomic(out, toPam(b));
        std::printf("%s %dx%d\n", formatName(io.Params.FileType).c_str(), b.Width(), b.Height());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdecode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
}
