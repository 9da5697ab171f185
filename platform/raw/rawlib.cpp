// The camera RAW library. The RAW file is read whole through the host's file routines (its size
// from a seek to the end) into a memory file, so every byte LibRaw sees came through the host; the
// decoder process maps that file and answers one request per call. What comes back is checked
// against what was asked before any of it reaches the host: a preview goes out through the
// host's output file, a decode into the host's rows, and neither may exceed its room.

#include "platform/raw/rawlib.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"
#include "platform/raw/rawhelper.h"
#include "platform/system/faultlog.h"

namespace zv {

namespace {

void putText(char* target, std::string_view text) {
    if (!target) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(kRawTextSize - 1));
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

}  // namespace

// The RAW file in a memory file, read whole through the host's routines. A work record keeps its
// memory file from one request to the next: the next load of the folder reads a file of much the
// same size, so the pages (fresh ones cost a fault each, very dearly under some hypervisors) are
// made once, and the decoder process, which keeps its mapping, is handed the memory file only
// when it is a new one. A file longer than any kept one gets a fresh memory file whose pages are
// all made in one call; the request tells the decoder how much of the memory file is the RAW file.
// Its length is sealed, so that the process, which could be running code of a hostile file's
// making, cannot shorten it under the mapping this side writes into.
class TRawInput {
public:
    TRawInput() = default;
    TRawInput(const TRawInput&) = delete;
    TRawInput& operator=(const TRawInput&) = delete;
    ~TRawInput() { release(); }

    // False when the file cannot be read whole or is longer than maxBytes (the caller's limit).
    bool read(const TRawFileCallbacks* io, int64_t maxBytes) {
        size_ = 0;
        if (!io || !io->Input || !io->FSeek || !io->FTell || !io->FRead) return false;
        if (io->FSeek(io->Input, 0, 2) != 0) return false;
        const int64_t size = io->FTell(io->Input);
        if (size <= 0 || size > maxBytes) return false;
        if (io->FSeek(io->Input, 0, 0) != 0) return false;
        if (static_cast<uint64_t>(size) > room_ && !make(static_cast<size_t>(size))) return false;
        int64_t done = 0;
        while (done < size) {
            const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, int64_t(1) << 20));
            const int32_t got = io->FRead(map_ + done, 1, chunk, io->Input);
            if (got <= 0) break;
            done += got;
        }
        if (done != size) return false;
        size_ = static_cast<size_t>(size);
        return true;
    }
    // After a request: a memory file larger than a work record keeps is given back.
    void done() {
        if (room_ > kRawKeptInputBytes) release();
    }
    TRawMemoryFile file() const { return TRawMemoryFile{fd_, map_, serial_}; }
    const uint8_t* data() const { return map_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kRoomStep = static_cast<size_t>(kRawFileRoomStep);

    bool make(size_t size) {
        static std::atomic<uint64_t> made{0};
        release();
        const size_t room = (size + kRoomStep - 1) / kRoomStep * kRoomStep;
        fd_ = ::memfd_create("zalvisoma-raw-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        void* map = MAP_FAILED;
        if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(room)) == 0 &&
            ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            map = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            release();
            return false;
        }
        map_ = static_cast<uint8_t*>(map);
        room_ = room;
        serial_ = ++made;
        // All pages at once instead of a fault for each page the read touches first; a kernel
        // without it faults them in as before.
        ::madvise(map_, room_, MADV_POPULATE_WRITE);
        return true;
    }
    void release() {
        if (map_) ::munmap(map_, room_);
        if (fd_ >= 0) ::close(fd_);
        map_ = nullptr;
        fd_ = -1;
        room_ = 0;
        size_ = 0;
    }

    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t room_ = 0;
    size_t size_ = 0;
    uint64_t serial_ = 0;
};

// The preview that came with the picture's size (an InfoPreview request), kept for the preview
// call of the same load, which then reads neither the file again nor asks the decoder: the bridge
// asks for the size and then for the preview of the file it has just opened. The call takes it
// only for the file of the same name, length and first bytes, and only once.
class TRawKeptPreview {
public:
    // The longest start of the file that is compared.
    static constexpr size_t kHeadBytes = 4096;

