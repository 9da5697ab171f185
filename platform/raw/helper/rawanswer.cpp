// LibRaw on the bytes of one RAW file, answering the RAW library's requests. Each request opens its
// own LibRaw object (an InfoPreview request one for each part): the size query of an Info request
// changes LibRaw's size fields, which must not leak into a later decode or preview.

#include "platform/raw/helper/rawanswer.h"

#include <libraw/libraw.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/raw/rawlib.h"
#include "platform/system/helperprocess.h"

namespace zv {

namespace {

// The file in memory, remembering whether a decoder asked for bytes past its end: LibRaw fills
// what a truncated file lacks with zeros and may still report success, so a picture whose data ran
// out is refused here.
class CheckedBuffer : public LibRaw_buffer_datastream {
public:
    CheckedBuffer(const uint8_t* data, size_t size) : LibRaw_buffer_datastream(const_cast<uint8_t*>(data), size) {}
    int read(void* ptr, size_t sz, size_t nmemb) override {
        const INT64 left = size() - tell();
        if (left < 0 || static_cast<uint64_t>(left) / (sz ? sz : 1) < nmemb) ranOut = true;
        return LibRaw_buffer_datastream::read(ptr, sz, nmemb);
    }
    int get_char() override {
        const int c = LibRaw_buffer_datastream::get_char();
        if (c < 0) ranOut = true;
        return c;
    }
    bool ranOut = false;
};

// The processed picture in LibRaw's image, walked in the picture's final turn.
struct TurnedPicture {
    ushort (*image)[4] = nullptr;
    int32_t colors = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t first = 0;
    int64_t columnStep = 0;
    int64_t rowStep = 0;
};

// LibRaw with a look at the thumbnail that identify found, before it is unpacked.
class CheckedLibRaw : public LibRaw {
public:
    CheckedLibRaw() : LibRaw(LIBRAW_OPTIONS_NONE) {}

    // Where the processed picture lies in LibRaw's image, in its final turn, the way LibRaw's own
    // output stage walks it: a pixel's index is first + row * rowStep + column * columnStep.
    TurnedPicture turnedPicture() {
        auto& s = imgdata.sizes;
        TurnedPicture pic;
        pic.image = imgdata.image;
        pic.colors = imgdata.idata.colors;
        const ushort keepIH = s.iheight, keepIW = s.iwidth, keepH = s.height, keepW = s.width;
        // LibRaw's index arithmetic reads these; after a stretch for the pixel aspect only
        // the outer sizes are current.
        s.iheight = s.height;
        s.iwidth = s.width;
        if (s.flip & 4) std::swap(s.height, s.width);
        pic.width = s.width;
        pic.height = s.height;
        pic.first = flip_index(0, 0);
        pic.columnStep = flip_index(0, 1) - pic.first;
        pic.rowStep = flip_index(1, 0) - flip_index(0, s.width);
        // The step from the end of one row to the start of the next, made a whole row's step.
        pic.rowStep += pic.columnStep * s.width;
        s.iheight = keepIH, s.iwidth = keepIW, s.height = keepH, s.width = keepW;
        return pic;
    }

