#include "imageio/pxdetect.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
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

// Characters of bytes 0 to 4 of a record up to the first zero byte.
std::string tagOf(const TLEByteReader& r) {
    const std::string_view head = r.Text(0, 5);
    return std::string(head.substr(0, head.find('\0')));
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
    const TLEStreamRecord h(Stream, 12);
    if (!h.Complete()) return false;
    Header.Tag = tagOf(h);
    Header.Length = h.U32(8);
    return true;
}

// The probes below read whole records: a record the stream ends inside does not match.

bool IsJP2(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    const TBEStreamRecord box(Stream, 12);
    const bool ok = box.Complete() && box.U32(0) == 12 && box.U32(4) == 0x6A502020 && box.U32(8) == 0x0D0A870A;
    Stream.SetPosition(p);
    return ok;
}

bool IsJ2K(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    const TBEStreamRecord markers(Stream, 4);
    const bool ok = markers.Complete() && markers.U16(0) == 0xFF4F && markers.U16(2) == 0xFF51;
    Stream.SetPosition(p);
    return ok;
}

bool IsAVI(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    const TLEStreamRecord riff(Stream, 4);
    bool ok = riff.Complete() && riff.Text(0, 4) == "RIFF";
    if (ok) {
        Stream.Seek(4, soCurrent);
        const TLEStreamRecord form(Stream, 4);
        ok = form.Complete() && form.Text(0, 4) == "AVI ";
    }
    Stream.SetPosition(p);
    return ok;
}

bool IsWMF(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    bool ok = false;
    const TLEStreamRecord lead(Stream, 20);
    if (lead.Complete()) {
        // A placeable metafile puts a 22-byte header (key 0x9AC6CDD7) in front of the metafile header.
        Stream.SetPosition(lead.U32(0) == 0x9AC6CDD7u ? p + 22 : p);
        const TLEStreamRecord h(Stream, 18);
        ok = h.Complete() && h.U16(0) == 1 && h.U16(2) == 9 && h.U16(16) == 0;
    }
    Stream.SetPosition(p);
    return ok;
}

bool IsEMF(TStream& Stream) {
    const int64_t p = Stream.GetPosition();
    const TLEStreamRecord h(Stream, 100);
    const bool ok = h.Complete() && h.U32(0) == 1 && h.U32(40) == 0x464D4520u;
    Stream.SetPosition(p);
    return ok;
}

// ---- the rows' content tests ----
// Each reads at the stream's position; a record that the stream does not hold whole does not match.

namespace {

bool tagIs(TStream& s, int64_t size, const char* tag) {
    if (size <= 12) return false;
    const TLEStreamRecord h(s, 12);
    return h.Complete() && tagOf(h) == tag;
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
    if (Size <= 13) return false;
    const TLEStreamRecord h(Stream, 13);
    return h.Complete() && h.Text(0, 3) == "GIF";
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
    if (Size > 4 && probeAt(Stream, p, [&] {
            // The older tag: "PCX" and a zero byte, with no length.
            const TLEStreamRecord tag(Stream, 4);
            return tag.Complete() && tag.Text(0, 4) == std::string_view("PCX\0", 4);
        }))
        return true;
    if (Size <= 128) return false;
    const TLEStreamRecord h(Stream, 128);
    return h.Complete() && PCXHeaderIsPCX(PCXParseHeader(h.Data()));
}

bool SniffBMP(TStream& Stream, int64_t Size) {
    if (Size <= 14) return false;
    const TLEStreamRecord h(Stream, 14);
    return h.Complete() && h.Text(0, 2) == "BM";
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
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    const TLEStreamRecord head(f, 2);
    if (head.Size() == 0) return 0;
    if (!head.Complete()) throw EReadError("Stream read error");
    const uint8_t bytes[2] = {uint8_t(head.U16(0)), uint8_t(head.U16(0) >> 8)};
    return FormatOfMark(bytes, 2);
}

}  // namespace

int32_t FormatOfMark(const uint8_t* Head, size_t Size) {
    if (Head == nullptr || Size < 2) return 0;
    const uint16_t mark = LoadLE16(Head);
    size_t n = 0;
    const TFormatRow* rows = FormatRows(n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].Mark != 0 && rows[i].Mark == mark) return rows[i].FileType;
    return 0;
}

namespace {

std::string typeOf(const std::string& FileName, const std::function<int32_t()>& format) {
    const std::string ext = UpperCase(ExtractFileExt(FileName));
    if (IsRawExt(ext)) return ext;
    const TFormatRow* row = FindFormatRow(format());
    return row && row->TypeText ? row->TypeText : std::string();
}

}  // namespace

std::string ImageTypeOfFile(const std::string& FileName) {
    if (FileName.empty() || !FileExists(FileName)) return std::string();
    return typeOf(FileName, [&] { return DetectFormat(FileName, TDetectBy::Mark); });
}

std::string ImageTypeOfHead(const std::string& FileName, std::span<const uint8_t> Head) {
    return typeOf(FileName, [&] { return FormatOfMark(Head.data(), Head.size()); });
}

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

namespace {

// A file's content format id weighed against the extension of its name.
int32_t weighedByExtension(int32_t id, const std::string& FileName, bool VerifyWithExtension) {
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

}  // namespace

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
    return weighedByExtension(id, FileName, VerifyWithExtension);
}

int32_t FindOpenedFileFormat(TFileStream& File, bool VerifyWithExtension) {
    InitPictorIO();
    return weighedByExtension(FindStreamFormat(File), File.FileName(), VerifyWithExtension);
}

}  // namespace zv
