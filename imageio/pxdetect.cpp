#include "imageio/pxdetect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
#include "platform/classes/exceptions.h"
#include "platform/classes/sysutils.h"
#include "platform/system/faultlog.h"
#include "platform/classes/bytereader.h"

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
    Header.Length = LoadLE32(b + 8);
    return true;
}

bool IsJP2(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[12];
    const bool ok = readUpTo(Stream, b, 12) == 12 && LoadBE32(b) == 12 && LoadBE32(b + 4) == 0x6A502020 &&
                    LoadBE32(b + 8) == 0x0D0A870A;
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
        Stream.SetPosition(LoadLE32(b) == 0x9AC6CDD7u ? p + 22 : p);
        uint8_t h[18];
        ok = readUpTo(Stream, h, 18) == 18 && LoadLE16(h) == 1 && LoadLE16(h + 2) == 9 && LoadLE16(h + 16) == 0;
    }
    Stream.SetPosition(p);
    return ok;
}

bool IsEMF(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    uint8_t b[100];
    const bool ok = readUpTo(Stream, b, 100) == 100 && LoadLE32(b) == 1 && LoadLE32(b + 40) == 0x464D4520u;
    Stream.SetPosition(p);
    return ok;
}

// ---- the rows' content tests ----
// Each reads at the stream's position; bytes that a read does not deliver count as not matching.

namespace {

bool tagIs(TStream& s, int64_t size, const char* tag) {
    uint8_t b[12];
    return size > 12 && readUpTo(s, b, 12) == 12 && tagOf(b) == tag;
}

}  // namespace

bool SniffTIFF(TStream& Stream, int64_t Size) {
    const int64_t p = Stream.GetPosition();
    if (tagIs(Stream, Size, "TIFF")) return true;
    // A TIFF-structured camera file is not shown as TIFF: it falls through to the camera RAW test.
    return probeAt(Stream, p, [&] { return IsTIFF(Stream); }) &&
           !probeAt(Stream, p, [&] { return IsTIFFCameraRaw(Stream); });
}

bool SniffGIF(TStream& Stream, int64_t Size) {
    uint8_t b[13];
    return Size > 13 && readUpTo(Stream, b, 13) == 13 && std::memcmp(b, "GIF", 3) == 0;
}

// A JPEG behind the engine's tagged header, or a start-of-image marker within the reader's reach.
bool SniffJPEG(TStream& Stream, int64_t Size) {
    const int64_t p = Stream.GetPosition();
    if (probeAt(Stream, p, [&] { return tagIs(Stream, Size, "JFIF"); })) return true;
    return FindJpegStart(Stream) >= 0;
}

// The tagged header (12 bytes "PCX2", or the older 4 bytes "PCX" and a zero), or a PCX header of
// version 0 to 5.
bool SniffPCX(TStream& Stream, int64_t Size) {
    const int64_t p = Stream.GetPosition();
    if (probeAt(Stream, p, [&] { return tagIs(Stream, Size, "PCX2"); })) return true;
    uint8_t b[128];
    if (Size > 4 && probeAt(Stream, p, [&] { return readUpTo(Stream, b, 4) == 4 && tagOf(b) == "PCX"; })) return true;
    return Size > 128 && readUpTo(Stream, b, 128) == 128 && PCXHeaderIsPCX(PCXParseHeader(b));
}

bool SniffBMP(TStream& Stream, int64_t Size) {
    uint8_t b[14];
    return Size > 14 && readUpTo(Stream, b, 14) == 14 && b[0] == 'B' && b[1] == 'M';
}

bool SniffICO(TStream& Stream, int64_t) {
    return IsICO(Stream);
}
bool SniffCUR(TStream& Stream, int64_t) {
    return IsCUR(Stream);
}
bool SniffPNG(TStream& Stream, int64_t Size) {
    return Size > 8 && IsPNG(Stream);
}
bool SniffWMF(TStream& Stream, int64_t) {
    return IsWMF(Stream);
}
bool SniffEMF(TStream& Stream, int64_t) {
    return IsEMF(Stream);
}
bool SniffTGA(TStream& Stream, int64_t) {
    return IsTGA(Stream);
}
bool SniffPXM(TStream& Stream, int64_t) {
    return IsPXM(Stream);
}
bool SniffJP2(TStream& Stream, int64_t) {
    return IsJP2(Stream);
}
bool SniffJ2K(TStream& Stream, int64_t) {
    return IsJ2K(Stream);
}
bool SniffAVI(TStream& Stream, int64_t) {
    return IsAVI(Stream);
}
bool SniffDCX(TStream& Stream, int64_t) {
    return IsDCX(Stream);
}
bool SniffPSD(TStream& Stream, int64_t) {
    return IsPSD(Stream);
}

