/*
 * Keeps a constant table of picture formats and, built from it, a list of rows that can grow and
 * shrink at run time. Engine start-up fills that list through RegisterBuiltinFormats, and the
 * lookups by id, extension or index make sure of start-up before they walk it. FormatRows,
 * FindFormatRow and FormatOfExt read the constant table instead, so they work before start-up and
 * do not see rows added later. Both sides, and the viewer's own extension lists, compare
 * extensions through ExtInList. A row pointer handed out from the list is good only until that row
 * is removed or the list is cleared.
 */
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
    // Built on the first call, so it can be used whatever the order in which the program's statics
    // are set up. The rows are held by pointer: growth of the vector moves the pointers and not
    // the rows, so a row address given to a caller survives a later AddFileFormat.
    static std::vector<std::unique_ptr<TPXFileFormatInfo>> rows;
    return rows;
}

// The built-in rows only mark that a routine exists: their reading and recognition are done by the
// component's own loaders and the fixed detection tests. The PCX and DCX rows write through their
// codec's writers; a row whose writer is not built says so rather than write an empty file.
void readPlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRecord&) {}
// Raises before anything reaches the stream, so a caller cannot take an unwritten picture for a
// saved one.
void writePlaceholder(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord&) {
    throw EWriteError("The engine has no writer for this file type");
}
// Answers false whatever the stream holds, so a built-in row never claims a stream through its
// TryFunction.
bool tryPlaceholder(TStream&, int32_t) {
    return false;
}

// Loaders of the table's rows: the component's per-format loaders (their page and frame counts are
// not needed by the dispatch).
#define ZV_FILE_LOADER(fn) [](TPictorIO& io, const std::string& name) { io.fn(name); }
// A lambda without captures converts to the plain function pointer that TFormatRow holds; one that
// captured something would not compile here.
#define ZV_STREAM_LOADER(fn) [](TPictorIO& io, TStream& stream) { io.fn(stream); }

