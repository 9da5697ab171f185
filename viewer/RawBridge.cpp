// The camera RAW bridge and the file routines it hands the RAW library.

#include "viewer/RawBridge.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "formats/GraphicKit.h"
#include "platform/system/faultlog.h"
#include "imageio/jpegmarkers.h"
#include "imageio/pictorio.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/allocgate.h"
#include "platform/pictor/pictorview.h"
#include "viewer/Global_FastIO.h"
#include "viewer/RawHostCallbacks.h"
#include "platform/graphics/RotateBitmap.h"
#include "viewer/globalUnit.h"

namespace zv {

namespace {

// Serialises RAW decodes: the library's transfer buffer and the preview path are process-wide.
std::mutex rawDecodeLock;

std::atomic<bool> keepWarm{false};
// The decoder process this thread keeps between RAW files. A process is tied to the thread that
// started it (it is asked to end when that thread ends), so each thread keeps its own.
thread_local std::unique_ptr<TRawWork> warmWork;

// The work record of one load, under the load's limits: the thread's kept one while it can serve
// another file under them, else a fresh one, kept in turn; or one of the load's own.
TRawWork& workFor(std::unique_ptr<TRawWork>& own, const TDecodeLimits& limits) {
    if (!keepWarm.load()) {
        warmWork.reset();
        own = std::make_unique<TRawWork>(limits);
        return *own;
    }
    if (warmWork) warmWork->SetLimits(limits);
    if (!warmWork || !warmWork->Reusable()) warmWork = std::make_unique<TRawWork>(limits);
    return *warmWork;
}

// After a load: a kept process that cannot take the next file (it failed, or used up most of its
// processor time on a long decode) is replaced at once, so that the next RAW file finds a process
// that has already loaded its program, LibRaw and the OpenMP runtime while this picture was shown,
// instead of waiting for one to start. The fresh one runs under the limits of the load that leaves.
struct RenewWarmWorkAfterLoad {
    const TDecodeLimits& limits;
    ~RenewWarmWorkAfterLoad() {
        if (!keepWarm.load() || !warmWork || warmWork->Reusable()) return;
        try {
            warmWork = std::make_unique<TRawWork>(limits);
            warmWork->Start();
        } catch (...) {
            // The next load starts its own and reports why it could not.
            LogCurrentException("RenewWarmWorkAfterLoad");
        }
    }
};

// The progress routine's user pointer: the status hooks are process-wide, any non-null value will do.
int progressUser = 0;

bool valid(const TRawFileHandle* h) {
    return h && h->CheckWord == kRawCheckWord && h->FastFile;
}

// Moves to the write position of the append modes.
void toWritePos(TRawFileHandle* h) {
    if (h->AppendMode != 0) h->FastFile->SeekFromStart(h->WritePos);
}

char emptyText[1] = {0};

// The handle owner of the bridge's own files: closes the file when the load ends however it ends.
struct OwnedHandle {
    TRawFileHandle handle;
    std::unique_ptr<TFastFile> file;
    OwnedHandle(const std::string& name, int32_t mode) {
        int32_t error = 0;
        file = std::make_unique<TFastFile>(name, mode, error);
        if (error != 0) file.reset();
        handle.FastFile = file.get();
    }
    TRawFileHandle* get() { return file ? &handle : nullptr; }
};

// The DCT scale for a preview of the given size: the strongest reduction under which the preview
// is still at least as large as the screen in one side.
uint8_t previewScale(int32_t w, int32_t h) {
    int32_t sw = 0;
    int32_t sh = 0;
    GetScreenSize(sw, sh);
    return ChooseJpegScale(w, h, sw, sh, TJpegCover::AnySideAtLeast);
}

// The preview picture of kind 1..3 from memory into bitmap, decoded under the load's limits; false
// when it did not load.
bool loadPreview(uint8_t kind, const std::vector<uint8_t>& data, TBitmap& bitmap, const TDecodeLimits& limits) {
    try {
        // PPM and TIFF previews load through the format library's classes, created by class.
        if (kind == kRawPreviewPpm || kind == kRawPreviewTiff) {
            std::unique_ptr<TGraphicKitGraphic> picture;
            if (kind == kRawPreviewPpm)
                picture = std::make_unique<TPPMGraphic>();
            else
                picture = std::make_unique<TTIFFGraphic>();
            picture->Context.Limits = limits;
            TBytesStream stream(data.data(), static_cast<int64_t>(data.size()));
            picture->LoadFromStream(stream);
            if (picture->Width() <= 0 || picture->Height() <= 0) return false;
            TBitmap decoded;
            decoded.Context.Limits = limits;
            decoded.Assign(*picture);
            decoded.SetPixelFormat(TPixelFormat::pf24bit);
            bitmap = std::move(decoded);
            return true;
        }
        TPictorView view;
        TPictorIO& io = GetPictorIO(view);
        io.Context.Limits = limits;
        int32_t fileType = 0;
        if (kind == kRawPreviewJpeg) {
            fileType = ioJPEG;
            int32_t w = 0;
            int32_t h = 0;
            io.Params.JpegScale = JpegFrameSize(data, w, h) && w > 0 && h > 0 ? previewScale(w, h) : uint8_t(jsFull);
            // The preview is shown as stored, like the picture the camera showed on its screen.
            io.Params.AutoOrientation = false;
        } else {
            return false;
        }
        io.LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()), fileType);
        if (io.Aborting || view.PXBitmap().Empty()) return false;
        TBitmap decoded;
        view.PXBitmap().CopyToTBitmap(decoded, limits);
        if (decoded.Width() <= 0 || decoded.Height() <= 0) return false;
        decoded.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap = std::move(decoded);
        return true;
    } catch (...) {
        LogCurrentException("loadPreview");
        return false;
    }
}

