#include "imageio/pxdetect.h"

#include <cstring>
#include <memory>

#include "imageio/bmpfilt.h"
#include "imageio/jpegfilt.h"
#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pngfilt.h"
#include "imageio/pxformatreg.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxpsd.h"
#include "imageio/pxtgafil.h"
#include "imageio/tiffilt.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

// Reads up to n bytes at the current position; bytes not delivered stay zero (they count as not
// matching). Returns how many were read.
int64_t readUpTo(TStream& s, uint8_t* buf, int64_t n) {
    std::memset(buf, 0, size_t(n));
    int64_t got = 0;
    while (got < n) {
        const int64_t r = s.Read(buf + got, n - got);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Characters of bytes 0 to 4 up to the first zero byte.
std::string tagOf(const uint8_t* p) {
    std::string t;
    for (int i = 0; i < 5 && p[i] != 0; ++i) t += char(p[i]);
    return t;
}

// Runs a probe at P and always puts the stream back there.
template <typename Fn>
bool probeAt(TStream& s, int64_t p, Fn fn) {
    s.SetPosition(p);
    const bool r = fn();
    s.SetPosition(p);
    return r;
}

}  // namespace

bool ReadStreamHeader(TStream& Stream, TPXStreamHeader& Header) {
    uint8_t b[12];
    if (readUpTo(Stream, b, 12) < 12) return false;
    Header.Tag = tagOf(b);
    Header.Length = le32(b + 8);
    return true;
}

bool IsJP2(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[12];
    const bool ok =
        readUpTo(Stream, b, 12) == 12 && be32(b) == 12 && be32(b + 4) == 0x6A502020 && be32(b + 8) == 0x0D0A870A;
    Stream.SetPosition(p);
    return ok;
}

bool IsJ2K(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[4];
    const bool ok = readUpTo(Stream, b, 4) == 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
    Stream.SetPosition(p);
    return ok;
}

bool IsAVI(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t a[4], b[4];
    bool ok = readUpTo(Stream, a, 4) == 4;
    if (ok) {
        Stream.Seek(4, soCurrent);
        ok = readUpTo(Stream, b, 4) == 4 && std::memcmp(a, "RIFF", 4) == 0 && std::memcmp(b, "AVI ", 4) == 0;
    }
    Stream.SetPosition(p);
    return ok;
}

bool IsWMF(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[20];
    bool ok = false;
    if (readUpTo(Stream, b, 20) == 20) {
        // A placeable metafile puts a 22-byte header (key 0x9AC6CDD7) in front of the metafile header.
        Stream.SetPosition(le32(b) == 0x9AC6CDD7u ? p + 22 : p);
        uint8_t h[18];
        ok = readUpTo(Stream, h, 18) == 18 && le16(h) == 1 && le16(h + 2) == 9 && le16(h + 16) == 0;
    }
    Stream.SetPosition(p);
    return ok;
}

bool IsEMF(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[100];
    const bool ok = readUpTo(Stream, b, 100) == 100 && le32(b) == 1 && le32(b + 40) == 0x464D4520u;
    Stream.SetPosition(p);
    return ok;
}

int32_t FindStreamFormat(TStream& Stream) {
    int32_t result = 0;
    int64_t p = 0;
    try {
        const int64_t size = Stream.GetSize();
        p = Stream.GetPosition();
        uint8_t b[128];
        auto readAt = [&](int64_t n) {
            Stream.SetPosition(p);
            readUpTo(Stream, b, n);
            Stream.SetPosition(p);
        };
        if (size > 12) {
            readAt(12);
            if (tagOf(b) == "JFIF") return 3;
        }
        if (size > 13) {
            readAt(13);
            if (std::memcmp(b, "GIF", 3) == 0) return 2;
        }
        if (size > 12) {
            readAt(12);
            if (tagOf(b) == "PCX2") return 4;
        }
        if (size > 4) {
            readAt(4);
            if (tagOf(b) == "PCX") return 4;
        }
        if (size > 14) {
            readAt(14);
            if (b[0] == 'B' && b[1] == 'M') return 5;
        }
        if (size > 128) {
            readAt(128);
            if (b[0] == 0x0A && b[1] <= 5) return 4;
        }
        if (size > 12) {
            readAt(12);
            if (tagOf(b) == "TIFF") return 1;
        }
        if (probeAt(Stream, p, [&] { return IsTIFF(Stream); }) &&
            !probeAt(Stream, p, [&] { return IsTIFFCameraRaw(Stream); }))
            return 1;
        if (size > 8 && probeAt(Stream, p, [&] { return IsPNG(Stream); })) return 8;
        if (probeAt(Stream, p, [&] { return IsICO(Stream); })) return 6;
        if (probeAt(Stream, p, [&] { return IsCUR(Stream); })) return 7;
        if (probeAt(Stream, p, [&] { return IsTGA(Stream); })) return 11;
        if (probeAt(Stream, p, [&] { return IsPXM(Stream); })) return 12;
        if (probeAt(Stream, p, [&] { return FindJpegStart(Stream) >= 0; })) return 3;
        if (probeAt(Stream, p, [&] { return IsJP2(Stream); })) return 13;
        if (probeAt(Stream, p, [&] { return IsJ2K(Stream); })) return 14;
        if (probeAt(Stream, p, [&] { return IsAVI(Stream); })) return 15;
        if (probeAt(Stream, p, [&] { return IsDCX(Stream); })) return 19;
        if (probeAt(Stream, p, [&] { return IsWMF(Stream); })) return 9;
        if (probeAt(Stream, p, [&] { return IsEMF(Stream); })) return 10;
        if (probeAt(Stream, p, [&] { return IsPSD(Stream); })) return 24;
        // The platform view's own files (ids 25 to 27) are never met here: no test.
        for (int32_t i = 0; i < FileFormatCount(); ++i) {
            const TPXFileFormatInfo* row = FileFormatAt(i);
            if (row && row->TryFunction) {
                Stream.SetPosition(p);
                if (row->TryFunction(Stream, row->FileType)) {
                    result = row->FileType;
                    break;
                }
            }
        }
        Stream.SetPosition(p);
        // No camera RAW identification is built: step 25 never decides.
    } catch (...) {
        try {
            Stream.SetPosition(p);
        } catch (...) {
            return 0;
        }
    }
    return result;
}

int32_t FindFileFormat(const std::string& FileName, bool VerifyWithExtension) {
    InitPictorIO();
    int32_t id = 0;
    try {
        TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
        id = FindStreamFormat(f);
    } catch (...) {
        id = 0;
    }
    const TPXFileFormatInfo* row = FindFileFormatByExt(ExtractFileExt(FileName));
    if (row && row->FileType == 20 && id == 1) id = 20;
    if (row && !row->InternalFormat) {
        id = row->FileType;
    } else if (VerifyWithExtension && id != 0) {
        if (!row)
            id = 0;
        else if ((id == 6 || id == 7) && (row->FileType == 6 || row->FileType == 7))
            id = row->FileType;  // an icon named .cur, or a cursor named .ico
        else if (row->FileType != id)
            id = 0;
    }
    return id;
}

}  // namespace zv
