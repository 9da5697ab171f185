#pragma once
// What the RAW library and its decoder process (platform/raw/helper) say to each other. LibRaw
// faults on some malformed files, so it runs in a helper process of ours: the library hands it one
// request at a time over a Unix stream socket and reads back progress frames and one answer, whose
// texts and payload follow it on the socket. The RAW file's bytes lie at the start of a memory file
// (memfd), and a preview's payload may be written into an answer memory file; each is passed beside
// the first request that uses it and kept by both sides from then on, so that a request and its
// answer are one small record each. Both sides are built from this one header, so the records are
// plain structs in the machine's layout; every size in them is still checked by the reader, because
// the decoder's side is the one that parses hostile files.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/classes/decodecontext.h"

namespace zv {

constexpr uint32_t kRawWireMagic = 0x3152565Au;  // "ZVR1"

// Which caps are the caller's and which are facts: what a request may spend (the pixel budget, the
// longest RAW file, the largest preview, LibRaw's memory, the answer's size and wait) is the
// caller's, from its decode limits, and travels in each request (TRawRequestLimits); the
// constants here are facts of this wire and of the memory files' handling, the same for every
// caller.

// The RAW file's memory file is as long as the file rounded up to this, so that a folder of files
// of slightly different sizes keeps one.
constexpr uint64_t kRawFileRoomStep = uint64_t(1) << 20;
// The largest memory file the two sides keep from one request to the next (the library its memory
// file, the decoder process its mapping of it); a longer RAW file travels in one of its own. What
// is kept between requests, not what one may spend.
constexpr uint64_t kRawKeptInputBytes = uint64_t(96) << 20;
// The longest text of an answer (make, model, message), without its terminating zero: the
// library's text buffers hold 1001 bytes.
constexpr uint32_t kRawMaxAnswerText = 1000;

// The payload of a preview answer with at most previewPixels pixels: a JPEG, or a binary PPM of
// that many pixels and its header.
constexpr uint64_t RawMaxPreviewBytes(int64_t previewPixels) {
    return 3 * static_cast<uint64_t>(previewPixels > 0 ? previewPixels : 0) + 64;
}
// The answer memory file holds the largest payload of a preview answer. It is made sparse: only
// the pages a payload touched take memory, and of those the library keeps no more than
// kRawKeptAnswerBytes from one request to the next.
constexpr uint64_t RawAnswerRoomBytes(int64_t previewPixels) {
    return (RawMaxPreviewBytes(previewPixels) + 4095) / 4096 * 4096;
}
constexpr uint64_t kRawKeptAnswerBytes = uint64_t(16) << 20;

// A decoded pixel on the wire: four unsigned 16-bit samples, red, green, blue and one left 0, in
// the machine's byte order, rows top first in the picture's final turn. The samples are linear
// (white balance and colour applied, no tone curve): the brightness and the tone curve that turn
// them into display values are the host's. A decode's payload lies in a picture room, a memory
// file the request brings that is as long as the host's bitmap takes in these pixels, and it
// comes over the socket only when there is none.
constexpr uint64_t kRawDecodePixelBytes = 8;
// The longest picture room under a pixel budget: the budget in decoded pixels.
constexpr uint64_t RawMaxPictureRoomBytes(int64_t pixelBudget) {
    return static_cast<uint64_t>(pixelBudget > 0 ? pixelBudget : 0) * kRawDecodePixelBytes;
}

// The caller's limits that one request carries, its decode limits' share that the decoder process
// applies: the process checks the file and the picture against these, never against limits of its
// own. A request made without them carries the default limits, as a decode context does.
struct TRawRequestLimits {
    TRawRequestLimits() = default;
    explicit TRawRequestLimits(const TDecodeLimits& limits)
        : PixelBudget(limits.PixelBudget),
          MaxFileBytes(limits.MaxRawFileBytes),
          MaxPreviewPixels(limits.MaxRawPreviewPixels),
          MemoryMb(limits.RawMemoryMb) {}

