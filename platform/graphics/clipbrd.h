#pragma once
// The desktop's clipboard as the picture classes use it. Formats are numbers: the system's bitmap
// format CF_BITMAP, and formats registered by name (the same name always gives the same number).
// The clipboard holds one bitmap and data blocks of registered formats at a time; what is put
// between Open and Close replaces everything it held before, in one step.
//
// The clipboard itself lives behind a backend: the program installs Qt's (platform/qt/clipboard),
// tests an in-memory one. Every backend call runs on the GUI thread (through Synchronize), whatever
// thread asks. Without a backend the clipboard is empty and refuses data.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/exceptions.h"
#include "platform/graphics/bitmap.h"

namespace zv {

using TClipboardFormat = uint32_t;
constexpr TClipboardFormat CF_BITMAP = 2;

// Raised when the clipboard cannot take what it is given (no backend, or the backend refused).
ZV_DECLARE_EXCEPTION(EClipboardError, Exception);

// The number of a format named name, from 0xC000 upwards; the same name always gives the same
// number (names compare exactly). Thread-safe.
TClipboardFormat RegisterClipboardFormat(const std::string& name);
// The name a number was registered with; empty for CF_BITMAP and unknown numbers.
std::string GetClipboardFormatName(TClipboardFormat format);

// One format's data: a bitmap for CF_BITMAP, bytes for the others.
struct TClipboardData {
    std::shared_ptr<const TBitmap> Bitmap;
    std::vector<uint8_t> Bytes;
};

// Everything the clipboard holds at once.
struct TClipboardContents {
    std::shared_ptr<const TBitmap> Bitmap;
    std::map<TClipboardFormat, std::vector<uint8_t>> Data;
};

class TClipboardBackend {
public:
    virtual ~TClipboardBackend() = default;
    virtual bool HasFormat(TClipboardFormat format) = 0;
    // False when the clipboard holds nothing of the format.
    virtual bool GetBitmap(TBitmap& bitmap) = 0;
    virtual bool GetData(TClipboardFormat format, std::vector<uint8_t>& data) = 0;
    // Replaces the whole content; false when the desktop refused it.
    virtual bool SetContents(const TClipboardContents& contents) = 0;
};

// A clipboard of the process's own, in memory: for programs without a desktop, and for tests.
class TMemoryClipboard : public TClipboardBackend {
public:
    bool HasFormat(TClipboardFormat format) override;
    bool GetBitmap(TBitmap& bitmap) override;
    bool GetData(TClipboardFormat format, std::vector<uint8_t>& data) override;
    bool SetContents(const TClipboardContents& contents) override;
    TClipboardContents Contents;
    int32_t Changes = 0;  // SetContents calls taken
    bool Refuse = false;  // SetContents refuses, as a desktop may
};

// Installs the backend every clipboard call goes to (nullptr: none). Call on the GUI thread while
// no clipboard call runs.
void SetClipboardBackend(std::shared_ptr<TClipboardBackend> backend);

// A picture class that goes to and comes from the clipboard.
class TClipboardGraphic {
public:
    virtual ~TClipboardGraphic() = default;
    // The format and data that stand for the picture (more formats may go on the clipboard
    // meanwhile, through Clipboard(), inside the caller's Open and Close).
    virtual void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data) const = 0;
    virtual void LoadFromClipboardFormat(TClipboardFormat Format, const TClipboardData& Data) = 0;
    // The format the class reads in preference to the clipboard's bitmap when the clipboard holds
    // it (CF_BITMAP: none of its own).
    virtual TClipboardFormat PreferredClipboardFormat() const { return CF_BITMAP; }
};

class TClipboard {
public:
    // Between Open and Close (they nest) every SetData adds to one new content, which replaces the
    // old one at the last Close. Close raises EClipboardError when the content was refused.
    void Open();
    void Close();
    // Empties the clipboard (within Open and Close: the content being built).
    void Clear();
    bool HasFormat(TClipboardFormat format);
    // False when the clipboard holds nothing of the format.
    bool GetData(TClipboardFormat format, TClipboardData& data);
    // Outside Open and Close the data replaces the clipboard's content at once.
    void SetData(TClipboardFormat format, const TClipboardData& data);
    // The picture's own formats on the clipboard, in place of what it held.
    void Assign(const TClipboardGraphic& graphic);
    // The picture loaded from its preferred format when the clipboard holds that, else from the
    // clipboard's bitmap. False, with the picture unchanged, when the clipboard holds neither.
    bool AssignTo(TClipboardGraphic& graphic);

private:
    int32_t openCount_ = 0;
    bool changed_ = false;
    TClipboardContents pending_;
    void commit(const TClipboardContents& contents);
};

// The program's clipboard. Its Open and Close state belongs to the thread that uses it, which the
// picture classes take to be the GUI thread.
TClipboard& Clipboard();

}  // namespace zv
