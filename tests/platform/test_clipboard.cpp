// The clipboard front over an in-memory backend: registered format numbers, one content replaced
// whole at the last Close, refusals and the absence of a backend.

#include <gtest/gtest.h>

#include <thread>

#include "platform/graphics/clipbrd.h"
#include "platform/system/threads.h"

namespace zv {
namespace {

// Gives each test a new in-memory backend, so its change count starts afresh. The backend is
// registered globally, which is why TearDown has to take it out again.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The thread that runs the test is declared the main one; the worker test relies on this
        // when it serves calls from here.
        SetMainThread();
        SetClipboardBackend(memory_);
    }
    void TearDown() override { SetClipboardBackend(nullptr); }
    std::shared_ptr<TMemoryClipboard> memory_ = std::make_shared<TMemoryClipboard>();
};

TClipboardData BytesOf(std::vector<uint8_t> b) {
    TClipboardData d;
    d.Bytes = std::move(b);
    return d;
}

TEST_F(ClipboardTest, RegisteredNamesKeepTheirNumbers) {
    const TClipboardFormat a = RegisterClipboardFormat("GIF Image");
    const TClipboardFormat b = RegisterClipboardFormat("Some Other Format");
    // Registered formats start at 0xC000, which keeps them apart from predefined ones such as
    // CF_BITMAP; those have no registered name.
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterClipboardFormat("GIF Image"), a);
    EXPECT_NE(RegisterClipboardFormat("gif image"), a) << "names compare exactly";
    EXPECT_EQ(GetClipboardFormatName(a), "GIF Image");
    EXPECT_EQ(GetClipboardFormatName(CF_BITMAP), "");
    EXPECT_EQ(GetClipboardFormatName(0xFFFFFFu), "");
}

TEST_F(ClipboardTest, OneContentReplacesTheOldAtTheLastClose) {
    const TClipboardFormat f = RegisterClipboardFormat("Test Bytes");
    const TClipboardFormat g = RegisterClipboardFormat("Test More Bytes");
    TClipboard& c = Clipboard();
    c.SetData(f, BytesOf({1, 2, 3}));
    EXPECT_EQ(memory_->Changes, 1) << "outside Open and Close the data goes at once";
    EXPECT_TRUE(c.HasFormat(f));
    EXPECT_FALSE(c.HasFormat(CF_BITMAP));

    // Open nests. Both formats set below are collected and reach the backend as one change at the
    // second Close, so the count goes from 1 to 2 and not to 3.
    c.Open();
    c.Open();
    auto bitmap = std::make_shared<TBitmap>(3, 2, TPixelFormat::pf24bit);
    TClipboardData bd;
    bd.Bitmap = bitmap;
    c.SetData(CF_BITMAP, bd);
    c.SetData(g, BytesOf({9}));
    c.Close();
    EXPECT_EQ(memory_->Changes, 1) << "nothing goes before the outermost Close";
    c.Close();
    EXPECT_EQ(memory_->Changes, 2);
    EXPECT_FALSE(c.HasFormat(f)) << "the new content replaced the old one whole";
    TClipboardData got;
    ASSERT_TRUE(c.GetData(g, got));
    EXPECT_EQ(got.Bytes, std::vector<uint8_t>{9});
    ASSERT_TRUE(c.GetData(CF_BITMAP, got));
    EXPECT_EQ(got.Bitmap->Width(), 3);
    EXPECT_FALSE(c.GetData(f, got));

    c.Clear();
    EXPECT_FALSE(c.HasFormat(g));
    EXPECT_FALSE(c.HasFormat(CF_BITMAP));
}

TEST_F(ClipboardTest, RefusalsAndNoBackendRaise) {
    const TClipboardFormat f = RegisterClipboardFormat("Test Bytes");
    memory_->Refuse = true;
    // Outside Open and Close, SetData hands its data over at once, so the backend's refusal is
    // raised from this very call.
    EXPECT_THROW(Clipboard().SetData(f, BytesOf({1})), EClipboardError);
    memory_->Refuse = false;
    Clipboard().SetData(f, BytesOf({1}));
    EXPECT_TRUE(Clipboard().HasFormat(f)) << "a refused Close leaves the clipboard usable";
    SetClipboardBackend(nullptr);
    // Without a backend, questions about the content just answer false, while an attempt to set
    // data raises.
    EXPECT_FALSE(Clipboard().HasFormat(f));
    TClipboardData d;
    EXPECT_FALSE(Clipboard().GetData(f, d));
    EXPECT_THROW(Clipboard().SetData(f, BytesOf({1})), EClipboardError);
}

TEST_F(ClipboardTest, WorkersReachTheBackendOnTheGuiThread) {
    const TClipboardFormat f = RegisterClipboardFormat("Test Bytes");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The call needs the main thread to serve it. That thread therefore loops until the flag
        // is set and joins only then; joining first would leave both threads waiting for each
        // other.
        Clipboard().SetData(f, BytesOf({7, 7}));
        done = true;
    });
    // The GUI thread serves the worker's calls, as the program's dispatcher does.
    while (!done) CheckSynchronizeWait(10);
    worker.join();
    EXPECT_TRUE(Clipboard().HasFormat(f));
}

}  // namespace
}  // namespace zv
