#pragma once
// The context of one decode: what the reader may spend (the limits, a run-time value whose defaults
// are written here and nowhere else) and why it failed (a reason and the byte where it arose). A
// caller that wants other limits sets them on its context before the decode, as libspng's
// spng_set_image_limits does; readers take every cap from the context they are handed.
//
// How a failure travels, layer by layer; there are these three ways and no other:
// - A reader (imageio, formats, metadata) that finds a file it cannot read records the reason and
//   the byte here, once, through its progress record (TPXProgressRecord::AbortAt sets the abort
//   flag beside it) or through the picture class's own context; the flag says that it failed, the
//   context why. A picture kept in part says what it lacks in Partial.
// - What no reader can check ahead (a broken stream, a full disk, memory, a C library's error
//   after its longjmp) is an exception of zv::Exception's kinds, which the dispatcher or the
//   picture class turns into a failed load on the same context, or passes on to its caller.
// - Above the engine, a road that decodes for the viewer copies the context's reason into its
//   outcome record, and the one guard of a decode logs it with the file, once.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace zv {

struct TDecodeLimits {
    // ---- every reader ----
    // The most pixels one picture may have (268 megapixels; about 1 GiB at 32 bits per pixel).
    int64_t PixelBudget = int64_t(1) << 28;
    // An uncompressed picture whose stored pixels would need more than this many times the bytes
    // the stream holds cannot be a truncated file any more (BMP, PNM).
    int64_t MaxDataShortfall = 1024;
    // One BMP run-length command reaches at most 255 x 255 pixels (a delta of four bytes).
    int64_t MaxRlePixelsPerByte = 16384;

    // ---- PNG ----
    // Deflate expands at most about 1032 to 1; a PNG whose rows need more than this many times its
    // remaining bytes is refused.
    int64_t MaxInflateRatio = 1100;
    // The largest ancillary chunk the codec keeps, and the largest chunk the engine's whole-file
    // reading takes at all.
    uint32_t MaxPngChunkBytes = 8000000;
    // The stored rows of a PNG that the engine inflates in one piece rather than row by row.
    int64_t MaxPngWholeImageBytes = int64_t(512) << 20;
    // The picture class's reading: the largest width or height, the largest chunk length (the
    // standard's own), the largest inflated text of a zTXt chunk.
    uint32_t MaxPngSide = 65535;
    uint32_t MaxPngChunkLength = 0x7FFFFFFF;
    uint32_t MaxPngTextBytes = 1u << 20;

    // ---- GIF ----
    // The pixels of one frame, and of all the frames of one picture together.
    int64_t MaxGifFramePixels = int64_t(1) << 28;
    int64_t MaxGifPicturePixels = int64_t(4) << 28;
    // The bytes of composed frames a painter keeps for the passes of an animation after the first;
    // beyond them every pass composes its frames again.
    int64_t MaxGifKeptFrameBytes = int64_t(256) << 20;

    // ---- JPEG ----
    // A legitimate progressive file has a dozen scans; thousands only make a hostile file slow. A
    // lossless transform reads every scan's coefficients, so it stops sooner.
    int32_t MaxJpegScans = 1000;
    int32_t MaxJpegTransformScans = 500;
    // The codec's own working memory (coefficient buffers of progressive files, chiefly).
    int64_t MaxJpegCodecMemory = int64_t(2) << 30;

    // ---- TIFF and EXIF ----
    // The TIFF directories one walk enters (the page chain, sub-directories, EXIF and GPS), and the
    // directory entries it decodes.
    int64_t MaxDirectories = 65536;
    int64_t MaxDirectoryEntries = int64_t(1) << 20;
    // Texts longer than this are not read (a megabyte of ASCII in one tag is no text).
    int64_t MaxTiffTextBytes = 1048576;
    // The EXIF reader's directory nesting, entries and value bytes over one block (a block holds at
    // most 64 KiB; overlapping directories in a hostile file cannot make it slow or large).
    int32_t MaxExifDepth = 16;
    int64_t MaxExifEntries = 50000;
    int64_t MaxExifBytes = int64_t(8) << 20;