// Cameras store the preview as the sensor saw it and the turn of the camera beside it (the
// library's Extra1: 3 half turn, 5 counter-clockwise, 6 clockwise, as TIFF 6.0 orientations 3, 8
// and 6 are mapped by LibRaw). The full decode comes out upright, so the preview is turned the same
// way: a portrait photo never shows on its side only because it carried a preview.
void turnLikeDecode(TBitmap& bitmap, int32_t flip) {
    switch (flip) {
        case 3:
            RotateBitmapCW(bitmap);
            RotateBitmapCW(bitmap);
            break;
        case 5:
            RotateBitmapCCW(bitmap);
            break;
        case 6:
            RotateBitmapCW(bitmap);
            break;
        default:
            break;
    }
}

std::string previewPath() {
    std::string dir = TempPath.empty() ? std::filesystem::temp_directory_path().string() + "/" : TempPath;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir + "thumb.tmp.jpg";
}

// The preview attempt: 1 with the preview in bitmap, 0 when there is none (or it did not load).
int32_t tryPreview(const std::string& FileName, TBitmap& bitmap, int32_t flip, TRawWork& work) {
    // A preview of more pixels than the limits allow one is no preview, whatever its kind: its
    // decode gets that much as its pixel budget.
    TDecodeLimits limits = work.Limits();
    limits.PixelBudget = std::min(limits.PixelBudget, limits.MaxRawPreviewPixels);
    const std::string path = previewPath();
    OwnedHandle input(FileName, 0);
    OwnedHandle output(std::string(), 0);
    int32_t result = 0;
    uint8_t kind = 0;
    if (input.get() && output.get()) {
        TRawFileCallbacks io = MakeRawFileCallbacks(input.get(), output.get());
        TRawStatus status;
        TRawHostCallbacks host = MakeRawHostCallbacks(false, &progressUser);
        TRawDecodeOptions options = RawPreviewOptions();
        std::vector<uint8_t*> scratch(kRawMaxRows);
        int32_t size = 0;
        std::vector<char> text(kRawTextSize);
        const int32_t rc = CallFromRawToPSD(io, status, &work, host, FileName, path, options, scratch.data(), size,
                                            size, text.data(), text.data(), text.data());
        kind = options.PreviewKind >= 1 && options.PreviewKind <= 3 ? options.PreviewKind : 0;
        result = rc == -1 && kind == 0 ? -1 : (kind != 0 ? 1 : 0);
        if (kind != 0) {
            output.file->FlushWriteBuffer();
            // A preview that does not load is no preview: the full decode runs instead of showing
            // a blank picture of the RAW file's size.
            if (!loadPreview(kind, output.file->MemoryData(), bitmap, limits))
                result = 0;
            else
                turnLikeDecode(bitmap, flip);
        }
    }
    std::error_code ec;
    if (result != 1) {
        std::filesystem::remove(path, ec);
    } else if (std::filesystem::exists(path, ec)) {
        static const char* const suffix[] = {"", ".jpg", ".ppm", ".tiff"};
        const std::string target = path + suffix[kind];
        std::filesystem::remove(target, ec);
        std::filesystem::rename(path, target, ec);
    }
    return result;
}