    // Null when the thumbnail may be unpacked, else why not. LibRaw 0.20 reads a bitmap thumbnail's
    // declared length (for a layered one, once per colour plane) into a buffer sized from its width
    // and height, so a declared length larger than those allow overruns the heap; every thumbnail
    // must also lie within the file.
    const char* thumbnailMisfit(int64_t fileBytes, const TDecodeLimits& limits) const {
        const libraw_thumbnail_t& t = imgdata.thumbnail;
        int64_t components = 0;
        int64_t sampleBytes = 0;
        int64_t planes = 1;
        if (write_thumb == &CheckedLibRaw::jpeg_thumb) {
            // Compressed: its length has nothing to do with its size.
        } else if (write_thumb == &CheckedLibRaw::ppm_thumb) {
            components = 3, sampleBytes = 1;
        } else if (write_thumb == &CheckedLibRaw::ppm16_thumb) {
            components = 3, sampleBytes = 2;
        } else if (write_thumb == &CheckedLibRaw::layer_thumb) {
            // One plane of bytes per colour, the declared length being one plane's; the number of
            // colours sits above the sample bits.
            planes = libraw_internal_data.unpacker_data.thumb_misc >> 5, components = 1, sampleBytes = 1;
            if (planes < 1) return "the preview has no colour planes";
        } else if (write_thumb == &CheckedLibRaw::rollei_thumb) {
            components = 1, sampleBytes = 2;  // 5-6-5 bit pixels
        } else {
            // The loaders that decode a small raw picture read as much as their format says.
            return nullptr;
        }
        const int64_t offset = libraw_internal_data.internal_data.toffset;
        const int64_t length = t.tlength;
        const int64_t read = CheckedMul(length, planes);
        if (length <= 0 || read < 0 || offset < 0 || offset > fileBytes || read > fileBytes - offset)
            return "the preview does not lie within the file";
        if (components == 0) return nullptr;
        if (!WithinPixelBudget(t.twidth, t.theight, limits) ||
            int64_t(t.twidth) * t.theight > limits.MaxRawPreviewPixels)
            return "the preview's size is not usable";
        const int64_t room = CheckedMul(CheckedMul(int64_t(t.twidth) * t.theight, components), sampleBytes);
        if (room < 0 || length > room) return "the preview's length does not fit its size";
        return nullptr;
    }
};

// LibRaw's object is some 750 KB, cleared whole by its constructor, and an InfoPreview request
// makes two. A thread makes them in one block of a huge page that it keeps: the clearing then costs
// one address translation instead of nearly two hundred, which in the decoder process are page
// walks anew after every switch into it (a switch between processes drops the translations of the
// one before). Where huge pages are off, the kept block still spares the pages being made again.
// An object that does not fit, or one made while the block holds another, goes on the heap.
class LibRawRoom {
public:
    // The block for an object of that size, or null.
    void* take(size_t bytes) {
        if (used_ || bytes > kBytes || !reserve()) return nullptr;
        used_ = true;
        return block_.data();
    }
    bool holds(const void* p) const { return p && p == block_.data(); }
    // After the object in the block has gone.
    void release() { used_ = false; }

private:
    static constexpr size_t kBytes = size_t(2) << 20;

    // A pixel store of a huge page's size is one aligned huge page.
    bool reserve() {
        if (!block_.empty()) return true;
        try {
            block_ = TPixelStore(int64_t(kBytes));
        } catch (const EOutOfMemory&) {
            return false;
        }
        return true;
    }

    TPixelStore block_;
    bool used_ = false;
};

thread_local LibRawRoom libRawRoom;

struct LibRawDrop {
    void operator()(CheckedLibRaw* raw) const {
        if (!libRawRoom.holds(raw)) {
            delete raw;
            return;
        }
        raw->~CheckedLibRaw();
        libRawRoom.release();
    }
};
using LibRawOwner = std::unique_ptr<CheckedLibRaw, LibRawDrop>;

LibRawOwner makeLibRaw() {
    void* at = libRawRoom.take(sizeof(CheckedLibRaw));
    if (!at) return LibRawOwner(new CheckedLibRaw());
    try {
        return LibRawOwner(new (at) CheckedLibRaw());
    } catch (...) {
        libRawRoom.release();
        throw;
    }
}

// LibRaw's default report of a data error prints to the standard error; the answer is enough.
void quietDataError(void* /*data*/, const char* /*file*/, const int /*offset*/) {}

// The request's limits in the decode limits' terms, the caps of the decoder's own checks.
TDecodeLimits limitsOf(const TRawRequestLimits& rq) {
    TDecodeLimits l;
    l.PixelBudget = rq.PixelBudget;
    l.MaxRawFileBytes = rq.MaxFileBytes;
    l.MaxRawPreviewPixels = rq.MaxPreviewPixels;
    l.RawMemoryMb = rq.MemoryMb;
    return l;
}

struct Decoder {
    explicit Decoder(const TRawRequestLimits& requestLimits) : limits(limitsOf(requestLimits)) {}
    const TDecodeLimits limits;  // the request's
    std::unique_ptr<CheckedBuffer> stream;
    LibRawOwner raw;  // after the stream: LibRaw reads it until it goes
    int64_t fileBytes = 0;
    std::string message;

