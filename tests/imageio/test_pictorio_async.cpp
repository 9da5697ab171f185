// The I/O component's worker threads: with AsyncMode a load into a view runs on a worker, its
// progress, finish and refresh reach the GUI thread through the dispatcher in the order they
// arose, and the component is not destroyed while a worker runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxiothread.h"
#include "platform/system/threads.h"

namespace zv {
namespace {

// A 24-bit BMP of w x h pixels, all one colour.
std::string makeBmp(int32_t w, int32_t h) {
    const int32_t stride = (w * 3 + 3) & ~3;
    const int32_t dataSize = stride * h;
    std::string b(size_t(54 + dataSize), '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    put32(34, uint32_t(dataSize));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t p = size_t(54 + y * stride + x * 3);
            b[p] = char(0x30);
            b[p + 1] = char(0x60);
            b[p + 2] = char(0x90);
        }
    return b;
}

// A stream over bytes whose reads off the thread that made it wait until it is released, and which
// notes the threads that read it (so a load kept on the caller's thread shows, rather than hangs).
// With failing set, a released read raises.
class GatedStream : public TBytesStream {
public:
    explicit GatedStream(const std::string& bytes, bool failing = false)
        : TBytesStream(bytes.data(), int64_t(bytes.size())), failing_(failing) {}
    int64_t Read(void* buffer, int64_t count) override {
        {
            std::unique_lock<std::mutex> lk(m_);
            readers_.push_back(std::this_thread::get_id());
            entered_ = true;
            cv_.notify_all();
            if (std::this_thread::get_id() != maker_) cv_.wait(lk, [this] { return released_; });
        }
        if (failing_ && std::this_thread::get_id() != maker_) throw std::runtime_error("the medium went away");
        return TBytesStream::Read(buffer, count);
    }
    void Release() {
        std::lock_guard<std::mutex> lk(m_);
        released_ = true;
        cv_.notify_all();
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return entered_; });
    }
    std::vector<std::thread::id> Readers() {
        std::lock_guard<std::mutex> lk(m_);
        return readers_;
    }

private:
    const bool failing_;
    const std::thread::id maker_ = std::this_thread::get_id();
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    bool entered_ = false;
    std::vector<std::thread::id> readers_;
};

// What the GUI thread received, with the thread each event arrived on.
struct Received {
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    void note(const std::string& e) {
        events.push_back(e);
        threads.push_back(std::this_thread::get_id());
    }
    bool finished() const { return !events.empty() && events.back() == "finish"; }
};

// Serves the dispatcher's queue (the test's pump) until done says so, for at most a minute.
template <typename Done>
void pumpUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < limit) CheckSynchronizeWait(20);
}

// A load through the dispatcher, with a format id, and through a format's own loader: each one
// hands itself to a worker of its kind.
struct AsyncCall {
    const char* what;
    std::function<void(TPictorIO&, TStream&)> call;
    TPXIOCallKind kind;
};

const AsyncCall kAsyncCalls[] = {
    {"by content", [](TPictorIO& io, TStream& s) { io.LoadFromStream(s); }, TPXIOCallKind::StreamProcedure},
    {"by format id", [](TPictorIO& io, TStream& s) { io.LoadFromStreamFormat(s, ioBMP); },
     TPXIOCallKind::StreamFormatProcedure},
    {"by the format's loader", [](TPictorIO& io, TStream& s) { io.LoadFromStreamBMP(s); },
     TPXIOCallKind::StreamProcedure},
};

