#include "imageio/jpegtrans.h"

#include <turbojpeg.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "imageio/jpegfilt.h"
#include "imageio/jpegmanagers.h"
#include "imageio/jpegmarkers.h"
#include "imageio/jpegtranscoef.h"
#include "imageio/pictorio.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

struct TjHandle {
    tjhandle h = nullptr;
    TjHandle() : h(tjInitTransform()) {}
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

struct TjBuffer {
    unsigned char* p = nullptr;
    unsigned long size = 0;
    ~TjBuffer() {
        if (p != nullptr) tjFree(p);
    }
};

int opFor(uint8_t code) {
    switch (code) {
        case 2:
            return TJXOP_HFLIP;
        case 3:
            return TJXOP_VFLIP;
        case 4:
            return TJXOP_TRANSPOSE;
        case 5:
            return TJXOP_TRANSVERSE;
        case 6:
            return TJXOP_ROT90;
        case 7:
            return TJXOP_ROT180;
        case 8:
            return TJXOP_ROT270;
        default:
            return TJXOP_NONE;
    }
}

// Keeps only the comments among the marker segments that tjTransform copied: it copies all or
// none, while mode 1 keeps COM. The writer's own JFIF APP0 and Adobe APP14 stay, since they tell a
// decoder the colour space.
std::vector<uint8_t> keepCommentsOnly(const std::vector<uint8_t>& in) {
    TJpegSegmentWalk walk(in);
    if (walk.Ended() == TJpegWalkEnd::NotJpeg) return in;
    std::vector<uint8_t> out;
    out.reserve(in.size());
    out.insert(out.end(), in.begin(), in.begin() + 2);
    size_t pos = 2;  // the bytes before pos are in out or left out
    TJpegSegment seg;
    while (walk.Next(seg) && seg.Marker != kJpegSOS) {
        const uint8_t* payload = in.data() + seg.Payload;
        const size_t plen = size_t(seg.Length);
        const uint8_t m = seg.Marker;
        bool keep = true;
        if (m >= kJpegAPP0 && m <= 0xEF) {
            keep = (m == kJpegAPP0 && plen >= 5 && std::memcmp(payload, "JFIF\0", 5) == 0) ||
                   (m == kJpegAPP14 && plen >= 5 && std::memcmp(payload, "Adobe", 5) == 0);
        }
        if (keep)
            out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(pos),
                       in.begin() + static_cast<ptrdiff_t>(seg.End()));
        pos = size_t(seg.End());
    }
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(pos), in.end());
    return out;
}

using TransformSink = std::function<bool(const uint8_t*, size_t)>;

// ---- Huffman tables made for the picture's own data
//
// The transformation writes a one-scan JPEG with the standard Huffman tables, which makes a photo
// saved with optimised tables grow by a third or more. Coding the same coefficients again with
// tables computed for them is lossless and gives the size back.

struct OptimizeJob {
    const uint8_t* In = nullptr;
    unsigned long InSize = 0;
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    TJpegErrorMgr Err;
    jpeg_decompress_struct Src;
    jpeg_compress_struct Dst;
    bool SrcMade = false;
    bool DstMade = false;
};

// The whole re-coding, as one step guarded by the error manager: nothing in it has a destructor.
// False on a warning about the data.
bool runOptimize(OptimizeJob* j) {
    jpeg_create_decompress(&j->Src);
    j->SrcMade = true;
    jpeg_create_compress(&j->Dst);
    j->DstMade = true;
    jpeg_mem_src(&j->Src, j->In, j->InSize);
    jpeg_save_markers(&j->Src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&j->Src, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&j->Src, TRUE);
    if (j->Src.arith_code || j->Src.progressive_mode) return false;
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&j->Src);
    if (j->Err.pub.num_warnings != 0) return false;
    jpeg_copy_critical_parameters(&j->Src, &j->Dst);
    j->Dst.optimize_coding = TRUE;
    jpeg_mem_dest(&j->Dst, &j->Out, &j->OutSize);
    jpeg_write_coefficients(&j->Dst, coefficients);
    JpegCopySavedMarkers(&j->Src, &j->Dst);
    jpeg_finish_compress(&j->Dst);
    jpeg_finish_decompress(&j->Src);
    return j->Err.pub.num_warnings == 0;
}