    // True when the picture's data ran out since the last reset.
    bool truncated() const { return stream && stream->ranOut; }
    void resetTruncation() {
        if (stream) stream->ranOut = false;
    }

    // Lets go of LibRaw and the file, LibRaw first.
    void close() {
        raw.reset();
        stream.reset();
        message.clear();
    }

    // Opens the file through LibRaw and checks the sizes it reports; false with a message.
    bool open(const uint8_t* file, size_t size) {
        if (!file || size == 0 || limits.MaxRawFileBytes <= 0 ||
            static_cast<uint64_t>(size) > static_cast<uint64_t>(limits.MaxRawFileBytes)) {
            message = "the RAW file cannot be read";
            return false;
        }
        fileBytes = static_cast<int64_t>(size);
        raw = makeLibRaw();
        raw->imgdata.params.max_raw_memory_mb = limits.RawMemoryMb;
        raw->set_dataerror_handler(quietDataError, nullptr);
        stream = std::make_unique<CheckedBuffer>(file, size);
        const int rc = raw->open_datastream(stream.get());
        if (rc != LIBRAW_SUCCESS) {
            message = libraw_strerror(rc);
            return false;
        }
        const auto& s = raw->imgdata.sizes;
        if (!WithinPixelBudget(s.raw_width, s.raw_height, limits) || !WithinPixelBudget(s.width, s.height, limits)) {
            message = "the RAW picture is too large";
            return false;
        }
        return true;
    }
};

// One answer through the sink: Begin once, then exactly the payload it announced.
class Reply {
public:
    explicit Reply(TRawAnswerSink& sink) : sink_(sink) {}

