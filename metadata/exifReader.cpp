#include "metadata/exifReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>

#include "imageio/jpegmarkers.h"
#include "imageio/markerlist.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "metadata/iptcReader.h"
#include "metadata/makerNotes.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/classes/sysutils.h"

namespace zv {

const uint8_t kDefaultJfifHeader[18] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                        0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

namespace {

// count characters of s from the 1-based position pos, as many as exist.
std::string subAt(const std::string& s, int64_t pos, int64_t count) {
    if (pos < 1 || count <= 0 || pos > static_cast<int64_t>(s.size())) return std::string();
    const int64_t avail = static_cast<int64_t>(s.size()) - (pos - 1);
    return s.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(std::min(count, avail)));
}

int32_t roundToInt(double v) {
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        throw EConvertError("Invalid floating point operation");
    return static_cast<int32_t>(std::nearbyint(v));
}

// Days since 1899-12-30 of a local civil date and time.
double localDateTime(time_t t) {
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return 0;
    // Days from the civil calendar (proleptic Gregorian), after H. Hinnant's days_from_civil.
    int64_t y = lt.tm_year + 1900;
    const int64_t m = lt.tm_mon + 1;
    const int64_t d = lt.tm_mday;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysSince1970 = era * 146097 + doe - 719468;
    const double secs = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec;
    return static_cast<double>(daysSince1970 + 25569) + secs / 86400.0;
}

// Keeps depth_ in step with the nesting of directory reads, exceptions included.
struct DepthGuard {
    int32_t& depth;
    explicit DepthGuard(int32_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

uint8_t ReadStreamByte(TStream& Stream) {
    uint8_t b = 0;
    return Stream.Read(&b, 1) == 1 ? b : 0;
}

// ---- TImageInfo ---------------------------------------------------------------------------------

TImageInfo::TImageInfo(TimgData* parent, int32_t buildCode) : Parent(parent), BuildCode(buildCode) {
    InitTagTables(true);
}

TImageInfo::~TImageInfo() = default;

const std::string& TImageInfo::segmentData() const {
    static const std::string empty;
    return Parent && Parent->ExifSegment ? Parent->ExifSegment->Data : empty;
}

int32_t TImageInfo::FindTag(const std::string& Name) const {
    for (size_t i = 0; i < Tags.size(); ++i)
        if (SameText(Tags[i].Name, Name)) return static_cast<int32_t>(i);
    return -1;
}

void TImageInfo::GetTagValue(const std::string& Name, std::string& Value) const {
    const int32_t i = FindTag(Name);
    Value = i >= 0 ? Tags[i].Value : std::string();
}

void TImageInfo::GetTagEntry(const std::string& Name, TTagEntry& Entry) const {
    const int32_t i = FindTag(Name);
    Entry = i >= 0 ? Tags[i] : TTagEntry{};
}

double TImageInfo::GetTagFloat(const std::string& Name) const {
    TTagEntry e;
    GetTagEntry(Name, e);
    return e.Tag == 0 ? 0 : RawToFloat(e.Raw, e.TiffType);
}

int32_t TImageInfo::GetTagInt(const std::string& Name) const {
    const double v = GetTagFloat(Name);
    return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? static_cast<int32_t>(std::nearbyint(v)) : 0;
}

int32_t TImageInfo::AddTagEntry(const TTagEntry& Entry) {
    if (Entry.Tag != 0) Tags.push_back(Entry);
    return TagCount() - 1;
}

int32_t TImageInfo::AddThumbTagEntry(const TTagEntry& Entry) {
    if (Entry.Tag != 0) ThumbTags.push_back(Entry);
    return ThumbTagCount() - 1;
}

void TImageInfo::ReadIfd(int64_t DirStart, int64_t OffsetBase, int64_t ExifLength, int32_t Level) {
    if (depth_ == 0) {
        walker_ = TTiffDirWalker(Limits.MaxDirectories, Limits.MaxExifEntries);
        bytesLeft_ = Limits.MaxExifBytes;
    }
    // A directory that links back to one already entered in this walk is not read again, so
    // cycles end; the depth bound ends long chains of distinct ones.
    if (depth_ >= Limits.MaxExifDepth || walker_.EntriesLeft() <= 0) return;
    if (!walker_.Enter(DirStart)) return;
    DepthGuard guard(depth_);
    readIfd(DirStart, OffsetBase, ExifLength, Level);
}

void TImageInfo::readIfd(int64_t dirStart, int64_t offsetBase, int64_t exifLength, int32_t level) {
    const int64_t count = Get16u(dirStart);
    const int64_t entriesEnd = dirStart + 2 + 12 * count;  // position just after the last entry
    // Besides the size the block gives, the entries must lie inside the data itself.
    if (entriesEnd > dirStart + offsetBase + exifLength || dirStart < 1 ||
        entriesEnd - 1 > static_cast<int64_t>(Data.size())) {
        if (Parent) Parent->ErrorText = "Illegally sized directory";
        return;
    }
    if (level == 1 && ThumbStart == 0 && !IsTiff) {
        thumbLinkPos_ = entriesEnd;
        ThumbStart = Get32s(entriesEnd);
        ThumbLength = offsetBase + exifLength - ThumbStart;
    }
    if (level == 1 || level == 2) mainDataEnd_ = std::max(mainDataEnd_, entriesEnd + 3);
    // The walker counts from 0 where this reader counts from 1.
    std::vector<TTiffWalkEntry> entries;
    TTiffDirWalker::DecodeEntries(reader(), uint64_t(dirStart + 1), uint32_t(count), offsetBase - 1, entries);
    try {
        for (const TTiffWalkEntry& w : entries) {
            if (!walker_.TakeEntries(1) || bytesLeft_ < 0) return;
            readEntry(w, offsetBase, exifLength, level);
        }
    } catch (const std::exception&) {
        // A value that cannot be converted ends this directory; what was read stays.
    }
}

void TImageInfo::readEntry(const TTiffWalkEntry& w, int64_t offsetBase, int64_t exifLength, int32_t level) {
    // A count beyond the signed 32-bit range is no count a writer stores.
    if (w.Entry.Count > uint32_t(INT32_MAX) || w.ByteCount == 0) return;
    const int64_t e = int64_t(w.EntryPos) + 1;
    const uint16_t tag = w.Entry.Tag;
    const uint16_t type = w.Entry.DataType;
    const int64_t byteCount = int64_t(w.ByteCount);
    const int64_t valuePos =
        byteCount > 4 ? static_cast<int64_t>(static_cast<int32_t>(w.Entry.Value)) + offsetBase : e + 8;
    const std::string& seg = segmentData();
    const std::string raw = subAt(seg, valuePos, byteCount);
    bytesLeft_ -= static_cast<int64_t>(raw.size()) + 64;
    if ((level == 1 || level == 2) && byteCount > 4 && !raw.empty())
        mainDataEnd_ = std::max(mainDataEnd_, valuePos + static_cast<int64_t>(raw.size()) - 1);

    TTagEntry def;
    std::string value;
    if (BuildCode == 2 || BuildCode == 255) value = formatEntry(tag, type, level, raw, valuePos, byteCount, def);
    takeEntry(tag, type, level, raw, value, e, valuePos, byteCount, offsetBase, exifLength);
    if (BuildCode == 4 || BuildCode == 255) recordEntry(tag, type, level, raw, value, valuePos, def);
}

// The entry's value as text (fetching its tag definition into def), traced into TraceText or
// ThumbTrace; the user comment also lands in Comments.
std::string TImageInfo::formatEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw,
                                    int64_t valuePos, int64_t byteCount, TTagEntry& def) {
    const std::string& seg = segmentData();
    std::string value;
    FetchTagDef(tag, level, def);
    if (type == 2) {
        // An ASCII value holds its count of bytes; most writers end it with a NUL, some cameras
        // count only the characters. The text ends at the first NUL either way.
        value = subAt(seg, valuePos, byteCount);
        value.resize(std::min(value.size(), value.find('\0')));
    } else if (type == 7) {
        value = "\"" + raw.substr(0, raw.find('\0')) + "\"";
    } else {
        value = FormatTagValue(raw, type, def.FormatText, def.CodeList);
    }
    if (def.Tag != 0 && def.Formatter && DecodeCodes)
        value = def.Formatter(value);
    else
        value = MakePrintable(value);
    if (tag == 37510) {
        // The comment is the rest of the value after its 8-byte character code; the EXIF
        // standard does not end it with a NUL, so none is dropped unless it is there.
        std::string text = subAt(raw, 9, byteCount - 8);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        Comments = Trim(text);
        value = Comments;
        CommentPos = valuePos;
        CommentSize = byteCount - 9;
    }
    (level == 4 ? ThumbTrace : TraceText) += "\r\n" + def.Description + DataSeparator + value;
    bytesLeft_ -= static_cast<int64_t>(value.size());
    return value;
}

// The fields of the summary that the tag fills, and the sub-directories it links to.
void TImageInfo::takeEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw, const std::string& value,
                           int64_t e, int64_t valuePos, int64_t byteCount, int64_t offsetBase, int64_t exifLength) {
    const auto number = [&] { return RawToFloat(raw, type); };
    switch (tag) {
        case 256:
        case 40962:
            WidthPos = e + 8;
            WidthType = type;
            widthBytes_ = byteCount;
            Width = roundToInt(number());
            break;
        case 257:
        case 40963:
            HeightPos = e + 8;
            HeightType = type;
            heightBytes_ = byteCount;
            Height = roundToInt(number());
            break;
        case 259:
            if (level == 4) ThumbType = roundToInt(number());
            break;
        case 271:
            CameraMake = value.substr(0, 32);
            break;
        case 272:
            CameraModel = value.substr(0, 40);
            break;
        case 274:
            Orientation = number();
            if (level != 4) OrientationPos = type == 3 && byteCount == 2 ? e + 8 : 0;
            break;
        case 306:
            DateTimePos = valuePos;
            DateTime = value.substr(0, 20);
            break;
        case 36867:
            DateTimeOriginalPos = valuePos;
            DateTime = value.substr(0, 20);
            break;
        case 36868:
            DateTimeDigitizedPos = valuePos;
            break;
        case 36864:
            ExifVersion = raw.substr(0, 5);
            break;
        case 33434:
            ExposureTime = number();
            break;
        case 37377:
            if (ExposureTime == 0) ExposureTime = 1.0 / std::pow(2.0, number());
            break;
        case 33437:
            FNumber = number();
            break;
        case 37378:
            if (FNumber == 0) FNumber = std::pow(2.0, number() / 2);
            break;
        case 37381:
            MaxAperture = std::pow(2.0, number() / 2);
            break;
        case 34855:
            ISOSpeed = number();
            break;
        case 37380:
            ExposureBias = number();
            break;
        case 37385:
            FlashUsed = roundToInt(number());
            break;
        case 37386:
            FocalLength = number();
            break;
        case 37384:
            LightSource = number();
            break;
        case 37383:
            MeteringMode = number();
            break;
        case 34850:
            ExposureProgram = number();
            break;
        case 41990:
            SceneCaptureType = number();
            break;
        case 37389:
            NoiseValue = number();
            break;
        case 37500:
            MakerNote = raw;
            MakerNotePos = valuePos;
            MakerNoteDecoded = TMakerNoteInfo(IsTiff, *this).ReadMakerNote(*this);
            break;
        case 330:
        case 34665:
        case 40965:
        case 34853:
            try {
                ReadIfd(static_cast<int64_t>(Get32s(valuePos)) + offsetBase, offsetBase, exifLength,
                        tag == 34853 ? 2 : 1);
            } catch (const std::exception&) {
                // A sub-directory whose link leads nowhere is left out; this directory goes on.
            }
            break;
        default:
            break;
    }
}

// The entry as a row of the tag list (thumbnail rows apart).
void TImageInfo::recordEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw,
                             const std::string& value, int64_t valuePos, TTagEntry& def) {
    try {
        if (BuildCode == 4) FetchTagDef(tag, level, def);
        TTagEntry entry = def;
        entry.TableId = 1;
        entry.Value = value;
        entry.Raw = raw;
        entry.MaxSize = static_cast<int32_t>(raw.size());
        entry.ValuePos = valuePos;
        entry.TiffType = type;
        if (level == 4)
            AddThumbTagEntry(entry);
        else
            AddTagEntry(entry);
    } catch (const std::exception&) {
        // A row the tag list cannot take is left out; the summary keeps what the entry gave.
    }
}