    // ---- embedded data ----
    // An ICC profile's tag table, and its text tags (longer ones are not read).
    uint32_t MaxIccTags = 1000;
    int64_t MaxIccText = 1000;
    // The points of one imaging annotation.
    uint32_t MaxAnnotationPoints = 1u << 20;

    // ---- metafiles ----
    // The longer side a metafile is drawn at; a larger one is scaled down to it.
    int64_t MaxMetafileSide = 16000;

    // ---- camera RAW, decoded in the helper process ----
    // RLIMIT_AS of the process. A sanitizer build leaves it unset: its shadow memory alone takes
    // terabytes of address space; LibRaw's own ceiling for raw data still holds there.
    int64_t RawAddressSpaceBytes = int64_t(4) << 30;
    int32_t RawCpuSeconds = 120;   // RLIMIT_CPU: SIGXCPU at this, SIGKILL a second later
    int32_t RawAnswerMs = 120000;  // the longest wait for one request's answer
    // What one RAW request may spend, carried to the decoder process with the request (beside the
    // pixel budget and LibRaw's ceiling below): the longest RAW file that is read into memory for
    // it (real cameras write far smaller ones), and the most pixels of an embedded preview (its
    // answer holds at most three bytes a pixel).
    int64_t MaxRawFileBytes = int64_t(512) << 20;
    int64_t MaxRawPreviewPixels = int64_t(64) << 20;
    // LibRaw's ceiling for raw data, in MiB.
    uint32_t RawMemoryMb = 1024;
    // The largest answer the helper may send: three bytes per pixel of the budget.
    uint64_t MaxRawAnswerBytes = uint64_t(3) << 28;
};

// The defaults, for code that runs outside any decode (a bitmap made by a transform, a writer).
inline constexpr TDecodeLimits kDefaultDecodeLimits{};

// Why a decode failed: what the reader found, and the byte of the stream where it found it.
struct TDecodeFailure {
    std::string Reason;     // empty: no failure, or a caller's stop request
    int64_t Position = -1;  // -1: not tied to one byte

    // "reason at byte N", or the reason alone.
    std::string Text() const {
        if (Position < 0 || Reason.empty()) return Reason;
        char at[40];
        std::snprintf(at, sizeof at, " at byte %lld", static_cast<long long>(Position));
        return Reason + at;
    }
};

struct TDecodeContext {
    TDecodeContext() = default;
    explicit TDecodeContext(const TDecodeLimits& limits) : Limits(limits) {}

    TDecodeLimits Limits;
    TDecodeFailure Failure;
    // What a reader could not read of a picture it kept all the same (a file cut short in its
    // image data): the picture is shown, and this said beside it.
    TDecodeFailure Partial;
    // What the user is told of such a picture where its format's reader tells it (a TIFF whose JPEG
    // strip ends before its image), in the reader's words; empty when the note is for the log only.
    std::string Warning;

    bool Failed() const { return !Failure.Reason.empty(); }
    bool Incomplete() const { return !Partial.Reason.empty(); }
    // Records the first failure; a later one does not replace it.
    void Fail(std::string reason, int64_t position = -1) {
        if (Failed()) return;
        Failure.Reason = std::move(reason);
        Failure.Position = position;
    }
    // Records the first loss of a kept picture.
    void KeepPartial(std::string reason, int64_t position = -1) {
        if (Incomplete()) return;
        Partial.Reason = std::move(reason);
        Partial.Position = position;
    }
    // Records the first warning for the user.
    void WarnUser(std::string text) {
        if (Warning.empty()) Warning = std::move(text);
    }
    // Forgets the outcome of an earlier decode, before the next one.
    void ClearOutcome() {
        Failure = Partial = TDecodeFailure();
        Warning.clear();
    }
};

}  // namespace zv
