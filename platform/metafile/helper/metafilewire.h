#pragma once
// What the metafile reader and its converter process (zalvisoma-metafile) say to each other. The
// metafile libraries (libwmf, libemf2svg) fault on some hostile files, so they run in a helper
// process of ours: the reader sends one request at a time over a Unix stream socket, the record
// and the metafile's bytes after it, and reads back one answer, the record and its text after it
// (the SVG document, or why there is none). Both sides are built from this one header, so the
// records are plain structs in the machine's layout; the reader still checks every size in an
// answer, because the converter's side is the one that parses hostile files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

constexpr uint32_t kMetafileWireMagic = 0x314D565Au;  // "ZVM1"

// The longest metafile a request carries: the reader's own loads stay far below it.
constexpr uint64_t kMetafileMaxRequestBytes = uint64_t(1) << 30;
// The longest text of a failed answer.
constexpr uint64_t kMetafileMaxErrorText = 4096;

enum class TMetafileAsk : uint32_t {
    // The size of what a Windows metafile draws, in pixels at 96 dots per inch (a metafile without
    // a placeable header has no size of its own).
    DrawnSize = 1,
    // The picture as an SVG document of Width x Height pixels.
    Svg = 2,
};

struct TMetafileRequest {
    uint32_t Magic = kMetafileWireMagic;
    TMetafileAsk Ask = TMetafileAsk::Svg;
    uint32_t Enhanced = 0;  // 1: an EMF, 0: a WMF
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t Reserved = 0;
    uint64_t FileBytes = 0;  // the metafile's bytes follow the record
};
static_assert(sizeof(TMetafileRequest) == 32);

enum class TMetafileResult : int32_t {
    Done = 0,
    Invalid = 1,      // the metafile cannot be converted; the text says why
    OutOfMemory = 2,  // the converter ran out of memory; the text says where
};

struct TMetafileAnswer {
    uint32_t Magic = kMetafileWireMagic;
    TMetafileResult Result = TMetafileResult::Done;
    int32_t Width = 0;  // DrawnSize's answer
    int32_t Height = 0;
    uint64_t TextBytes = 0;  // the text follows the record
};
static_assert(sizeof(TMetafileAnswer) == 24);

// One answer as either side holds it.
struct TMetafileReply {
    TMetafileResult Result = TMetafileResult::Done;
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Text;
};

// The converter's answer to one request on the metafile's bytes; never raises.
using TMetafileAnswerRoutine = TMetafileReply (*)(const TMetafileRequest& Request, const uint8_t* File);

}  // namespace zv