    void forget() {
        valid = false;
        bytes.clear();
        shared = nullptr;
        sharedBytes = 0;
    }
    // The preview's bytes: those kept here, or those in the decoder's answer room, which the
    // decoder fills only while it answers a request.
    const uint8_t* data() const { return shared ? shared : bytes.data(); }
    size_t size() const { return shared ? sharedBytes : bytes.size(); }

    bool valid = false;
    std::string fileName;
    uint64_t fileBytes = 0;
    std::vector<uint8_t> head;
    uint8_t kind = 0;  // 0: the file has no usable preview
    std::vector<uint8_t> bytes;
    const uint8_t* shared = nullptr;
    size_t sharedBytes = 0;
    std::string make;
    std::string model;
    std::string message;
};

namespace {

int32_t writeAll(const TRawFileCallbacks* io, const uint8_t* bytes, size_t count) {
    if (!io->Output || !io->FWrite) return -1;
    size_t done = 0;
    while (done < count) {
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(count - done, size_t(1) << 20));
        if (io->FWrite(bytes + done, 1, chunk, io->Output) != chunk) return -1;
        done += static_cast<size_t>(chunk);
    }
    return 0;
}

// The white level when the brightness is not taken from the picture: the whole 16-bit range.
constexpr uint16_t kFullRangeLevel = 8192;
// A level below this (a nearly black middle of the picture) would blow every other pixel out to
// white; it is raised to this, an eighth of a percent of the range.
constexpr uint16_t kLowestLevel = 32;

// The library's tone stage on a decoded picture (rows of kRawDecodePixelBytes pixels): the host
// counts the histogram of the middle of the picture, picks the white level from it (with the
// automatic brightness of the options) and builds the tone table for that level, and every sample
// is mapped through the table into the rows, blue, green, red.
void shapePicture(const TRawHostCallbacks* host, const TRawDecodeOptions& options, const uint16_t* picture,
                  int32_t width, int32_t height, uint8_t** rows) {
    uint16_t level = kFullRangeLevel;
    if (options.AutoBright && host && host->Histogram && host->Level) {
        std::vector<uint32_t> histogram(4 * size_t(8192), 0);
        host->Histogram(host, histogram.data(), 0, 0, width, height, 3, 1, picture);
        level = std::max(host->Level(host, histogram.data(), 0, 0, 3, 1, options.ClipFraction), kLowestLevel);
    }
    std::vector<uint8_t> table(65536);
    if (host && host->ToneCurve) {
        host->ToneCurve(host, table.data(), static_cast<float>(level), options.Brightness, 0);
    } else {
        // A host without a tone curve gets the samples as they are, linear.
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i >> 8);
    }
    const uint8_t* t = table.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* p = picture + size_t(y) * size_t(width) * 4;
        uint8_t* row = rows[y];
        for (int32_t x = 0; x < width; ++x, p += 4, row += 3) {
            row[0] = t[p[2]];
            row[1] = t[p[1]];
            row[2] = t[p[0]];
        }
    }
}

// Takes one answer for the host: checks it against the request and passes its payload on; a
// decode's picture goes through the tone stage into the rows once it is whole.
class Taker : public TRawAnswerSink {
public:
    Taker(const TRawRequest& request, const TDecodeLimits& limits, const TRawFileCallbacks* io,
          const TRawHostCallbacks* host, uint8_t** rows, TRawKeptPreview* keep = nullptr,
          const TRawDecodeOptions* options = nullptr)
        : request_(request), limits_(limits), io_(io), host_(host), rows_(rows), keep_(keep), options_(options) {}

    void Progress(int32_t Stage, int32_t Done, int32_t Total) override {
        if (request_.Ask == TRawAsk::Decode && host_ && host_->Progress)
            host_->Progress(Stage, Total, Done, host_->User, "RAW");
    }

    bool Begin(const TRawAnswer& Answer, std::string_view Make, std::string_view Model,
               std::string_view Message) override {
        if (begun_ || Make.size() > kRawMaxAnswerText || Model.size() > kRawMaxAnswerText ||
            Message.size() > kRawMaxAnswerText || !fits(Answer))
            return false;
        begun_ = true;
        answer = Answer;
        make = Make;
        model = Model;
        message = Message;
        left_ = Answer.PayloadBytes;
        if (request_.Ask == TRawAsk::InfoPreview && Answer.PayloadShared == 0)
            keep_->bytes.reserve(static_cast<size_t>(Answer.PayloadBytes));
        if (request_.Ask == TRawAsk::Decode && Answer.Result == 0 && Answer.PayloadShared == 0)
            picture_ = AllocateBytesUninit(static_cast<int64_t>(Answer.PayloadBytes));
        return true;
    }