// The same JPEG with optimised Huffman tables; empty when it cannot be re-coded (progressive or
// arithmetic coding, damaged data), in which case the caller keeps what it has.
std::vector<uint8_t> optimizeHuffman(const uint8_t* data, size_t size) {
    std::vector<uint8_t> result;
    if (size > 0xFFFFFFFFu) return result;
    auto job = std::make_unique<OptimizeJob>();
    job->In = data;
    job->InSize = static_cast<unsigned long>(size);
    job->Src.err = JpegInitErrorMgr(job->Err);
    job->Dst.err = &job->Err.pub;
    OptimizeJob* j = job.get();
    bool ok = false;
    if (!JpegGuarded(job->Err, [j, &ok] { ok = runOptimize(j); })) ok = false;
    if (job->DstMade) jpeg_destroy_compress(&job->Dst);
    if (job->SrcMade) jpeg_destroy_decompress(&job->Src);
    if (ok && job->Out != nullptr) result.assign(job->Out, job->Out + job->OutSize);
    std::free(job->Out);
    return result;
}

// Flips and turns of the whole picture go through the coefficients in one pass; crops, gray output
// and sources that pass does not take go through TurboJPEG and a second coding pass.
bool coefficientRoad(const TJpegTransformRequest& request) {
    return request.Transform >= 2 && request.Transform <= 8 && !request.GrayScale;
}

// The coefficient pass's outcome as the caller's result; false when that pass did not take the
// source.
bool takeCoefOutcome(const jpegcoef::TCoefResult& coef, TJpegTransformResult& result) {
    if (coef.Outcome == jpegcoef::TCoefOutcome::Unsupported) return false;
    result.Ok = coef.Outcome == jpegcoef::TCoefOutcome::Done;
    result.NotPerfect = coef.Outcome == jpegcoef::TCoefOutcome::NotPerfect;
    result.Trimmed = result.Ok && coef.Trimmed;
    result.Message = coef.Message;
    return true;
}

// Room for a transformed datastream: about the source's size, since the same coefficients are
// coded again with tables made for them.
size_t resultSizeHint(int64_t sourceSize) {
    return static_cast<size_t>(std::clamp<int64_t>(sourceSize + sourceSize / 8 + 65536, 0, int64_t(1) << 32));
}

// What the source's header says.
struct TSourceHeader {
    int Width = 0, Height = 0, Subsamp = 0, Colorspace = 0;
};

// Checks the request and reads the source's header; false, with the reason in result, when the
// transformation cannot start.
bool readSourceHeader(const TjHandle& tj, const uint8_t* data, size_t size, const TJpegTransformRequest& request,
                      TSourceHeader& h, TJpegTransformResult& result) {
    if (request.Transform > 8) {
        result.Message = "Unknown transformation";
        return false;
    }
    if (data == nullptr || size == 0 || size > 0xFFFFFFFFu) {
        result.Message = "Not a JPEG datastream";
        return false;
    }
    if (tj.h == nullptr) {
        result.Message = tjGetErrorStr2(nullptr);
        return false;
    }
    if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(size), &h.Width, &h.Height, &h.Subsamp,
                            &h.Colorspace) != 0) {
        result.Message = tjGetErrorStr2(tj.h);
        return false;
    }
    // The coefficient arrays of the whole picture are held in memory.
    if (!WithinPixelBudget(h.Width, h.Height, request.Limits)) {
        result.Message = "Picture too large";
        return false;
    }
    return true;
}

