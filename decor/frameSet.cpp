#include "decor/frameSet.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/classes/errortext.h"
#include "platform/system/faultlog.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "platform/system/settingsHome.h"
#include "platform/system/threads.h"
#include "imageio/pxformatreg.h"
#include "decor/decorComposer.h"
#include "decor/frameCommon.h"
#include "decor/labelText.h"
#include "decor/lowerLayers.h"

namespace zv {

TFrameState& FrameState() {
    static TFrameState state;
    return state;
}

namespace {

const char* const kSection = "Frame";

std::mt19937& frameRandom() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- TFrameFileList

void TFrameFileList::Clear() {
    Names.Clear();
    Index = -1;
}

void TFrameFileList::Delete(int32_t i) {
    if (i < 0 || i >= Names.Count()) return;
    Names.Delete(i);
    Index = i - 1;
}

std::string TFrameFileList::Current() const {
    if (Index < 0 || Index >= Names.Count()) return {};
    return Names[Index];
}

std::string TFrameFileList::Next() {
    if (Names.Empty()) {
        Index = -1;
        return {};
    }
    Index = (Index >= Names.Count() - 1 || Index < 0) ? 0 : Index + 1;
    return Names[Index];
}

void TFrameFileList::SetIndex(int32_t i) {
    Index = (i >= 0 && i < Names.Count()) ? i : -1;
}

// ---- Files and folders

std::string ThemeFrameFolder() {
    return AppPath + "Frame/主题相框/";
}

std::string FrameListFilePath() {
    return SettingsFilePath("ZalVisomaFrameList.txt");
}

std::string FrameConfigFilePath() {
    return SettingsFilePath("ZalVisomaConfig.ini");
}

std::string LabelIniFilePath() {
    if (FrameState().LabelIniName.find('/') != std::string::npos) return FrameState().LabelIniName;
    return SettingsFilePath(FrameState().LabelIniName);
}

std::vector<std::string> EnumerateThemeFrames() {
    const std::string folder = ThemeFrameFolder();
    std::vector<std::string> entries;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") entries.push_back(n);
        }
        ::closedir(d);
    }
    // The frame data file may be stored in any letter case: names are matched in upper case.
    std::set<std::string> upper;
    for (const std::string& n : entries) upper.insert(UpperCase(n));
    std::vector<std::string> frames;
    for (const std::string& n : entries) {
        if (!IsSupportedImageExt(n)) continue;
        const std::string base = UpperCase(ChangeFileExt(n, ""));
        if (upper.count(base + ".NLF") == 0 && upper.count(base + ".NLF2") == 0) continue;
        // A folder named like a picture is no frame: there is nothing to draw a thumbnail from.
        if (!isRegularFile(folder + n)) continue;
        frames.push_back(folder + n);
    }
    // The file system's own order differs from one disk to the next; the window shows the frames
    // by name, as the user sees them in a file manager.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    return frames;
}

namespace {

std::string frameListText() {
    TFrameState& fs = FrameState();
    std::string text;
    if (fs.FrameFileList)
        for (const std::string& n : fs.FrameFileList->Names) {
            text += n;
            text += "\r\n";
        }
    return text;
}

// The first start's frame list is written on a thread of its own: the user did not ask for that
// write, and its syncs on a busy disk would otherwise hold up the first picture. A failure is told
// on the GUI thread, by the queued call or by the next wait for the write, whichever comes first.
struct TListWrite {
    std::mutex lock;
    std::thread thread;
    std::string failedFile, failure;
    bool failed = false;
    ~TListWrite() {
        if (thread.joinable()) thread.join();
    }
};
TListWrite& listWrite() {
    static TListWrite w;
    return w;
}

void reportListWriteFailure() {
    TListWrite& w = listWrite();
    std::string file, reason;
    {
        std::lock_guard<std::mutex> lk(w.lock);
        if (!w.failed) return;
        w.failed = false;
        file = std::move(w.failedFile);
        reason = std::move(w.failure);
    }
    // A settings folder that cannot be written keeps the list for this run only.
    ReportSettingNotSaved(file, reason);
}

void writeListInBackground() {
    const std::string path = FrameListFilePath();
    std::string text = frameListText();
    auto write = [path, text = std::move(text)] {
        try {
            WriteFileAtomic(path, text);
        } catch (const std::exception& e) {
            TListWrite& w = listWrite();
            {
                std::lock_guard<std::mutex> lk(w.lock);
                w.failed = true;
                w.failedFile = path;
                w.failure = ErrorReason(e);
            }
            Queue(reportListWriteFailure);
        }
    };
    WaitFrameListWritten();
    try {
        std::lock_guard<std::mutex> lk(listWrite().lock);
        listWrite().thread = std::thread(write);
    } catch (const std::system_error&) {
        // No thread to be had: the list is written here, as the user would wait for any other.
        write();
        reportListWriteFailure();
    }
}

}  // namespace

