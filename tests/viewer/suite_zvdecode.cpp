// zvdecode's viewer road over the camera RAW extensions: a sample of the shared test data under
// each of the viewer's RAW extensions comes out as the viewer's own decode of it.

#include <gtest/gtest.h>

#include "imageio/pxformatreg.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"
#include "viewer/globalUnit.h"

namespace zv {
namespace {

TEST(Zvdecode, ViewerRoadReadsEveryRawExtension) {
    const std::string sample = test::TestDataDir() + "/raw/Nikon_uncompressed.nef";
    if (!FileExists(sample)) GTEST_SKIP() << "no RAW samples";
    const std::vector<uint8_t> bytes = test::ReadFile(sample);
    test::TempDir dir;
    const std::string list = SupportedImageExts() + ";";
    int raws = 0;
    for (size_t at = 0, end; (end = list.find(';', at)) != std::string::npos; at = end + 1) {
        const std::string ext = list.substr(at, end - at);
        if (!IsRawExt("." + ext)) continue;
        SCOPED_TRACE(ext);
        ++raws;
        const std::string file = dir.file("x." + ext), out = dir.file("x.pam");
        test::WriteFile(file, bytes);
        ASSERT_EQ(
            test::RunTool({std::string(ZV_BINARY_DIR) + "/bench/zvdecode", "--viewer", file, out}, dir.file("stdout")),
            0);
        TBitmap shown;
        ASSERT_TRUE(test::ReadPnm(out, shown));
        bool full = true;
        const std::unique_ptr<TBitmap> own = DecodeStillImage(file, "." + ext, false, full);
        ASSERT_TRUE(own);
        ASSERT_EQ(shown.Width(), own->Width());
        ASSERT_EQ(shown.Height(), own->Height());
        for (int y = 0; y < own->Height(); y += 7)
            for (int x = 0; x < own->Width(); x += 5) ASSERT_EQ(shown.GetPixel(x, y), own->GetPixel(x, y));
    }
    EXPECT_GT(raws, 0);
}

}  // namespace
}  // namespace zv
