#pragma once
// Stream format detection: the format id of an image stream from its content (a fixed order of
// tests), and of a file weighed against its extension. Also the engine's 12-byte tagged stream
// header ("JFIF", "TIFF", "PCX2" + 4 zero bytes + a 32-bit little-endian length).

#include <cstdint>
#include <string>

#include "platform/classes/streams.h"

namespace zv {

// The format id (0: none); the stream is left where it was. Never raises.
int32_t FindStreamFormat(TStream& Stream);
// Content of the file, checked against its extension when VerifyWithExtension. Never raises.
int32_t FindFileFormat(const std::string& FileName, bool VerifyWithExtension);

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
