/*
 * Builds clipboard content in a per-thread TClipboard and hands it whole to one shared backend.
 * SetData, Clear and Assign gather into pending_ while the clipboard is open, and the outermost
 * Close commits it if something changed. Reads skip pending_ and ask the backend, so between Open
 * and Close they still see the old content. Backend calls go through withBackend, which runs them
 * on the GUI thread; the format name table has its own mutex and can be used from other threads.
 */
#include "platform/graphics/clipbrd.h"

#include <mutex>

#include "platform/system/threads.h"

namespace zv {

namespace {

constexpr TClipboardFormat kFirstRegistered = 0xC000;

struct TFormatNames {
    std::mutex lock;
    std::vector<std::string> names;  // entry i is format kFirstRegistered + i
};

TFormatNames& formatNames() {
    static TFormatNames n;
    return n;
}

// Written on the GUI thread while no clipboard call runs; read inside Synchronize, on the GUI
// thread too.
std::shared_ptr<TClipboardBackend>& backendSlot() {
    static std::shared_ptr<TClipboardBackend> b;
    return b;
}

// Runs fn with the backend on the GUI thread; false without a backend.
template <class F>
bool withBackend(F&& fn) {
    // Stays false when no backend is installed, so callers see that the same way as a refusal or a
    // missing format.
    bool done = false;
    Synchronize([&] {
        // The local shared_ptr keeps the backend alive for the length of the call.
        if (const std::shared_ptr<TClipboardBackend> b = backendSlot()) done = fn(*b);
    });
    return done;
}

}  // namespace

TClipboardFormat RegisterClipboardFormat(const std::string& name) {
    TFormatNames& n = formatNames();
    // Held over both search and append, so two threads registering one name at once get one
    // number. The first name gets 0xC000, the third 0xC002.
    std::lock_guard<std::mutex> guard(n.lock);
    for (size_t i = 0; i < n.names.size(); ++i)
        if (n.names[i] == name) return kFirstRegistered + TClipboardFormat(i);
    n.names.push_back(name);
    return kFirstRegistered + TClipboardFormat(n.names.size() - 1);
}

std::string GetClipboardFormatName(TClipboardFormat format) {
    TFormatNames& n = formatNames();
    std::lock_guard<std::mutex> guard(n.lock);
    if (format < kFirstRegistered || format - kFirstRegistered >= n.names.size()) return {};
    return n.names[format - kFirstRegistered];
}

void SetClipboardBackend(std::shared_ptr<TClipboardBackend> backend) {
    backendSlot() = std::move(backend);
}

bool TMemoryClipboard::HasFormat(TClipboardFormat format) {
    // A bitmap has its own slot and is not looked up in Data.
    return format == CF_BITMAP ? Contents.Bitmap != nullptr : Contents.Data.count(format) > 0;
}

bool TMemoryClipboard::GetBitmap(TBitmap& bitmap) {
    if (!Contents.Bitmap) return false;
    bitmap.Assign(*Contents.Bitmap);
    return true;
}

bool TMemoryClipboard::GetData(TClipboardFormat format, std::vector<uint8_t>& data) {
    const auto it = Contents.Data.find(format);
    if (it == Contents.Data.end()) return false;
    data = it->second;
    return true;
}

bool TMemoryClipboard::SetContents(const TClipboardContents& contents) {
    if (Refuse) return false;
    // The clipboard keeps a copy of its own: a bitmap changed later by its giver does not change it.
    Contents.Data = contents.Data;
    // The old bitmap goes even when the new contents have none, since the whole content is
    // replaced.
    Contents.Bitmap.reset();
    if (contents.Bitmap) {
        auto copy = std::make_shared<TBitmap>();
        copy->Assign(*contents.Bitmap);
        Contents.Bitmap = std::move(copy);
    }
    ++Changes;
    return true;
}

void TClipboard::Open() {
    // Only the outermost Open starts a new content; nested ones add to it.
    if (openCount_++ == 0) {
        pending_ = TClipboardContents{};
        changed_ = false;
    }
}

void TClipboard::Close() {
    // A Close without an Open is ignored, so the count cannot go negative here.
    if (openCount_ == 0) return;
    if (--openCount_ > 0 || !changed_) return;
    // The state is reset before commit, which may throw: the clipboard is then already closed with
    // nothing pending.
    const TClipboardContents contents = std::move(pending_);
    pending_ = TClipboardContents{};
    changed_ = false;
    commit(contents);
}

void TClipboard::commit(const TClipboardContents& contents) {
    if (!withBackend([&](TClipboardBackend& b) { return b.SetContents(contents); }))
        throw EClipboardError("Cannot open clipboard");
}

void TClipboard::Clear() {
    if (openCount_ > 0) {
        pending_ = TClipboardContents{};
        // Marks the emptied content as a change, so the last Close commits it even if nothing is
        // added.
        changed_ = true;
        return;
    }
    commit(TClipboardContents{});
}

bool TClipboard::HasFormat(TClipboardFormat format) {
    return withBackend([format](TClipboardBackend& b) { return b.HasFormat(format); });
}

bool TClipboard::GetData(TClipboardFormat format, TClipboardData& data) {
    if (format == CF_BITMAP) {
        auto bitmap = std::make_shared<TBitmap>();
        // An empty bitmap counts as none, and data is left untouched on failure.
        if (!withBackend([&](TClipboardBackend& b) { return b.GetBitmap(*bitmap); }) || bitmap->Empty()) return false;
        data.Bitmap = std::move(bitmap);
        data.Bytes.clear();
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!withBackend([&](TClipboardBackend& b) { return b.GetData(format, bytes); })) return false;
    data.Bitmap.reset();
    data.Bytes = std::move(bytes);
    return true;
}

void TClipboard::SetData(TClipboardFormat format, const TClipboardData& data) {
    // With no outer Open this pair commits at once; inside one, the count goes from 1 to 2 and
    // back, and nothing is sent yet.
    Open();
    try {
        if (format == CF_BITMAP)
            pending_.Bitmap = data.Bitmap;
        else
            pending_.Data[format] = data.Bytes;
    } catch (...) {
        // Out of memory while copying: the open count is given back, the error goes on.
        --openCount_;
        throw;
    }
    changed_ = true;
    Close();
}

void TClipboard::Assign(const TClipboardGraphic& graphic) {
    Open();
    try {
        TClipboardFormat format = 0;
        TClipboardData data;
        graphic.SaveToClipboardFormat(format, data);
        // Format 0 adds nothing; if nothing else was set either, Close leaves the clipboard's old
        // content in place.
        if (format != 0) SetData(format, data);
    } catch (...) {
        // Nothing half-built reaches the clipboard; the error goes on to the caller.
        openCount_ = 0;
        pending_ = TClipboardContents{};
        changed_ = false;
        throw;
    }
    Close();
}

bool TClipboard::AssignTo(TClipboardGraphic& graphic) {
    TClipboardData data;
    const TClipboardFormat own = graphic.PreferredClipboardFormat();
    // An empty block in the preferred format falls through to the bitmap.
    if (own != CF_BITMAP && GetData(own, data) && !data.Bytes.empty()) {
        graphic.LoadFromClipboardFormat(own, data);
        return true;
    }
    if (!GetData(CF_BITMAP, data)) return false;
    graphic.LoadFromClipboardFormat(CF_BITMAP, data);
    return true;
}

TClipboard& Clipboard() {
    // Each thread has its own open count and pending content, but all commit to the same backend.
    thread_local TClipboard clipboard;
    return clipboard;
}

}  // namespace zv