    int64_t PixelBudget = TDecodeLimits().PixelBudget;
    int64_t MaxFileBytes = TDecodeLimits().MaxRawFileBytes;
    int64_t MaxPreviewPixels = TDecodeLimits().MaxRawPreviewPixels;
    uint32_t MemoryMb = TDecodeLimits().RawMemoryMb;  // LibRaw's ceiling for raw data
    uint32_t Reserved = 0;
};
static_assert(sizeof(TRawRequestLimits) == 32, "the request's limits are 32 bytes");

enum class TRawAsk : uint32_t {
    Info = 1,         // the picture's size, turn and kind of preview
    Preview = 2,      // the embedded preview picture, as a JPEG or a binary PPM
    Decode = 3,       // the whole picture, linear 16-bit samples (kRawDecodePixelBytes a pixel)
    InfoPreview = 4,  // Info, and with it the preview of Preview (PreviewKind 0 when there is none)
};

// Which memory files come with a request, in this order; a request without one uses the one that
// came last.
constexpr uint32_t kRawAttachFile = 1;
constexpr uint32_t kRawAttachAnswerRoom = 2;

struct TRawRequest {
    uint32_t Magic = kRawWireMagic;
    TRawAsk Ask = TRawAsk::Info;
    uint64_t FileBytes = 0;  // the RAW file's length, from the start of its memory file
    int32_t RoomWidth = 0;   // Decode: the most pixels per row and rows the host's bitmap takes
    int32_t RoomHeight = 0;
    uint8_t CameraWB = 0;    // Decode: use the camera's white balance
    uint8_t AutoBright = 0;  // Decode: brighten automatically from the histogram
    uint8_t Reserved[2] = {};
    uint32_t Attached = 0;  // kRawAttach* bits: the memory files passed beside this request
    // How much of the answer memory file the payload may fill (for a decode, of the picture room
    // that comes with it); 0: none.
    uint64_t AnswerRoomBytes = 0;
    uint64_t Reserved2 = 0;
    TRawRequestLimits Limits;  // the caller's, for this request
};
static_assert(sizeof(TRawRequest) == 80, "the request record is 80 bytes");

enum class TRawFrame : uint32_t {
    Progress = 1,  // Stage, Done and Total of a running decode
    Answer = 2,    // the end of the request
};

struct TRawAnswer {
    uint32_t Magic = kRawWireMagic;
    TRawFrame Frame = TRawFrame::Answer;
    int32_t Result = -1;  // 0 when the request was answered with what it asked for
    int32_t Width = 0;    // Info: the decoded picture's size; Decode: the size of the rows sent
    int32_t Height = 0;
    int32_t Flip = 0;         // Info: the camera's turn (0, 3, 5 or 6)
    int32_t ThumbFormat = 0;  // Info: LibRaw's kind of thumbnail
    int32_t PreviewKind = 0;  // Preview, InfoPreview: kRawPreviewJpeg or kRawPreviewPpm, 0 for none
    int32_t Stage = 0;        // Progress frames
    int32_t Done = 0;
    int32_t Total = 0;
    uint32_t TextBytes[3] = {};  // make, model, message, each at most kRawMaxAnswerText
    uint64_t PayloadBytes = 0;   // follows the texts, or lies in the answer memory file
    uint32_t PayloadShared = 0;  // 1: the payload fills the start of the answer memory file
    uint32_t Reserved = 0;
};
static_assert(sizeof(TRawAnswer) == 72, "the answer record is 72 bytes");

// Where the decoder's side of a request goes: the helper's socket, or, for a benchmark of the
// process's cost and for the fuzz target, a receiver in the same process. Begin comes once, with
// the answer and its texts; then Payload, in parts, until PayloadBytes were given. A receiver that
// returns false refuses the rest; the answer is then void.
class TRawAnswerSink {
public:
    virtual ~TRawAnswerSink() = default;
    virtual void Progress(int32_t Stage, int32_t Done, int32_t Total) = 0;
    virtual bool Begin(const TRawAnswer& Answer, std::string_view Make, std::string_view Model,
                       std::string_view Message) = 0;
    virtual bool Payload(const uint8_t* Bytes, size_t Count) = 0;
    // The whole payload at once, where it stays readable until the next request (the answer
    // room): a receiver that keeps it may keep where it lies instead of a copy.
    virtual bool SharedPayload(const uint8_t* Bytes, size_t Count) { return Payload(Bytes, Count); }
};

// Answers one request on the RAW file's bytes in memory (platform/raw/helper).
using TRawAnswerRoutine = bool (*)(const TRawRequest& Request, const uint8_t* File, size_t FileBytes,
                                   TRawAnswerSink& Sink);

}  // namespace zv