    bool begin(TRawAnswer answer, const Decoder& d, const std::string& message) {
        answer.Magic = kRawWireMagic;
        answer.Frame = TRawFrame::Answer;
        std::string_view make;
        std::string_view model;
        if (d.raw) {
            make = clip(d.raw->imgdata.idata.make);
            model = clip(d.raw->imgdata.idata.model);
        }
        const std::string_view text = clip(message);
        answer.TextBytes[0] = static_cast<uint32_t>(make.size());
        answer.TextBytes[1] = static_cast<uint32_t>(model.size());
        answer.TextBytes[2] = static_cast<uint32_t>(text.size());
        begun_ = true;
        left_ = answer.PayloadBytes;
        ok_ = sink_.Begin(answer, make, model, text);
        return ok_;
    }
    bool fail(const Decoder& d, const std::string& message) {
        TRawAnswer answer;
        answer.Result = -1;
        return begin(answer, d, message.empty() ? std::string("the RAW file cannot be decoded") : message);
    }
    bool payload(const uint8_t* bytes, size_t count) {
        if (!ok_ || count > left_) return ok_ = false;
        left_ -= count;
        return ok_ = sink_.Payload(bytes, count);
    }
    bool begun() const { return begun_; }
    // True once the answer and all of its payload went out.
    bool whole() const { return begun_ && ok_ && left_ == 0; }

private:
    static std::string_view clip(std::string_view text) {
        text = text.substr(0, std::min<size_t>(text.find('\0'), kRawMaxAnswerText));
        return text;
    }
    TRawAnswerSink& sink_;
    bool begun_ = false;
    bool ok_ = false;
    uint64_t left_ = 0;
};

// The decoded picture's size, as the full decode will deliver it (pixel aspect and turn applied).
bool outputSize(LibRaw& raw, int32_t& width, int32_t& height, const TDecodeLimits& limits) {
    if (raw.adjust_sizes_info_only() != LIBRAW_SUCCESS) return false;
    width = raw.imgdata.sizes.iwidth;
    height = raw.imgdata.sizes.iheight;
    return WithinPixelBudget(width, height, limits);
}

// The answer to Info, not yet sent; false with the message in d when the size is not usable.
bool infoOf(Decoder& d, TRawAnswer& a) {
    // Taken before the size query, which may turn the sizes.
    a.Flip = d.raw->imgdata.sizes.flip;
    a.ThumbFormat = d.raw->imgdata.thumbnail.tformat;
    if (!outputSize(*d.raw, a.Width, a.Height, d.limits)) {
        d.message = "the picture size is not usable";
        return false;
    }
    a.Result = 0;
    return true;
}

void answerInfo(Decoder& d, Reply& reply) {
    TRawAnswer a;
    if (!infoOf(d, a))
        reply.fail(d, d.message);
    else
        reply.begin(a, d, "");
}

using ImageOwner = std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)>;

// The embedded preview: a JPEG as it is stored, a bitmap as a binary PPM (P6) of 8-bit samples,
// grey ones repeated, 16-bit ones cut to their high byte. With info (an InfoPreview request) the
// preview is added to that answer, and a file without a usable one gets that answer alone, with
// PreviewKind 0 and the reason as its message.
void answerPreview(Decoder& d, Reply& reply, const TRawAnswer* info) {
    auto refuse = [&](const std::string& why) {
        if (info)
            reply.begin(*info, d, why);
        else
            reply.fail(d, why);
    };
    CheckedLibRaw& raw = *d.raw;
    if (const char* misfit = raw.thumbnailMisfit(d.fileBytes, d.limits)) {
        refuse(misfit);
        return;
    }
    d.resetTruncation();
    if (raw.unpack_thumb() != LIBRAW_SUCCESS || d.truncated()) {
        refuse("no preview picture");
        return;
    }
    const auto& t = raw.imgdata.thumbnail;
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && !WithinPixelBudget(t.twidth, t.theight, d.limits)) {
        refuse("the preview's size is not usable");
        return;
    }
    int err = 0;
    libraw_processed_image_t* made = raw.dcraw_make_mem_thumb(&err);
    if (!made) {
        refuse(libraw_strerror(err));
        return;
    }
    ImageOwner image(made, LibRaw::dcraw_clear_mem);
    TRawAnswer a = info ? *info : TRawAnswer();
    a.Result = 0;
    if (image->type == LIBRAW_IMAGE_JPEG) {
        if (image->data_size == 0 || image->data_size > RawMaxPreviewBytes(d.limits.MaxRawPreviewPixels)) {
            refuse("the preview's size is not usable");
            return;
        }
        a.PreviewKind = kRawPreviewJpeg;
        a.PayloadBytes = image->data_size;
        if (reply.begin(a, d, "")) reply.payload(image->data, image->data_size);
        return;
    }
    if (image->type != LIBRAW_IMAGE_BITMAP || (image->colors != 1 && image->colors != 3) ||
        (image->bits != 8 && image->bits != 16) || !WithinPixelBudget(image->width, image->height, d.limits) ||
        int64_t(image->width) * image->height > d.limits.MaxRawPreviewPixels) {
        refuse("the preview is of no usable kind");
        return;
    }
    const int64_t bytesPer = image->bits / 8;
    const int64_t need = CheckedMul(CheckedMul(image->width, image->height), image->colors * bytesPer);
    if (need < 0 || need > static_cast<int64_t>(image->data_size)) {
        refuse("the preview is shorter than its size");
        return;
    }
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", image->width, image->height);
    a.PreviewKind = kRawPreviewPpm;
    a.PayloadBytes = static_cast<uint64_t>(n) + uint64_t(image->width) * image->height * 3;
    if (!reply.begin(a, d, "") || !reply.payload(reinterpret_cast<const uint8_t*>(header), static_cast<size_t>(n)))
        return;
    std::vector<uint8_t> row(static_cast<size_t>(image->width) * 3);
    const uint8_t* src = image->data;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int k = image->colors == 1 ? 0 : c;
                // Samples of 16 bits are stored in the machine's byte order.
                uint8_t v = src[(x * image->colors + k) * bytesPer];
                if (bytesPer == 2) {
                    uint16_t w;
                    std::memcpy(&w, src + (x * image->colors + k) * 2, 2);
                    v = static_cast<uint8_t>(w >> 8);
                }
                row[static_cast<size_t>(x) * 3 + c] = v;
            }
        }
        if (!reply.payload(row.data(), row.size())) return;
        src += image->width * image->colors * bytesPer;
    }
}

