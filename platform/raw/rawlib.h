#pragma once
// The camera RAW library: two entry points that read a RAW file through the host's C-stdio style
// file routines and either hand back the preview picture embedded in the file (written through the
// host's output file) or decode the whole picture into the rows of the host's 24-bit bitmap.
//
// The records are exchanged in memory within this process: the file and callback tables are plain
// structs of function pointers; the options record keeps its fixed 86-byte layout, because its
// meaning lies in byte offsets (the preview request at 48, the preview kind written back at 69).
// LibRaw itself runs in a decoder process (platform/raw/rawhelper.h): a file that makes it fault
// ends that process, and the call fails with Failed set and the reason in Text3.

#include <cstdint>
#include <memory>

#include "platform/classes/decodecontext.h"

namespace zv {

// A file handle of the host; the library only passes it back to the host's routines.
struct TRawFileHandle;

// The host's file routines, in the order of the table.
struct TRawFileCallbacks {
    int32_t Size = sizeof(TRawFileCallbacks);
    int32_t (*FileNo)(TRawFileHandle* Handle) = nullptr;
    char* (*FGets)(char* Buffer, int32_t Size, TRawFileHandle* Handle) = nullptr;
    TRawFileHandle* (*FOpen)(const char* FileName, const char* Mode) = nullptr;
    int32_t (*FClose)(TRawFileHandle* Handle) = nullptr;
    int32_t (*FTell)(TRawFileHandle* Handle) = nullptr;
    int32_t (*NoOpA)() = nullptr;
    int32_t (*FRead)(void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle) = nullptr;
    int32_t (*FGetC)(TRawFileHandle* Handle) = nullptr;
    int32_t (*FWrite)(const void* Buffer, int32_t Size, int32_t Count, TRawFileHandle* Handle) = nullptr;
    int32_t (*FPutC)(int32_t Char, TRawFileHandle* Handle) = nullptr;
    int32_t (*FPutS)(const char* Text, TRawFileHandle* Handle) = nullptr;
    int32_t (*FEof)(TRawFileHandle* Handle) = nullptr;
    int32_t (*FSeek)(TRawFileHandle* Handle, int32_t Offset, int32_t Origin) = nullptr;
    TRawFileHandle* Input = nullptr;   // the RAW file, open for reading
    TRawFileHandle* Output = nullptr;  // an in-memory file for the preview picture, or null
    int32_t (*NoOpB)() = nullptr;
};

struct TRawHostCallbacks;

// The optional host methods: a code pointer and the object it is called for.
struct TRawHistogramMethod {
    void (*Code)(void* Object, uint32_t* Histogram, int32_t Extra, int32_t Flip, int32_t Width, int32_t Height,
                 int32_t Channels, int32_t Mode, const uint16_t* Pixels) = nullptr;
    void* Object = nullptr;
};
struct TRawLevelMethod {
    uint16_t (*Code)(void* Object, const uint32_t* Histogram, int32_t Extra1, int32_t Extra2, int32_t Channels,
                     int32_t Mode, float Fraction) = nullptr;
    void* Object = nullptr;
};
struct TRawToneCurveMethod {
    void (*Code)(void* Object, uint8_t* Table, float Scale, float Divisor, int32_t Extra) = nullptr;
    void* Object = nullptr;
};
struct TRawToneRecordMethod {
    int32_t (*Code)(void* Object, void* Record, int32_t Extra, float* Brightness, float* Contrast,
                    float* Gamma) = nullptr;
    void* Object = nullptr;
};
struct TRawNotifyMethod {
    void (*Code)(void* Object, int32_t A, int32_t B, int32_t C) = nullptr;
    void* Object = nullptr;
};

// The host's callbacks: progress, a data block, histogram, level, tone curve and two more.
struct TRawHostCallbacks {
    int32_t Size = sizeof(TRawHostCallbacks);
    void (*Progress)(int32_t Stage, int32_t Total, int32_t Done, void* User, const char* Caption) = nullptr;
    void* User = nullptr;
    void (*ReceiveBuffer)(const void* Source) = nullptr;
    void (*Histogram)(const TRawHostCallbacks* Host, uint32_t* Histogram, int32_t Extra, int32_t Flip, int32_t Width,
                      int32_t Height, int32_t Channels, int32_t Mode, const uint16_t* Pixels) = nullptr;
    uint16_t (*Level)(const TRawHostCallbacks* Host, const uint32_t* Histogram, int32_t Extra1, int32_t Extra2,
                      int32_t Channels, int32_t Mode, float Fraction) = nullptr;
    void (*ToneCurve)(const TRawHostCallbacks* Host, uint8_t* Table, float Scale, float Divisor,
                      int32_t Extra) = nullptr;
    int32_t (*ToneRecord)(const TRawHostCallbacks* Host, void* Record, int32_t Extra) = nullptr;
    void (*Notify)(const TRawHostCallbacks* Host, int32_t A, int32_t B, int32_t C) = nullptr;
    TRawHistogramMethod HistogramMethod;
    TRawLevelMethod LevelMethod;
    TRawToneCurveMethod ToneCurveMethod;
    TRawToneRecordMethod ToneRecordMethod;
    TRawNotifyMethod NotifyMethod;
};

// The decode options, 86 bytes, packed little-endian fields at fixed offsets.
#pragma pack(push, 1)
struct TRawDecodeOptions {
    int32_t RecordSize;     // 0: 86
    float Saturation;       // 4
    float Brightness;       // 8: the tone curve's divisor of the white level
    int32_t Quality;        // 12
    int32_t Reserved16[4];  // 16..31
    uint8_t Flags32[3];     // 32..34
    uint8_t AutoBright;     // 35: also the Flag argument of RawInfo
    uint8_t Flag36;         // 36
    uint8_t CameraWB;       // 37
    uint8_t ApplyCurve;     // 38
    int32_t Value39;        // 39
    uint8_t Flag43;         // 43
    int32_t Value44;        // 44
    uint8_t PreviewWanted;  // 48: 1 asks for the embedded preview instead of a decode
    int32_t Value49;        // 49
    int32_t Value53;        // 53
    int32_t Value57;        // 57
    int32_t Value61;        // 61
    float ClipFraction;     // 65
    uint8_t PreviewKind;    // 69: written by the library
    uint8_t Reserved70[16];
};
#pragma pack(pop)
static_assert(sizeof(TRawDecodeOptions) == 86, "the options record is 86 bytes");

// The kinds of preview picture reported at offset 69.
constexpr uint8_t kRawPreviewJpeg = 1;
constexpr uint8_t kRawPreviewPpm = 2;
constexpr uint8_t kRawPreviewTiff = 3;

struct TRawStatus {
    int32_t Code = 0;
    int32_t Detail = 0;
};

// Size of each text buffer the library may fill (make, model, message).
constexpr int32_t kRawTextSize = 1001;

class TRawHelper;
class TRawInput;
class TRawKeptPreview;

// The library's work record. The host keeps one for the calls on one RAW file, which then share
// one decoder process, started by the first call and ended with the record, and the memory file
// that carries the RAW file's bytes to it; RawInfo keeps the file's preview in it for the preview
// call that follows. It holds the limits of the load it serves, which every request carries and
// under which a process it starts runs. A call without one starts a process of its own, under the
// default limits.
class TRawWork {
public:
    TRawWork();
    explicit TRawWork(const TDecodeLimits& Limits);
    ~TRawWork();
    TRawWork(const TRawWork&) = delete;
    TRawWork& operator=(const TRawWork&) = delete;

