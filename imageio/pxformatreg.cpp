#include "imageio/pxformatreg.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pxdetect.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

// Rows in registration order. Written only at start-up and shut-down.
std::vector<std::unique_ptr<TPXFileFormatInfo>>& registry() {
    static std::vector<std::unique_ptr<TPXFileFormatInfo>> rows;
    return rows;
}

// The built-in rows only mark that a routine exists: their reading and recognition are done by the
// component's own loaders and the fixed detection tests. The PCX and DCX rows write through their
// codec's writers; a row whose writer is not built says so rather than write an empty file.
void readPlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRecord&) {}
void writePlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord&) {
    throw EWriteError("The engine has no writer for this file type");
}
bool tryPlaceholder(TStream&, int32_t) {
    return false;
}

// Loaders of the table's rows: the component's per-format loaders (their page and frame counts are
// not needed by the dispatch).
#define ZV_FILE_LOADER(fn) [](TPictorIO& io, const std::string& name) { io.fn(name); }
#define ZV_STREAM_LOADER(fn) [](TPictorIO& io, TStream& stream) { io.fn(stream); }

// Registration order decides the registry's lookups (WBMP comes before the two JPEG 2000 rows); the
// detection order puts the fixed signatures first and every weak test after them.
const TFormatRow kFormats[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", 8, true, true, true, 0x4949, ".TIFF", SniffTIFF, 5,
     ZV_FILE_LOADER(LoadFromFileTIFF), ZV_STREAM_LOADER(LoadFromStreamTIFF)},
    {ioGIF, "CompuServe Bitmap", "GIF", 16, true, true, true, 0x4947, ".GIF", SniffGIF, 1,
     ZV_FILE_LOADER(LoadFromFileGIF), ZV_STREAM_LOADER(LoadFromStreamGIF)},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", 4, true, true, true, 0xD8FF, ".JPG", SniffJPEG, 11,
     ZV_FILE_LOADER(LoadFromFileJPEG), ZV_STREAM_LOADER(LoadFromStreamJPEG)},
    {ioPCX, "PaintBrush", "PCX", 64, true, true, true, 0x050A, ".PCX", SniffPCX, 2, ZV_FILE_LOADER(LoadFromFilePCX),
     ZV_STREAM_LOADER(LoadFromStreamPCX)},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", 32, true, true, true, 0x4D42, ".BMP", SniffBMP, 3,
     ZV_FILE_LOADER(LoadFromFileBMP), ZV_STREAM_LOADER(LoadFromStreamBMP)},
    {ioICO, "Windows Icon", "ICO", 0, true, true, true, 0, nullptr, SniffICO, 7, ZV_FILE_LOADER(LoadFromFileICO),
     ZV_STREAM_LOADER(LoadFromStreamICO)},
    {ioCUR, "Windows Cursor", "CUR", 0, true, false, true, 0, nullptr, SniffCUR, 8, ZV_FILE_LOADER(LoadFromFileCUR),
     ZV_STREAM_LOADER(LoadFromStreamCUR)},
    {ioPNG, "Portable Network Graphics", "PNG", 128, true, true, true, 0x5089, ".PNG", SniffPNG, 6,
     ZV_FILE_LOADER(LoadFromFilePNG), ZV_STREAM_LOADER(LoadFromStreamPNG)},
    {ioWMF, "Windows Metafile", "WMF", 0, true, false, true, 0, nullptr, SniffWMF, 16,
     [](TPictorIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }, nullptr},
    {ioEMF, "Enhanced Windows Metafile", "EMF", 0, true, false, true, 0, nullptr, SniffEMF, 17,
     [](TPictorIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); }, nullptr},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", 256, true, true, true, 0, nullptr, SniffTGA, 9,
     ZV_FILE_LOADER(LoadFromFileTGA), ZV_STREAM_LOADER(LoadFromStreamTGA)},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0, true, true, true, 0, nullptr, SniffPXM, 10,
     ZV_FILE_LOADER(LoadFromFilePXM), ZV_STREAM_LOADER(LoadFromStreamPXM)},
    {ioWBMP, "Wireless Bitmap", "WBMP", 0, true, true, true, 0, nullptr, nullptr, 0, ZV_FILE_LOADER(LoadFromFileWBMP),
     ZV_STREAM_LOADER(LoadFromStreamWBMP)},
    {ioJP2, "JPEG2000", "JP2", 512, true, true, true, 0, nullptr, SniffJP2, 12, ZV_FILE_LOADER(LoadFromFileJP2),
     ZV_STREAM_LOADER(LoadFromStreamJP2)},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512, true, true, true, 0, nullptr, SniffJ2K, 13,
     ZV_FILE_LOADER(LoadFromFileJ2K), ZV_STREAM_LOADER(LoadFromStreamJ2K)},
    {ioPS, "PostScript Level 2", "PS;EPS", 0, false, true, true, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {ioPDF, "Adobe PDF", "PDF", 0, false, true, true, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {ioDCX, "Multipage PCX", "DCX", 0, true, true, true, 0, nullptr, SniffDCX, 15, ZV_FILE_LOADER(LoadFromFileDCX),
     ZV_STREAM_LOADER(LoadFromStreamDCX)},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0, true, false, true, 0, nullptr,
     nullptr, 0, ZV_FILE_LOADER(LoadFromFileRAW), ZV_STREAM_LOADER(LoadFromStreamRAW)},
    {ioPSD, "Photoshop PSD", "PSD;PDD", 0, true, true, true, 0x4238, ".PSD", SniffPSD, 18,
     ZV_FILE_LOADER(LoadFromFilePSD), ZV_STREAM_LOADER(LoadFromStreamPSD)},
    // The platform view's own files: rows without a loader here.
    {ioPXV, "Vectorial objects", "PXV", 0, true, true, true, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {ioLYR, "Layers", "LYR", 0, true, true, true, 0, nullptr, nullptr, 0, nullptr, nullptr},
    {ioALL, "Layers and objects", "ALL", 0, true, true, true, 0, nullptr, nullptr, 0, nullptr, nullptr},
    // Recognised only: video files by content, Sun raster and SGI pictures by their first bytes.
    {ioAVI, "AVI video", "AVI", 0, false, false, false, 0, nullptr, SniffAVI, 14, nullptr, nullptr},
    {ioSunRaster, "Sun raster", "RAS", 0, false, false, false, 0xA659, ".RAS", nullptr, 0, nullptr, nullptr},
    {ioSGI, "SGI image", "SGI", 0, false, false, false, 0xDA01, ".SGI", nullptr, 0, nullptr, nullptr},
};

#undef ZV_FILE_LOADER
#undef ZV_STREAM_LOADER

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
    for (const auto& row : registry()) {
        // Extensions are fetched through the row's id (the first row with that id), as the lookup
        // always has.
        const TPXFileFormatInfo* byId = FindFileFormatByType(row->FileType);
        if (byId && ExtInList(Ext, byId->Extensions.c_str())) return row.get();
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
    for (const TFormatRow& r : kFormats) {
        if (!r.Registered) continue;
        TPXFileFormatInfo info;
        info.FileType = r.FileType;
        info.FullName = r.FullName;
        info.Extensions = r.Extensions;
        info.InternalFormat = true;
        info.DialogPage = r.DialogPage;
        if (r.Readable) info.ReadFunction = readPlaceholder;
        if (r.Writable) {
            if (r.FileType == ioPCX)
                info.WriteFunction = PCXWriteStream;
            else if (r.FileType == ioDCX)
                info.WriteFunction = DCXWriteStream;
            else
                info.WriteFunction = writePlaceholder;
        }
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
// The viewer's lists: what a folder lists and opens, and what goes to the RAW bridge. They are wider
// and narrower than the engine's rows (the picture registry reads SGI, PSP and CUT files, the RAW
// bridge ARW and DNG files).
constexpr const char* kRawExts = "NEF;RAW;CRW;CR2;X3F;MRW;ORF;PEF;RAF;ARW;DNG";
constexpr const char* kImageExts =
    "JPG;JPE;JPEG;BMP;PNG;GIF;TIF;TIFF;PSD;ICO;PSP;DIB;TGA;CUT;PCD;PIC;CEL;PBM;PGM;PPM;PDD;BW;RGB;RGBA;SGI;RLA;RPF;"
    "SCR;FAX;ICB;VDA;VST;WIN;RLE;EMF;WMF;PCX;PCC";
}  // namespace

const TFormatRow* FormatRows(size_t& count) {
    count = std::size(kFormats);
    return kFormats;
}

const TFormatRow* FindFormatRow(int32_t FileType) {
    for (const TFormatRow& r : kFormats)
        if (r.FileType == FileType) return &r;
    return nullptr;
}

bool ExtInList(const std::string& Ext, const char* List) {
    std::string_view ext(Ext);
    if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
    if (ext.empty() || !List) return false;
    std::string_view rest(List);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view item = rest.substr(0, semi);
        // An empty item ends the list, as it ends the count of a row's extensions.
        if (item.empty()) return false;
        if (item.size() == ext.size() && std::equal(item.begin(), item.end(), ext.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return true;
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return false;
}

int32_t FormatOfExt(const std::string& Ext) {
    if (ExtInList(Ext, kRawExts)) return ioRAW;
    for (const TFormatRow& r : kFormats)
        if (ExtInList(Ext, r.Extensions)) return r.FileType;
    return 0;
}

bool IsRawExt(const std::string& ext) {
    return ExtInList(ext, kRawExts);
}

bool IsSupportedImageExt(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    return IsRawExt(ext) || ExtInList(ext, kImageExts);
}

std::string SupportedImageExts() {
    return std::string(kImageExts) + ";" + kRawExts;
}

}  // namespace zv