void TImageInfo::Calc35mmFocalLength() {
    if (FindTag("FocalLengthin35mmFilm") >= 0) return;
    int32_t unit = GetTagInt("FocalPlaneResolutionUnit");
    if (unit < 1) unit = GetTagInt("ResolutionUnit");
    const double factor = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double f = GetTagFloat("FocalLength");
    if (factor == 0 || f == 0) return;
    double sensorWidth = 0, sensorHeight = 0;
    const int32_t x = GetTagInt("FocalPlaneXResolution");
    if (x > 0) sensorWidth = Width * factor / x;
    const int32_t y = GetTagInt("FocalPlaneYResolution");
    if (y > 0) sensorHeight = Height * factor / y;
    if (!(sensorWidth * sensorHeight > 0)) return;
    constexpr double kFilmDiagonal = 43.26661531;
    const double crop = kFilmDiagonal / std::sqrt(sensorWidth * sensorWidth + sensorHeight * sensorHeight);
    const double f35 = f * crop;
    const int32_t row = FindMainTagRow("FocalLengthIn35mmFilm");
    if (row < 0) return;
    TTagEntry entry = MainTagTable()[row];
    entry.TableId = 1;
    entry.Value = Format("%5.2f", f35);
    entry.Raw.clear();
    entry.FormatText = "%s mm";
    entry.TiffType = 10;
    AddTagEntry(entry);
    TraceText += "\r\n" + entry.Description + DataSeparator + entry.Value;
}