void makeEmpty(TBitmap& b) {
    b.SetSize(0, 0);
}

}  // namespace

// ---- File routines

TRawFileHandle* RawFOpen(const char* FileName, const char* Mode) {
    try {
        const std::string m = Mode ? Mode : "";
        int32_t mode = fmFastRead;
        int32_t append = 0;
        if (m.find("r+") != std::string::npos)
            mode = fmFastReadWrite;
        else if (m.find('r') != std::string::npos)
            mode = fmFastRead;
        else if (m.find('w') != std::string::npos)
            mode = fmFastCreate;
        else if (m.find("a+") != std::string::npos)
            mode = fmFastReadWrite, append = 2;
        else if (m.find('a') != std::string::npos)
            mode = fmFastReadWrite, append = 1;
        int32_t error = 0;
        auto file = std::make_unique<TFastFile>(FileName ? FileName : "", mode, error);
        if (error != 0) return nullptr;
        auto h = std::make_unique<TRawFileHandle>();
        h->AppendMode = append;
        const int64_t size = file->GetSize();
        if (append == 1) {
            h->WritePos = static_cast<int32_t>(size);
        } else if (append == 2) {
            // A text file may end in a DOS end-of-file mark: appending starts on that mark.
            h->WritePos = static_cast<int32_t>(size);
            for (int64_t back = 1; back <= 127 && back <= size; ++back) {
                file->SeekFromStart(size - back);
                const uint8_t b = file->ReadByte();
                if (file->IOResult() != 0) {
                    h->WritePos = 0;
                    break;
                }
                if (b == 0x1A) {
                    h->WritePos = static_cast<int32_t>(size - back);
                    break;
                }
            }
        }
        h->FastFile = file.release();
        return h.release();
    } catch (...) {
        LogCurrentException("RawFOpen");
        return nullptr;
    }
}

int32_t RawFClose(TRawFileHandle* Handle) {
    if (!valid(Handle)) return 0;
    delete Handle->FastFile;
    Handle->CheckWord = 0;
    delete Handle;
    return 0;
}

int32_t RawFRead(void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    if (Size <= 0 || Count <= 0 || !Buffer) return 0;
    const int64_t got = Handle->FastFile->Read(Buffer, int64_t(Size) * Count);
    return static_cast<int32_t>(got / Size);
}

int32_t RawFWrite(const void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    if (Size <= 0 || Count <= 0 || !Buffer) return 0;
    toWritePos(Handle);
    const int64_t written = Handle->FastFile->Write(Buffer, int64_t(Size) * Count);
    Handle->WritePos += static_cast<int32_t>(written);
    return static_cast<int32_t>(written / Size);
}

int32_t RawFGetC(TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    const uint8_t b = Handle->FastFile->ReadByte();
    return Handle->FastFile->IOResult() != 0 ? -1 : b;
}

int32_t RawFPutC(int32_t Char, TRawFileHandle* Handle) {
    const uint8_t b = static_cast<uint8_t>(Char);
    if (!Handle) {
        std::fputc(b, stdout);
        std::fflush(stdout);
        return b;
    }
    if (!valid(Handle)) return -1;
    toWritePos(Handle);
    if (Handle->FastFile->Write(&b, 1) != 1) return -1;
    if (Handle->AppendMode != 0) ++Handle->WritePos;
    return b;
}

int32_t RawFPutS(const char* Text, TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    const int64_t n = Text ? static_cast<int64_t>(std::strlen(Text)) : 0;
    toWritePos(Handle);
    if (n == 0) return 1;
    const int64_t written = Handle->FastFile->Write(Text, n);
    Handle->WritePos += static_cast<int32_t>(written);
    return written == n ? 1 : -1;
}

