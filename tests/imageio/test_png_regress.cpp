// Hostile files, fuzzing finds among them, kept under tests/data/<reader>/ (the folder of the fuzz
// target that reads them: icons and cursors go with the BMP files): each must be read without an
// exception, quickly and with its failure reported.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>

#include "imageio/bmpfilt.h"
#include "imageio/giffilter.h"
#include "imageio/giflzw.h"
#include "imageio/ioparams.h"
#include "imageio/pngfilt.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv {
namespace {

std::vector<std::string> DataFiles(const std::string& format) {
    std::vector<std::string> out;
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/data/" + format + "/";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') out.push_back(dir + e->d_name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

using Reader = std::function<void(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord&, std::unique_ptr<TPXMask>&)>;

void Replay(const std::string& format, const Reader& read) {
    // A folder that is missing or empty would replay nothing and pass.
    const std::vector<std::string> files = DataFiles(format);
    ASSERT_FALSE(files.empty()) << "no files in tests/data/" << format;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = test::ReadFile(path);
        TBytesStream s(bytes.data(), int64_t(bytes.size()));
        TPXBitmap bmp;
        TIOParamsVals params;
        params.GifLzwDecoder = GifLzwDecode;
        bool aborted = false;
        TPXProgressRecord prog(aborted);
        std::unique_ptr<TPXMask> mask;
        EXPECT_NO_THROW(read(s, bmp, params, prog, mask));
        EXPECT_TRUE(aborted);
    }
}

TEST(ReaderRegressions, PngFiles) {
    Replay("png", [](TStream& s, TPXBitmap& b, TIOParamsVals& p, TPXProgressRecord& g, std::unique_ptr<TPXMask>&) {
        PNGReadStream(s, b, p, g, false);
    });
}

TEST(ReaderRegressions, BmpAndIconFiles) {
    Replay("bmp", [](TStream& s, TPXBitmap& b, TIOParamsVals& p, TPXProgressRecord& g, std::unique_ptr<TPXMask>& m) {
        BMPReadStream(s, b, 0, p, g, m, TPXReadOptions{});
    });
    Replay("bmp", [](TStream& s, TPXBitmap& b, TIOParamsVals& p, TPXProgressRecord& g, std::unique_ptr<TPXMask>& m) {
        ICOReadStream(s, b, p, g, m, TPXReadOptions{});
    });
}

TEST(ReaderRegressions, GifAndPnmFiles) {
    Replay("gif", [](TStream& s, TPXBitmap& b, TIOParamsVals& p, TPXProgressRecord& g, std::unique_ptr<TPXMask>& m) {
        int32_t frames = 0;
        GIFReadStream(s, b, frames, p, g, m, TPXReadOptions{});
    });
    Replay("pnm", [](TStream& s, TPXBitmap& b, TIOParamsVals& p, TPXProgressRecord& g, std::unique_ptr<TPXMask>&) {
        PXMReadStream(s, b, p, g, false);
    });
}

// The process's peak resident memory so far, in bytes.
int64_t PeakResidentBytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

// 69 bytes whose header claims 2^28 x 2 pixels of 16-bit RGBA (rows of 2 GiB), with and without
// interlacing: refused before the library makes a row buffer that wide, so the peak memory of the
// process does not grow by anything like a row.
TEST(ReaderRegressions, PngRowsBeyondItsDataRefusedBeforeTheRowBuffers) {
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/data/png/";
    for (const char* name : {"rows-of-two-gigabytes.png", "rows-of-two-gigabytes-interlaced.png"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = test::ReadFile(dir + name);
        const int64_t before = PeakResidentBytes();
        TBytesStream s(bytes.data(), int64_t(bytes.size()));
        TPXBitmap bmp;
        TIOParamsVals params;
        bool aborted = false;
        TPXProgressRecord prog(aborted);
        PNGReadStream(s, bmp, params, prog, false);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(bmp.Empty());
        EXPECT_EQ(params.Width, 1 << 28);  // the header is read, and reported
        EXPECT_LT(PeakResidentBytes() - before, int64_t(256) << 20);
    }
}

}  // namespace
}  // namespace zv
