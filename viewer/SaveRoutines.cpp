#include "viewer/SaveRoutines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "imageio/pxformatreg.h"
#include "platform/system/faultlog.h"
#include "imageio/BitmapRoutines.h"
#include "imageio/bmpfilt.h"
#include "imageio/jpegfilt.h"
#include "imageio/jpegmarkers.h"
#include "imageio/pictorio.h"
#include "imageio/pxtransform.h"
#include "imageio/tiffilt.h"
#include "metadata/exifReader.h"
#include "formats/pngpicture.h"
#include "platform/classes/errortext.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap32.h"
#include "platform/pictor/pictorview.h"
#include "platform/system/dialogs.h"
#include "platform/system/threads.h"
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

// Why path (a file or a folder) may not be written, for the user; empty when it may. A file or
// folder whose permission bits allow no writing counts as read-only even for a user (root) whom the
// system would let write it.
std::string whyNotWritable(const std::string& path, bool folder) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return SystemErrorText(errno);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return folder ? "文件夹是只读的" : "文件是只读的";
    if (::access(path.c_str(), W_OK) != 0) return SystemErrorText(errno);
    return {};
}

bool isJpegType(const std::string& type) {
    return FormatOfExt(type) == ioJPEG;
}

// Quarter turns as 0..3 clockwise.
int32_t clockwiseQuarters(int32_t quarterTurns) {
    return ((quarterTurns % 4) + 4) % 4;
}

// The pages of the TIFF file open as in, read from its start.
int32_t tiffPageCount(TFileStream& in) {
    in.SetPosition(0);
    TPXBitmap scratch;
    std::unique_ptr<TPXMask> alpha;
    bool abort = false;
    TPXProgressRecord progress(abort);
    int32_t pages = 0;
    TIFFReadStream(scratch, in, pages, nullptr, progress, alpha,
                   TTiffReadOptions{.HeaderOnly = true, .IgnoreAlpha = true});
    return pages;
}

// A question from a write that may run on a worker: dialogs live on the GUI thread.
int32_t askOnGuiThread(const std::string& text, TMsgDlgType type, uint32_t buttons) {
    if (IsMainThread()) return MessageDlg(text, type, buttons);
    int32_t answer = mrCancel;
    Synchronize([&] { answer = MessageDlg(text, type, buttons); });
    return answer;
}

void showFailure(const std::string& fileName, const std::string& why) {
    MessageDlg("无法保存旋转后的照片：\n" + fileName + "\n" + why, TMsgDlgType::mtError, mbOK);
}

// The turned copies the user has been told of in this run; true when copy is new to it.
bool firstTold(const std::string& copy) {
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> hold(lock);
    return told.insert(copy).second;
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
// which still shows the picture as it was stored. The orientation is written in place and the
// block goes back where it stood: every other segment (XMP, IPTC, maker notes, ICC profiles) stays
// as the transformation copied it, in its order. False when the block's orientation cannot be
// written in place.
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
    const std::span<const uint8_t> jpeg(bytes, static_cast<size_t>(Turned.GetSize()));
    TJpegImageData frame;
    frame.LoadFromBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), FileName);
    info.AdjustImageSize(frame.Height, frame.Width);
    const std::string& segment = meta.ExifSegment->Data;  // its two length bytes, then the payload
    if (segment.size() < 2) return false;
    std::vector<uint8_t> out;
    if (!JpegPutExifBlock(jpeg, std::span(reinterpret_cast<const uint8_t*>(segment.data()) + 2, segment.size() - 2),
                          out))
        return false;
    Turned.Clear();
    Turned.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    return true;
}

}  // namespace

bool TransformJpegFile(int32_t Code, bool UprightExif, const std::string& FileName, std::string& Error) {
    Error.clear();
    if (!FileExists(FileName)) {
        Error = "文件已经不存在。";
        return false;
    }
    std::vector<uint8_t> stored;
    try {
        stored = ReadFileBytes(FileName);
    } catch (const Exception& e) {
        Error = ErrorReason(e);
        return false;
    }
    return TransformJpegFile(Code, UprightExif, FileName, stored, Error);
}

