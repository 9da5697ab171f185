#include "imageio/pxformatreg.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "imageio/pictorio.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

// Rows in registration order. Written only at start-up and shut-down.
std::vector<std::unique_ptr<TPXFileFormatInfo>>& registry() {
    static std::vector<std::unique_ptr<TPXFileFormatInfo>> rows;
    return rows;
}

// The built-in rows only mark that a routine exists: their reading, writing and recognition are
// done by the component's own loaders and the fixed detection tests.
void readPlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRecord&) {}
void writePlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord&) {}
bool tryPlaceholder(TStream&, int32_t) {
    return false;
}

struct BuiltinRow {
    int32_t type;
    const char* name;
    const char* exts;
    uint16_t page;
    bool read;
    bool write;
};

// The order decides every lookup (WBMP comes before the two JPEG 2000 rows).
constexpr BuiltinRow kBuiltin[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", 8, true, true},
    {2, "CompuServe Bitmap", "GIF", 16, true, true},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", 4, true, true},
    {4, "PaintBrush", "PCX", 64, true, true},
    {5, "Windows Bitmap", "BMP;DIB;RLE", 32, true, true},
    {6, "Windows Icon", "ICO", 0, true, true},
    {7, "Windows Cursor", "CUR", 0, true, false},
    {8, "Portable Network Graphics", "PNG", 128, true, true},
    {9, "Windows Metafile", "WMF", 0, true, false},
    {10, "Enhanced Windows Metafile", "EMF", 0, true, false},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", 256, true, true},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0, true, true},
    {16, "Wireless Bitmap", "WBMP", 0, true, true},
    {13, "JPEG2000", "JP2", 512, true, true},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512, true, true},
    {17, "PostScript Level 2", "PS;EPS", 0, false, true},
    {18, "Adobe PDF", "PDF", 0, false, true},
    {19, "Multipage PCX", "DCX", 0, true, true},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0, true, false},
    {24, "Photoshop PSD", "PSD;PDD", 0, true, true},
    {25, "Vectorial objects", "PXV", 0, true, true},
    {26, "Layers", "LYR", 0, true, true},
    {27, "Layers and objects", "ALL", 0, true, true},
};

}  // namespace

// Every lookup makes sure the engine has started, so the registry can be asked before the first
// component exists.
const TPXFileFormatInfo* FindFileFormatByType(int32_t FileType) {
    InitPictorIO();
    for (const auto& row : registry())
        if (row->FileType == FileType) return row.get();
    return nullptr;
}

std::string GetFileFormatExtension(int32_t FileType, int32_t Index) {
    const TPXFileFormatInfo* row = FindFileFormatByType(FileType);
    if (!row || Index < 0) return {};
    std::string rest = row->Extensions;
    int32_t count = 0;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string item = rest.substr(0, semi);
        rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
        if (count == Index) return item;
        ++count;
    }
    return {};
}

int32_t GetFileFormatExtensionCount(int32_t FileType) {
    int32_t n = 0;
    while (!GetFileFormatExtension(FileType, n).empty()) ++n;
    return n;
}

const TPXFileFormatInfo* FindFileFormatByExt(const std::string& Ext) {
    InitPictorIO();
    std::string ext = LowerCase(Ext);
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (const auto& row : registry()) {
        // Extensions are fetched through the row's id, as the lookup always has.
        const int32_t n = GetFileFormatExtensionCount(row->FileType);
        for (int32_t i = 0; i < n; ++i)
            if (LowerCase(GetFileFormatExtension(row->FileType, i)) == ext) return row.get();
    }
    return nullptr;
}

int32_t GetFileTypeByExt(const std::string& Ext) {
    const TPXFileFormatInfo* row = FindFileFormatByExt(Ext);
    return row ? row->FileType : 0;
}

void AddFileFormat(const TPXFileFormatInfo& Info) {
    InitPictorIO();
    registry().push_back(std::make_unique<TPXFileFormatInfo>(Info));
}

void RemoveFileFormat(int32_t FileType) {
    auto& rows = registry();
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if ((*it)->FileType == FileType) {
            rows.erase(it);
            return;
        }
    }
}

void FreeFileFormats() {
    registry().clear();
}

// No format library is ever loaded here, so there is nothing to unregister.
void UnregisterPluginFormats() {}

void RegisterBuiltinFormats() {
    registry().clear();
    for (const BuiltinRow& r : kBuiltin) {
        TPXFileFormatInfo info;
        info.FileType = r.type;
        info.FullName = r.name;
        info.Extensions = r.exts;
        info.InternalFormat = true;
        info.DialogPage = r.page;
        if (r.read) info.ReadFunction = readPlaceholder;
        if (r.write) info.WriteFunction = writePlaceholder;
        info.TryFunction = tryPlaceholder;
        registry().push_back(std::make_unique<TPXFileFormatInfo>(std::move(info)));
    }
}

int32_t FileFormatCount() {
    InitPictorIO();
    return static_cast<int32_t>(registry().size());
}

const TPXFileFormatInfo* FileFormatAt(int32_t index) {
    if (index < 0 || index >= FileFormatCount()) return nullptr;
    return registry()[size_t(index)].get();
}

namespace {
constexpr std::array<const char*, 11> kRawExts = {".NEF", ".RAW", ".CRW", ".CR2", ".X3F", ".MRW",
                                                  ".ORF", ".PEF", ".RAF", ".ARW", ".DNG"};
constexpr std::array<const char*, 37> kImageExts = {
    ".JPG", ".JPE", ".JPEG", ".BMP", ".PNG", ".GIF", ".TIF", ".TIFF", ".PSD", ".ICO", ".PSP",  ".DIB", ".TGA",
    ".CUT", ".PCD", ".PIC",  ".CEL", ".PBM", ".PGM", ".PPM", ".PDD",  ".BW",  ".RGB", ".RGBA", ".RLA", ".RPF",
    ".SCR", ".FAX", ".ICB",  ".VDA", ".VST", ".WIN", ".RLE", ".EMF",  ".WMF", ".PCX", ".PCC"};
}  // namespace

bool IsRawExt(const std::string& ext) {
    const std::string e = UpperCase(ext);
    for (const char* r : kRawExts)
        if (e == r) return true;
    return false;
}

bool IsSupportedImageExt(const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    if (IsRawExt(ext)) return true;
    for (const char* e : kImageExts)
        if (ext == e) return true;
    return false;
}

}  // namespace zv