char* RawFGets(char* Buffer, int32_t Size, TRawFileHandle* Handle) {
    if (!valid(Handle)) return emptyText;
    TFastFile& f = *Handle->FastFile;
    if (f.Position() == f.GetSize()) return nullptr;
    // Room for the terminating zero at least; a smaller buffer cannot take a text.
    if (!Buffer || Size < 1) return nullptr;
    int32_t stored = 0;
    while (stored < Size - 1) {
        const uint8_t b = f.ReadByte();
        if (f.IOResult() != 0 || b == 10) break;
        Buffer[stored++] = static_cast<char>(b);
    }
    Buffer[stored] = 0;
    return Buffer;
}

int32_t RawFEof(TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    return Handle->FastFile->Position() == Handle->FastFile->GetSize() ? -1 : 0;
}

int32_t RawFSeek(TRawFileHandle* Handle, int32_t Offset, int32_t Origin) {
    if (!valid(Handle)) return -1;
    switch (Origin) {
        case 0:
            return Handle->FastFile->Seek(Offset, 0) == Offset ? 0 : -1;
        case 1:
        case 2:
            Handle->FastFile->Seek(Offset, Origin);
            return 0;
        default:
            return -1;
    }
}

int32_t RawFTell(TRawFileHandle* Handle) {
    if (!valid(Handle)) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(Handle->FastFile->Position() & 0xFFFFFFFFu));
}

int32_t RawFileNo(TRawFileHandle* Handle) {
    return valid(Handle) ? Handle->FastFile->Serial() : -1;
}
int32_t RawFileNoOpA() {
    return 0;
}
int32_t RawFileNoOpB() {
    return 0;
}

TRawFileCallbacks MakeRawFileCallbacks(TRawFileHandle* Input, TRawFileHandle* Output) {
    TRawFileCallbacks t;
    t.FileNo = RawFileNo;
    t.FGets = RawFGets;
    t.FOpen = RawFOpen;
    t.FClose = RawFClose;
    t.FTell = RawFTell;
    t.NoOpA = RawFileNoOpA;
    t.FRead = RawFRead;
    t.FGetC = RawFGetC;
    t.FWrite = RawFWrite;
    t.FPutC = RawFPutC;
    t.FPutS = RawFPutS;
    t.FEof = RawFEof;
    t.FSeek = RawFSeek;
    t.Input = Input;
    t.Output = Output;
    t.NoOpB = RawFileNoOpB;
    return t;
}

// ---- Library calls

int32_t CallRawInfo(const TRawFileCallbacks& FileIO, TRawStatus& Status, TRawWork* Work, const std::string& FileName,
                    int32_t Flag, int32_t& Width, int32_t& Height, int32_t& Extra1, int32_t& Extra2, char* Text1,
                    char* Text2, char* Text3) {
    const std::string name = FileName.empty() ? RawNamePlaceholder : FileName;
    uint8_t failed = 0;
    int32_t rc;
    {
        TFpuScope fpu(true);
        rc = RawInfo(&FileIO, &Status, Work, name.c_str(), Flag, &Width, &Height, &Extra1, &Extra2, Text1, Text2, Text3,
                     &failed);
    }
    return failed != 0 ? -1 : rc;
}

int32_t CallFromRawToPSD(const TRawFileCallbacks& FileIO, TRawStatus& Status, TRawWork* Work,
                         const TRawHostCallbacks& Host, const std::string& FileName, const std::string& AuxPath,
                         TRawDecodeOptions& Options, uint8_t** Rows, int32_t& Width, int32_t& Height, char* Text1,
                         char* Text2, char* Text3) {
    const std::string name = FileName.empty() ? RawNamePlaceholder : FileName;
    uint8_t failed = 0;
    int32_t rc;
    try {
        TFpuScope fpu(true);
        rc = FromRawToPSD(&FileIO, &Status, Work, &Host, name.c_str(), AuxPath.c_str(), &Options, Rows, &Width, &Height,
                          Text1, Text2, Text3, &failed);
    } catch (...) {
        LogCurrentException("CallFromRawToPSD");
        return -1;
    }
    return failed != 0 ? -1 : rc;
}

TRawDecodeOptions RawFullDecodeOptions() {
    TRawDecodeOptions o;
    std::memset(&o, 0, sizeof o);
    o.RecordSize = sizeof(TRawDecodeOptions);
    o.Saturation = 0.6f;
    o.Brightness = 1.0f;
    o.Quality = -1;
    o.AutoBright = 1;
    o.CameraWB = 1;
    o.ApplyCurve = 1;
    o.Value49 = -1;
    o.Value57 = -1;
    o.Value61 = 1;
    o.ClipFraction = 0.02f;
    return o;
}

