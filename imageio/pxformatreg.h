#pragma once
// The file format registry: one row per format the engine knows, with its id, display name,
// extensions and routines. Built once at engine start-up (23 built-in rows, InitPictorIO) and read
// without a lock afterwards.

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
    ioALL = 27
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