// Registration order decides the registry's lookups (WBMP comes before the two JPEG 2000 rows); the
// detection order puts the fixed signatures first and every weak test after them.
const TFormatRow kFormats[] = {
    {.FileType = ioTIFF,
     .FullName = "TIFF Bitmap",
     .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
     .DialogPage = 8,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x4949,
     .TypeText = ".TIFF",
     .Sniff = SniffTIFF,
     .DetectOrder = 5,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileTIFF),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamTIFF)},
    {.FileType = ioGIF,
     .FullName = "CompuServe Bitmap",
     .Extensions = "GIF",
     .DialogPage = 16,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x4947,
     .TypeText = ".GIF",
     .Sniff = SniffGIF,
     .DetectOrder = 1,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileGIF),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamGIF)},
    {.FileType = ioJPEG,
     .FullName = "JPEG Bitmap",
     .Extensions = "JPG;JPEG;JPE;JIF",
     .DialogPage = 4,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0xD8FF,
     .TypeText = ".JPG",
     .Sniff = SniffJPEG,
     .DetectOrder = 11,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileJPEG),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamJPEG)},
    {.FileType = ioPCX,
     .FullName = "PaintBrush",
     .Extensions = "PCX",
     .DialogPage = 64,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x050A,
     .TypeText = ".PCX",
     .Sniff = SniffPCX,
     .DetectOrder = 2,
     .LoadFile = ZV_FILE_LOADER(LoadFromFilePCX),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamPCX)},
    {.FileType = ioBMP,
     .FullName = "Windows Bitmap",
     .Extensions = "BMP;DIB;RLE",
     .DialogPage = 32,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x4D42,
     .TypeText = ".BMP",
     .Sniff = SniffBMP,
     .DetectOrder = 3,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileBMP),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamBMP)},
    {.FileType = ioICO,
     .FullName = "Windows Icon",
     .Extensions = "ICO",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffICO,
     .DetectOrder = 7,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileICO),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamICO)},
    {.FileType = ioCUR,
     .FullName = "Windows Cursor",
     .Extensions = "CUR",
     .DialogPage = 0,
     .Readable = true,
     .Writable = false,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffCUR,
     .DetectOrder = 8,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileCUR),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamCUR)},
    {.FileType = ioPNG,
     .FullName = "Portable Network Graphics",
     .Extensions = "PNG",
     .DialogPage = 128,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x5089,
     .TypeText = ".PNG",
     .Sniff = SniffPNG,
     .DetectOrder = 6,
     .LoadFile = ZV_FILE_LOADER(LoadFromFilePNG),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamPNG)},
    {.FileType = ioWMF,
     .FullName = "Windows Metafile",
     .Extensions = "WMF",
     .DialogPage = 0,
     .Readable = true,
     .Writable = false,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffWMF,
     .DetectOrder = 16,
     .LoadFile = [](TPictorIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); },
     .LoadStream = nullptr},
    {.FileType = ioEMF,
     .FullName = "Enhanced Windows Metafile",
     .Extensions = "EMF",
     .DialogPage = 0,
     .Readable = true,
     .Writable = false,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffEMF,
     .DetectOrder = 17,
     .LoadFile = [](TPictorIO& io, const std::string& name) { io.ImportMetafile(name, -1, -1, true); },
     .LoadStream = nullptr},
    {.FileType = ioTGA,
     .FullName = "Targa Bitmap",
     .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
     .DialogPage = 256,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffTGA,
     .DetectOrder = 9,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileTGA),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamTGA)},
    {.FileType = ioPXM,
     .FullName = "Portable Pixmap, GrayMap, BitMap",
     .Extensions = "PXM;PPM;PGM;PBM",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffPXM,
     .DetectOrder = 10,
     .LoadFile = ZV_FILE_LOADER(LoadFromFilePXM),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamPXM)},
    {.FileType = ioWBMP,
     .FullName = "Wireless Bitmap",
     .Extensions = "WBMP",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileWBMP),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamWBMP)},
    {.FileType = ioJP2,
     .FullName = "JPEG2000",
     .Extensions = "JP2",
     .DialogPage = 512,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffJP2,
     .DetectOrder = 12,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileJP2),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamJP2)},
    {.FileType = ioJ2K,
     .FullName = "JPEG2000 Code Stream",
     .Extensions = "J2K;JPC;J2C",
     .DialogPage = 512,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffJ2K,
     .DetectOrder = 13,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileJ2K),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamJ2K)},
    {.FileType = ioPS,
     .FullName = "PostScript Level 2",
     .Extensions = "PS;EPS",
     .DialogPage = 0,
     .Readable = false,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioPDF,
     .FullName = "Adobe PDF",
     .Extensions = "PDF",
     .DialogPage = 0,
     .Readable = false,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioDCX,
     .FullName = "Multipage PCX",
     .Extensions = "DCX",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffDCX,
     .DetectOrder = 15,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileDCX),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamDCX)},
    {.FileType = ioRAW,
     .FullName = "Camera RAW",
     .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
     .DialogPage = 0,
     .Readable = true,
     .Writable = false,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = ZV_FILE_LOADER(LoadFromFileRAW),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamRAW)},
    {.FileType = ioPSD,
     .FullName = "Photoshop PSD",
     .Extensions = "PSD;PDD",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0x4238,
     .TypeText = ".PSD",
     .Sniff = SniffPSD,
     .DetectOrder = 18,
     .LoadFile = ZV_FILE_LOADER(LoadFromFilePSD),
     .LoadStream = ZV_STREAM_LOADER(LoadFromStreamPSD)},
    // The platform view's own files: rows without a loader here.
    {.FileType = ioPXV,
     .FullName = "Vectorial objects",
     .Extensions = "PXV",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioLYR,
     .FullName = "Layers",
     .Extensions = "LYR",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioALL,
     .FullName = "Layers and objects",
     .Extensions = "ALL",
     .DialogPage = 0,
     .Readable = true,
     .Writable = true,
     .Registered = true,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    // Recognised only: video files by content, Sun raster and SGI pictures by their first bytes.
    {.FileType = ioAVI,
     .FullName = "AVI video",
     .Extensions = "AVI",
     .DialogPage = 0,
     .Readable = false,
     .Writable = false,
     .Registered = false,
     .Mark = 0,
     .TypeText = nullptr,
     .Sniff = SniffAVI,
     .DetectOrder = 14,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioSunRaster,
     .FullName = "Sun raster",
     .Extensions = "RAS",
     .DialogPage = 0,
     .Readable = false,
     .Writable = false,
     .Registered = false,
     .Mark = 0xA659,
     .TypeText = ".RAS",
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
    {.FileType = ioSGI,
     .FullName = "SGI image",
     .Extensions = "SGI",
     .DialogPage = 0,
     .Readable = false,
     .Writable = false,
     .Registered = false,
     .Mark = 0xDA01,
     .TypeText = ".SGI",
     .Sniff = nullptr,
     .DetectOrder = 0,
     .LoadFile = nullptr,
     .LoadStream = nullptr},
};

#undef ZV_FILE_LOADER
#undef ZV_STREAM_LOADER

}  // namespace

