#pragma once
// The format library's table of file extensions and picture classes. Each registration also enters
// the extension into the picture registry, so that loading a picture by file name picks the class
// by the file's extension. StartGraphicKit fills it, and the picture registry, from the program's
// one registration table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/picture.h"

namespace zv {

enum TFormatKind : uint8_t { fkAnimated = 1, fkLayers = 2, fkMultiImage = 4, fkRaster = 8, fkVector = 16 };
using TFormatKinds = uint8_t;

struct TClassEntry {
    TGraphicClass GraphicClass = nullptr;
    std::string Description;
    uint32_t Count = 0;  // extension rows pointing here
};

struct TExtensionEntry {
    std::string Extension;  // without dot, compared without regard to case
    std::string Description;
    TFormatKinds FormatKinds = 0;
    TClassEntry* ClassEntry = nullptr;
};

class TFileFormatList {
public:
    TFileFormatList() = default;
    ~TFileFormatList();
    TFileFormatList(const TFileFormatList&) = delete;
    TFileFormatList& operator=(const TFileFormatList&) = delete;

    // Unregisters every listed class from the picture registry and empties both lists.
    void Clear();
    // Index of the extension's row (ASCII case folding); -1 for an empty Ext or none.
    int32_t FindExtension(const std::string& Ext) const;
    // Index of the class's row; -1 when none.
    int32_t FindGraphicClass(TGraphicClass GraphicClass) const;
    // A known extension raises "Attempt to register %s twice." unless Replace; an empty one does
    // nothing. Common, when not empty, becomes the class's description.
    void RegisterFileFormat(const std::string& Extension, const std::string& Common, const std::string& Individual,
                            TFormatKinds FormatKinds, bool Replace, TGraphicClass GraphicClass);
    // With an extension: that row. With an empty one: every row of GraphicClass, and the class.
    void UnregisterFileFormat(const std::string& Extension, TGraphicClass GraphicClass);

    const std::vector<std::unique_ptr<TClassEntry>>& ClassList() const { return classList_; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& ExtensionList() const { return extensionList_; }

private:
    std::vector<std::unique_ptr<TClassEntry>> classList_;
    std::vector<std::unique_ptr<TExtensionEntry>> extensionList_;
    TClassEntry* classRow(TGraphicClass GraphicClass, const std::string& Common);
    void dropClassRow(TClassEntry* row);
};

// Registers the animated GIF class, the library's extensions, and after them those of the picture
// classes that start later (the frame-skin GIF codec, the PNG object); a call while the library runs
// does nothing. Safe from any thread.
void StartGraphicKit();
// The counterpart at shut-down: unregisters every class StartGraphicKit registered and frees the
// list, so that the picture registry holds none of them; a later StartGraphicKit registers anew.
// Call when no picture is loaded through the registry any more and no one holds the list.
void StopGraphicKit();
// The library's list; StartGraphicKit runs first when it has not yet.
TFileFormatList& GraphicKitFileFormats();

}  // namespace zv
