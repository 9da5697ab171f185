// zvdecode FILE OUT.pam: decodes a picture through the engine's dispatcher (the same road as the
// viewer's fallback loader) and writes it as a PAM, RGB_ALPHA when the picture has an alpha channel
// and RGB otherwise. Prints the format and the size on success; on failure prints the error text
// and exits non-zero. The harness behind benchmarks, fuzz triage and conformance runs.
//
// zvdecode --viewer FILE OUT.pam: takes the viewer's own road and writes what the window shows at
// full size (RGB): the decode pipeline with its picture-registry fallback, RAW through the RAW
// bridge, JPEG undecimated, and a GIF as the window's GIF picture draws it on white (its first
// frame). With --frame N, frame N of an animation as the window's painter composes it.
//
// zvdecode --gif-frames FILE OUT.pam: reads a GIF through the GIF picture class, puts every frame
// in turn onto one screen (a frame's transparent pixels leave what is there; no disposal) and
// writes the last screen, so that every frame is decoded, the work giflib's gif2rgb does. The
// frames are read one after another, each decoded into the buffer the one before used, and none
// is kept.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/GIFPainter.h"
#include "formats/GIFPicture.h"
#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/pictor/pximageproc.h"
#include "platform/system/faultlog.h"
#include "viewer/globalUnit.h"

#ifdef ZV_DECODE_SVG
#include <dlfcn.h>
#include <unistd.h>

#include "platform/qt/svgraster.h"
#endif

namespace {

std::string formatName(int32_t fileType) {
    if (const zv::TPXFileFormatInfo* row = zv::FindFileFormatByType(fileType)) return row->FullName;
    return "unknown format";
}

// A PAM of width x height pixels written band by band: the header, then the rows as they come,
// turned into a chunk buffer small enough to stay in the processor's cache beside the rows it is
// filled from, and written out whenever it is full. Four channels with an alpha channel, three
// otherwise.
class TPamWriter {
public:
    TPamWriter(zv::TFileStream& f, int32_t width, int32_t height, bool withAlpha)
        : f_(f), width_(width), height_(height), withAlpha_(withAlpha) {
        const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                                   (withAlpha ? "\nDEPTH 4" : "\nDEPTH 3") + "\nMAXVAL 255\nTUPLTYPE " +
                                   (withAlpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
        f_.WriteBuffer(header.data(), int64_t(header.size()));
        rowBytes_ = size_t(width) * (withAlpha ? 4 : 3);
        // Never more rows than the picture has: a small picture must not pay for the whole chunk.
        // The buffer is not cleared, as every byte written out is filled first.
        rowsPerChunk_ = std::min<size_t>(size_t(std::max<int32_t>(height, 1)),
                                         std::max<size_t>(1, kChunkBytes / std::max<size_t>(rowBytes_, 1)));
        chunk_.reset(new uint8_t[rowsPerChunk_ * rowBytes_]);
    }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // The rows written so far (the next row's index).
    int32_t Rows() const { return next_; }

    // Rows y0 .. y1 - 1, which must be the next ones: row(y) in the bitmaps' blue-green-red order,
    // alpha(y) its alpha row (read only with an alpha channel).
    template <typename Row, typename Alpha>
    void Rows(int32_t y0, int32_t y1, Row row, Alpha alpha) {
        if (y0 != next_ || y1 < y0 || y1 > height_) throw zv::Exception("rows out of order for the PAM");
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* p = row(y);
            uint8_t* d = chunk_.get() + filled_ * rowBytes_;
            if (withAlpha_) {
                const uint8_t* a = alpha(y);
                for (int32_t x = 0; x < width_; ++x, d += 4) {
                    d[0] = p[3 * x + 2];
                    d[1] = p[3 * x + 1];
                    d[2] = p[3 * x];
                    d[3] = a[x];
                }
            } else {
                // Swapping red and blue is the same turn as reading an RGB row into the bitmap.
                zv::PXConvertRowDefault(zv::rlRGB, p, d, width_);
            }
            if (++filled_ == rowsPerChunk_) flush();
        }
        next_ = y1;
    }

    // Writes out what the chunk still holds.
    void Finish() { flush(); }

private:
    // A chunk that fits beside a band of rows in a core's second-level cache.
    static constexpr size_t kChunkBytes = size_t(128) << 10;

    void flush() {
        if (filled_ != 0) f_.WriteBuffer(chunk_.get(), int64_t(filled_ * rowBytes_));
        filled_ = 0;
    }

    zv::TFileStream& f_;
    int32_t width_;
    int32_t height_;
    bool withAlpha_;
    size_t rowBytes_ = 0;
    size_t rowsPerChunk_ = 1;
    size_t filled_ = 0;
    int32_t next_ = 0;
    std::unique_ptr<uint8_t[]> chunk_;
};

// The engine's picture as PAM, converted to 24 bits first when it has another format.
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
    TPamWriter pam(f, rgb->Width(), rgb->Height(), alpha != nullptr && rgb->Height() > 0);
    pam.Rows(
        0, rgb->Height(), [rgb](int32_t y) { return rgb->GetScanline(y); },
        [alpha](int32_t y) { return alpha->GetScanline(y); });
    pam.Finish();
}