bool TImageInfo::HasThumbnail() const {
    return ThumbStart > 21 && ThumbLength > 256;
}

void TImageInfo::RemoveThumbnail() {
    if (!Parent || !Parent->ExifSegment || !HasThumbnail()) return;
    tSection& seg = *Parent->ExifSegment;
    // IFD1 starts at position ThumbStart + 9. The segment is cut right in front of it when nothing
    // the main directories use lies at or behind it; otherwise (a block that stores the thumbnail
    // before other data) only the link to it goes, and the bytes stay unreferenced.
    const int64_t newLength = ThumbStart + 8;
    if (mainDataEnd_ < ThumbStart + 9 && newLength >= 16 && newLength <= static_cast<int64_t>(seg.Data.size())) {
        seg.Data.resize(static_cast<size_t>(newLength));
        seg.Size = static_cast<int32_t>(newLength);
        seg.Data[0] = static_cast<char>(newLength >> 8);
        seg.Data[1] = static_cast<char>(newLength & 0xFF);
    }
    // The link to IFD1 is cleared so that no reader looks for the thumbnail behind the segment.
    if (thumbLinkPos_ > 0) Put32u(seg.Data, 0, thumbLinkPos_);
}

void TImageInfo::ReadThumbnailIfd() {
    ReadIfd(ThumbStart + 9, 9, ThumbLength - 12, 4);
}