bool TransformJpegFile(int32_t Code, bool UprightExif, const std::string& FileName, std::span<const uint8_t> Stored,
                       std::string& Error) {
    Error.clear();
    // The turned file is built in memory (the transformation holds the whole picture anyway) and
    // goes to disk only through the safe-file layer, whose new file sits beside the photo: a disk
    // that fills up names the photo and the reason, and the original stays. The turn may spend what
    // the viewer's decodes may: the default limits.
    TJpegTransformResult outcome;
    TMemoryStream turned;
    bool trim = false;
    const auto transform = [&](bool allowTrim, bool rebuildExif) {
        outcome = TJpegTransformResult{};
        turned.Clear();
        TBytesStream in(Stored.data(), static_cast<int64_t>(Stored.size()));
        return JpegLosslessTransformStream(in, turned,
                                           TJpegTransformOptions{.Transform = Code,
                                                                 .CopyMarkers = 2,
                                                                 .UpdateExif = rebuildExif,
                                                                 .AllowTrim = allowTrim,
                                                                 .Limits = &kDefaultDecodeLimits},
                                           &outcome);
    };
    bool done = false;
    try {
        done = transform(false, false);
        if (!done && outcome.NotPerfect) {
            // The user may keep the picture as it is: nothing failed then.
            if (askOnGuiThread(kTrimQuestion, TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk) return false;
            trim = true;
            done = transform(true, false);
        }
        // A block whose orientation is not stored where it can be written in place is built
        // anew by the transformation; every other segment stays with it.
        if (done && UprightExif && !uprightExifInPlace(turned, FileName)) {
            done = transform(trim, true);
            if (done) uprightExifInPlace(turned, FileName);
        }
        if (done)
            WriteFileAtomic(FileName, std::string_view(reinterpret_cast<const char*>(turned.Memory()),
                                                       static_cast<size_t>(turned.GetSize())));
    } catch (const Exception& e) {
        done = false;
        if (const auto* kept = dynamic_cast<const EWriteKeptError*>(&e)) firstTold(kept->KeptCopy());
        outcome.Message = ErrorReason(e);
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

namespace {

// A 24- or 32-bit picture in the engine's bitmap; the fourth byte of 32-bit pixels becomes its
// alpha channel.
void toEngineBitmap(const TBitmap& source, TPXBitmap& px) {
    px.CopyFromTBitmap(source);
    if (source.PixelFormat() != TPixelFormat::pf32bit || px.Empty()) return;
    TPXBitmap& alpha = px.AlphaChannel();
    for (int32_t y = 0; y < px.Height(); ++y) {
        const uint8_t* in = source.ScanLine(y);
        uint8_t* a = alpha.GetScanline(y);
        for (int32_t x = 0; x < px.Width(); ++x) a[x] = in[4 * x + 3];
    }
}

// The file's own pixels with the transparency the viewer shows (laid over white on the screen),
// turned as the user turned the picture; false when the file shows none. in is the file, open.
bool turnedOwnPixels(TFileStream& in, int32_t quarters, TBitmap& rgba) {
    TBitmap32 own;
    bool hasAlpha = false;
    try {
        in.SetPosition(0);
        LoadBitmap32FromStream(own, in, hasAlpha);
    } catch (...) {
        LogCurrentException("SaveRotatedImage", in.FileName());
        return false;
    }
    if (!hasAlpha) return false;
    rgba.Assign(own.AsBitmap());
    if (quarters == 3) {
        RotateBitmapCCW(rgba);
    } else {
        for (int32_t i = 0; i < quarters; ++i) RotateBitmapCW(rgba);
    }
    return true;
}

}  // namespace

void SaveBitmapAsTIFF(const std::string& FileName, const TBitmap& Bitmap) {
    TPictorView view;
    toEngineBitmap(Bitmap, view.PXBitmap());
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

std::string TurnOnlyShownText(const std::string& FileName, const std::string& Why) {
    return "这张图片的旋转只在屏幕上显示，不能保存到文件：\n" + FileName + "\n" + Why + "。";
}

bool PrepareRotatedWrite(std::shared_ptr<const TBitmap> Bitmap, const std::string& FileName, int32_t QuarterTurns,
                         const std::function<void()>& HideMainWindow, TRotatedWrite& Write) {
    const int32_t quarters = clockwiseQuarters(QuarterTurns);
    if (quarters == 0 || !Bitmap) return false;
    std::string type;
    try {
        // The type the picture's decode read, while the file is unchanged: the save reads the file once,
        // when it writes the turn.
        type = ListedImageType(FileName);
    } catch (...) {
        LogCurrentException("SaveRotatedImage", FileName);
        return false;
    }
    // A missing file has nothing to keep the turn in. A read-only file, one in a folder where no
    // new file can be made (the write goes through a new file renamed over the old) and a type that
    // is not written back keep the turn on the screen only, which the user learns once per picture.
    if (!FileExists(FileName)) return false;
    const std::string folder = ExtractFilePath(FileName);
    std::string why = whyNotWritable(FileName, false);
    if (why.empty()) why = whyNotWritable(folder.empty() ? std::string(".") : folder, true);
    const int32_t format = FormatOfExt(type);
    if (why.empty() && !isJpegType(type) && format != ioTIFF && format != ioPNG && format != ioBMP) {
        std::string name = type.empty() ? ExtractFileExt(FileName) : type;
        if (!name.empty() && name[0] == '.') name.erase(0, 1);
        why = name.empty() ? std::string("这种格式的图片不能保存旋转后的结果")
                           : "这种格式（" + UpperCase(name) + "）的图片不能保存旋转后的结果";
    }
    if (!why.empty()) {
        static std::set<std::string> told;
        if (told.insert(FileName).second) MessageDlg(TurnOnlyShownText(FileName, why), TMsgDlgType::mtWarning, mbOK);
        return false;
    }

    if (Viewer().AskBeforeSaveRotated &&
        MessageDlg(kSaveRotatedQuestion, TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk)
        return false;
    if (HideMainWindow) HideMainWindow();
    Viewer().AskBeforeSaveRotated = false;
    Write.FileName = FileName;
    Write.Quarters = quarters;
    Write.Format = isJpegType(type) ? int32_t(ioJPEG) : format;
    Write.Bitmap = std::move(Bitmap);
    return true;
}

std::string LeftoverTurnText(const TLeftoverCopy& Copy) {
    return "有一张旋转后的照片没有写完：\n" +
           (Copy.Photo.empty() ? std::string("（照片的名字无法读取）") : Copy.Photo) + "\n" + Copy.Reason +
           "。\n完整的旋转结果保存在：\n" + Copy.Copy;
}

void ReportLeftoverTurns(const std::vector<TLeftoverCopy>& Kept) {
    for (const TLeftoverCopy& copy : Kept) {
        if (!firstTold(copy.Copy)) continue;
        const std::string text = LeftoverTurnText(copy);
        if (IsMainThread()) {
            MessageDlg(text, TMsgDlgType::mtWarning, mbOK);
        } else {
            Queue([text] { MessageDlg(text, TMsgDlgType::mtWarning, mbOK); });
        }
    }
}

void ShowRotatedWriteFailure(const std::string& FileName, const std::string& Error) {
    if (!Error.empty()) showFailure(FileName, Error);
}

std::string TurnNotWrittenFileChangedText(const std::string& FileName) {
    return "旋转没有保存：这张照片的文件在旋转之后被其他程序更改、替换或删除了，旋转不会写入新的文件。\n" + FileName;
}

void ShowTurnNotWrittenFileChanged(const std::string& FileName) {
    MessageDlg(TurnNotWrittenFileChangedText(FileName), TMsgDlgType::mtWarning, mbOK);
}

bool SaveRotatedImage(const TBitmap& Bitmap, const std::string& FileName, int32_t QuarterTurns,
                      const std::function<void()>& HideMainWindow) {
    TRotatedWrite write;
    // The caller's picture outlives this call: it is lent, not copied.
    if (!PrepareRotatedWrite(std::shared_ptr<const TBitmap>(&Bitmap, [](const TBitmap*) {}), FileName, QuarterTurns,
                             HideMainWindow, write))
        return false;
    std::string error;
    if (WriteRotatedImage(write, error)) return true;
    ShowRotatedWriteFailure(FileName, error);
    return false;
}

bool WriteRotatedImage(const TRotatedWrite& Write, std::string& Error) {
    Error.clear();
    const std::string& FileName = Write.FileName;
    const TBitmap& Bitmap = *Write.Bitmap;
    const int32_t quarters = Write.Quarters;
    const int32_t format = Write.Format;
    const bool jpeg = format == ioJPEG;
    try {
        // The turn is written into the file the user turned: one deleted meanwhile is not made anew.
        if (!FileExists(FileName)) {
            Error = "文件已经不存在。";
            return false;
        }
        if (jpeg) {
            // The file is read once: its metadata, its size and the turn all come from these bytes,
            // read before the file changes.
            const std::vector<uint8_t> stored = ReadFileBytes(FileName);
            TimgData reader(255);
            TBytesStream metadata(stored.data(), static_cast<int64_t>(stored.size()));
            const bool hasExif = reader.ReadJpegSegments(metadata) && reader.HasExifSegment() && reader.ExifInfo;
            // The stored pixels become what the user saw: the EXIF orientation the viewer applied,
            // then the user's turns. The EXIF block then says orientation 1, so that no program
            // turns the photo a second time, and loses its thumbnail, which shows the picture as
            // it was stored; the rest of the metadata stays.
            int32_t shownOrientation = 1;
            int32_t w = 0, h = 0;
            if (hasExif && JpegFrameSize(stored, w, h) && JpegShownByExifOrientation(w, h))
                shownOrientation = static_cast<int32_t>(reader.ExifInfo->Orientation);
            const int32_t code = UprightTurnCode(shownOrientation, quarters);
            std::string error;
            if ((code == 0 && !hasExif) || !TransformJpegFile(code, hasExif, FileName, stored, error)) {
                Error = error;
                return false;
            }
        } else {
            // The file is read through one open: the page count and the pixels with their
            // transparency, before the file changes.
            TBitmap rgba;
            bool ownAlpha = false;
            {
                TFileStream in(FileName, fmOpenRead);
                if (format == ioTIFF && tiffPageCount(in) > 1) {
                    // The file is written again as one page: a document of several pages would
                    // lose all but the one shown.
                    Error = "这个 TIFF 文件有多页，旋转后只能保存一页，因此没有保存。";
                    return false;
                }
                // The picture on display was laid over white; a PNG, TIFF or BMP with transparency
                // is turned from its own pixels so that the transparency stays.
                ownAlpha =
                    (format == ioPNG || format == ioTIFF || format == ioBMP) && turnedOwnPixels(in, quarters, rgba);
            }
            const TBitmap& turned = ownAlpha ? rgba : Bitmap;
            if (format == ioTIFF) {
                SaveBitmapAsTIFF(FileName, turned);
            } else if (format == ioPNG) {
                SaveBitmapAsPNG(FileName, turned);
            } else if (ownAlpha) {
                TPXBitmap px;
                toEngineBitmap(rgba, px);
                ReplaceFileAtomic(FileName, [&](TFileStream& f) { BMPWriteStream(f, px); });
            } else {
                Bitmap.SaveToFile(FileName);
            }
        }
    } catch (const std::exception& e) {
        // The failure's box says where the kept copy is: the sweep of the folder need not again.
        if (const auto* kept = dynamic_cast<const EWriteKeptError*>(&e)) firstTold(kept->KeptCopy());
        Error = ErrorReason(e);
        return false;
    }
    return true;
}

// ---- turns written on workers

namespace {

class TTurnWriter : public TThread {
public:
    explicit TTurnWriter(TRotatedWrite write) : write_(std::move(write)) {}
    const std::string& FileName() const { return write_.FileName; }
    bool Written = false;
    std::string Error;

protected:
    void Execute() override;

private:
    TRotatedWrite write_;
};

// The writes under way, by file; a worker that waits for one waits on ended.
struct TTurnWrites {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::shared_ptr<TTurnWriter>> running;  // until its whenDone has run
    std::set<std::string> writing;                      // until its write has ended
};

TTurnWrites& turnWrites() {
    static TTurnWrites writes;
    return writes;
}

std::function<void()>& writeHook() {
    static std::function<void()> hook;
    return hook;
}

void TTurnWriter::Execute() {
    if (writeHook()) writeHook()();
    try {
        Written = WriteRotatedImage(write_, Error);
    } catch (const std::exception& e) {
        Error = ErrorReason(e);
    }
    TTurnWrites& w = turnWrites();
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.writing.erase(write_.FileName);
    }
    w.ended.notify_all();
}

std::vector<std::shared_ptr<TTurnWriter>> runningWriters(const std::string* fileName) {
    TTurnWrites& w = turnWrites();
    const std::lock_guard<std::mutex> hold(w.lock);
    std::vector<std::shared_ptr<TTurnWriter>> out;
    for (const auto& writer : w.running)
        if (!fileName || writer->FileName() == *fileName) out.push_back(writer);
    return out;
}

}  // namespace

void SetRotatedWriteHookForTesting(std::function<void()> hook) {
    writeHook() = std::move(hook);
}

void StartRotatedWrite(TRotatedWrite Write, std::function<void(bool written)> whenDone) {
    auto writer = std::make_shared<TTurnWriter>(std::move(Write));
    TTurnWrites& w = turnWrites();
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.running.push_back(writer);
        w.writing.insert(writer->FileName());
    }
    // Runs on the GUI thread once the write has ended: the failure is shown, the caller told,
    // and the writer let go of.
    TTurnWriter* self = writer.get();
    writer->OnTerminate = [self, whenDone = std::move(whenDone)](TThread&) {
        if (!self->Written) ShowRotatedWriteFailure(self->FileName(), self->Error);
        if (whenDone) whenDone(self->Written);
        TTurnWrites& writes = turnWrites();
        std::shared_ptr<TTurnWriter> keep;
        {
            const std::lock_guard<std::mutex> hold(writes.lock);
            for (auto it = writes.running.begin(); it != writes.running.end(); ++it)
                if (it->get() == self) {
                    keep = std::move(*it);
                    writes.running.erase(it);
                    break;
                }
        }
        // The thread object goes on a later turn of the event loop, once its own call is over.
        if (keep) Queue([keep] { keep->WaitFor(); });
    };
    writer->Start();
}

bool RotatedWriteRunning(const std::string& FileName) {
    TTurnWrites& w = turnWrites();
    const std::lock_guard<std::mutex> hold(w.lock);
    return w.writing.count(FileName) != 0;
}

void WaitForRotatedWrite(const std::string& FileName) {
    if (IsMainThread()) {
        for (const auto& writer : runningWriters(&FileName)) writer->WaitFor();
        return;
    }
    TTurnWrites& w = turnWrites();
    std::unique_lock<std::mutex> hold(w.lock);
    w.ended.wait(hold, [&] { return w.writing.count(FileName) == 0; });
}

void WaitForRotatedWrites() {
    for (const auto& writer : runningWriters(nullptr)) writer->WaitFor();
}

}  // namespace zv
