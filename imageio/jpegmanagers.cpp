/*
 * Connects libjpeg's callbacks to the program's streams, error records and abort flags. The
 * library hands each callback only its own struct, so the callback casts that pointer back to the
 * larger record around it. C++ exceptions from stream reads, writes and seeks are caught inside
 * the callbacks, while library errors leave by longjmp to JpegGuardedCall. JpegInitErrorMgr must
 * come before JpegStreamSrc, which registers the source with the error manager so that a warning
 * can be given a stream position. Read failures end a decode through the error exit; write
 * failures only set flags.
 */
#include "imageio/jpegmanagers.h"

#include <jerror.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/system/faultlog.h"

namespace zv {

namespace {

static_assert(std::is_standard_layout_v<TJpegErrorMgr> && offsetof(TJpegErrorMgr, pub) == 0,
              "the library's err pointer is the manager's address");
// The progress, source and destination callbacks make the same cast from the library's pointer, so
// pub must stay the first member of these records too.
static_assert(std::is_standard_layout_v<TJpegScanLimit> && offsetof(TJpegScanLimit, pub) == 0);
static_assert(offsetof(TJpegStreamSource, pub) == 0 && offsetof(TJpegStreamDestination, pub) == 0);

TJpegErrorMgr& managerOf(j_common_ptr c) {
    return *reinterpret_cast<TJpegErrorMgr*>(c->err);
}

// The text is formatted here because the message parameters lie in the library's error struct,
// which a later message overwrites.
void errorExit(j_common_ptr c) {
    TJpegErrorMgr& e = managerOf(c);
    if (e.AbortFlag != nullptr) *e.AbortFlag = true;
    e.Code = c->err->msg_code;
    (*c->err->format_message)(c, e.Message);
    // Returning lets the library carry on, so the guarded call can still answer true; AbortFlag,
    // Code and Message are then what tells of the error.
    if (c->err->msg_code == JERR_TOO_LITTLE_DATA) return;
    JpegLeaveLibrary(e);
}

// The warnings that tell of image data the decoder could not use.
bool lostData(int code) {
    return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
           code == JWRN_MUST_RESYNC || code == JWRN_JPEG_EOF;
}

// Where the decoder's stream source stands: the stream's position less what its buffer still holds.
int64_t sourcePosition(const TJpegStreamSource* s) {
    if (s == nullptr || s->Stream == nullptr) return -1;
    try {
        // With the stream at 262144 and 1000 bytes still unread in the buffer, the answer is
        // 261144.
        return s->Stream->GetPosition() - static_cast<int64_t>(s->pub.bytes_in_buffer);
    } catch (...) {
        // Nothing may cross the library's frames; the position is only not known.
        return -1;
    }
}

void emitMessage(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace messages
    TJpegErrorMgr& e = managerOf(c);
    // The count goes up for each warning, but only the one that finds it at zero is formatted.
    if (c->err->num_warnings++ == 0) (*c->err->format_message)(c, e.Warning);
    if (e.Lost[0] == '\0' && lostData(c->err->msg_code)) {
        (*c->err->format_message)(c, e.Lost);
        e.LostAt = sourcePosition(e.Source);
    }
}

void outputMessage(j_common_ptr) {}

void scanLimitMonitor(j_common_ptr c) {
    if (c->is_decompressor == 0) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    const int limit = reinterpret_cast<TJpegScanLimit*>(d->progress)->MaxScans;
    // The limit itself is allowed: with MaxScans 100, scan 100 passes and scan 101 ends the
    // decode.
    if (d->input_scan_number <= limit) return;
    TJpegErrorMgr& e = managerOf(c);
    if (e.AbortFlag != nullptr) *e.AbortFlag = true;
    std::snprintf(e.Message, sizeof e.Message, "Scan number %d exceeds maximum scans (%d)", d->input_scan_number,
                  limit);
    JpegLeaveLibrary(e);
}

// ---- Stream source

void sourceInit(j_decompress_ptr c) {
    reinterpret_cast<TJpegStreamSource*>(c->src)->StartOfFile = true;
}

const std::string& nameOf(const std::string* name) {
    // A static, because the returned reference must outlive the call.
    static const std::string none;
    return name != nullptr ? *name : none;
}

boolean sourceFill(j_decompress_ptr c) {
    auto* s = reinterpret_cast<TJpegStreamSource*>(c->src);
    if (s->Held != nullptr) {
        const int64_t at = s->Held->GetPosition();
        // 300000 bytes in memory are handed over as 262144 and then 37856.
        const int64_t n = std::min(s->Held->GetSize() - at, static_cast<int64_t>(kJpegSourceBufferSize));
        if (n > 0) {
            // Leaves the stream just past the bytes handed out, as a Read would. sourcePosition
            // and sourceSkip count on that.
            s->Held->Seek(n, soCurrent);
            s->pub.next_input_byte = s->Held->Memory() + at;
            s->pub.bytes_in_buffer = static_cast<size_t>(n);
            s->StartOfFile = false;
            return TRUE;
        }
    }
    // A held stream with nothing left also comes here, so both kinds of stream end in the same
    // way.
    int64_t n = 0;
    bool failed = false;
    try {
        n = s->Stream->Read(s->Buffer, static_cast<int64_t>(kJpegSourceBufferSize));
    } catch (...) {
        // Nothing may cross the library's frames: the failure leaves through its error exit.
        LogCurrentException("JPEG source", nameOf(s->Name));
        failed = true;
    }
    // Raised only after the handler has finished, since the longjmp must not jump out of a catch
    // block with its exception still alive.
    if (failed) ERREXIT(c, JERR_FILE_READ);
    if (n <= 0) {
        // The stream was empty from the start: nothing to decode at all.
        if (s->StartOfFile && s->AbortFlag != nullptr) *s->AbortFlag = true;
        // The library may ask again after the end, so only the first position is kept.
        if (s->EndedAt < 0) s->EndedAt = s->Stream->GetPosition();
        WARNMS(c, JWRN_JPEG_EOF);
        // The marker goes into the record's own buffer even for a held stream, whose memory is
        // left untouched.
        s->Buffer[0] = 0xFF;
        s->Buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->pub.next_input_byte = s->Buffer;
    s->pub.bytes_in_buffer = static_cast<size_t>(n);
    s->StartOfFile = false;
    return TRUE;
}

void sourceSkip(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    auto* s = reinterpret_cast<TJpegStreamSource*>(c->src);
    if (static_cast<size_t>(count) <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += count;
        s->pub.bytes_in_buffer -= static_cast<size_t>(count);
        return;
    }
    // Past the buffer: move the stream instead of reading what is skipped.
    const int64_t beyond = static_cast<int64_t>(count) - static_cast<int64_t>(s->pub.bytes_in_buffer);
    s->pub.bytes_in_buffer = 0;
    bool failed = false;
    try {
        // The stream already stands past the buffered bytes, so only the remainder is sought:
        // skipping 5000 with 2000 buffered moves it by 3000.
        s->Stream->Seek(beyond, soCurrent);
    } catch (...) {
        LogCurrentException("JPEG source", nameOf(s->Name));
        failed = true;
    }
    if (failed) ERREXIT(c, JERR_FILE_READ);
    sourceFill(c);
}

void sourceTerm(j_decompress_ptr) {}

// ---- Stream destination

void writeOut(TJpegStreamDestination* d, size_t count) {
    int64_t written = 0;
    try {
        written = d->Stream->Write(d->Buffer.data(), static_cast<int64_t>(count));
    } catch (...) {
        // Nothing may cross the library's frames: a failed write aborts the encode.
        LogCurrentException("JPEG destination", nameOf(d->Name));
        written = -1;
    }
    // A short write counts as a failure just as an exception does. No library error is raised, so
    // the encoder keeps running.
    if (written != static_cast<int64_t>(count)) {
        d->Failed = true;
        if (d->AbortFlag != nullptr) *d->AbortFlag = true;
    }
}

void destinationInit(j_compress_ptr c) {
    auto* d = reinterpret_cast<TJpegStreamDestination*>(c->dest);
    d->pub.next_output_byte = d->Buffer.data();
    d->pub.free_in_buffer = d->Buffer.size();
}

boolean destinationEmpty(j_compress_ptr c) {
    auto* d = reinterpret_cast<TJpegStreamDestination*>(c->dest);
    // After a failed write the rest is not offered to the stream.
    if (!d->Failed) writeOut(d, d->Buffer.size());
    // The buffer is emptied even after a failure, because the encoder needs room to go on.
    d->pub.next_output_byte = d->Buffer.data();
    d->pub.free_in_buffer = d->Buffer.size();
    return TRUE;
}

void destinationTerm(j_compress_ptr c) {
    auto* d = reinterpret_cast<TJpegStreamDestination*>(c->dest);
    // The last block is usually partial: 65536 bytes with 60000 free leaves 5536 to write.
    const size_t used = d->Buffer.size() - d->pub.free_in_buffer;
    if (used > 0 && !d->Failed) writeOut(d, used);
}

}  // namespace

jpeg_error_mgr* JpegInitErrorMgr(TJpegErrorMgr& e, bool* abortFlag) {
    // Must come first: it fills in all the handlers, and the three set below replace its defaults.
    jpeg_std_error(&e.pub);  // the library's message table and formatter
    e.pub.error_exit = errorExit;
    e.pub.emit_message = emitMessage;
    e.pub.output_message = outputMessage;
    e.AbortFlag = abortFlag;
    e.Code = 0;
    e.Message[0] = e.Warning[0] = e.Lost[0] = '\0';
    e.LostAt = -1;
    e.Source = nullptr;
    return &e.pub;
}

void JpegLeaveLibrary(TJpegErrorMgr& e) {
    // The jump buffer must come from a JpegGuardedCall that is still running; once that has
    // returned, its frame is gone.
    std::longjmp(e.jump, 1);
}

bool JpegGuardedCall(TJpegErrorMgr& e, void (*fn)(void*), void* arg) {
    // setjmp answers 0 when first called and 1 when JpegLeaveLibrary jumps back here, so fn runs
    // once.
    if (setjmp(e.jump) != 0) return false;
    fn(arg);
    return true;
}

void JpegLimitScans(j_decompress_ptr c, TJpegScanLimit& limit, int maxScans) {
    limit.pub = jpeg_progress_mgr{};
    limit.pub.progress_monitor = scanLimitMonitor;
    limit.MaxScans = maxScans;
    // The decoder keeps this pointer, so limit must live as long as the decoder may report
    // progress.
    c->progress = &limit.pub;
}

bool JpegIsMarker(const jpeg_saved_marker_ptr m, int code, const char* tag, size_t n) {
    // The length is tested before the comparison, so a payload shorter than the tag is never read
    // past its end.
    return m->marker == code && m->data_length >= n && std::memcmp(m->data, tag, n) == 0;
}

void JpegCopySavedMarkers(j_decompress_ptr src, j_compress_ptr dst) {
    for (jpeg_saved_marker_ptr m = src->marker_list; m != nullptr; m = m->next) {
        // The tag matters as well as the code: an APP0 that is not JFIF is still copied.
        if (dst->write_JFIF_header && JpegIsMarker(m, JPEG_APP0, "JFIF\0", 5)) continue;
        if (dst->write_Adobe_marker && JpegIsMarker(m, JPEG_APP0 + 14, "Adobe", 5)) continue;
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
}

void JpegStreamSrc(j_decompress_ptr c, TJpegStreamSource& src, TStream& stream, bool* abortFlag,
                   const std::string* name) {
    src.pub.init_source = sourceInit;
    src.pub.fill_input_buffer = sourceFill;
    src.pub.skip_input_data = sourceSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = sourceTerm;
    // An empty buffer makes the library call sourceFill before it takes a byte; re-pointing the
    // source thus drops what was left of the old stream.
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = nullptr;
    src.Stream = &stream;
    src.Held = dynamic_cast<TBytesStream*>(&stream);
    src.AbortFlag = abortFlag;
    src.Name = name;
    src.StartOfFile = true;
    src.EndedAt = -1;
    c->src = &src.pub;
    // Needs the decoder's err to be set already. JpegInitErrorMgr clears this field, so calling it
    // later would lose the warning positions.
    managerOf(reinterpret_cast<j_common_ptr>(c)).Source = &src;
}

void JpegStreamDest(j_compress_ptr c, TJpegStreamDestination& dest, TStream& stream, bool* abortFlag,
                    const std::string* name) {
    // A record used for another encode keeps its buffer and allocates nothing.
    if (dest.Buffer.size() != kJpegIoBufferSize) dest.Buffer.assign(kJpegIoBufferSize, 0);
    dest.pub.init_destination = destinationInit;
    dest.pub.empty_output_buffer = destinationEmpty;
    dest.pub.term_destination = destinationTerm;
    dest.Stream = &stream;
    dest.AbortFlag = abortFlag;
    dest.Failed = false;
    dest.Name = name;
    c->dest = &dest.pub;
}

}  // namespace zv