bool TImageInfo::SetOrientation(uint16_t Value) {
    if (OrientationPos <= 0 || !Parent || !Parent->ExifSegment) return false;
    std::string& d = Parent->ExifSegment->Data;
    if (OrientationPos + 2 > static_cast<int64_t>(d.size())) return false;
    Parent->Put16u(d, Value, OrientationPos);
    Orientation = Value;
    return true;
}

void TImageInfo::AdjustImageSize(int32_t NewHeight, int32_t NewWidth) {
    if (!(Height > 0 && Width > 0)) return;
    if (NewWidth == Width && NewHeight == Height) return;
    if (!Parent || !Parent->ExifSegment) return;
    std::string& d = Parent->ExifSegment->Data;
    // Only a value stored in the entry itself is written: for anything else the entry holds an
    // offset, which must not be overwritten.
    const auto put = [&](int32_t v, int64_t pos, uint16_t type, int64_t bytes) {
        if (bytes > 4) return;
        if (type == 3 || type == 8)
            Parent->Put16u(d, v, pos);
        else if (type == 4 || type == 9)
            Parent->Put32u(d, v, pos);
    };
    put(NewHeight, HeightPos, HeightType, heightBytes_);
    put(NewWidth, WidthPos, WidthType, widthBytes_);
}

// ---- TimgData -----------------------------------------------------------------------------------

TimgData::TimgData(int32_t buildCode) : BuildCode(buildCode) {
    Reset();
}

TimgData::~TimgData() = default;

void TimgData::Reset() {
    SectionCount = 0;
    ExifSegment = IptcSegment = CommentSegment = JfifSegment = nullptr;
    FileName.clear();
    FileDateTime = 0;
    FileSize = 0;
    ErrorText.clear();
    ExifInfo.reset();
    IptcInfo.reset();
    MotorolaOrder = false;
    Data.clear();
    for (tSection& s : Sections) s = tSection{};
}