// Every lookup makes sure the engine has started, so the registry can be asked before the first
// component exists.
const TPXFileFormatInfo* FindFileFormatByType(int32_t FileType) {
    InitPictorIO();
    // The first row with the id wins. A row added later under the same id stays hidden until
    // RemoveFileFormat has taken the earlier one away.
    for (const auto& row : registry())
        if (row->FileType == FileType) return row.get();
    return nullptr;
}

// Splits the row's list from the left and counts items until Index is reached. For ioTIFF and
// index 2, "TIF" is passed at count 0, "TIFF" at count 1, and "FAX" is returned. An unknown id, a
// negative index and an index past the end all give the empty string.
std::string GetFileFormatExtension(int32_t FileType, int32_t Index) {
    const TPXFileFormatInfo* row = FindFileFormatByType(FileType);
    if (!row || Index < 0) return {};
    std::string rest = row->Extensions;
    int32_t count = 0;
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string item = rest.substr(0, semi);
        // The last item has no semicolon and needs its own case: npos + 1 wraps to 0, so substr
        // would return the same text again and the loop would not end.
        rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
        if (count == Index) return item;
        ++count;
    }
    return {};
}

// Asks for index 0, 1, 2 and so on until an empty string comes back: ioJPEG answers four times and
// is empty at index 4, so the count is 4. An empty item looks like the end, so "A;;B" would count
// as 1. An unknown id counts 0.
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
        // Since the extensions come from the first row with the id, a second row under that id is
        // not found by extensions of its own. The comparison ignores case and one leading dot.
        if (byId && ExtInList(Ext, byId->Extensions.c_str())) return row.get();
    }
    return nullptr;
}

// Answers from the registry, so only registered formats count. As built at start-up it gives 0 for
// "AVI" and for "ARW", where FormatOfExt gives ioAVI and ioRAW.
int32_t GetFileTypeByExt(const std::string& Ext) {
    const TPXFileFormatInfo* row = FindFileFormatByExt(Ext);
    return row ? row->FileType : 0;
}

void AddFileFormat(const TPXFileFormatInfo& Info) {
    // Start-up must come before the push: RegisterBuiltinFormats clears the list, so a row added
    // ahead of it would be lost.
    InitPictorIO();
    // Stores a copy at the end, so the caller keeps its own Info and built-in rows are found
    // before added ones. Neither a repeated id nor a repeated extension is refused.
    registry().push_back(std::make_unique<TPXFileFormatInfo>(Info));
}

// Removes the first row with the id and leaves any later one, which the lookups then find. It does
// not start the engine: before start-up the list is empty and the call does nothing. Pointers to
// the removed row become invalid, and the rows after it move down by one index.
void RemoveFileFormat(int32_t FileType) {
    auto& rows = registry();
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if ((*it)->FileType == FileType) {
            // The erase invalidates the iterator, so the loop must be left here.
            rows.erase(it);
            return;
        }
    }
}

// Destroys the rows, so pointers obtained from any of the lookups must not be used afterwards.
void FreeFileFormats() {
    registry().clear();
}

// No format library is ever loaded here, so there is nothing to unregister.
void UnregisterPluginFormats() {}

// Works on the list directly and calls none of the lookups, because those call InitPictorIO and
// this is the step that start-up itself runs.
void RegisterBuiltinFormats() {
    // A repeated call gives 23 rows again and not 46; rows added at run time are dropped as well.
    registry().clear();
    for (const TFormatRow& r : kFormats) {
        // Leaves out AVI, Sun raster and SGI, which stay reachable only through the constant
        // table.
        if (!r.Registered) continue;
        TPXFileFormatInfo info;
        info.FileType = r.FileType;
        info.FullName = r.FullName;
        info.Extensions = r.Extensions;
        info.InternalFormat = true;
        info.DialogPage = r.DialogPage;
        // A function left empty tells that the direction is missing: PS and PDF get no
        // ReadFunction, and CUR, WMF, EMF and RAW get no WriteFunction. Calling an empty
        // std::function raises std::bad_function_call, so it has to be tested first.
        if (r.Readable) info.ReadFunction = readPlaceholder;
        if (r.Writable) {
            // These two codecs supply real stream writers. The other writable rows get the
            // placeholder that raises, so a set WriteFunction does not prove that writing works.
            if (r.FileType == ioPCX)
                info.WriteFunction = PCXWriteStream;
            else if (r.FileType == ioDCX)
                info.WriteFunction = DCXWriteStream;
            else
                info.WriteFunction = writePlaceholder;
        }
        info.TryFunction = tryPlaceholder;
        // The local row is moved, not copied; it is built anew on the next pass.
        registry().push_back(std::make_unique<TPXFileFormatInfo>(std::move(info)));
    }
}