    bool Payload(const uint8_t* Bytes, size_t Count) override {
        if (!begun_ || Count > left_) return false;
        left_ -= Count;
        if (request_.Ask == TRawAsk::Preview) return writeAll(io_, Bytes, Count) == 0;
        if (request_.Ask == TRawAsk::InfoPreview) {
            keep_->bytes.insert(keep_->bytes.end(), Bytes, Bytes + Count);
            return true;
        }
        // Decode: the picture, gathered until it is whole.
        std::memcpy(picture_.get() + at_, Bytes, Count);
        at_ += Count;
        if (left_ == 0) shape(picture_.get());
        return true;
    }

    bool SharedPayload(const uint8_t* Bytes, size_t Count) override {
        // A decode's picture is shaped where it lies, in the picture room.
        if (request_.Ask == TRawAsk::Decode) {
            if (!begun_ || Count != left_ || reinterpret_cast<uintptr_t>(Bytes) % alignof(uint16_t) != 0) return false;
            left_ = 0;
            shape(Bytes);
            return true;
        }
        // The preview that is kept stays in the answer room until the preview call writes it out.
        if (request_.Ask != TRawAsk::InfoPreview || !keep_->bytes.empty()) return Payload(Bytes, Count);
        if (!begun_ || Count != left_) return false;
        left_ = 0;
        keep_->shared = Bytes;
        keep_->sharedBytes = Count;
        return true;
    }

    // True when the answer came whole.
    bool whole() const { return begun_ && left_ == 0; }

    void shape(const uint8_t* picture) {
        shapePicture(host_, *options_, reinterpret_cast<const uint16_t*>(picture), answer.Width, answer.Height, rows_);
    }

    TRawAnswer answer;
    std::string make;
    std::string model;
    std::string message;

private:
    bool fits(const TRawAnswer& a) const {
        if (a.Result != 0) return a.PayloadBytes == 0;
        switch (request_.Ask) {
            case TRawAsk::Info:
                return a.PayloadBytes == 0 && WithinPixelBudget(a.Width, a.Height, limits_);
            case TRawAsk::InfoPreview:
                if (!WithinPixelBudget(a.Width, a.Height, limits_) || !keep_) return false;
                if (a.PreviewKind == 0) return a.PayloadBytes == 0;
                return (a.PreviewKind == kRawPreviewJpeg || a.PreviewKind == kRawPreviewPpm) && a.PayloadBytes > 0 &&
                       a.PayloadBytes <= RawMaxPreviewBytes(limits_.MaxRawPreviewPixels);
            case TRawAsk::Preview:
                return (a.PreviewKind == kRawPreviewJpeg || a.PreviewKind == kRawPreviewPpm) && a.PayloadBytes > 0 &&
                       a.PayloadBytes <= RawMaxPreviewBytes(limits_.MaxRawPreviewPixels) && io_ && io_->Output;
            case TRawAsk::Decode: {
                if (a.Width <= 0 || a.Height <= 0 || a.Width > request_.RoomWidth || a.Height > request_.RoomHeight ||
                    a.PayloadBytes != uint64_t(a.Width) * uint64_t(a.Height) * kRawDecodePixelBytes || !rows_ ||
                    !options_)
                    return false;
                for (int32_t y = 0; y < a.Height; ++y)
                    if (!rows_[y]) return false;
                return true;
            }
        }
        return false;
    }

    TRawRequest request_;
    const TDecodeLimits& limits_;
    const TRawFileCallbacks* io_;
    const TRawHostCallbacks* host_;
    uint8_t** rows_;
    TRawKeptPreview* keep_;
    const TRawDecodeOptions* options_;
    std::unique_ptr<uint8_t[]> picture_;
    bool begun_ = false;
    uint64_t left_ = 0;
    uint64_t at_ = 0;
};