TRawDecodeOptions RawPreviewOptions() {
    TRawDecodeOptions o;
    std::memset(&o, 0, sizeof o);
    o.RecordSize = sizeof(TRawDecodeOptions);
    o.Quality = -1;
    o.PreviewWanted = 1;
    o.Value49 = -1;
    o.Value57 = -1;
    o.Value61 = 1;
    o.ClipFraction = 0.02f;
    return o;
}

// ---- The load

void LoadRawImage(std::unique_ptr<TBitmap>& Bitmap, const std::string& FileName, bool Make24Bit,
                  const TDecodeLimits& Limits, bool PreviewFirst) {
    std::lock_guard<std::mutex> lk(rawDecodeLock);
    const RenewWarmWorkAfterLoad renew{Limits};
    if (!Bitmap) Bitmap = std::make_unique<TBitmap>();
    TBitmap& bitmap = *Bitmap;
    bitmap.Context.Limits = Limits;
    try {
        std::string sidecar = FileName;
        const size_t dot = sidecar.find_last_of("./");
        if (dot != std::string::npos && sidecar[dot] == '.') sidecar.erase(dot);
        sidecar += ".thm";

        OwnedHandle input(FileName, 0);
        if (!input.get()) {
            makeEmpty(bitmap);
            return;
        }
        TRawFileCallbacks io = MakeRawFileCallbacks(input.get(), nullptr);
        TRawStatus status;
        std::unique_ptr<TRawWork> own;
        TRawWork& work = workFor(own, Limits);
        TRawDecodeOptions options = RawFullDecodeOptions();
        TRawHostCallbacks host = MakeRawHostCallbacks(true, &progressUser);
        std::vector<char> text1(kRawTextSize), text2(kRawTextSize), text3(kRawTextSize);
        int32_t width = 0;
        int32_t height = 0;
        int32_t extra1 = 0;
        int32_t extra2 = 0;
        if (CallRawInfo(io, status, &work, FileName, options.AutoBright, width, height, extra1, extra2, text1.data(),
                        text2.data(), text3.data()) != 0) {
            makeEmpty(bitmap);
            return;
        }
        if (Make24Bit) bitmap.SetPixelFormat(TPixelFormat::pf24bit);

        if (PreviewFirst && tryPreview(FileName, bitmap, extra1, work) == 1) return;
        // A file that made the decoder process fail gets no second one.
        if (work.Faulted()) {
            makeEmpty(bitmap);
            return;
        }

        // The full decode: the library writes the picture into the bitmap's rows.
        if (!WithinPixelBudget(width, height, Limits) || height > kRawMaxRows) {
            makeEmpty(bitmap);
            return;
        }
        bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap.SetSize(width, height);
        std::vector<uint8_t*> rows(static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bitmap.ScanLine(y);
        input.file->SeekFromStart(0);
        status = TRawStatus{};
        int32_t outW = width;
        int32_t outH = height;
        const int32_t rc = CallFromRawToPSD(io, status, &work, host, FileName, sidecar, options, rows.data(), outW,
                                            outH, text1.data(), text2.data(), text3.data());
        if (rc != 0) {
            makeEmpty(bitmap);
            return;
        }
        if (outW != width || outH != height) {
            // The library delivered a smaller picture than announced: only its part is kept.
            TBitmap cropped;
            cropped.Context.Limits = Limits;
            cropped.SetPixelFormat(TPixelFormat::pf24bit);
            cropped.SetSize(outW, outH);
            for (int32_t y = 0; y < outH; ++y)
                std::memcpy(cropped.ScanLine(y), bitmap.ScanLine(y), static_cast<size_t>(outW) * 3);
            bitmap = std::move(cropped);
        }
    } catch (...) {
        LogCurrentException("LoadRawImage");
        makeEmpty(bitmap);
    }
}

void KeepRawDecoderWarm(bool Keep) {
    std::lock_guard<std::mutex> lk(rawDecodeLock);
    keepWarm.store(Keep);
    if (!Keep) warmWork.reset();
}

}  // namespace zv
