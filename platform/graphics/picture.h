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

struct TFileFormat {
    std::string Extension;  // without the dot, as registered
    std::string Description;
    TGraphicFactory Create;
};

// ext may be given with or without its dot.
void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory);
void UnregisterFileFormat(const std::string& ext);
// The class registered for ext; nullptr when none.
std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& ext);
std::vector<TFileFormat> RegisteredFileFormats();

class TPicture {
public:
    TPicture() = default;
    // Loads fileName through the class registered for its extension. Raises EInvalidGraphic
    // "Unknown picture file extension (.xyz)" when there is none; the reader's errors pass through.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> g) { graphic_ = std::move(g); }
    int32_t Width() const { return graphic_ ? graphic_->Width() : 0; }
    int32_t Height() const { return graphic_ ? graphic_->Height() : 0; }

private:
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace zv