int progressRelay(void* data, enum LibRaw_progress stage, int iteration, int expected) {
    static_cast<TRawAnswerSink*>(data)->Progress(static_cast<int32_t>(stage), iteration, expected);
    return 0;
}

// The whole picture, linear 16-bit red, green, blue and an unused fourth sample per pixel, in the
// picture's final turn: LibRaw's own output stage (its white point and gamma) is left out, because
// the brightness and the tone curve are the host's decisions.
void answerDecode(Decoder& d, const TRawRequest& rq, TRawAnswerSink& sink, Reply& reply) {
    CheckedLibRaw& raw = *d.raw;
    auto& p = raw.imgdata.params;
    p.use_camera_wb = rq.CameraWB ? 1 : 0;
    // Film scanner NEFs hold full-range 16-bit data: LibRaw's guessed saturation level for them is
    // far too low and the picture comes out almost white.
    if (std::strstr(raw.imgdata.idata.model, "COOLSCAN")) p.user_sat = 65535;
    raw.set_progress_handler(progressRelay, &sink);
    d.resetTruncation();
    int rc = raw.unpack();
    if (rc == LIBRAW_SUCCESS && d.truncated()) rc = LIBRAW_IO_ERROR;
    if (rc == LIBRAW_SUCCESS) rc = raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS) {
        reply.fail(d, libraw_strerror(rc));
        return;
    }
    const TurnedPicture pic = raw.turnedPicture();
    if (!pic.image || (pic.colors != 1 && pic.colors != 3) || pic.width <= 0 || pic.height <= 0 ||
        pic.width > rq.RoomWidth || pic.height > rq.RoomHeight) {
        reply.fail(d, "the decoded picture does not fit the bitmap");
        return;
    }
    TRawAnswer a;
    a.Result = 0;
    a.Width = pic.width;
    a.Height = pic.height;
    a.PayloadBytes = uint64_t(pic.width) * uint64_t(pic.height) * kRawDecodePixelBytes;
    if (!reply.begin(a, d, "")) return;
    std::vector<uint16_t> row(static_cast<size_t>(pic.width) * 4);
    for (int32_t y = 0; y < pic.height; ++y) {
        int64_t at = pic.first + int64_t(y) * pic.rowStep;
        for (int32_t x = 0; x < pic.width; ++x, at += pic.columnStep) {
            const uint16_t* s = pic.image[at];
            uint16_t* t = &row[static_cast<size_t>(x) * 4];
            // A grey picture repeats its one sample, so that the host sees three alike.
            t[0] = s[0];
            t[1] = pic.colors == 3 ? s[1] : s[0];
            t[2] = pic.colors == 3 ? s[2] : s[0];
            t[3] = 0;
        }
        if (!reply.payload(reinterpret_cast<const uint8_t*>(row.data()), row.size() * sizeof(uint16_t))) return;
    }
}

// Info and Preview in one answer. The preview is read by LibRaw opened anew, as a Preview request's
// is: the size query of Info changes LibRaw's size fields.
void answerInfoPreview(Decoder& d, const uint8_t* file, size_t fileBytes, Reply& reply) {
    TRawAnswer info;
    if (!infoOf(d, info)) {
        reply.fail(d, d.message);
        return;
    }
    try {
        d.close();
        if (d.open(file, fileBytes))
            answerPreview(d, reply, &info);
        else
            reply.begin(info, d, d.message);
    } catch (const std::exception& e) {
        // Out of memory on the preview: the size still stands.
        if (!reply.begun()) reply.begin(info, d, e.what());
    }
}

// ---- The socket

