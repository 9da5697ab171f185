/*
 * Keeps one process-wide list that maps file extensions to factories of pictures, and loads files
 * through it. TPicture takes the extension from the file name, has the registry make a new object
 * and lets that object read the file. Only after a successful read does the new object replace the
 * picture held before.
 */
#include "platform/graphics/picture.h"

#include <mutex>

#include "platform/classes/sysutils.h"

namespace zv {

namespace {
// Registrations newest first; the picture classes register at start-up (before threads run), but
// lookups may come from the preload worker, so every access holds the lock.
struct Registry {
    std::mutex m;
    std::vector<TFileFormat> formats;
};
// Built on the first call, so a registration made by another source file's static initialiser
// finds it ready.
Registry& registry() {
    static Registry r;
    return r;
}
// Strips one leading dot at most, so ".JPG" and "jpg" both become "jpg".
std::string bare(const std::string& ext) {
    return LowerCase((!ext.empty() && ext[0] == '.') ? std::string_view(ext).substr(1) : std::string_view(ext));
}
// The result points into the vector, so callers keep the lock for as long as they use it.
const TFileFormat* find(const std::vector<TFileFormat>& f, const std::string& ext) {
    const std::string e = bare(ext);
    for (const auto& x : f)
        if (x.Extension == e) return &x;
    return nullptr;
}
void add(TFileFormat format) {
    // No entry has an empty extension, so a lookup of "" or "." finds nothing.
    if (format.Extension.empty()) return;
    std::lock_guard<std::mutex> lk(registry().m);
    auto& f = registry().formats;
    // Going in at the front makes find meet the newest entry first. Older entries of the same
    // extension stay, and count again if the newer class is unregistered.
    f.insert(f.begin(), std::move(format));
}
}  // namespace

void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicClass graphicClass) {
    if (graphicClass == nullptr) return;
    add(TFileFormat{bare(ext), description, graphicClass->Create, graphicClass});
}

void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory) {
    add(TFileFormat{bare(ext), description, std::move(factory), nullptr});
}

void UnregisterFileFormat(const std::string& ext) {
    std::lock_guard<std::mutex> lk(registry().m);
    const std::string e = bare(ext);
    std::erase_if(registry().formats, [&](const TFileFormat& x) { return x.Extension == e; });
}

void UnregisterGraphicClass(TGraphicClass graphicClass) {
    // Registrations by factory alone carry a null class, so without this test a null argument
    // would erase them all.
    if (graphicClass == nullptr) return;
    std::lock_guard<std::mutex> lk(registry().m);
    std::erase_if(registry().formats, [&](const TFileFormat& x) { return x.GraphicClass == graphicClass; });
}

TGraphicClass GraphicClassForExtension(const std::string& ext) {
    std::lock_guard<std::mutex> lk(registry().m);
    const TFileFormat* f = find(registry().formats, ext);
    return f ? f->GraphicClass : nullptr;
}

std::unique_ptr<TGraphic> CreateGraphicForExtension(const std::string& ext) {
    TGraphicFactory make;
    {
        std::lock_guard<std::mutex> lk(registry().m);
        // The factory is copied under the lock but called after its release; a constructor that
        // used the registry would otherwise lock the same mutex twice.
        if (const TFileFormat* f = find(registry().formats, ext)) make = f->Create;
    }
    return make ? make() : nullptr;
}

std::string FileFormatDescription(const std::string& ext) {
    std::lock_guard<std::mutex> lk(registry().m);
    const TFileFormat* f = find(registry().formats, ext);
    return f ? f->Description : std::string();
}

std::vector<TFileFormat> RegisteredFileFormats() {
    std::lock_guard<std::mutex> lk(registry().m);
    return registry().formats;
}

std::unique_ptr<TGraphic> TPicture::graphicFor(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    std::unique_ptr<TGraphic> g = CreateGraphicForExtension(ext);
    if (!g) throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
    return g;
}

void TPicture::LoadFromFile(const std::string& fileName) {
    std::unique_ptr<TGraphic> g = graphicFor(fileName);
    // If reading throws, graphic_ still holds the old picture.
    g->LoadFromFile(fileName);
    graphic_ = std::move(g);
}

void TPicture::LoadFromOpenedFile(TFileStream& file) {
    std::unique_ptr<TGraphic> g = graphicFor(file.FileName());
    file.SetPosition(0);
    g->LoadFromStream(file);
    graphic_ = std::move(g);
}

void TPicture::SaveToFile(const std::string& fileName) const {
    // With no picture held, this writes no file and raises nothing.
    if (graphic_) graphic_->SaveToFile(fileName);
}

}  // namespace zv