void WaitFrameListWritten() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(listWrite().lock);
        t = std::move(listWrite().thread);
    }
    if (t.joinable()) t.join();
    reportListWriteFailure();
}

void SaveFrameList() {
    // A write of the first start still under way must not land over this one.
    WaitFrameListWritten();
    WriteFileAtomic(FrameListFilePath(), frameListText());
}

// ---- Loading and saving the state

void LoadFrameOptions() {
    TFrameState& fs = FrameState();
    const TIniFile ini(FrameConfigFilePath());
    fs.RandomFrame = ini.ReadBool(kSection, "Random", true);
    fs.AutoUseFrame = ini.ReadBool(kSection, "AutoUse", false);
    fs.IsFirstTime = ini.ReadBool(kSection, "IsFirstTime", true);
    fs.UseCurFrame = ini.ReadBool(kSection, "UseCurFrame", false);
    fs.CurFrameName = fs.UseCurFrame ? ini.ReadString(kSection, "CurFrameName", "") : std::string();
}

void ListThemeFrames() {
    TFrameState& fs = FrameState();
    if (!fs.FrameFileList) fs.FrameFileList = std::make_unique<TFrameFileList>();
    fs.FrameFileList->Clear();
    for (const std::string& f : EnumerateThemeFrames()) fs.FrameFileList->Add(f);
}

void LoadFrameSettings() {
    TFrameState& fs = FrameState();
    LoadFrameOptions();
    fs.UseFrame = fs.AutoUseFrame ? 1 : 0;
    fs.RenderReason = TRenderReason::NewPictureOrFit;
    fs.FramePreviewWidth = fs.FramePreviewHeight = 0;

    fs.FrameFileList = std::make_unique<TFrameFileList>();
    const std::string listPath = FrameListFilePath();
    if (FileExists(listPath)) {
        try {
            fs.FrameFileList->Names.LoadFromFile(listPath);
        } catch (const Exception&) {
            // An unreadable list is an empty one; the next save writes it anew.
            fs.FrameFileList->Clear();
        }
    }
    // Frames whose picture is gone are dropped; Delete moves the index back, the walk stays put.
    for (int32_t i = 0; i < fs.FrameFileList->Count();) {
        if (FileExists(fs.FrameFileList->Names[i]))
            ++i;
        else
            fs.FrameFileList->Delete(i);
    }

    if (fs.IsFirstTime) {
        fs.UseFrame = 0;
        ListThemeFrames();
        writeListInBackground();
        fs.IsFirstTime = false;
        return;
    }
    if (fs.FrameFileList->Count() == 0) {
        fs.UseFrame = 0;
        return;
    }
    const TIniFile ini(FrameConfigFilePath());
    // Frames are on or off: a hand-edited mode other than 0 counts as on.
    if (fs.UseFrame == 0) fs.UseFrame = ini.ReadInteger(kSection, "BrowserMode", 0) != 0 ? 1 : 0;
    const std::string last = ini.ReadString(kSection, "LastFrame", "");
    fs.FrameFileList->SetIndex(last.empty() ? 0 : std::max(0, fs.FrameFileList->IndexOfName(last)));
}

void SaveFrameState() {
    TFrameState& fs = FrameState();
    WaitFrameListWritten();
    try {
        if (fs.FrameFileList) {
            TMemIniFile ini(FrameConfigFilePath());
            if (fs.FrameFileList->Count() > 0) ini.WriteString(kSection, "LastFrame", fs.FrameFileList->Current());
            ini.WriteInteger(kSection, "BrowserMode", fs.UseFrame);
            ini.WriteBool(kSection, "IsFirstTime", fs.IsFirstTime);
            ini.WriteBool(kSection, "Random", fs.RandomFrame);
            ini.WriteBool(kSection, "UseCurFrame", fs.UseCurFrame);
            ini.WriteString(kSection, "CurFrameName", fs.UseCurFrame ? fs.CurFrameName : std::string());
            ini.UpdateFile();
        }
    } catch (const std::exception& e) {
        // The close goes on whatever the disk says; the user hears that the frames were not kept.
        ReportSettingNotSaved(FrameConfigFilePath(), ErrorReason(e));
    } catch (...) {
        LogCurrentException("SaveFrameState");
    }
    fs.FrameFileList.reset();
    fs.FramePreviewWidth = fs.FramePreviewHeight = 0;
}

// ---- Choosing and applying a frame

namespace {

// The position a random choice drew ahead, for PeekThemeFrame; -1 when none is drawn.
int32_t& randomDrawnAhead() {
    static int32_t drawn = -1;
    return drawn;
}

}  // namespace

