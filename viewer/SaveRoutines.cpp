#include "viewer/SaveRoutines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "imageio/pxformatreg.h"
#include "platform/system/faultlog.h"
#include "imageio/BitmapRoutines.h"
#include "imageio/pictorio.h"
#include "imageio/pxtransform.h"
#include "imageio/tiffilt.h"
#include "metadata/exifReader.h"
#include "formats/pngpicture.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap32.h"
#include "platform/pictor/pictorview.h"
#include "platform/system/dialogs.h"
#include "platform/graphics/RotateBitmap.h"
#include "viewer/fileUtils.h"
#include "viewer/globalUnit.h"

namespace zv {

const char* const kSaveRotatedQuestion =
    "您对当前照片进行了旋转操作，修改后的结果会按原有文件名自动保存。\n"
    "由于该照片的格式，保存可能引起图像质量降低和附加信息丢失。确定保存吗？\n\n"
    "注：选择“确定”后，本次运行将不再提示。\n";

namespace {

const char* const kTrimQuestion =
    "这张照片的宽度或高度不是编码块的整数倍，无损旋转必须裁掉边缘不足一块的像素（最多15像素）。\n"
    "裁掉这些像素后保存吗？选择“取消”则照片保持原样。";

// A file or folder whose permission bits allow no writing counts as read-only even for a user
// (root) whom the system would let write it.
bool writable(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

bool isJpegType(const std::string& type) {
    return FormatOfExt(type) == ioJPEG;
}

// Quarter turns as 0..3 clockwise.
int32_t clockwiseQuarters(int32_t quarterTurns) {
    return ((quarterTurns % 4) + 4) % 4;
}

int32_t tiffPageCount(const std::string& fileName) {
    TFileStream in(fileName, fmOpenRead);
    TPXBitmap scratch;
    std::unique_ptr<TPXMask> alpha;
    bool abort = false;
    TPXProgressRecord progress(abort);
    int32_t pages = 0;
    TIFFReadStream(scratch, in, pages, nullptr, progress, true, alpha, false, true, false);
    return pages;
}

void showFailure(const std::string& fileName, const std::string& why) {
    MessageDlg("无法保存旋转后的照片：\n" + fileName + "\n" + why, TMsgDlgType::mtError, mbOK);
}

}  // namespace

void MakeTempFileName(const std::string& Prefix, std::string& Name) {
    Name.clear();
    if (TempPath.empty()) return;
    if (!DirectoryExists(TempPath) && !ForceDirectories(TempPath)) return;
    std::string pattern = IncludeTrailingPathDelimiter(TempPath) + Prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return;
    ::close(fd);
    Name = buffer.data();
}

bool RotateJpegLossless(int32_t Angle, const std::string& FileName, std::string& Error) {
    const int32_t code = Angle == 270 ? 8 : Angle == 180 ? 7 : 6;
    return TransformJpegFile(code, false, FileName, Error);
}

namespace {

// The turned JPEG in Turned, with its EXIF block saying orientation 1 and without its thumbnail,
// which still shows the picture as it was stored. The orientation is written in place and every
// other segment (XMP, IPTC, maker notes, ICC profiles) is kept as the transformation copied it.
// False when the block's orientation cannot be written in place.
bool uprightExifInPlace(TMemoryStream& Turned, const std::string& FileName) {
    TimgData meta(255);
    TBytesStream in(Turned.Memory(), Turned.GetSize());
    if (!meta.ReadJpegSegments(in) || !meta.ExifSegment || !meta.ExifInfo) return false;
    TImageInfo& info = *meta.ExifInfo;
    const double orientation = info.Orientation;
    if (orientation != 0 && orientation != 1 && !info.SetOrientation(1)) return false;
    if (info.HasThumbnail()) {
        info.RemoveThumbnail();
        info.ReadThumbnailIfd();
    }
    const auto* bytes = static_cast<const uint8_t*>(Turned.Memory());
    TJpegImageData jpeg;
    jpeg.LoadFromBytes(std::vector<uint8_t>(bytes, bytes + Turned.GetSize()), FileName);
    Turned.Clear();
    meta.WriteJpegWithMetadata(jpeg, Turned, true);
    return true;
}

}  // namespace

bool TransformJpegFile(int32_t Code, bool UprightExif, const std::string& FileName, std::string& Error) {
    Error.clear();
    if (!FileExists(FileName)) {
        Error = "文件已经不存在。";
        return false;
    }
    // The turned file is built in memory (the transformation holds the whole picture anyway) and
    // goes to disk only through the safe-file layer, whose new file sits beside the photo: a disk
    // that fills up names the photo and the reason, and the original stays.
    TRect unused{0, 0, 0, 0};
    TJpegTransformResult outcome;
    TMemoryStream turned;
    bool trim = false;
    const auto transform = [&](bool allowTrim, bool rebuildExif) {
        outcome = TJpegTransformResult{};
        turned.Clear();
        TFileStream in(FileName, fmOpenRead | fmShareDenyWrite);
        return JpegLosslessTransformStream(in, turned, Code, false, 2, unused, rebuildExif, allowTrim, &outcome);
    };
    bool done = false;
    try {
        done = transform(false, false);
        if (!done && outcome.NotPerfect) {
            // The user may keep the picture as it is: nothing failed then.
            if (MessageDlg(kTrimQuestion, TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk) return false;
            trim = true;
            done = transform(true, false);
        }
        // A block whose orientation is not stored where it can be written in place is built
        // anew by the transformation, and loses the segments that carry no EXIF data with it.
        if (done && UprightExif && !uprightExifInPlace(turned, FileName)) {
            done = transform(trim, true);
            if (done) uprightExifInPlace(turned, FileName);
        }
        if (done)
            WriteFileAtomic(FileName, std::string_view(reinterpret_cast<const char*>(turned.Memory()),
                                                       static_cast<size_t>(turned.GetSize())));
    } catch (const Exception& e) {
        done = false;
        outcome.Message = e.Message();
    }
    if (!done) Error = outcome.Message.empty() ? std::string("无损旋转失败。") : outcome.Message;
    return done;
}

int32_t UprightTurnCode(int32_t ExifOrientation, int32_t QuarterTurns) {
    // Each code as the matrix it applies to a pixel's offset from the centre (x right, y down):
    // {a, b, c, d} maps (x, y) to (a x + b y, c x + d y).
    struct M {
        int a, b, c, d;
    };
    static const M byCode[9] = {{1, 0, 0, 1},   {1, 0, 0, 1},  {-1, 0, 0, 1},  {1, 0, 0, -1}, {0, 1, 1, 0},
                                {0, -1, -1, 0}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
    // The code that brings a stored picture upright for each EXIF orientation.
    static const int32_t uprightCode[9] = {0, 0, 2, 7, 3, 4, 6, 5, 8};
    const int32_t o = ExifOrientation >= 1 && ExifOrientation <= 8 ? ExifOrientation : 1;
    M m = byCode[uprightCode[o]];
    const M cw = byCode[6];
    for (int32_t i = 0; i < clockwiseQuarters(QuarterTurns); ++i)
        m = M{cw.a * m.a + cw.b * m.c, cw.a * m.b + cw.b * m.d, cw.c * m.a + cw.d * m.c, cw.c * m.b + cw.d * m.d};
    for (int32_t code = 2; code <= 8; ++code) {
        const M& k = byCode[code];
        if (k.a == m.a && k.b == m.b && k.c == m.c && k.d == m.d) return code;
    }
    return 0;
}

void SaveBitmapAsTIFF(const std::string& FileName, const TBitmap& Bitmap) {
    TPictorView view;
    view.PXBitmap().CopyFromTBitmap(Bitmap);
    TPictorIO& io = GetPictorIO(view);
    io.Params.TiffCompression = 5;
    io.Params.TiffDocumentName = "by ZalStudio";
    io.SaveToFileTIFF(FileName);
    if (io.Aborting) throw EWriteError("TIFF 文件写入失败。");
}

void SaveBitmapAsPNG(const std::string& FileName, const TBitmap& Bitmap) {
    TPNGPicture png;
    png.Assign(Bitmap);
    png.SaveToFile(FileName);
}

bool SaveRotatedImage(const TBitmap& Bitmap, const std::string& FileName, int32_t QuarterTurns,
                      const std::function<void()>& HideMainWindow) {
    std::string type;
    try {
        type = GetImageType(FileName);
    } catch (...) {
        LogCurrentException("SaveRotatedImage", FileName);
        return false;
    }
    // A read-only file, a missing one, or one in a folder where no new file can be made (the
    // write goes through a new file renamed over the old) is left alone.
    if (!FileExists(FileName) || !writable(FileName)) return false;
    const std::string folder = ExtractFilePath(FileName);
    if (!writable(folder.empty() ? std::string(".") : folder)) return false;
    const bool jpeg = isJpegType(type);
    const int32_t format = FormatOfExt(type);
    if (!jpeg && format != ioTIFF && format != ioPNG && format != ioBMP) return false;
    const int32_t quarters = clockwiseQuarters(QuarterTurns);
    if (quarters == 0) return false;

    if (Viewer().AskBeforeSaveRotated &&
        MessageDlg(kSaveRotatedQuestion, TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk)
        return false;
    if (HideMainWindow) HideMainWindow();
    Viewer().AskBeforeSaveRotated = false;

    // The metadata is read before the file changes.
    TimgData reader(255);
    const bool hasExif = jpeg && FileExists(FileName) && reader.ReadMetadata(FileName) && reader.HasExifSegment() &&
                         !reader.IsTiff && reader.ExifInfo;

    try {
        if (jpeg) {
            // The stored pixels become what the user saw: the EXIF orientation the viewer applied,
            // then the user's turns. The EXIF block then says orientation 1, so that no program
            // turns the photo a second time, and loses its thumbnail, which shows the picture as
            // it was stored; the rest of the metadata stays.
            int32_t shownOrientation = 1;
            if (hasExif) {
                uint16_t w = 0, h = 0;
                GetJpegImageSize(FileName, w, h);
                if (JpegShownByExifOrientation(w, h))
                    shownOrientation = static_cast<int32_t>(reader.ExifInfo->Orientation);
            }
            const int32_t code = UprightTurnCode(shownOrientation, quarters);
            std::string error;
            if ((code == 0 && !hasExif) || !TransformJpegFile(code, hasExif, FileName, error)) {
                if (!error.empty()) showFailure(FileName, error);
                return false;
            }
        } else if (format == ioTIFF) {
            // The file is written again as one page: a document of several pages would lose all
            // but the one shown.
            if (tiffPageCount(FileName) > 1) {
                showFailure(FileName, "这个 TIFF 文件有多页，旋转后只能保存一页，因此没有保存。");
                return false;
            }
            SaveBitmapAsTIFF(FileName, Bitmap);
        } else if (format == ioPNG) {
            // The picture on display was laid over white; a PNG with transparency is turned from
            // its own pixels so that the transparency stays.
            TBitmap32 own;
            bool hasAlpha = false;
            try {
                LoadBitmap32FromFile(own, FileName, hasAlpha);
            } catch (...) {
                LogCurrentException("SaveRotatedImage", FileName);
                hasAlpha = false;
            }
            if (hasAlpha) {
                TBitmap rgba;
                rgba.Assign(own.AsBitmap());
                if (quarters == 3) {
                    RotateBitmapCCW(rgba);
                } else {
                    for (int32_t i = 0; i < quarters; ++i) RotateBitmapCW(rgba);
                }
                SaveBitmapAsPNG(FileName, rgba);
            } else {
                SaveBitmapAsPNG(FileName, Bitmap);
            }
        } else {
            Bitmap.SaveToFile(FileName);
        }
    } catch (const Exception& e) {
        showFailure(FileName, e.Message());
        return false;
    } catch (const std::exception& e) {
        showFailure(FileName, e.what());
        return false;
    }
    return true;
}

}  // namespace zv
