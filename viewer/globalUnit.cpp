#include "viewer/globalUnit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/system/paths.h"
#include "platform/classes/safefile.h"
#include "platform/system/faultlog.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/RotateBitmap.h"
#include "viewer/SaveRoutines.h"

namespace zv {

// ---- TImageFileList

namespace {

// The folder's order: names without regard to case, names equal but for case by their bytes.
bool sortsBefore(const std::string& a, const std::string& b) {
    const int c = CompareText(a, b);
    return c != 0 ? c < 0 : a < b;
}

}  // namespace

TImageFileList::TImageFileList() = default;
TImageFileList::~TImageFileList() = default;

void TImageFileList::Clear() {
    Files.Clear();
    CurrentIndex = -1;
    UnlistedPosition = -1;
    std::lock_guard<std::mutex> lk(lock_);
    status_.clear();
    fullFlags_.clear();
    stamps_.clear();
    types_.clear();
    typeKnown_.clear();
}

void TImageFileList::Add(const std::string& fileName) {
    Files.Add(fileName);
}

void TImageFileList::ScanFolder(const std::string& path) {
    Clear();
    Folder = path;
    bool sawTemporary = false;
    // The names are sorted before the folder is put in front: every path shares it, so the order
    // is the one the full paths would have, and each comparison reads only the two names.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (!sawTemporary && IsTemporaryFileName(name)) sawTemporary = true;
            if (name == "." || name == ".." || !IsSupportedImageExt(name)) continue;
            // Only regular files are pictures: folders, FIFOs and devices named like one are not.
            // The entry's own type says so for most files; links and file systems that do not tell
            // are asked file by file.
            if (e->d_type != DT_REG) {
                struct stat st {};
                if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
                if (::stat((path + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            }
            names.push_back(std::move(name));
        }
        ::closedir(d);
    }
    // A write into this folder that a killed run left half done stays as a hidden temporary file:
    // those of ours whose writer is gone go, and a photo left unfinished is finished; a turned copy
    // that cannot go into its photo is kept, and the user learns where.
    if (sawTemporary) {
        std::vector<TLeftoverCopy> kept;
        RemoveStaleTemporaries(path, &kept);
        ReportLeftoverTurns(kept);
    }
    std::sort(names.begin(), names.end(), sortsBefore);
    std::string full = path;
    for (const std::string& name : names) {
        full.resize(path.size());
        full += name;
        Add(full);
    }
    std::lock_guard<std::mutex> lk(lock_);
    status_.assign(static_cast<size_t>(Files.Count()), 0);
    fullFlags_.assign(static_cast<size_t>(Files.Count()), false);
    stamps_.assign(static_cast<size_t>(Files.Count()), TFileIdentity{});
    deletedCount_ = 0;
}

std::string TImageFileList::GetCurrentName() const {
    const int32_t i = CurrentIndex.load();
    if (i < 0 || i >= Files.Count()) return {};
    return Files.Strings(i);
}

int32_t TImageFileList::Count() const {
    return Files.Count();
}

int32_t TImageFileList::IndexOf(const std::string& fileName) const {
    return Files.IndexOf(fileName);
}

int32_t TImageFileList::SortPosition(const std::string& fileName) const {
    const std::string name = ExtractFileName(fileName);
    int32_t lo = 0, hi = Files.Count();
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (sortsBefore(ExtractFileName(Files.Strings(mid)), name))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::string TImageFileList::FileName(int32_t index) const {
    if (index < 0 || index >= Files.Count()) return {};
    return Files.Strings(index);
}

int32_t TImageFileList::GetStatus(int32_t index) const {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= status_.size()) return 0;
    return status_[static_cast<size_t>(index)];
}

void TImageFileList::SetStatus(int32_t index, int32_t value) {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= status_.size()) return;
    status_[static_cast<size_t>(index)] = value;
}

bool TImageFileList::GetFullFlag(int32_t index) const {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= fullFlags_.size()) return false;
    return fullFlags_[static_cast<size_t>(index)];
}

void TImageFileList::SetFullFlag(int32_t index, bool value) {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= fullFlags_.size()) return;
    fullFlags_[static_cast<size_t>(index)] = value;
}

TFileIdentity TImageFileList::GetStamp(int32_t index) const {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= stamps_.size()) return {};
    return stamps_[static_cast<size_t>(index)];
}

void TImageFileList::SetStamp(int32_t index, const TFileIdentity& stamp) {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= stamps_.size()) return;
    stamps_[static_cast<size_t>(index)] = stamp;
}

void TImageFileList::MarkDeleted(int32_t index) {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= status_.size()) return;
    if (status_[static_cast<size_t>(index)] != stDeleted) ++deletedCount_;
    status_[static_cast<size_t>(index)] = stDeleted;
}

int32_t TImageFileList::GetDeletedCount() const {
    std::lock_guard<std::mutex> lk(lock_);
    return deletedCount_;
}

std::string TImageFileList::ImageType(int32_t index) {
    const std::string name = FileName(index);
    if (name.empty()) return std::string();
    const size_t i = static_cast<size_t>(index);
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (i < typeKnown_.size() && typeKnown_[i]) return types_[i];
    }
    // The file is read outside the lock; a file that cannot be read now is asked again next time.
    std::string type;
    try {
        type = GetImageType(name);
    } catch (...) {
        LogCurrentException("TImageFileList::ImageType");
        return std::string();
    }
    SetImageType(index, type);
    return type;
}

