#include "viewer/launchDecode.h"

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "imageio/BitmapRoutines.h"
#include "imageio/jpegmarkers.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/streams.h"
#include "platform/classes/sysutils.h"
#include "platform/system/launchtrace.h"
#include "viewer/globalUnit.h"

namespace zv {

namespace {

// What identifies the file read: a file replaced or rewritten in the meantime is decoded again.
struct TFileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    static TFileStamp Of(const std::string& fileName) {
        TFileStamp s;
        struct stat st {};
        if (::stat(fileName.c_str(), &st) != 0) return s;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
        return s;
    }
    bool operator==(const TFileStamp& o) const {
        return size >= 0 && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct TLaunchDecode {
    std::string fileName;
    TScreenGuess guess;
    std::thread thread;
    // Written by the decoding thread; read after the join.
    bool decoded = false;
    int32_t format = -1;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    bool guessed = false;
    uint16_t storedWidth = 0;
    uint16_t storedHeight = 0;
    TFileStamp stamp;
    std::unique_ptr<TBitmap> picture;
    bool fullSize = true;
    std::exception_ptr failure;
    // Set under slotLock when no request will take the picture: the thread frees it when done.
    bool abandoned = false;
    // Set under slotLock when the picture is asked for: no prediction is waited for after it.
    bool wanted = false;
    // The picture fitted to the predicted view, and what it was made from.
    TViewFitted fitted;
    int32_t fitWidth = 0;
    int32_t fitHeight = 0;
};

// The launch fit taken with the picture, until the first TakeLaunchFit.
struct TLaunchFit {
    const TBitmap* picture = nullptr;
    uint64_t fingerprint = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    TViewFitted fitted;
};

std::mutex slotLock;
std::condition_variable screenSet;
bool screenKnown = false;
bool dropping = false;
std::unique_ptr<TLaunchDecode> slot;
// A decode no request wants any more, left to end by itself and joined when the program ends.
std::unique_ptr<TLaunchDecode> abandonedDecode;
// One launch decode per run, and only the run's first request may take it.
bool started = false;
// The type the launch decode read from the head of its file, kept for the run: the type tests of
// the worker and the window ask it instead of opening the file again.
struct TLaunchType {
    std::string fileName;
    TFileStamp stamp;
    std::string type;
    // The file, open, for the worker's decode when the launch decode does not decode it.
    std::shared_ptr<TFileStream> file;
};
std::unique_ptr<TLaunchType> launchType;
// The view predicted for the first picture, and how to fit a picture to it.
bool viewPredicted = false;
int32_t predictedWidth = 0;
int32_t predictedHeight = 0;
TViewFit viewFit;
std::condition_variable viewSet;
TLaunchFit launchFit;  // GUI thread

// A few samples of every row and the picture's size: enough to tell the picture the fit was made
// from from another one that a later allocation may have put at the same address.
uint64_t fingerprintOf(const TBitmap& b) {
    uint64_t h = 1469598103934665603ull ^ (uint64_t(uint32_t(b.Width())) << 32 | uint32_t(b.Height()));
    const int32_t rowBytes = b.RowBytes();
    if (b.Empty() || rowBytes <= 0) return h;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < 8; ++x) {
            h ^= row[int64_t(rowBytes - 1) * x / 7];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Once decoded, the picture is fitted to the predicted view, when the window predicts one before
// the picture is asked for.
void fitForPredictedView(TLaunchDecode& d) {
    if (!d.picture || d.picture->Empty()) return;
    int32_t vw = 0, vh = 0;
    TViewFit fit;
    {
        std::unique_lock<std::mutex> lk(slotLock);
        viewSet.wait(lk, [&d] { return viewPredicted || d.wanted || d.abandoned || dropping; });
        // A picture asked for before any prediction came waits for none; once predicted, the fit
        // is made even when the picture is asked for meanwhile, as the window would make it.
        if (!viewPredicted || d.abandoned || dropping || !viewFit) return;
        vw = predictedWidth;
        vh = predictedHeight;
        fit = viewFit;
    }
    if (vw <= 0 || vh <= 0) return;
    d.fitted = fit(*d.picture, vw, vh);
    d.fitWidth = vw;
    d.fitHeight = vh;
    LaunchMark("launch-fit-end");
}

// The screen to decode for: the guess (asked for once the file has been looked at, before it is
// read, so that what the guess asks of the window system is on its way early), else the size set
// once the program knows it; false when the launch decode is dropped before either.
void askGuess(TLaunchDecode& d) {
    d.guessed = d.guess && d.guess(d.screenWidth, d.screenHeight) && d.screenWidth > 0 && d.screenHeight > 0;
}

bool screenFor(TLaunchDecode& d) {
    if (d.guessed) return true;
    std::unique_lock<std::mutex> lk(slotLock);
    screenSet.wait(lk, [] { return screenKnown || dropping; });
    if (dropping) return false;
    GetScreenSize(d.screenWidth, d.screenHeight);
    return true;
}

// The file is opened once, as a worker opens it (OpenPictureFile): its first bytes give the type
// and, for a JPEG or a PNG, the whole file read then gives the stored size and the decode; a file
// of any other road stays open for the worker's decode.
void decode(TLaunchDecode& d) {
    LaunchMark("launch-decode-start");
    try {
        if (!FileExists(d.fileName) || DirectoryExists(d.fileName) || !IsSupportedImageExt(d.fileName)) return;
        d.stamp = TFileStamp::Of(d.fileName);
        askGuess(d);
        TPictureRead read = OpenPictureFile(d.fileName);
        const std::string type = read.Type.empty() ? ExtractFileExt(d.fileName) : read.Type;
        d.format = FormatOfExt(type);
        const bool decodes = d.format == ioJPEG || d.format == ioPNG;
        {
            std::lock_guard<std::mutex> lk(slotLock);
            launchType.reset(new TLaunchType{d.fileName, d.stamp, read.Type, decodes ? nullptr : std::move(read.File)});
        }
        if (!decodes) return;
        if (!screenFor(d)) return;
        int32_t w = 0, h = 0;
        if (d.format == ioJPEG && JpegFrameSize(read.Bytes, w, h)) {
            d.storedWidth = static_cast<uint16_t>(w);
            d.storedHeight = static_cast<uint16_t>(h);
        }
        d.decoded = true;
        d.picture = DecodeStillImageForScreen(d.fileName, type, d.screenWidth, d.screenHeight, d.fullSize, &read);
        LaunchMark("launch-decode-end");
        fitForPredictedView(d);
    } catch (...) {
        d.failure = std::current_exception();
        d.picture.reset();
        d.fitted = TViewFitted{};
    }
    std::lock_guard<std::mutex> lk(slotLock);
    if (d.abandoned) d.picture.reset();
}

// Takes the launch decode out of its slot and waits for its thread, outside the lock; with drop,
// also the one abandoned before.
std::unique_ptr<TLaunchDecode> release(bool drop) {
    std::unique_ptr<TLaunchDecode> d;
    std::unique_ptr<TLaunchDecode> left;
    {
        std::lock_guard<std::mutex> lk(slotLock);
        started = true;
        d = std::move(slot);
        if (drop) {
            dropping = true;
            left = std::move(abandonedDecode);
        }
    }
    if (drop) screenSet.notify_all();
    viewSet.notify_all();
    for (TLaunchDecode* one : {d.get(), left.get()})
        if (one && one->thread.joinable()) one->thread.join();
    return d;
}

// Whether the decode made for the launch is the one the worker would make now.
bool stillFits(const TLaunchDecode& d) {
    if (!d.decoded || !(TFileStamp::Of(d.fileName) == d.stamp)) return false;
    if (d.format != ioJPEG) return true;
    int32_t w = 0;
    int32_t h = 0;
    GetScreenSize(w, h);
    return JpegScaleForScreen(d.storedWidth, d.storedHeight, w, h) ==
           JpegScaleForScreen(d.storedWidth, d.storedHeight, d.screenWidth, d.screenHeight);
}

}  // namespace

void StartLaunchDecode(const std::string& fileName, TScreenGuess guess) {
    std::lock_guard<std::mutex> lk(slotLock);
    if (started) return;
    started = true;
    if (fileName.empty()) return;
    auto d = std::make_unique<TLaunchDecode>();
    d->fileName = fileName;
    d->guess = std::move(guess);
    try {
        d->thread = std::thread(decode, std::ref(*d));
    } catch (const std::system_error&) {
        // No thread to be had: the worker decodes the file as it always did.
        return;
    }
    slot = std::move(d);
}

void LaunchScreenKnown() {
    {
        std::lock_guard<std::mutex> lk(slotLock);
        screenKnown = true;
    }
    screenSet.notify_all();
}

std::unique_ptr<TBitmap> TakeLaunchDecode(const std::string& fileName, bool& fullSize, bool& taken) {
    taken = false;
    {
        std::lock_guard<std::mutex> lk(slotLock);
        started = true;
        if (!slot) return nullptr;
        slot->wanted = true;
        if (slot->fileName != fileName) {
            // Another file's request waits neither for this decode nor for a screen it may be
            // waiting for; what it decodes is freed as soon as it is done.
            slot->abandoned = true;
            abandonedDecode = std::move(slot);
            dropping = true;
        }
    }
    screenSet.notify_all();
    std::unique_ptr<TLaunchDecode> d = release(false);
    if (!d || !stillFits(*d)) return nullptr;
    taken = true;
    if (d->failure) std::rethrow_exception(d->failure);
    fullSize = d->fullSize;
    if (d->fitted.Fitted && d->picture) {
        std::lock_guard<std::mutex> lk(slotLock);
        launchFit =
            TLaunchFit{d->picture.get(), fingerprintOf(*d->picture), d->fitWidth, d->fitHeight, std::move(d->fitted)};
    }
    return std::move(d->picture);
}

void LaunchViewPredicted(int32_t vw, int32_t vh, TViewFit fit) {
    {
        std::lock_guard<std::mutex> lk(slotLock);
        if (viewPredicted) return;
        viewPredicted = true;
        predictedWidth = vw;
        predictedHeight = vh;
        viewFit = std::move(fit);
    }
    viewSet.notify_all();
}

TViewFitted TakeLaunchFit(const TBitmap& picture, int32_t vw, int32_t vh) {
    TLaunchFit f;
    {
        std::lock_guard<std::mutex> lk(slotLock);
        f = std::move(launchFit);
        launchFit = TLaunchFit{};
    }
    if (!f.fitted.Fitted || f.picture != &picture || f.viewWidth != vw || f.viewHeight != vh) return {};
    if (fingerprintOf(picture) != f.fingerprint) return {};
    return f.fitted;
}

void DropLaunchDecode() {
    release(true);
}

namespace {

// The launch decode's type of fileName while the file is unchanged; with file, also the open file
// it left, taken out together with the type.
bool launchRead(const std::string& fileName, std::string& type, std::shared_ptr<TFileStream>* file) {
    std::string known;
    TFileStamp stamp;
    std::shared_ptr<TFileStream> open;
    {
        std::lock_guard<std::mutex> lk(slotLock);
        if (!launchType || launchType->fileName != fileName) return false;
        known = launchType->type;
        stamp = launchType->stamp;
        if (file && launchType->file) {
            // Taken once: later opens of the file are the worker's own.
            open = std::move(launchType->file);
            launchType.reset();
        }
    }
    // A file changed since is read again; the open file read the one before.
    if (!(TFileStamp::Of(fileName) == stamp)) return false;
    type = known;
    if (file) *file = std::move(open);
    return true;
}

}  // namespace

bool LaunchFileType(const std::string& fileName, std::string& type) {
    return launchRead(fileName, type, nullptr);
}

bool TakeLaunchRead(const std::string& fileName, std::string& type, std::shared_ptr<TFileStream>& file) {
    return launchRead(fileName, type, &file);
}

void ResetLaunchDecodeForTesting() {
    release(true);
    std::lock_guard<std::mutex> lk(slotLock);
    launchType.reset();
    launchFit = TLaunchFit{};
    viewPredicted = false;
    predictedWidth = predictedHeight = 0;
    viewFit = nullptr;
    started = false;
    screenKnown = false;
    dropping = false;
}

}  // namespace zv