// The answer goes out in few large sends: the record, its texts and the payload gather in a buffer
// that is sent when it fills and when the answer is complete (progress frames send what is
// gathered first). Each send wakes the other side, and a preview written row by row would wake it
// once a row. A payload that fits the answer room the request offered is written there instead,
// and the record, sent once the payload is in place, says so: the socket then carries a hundred
// bytes, not the preview.
class SocketSink : public TRawAnswerSink {
public:
    SocketSink(int fd, uint8_t* room, uint64_t roomBytes) : fd_(fd), room_(room), roomBytes_(room ? roomBytes : 0) {}
    void Progress(int32_t Stage, int32_t Done, int32_t Total) override {
        TRawAnswer f;
        f.Frame = TRawFrame::Progress;
        f.Stage = Stage;
        f.Done = Done;
        f.Total = Total;
        gather(&f, sizeof f);
        flush();
    }
    bool Begin(const TRawAnswer& Answer, std::string_view Make, std::string_view Model,
               std::string_view Message) override {
        TRawAnswer a = Answer;
        shared_ = a.PayloadBytes > 0 && a.PayloadBytes <= roomBytes_;
        a.PayloadShared = shared_ ? 1 : 0;
        gather(&a, sizeof a);
        gather(Make.data(), Make.size());
        gather(Model.data(), Model.size());
        gather(Message.data(), Message.size());
        left_ = a.PayloadBytes;
        at_ = 0;
        if (left_ == 0) flush();
        return ok_;
    }
    bool Payload(const uint8_t* Bytes, size_t Count) override {
        if (shared_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, Count));
            std::memcpy(room_ + at_, Bytes, n);
            at_ += n;
            left_ -= n;
            if (left_ == 0) flush();
            return ok_;
        }
        left_ -= std::min<uint64_t>(left_, Count);
        if (Count >= kBufferBytes) {
            flush();
            ok_ = ok_ && HelperSendAll(fd_, Bytes, Count);
        } else {
            gather(Bytes, Count);
        }
        if (left_ == 0) flush();
        return ok_;
    }
    bool ok() const { return ok_ && buffer_.empty(); }

private:
    static constexpr size_t kBufferBytes = size_t(1) << 20;

    void gather(const void* bytes, size_t count) {
        if (buffer_.size() + count > kBufferBytes) flush();
        const auto* p = static_cast<const uint8_t*>(bytes);
        buffer_.insert(buffer_.end(), p, p + count);
    }
    void flush() {
        ok_ = ok_ && HelperSendAll(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    int fd_;
    uint8_t* room_;
    uint64_t roomBytes_;
    bool shared_ = false;
    bool ok_ = true;
    uint64_t left_ = 0;
    uint64_t at_ = 0;
    std::vector<uint8_t> buffer_;
};

// The descriptors that came with a request: at most one per kind of memory file.
struct Attached {
    int fds[2] = {-1, -1};
    int count = 0;
    ~Attached() {
        for (int i = 0; i < count; ++i) ::close(fds[i]);
    }
};

// The next request and the memory files that came with it; false at the end of requests or on a
// broken one.
bool receiveRequest(int fd, TRawRequest& rq, Attached& attached, bool& broken) {
    broken = false;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec io{&rq, sizeof rq};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (n < 0 && errno == EINTR);
    bool extra = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (attached.count < 2)
                attached.fds[attached.count++] = got;
            else
                ::close(got), extra = true;
        }
    }
    if (n == 0) return false;
    const uint32_t kinds = rq.Attached;
    const int expected = ((kinds & kRawAttachFile) ? 1 : 0) + ((kinds & kRawAttachAnswerRoom) ? 1 : 0);
    broken = n != static_cast<ssize_t>(sizeof rq) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || extra ||
             rq.Magic != kRawWireMagic || (kinds & ~(kRawAttachFile | kRawAttachAnswerRoom)) != 0 ||
             attached.count != expected;
    return !broken;
}

// The decoder's mapping of a memory file of the other side, taken whole when a request brings the
// file and kept for the requests after it.
class KeptFile {
public:
    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() { release(); }

