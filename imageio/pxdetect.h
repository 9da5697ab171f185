#pragma once
// Format detection, the program's only sniffer: the format id of a file by its first two bytes or
// by its content (the content tests of the format table's rows, in their order), of a file weighed
// against its extension, and of a stream. Also the engine's 12-byte tagged stream header ("JFIF",
// "TIFF", "PCX2" + 4 zero bytes + a 32-bit little-endian length).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/classes/streams.h"

namespace zv {

// How DetectFormat tells a file's format.
enum class TDetectBy {
    // The first two bytes, looked up in the rows' marks: the quick test of the load dispatch and the
    // viewer's decode road. A file that cannot be opened raises, a file of one byte raises
    // EReadError, an empty file has no format.
    Mark,
    // The content tests of FindStreamFormat. Never raises.
    Content,
    // The content, set to 0 when the extension names another format. Never raises.
    ContentAndExtension
};
// The format id of a file (0: none).
int32_t DetectFormat(const std::string& FileName, TDetectBy By = TDetectBy::Mark);
// The format id that a file's first two bytes mark (0: none, or fewer than two bytes).
int32_t FormatOfMark(const uint8_t* Head, size_t Size);

// The type of a picture file, the one rule for the viewer and the metadata reader: a camera RAW
// extension as it stands (upper case), else the type text of the format its first two bytes mark
// (".JPG", ".TIFF", ...), else empty. Empty for a missing file; raises as DetectFormat does.
std::string ImageTypeOfFile(const std::string& FileName);
// The same from the file's first bytes, already read.
std::string ImageTypeOfHead(const std::string& FileName, std::span<const uint8_t> Head);

// The format id (0: none); the stream is left where it was. Never raises.
int32_t FindStreamFormat(TStream& Stream);
// Content of the file, checked against its extension when VerifyWithExtension. Never raises.
int32_t FindFileFormat(const std::string& FileName, bool VerifyWithExtension);
// The same for a file opened already, left where it was. Never raises.
int32_t FindOpenedFileFormat(TFileStream& File, bool VerifyWithExtension);

// The content tests of the format table's rows (see TFormatRow::Sniff). Where the format library's
// picture classes read a format too (PCX, TIFF, PNM, Photoshop), their CanLoadStream asks the same
// header test that these call, so that detection and the classes never disagree.
bool SniffTIFF(TStream& Stream, int64_t Size);
bool SniffGIF(TStream& Stream, int64_t Size);
bool SniffJPEG(TStream& Stream, int64_t Size);
bool SniffPCX(TStream& Stream, int64_t Size);
bool SniffBMP(TStream& Stream, int64_t Size);
bool SniffICO(TStream& Stream, int64_t Size);
bool SniffCUR(TStream& Stream, int64_t Size);
bool SniffPNG(TStream& Stream, int64_t Size);
bool SniffWMF(TStream& Stream, int64_t Size);
bool SniffEMF(TStream& Stream, int64_t Size);
bool SniffTGA(TStream& Stream, int64_t Size);
bool SniffPXM(TStream& Stream, int64_t Size);
bool SniffJP2(TStream& Stream, int64_t Size);
bool SniffJ2K(TStream& Stream, int64_t Size);
bool SniffAVI(TStream& Stream, int64_t Size);
bool SniffDCX(TStream& Stream, int64_t Size);
bool SniffPSD(TStream& Stream, int64_t Size);

bool IsJP2(TStream& Stream);
bool IsJ2K(TStream& Stream);
bool IsAVI(TStream& Stream);
bool IsWMF(TStream& Stream);
bool IsEMF(TStream& Stream);

// A tagged stream header at the current position: its tag (up to the first zero byte of bytes
// 0 to 4) and length; false when fewer than 12 bytes are there. The position moves past what
// was read.
struct TPXStreamHeader {
    std::string Tag;
    uint32_t Length = 0;
};
bool ReadStreamHeader(TStream& Stream, TPXStreamHeader& Header);

}  // namespace zv