TEST(PictorIOThreads, AsyncLoadRunsOnAWorkerAndReportsOnTheGuiThreadInOrder) {
    SetMainThread();
    const std::thread::id gui = std::this_thread::get_id();
    const std::string bmp = makeBmp(7, 40);
    for (const AsyncCall& c : kAsyncCalls) {
        SCOPED_TRACE(c.what);
        TPictorView view;
        Received got;
        view.OnProgress = [&](void* sender, int32_t p) {
            EXPECT_EQ(sender, &view);
            got.note("progress " + std::to_string(p));
        };
        view.OnFinishWork = [&](void* sender) {
            EXPECT_EQ(sender, &view);
            got.note("finish");
        };
        TPictorIO& io = GetPictorIO(view);
        io.AsyncMode = true;
        const int32_t updatesBefore = view.UpdateCount();
        GatedStream stream(bmp);

        c.call(io, stream);
        // The call came back at once: the worker holds the load, blocked in its first read.
        stream.WaitEntered();
        EXPECT_FALSE(io.IsInsideIOThread());
        {
            std::lock_guard<TCriticalSection> lock(io.ThreadLock);
            ASSERT_EQ(io.ThreadList.size(), 1u);
            EXPECT_EQ(io.ThreadList[0]->Kind(), c.kind);
        }
        EXPECT_TRUE(got.events.empty());
        stream.Release();
        pumpUntil([&] { return got.finished(); });

        ASSERT_TRUE(got.finished());
        EXPECT_FALSE(io.Aborting) << io.Context.Failure.Text();
        EXPECT_EQ(view.PXBitmap().Width(), 7);
        EXPECT_EQ(view.PXBitmap().Height(), 40);
        EXPECT_GT(view.UpdateCount(), updatesBefore);
        for (const std::thread::id reader : stream.Readers()) EXPECT_NE(reader, gui);
        for (const std::thread::id t : got.threads) EXPECT_EQ(t, gui);
        // The reader's percentages never go back, then 100 once more and one finish, last.
        ASSERT_GE(got.events.size(), 3u);
        int last = -1;
        for (size_t i = 0; i + 1 < got.events.size(); ++i) {
            ASSERT_EQ(got.events[i].rfind("progress ", 0), 0u) << got.events[i];
            const int p = std::stoi(got.events[i].substr(9));
            EXPECT_GE(p, last);
            last = p;
        }
        EXPECT_EQ(got.events[got.events.size() - 2], "progress 100");
    }
}

TEST(PictorIOThreads, LoadsStayOnTheCallersThreadWithoutAsyncModeOrWithAnOwnBuffer) {
    SetMainThread();
    const std::string bmp = makeBmp(3, 3);
    struct Case {
        const char* what;
        bool async;
        bool attached;
    };
    for (const Case c : {Case{"async off, into a view", false, true}, Case{"async on, own buffer", true, false},
                         Case{"async off, own buffer", false, false}}) {
        SCOPED_TRACE(c.what);
        TPictorView view;
        TPictorIO io;
        if (c.attached) io.SetAttachedPictor(&view);
        io.AsyncMode = c.async;
        std::vector<std::string> events;
        io.OnProgress = [&](void*, int32_t p) { events.push_back("progress " + std::to_string(p)); };
        io.OnFinishWork = [&](void*) { events.push_back("finish"); };
        GatedStream stream(bmp);
        stream.Release();
        io.LoadFromStream(stream);
        // Done before the call returned, without a pump, and on this thread.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "finish");
        EXPECT_FALSE(io.Aborting);
        for (const std::thread::id reader : stream.Readers()) EXPECT_EQ(reader, std::this_thread::get_id());
        EXPECT_FALSE(io.IsInsideIOThread());
        EXPECT_TRUE(io.ThreadList.empty());
    }
}

TEST(PictorIOThreads, DestructionWaitsForARunningWorker) {
    SetMainThread();
    const std::string bmp = makeBmp(5, 5);
    TPXBitmap target;
    auto io = std::make_unique<TPictorIO>();
    io->SetAttachedPXBitmap(&target);
    io->AsyncMode = true;
    std::atomic<bool> finishArrived{false};
    io->OnFinishWork = [&](void*) { finishArrived = true; };
    GatedStream stream(bmp);
    io->LoadFromStream(stream);
    stream.WaitEntered();

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        // Long enough for a destructor that does not wait to have returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        stream.Release();
    });
    io.reset();
    EXPECT_TRUE(released.load());
    releaser.join();
    // The picture was read whole into the caller's buffer before the component went.
    EXPECT_EQ(target.Width(), 5);
    EXPECT_EQ(target.Height(), 5);
    // The finish posted for a component that is gone does nothing.
    CheckSynchronize();
    EXPECT_FALSE(finishArrived.load());
}

TEST(PictorIOThreads, AWorkerWhoseReadRaisesEndsWithAbortingSet) {
    SetMainThread();
    TPXBitmap target;
    auto io = std::make_unique<TPictorIO>();
    io->SetAttachedPXBitmap(&target);
    io->AsyncMode = true;
    GatedStream stream(makeBmp(2, 2), true);
    io->LoadFromStream(stream);
    stream.WaitEntered();
    stream.Release();
    io->WaitForIOThreads(false);
    EXPECT_TRUE(io->Aborting);
    EXPECT_FALSE(io->IsInsideIOThread());
    io.reset();  // returns: no worker is left
    CheckSynchronize();
}

}  // namespace
}  // namespace zv