void TImageFileList::SetImageType(int32_t index, const std::string& type) {
    if (index < 0 || index >= Count()) return;
    const size_t i = static_cast<size_t>(index);
    std::lock_guard<std::mutex> lk(lock_);
    if (typeKnown_.size() <= i) {
        typeKnown_.resize(i + 1, false);
        types_.resize(i + 1);
    }
    typeKnown_[i] = true;
    types_[i] = type;
}

bool TImageFileList::KnownImageType(int32_t index, std::string& type) const {
    if (index < 0) return false;
    const size_t i = static_cast<size_t>(index);
    std::lock_guard<std::mutex> lk(lock_);
    if (i >= typeKnown_.size() || !typeKnown_[i]) return false;
    type = types_[i];
    return true;
}

std::string ListedImageType(const std::string& FileName) {
    const std::shared_ptr<TImageFileList> list = Viewer().FileList;
    const int32_t index = list ? list->IndexOf(FileName) : -1;
    std::string type;
    if (index >= 0 && list->KnownImageType(index, type)) {
        // The stamp was taken before the read that gave the type: the same file still has it.
        const TFileIdentity stamp = list->GetStamp(index);
        if (stamp.Exists() && FileIdentityOf(FileName) == stamp) return type;
    }
    return GetImageType(FileName);
}

// ---- TImageArray

void TImageArray::SetLength(int32_t count) {
    std::vector<TCachedBitmap> old;
    {
        std::lock_guard<std::mutex> lk(lock_);
        old.swap(slots_);
        slots_.assign(static_cast<size_t>(std::max(0, count)), nullptr);
    }
    // The old pictures are released outside the lock.
}

int32_t TImageArray::Length() const {
    std::lock_guard<std::mutex> lk(lock_);
    return static_cast<int32_t>(slots_.size());
}

TCachedBitmap TImageArray::Get(int32_t index) const {
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(index)];
}

void TImageArray::Put(int32_t index, TCachedBitmap bitmap) {
    if (bitmap && bitmap->Empty()) bitmap = nullptr;
    TCachedBitmap old;
    std::lock_guard<std::mutex> lk(lock_);
    if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return;
    old.swap(slots_[static_cast<size_t>(index)]);
    slots_[static_cast<size_t>(index)] = std::move(bitmap);
}

void TImageArray::Assign(int32_t index, const TGraphic* source) {
    std::unique_ptr<TBitmap> copy;
    AssignBitmap(copy, source);
    Put(index, std::move(copy));
}

void TImageArray::Free(int32_t index) {
    Put(index, nullptr);
}

void TViewerState::SetGifClock(std::unique_ptr<TGIFPainterClock> clock) {
    for (TGIFPicture* holder : {GifImage.get(), SlideGifImage.get()})
        if (holder) {
            holder->StopPainters();
            holder->PainterClock = clock.get();
        }
    gifClock_ = std::move(clock);
}

// ---- The picture on display

TCurrentBitmap& TCurrentBitmap::operator=(std::unique_ptr<TBitmap> own) {
    if (!own) {
        reset();
    } else if (bitmap_ && !shared_) {
        // Our own object takes the new content, so that a reference to it stays valid.
        const_cast<TBitmap&>(*bitmap_) = std::move(*own);
    } else {
        bitmap_ = std::move(own);
        shared_ = false;
    }
    return *this;
}

void TCurrentBitmap::Share(TCachedBitmap picture) {
    if (picture && picture->Empty()) picture = nullptr;
    bitmap_ = std::move(picture);
    shared_ = bitmap_ != nullptr;
}

TCachedBitmap TCurrentBitmap::Shared() {
    if (bitmap_) shared_ = true;
    return bitmap_;
}

void TCurrentBitmap::reset() {
    bitmap_.reset();
    shared_ = false;
}

TBitmap& TCurrentBitmap::Edit() {
    if (!bitmap_) {
        bitmap_ = std::make_shared<TBitmap>();
        shared_ = false;
    } else if (shared_) {
        auto own = std::make_shared<TBitmap>();
        own->Assign(*bitmap_);
        bitmap_ = std::move(own);
        shared_ = false;
    }
    // Never shared from here on, and made as a mutable bitmap: this holder alone may change it.
    return const_cast<TBitmap&>(*bitmap_);
}

void AssignBitmap(TCurrentBitmap& dest, const TGraphic* source) {
    std::unique_ptr<TBitmap> copy;
    AssignBitmap(copy, source);
    dest = std::move(copy);
}

// ---- Routines

void CreateSharedImages() {
    auto empty = std::make_unique<TBitmap>();
    empty->SetPixelFormat(TPixelFormat::pf24bit);
    Viewer().CurrentBitmap.reset();
    Viewer().CurrentBitmap = std::move(empty);
    Viewer().GifImage = std::make_unique<TGIFPicture>();
    Viewer().SlideGifImage = std::make_unique<TGIFPicture>();
}

void FreeSharedImages() {
    Viewer().CurrentBitmap.reset();
    Viewer().GifImage.reset();
    Viewer().SlideGifImage.reset();
}

void RotateCurrentImage(int32_t angle) {
    TCurrentBitmap& current = Viewer().CurrentBitmap;
    if (!current || current->Empty() || (angle != 90 && angle != 270)) return;
    if (current.IsShared()) {
        // Turned straight out of the shared picture: a copy of it first would hold it a third time.
        auto turned = std::make_unique<TBitmap>();
        RotateBitmapInto(*current, *turned, angle == 90);
        current = std::move(turned);
    } else if (angle == 90) {
        RotateBitmapCW(current.Edit());
    } else {
        RotateBitmapCCW(current.Edit());
    }
}

}  // namespace zv
