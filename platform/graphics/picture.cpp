#include "platform/graphics/picture.h"

#include <mutex>

#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap.h"

namespace zv {

namespace {
struct Registry {
    std::mutex m;
    std::vector<TFileFormat> formats;
    Registry() {
        formats.push_back({"bmp", "Bitmaps", [] { return std::make_unique<TBitmap>(); }});
    }
};
Registry& registry() {
    static Registry r;
    return r;
}
std::string bare(const std::string& ext) {
    return (!ext.empty() && ext[0] == '.') ? ext.substr(1) : ext;
}
}  // namespace

void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory) {
    std::lock_guard<std::mutex> lk(registry().m);
    auto& f = registry().formats;
    const std::string e = bare(ext);
    // The newest registration is searched first.
    f.insert(f.begin(), TFileFormat{e, description, std::move(factory)});
}

void UnregisterFileFormat(const std::string& ext) {
    std::lock_guard<std::mutex> lk(registry().m);
    auto& f = registry().formats;
    const std::string e = bare(ext);
    std::erase_if(f, [&](const TFileFormat& x) { return SameText(x.Extension, e); });
}

std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& ext) {
    TGraphicFactory make;
    {
        std::lock_guard<std::mutex> lk(registry().m);
        const std::string e = bare(ext);
        for (const auto& x : registry().formats)
            if (SameText(x.Extension, e)) {
                make = x.Create;
                break;
            }
    }
    return make ? make() : nullptr;
}

std::vector<TFileFormat> RegisteredFileFormats() {
    std::lock_guard<std::mutex> lk(registry().m);
    return registry().formats;
}

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    std::unique_ptr<TGraphic> g = CreateGraphicForExtension(ext);
    if (!g) throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
    g->LoadFromFile(fileName);
    graphic_ = std::move(g);
}

void TPicture::SaveToFile(const std::string& fileName) const {
    if (graphic_) graphic_->SaveToFile(fileName);
}

}  // namespace zv
