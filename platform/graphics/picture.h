#pragma once
// The picture registry: picture classes register by file extension; the last registration of an
// extension wins and lookups ignore case. TPicture loads a file through the class registered for
// its extension.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/graphic.h"

namespace zv {

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// A picture class as the registry knows it: one object per class, so its address names the class.
struct TGraphicClassInfo {
    TGraphicFactory Create;
};
using TGraphicClass = const TGraphicClassInfo*;

// The class reference of T (a TGraphic with a default constructor).
template <class T>
TGraphicClass GraphicClassOf() {
    static const TGraphicClassInfo info{[] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); }};
    return &info;
}

struct TFileFormat {
    std::string Extension;  // without the dot, folded to lower case
    std::string Description;
    TGraphicFactory Create;
    TGraphicClass GraphicClass = nullptr;  // nullptr for a registration by factory alone
};

// ext may be given with or without its dot.
void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicClass graphicClass);
void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory);
// Drops every registration of ext.
void UnregisterFileFormat(const std::string& ext);
// Drops every registration of the class, whatever its extension.
void UnregisterGraphicClass(TGraphicClass graphicClass);
// The class registered last for ext; nullptr when none (or when it was registered by factory alone).
TGraphicClass GraphicClassForExtension(const std::string& ext);
// A new object of the class registered last for ext; nullptr when none.
std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& ext);
// The description registered last for ext; empty when none.
std::string FileFormatDescription(const std::string& ext);
// Every registration, newest first.
std::vector<TFileFormat> RegisteredFileFormats();

class TPicture {
public:
    TPicture() = default;
    // Loads fileName through the class registered for its extension. Raises EInvalidGraphic
    // "Unknown picture file extension (.xyz)" when there is none; the reader's errors pass through.
    void LoadFromFile(const std::string& fileName);
    // The same over a file opened already (named by it), read from its start without opening it
    // again.
    void LoadFromOpenedFile(TFileStream& file);
    void SaveToFile(const std::string& fileName) const;
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> g) { graphic_ = std::move(g); }
    int32_t Width() const { return graphic_ ? graphic_->Width() : 0; }
    int32_t Height() const { return graphic_ ? graphic_->Height() : 0; }

private:
    // The class registered for fileName's extension; raises as LoadFromFile.
    static std::unique_ptr<TGraphic> graphicFor(const std::string& fileName);
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace zv