// Reads the input and runs one request in the work record's process (or in one of its own); kept,
// when given, notes the file's length and start. False when the input cannot be read; raises when
// the process failed.
bool ask(TRawWork* work, TRawRequest request, const TRawFileCallbacks* io, Taker& taker,
         TRawKeptPreview* kept = nullptr) {
    if (work && work->Faulted()) throw Exception("the RAW decoder ended with an earlier request");
    TRawWork own;
    TRawWork& w = work ? *work : own;
    TRawInput& input = w.Input();
    const bool read = input.read(io, w.Limits().MaxRawFileBytes);
    if (read) {
        request.FileBytes = input.size();
        w.Helper().Ask(request, input.file(), taker, w.Limits());
        if (kept) {
            kept->fileBytes = input.size();
            kept->head.assign(input.data(), input.data() + std::min(input.size(), TRawKeptPreview::kHeadBytes));
        }
    }
    input.done();
    if (!read) return false;
    if (!taker.whole()) throw Exception("the RAW decoder's answer was cut short");
    return true;
}

// Runs one entry's work: an exception (the decoder process failed, mostly) becomes the failure
// result with its text in Text3, and is logged with the file's name.
template <class Body>
int32_t guardedEntry(const char* FileName, char* Text3, uint8_t* Failed, Body&& body) {
    try {
        return body();
    } catch (...) {
        // The entry is a C interface: nothing may leave it but the failure result and its text.
        LogCurrentException("RAW library", FileName ? FileName : "");
        putText(Text3, CurrentExceptionReason());
    }
    if (Failed) *Failed = 1;
    return -1;
}

constexpr std::string_view kUnreadable = "the RAW file cannot be read";

// The limits a call works under: its work record's; a call without one (which starts a process of
// its own) has no caller's limits and takes the defaults.
const TDecodeLimits& limitsOf(const TRawWork* work) {
    static const TDecodeLimits defaults;
    return work ? work->Limits() : defaults;
}

// Asks the decoder program and hands its make, model and message to the caller's texts; false,
// with the unreadable-file text and a failed status, when the file could not be read.
bool askAndTell(TRawWork* work, const TRawRequest& request, const TRawFileCallbacks* io, Taker& taker,
                TRawStatus* status, char* text1, char* text2, char* text3, TRawKeptPreview* kept = nullptr) {
    if (!ask(work, request, io, taker, kept)) {
        putText(text3, kUnreadable);
        if (status) status->Code = -1;
        return false;
    }
    putText(text1, taker.make);
    putText(text2, taker.model);
    putText(text3, taker.message);
    return true;
}

// True when the input is the file the kept preview came from: the same name, length and start.
bool sameFile(const TRawKeptPreview& kept, const TRawFileCallbacks* io, const char* fileName) {
    if (!io || !io->Input || !io->FSeek || !io->FTell || !io->FRead || kept.fileName != (fileName ? fileName : ""))
        return false;
    if (io->FSeek(io->Input, 0, 2) != 0 || io->FTell(io->Input) != static_cast<int64_t>(kept.fileBytes) ||
        io->FSeek(io->Input, 0, 0) != 0)
        return false;
    uint8_t head[TRawKeptPreview::kHeadBytes];
    const auto want = static_cast<int32_t>(kept.head.size());
    int32_t got = 0;
    while (got < want) {
        const int32_t n = io->FRead(head + got, 1, want - got, io->Input);
        if (n <= 0) break;
        got += n;
    }
    io->FSeek(io->Input, 0, 0);
    return got == want && std::memcmp(head, kept.head.data(), kept.head.size()) == 0;
}

// The preview call answered from the preview kept by the load's RawInfo; false when there is
// none for this file, and the call asks the decoder itself.
bool takeKeptPreview(TRawKeptPreview& kept, const TRawFileCallbacks* io, const char* fileName,
                     TRawDecodeOptions& options, char* text1, char* text2, char* text3) {
    const bool usable = kept.valid && sameFile(kept, io, fileName);
    const uint8_t kind = kept.kind;
    const bool written = usable && (kind == 0 || writeAll(io, kept.data(), kept.size()) == 0);
    if (usable) {
        putText(text1, kept.make);
        putText(text2, kept.model);
        putText(text3, kept.message);
        options.PreviewKind = written ? kind : 0;
    }
    kept.forget();
    return usable;
}

}  // namespace

TRawWork::TRawWork() = default;
TRawWork::TRawWork(const TDecodeLimits& Limits) : limits_(Limits) {}
TRawWork::~TRawWork() = default;

TRawInput& TRawWork::Input() {
    if (!input_) input_ = std::make_unique<TRawInput>();
    return *input_;
}