void TimgData::ReadFileInfo(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return;
    FileName = fileName;
    FileDateTime = localDateTime(st.st_mtime);
    FileSize = static_cast<int64_t>(st.st_size);
}

bool TimgData::ReadMetadata(const std::string& fileName) {
    Reset();
    if (!FileExists(fileName)) return false;
    ReadFileInfo(fileName);
    try {
        ErrorText = "Not an EXIF file";
        const std::string kind = ImageTypeOfFile(fileName);
        const int32_t format = FormatOfExt(kind);
        bool ok = false;
        if (format == ioJPEG) {
            ok = ReadJpegFile(fileName);
        } else if (ExtInList(kind, "CRW;CR2")) {
            // The camera's JPEG companion file carries the EXIF data of these RAW kinds.
            std::string thm = ChangeFileExt(fileName, ".thm");
            if (!FileExists(thm)) thm = ChangeFileExt(fileName, ".THM");
            ok = ReadJpegFile(FileExists(thm) ? thm : fileName);
        } else if (format == ioTIFF || ExtInList(kind, "NEF")) {
            ok = ReadTiffFile(fileName);
        } else {
            return false;
        }
        if (!ok) return false;
        ErrorText = "<none>";
        return true;
    } catch (const std::exception&) {
        // A stream or conversion failure inside the walk: the file's EXIF data is unusable.
        ErrorText = "Illegal Exif construction";
        return false;
    }
}

bool TimgData::ReadJpegFile(const std::string& fileName) {
    IsTiff = false;
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    try {
        return ReadJpegSegments(f);
    } catch (const std::exception&) {
        return false;
    }
}

// The segment walk goes on to the first scan, so that the EXIF block is found wherever it stands
// among the segments (TJpegExifBlockFinder, the rule the display and the writers use as well).
// Segments are kept in file order while slots are free; once they are not, a segment without a
// role is passed over and one with a role takes the last slot that none of the references holds.
bool TimgData::ReadJpegSegments(TStream& Stream) {
    TJpegSegmentWalk walk(Stream);
    if (walk.Ended() == TJpegWalkEnd::NotJpeg) return false;
    SectionCount = 0;
    TJpegExifBlockFinder exifFinder;
    TJpegSegment seg;
    std::vector<uint8_t> payload;
    for (;;) {
        const bool found = walk.Next(seg);
        if (found && JpegMarkerStandsAlone(seg.Marker) && seg.Marker != kJpegEOI) continue;  // RSTn, TEM
        // The file ends, or is damaged, before its image data: that segment counts, unread.
        if (!found || !walk.ReadPayload(payload)) {
            if (SectionCount < kMaxSections) Sections[SectionCount++] = tSection{};
            return false;
        }
        const bool exif = seg.Marker == kJpegAPP1 &&
                          exifFinder.Take(seg.Marker, payload.data(), static_cast<int64_t>(payload.size()));
        // Only the EXIF block of the APP1 segments is kept; another (XMP, say) takes no slot.
        if (seg.Marker == kJpegAPP1 && !exif) continue;
        const bool ends = seg.Marker == kJpegEOI || seg.Marker == kJpegSOS;
        const bool role =
            exif || seg.Marker == kJpegAPP0 || seg.Marker == kJpegCOM || (seg.Marker == kJpegAPP13 && !IptcSegment);
        tSection* slot = nullptr;
        if (SectionCount < kMaxSections)
            slot = &Sections[SectionCount++];
        else if (role)
            slot = freeSlot();
        if (ends) {
            if (slot) fillSection(*slot, seg, payload);
            return HasMetadataSegments();
        }
        if (!slot) continue;
        fillSection(*slot, seg, payload);
        if (exif) {
            ExifSegment = slot;
            ExifInfo = std::make_unique<TImageInfo>(this, BuildCode);
            Data = slot->Data;
            ParseExifSegment();
        } else if (seg.Marker == kJpegAPP0) {
            JfifSegment = slot;
        } else if (seg.Marker == kJpegAPP13 && role) {
            IptcSegment = slot;
            IptcInfo = std::make_unique<TIPTCdata>(this);
        } else if (seg.Marker == kJpegCOM) {
            CommentSegment = slot;
        }
    }
}

