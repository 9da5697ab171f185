// Files the fuzzer found (tests/data/tiff): each must read to its end quickly and cleanly, in full,
// header-only and thumbnail reads, and as an EXIF payload.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "imageio/exifblock.h"
#include "test_tiff_support.h"

namespace zv {
namespace {

TEST(TiffRegress, FuzzFindsReadCleanly) {
    const std::string dir = std::string(ZV_SOURCE_DIR) + "/tests/data/tiff";
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        const auto bytes = test::ReadFile(f);
        for (int pass = 0; pass < 3; ++pass) {
            test::DecodedTiff d;
            TBytesStream s(bytes.data(), int64_t(bytes.size()));
            TPXProgressRecord progress(d.aborted);
            TIFFReadStream(d.bitmap, s, d.pages, d.params.get(), progress, d.mask,
                           TTiffReadOptions{.HeaderOnly = pass == 1, .Relative = true, .ThumbnailMode = pass == 2});
            EXPECT_GE(d.pages, 0) << f;
        }
        // Read through a file stream, whose deflate strips the decoding threads read themselves,
        // the file gives the same picture as from memory.
        {
            test::DecodedTiff d;
            TBytesStream s(bytes.data(), int64_t(bytes.size()));
            TPXProgressRecord progress(d.aborted);
            TIFFReadStream(d.bitmap, s, d.pages, d.params.get(), progress, d.mask, TTiffReadOptions{.Relative = true});
            test::ExpectSameDecode(d, *test::DecodeTiffThroughFile(f), f);
        }
        std::vector<uint8_t> app1(bytes.size() + 6);
        std::memcpy(app1.data(), "Exif\0\0", 6);
        std::copy(bytes.begin(), bytes.end(), app1.begin() + 6);
        TIOParamsVals p(nullptr);
        EXPECT_TRUE(LoadExifFromJpegApp1(app1.data(), int64_t(app1.size()), p)) << f;
    }
}

}  // namespace
}  // namespace zv