// A 24-bit bitmap of the window's as a PAM of three channels, its rows read where they are (a copy
// of a 24-megapixel picture would cost as much as a third of its decode in fresh pages).
void writeBitmapPam(zv::TFileStream& f, const zv::TBitmap& b) {
    TPamWriter pam(f, b.Width(), b.Height(), false);
    pam.Rows(
        0, b.Height(), [&b](int32_t y) { return b.ScanLine(y); }, [](int32_t) -> const uint8_t* { return nullptr; });
    pam.Finish();
}

// Every frame of the GIF at in onto one screen of its background colour; the last screen.
void composeGifFrames(const std::string& in, zv::TPXBitmap& screen) {
    zv::TGIFPicture gif;
    zv::TFileStream file(in, zv::fmOpenRead | zv::fmShareDenyWrite);
    gif.ReadFrames(file, [&](const zv::TGIFSubImage& f) {
        const int32_t sw = gif.Width(), sh = gif.Height();
        if (screen.Empty()) {
            screen.Allocate(sw, sh, zv::px24RGB, zv::kDefaultDecodeLimits);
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

// The colour behind a GIF's transparent pixels: white, as the main window fills the canvas its GIF
// picture draws on (and as a PNG's transparent parts are laid over white).
constexpr zv::TColor kCanvasColor = zv::clWhite;

// The GIF as the window draws it at full size: on a white canvas, a still through
// the GIF picture's Draw, an animation through its painter up to frame N (in the caller's thread,
// with the same composition as the window's painter thread).
zv::TBitmap viewerGif(const std::string& in, int32_t frame) {
    zv::TGIFPicture gif;
    zv::TInstantGIFPainterClock clock;
    gif.PainterClock = &clock;
    gif.LoadFromFile(in);
    const int32_t count = gif.Images().GetCount();
    if (count == 0) throw zv::EInvalidGraphic("GIF image has no frames");
    if (!gif.AnyFrameHasPixels()) throw zv::EInvalidGraphic("GIF image has no frame with pixels");
    if (frame >= count || (count == 1 && frame > 0))
        throw zv::EInvalidGraphic("GIF image has " + std::to_string(count) + " frames");
    zv::TBitmap canvas;
    canvas.SetPixelFormat(zv::TPixelFormat::pf24bit);
    canvas.SetSize(gif.Width(), gif.Height());
    canvas.Canvas().Brush.Color = kCanvasColor;
    canvas.Canvas().FillRect(zv::TRect{0, 0, gif.Width(), gif.Height()});
    // The window's options, less the thread: the painter plays inside Draw and stops after frame N.
    gif.SetPaintOptions(
        zv::TGIFPaintOptions((gif.PaintOptions() | zv::poPaintOnCanvas | zv::poAnimate) & ~zv::poThreaded));
    bool reached = count == 1;
    gif.OnAfterFrame = [&](zv::TGIFPainter& painter) {
        if (painter.FrameIndex != frame) return;
        reached = true;
        painter.Stop();
    };
    gif.Draw(canvas.Canvas(), zv::TRect{0, 0, gif.Width(), gif.Height()});
    if (!reached) throw zv::EInvalidGraphic("GIF frame " + std::to_string(frame) + " was not shown");
    // A frame shown without all its pixels is logged as the viewer logs a still picture shown in part.
    if (const zv::TDecodeFailure note = gif.PartialNote(); !note.Reason.empty())
        zv::LogFailure("shown in part", in, note.Text());
    return canvas;
}

#ifdef ZV_DECODE_SVG
// The Qt application of the metafile road, from zvdecode-qt.so beside this program; Qt is started
// for metafiles alone, as its start (and its libraries' loading) would be most of a small decode's
// time.
class TQtForMetafiles {
public:
    TQtForMetafiles() {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
        path = path.substr(0, path.find_last_of('/') + 1) + "zvdecode-qt.so";
        module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) throw zv::Exception(std::string("cannot load the Qt start: ") + ::dlerror());
        stop_ = reinterpret_cast<void (*)(void*)>(::dlsym(module_, "ZvStopGuiApplication"));
        auto start = reinterpret_cast<void* (*)()>(::dlsym(module_, "ZvStartGuiApplication"));
        if (start == nullptr || stop_ == nullptr) throw zv::Exception("the Qt start module has no entry");
        app_ = start();
    }
    ~TQtForMetafiles() { stop_(app_); }
    TQtForMetafiles(const TQtForMetafiles&) = delete;
    TQtForMetafiles& operator=(const TQtForMetafiles&) = delete;

private:
    void* module_ = nullptr;
    void (*stop_)(void*) = nullptr;
    void* app_ = nullptr;
};
#endif

// The road gave no picture.
struct TNoPicture {};

int viewerRoad(const std::string& in, const std::string& out, int32_t frame) {
#ifdef ZV_DECODE_SVG
    std::optional<TQtForMetafiles> app;
#endif
    std::string type;
    try {
        type = zv::DecodeRoadType(in);
#ifdef ZV_DECODE_SVG
        if (zv::FormatOfExt(type) == zv::ioWMF || zv::FormatOfExt(type) == zv::ioEMF) {
            app.emplace();
            zv::InstallSvgRasterizer();
        }
#endif
        const bool gif = zv::FormatOfExt(type) == zv::ioGIF;
        if (!gif && frame > 0) {
            std::fprintf(stderr, "zvdecode: %s: --frame is for GIF files\n", in.c_str());
            return 2;
        }
        std::unique_ptr<zv::TBitmap> picture;
        zv::ReplaceFileAtomic(out, [&](zv::TFileStream& f) {
            if (gif) {
                picture = std::make_unique<zv::TBitmap>(viewerGif(in, frame));
                if (picture->Empty()) throw TNoPicture{};
                writeBitmapPam(f, *picture);
                return;
            }
            // The rows are written as the road tells them, a JPEG's while the decoder has just left
            // them in the cache, rather than in a pass over the whole bitmap afterwards.
            std::optional<TPamWriter> pam;
            const zv::TRowsDoneEvent onRows = [&](const zv::TRowsDone& rows) {
                if (!pam) pam.emplace(f, rows.Width, rows.Height, false);
                pam->Rows(
                    rows.Top, rows.Bottom, [&rows](int32_t y) { return rows.Row(y); },
                    [](int32_t) -> const uint8_t* { return nullptr; });
            };
            bool fullSize = true;
            picture = zv::DecodeStillImage(in, type, false, fullSize, &onRows);
            if (!picture || picture->Empty()) throw TNoPicture{};
            if (!pam || pam->Width() != picture->Width() || pam->Height() != picture->Height() ||
                pam->Rows() != picture->Height())
                throw zv::Exception("the rows told do not make up the picture");
            pam->Finish();
        });
        std::printf("%s %dx%d\n", type.c_str(), picture->Width(), picture->Height());
        return 0;
    } catch (const TNoPicture&) {
        std::fprintf(stderr, "zvdecode: %s: no picture (%s)\n", in.c_str(), type.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdecode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
}

int usage() {
    std::fprintf(stderr, "usage: zvdecode [--gif-frames | --viewer [--frame N]] FILE OUT.pam\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--gif-frames") return gifFrames(args[1], args[2]);
    if (!args.empty() && args[0] == "--viewer") {
        if (args.size() == 3) return viewerRoad(args[1], args[2], 0);
        if (args.size() != 5 || args[1] != "--frame") return usage();
        char* end = nullptr;
        const long n = std::strtol(args[2].c_str(), &end, 10);
        if (args[2].empty() || *end != 0 || n < 0 || n > INT32_MAX) return usage();
        return viewerRoad(args[3], args[4], int32_t(n));
    }
    if (args.size() != 2) return usage();
    const std::string in = args[0], out = args[1];
    try {
        zv::TPictorIO io;
        // Pictures are shown upright, as the viewer shows them.
        io.Params.AutoOrientation = true;
        io.LoadFromFile(in);
        if (io.Aborting) {
            const std::string why = io.Context.Failure.Text();
            const std::string reason = why.empty() ? "no reason given" : why;
            std::fprintf(stderr, "zvdecode: %s: cannot decode (%s): %s\n", in.c_str(),
                         formatName(io.Params.FileType).c_str(), reason.c_str());
            return 1;
        }
        const zv::TPXBitmap& b = *io.PXBitmap();
        if (b.Empty()) {
            // A reader that ends without a picture but without failing may still say why.
            const std::string why = io.Context.Failure.Text();
            std::fprintf(stderr, "zvdecode: %s: no picture (%s)%s%s\n", in.c_str(),
                         formatName(io.Params.FileType).c_str(), why.empty() ? "" : ": ", why.c_str());
            return 1;
        }
        zv::ReplaceFileAtomic(out, [&](zv::TFileStream& f) { writePam(f, b); });
        std::printf("%s %dx%d\n", formatName(io.Params.FileType).c_str(), b.Width(), b.Height());
        if (io.Context.Incomplete())
            std::fprintf(stderr, "zvdecode: %s: shown in part (%s): %s\n", in.c_str(),
                         formatName(io.Params.FileType).c_str(), io.Context.Partial.Text().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvdecode: %s: %s\n", in.c_str(), e.what());
        return 1;
    }
}