int32_t FileFormatCount() {
    InitPictorIO();
    return static_cast<int32_t>(registry().size());
}

// Valid indexes run from 0 to FileFormatCount() - 1. The count call also starts the engine, so the
// list is filled before it is indexed. An index names a place and not a format: it can mean
// another row after a removal.
const TPXFileFormatInfo* FileFormatAt(int32_t index) {
    if (index < 0 || index >= FileFormatCount()) return nullptr;
    return registry()[size_t(index)].get();
}

namespace {
// The viewer's lists: what a folder lists and opens, and what goes to the RAW bridge. They are wider
// and narrower than the engine's rows (the picture registry reads SGI, PSP and CUT files, the RAW
// bridge ARW and DNG files).
constexpr const char* kRawExts = "NEF;RAW;CRW;CR2;X3F;MRW;ORF;PEF;RAF;ARW;DNG";
// Adjacent literals are joined without a separator, so the first piece must end in a semicolon;
// otherwise "RPF" and "SCR" would become the single item "RPFSCR". The list is separate from the
// table: "PSP" has no row there, and "JP2" has a row but is not listed here.
constexpr const char* kImageExts =
    "JPG;JPE;JPEG;BMP;PNG;GIF;TIF;TIFF;PSD;ICO;PSP;DIB;TGA;CUT;PCD;PIC;CEL;PBM;PGM;PPM;PDD;BW;RGB;RGBA;SGI;RLA;RPF;"
    "SCR;FAX;ICB;VDA;VST;WIN;RLE;EMF;WMF;PCX;PCC";
}  // namespace

// Gives the whole constant table, unregistered rows included, and sets count to its length. The
// pointer stays valid for the life of the program.
const TFormatRow* FormatRows(size_t& count) {
    count = std::size(kFormats);
    return kFormats;
}

// Searches the constant table, so it finds ioAVI, which the built-in registry lacks, but no row
// added at run time. An id without a row, such as ioRawPixels, gives nullptr.
const TFormatRow* FindFormatRow(int32_t FileType) {
    for (const TFormatRow& r : kFormats)
        if (r.FileType == FileType) return &r;
    return nullptr;
}

bool ExtInList(const std::string& Ext, const char* List) {
    std::string_view ext(Ext);
    // Takes off one dot only, so ".jpg" and "jpg" are equal while "..jpg" matches nothing. A lone
    // dot becomes empty and is refused on the next line.
    if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
    if (ext.empty() || !List) return false;
    std::string_view rest(List);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view item = rest.substr(0, semi);
        // An empty item ends the list, as it ends the count of a row's extensions.
        if (item.empty()) return false;
        // The sizes must be compared first. std::equal reads as many characters from ext as item
        // holds and would run past a shorter one; the test also keeps "JP" from matching "JPG".
        if (item.size() == ext.size() && std::equal(item.begin(), item.end(), ext.begin(), [](char a, char b) {
                // The cast is needed because toupper is undefined for a negative char, which a
                // byte above 127 can be.
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return true;
        // Stops at the last item. With npos, semi + 1 would wrap to 0, nothing would be removed
        // and the loop would repeat forever.
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return false;
}

// Asks the viewer's RAW list before the table, since "ARW" and "DNG" are in that list only. "SR2"
// is the other way round: the list lacks it, but the table's RAW row still gives ioRAW.
int32_t FormatOfExt(const std::string& Ext) {
    if (ExtInList(Ext, kRawExts)) return ioRAW;
    for (const TFormatRow& r : kFormats)
        if (ExtInList(Ext, r.Extensions)) return r.FileType;
    return 0;
}

// Uses the viewer's list alone, so "SR2" is false here although FormatOfExt maps it to ioRAW.
bool IsRawExt(const std::string& ext) {
    return ExtInList(ext, kRawExts);
}

// Judges by the name alone and does not open the file. A name without an extension gives an empty
// text, which is in no list, so the answer is false.
bool IsSupportedImageExt(const std::string& fileName) {
    const std::string ext = ExtractFileExt(fileName);
    return IsRawExt(ext) || ExtInList(ext, kImageExts);
}

std::string SupportedImageExts() {
    // The semicolon between the two lists keeps "PCC" and "NEF" apart, so the result can be split,
    // or passed to ExtInList, as one list.
    return std::string(kImageExts) + ";" + kRawExts;
}

}  // namespace zv
