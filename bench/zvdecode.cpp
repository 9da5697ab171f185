// zvdecode FILE OUT.pam: decodes a picture through the engine's dispatcher (the same road as the
// viewer's fallback loader) and writes it as an RGBA PAM. Prints the format and the size on
// success; on failure prints the error text and exits non-zero. The harness behind benchmarks,
// fuzz triage and conformance runs.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"

namespace {

std::string formatName(int32_t fileType) {
    if (const zv::TPXFileFormatInfo* row = zv::FindFileFormatByType(fileType)) return row->FullName;
    return "unknown format";
}

// Writes the picture as RGBA PAM through a chunk buffer of a few megabytes: one pass over the
// pixels, few large writes, no copy of the whole picture unless it must change format first.
void writePam(zv::TFileStream& f, const zv::TPXBitmap& source) {
    zv::TPXBitmap converted;
    const zv::TPXBitmap* rgb = &source;
    if (source.PixelFormat() != zv::px24RGB) {
        converted.Assign(source);
        converted.ConvertTo(zv::px24RGB);
        rgb = &converted;
    }
    const zv::TPXBitmap* alpha = source.AlphaChannelOrNull();
    if (alpha && alpha->Empty()) alpha = nullptr;
    const std::string header = "P7\nWIDTH " + std::to_string(rgb->Width()) + "\nHEIGHT " +
                               std::to_string(rgb->Height()) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    f.WriteBuffer(header.data(), int64_t(header.size()));
    const size_t rowBytes = size_t(rgb->Width()) * 4;
    // Never more rows than the picture has: a small picture must not pay for a 4 MiB buffer. The
    // buffer is not cleared, as every byte written out is filled first.
    const size_t rowsPerChunk =
        std::min<size_t>(size_t(std::max<int32_t>(rgb->Height(), 1)),
                         std::max<size_t>(1, (size_t(4) << 20) / std::max<size_t>(rowBytes, 1)));
    const std::unique_ptr<uint8_t[]> chunk(new uint8_t[rowsPerChunk * rowBytes]);
    for (int32_t y0 = 0; y0 < rgb->Height(); y0 += int32_t(rowsPerChunk)) {
        const int32_t y1 = std::min<int32_t>(rgb->Height(), y0 + int32_t(rowsPerChunk));
        uint8_t* d = chunk.get();
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* p = rgb->GetScanline(y);
            const uint8_t* a = alpha ? alpha->GetScanline(y) : nullptr;
            for (int32_t x = 0; x < rgb->Width(); ++x, d += 4) {
                d[0] = p[3 * x + 2];
                d[1] = p[3 * x + 1];
                d[2] = p[3 * x];
                d[3] = a ? a[x] : 255;
            }
        }
        f.WriteBuffer(chunk.get(), int64_t(d - chunk.get()));
    }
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
        zv::ReplaceFileAtomic(out, [&](zv::TFileStream& f) { writePam(f, b); });
        std::printf("%s %dx%d\n", formatName(io.Params.FileType).c_str(), b.Width(), b.Height());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdecode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
}