void TimgData::fillSection(tSection& sec, const TJpegSegment& seg, const std::vector<uint8_t>& payload) {
    const int32_t length = seg.Length + 2;
    sec = tSection{};
    sec.Marker = seg.Marker;
    sec.Size = length;
    const char lengthBytes[2] = {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    sec.Data.assign(lengthBytes, 2);
    sec.Data.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

tSection* TimgData::freeSlot() {
    for (int32_t i = SectionCount - 1; i >= 0; --i) {
        tSection* sec = &Sections[i];
        if (sec != ExifSegment && sec != IptcSegment && sec != CommentSegment && sec != JfifSegment) return sec;
    }
    return nullptr;
}

void TimgData::ParseExifSegment() {
    if (!ExifSegment) return;
    if (!ExifInfo) ExifInfo = std::make_unique<TImageInfo>(this, BuildCode);
    const std::string& d = ExifSegment->Data;
    if (d.size() < 7 || !IsExifPayload(reinterpret_cast<const uint8_t*>(d.data()) + 2, int64_t(d.size()) - 2)) {
        ErrorText = "Incorrect Exif header";
        return;
    }
    const std::string order = d.size() >= 10 ? d.substr(8, 2) : std::string();
    if (order == "II") {
        MotorolaOrder = false;
    } else if (order == "MM") {
        MotorolaOrder = true;
    } else {
        ErrorText = "Invalid Exif alignment marker";
        return;
    }
    Data = d;
    ExifInfo->TraceText.clear();
    ExifInfo->Data = d;
    ExifInfo->MotorolaOrder = MotorolaOrder;
    const int64_t first = Get32s(13);
    ExifInfo->ReadIfd(first == 0 ? 17 : first + 9, 9, static_cast<int64_t>(ExifSegment->Size) - 6, 1);
    ExifInfo->Calc35mmFocalLength();
}

bool TimgData::ReadTiffFile(const std::string& fileName) {
    // IsTiff holds only while the file is read, whichever way the read ends.
    struct TiffFlag {
        bool& flag;
        explicit TiffFlag(bool& f) : flag(f) { flag = true; }
        ~TiffFlag() { flag = false; }
        TiffFlag(const TiffFlag&) = delete;
        TiffFlag& operator=(const TiffFlag&) = delete;
    } tiffFlag(IsTiff);
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    return ReadTiffData(f);
}

bool TimgData::ReadTiffData(TStream& Stream) {
    char header[2] = {0, 0};
    if (Stream.Read(header, 2) != 2) return false;
    const bool motorola = header[0] == 'M' && header[1] == 'M';
    if (!motorola && !(header[0] == 'I' && header[1] == 'I')) return false;
    uint8_t rest[6] = {0, 0, 0, 0, 0, 0};
    (void)Stream.Read(rest, 6);
    const uint32_t firstIfd = Load32(rest + 2, !motorola);
    // The data is always TiffReadLimit bytes long; past the end of a shorter file it reads as 0.
    std::string data(static_cast<size_t>(TiffReadLimit), '\0');
    (void)Stream.Read(data.data(), TiffReadLimit);

    SectionCount = 1;
    Sections[0] = tSection{};
    Sections[0].Data = data;
    ExifSegment = &Sections[0];
    ExifInfo = std::make_unique<TImageInfo>(this, BuildCode);
    ExifInfo->IsTiff = IsTiff;
    ExifInfo->TraceText.clear();
    ExifInfo->Data = data;
    Data = data;
    ExifInfo->MotorolaOrder = motorola;
    // IFD0 is where the header says when that lies inside the data read (writers commonly put it
    // behind the image data); otherwise it is taken to follow the header.
    const int64_t dirStart = firstIfd >= 8 && firstIfd < 8 + TiffReadLimit - 2 ? int64_t(firstIfd) - 7 : 1;
    ExifInfo->ReadIfd(dirStart, -7, TiffReadLimit, 1);
    ExifInfo->Calc35mmFocalLength();
    return true;
}

// ---- writing ------------------------------------------------------------------------------------

namespace {

// FF, the marker and the segment's data, with the length bytes made to tell the data's true
// length. A segment that cannot be a JPEG segment (the TIFF data of a TIFF file) is not written.
bool writeSegment(TStream& s, const tSection& sec, int32_t& written) {
    const size_t n = sec.Data.size();
    if (n < 2 || n > 65535 || sec.Marker < 0xC0 || sec.Marker > 0xFE) return false;
    const uint8_t head[4] = {0xFF, static_cast<uint8_t>(sec.Marker), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n & 0xFF)};
    s.WriteBuffer(head, 4);
    s.WriteBuffer(sec.Data.data() + 2, static_cast<int64_t>(n - 2));
    written += static_cast<int32_t>(n + 2);
    return true;
}

}  // namespace

int32_t TimgData::WriteMetadataSegments(TStream& Stream) {
    static const uint8_t soi[2] = {0xFF, 0xD8};
    Stream.WriteBuffer(soi, 2);
    int32_t written = 0;
    if (!(ExifSegment && writeSegment(Stream, *ExifSegment, written)) &&
        !(JfifSegment && writeSegment(Stream, *JfifSegment, written))) {
        Stream.WriteBuffer(kDefaultJfifHeader, sizeof kDefaultJfifHeader);
        written += static_cast<int32_t>(sizeof kDefaultJfifHeader);
    }
    if (IptcSegment) writeSegment(Stream, *IptcSegment, written);
    if (CommentSegment) writeSegment(Stream, *CommentSegment, written);
    return written;
}

void TimgData::WriteJpegWithMetadata(const TJpegImageData& Jpeg, const std::string& fileName, bool AdjustSize) {
    ReplaceFileAtomic(fileName, [&](TFileStream& out) { WriteJpegWithMetadata(Jpeg, out, AdjustSize); });
}

void TimgData::WriteJpegWithMetadata(const TJpegImageData& Jpeg, TStream& Stream, bool AdjustSize) {
    if (AdjustSize && ExifInfo) ExifInfo->AdjustImageSize(Jpeg.Height, Jpeg.Width);
    const std::vector<uint8_t>& b = Jpeg.Bytes;
    WriteMetadataSegments(Stream);
    // The kept segments replace the image's own leading metadata segments that follow its start of
    // image in exactly this order, and its EXIF block wherever it stands; anything else (an XMP
    // block ahead of the EXIF block, say) stays in the copied data, in its place.
    static constexpr uint8_t probes[] = {kJpegAPP0, kJpegAPP1, kJpegAPP13, kJpegCOM};
    size_t probe = 0;
    bool leading = true;
    size_t copied = 2;
    TJpegSegmentWalk walk(b);
    TJpegExifBlockFinder exifFinder;
    TJpegSegment seg;
    while (walk.Next(seg) && seg.Marker != kJpegSOS && seg.Marker != kJpegEOI) {
        const bool exif =
            seg.Marker == kJpegAPP1 && exifFinder.Take(seg.Marker, b.data() + seg.Payload, int64_t(seg.Length));
        bool replaced = exif;
        if (leading) {
            // Each probe is tried once, in its turn, against the segment where the last one left.
            auto matches = [&](uint8_t p) { return seg.FillBytes == 0 && seg.Marker == p && (p != kJpegAPP1 || exif); };
            while (probe < std::size(probes) && !matches(probes[probe])) ++probe;
            leading = probe < std::size(probes);
            if (leading) {
                replaced = true;
                ++probe;
            }
        }
        if (!replaced) continue;
        const size_t from = static_cast<size_t>(seg.Start - seg.FillBytes);
        if (from > copied) Stream.WriteBuffer(b.data() + copied, static_cast<int64_t>(from - copied));
        copied = static_cast<size_t>(seg.End());
    }
    if (b.size() > copied) Stream.WriteBuffer(b.data() + copied, static_cast<int64_t>(b.size() - copied));
}

void TimgData::RewriteJpegWithMetadata(const std::string& fileName) {
    TJpegImageData jpeg;
    jpeg.LoadFromFile(fileName);
    WriteJpegWithMetadata(jpeg, fileName, true);
}

void TJpegImageData::LoadFromFile(const std::string& fileName) {
    LoadFromBytes(ReadFileBytes(fileName), fileName);
}

void TJpegImageData::LoadFromBytes(std::vector<uint8_t> bytes, const std::string& name) {
    Bytes = std::move(bytes);
    Width = Height = 0;
    int32_t w = 0, h = 0;
    if (!JpegFrameSize(Bytes, w, h)) throw EInvalidGraphic("JPEG error: \"" + name + "\" is not a valid JPEG image");
    Width = w;
    Height = h;
}

}  // namespace zv