void PickThemeFrame() {
    TFrameState& fs = FrameState();
    if (!fs.FrameFileList || fs.FrameFileList->Count() == 0) {
        fs.ActiveFrameName.clear();
        return;
    }
    if (fs.RandomFrame) {
        int32_t i = std::exchange(randomDrawnAhead(), -1);
        if (i < 0 || i >= fs.FrameFileList->Count()) {
            std::uniform_int_distribution<int32_t> pick(0, fs.FrameFileList->Count() - 1);
            i = pick(frameRandom());
        }
        fs.FrameFileList->SetIndex(i);
        fs.ActiveFrameName = fs.FrameFileList->Names[i];
    } else {
        fs.ActiveFrameName = fs.FrameFileList->Next();
    }
}

std::string PeekThemeFrame() {
    const TFrameState& fs = FrameState();
    if (fs.UseCurFrame) return fs.ActiveFrameName;
    const TFrameFileList* list = fs.FrameFileList.get();
    if (!list || list->Count() == 0) return {};
    if (fs.RandomFrame) {
        int32_t& drawn = randomDrawnAhead();
        if (drawn < 0 || drawn >= list->Count()) {
            std::uniform_int_distribution<int32_t> pick(0, list->Count() - 1);
            drawn = pick(frameRandom());
        }
        return list->Names[drawn];
    }
    const int32_t i = list->Index;
    return list->Names[(i >= list->Count() - 1 || i < 0) ? 0 : i + 1];
}

namespace {

// The frame that failed last, with the photo it failed on (GUI thread).
struct TFailedFrame {
    std::string frame, photo;
};
TFailedFrame& failedFrame() {
    static TFailedFrame failed;
    return failed;
}

}  // namespace

bool ThemeFrameFailed(const std::string& frameName, const std::string& photoFile) {
    return frameName == failedFrame().frame && photoFile == failedFrame().photo;
}

void NoteThemeFrameOutcome(const std::string& frameName, const std::string& photoFile, bool composed) {
    failedFrame() = composed ? TFailedFrame{} : TFailedFrame{frameName, photoFile};
}

bool ComposeThemeFrame(const std::string& frameName, const TBitmap& source, TBitmap& result, int32_t boxWidth,
                       int32_t boxHeight, const TMyExifInfo& exif, const TDecodeLimits& limits, bool skipFrame) {
    TBitmap work;
    work.Assign(source);
    work.SetPixelFormat(TPixelFormat::pf24bit);
    if (work.Empty()) {
        result.SwapContent(work);
        return true;
    }
    bool composed = true;
    if (!skipFrame) {
        TFrame2Setting setting;
        setting.Marker = "※Tazu※";
        setting.FrameName = frameName;
        setting.UseRefSize = true;
        setting.RefSizeIndex = 0;
        setting.Limits = &limits;
        try {
            composed = ApplyDecoration(work, setting, false, exif);
        } catch (const Exception& e) {
            ShowFrameMessage(std::string("错误：边框无法完成\n") + frameName + "\n" + e.what());
            work.Assign(source);
            work.SetPixelFormat(TPixelFormat::pf24bit);
            composed = false;
        }
    }
    const bool fit = boxWidth > 0 && boxHeight > 0;
    // The shrink fits the picture into the box by the same rule as FitSize; handing it the fitted
    // size instead would round the other side down a second time.
    ShrinkBitmapToFitHalftone(work, result, std::max(fit ? boxWidth : work.Width(), 1),
                              std::max(fit ? boxHeight : work.Height(), 1));
    return composed;
}

void ApplyThemeFrame(const std::string& frameName, TBitmap& bitmap, int32_t viewWidth, int32_t viewHeight,
                     const std::string& photoFile) {
    if (bitmap.Empty()) return;
    if (!photoFile.empty() && photoFile != FrameExifInfo.FileName) ReadExifInfo(photoFile, FrameExifInfo);
    const TFrameState& fs = FrameState();
    int32_t boxW = viewWidth, boxH = viewHeight;
    if (fs.FramePreviewWidth != 0 && fs.FramePreviewHeight != 0) {
        boxW = fs.FramePreviewWidth;
        boxH = fs.FramePreviewHeight;
    }
    const bool skip = ThemeFrameFailed(frameName, photoFile);
    TBitmap result;
    // The viewer decodes its pictures under the default limits, and frames them under the same.
    const bool composed =
        ComposeThemeFrame(frameName, bitmap, result, boxW, boxH, FrameExifInfo, kDefaultDecodeLimits, skip);
    bitmap.SwapContent(result);
    if (!skip) NoteThemeFrameOutcome(frameName, photoFile, composed);
}

}  // namespace zv
