// Starting, feeding and ending the RAW decoder process.

#include "platform/raw/rawhelper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"

namespace zv {

namespace {

constexpr const char* kHelperName = "zalvisoma-raw";

struct HelperSetting {
    std::mutex lock;
    std::string program;  // set by tests
};

HelperSetting& setting() {
    static HelperSetting s;
    return s;
}

std::atomic<TRawAnswerRoutine> inProcessAnswer{nullptr};

// The memory file a decode's picture comes back in, made for the one request: as long as the
// host's bitmap takes in decoded pixels, its length sealed so that the process cannot take pages
// from under this side's mapping. What the process writes into it are samples, each of whose
// values the host takes as it is; a process that keeps writing while the host reads spoils only
// the picture.
class PictureRoom {
public:
    PictureRoom() = default;
    PictureRoom(const PictureRoom&) = delete;
    PictureRoom& operator=(const PictureRoom&) = delete;
    ~PictureRoom() {
        if (map_) ::munmap(const_cast<uint8_t*>(map_), bytes_);
        if (fd_ >= 0) ::close(fd_);
    }
    // False when none can be made, or when bytes are more than the pixel budget's room: the picture
    // then comes over the socket (and is refused there when it is that large).
    bool make(uint64_t bytes, int64_t pixelBudget) {
        if (bytes == 0 || bytes > RawMaxPictureRoomBytes(pixelBudget)) return false;
        fd_ = ::memfd_create("zalvisoma-raw-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0) return false;
        void* map = MAP_FAILED;
        if (::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 &&
            ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            map = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) return false;
        map_ = static_cast<const uint8_t*>(map);
        bytes_ = static_cast<size_t>(bytes);
        return true;
    }
    int fd() const { return fd_; }
    const uint8_t* data() const { return map_; }

private:
    int fd_ = -1;
    const uint8_t* map_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace

std::string RawHelperProgram(std::string& Error) {
    HelperSetting& s = setting();
    std::unique_lock<std::mutex> lk(s.lock);
    const std::string set = s.program;
    lk.unlock();
    return HelperProgramOr(set, kHelperName, Error);
}

void SetRawHelperForTesting(const std::string& Program) {
    HelperSetting& s = setting();
    std::lock_guard<std::mutex> lk(s.lock);
    s.program = Program;
}

void SetRawInProcessAnswer(TRawAnswerRoutine Routine) {
    inProcessAnswer.store(Routine);
}

TRawHelper::~TRawHelper() {
    if (room_) ::munmap(const_cast<uint8_t*>(room_), roomBytes_);
    if (roomFd_ >= 0) ::close(roomFd_);
}

void TRawHelper::start(const TDecodeLimits& limits) {
    {
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        program_ = s.program;
    }
    process_ = TRawProcessLimits(limits);
    std::string missing;
    const std::string program = RawHelperProgram(missing);
    if (program.empty()) throw Exception("the RAW decoder cannot be started: " + missing);
    fileSent_ = 0;
    roomSent_ = false;
    decoder_.Start(program, THelperProcessLimits{process_.AddressSpaceBytes, process_.CpuSeconds});
}

bool TRawHelper::Reusable(const TDecodeLimits& Limits) {
    if (Faulted()) return false;
    if (!decoder_.Running()) return true;
    if (TRawProcessLimits(Limits) != process_) return false;
    {
        // The program folder's program was found safe to run when the process started, and its
        // place does not change while this program runs: only a test's setting can differ.
        HelperSetting& s = setting();
        std::lock_guard<std::mutex> lk(s.lock);
        if (s.program != program_) return false;
    }
    if (decoder_.Reusable()) return true;
    // A process that has ended between requests (killed from outside, say) is no process.
    if (!decoder_.Running()) faulted_ = true;
    return false;
}

void TRawHelper::fault(const std::string& reason) {
    faulted_ = true;
    decoder_.Fault(reason);
}

void TRawHelper::receive(TRawAnswerSink& sink, const uint8_t* room, uint64_t roomOffered, int64_t deadline) {
    for (;;) {
        TRawAnswer f;
        decoder_.ReadExact(&f, sizeof f, deadline);
        if (f.Magic != kRawWireMagic) fault("gave a malformed answer");
        if (f.Frame == TRawFrame::Progress) {
            sink.Progress(f.Stage, f.Done, f.Total);
            continue;
        }
        // A payload in a room is bounded by the room; one on the socket by the limit.
        if (f.Frame != TRawFrame::Answer || f.PayloadShared > 1 ||
            (f.PayloadShared == 0 && f.PayloadBytes > maxAnswerBytes_) ||
            (f.PayloadShared == 1 && f.PayloadBytes > roomOffered))
            fault("gave a malformed answer");
        std::string texts[3];
        for (int i = 0; i < 3; ++i) {
            if (f.TextBytes[i] > kRawMaxAnswerText) fault("gave a malformed answer");
            texts[i].resize(f.TextBytes[i]);
            decoder_.ReadExact(texts[i].data(), texts[i].size(), deadline);
        }
        if (!sink.Begin(f, texts[0], texts[1], texts[2])) fault("gave a malformed answer");
        if (f.PayloadShared == 1) {
            // What is parsed of it is copied first: a process running code of a hostile file's
            // making could still write into the room.
            if (f.PayloadBytes > 0 && !sink.SharedPayload(room, static_cast<size_t>(f.PayloadBytes)))
                fault("gave a malformed answer");
            // The pages of an unusually large preview are given back rather than kept.
            if (room == room_ && f.PayloadBytes > kRawKeptAnswerBytes)
                ::fallocate(roomFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                            static_cast<off_t>(kRawKeptAnswerBytes),
                            static_cast<off_t>(roomBytes_ - kRawKeptAnswerBytes));
            return;
        }
        uint64_t left = f.PayloadBytes;
        // The payload passes through a buffer kept for the process's life: a fresh one, cleared,
        // would cost every answer its pages again.
        const size_t part = static_cast<size_t>(std::min<uint64_t>(left, kPayloadPart));
        if (partRoom_ < part) {
            part_ = AllocateBytesUninit(static_cast<int64_t>(part));
            partRoom_ = part;
        }
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, part));
            decoder_.ReadExact(part_.get(), n, deadline);
            if (!sink.Payload(part_.get(), n)) fault("gave a malformed answer");
            left -= n;
        }
        return;
    }
}

void TRawHelper::Start(const TDecodeLimits& Limits) {
    if (Faulted()) throw Exception("the RAW decoder ended with an earlier request");
    if (!decoder_.Running() && !inProcessAnswer.load()) start(Limits);
}

// The answer room is as long as the largest preview the request's limits allow, but sparse, so that
// it costs only the pages that payloads fill. It is made once per helper and kept while the
// requests' limits ask for the same room; other limits get a fresh one. Sealed, its length cannot
// change, so no page this mapping reads can be taken away by the process. Without one (memory files
// that cannot be sealed) payloads come over the socket.
bool TRawHelper::makeAnswerRoom(const TDecodeLimits& limits) {
    const uint64_t bytes = RawAnswerRoomBytes(limits.MaxRawPreviewPixels);
    if (room_ && roomBytes_ == bytes) return true;
    if (room_) {
        ::munmap(const_cast<uint8_t*>(room_), roomBytes_);
        ::close(roomFd_);
        room_ = nullptr;
        roomFd_ = -1;
        roomBytes_ = 0;
        roomSent_ = false;
        roomFailed_ = false;
    }
    if (roomFailed_) return false;
    roomFailed_ = true;
    const int fd = ::memfd_create("zalvisoma-raw-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        map = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    roomFd_ = fd;
    room_ = static_cast<const uint8_t*>(map);
    roomBytes_ = bytes;
    roomFailed_ = false;
    return true;
}

// Sends the request with the memory files the process does not have yet; pictureRoom, when not
// -1, is a decode's room, which goes in place of the answer room.
void TRawHelper::send(TRawRequest& request, const TRawMemoryFile& file, int pictureRoom) {
    int fds[2];
    int count = 0;
    request.Attached = 0;
    if (file.Serial != fileSent_) {
        fds[count++] = file.Fd;
        request.Attached |= kRawAttachFile;
    }
    if (request.AnswerRoomBytes > 0 && (pictureRoom >= 0 || !roomSent_)) {
        fds[count++] = pictureRoom >= 0 ? pictureRoom : roomFd_;
        request.Attached |= kRawAttachAnswerRoom;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec io{&request, sizeof request};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(static_cast<size_t>(count) * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(static_cast<size_t>(count) * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, static_cast<size_t>(count) * sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(decoder_.Socket(), &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) fault("did not take the request");
    fileSent_ = file.Serial;
    if (request.Attached & kRawAttachAnswerRoom) roomSent_ = pictureRoom < 0;
}

void TRawHelper::Ask(const TRawRequest& Request, const TRawMemoryFile& File, TRawAnswerSink& Sink,
                     const TDecodeLimits& Limits) {
    if (Faulted()) throw Exception("the RAW decoder ended with an earlier request");
    TRawRequest request = Request;
    request.Limits = TRawRequestLimits(Limits);
    if (TRawAnswerRoutine routine = inProcessAnswer.load()) {
        if (!routine(request, File.Data, request.FileBytes, Sink)) {
            faulted_ = true;
            throw Exception("the RAW decoder's answer was cut short or malformed");
        }
        return;
    }
    if (!decoder_.Running()) start(Limits);
    answerMs_ = Limits.RawAnswerMs;
    maxAnswerBytes_ = Limits.MaxRawAnswerBytes;
    const int64_t deadline = decoder_.AnswerDeadline(answerMs_);
    const bool preview = request.Ask == TRawAsk::Preview || request.Ask == TRawAsk::InfoPreview;
    PictureRoom picture;
    if (request.Ask == TRawAsk::Decode) {
        // The process lets go of any room it had once it has answered a decode.
        roomSent_ = false;
        const uint64_t bytes =
            uint64_t(std::max(0, request.RoomWidth)) * uint64_t(std::max(0, request.RoomHeight)) * kRawDecodePixelBytes;
        request.AnswerRoomBytes = picture.make(bytes, Limits.PixelBudget) ? bytes : 0;
    } else {
        request.AnswerRoomBytes = preview && makeAnswerRoom(Limits) ? roomBytes_ : 0;
    }
    decoder_.StayAwakeUntil(preview ? HelperClockUs() + kAnswerSpinUs : 0);
    // A preview is answered beside this thread, which waits awake for it; a decode runs LibRaw's
    // threads over every processor this thread may use.
    decoder_.KeepBesideCaller(preview);
    send(request, File, picture.fd());
    receive(Sink, picture.data() ? picture.data() : room_, request.AnswerRoomBytes, deadline);
}

}  // namespace zv
