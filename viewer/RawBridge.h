#pragma once
// The camera RAW bridge: a RAW file to a 24-bit bitmap through the RAW library (platform/raw). The
// bridge opens the file itself and hands the library C-stdio style file routines over buffered
// files (TFastFile), the host callbacks and the decode options. The preview picture embedded in
// the file (JPEG, PPM or TIFF) is asked for first and shown when there is one; only without one is
// the whole picture decoded into the bitmap's rows.
//
// One RAW decode runs at a time in the process (the library's transfer buffer and the preview
// path are shared); a second caller waits. The library's calls for one file share one work record,
// and so one decoder process: when that process fails (a file that makes LibRaw fault), the load
// ends with the empty bitmap at once.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/raw/rawlib.h"

namespace zv {

class TFastFile;

constexpr int32_t kRawCheckWord = 0x6969;

// A file handle given out by the file routines: valid when not null and CheckWord is 0x6969.
struct TRawFileHandle {
    TFastFile* FastFile = nullptr;
    int32_t CheckWord = kRawCheckWord;
    int32_t AppendMode = 0;  // 0 none, 1 opened with "a", 2 opened with "a+"
    int32_t WritePos = 0;    // where the next write goes in the append modes
};

// Given to the library in place of an empty file name.
inline const std::string RawNamePlaceholder = "*:\\***.***";
// The most rows the full decode's row table holds, a fact of the library's interface rather than a
// limit of the caller's; a taller picture is refused.
constexpr int32_t kRawMaxRows = 50001;

// The file routines of the library's table.
TRawFileHandle* RawFOpen(const char* FileName, const char* Mode);
int32_t RawFClose(TRawFileHandle* Handle);
int32_t RawFRead(void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle);
int32_t RawFWrite(const void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle);
int32_t RawFGetC(TRawFileHandle* Handle);
int32_t RawFPutC(int32_t Char, TRawFileHandle* Handle);
int32_t RawFPutS(const char* Text, TRawFileHandle* Handle);
char* RawFGets(char* Buffer, int32_t Size, TRawFileHandle* Handle);
int32_t RawFEof(TRawFileHandle* Handle);
int32_t RawFSeek(TRawFileHandle* Handle, int32_t Offset, int32_t Origin);
int32_t RawFTell(TRawFileHandle* Handle);
int32_t RawFileNo(TRawFileHandle* Handle);
int32_t RawFileNoOpA();
int32_t RawFileNoOpB();

// The table with every routine above and the given input and output handles.
TRawFileCallbacks MakeRawFileCallbacks(TRawFileHandle* Input, TRawFileHandle* Output);

// The library calls with the floating-point discipline and the name placeholder; -1 when the
// library set its error flag (or, for CallFromRawToPSD, when the call raised).
int32_t CallRawInfo(const TRawFileCallbacks& FileIO, TRawStatus& Status, TRawWork* Work, const std::string& FileName,
                    int32_t Flag, int32_t& Width, int32_t& Height, int32_t& Extra1, int32_t& Extra2, char* Text1,
                    char* Text2, char* Text3);
int32_t CallFromRawToPSD(const TRawFileCallbacks& FileIO, TRawStatus& Status, TRawWork* Work,
                         const TRawHostCallbacks& Host, const std::string& FileName, const std::string& AuxPath,
                         TRawDecodeOptions& Options, uint8_t** Rows, int32_t& Width, int32_t& Height, char* Text1,
                         char* Text2, char* Text3);

// The options of the full decode, and of the preview call (preview wanted at offset 48).
TRawDecodeOptions RawFullDecodeOptions();
TRawDecodeOptions RawPreviewOptions();

// Decodes a RAW file into Bitmap (created when nullptr) under the caller's Limits: the decoder
// process, the preview's decode and the bitmap keep to them (the bitmap's context takes them). On
// return Bitmap holds the picture, or is 0 by 0 when the file was not decoded. PreviewFirst false
// skips the embedded preview and always runs the full decode.
void LoadRawImage(std::unique_ptr<TBitmap>& Bitmap, const std::string& FileName, bool Make24Bit,
                  const TDecodeLimits& Limits = kDefaultDecodeLimits, bool PreviewFirst = true);

// With Keep set, each thread that loads RAW files keeps its decoder process from one file to the
// next, so that a run of RAW files pays for one start; a process that failed, ended or used up
// most of its processor time is replaced by a fresh one, started as the load that left it so ends
// so that it is ready for the next file, and the process ends
// with its thread. Without it (the default) every load starts a process of its own; switching it
// off ends the calling thread's kept process. The program switches it on at its start.
void KeepRawDecoderWarm(bool Keep);

}  // namespace zv