// ---- detection ----

namespace {

// The rows that have a content test, in the order of their tests.
const std::vector<const TFormatRow*>& rowsInDetectOrder() {
    static const std::vector<const TFormatRow*> order = [] {
        size_t n = 0;
        const TFormatRow* rows = FormatRows(n);
        std::vector<const TFormatRow*> v;
        for (size_t i = 0; i < n; ++i)
            if (rows[i].Sniff && rows[i].DetectOrder > 0) v.push_back(&rows[i]);
        std::stable_sort(v.begin(), v.end(),
                         [](const TFormatRow* a, const TFormatRow* b) { return a->DetectOrder < b->DetectOrder; });
        return v;
    }();
    return order;
}

int32_t detectByMark(const std::string& fileName) {
    uint8_t head[2] = {0, 0};
    int64_t got = 0;
    {
        TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
        got = f.Read(head, 2);
    }
    if (got <= 0) return 0;
    if (got < 2) throw EReadError("Stream read error");
    const uint16_t mark = uint16_t(head[0] | head[1] << 8);
    size_t n = 0;
    const TFormatRow* rows = FormatRows(n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].Mark != 0 && rows[i].Mark == mark) return rows[i].FileType;
    return 0;
}

}  // namespace

int32_t DetectFormat(const std::string& FileName, TDetectBy By) {
    switch (By) {
        case TDetectBy::Mark:
            return detectByMark(FileName);
        case TDetectBy::Content:
            return FindFileFormat(FileName, false);
        case TDetectBy::ContentAndExtension:
            return FindFileFormat(FileName, true);
    }
    return 0;
}

int32_t FindStreamFormat(TStream& Stream) {
    int32_t result = 0;
    int64_t p = 0;
    try {
        const int64_t size = Stream.GetSize();
        p = Stream.GetPosition();
        for (const TFormatRow* row : rowsInDetectOrder())
            if (probeAt(Stream, p, [&] { return row->Sniff(Stream, size); })) return row->FileType;
        // The platform view's own files (ids 25 to 27) are never met here: no test. Then the
        // recognition routines of the registry's rows, which only rows added at run time fill.
        for (int32_t i = 0; i < FileFormatCount(); ++i) {
            const TPXFileFormatInfo* row = FileFormatAt(i);
            if (!row || !row->TryFunction) continue;
            Stream.SetPosition(p);
            if (row->TryFunction(Stream, row->FileType)) {
                result = row->FileType;
                break;
            }
        }
        Stream.SetPosition(p);
        // No camera RAW identification is built: it never decides.
    } catch (const std::exception&) {
        // A test that raises ends the search with what was decided so far.
        LogCurrentException("FindStreamFormat");
        try {
            Stream.SetPosition(p);
        } catch (const std::exception&) {
            LogCurrentException("FindStreamFormat");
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
    } catch (const EStreamError&) {
        // A file that cannot be opened has no content format; its extension still counts below.
        id = 0;
    }
    const TPXFileFormatInfo* row = FindFileFormatByExt(ExtractFileExt(FileName));
    if (row && row->FileType == ioRAW && id == ioTIFF) id = ioRAW;
    if (row && !row->InternalFormat) {
        id = row->FileType;
    } else if (VerifyWithExtension && id != 0) {
        if (!row)
            id = 0;
        else if ((id == ioICO || id == ioCUR) && (row->FileType == ioICO || row->FileType == ioCUR))
            id = row->FileType;  // an icon named .cur, or a cursor named .ico
        else if (row->FileType != id)
            id = 0;
    }
    return id;
}

}  // namespace zv