TRawKeptPreview& TRawWork::KeptPreview() {
    if (!preview_) preview_ = std::make_unique<TRawKeptPreview>();
    return *preview_;
}

TRawHelper& TRawWork::Helper() {
    if (!helper_) helper_ = std::make_unique<TRawHelper>();
    return *helper_;
}

bool TRawWork::Faulted() const {
    return helper_ && helper_->Faulted();
}

bool TRawWork::Reusable() {
    return !helper_ || helper_->Reusable(limits_);
}

void TRawWork::Start() {
    Helper().Start(limits_);
}

int32_t RawInfo(const TRawFileCallbacks* FileIO, TRawStatus* Status, TRawWork* Work, const char* FileName,
                int32_t /*Flag*/, int32_t* Width, int32_t* Height, int32_t* Extra1, int32_t* Extra2, char* Text1,
                char* Text2, char* Text3, uint8_t* Failed) {
    return guardedEntry(FileName, Text3, Failed, [&]() -> int32_t {
        // With a work record the preview comes in the same answer, kept for the load's preview
        // call: one request and one read of the file serve both.
        TRawKeptPreview* kept = Work ? &Work->KeptPreview() : nullptr;
        if (kept) kept->forget();
        TRawRequest request;
        request.Ask = kept ? TRawAsk::InfoPreview : TRawAsk::Info;
        Taker taker(request, limitsOf(Work), FileIO, nullptr, nullptr, kept);
        if (!askAndTell(Work, request, FileIO, taker, Status, Text1, Text2, Text3, kept)) return -1;
        const TRawAnswer& a = taker.answer;
        if (a.Result != 0) {
            if (kept) kept->forget();
            if (Status) Status->Code = -1;
            return -1;
        }
        if (Width) *Width = a.Width;
        if (Height) *Height = a.Height;
        if (Extra1) *Extra1 = a.Flip;
        if (Extra2) *Extra2 = a.ThumbFormat;
        if (kept) {
            kept->valid = true;
            kept->fileName = FileName ? FileName : "";
            kept->kind = static_cast<uint8_t>(a.PreviewKind);
            kept->make = taker.make;
            kept->model = taker.model;
            kept->message = taker.message;
        }
        return 0;
    });
}

int32_t FromRawToPSD(const TRawFileCallbacks* FileIO, TRawStatus* Status, TRawWork* Work, const TRawHostCallbacks* Host,
                     const char* FileName, const char* /*AuxPath*/, TRawDecodeOptions* Options, uint8_t** Rows,
                     int32_t* Width, int32_t* Height, char* Text1, char* Text2, char* Text3, uint8_t* Failed) {
    return guardedEntry(FileName, Text3, Failed, [&]() -> int32_t {
        if (!Options) return -1;
        const bool preview = Options->PreviewWanted != 0;
        if (preview) Options->PreviewKind = 0;
        if (Work) {
            TRawKeptPreview& kept = Work->KeptPreview();
            if (preview && takeKeptPreview(kept, FileIO, FileName, *Options, Text1, Text2, Text3))
                return Options->PreviewKind != 0 ? 0 : -1;
            kept.forget();
        }
        if (!preview && (!Rows || !Width || !Height)) return -1;
        TRawRequest request;
        request.Ask = preview ? TRawAsk::Preview : TRawAsk::Decode;
        if (!preview) {
            request.RoomWidth = *Width;
            request.RoomHeight = *Height;
            request.CameraWB = Options->CameraWB ? 1 : 0;
            request.AutoBright = Options->AutoBright ? 1 : 0;
        }
        Taker taker(request, limitsOf(Work), FileIO, Host, preview ? nullptr : Rows, nullptr, Options);
        if (!askAndTell(Work, request, FileIO, taker, Status, Text1, Text2, Text3)) return -1;
        const TRawAnswer& a = taker.answer;
        if (preview) {
            Options->PreviewKind = a.Result == 0 ? static_cast<uint8_t>(a.PreviewKind) : 0;
            return Options->PreviewKind != 0 ? 0 : -1;
        }
        if (Status) Status->Code = a.Result;
        if (a.Result != 0) return a.Result < 0 ? a.Result : -1;
        *Width = a.Width;
        *Height = a.Height;
        if (Host && Host->Progress) Host->Progress(0, 0, 0, Host->User, "");
        return 0;
    });
}

}  // namespace zv