// The TurboJPEG transformation for the request: the operation, the options and the crop
// rectangle, whose corner moves to the MCU grid. False, with the reason in result, when the crop
// cannot be made.
bool describeTransform(const uint8_t* data, size_t size, const TJpegTransformRequest& request, const TSourceHeader& h,
                       tjtransform& t, TJpegTransformResult& result) {
    std::memset(&t, 0, sizeof t);
    t.op = opFor(request.Transform);
    // A progressive photo stays progressive (written as one scan it would also lose its optimised
    // Huffman tables and grow).
    t.options = TJXOPT_TRIM;
    if (JpegIsProgressive(std::span(data, size))) t.options |= TJXOPT_PROGRESSIVE;
    if (request.GrayScale) t.options |= TJXOPT_GRAY;
    if (request.CopyMarkers == 0) t.options |= TJXOPT_COPYNONE;
    if (request.Transform != 1) return true;
    if (h.Subsamp < 0 || h.Subsamp >= TJ_NUMSAMP) {
        result.Message = "Could not determine the MCU size of the picture";
        return false;
    }
    const int mcuW = request.GrayScale ? 8 : tjMCUWidth[h.Subsamp];
    const int mcuH = request.GrayScale ? 8 : tjMCUHeight[h.Subsamp];
    int64_t left = std::max<int64_t>(request.CropLeft, 0);
    int64_t top = std::max<int64_t>(request.CropTop, 0);
    const int64_t right = std::min<int64_t>(request.CropRight, h.Width - 1);
    const int64_t bottom = std::min<int64_t>(request.CropBottom, h.Height - 1);
    left -= left % mcuW;
    top -= top % mcuH;
    if (right < left || bottom < top) {
        result.Message = "Empty crop rectangle";
        return false;
    }
    t.options |= TJXOPT_CROP;
    t.r.x = static_cast<int>(left);
    t.r.y = static_cast<int>(top);
    t.r.w = static_cast<int>(right - left + 1);
    t.r.h = static_cast<int>(bottom - top + 1);
    return true;
}

// Whether the operation moves no partial MCU onto an inner edge (the rules of libjpeg's
// jtransform_perfect_transform): 1 perfect, 0 not (trimming cuts the partial MCUs along the edges
// the operation moves), -1 unknown for unusual sampling, where the codec decides.
int perfectness(int op, const TSourceHeader& h, bool grayScale) {
    if (h.Subsamp < 0 || h.Subsamp >= TJ_NUMSAMP) return -1;
    const int mcuW = grayScale ? 8 : tjMCUWidth[h.Subsamp];
    const int mcuH = grayScale ? 8 : tjMCUHeight[h.Subsamp];
    const bool wOk = h.Width % mcuW == 0, hOk = h.Height % mcuH == 0;
    switch (op) {
        case TJXOP_HFLIP:
        case TJXOP_ROT270:
            return wOk;
        case TJXOP_VFLIP:
        case TJXOP_ROT90:
            return hOk;
        case TJXOP_TRANSVERSE:
        case TJXOP_ROT180:
            return wOk && hOk;
        default:
            return 1;
    }
}

// Runs the transformation into out. An imperfect one is refused unless the request allows
// trimming; where the codec decides, a refusal is told apart from a broken file by a second run
// without the perfection test. False, with the reason in result, when there is no output.
bool runTransform(const TjHandle& tj, const uint8_t* data, size_t size, const tjtransform& t, int perfect,
                  bool allowTrim, TjBuffer& out, TJpegTransformResult& result) {
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    const auto run = [&](int options, TjBuffer& into) {
        tjtransform tt = t;
        tt.options = options;
        return tjTransform(tj.h, data, static_cast<unsigned long>(size), 1, &into.p, &into.size, &tt, flags) == 0;
    };
    if (perfect == 0 && !allowTrim) {
        result.NotPerfect = true;
        result.Message = "Transform is not perfect";
        return false;
    }
    if (perfect == -1 && !allowTrim) {
        if (run(t.options | TJXOPT_PERFECT, out)) return true;
        const std::string perfectError = tjGetErrorStr2(tj.h);
        TjBuffer probe;
        if (run(t.options | TJXOPT_NOOUTPUT, probe)) {
            result.NotPerfect = true;
            result.Message = perfectError;
        } else {
            result.Message = tjGetErrorStr2(tj.h);
        }
        return false;
    }
    if (run(perfect == 1 ? (t.options | TJXOPT_PERFECT) : t.options, out)) return true;
    result.Message = tjGetErrorStr2(tj.h);
    return false;
}

