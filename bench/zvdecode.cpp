// zvdecode FILE OUT.pam: decodes a picture through the engine's dispatcher (the same road as the
// viewer's fallback loader) and writes it as an RGBA PAM. Prints the format and the size on
// success; on failure prints the error text and exits non-zero. The harness behind benchmarks,
// fuzz triage and conformance runs.
//
// zvdecode --gif-frames FILE OUT.pam: reads a GIF through the GIF picture class, puts every frame
// in turn onto one screen (a frame's transparent pixels leave what is there; no disposal) and
// writes the last screen, so that every frame is decoded, the work giflib's gif2rgb does. The
// frames are read one after another, each decoded into the buffer the one before used, and none
// is kept.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/GIFPicture.h"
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

// Every frame of the GIF at in onto one screen of its background colour; the last screen.
void composeGifFrames(const std::string& in, zv::TPXBitmap& screen) {
    zv::TGIFPicture gif;
    zv::TFileStream file(in, zv::fmOpenRead | zv::fmShareDenyWrite);
    gif.ReadFrames(file, [&](const zv::TGIFSubImage& f) {
        const int32_t sw = gif.Width(), sh = gif.Height();
        if (screen.Empty()) {
            screen.Allocate(sw, sh, zv::px24RGB);
            const zv::TGIFGlobalColorMap& global = gif.GetGlobalColorMap();
            if (global.Count() > gif.Header().BackgroundColorIndex) {
                const zv::TGIFColor c = global.Triples()[gif.Header().BackgroundColorIndex];
                screen.Fill(zv::TRGB{c.Blue, c.Green, c.Red});
            }
        }
        const uint8_t* indices = f.Data();
        if (!indices) return;
        // Each colour as blue, green, red in the low bytes of a word: a pixel is one 4-byte store,
        // whose fourth byte the next pixel overwrites (the last of a row is stored by bytes).
        const zv::TGIFColorMap& map = f.GetActiveColorMap();
        uint32_t colors[256] = {};
        for (int32_t i = 0; i < std::min(map.Count(), 256); ++i) {
            const zv::TGIFColor c = map.Triples()[i];
            colors[i] = uint32_t(c.Blue) | (uint32_t(c.Green) << 8) | (uint32_t(c.Red) << 16);
        }
        const zv::TGIFGraphicControlExtension* gce = f.GraphicControlExtension();
        const int32_t transparent = f.Transparent() && gce ? gce->TransparentColorIndex : -1;
        const int32_t left = f.GetDescriptorValue(1), top = f.GetDescriptorValue(2);
        const int32_t w = f.GetDescriptorValue(3), h = f.GetDescriptorValue(4);
        if (left >= sw || top >= sh) return;
        const int32_t x1 = std::min(sw, left + w), y1 = std::min(sh, top + h);
        for (int32_t y = top; y < y1; ++y) {
            const uint8_t* src = indices + size_t(y - top) * size_t(w);
            uint8_t* dst = screen.GetScanline(y) + size_t(left) * 3;
            const int32_t n = x1 - left;
            int32_t x = 0;
            if (transparent < 0)
                for (; x + 1 < n; ++x, dst += 3) std::memcpy(dst, &colors[src[x]], 4);
            for (; x < n; ++x, dst += 3) {
                if (int32_t(src[x]) == transparent) continue;
                const uint32_t c = colors[src[x]];
                dst[0] = uint8_t(c);
                dst[1] = uint8_t(c >> 8);
                dst[2] = uint8_t(c >> 16);
            }
        }
    });
}

int gifFrames(const std::string& in, const std::string& out) {
    try {
        zv::TPXBitmap screen;
        composeGifFrames(in, screen);
        if (screen.Empty()) {
            std::fprintf(stderr, "zvdecode: %s: no picture (GIF)\n", in.c_str());
            return 1;
        }
        zv::ReplaceFileAtomic(out, [&](zv::TFileStream& f) { writePam(f, screen); });
        std::printf("GIF %dx%d\n", screen.Width(), screen.Height());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdecode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--gif-frames") return gifFrames(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zvdecode [--gif-frames] FILE OUT.pam\n");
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