    // Maps fd in place of the file before; false when it is no memory file that may be mapped.
    // Writable is the answer room. The RAW file is mapped with all its pages at once: LibRaw reads
    // much of it, and page by page each first touch would be a fault of its own. The answer room
    // is sparse and gets its pages as payloads fill them. Shared, so that a kept mapping shows
    // what the other side wrote into the memory file since.
    bool take(int fd, bool writable, uint64_t largest) {
        release();
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<uint64_t>(st.st_size) > largest)
            return false;
        const size_t size = static_cast<size_t>(st.st_size);
        void* m = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         writable ? MAP_SHARED : MAP_SHARED | MAP_POPULATE, fd, 0);
        if (m == MAP_FAILED) return false;
        map_ = static_cast<uint8_t*>(m);
        size_ = size;
        return true;
    }
    uint8_t* data() const { return map_; }
    uint64_t size() const { return size_; }
    // After the answer: a memory file longer than the other side keeps is not kept either.
    void done(uint64_t kept) {
        if (size_ > kept) release();
    }

private:
    void release() {
        if (map_) ::munmap(map_, size_);
        map_ = nullptr;
        size_ = 0;
    }

    uint8_t* map_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

bool RawAnswerRequest(const TRawRequest& Request, const uint8_t* File, size_t FileBytes, TRawAnswerSink& Sink) {
    Reply reply(Sink);
    Decoder d(Request.Limits);
    try {
        if (!d.open(File, FileBytes)) {
            reply.fail(d, d.message);
        } else if (Request.Ask == TRawAsk::Info) {
            answerInfo(d, reply);
        } else if (Request.Ask == TRawAsk::Preview) {
            answerPreview(d, reply, nullptr);
        } else if (Request.Ask == TRawAsk::InfoPreview) {
            answerInfoPreview(d, File, FileBytes, reply);
        } else if (Request.Ask == TRawAsk::Decode) {
            answerDecode(d, Request, Sink, reply);
        } else {
            reply.fail(d, "unknown request");
        }
    } catch (const std::exception& e) {
        // Out of memory, mostly; an answer under way is cut short, which voids it.
        if (!reply.begun()) reply.fail(d, e.what());
    }
    return reply.whole();
}

int RawServe(int Fd) {
    // The memory files stay mapped: the other side sends the RAW file's again only when it made a
    // new one (for a longer file), and its answer room once; mapping them anew would set up (and
    // after the answer tear down) their page tables for every request.
    KeptFile input;
    KeptFile room;
    for (;;) {
        TRawRequest rq;
        bool broken = false;
        {
            Attached attached;
            if (!receiveRequest(Fd, rq, attached, broken)) return broken ? 1 : 0;
            int next = 0;
            // The memory files are bounded by the limits the request carries.
            const uint64_t longestFile = static_cast<uint64_t>(std::max<int64_t>(0, rq.Limits.MaxFileBytes));
            if ((rq.Attached & kRawAttachFile) &&
                !input.take(attached.fds[next++], false, longestFile + kRawFileRoomStep))
                return 1;
            const bool decode = rq.Ask == TRawAsk::Decode;
            const uint64_t longestRoom =
                decode ? RawMaxPictureRoomBytes(rq.Limits.PixelBudget) : RawAnswerRoomBytes(rq.Limits.MaxPreviewPixels);
            if ((rq.Attached & kRawAttachAnswerRoom) && !room.take(attached.fds[next++], true, longestRoom)) return 1;
            // A decode's picture room is filled whole: its pages are made in one call.
            if (decode && room.data() && rq.AnswerRoomBytes > 0)
                ::madvise(room.data(), static_cast<size_t>(rq.AnswerRoomBytes), MADV_POPULATE_WRITE);
        }
        if (!input.data() || rq.FileBytes == 0 || rq.Limits.MaxFileBytes <= 0 ||
            rq.FileBytes > static_cast<uint64_t>(rq.Limits.MaxFileBytes) || rq.FileBytes > input.size() ||
            rq.AnswerRoomBytes > room.size())
            return 1;
        SocketSink sink(Fd, rq.AnswerRoomBytes > 0 ? room.data() : nullptr, rq.AnswerRoomBytes);
        const bool whole = RawAnswerRequest(rq, input.data(), rq.FileBytes, sink);
        input.done(kRawKeptInputBytes);
        // A picture room serves one decode: kept mapped, its pages would outlive the other side's.
        if (rq.Ask == TRawAsk::Decode) room.done(0);
        // An answer cut short leaves the other side waiting for the rest: ending tells it.
        if (!whole || !sink.ok()) return 1;
    }
}

}  // namespace zv