// Hands the output to sink: with Huffman tables made for it (unless progressive), and with only
// the comments kept when the request says so.
void deliver(const TjBuffer& out, const tjtransform& t, const TJpegTransformRequest& request, const TransformSink& sink,
             TJpegTransformResult& result) {
    std::vector<uint8_t> optimized;
    if (!(t.options & TJXOPT_PROGRESSIVE)) optimized = optimizeHuffman(out.p, out.size);
    const uint8_t* made = optimized.empty() ? out.p : optimized.data();
    const size_t madeSize = optimized.empty() ? out.size : optimized.size();
    if (request.CopyMarkers == 1) {
        result.Data = keepCommentsOnly(std::vector<uint8_t>(made, made + madeSize));
        result.Ok = sink(result.Data.data(), result.Data.size());
    } else {
        result.Ok = sink(made, madeSize);
    }
    if (!result.Ok) result.Message = "Cannot write the transformed JPEG";
}

// Transforms through TurboJPEG and hands the output to sink, which answers whether it could take
// it all.
TJpegTransformResult transformTo(const uint8_t* data, size_t size, const TJpegTransformRequest& request,
                                 const TransformSink& sink) {
    TJpegTransformResult result;
    TjHandle tj;
    TSourceHeader header;
    tjtransform t;
    if (!readSourceHeader(tj, data, size, request, header, result) ||
        !describeTransform(data, size, request, header, t, result))
        return result;
    const int perfect = perfectness(t.op, header, request.GrayScale);
    TjBuffer out;
    if (!runTransform(tj, data, size, t, perfect, request.AllowTrim, out, result)) return result;
    result.Trimmed = perfect == 0;
    deliver(out, t, request, sink, result);
    return result;
}

}  // namespace

TJpegTransformResult TransformJpegBytes(const uint8_t* data, size_t size, const TJpegTransformRequest& request) {
    TJpegTransformResult result;
    if (coefficientRoad(request) && data != nullptr && size > 0) {
        TBytesStream source(data, static_cast<int64_t>(size));
        const jpegcoef::TCoefResult coef =
            jpegcoef::TransformCoefficients(source, nullptr, request.Transform, request.CopyMarkers, request.AllowTrim,
                                            resultSizeHint(static_cast<int64_t>(size)), request.Limits);
        if (takeCoefOutcome(coef, result)) {
            if (result.Ok) result.Data.assign(coef.Data.get(), coef.Data.get() + coef.Size);
            return result;
        }
    }
    std::vector<uint8_t> bytes;
    result = transformTo(data, size, request, [&](const uint8_t* p, size_t n) {
        bytes.assign(p, p + n);
        return true;
    });
    if (result.Ok) result.Data = std::move(bytes);
    return result;
}

namespace {

// Decodes the transformed JPEG at one eighth, resets its orientation, makes a new thumbnail of the
// turned picture and copies the JPEG to dest with that EXIF block in place of its APP1 markers.
bool refreshExif(const uint8_t* jpeg, size_t size, TStream& dest, const TDecodeLimits& limits) {
    TPictorIO io;
    io.Context.Limits = limits;
    io.Params.JpegScale = jsEighth;
    TBytesStream mem(jpeg, static_cast<int64_t>(size));
    io.LoadFromStreamJPEG(mem);
    if (io.Aborting) return false;
    io.Params.SetExifOrientation(1);
    io.Params.UpdateExifThumbnail();
    mem.SetPosition(0);
    bool aborted = false;
    TPXProgressRecord progress(aborted, io.Context);
    return JpegReplaceExifStream(mem, dest, io.Params, progress) && !aborted;
}

}  // namespace

void JpegTransformStreams(TStream& Source, TStream& Dest, TPXProgressRecord& Progress, uint8_t Transform,
                          bool GrayScale, int32_t CopyMarkers, const TRect& CropRect, bool UpdateExif) {
    JpegTransformStreams(Source, Dest, Progress,
                         TJpegTransformOptions{.Transform = Transform,
                                               .GrayScale = GrayScale,
                                               .CopyMarkers = CopyMarkers,
                                               .CropRect = CropRect,
                                               .UpdateExif = UpdateExif});
}

