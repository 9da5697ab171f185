#pragma once
// What every libjpeg user of the program shares: one error manager, the guarded call its errors
// jump back to, a limit on the scans a decoder reads, and source and destination managers over our
// streams. The library's errors leave its frames by longjmp to the innermost guarded call, whose
// frame holds nothing with a destructor; the caller turns the failure into its own error after it.

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

// The size of the stream destination's buffer, and of the marker routines' reads.
constexpr size_t kJpegIoBufferSize = 65536;
// The size of the stream source's buffer. The codec's Huffman decoder takes its slow path over the
// last few kilobytes of each buffer, so a larger one keeps nearly all the data on the fast path.
constexpr size_t kJpegSourceBufferSize = 262144;

// libjpeg's error manager. An error keeps the library's text and code, sets AbortFlag when there is
// one, and leaves through the innermost guarded call; only JERR_TOO_LITTLE_DATA, which the finish
// calls raise when rows are missing, lets the library go on and complete the datastream. Warnings
// are counted in pub.num_warnings (pub.msg_code says the last), the first one's text is kept, and
// nothing is ever printed. The first warning that tells of entropy-coded data lost (a segment that
// ends early, a bad code, a lost restart marker, the end of the file) is kept apart, with where the
// stream source stood when it came.
struct TJpegStreamSource;
struct TJpegErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool* AbortFlag = nullptr;
    int Code = 0;                        // the error's message code, 0 while there was none
    char Message[JMSG_LENGTH_MAX] = {};  // the error's text
    char Warning[JMSG_LENGTH_MAX] = {};  // the first warning's text
    char Lost[JMSG_LENGTH_MAX] = {};     // the first lost-data warning's text, empty while none came
    int64_t LostAt = -1;                 // the stream position it came at; -1: not known
    // The stream source of the decoder (set by JpegStreamSrc), for the position of a warning.
    const TJpegStreamSource* Source = nullptr;
};

// Sets e up and answers the pointer for a codec object's err field.
jpeg_error_mgr* JpegInitErrorMgr(TJpegErrorMgr& e, bool* abortFlag = nullptr);

// Leaves the library as an error does, with the text already in e.Message.
[[noreturn]] void JpegLeaveLibrary(TJpegErrorMgr& e);

// The jump target: runs fn(arg) and answers false when the library left by an error.
bool JpegGuardedCall(TJpegErrorMgr& e, void (*fn)(void*), void* arg);

// Runs a step that calls the library and answers false when it left by an error. The step must
// create no object with a destructor: the jump would skip it.
template <class F>
bool JpegGuarded(TJpegErrorMgr& e, F&& step) {
    using Step = std::remove_reference_t<F>;
    return JpegGuardedCall(
        e, [](void* p) { (*static_cast<Step*>(p))(); }, &step);
}

// Stops a decoder whose datastream announces more than MaxScans scans: a legitimate progressive
// file has a dozen, and thousands only make a hostile file slow. The decoder's err must be a
// TJpegErrorMgr.
struct TJpegScanLimit {
    jpeg_progress_mgr pub;
    int MaxScans = 0;
};
void JpegLimitScans(j_decompress_ptr c, TJpegScanLimit& limit, int maxScans);

// Whether a saved marker is of the type code and its payload starts with the n bytes of tag.
bool JpegIsMarker(const jpeg_saved_marker_ptr m, int code, const char* tag, size_t n);

// Writes every marker saved by src to dst, after jpeg_write_coefficients, except the JFIF APP0 and
// Adobe APP14 that dst writes itself.
void JpegCopySavedMarkers(j_decompress_ptr src, j_compress_ptr dst);

// A source manager reading a stream from its position through a buffer of its own. A read that
// raises ends the decode with JERR_FILE_READ; the end of the stream gives a warning and an
// end-of-image marker, and sets AbortFlag when the stream was empty from the start.
struct TJpegStreamSource {
    jpeg_source_mgr pub;
    TStream* Stream = nullptr;
    // Stream, when its bytes are in memory: they are handed to the codec where they are, as many at
    // a time as the buffer would take, and not copied.
    TBytesStream* Held = nullptr;
    bool StartOfFile = true;
    // Where the data ended before the codec was done (an end of image went in their place); -1
    // while they have not.
    int64_t EndedAt = -1;
    bool* AbortFlag = nullptr;
    const std::string* Name = nullptr;  // the file read, for the log
    JOCTET Buffer[kJpegSourceBufferSize];
};
// Installs (or re-points) src on the decoder; the caller keeps src for the decoder's life. The
// decoder's err must be a TJpegErrorMgr.
void JpegStreamSrc(j_decompress_ptr c, TJpegStreamSource& src, TStream& stream, bool* abortFlag,
                   const std::string* name = nullptr);

// A destination manager writing a stream at its position through a buffer of its own. A short or
// failed write sets Failed (and AbortFlag); the encoder goes on to its end, its output discarded.
struct TJpegStreamDestination {
    jpeg_destination_mgr pub;
    TStream* Stream = nullptr;
    bool* AbortFlag = nullptr;
    bool Failed = false;
    const std::string* Name = nullptr;  // the file written, for the log
    std::vector<JOCTET> Buffer;         // allocated before the library runs, freed with the record
};
// Installs dest on the encoder; the caller keeps dest for the encoder's life.
void JpegStreamDest(j_compress_ptr c, TJpegStreamDestination& dest, TStream& stream, bool* abortFlag,
                    const std::string* name = nullptr);

}  // namespace zv
