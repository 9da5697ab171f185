#pragma once
// The format table and the file format registry. The table holds one row per format the engine
// knows: its id, its extensions, the two bytes that mark it, its content test and its file and
// stream loaders; every dispatcher, detector and extension test of the program reads it. The
// registry is built from the table's registered rows once at engine start-up (23 built-in rows,
// InitPictorIO) and may take rows added at run time; both are read without a lock afterwards.

#include <cstdint>
#include <functional>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Format ids, the key of the registry and the value of TIOParamsVals::FileType.
enum : int32_t {
    ioTIFF = 1,
    ioGIF = 2,
    ioJPEG = 3,
    ioPCX = 4,
    ioBMP = 5,
    ioICO = 6,
    ioCUR = 7,
    ioPNG = 8,
    ioWMF = 9,
    ioEMF = 10,
    ioTGA = 11,
    ioPXM = 12,
    ioJP2 = 13,
    ioJ2K = 14,
    ioAVI = 15,
    ioWBMP = 16,
    ioPS = 17,
    ioPDF = 18,
    ioDCX = 19,
    ioRAW = 20,
    ioRawPixels = 21,
    ioPSD = 24,
    ioPXV = 25,
    ioLYR = 26,
    ioALL = 27,
    // Marked by their first two bytes but never read by the engine: no registry row, so a load that
    // the mark sends there fails, and the viewer hands such files to the picture registry.
    ioSunRaster = 100,
    ioSGI = 101
};

using TPXReadFunction = std::function<void(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                                           TPXProgressRecord& Progress)>;
using TPXWriteFunction =
    std::function<void(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress)>;
using TPXTryFunction = std::function<bool(TStream& Stream, int32_t FileType)>;

struct TPXFileFormatInfo {
    int32_t FileType = 0;
    std::string FullName;    // at most 80 characters
    std::string Extensions;  // upper case, ";"-separated, no dots, the main one first
    bool InternalFormat = false;
    uint16_t DialogPage = 0;
    TPXReadFunction ReadFunction;
    TPXWriteFunction WriteFunction;
    TPXTryFunction TryFunction;
};

class TPictorIO;

// One row of the format table. Registered rows become the built-in rows of the registry, in table
// order; the others are only recognised.
struct TFormatRow {
    int32_t FileType;
    const char* FullName;
    const char* Extensions;  // upper case, ";"-separated, no dots, the main one first
    uint16_t DialogPage;
    bool Readable;
    bool Writable;
    bool Registered;
    // The first two bytes of a file as a little-endian word (0: none), and the type text that they
    // stand for (".JPG", ".TIFF"), as the viewer's decode road and the quick load dispatch know them.
    uint16_t Mark;
    const char* TypeText;
    // The content test of stream detection (Size is the whole stream's size; the stream stands at the
    // start of the picture and is put back by the caller) and its place in the order of tests
    // (0: no test). The strong signatures come first, the weak ones and the slowest last.
    bool (*Sniff)(TStream& Stream, int64_t Size);
    int32_t DetectOrder;
    // The component's loaders of the format; nullptr where the format has none (a metafile is read
    // only from a file).
    void (*LoadFile)(TPictorIO& IO, const std::string& FileName);
    void (*LoadStream)(TPictorIO& IO, TStream& Stream);
};

// Every row of the table, in registration order, and the row of a format id (nullptr: none).
const TFormatRow* FormatRows(size_t& count);
const TFormatRow* FindFormatRow(int32_t FileType);
// The one comparison of file extensions: Ext (with or without its dot, any case) is an item of the
// ";"-separated List. The empty extension is in no list.
bool ExtInList(const std::string& Ext, const char* List);
// The format id an extension or a type text stands for (".jpeg", "JPG", ".TIFF", a camera RAW
// extension of the viewer's list), from every row of the table; 0 for none.
int32_t FormatOfExt(const std::string& Ext);

// Lookups: the first row in registration order; nullptr / 0 / "" when none.
const TPXFileFormatInfo* FindFileFormatByType(int32_t FileType);
const TPXFileFormatInfo* FindFileFormatByExt(const std::string& Ext);
int32_t GetFileTypeByExt(const std::string& Ext);
std::string GetFileFormatExtension(int32_t FileType, int32_t Index);
int32_t GetFileFormatExtensionCount(int32_t FileType);

// True for a camera RAW extension (with its dot, any case).
bool IsRawExt(const std::string& ext);
// True when the file name's extension is a RAW extension or one of the supported picture types.
bool IsSupportedImageExt(const std::string& fileName);
// The extensions IsSupportedImageExt takes, without dots and separated by ";": the picture types,
// then the camera RAW ones.
std::string SupportedImageExts();

void AddFileFormat(const TPXFileFormatInfo& Info);
void RemoveFileFormat(int32_t FileType);
void FreeFileFormats();
void UnregisterPluginFormats();
// Builds the registry with the 23 built-in rows (replacing any rows present).
void RegisterBuiltinFormats();
// The number of rows, and row i in registration order (nullptr outside).
int32_t FileFormatCount();
const TPXFileFormatInfo* FileFormatAt(int32_t index);

}  // namespace zv