    TRawHelper& Helper();
    // The memory file the requests' RAW file is read into.
    TRawInput& Input();
    // The preview that came with the last RawInfo, until a FromRawToPSD call takes or drops it.
    TRawKeptPreview& KeptPreview();
    // The limits of the load the record serves; a record kept for the next load takes that load's.
    const TDecodeLimits& Limits() const { return limits_; }
    void SetLimits(const TDecodeLimits& Limits) { limits_ = Limits; }
    // True once the decoder process failed (faulted, ran out of time or was not there): the
    // record's later calls fail at once, without starting another one on the same file.
    bool Faulted() const;
    // Whether the record's process may serve another RAW file under the record's limits (see
    // TRawHelper::Reusable).
    bool Reusable();
    // Starts the record's process before its first request (see TRawHelper::Start).
    void Start();

private:
    TDecodeLimits limits_;
    std::unique_ptr<TRawHelper> helper_;
    std::unique_ptr<TRawInput> input_;
    std::unique_ptr<TRawKeptPreview> preview_;
};

// 0 when the file can be decoded, with Width and Height the size of the decoded picture, Extra1
// the camera's turn (0 none, 3 half turn, 5 counter-clockwise, 6 clockwise; the full decode applies
// it, the preview does not) and Extra2 LibRaw's kind of preview.
int32_t RawInfo(const TRawFileCallbacks* FileIO, TRawStatus* Status, TRawWork* Work, const char* FileName, int32_t Flag,
                int32_t* Width, int32_t* Height, int32_t* Extra1, int32_t* Extra2, char* Text1, char* Text2,
                char* Text3, uint8_t* Failed);

// With Options->PreviewWanted set: writes the embedded preview through FileIO->Output and reports its
// kind in Options->PreviewKind (0 when there is none); Rows is not touched. Otherwise: decodes the
// picture into Rows (Height rows of Width 24-bit pixels, blue, green, red) and returns 0; Width and
// Height give the room on entry and the picture's size on return. The decoded picture's linear
// 16-bit samples become display values through the host: its histogram routine counts the middle
// of the picture, its level routine picks the white level from that (with Options->AutoBright;
// else the white is the top of the range), and its tone curve for that level and
// Options->Brightness maps every sample.
int32_t FromRawToPSD(const TRawFileCallbacks* FileIO, TRawStatus* Status, TRawWork* Work, const TRawHostCallbacks* Host,
                     const char* FileName, const char* AuxPath, TRawDecodeOptions* Options, uint8_t** Rows,
                     int32_t* Width, int32_t* Height, char* Text1, char* Text2, char* Text3, uint8_t* Failed);

}  // namespace zv