void JpegTransformStreams(TStream& Source, TStream& Dest, TPXProgressRecord& Progress,
                          const TJpegTransformOptions& Options, TJpegTransformResult* Outcome) {
    // A failure before the transformation has begun: Dest is untouched.
    const auto refuse = [&](int64_t position, const char* reason) {
        Progress.AbortAt(position, reason);
        if (Outcome) Outcome->Message = reason;
    };
    if (Options.Transform < 0 || Options.Transform > 255) return refuse(-1, "Unknown transformation");
    const int64_t start = FindJpegStart(Source);
    if (start < 0) return refuse(Source.GetPosition(), "No JPEG start of image");
    Source.SetPosition(start);
    TJpegTransformRequest request;
    request.Transform = static_cast<uint8_t>(Options.Transform);
    request.GrayScale = Options.GrayScale;
    request.CopyMarkers = Options.CopyMarkers;
    request.CropLeft = Options.CropRect.Left;
    request.CropTop = Options.CropRect.Top;
    request.CropRight = Options.CropRect.Right;
    request.CropBottom = Options.CropRect.Bottom;
    request.AllowTrim = Options.AllowTrim;
    request.Limits = Options.Limits ? *Options.Limits : Progress.Limits();
    const auto finish = [&](const TJpegTransformResult& result, bool ok) {
        const std::string message = result.Ok && !ok ? "Cannot refresh the EXIF block" : result.Message;
        if (!ok) Progress.Abort(message.empty() ? "The transformation failed" : message);
        if (Outcome) {
            Outcome->Ok = ok;
            Outcome->NotPerfect = result.NotPerfect;
            Outcome->Trimmed = result.Trimmed;
            Outcome->Message = message;
            Outcome->Data.clear();
        }
    };

    // The coefficient pass reads the source as a stream and writes straight to Dest, or into memory
    // when the EXIF block is rebuilt from the result.
    if (coefficientRoad(request)) {
        TJpegTransformResult result;
        int64_t size = 0;
        try {
            size = Source.GetSize() - start;
        } catch (const EStreamError&) {
            size = 0;
        }
        const jpegcoef::TCoefResult coef = jpegcoef::TransformCoefficients(
            Source, Options.UpdateExif ? nullptr : &Dest, request.Transform, request.CopyMarkers, request.AllowTrim,
            Options.UpdateExif ? resultSizeHint(size) : 0, request.Limits);
        if (takeCoefOutcome(coef, result)) {
            bool ok = result.Ok && !Progress.Aborted();
            if (ok && Options.UpdateExif) ok = refreshExif(coef.Data.get(), coef.Size, Dest, request.Limits);
            finish(result, ok);
            return;
        }
        Source.SetPosition(start);
    }

    const int64_t size = Source.GetSize() - start;
    std::vector<uint8_t> src;
    bool readOk = size > 0 && size <= 0xFFFFFFFFll;
    if (readOk) {
        src = AllocateBytes(size);
        try {
            readOk = Source.Read(src.data(), size) == size;
        } catch (const EStreamError&) {
            readOk = false;
        }
    }
    if (!readOk) return refuse(-1, "Cannot read the JPEG datastream");
    std::vector<uint8_t> transformed;
    TJpegTransformResult result = transformTo(src.data(), src.size(), request, [&](const uint8_t* p, size_t n) {
        if (Options.UpdateExif) {
            transformed.assign(p, p + n);
            return true;
        }
        try {
            return Dest.Write(p, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
        } catch (const EStreamError&) {
            return false;
        }
    });
    src = std::vector<uint8_t>();
    bool ok = result.Ok && !Progress.Aborted();
    if (ok && Options.UpdateExif) ok = refreshExif(transformed.data(), transformed.size(), Dest, request.Limits);
    finish(result, ok);
}

}  // namespace zv
