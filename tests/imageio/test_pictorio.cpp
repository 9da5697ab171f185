// The I/O component's dispatch: file names and first bytes choose the loader, failures show as
// Aborting with one finish event, and the component attaches to a view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "testutil.h"

namespace zv {
namespace {

// Records the order of progress and finish events.
struct EventLog {
    std::vector<std::string> events;
    void attach(TPictorIO& io) {
        io.OnProgress = [this](void*, int32_t p) { events.push_back("progress " + std::to_string(p)); };
        io.OnFinishWork = [this](void*) { events.push_back("finish"); };
    }
    int finishes() const {
        int n = 0;
        for (const auto& e : events) n += e == "finish";
        return n;
    }
};

TEST(PictorIO, EmptyNameAndUnknownExtensionAbortWithOneFinishEvent) {
    test::TempDir dir;
    test::WriteFile(dir.file("x.zzz"), std::string("random bytes here"));
    for (const std::string& name : {std::string(), dir.file("x.zzz")}) {
        TPictorIO io;
        EventLog log;
        log.attach(io);
        io.LoadFromFile(name);
        EXPECT_TRUE(io.Aborting) << name;
        EXPECT_EQ(log.events, (std::vector<std::string>{"progress 100", "finish"})) << name;
    }
}

TEST(PictorIO, MissingFileRaisesBeforeAnyEvent) {
    TPictorIO io;
    EventLog log;
    log.attach(io);
    EXPECT_THROW(io.LoadFromFile("/nonexistent/zv/a.png"), EFOpenError);
    EXPECT_TRUE(log.events.empty());
}

TEST(PictorIO, UnknownStreamSetsAbortingAndFinishes) {
    const std::string junk = "this is not a picture at all, just text";
    TBytesStream s(junk.data(), int64_t(junk.size()));
    TPictorIO io;
    EventLog log;
    log.attach(io);
    io.LoadFromStream(s);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(log.finishes(), 1);
    EXPECT_EQ(s.GetPosition(), 0);
}

TEST(PictorIO, ComponentOfAViewLoadsIntoTheViewsBuffer) {
    TPictorView view;
    view.SetDpiX(150);
    TPictorIO& io = GetPictorIO(view);
    EXPECT_EQ(&io, &GetPictorIO(view));
    EXPECT_EQ(io.PXBitmap(), &view.PXBitmap());
    EXPECT_FALSE(io.OwnsPXBitmap());
    EXPECT_EQ(io.Params.DpiX, 150);
    io.Params.SetDpiY(96);
    EXPECT_EQ(view.DpiY(), 96);
    EXPECT_FALSE(io.IsInsideIOThread());
}

TEST(FormatRegistry, BuiltinRowsAndLookups) {
    InitPictorIO();
    EXPECT_EQ(FileFormatCount(), 23);
    struct Case {
        const char* ext;
        int32_t type;
    };
    for (const Case& c : {Case{".JPG", 3}, Case{"jpg", 3}, Case{"JpG", 3}, Case{"", 0}, Case{".", 0},
                          Case{".tiff", 1}, Case{"fax", 1}, Case{".pdd", 24}, Case{".ras", 0}, Case{".sgi", 0},
                          Case{".psp", 0}, Case{".avi", 0}, Case{"RAW", 20}, Case{".wbmp", 16}, Case{".jpc", 14}})
        EXPECT_EQ(GetFileTypeByExt(c.ext), c.type) << c.ext;
    EXPECT_EQ(GetFileFormatExtension(20, 12), "SR2");
    EXPECT_EQ(GetFileFormatExtension(20, 13), "");
    EXPECT_EQ(GetFileFormatExtensionCount(1), 6);
    EXPECT_EQ(FindFileFormatByType(15), nullptr);
    EXPECT_EQ(FindFileFormatByType(21), nullptr);
}

}  // namespace
}  // namespace zv
