#pragma once
// The photo metadata reader. TimgData reads one file: for a JPEG it walks the marker segments in
// front of the image data and keeps the JFIF (APP0), EXIF (APP1), IPTC (APP13) and comment (COM)
// segments; for a TIFF-structured file (TIFF, Nikon NEF) it takes the TIFF data itself. TImageInfo
// parses the EXIF directories (EXIF 2.2 on TIFF 6.0 structures) into a tag list, typed camera and
// exposure fields and the positions of the values a rewrite changes.
//
// The viewer uses it to write a losslessly turned JPEG back with the metadata read before the turn:
// ReadMetadata, then on the EXIF info HasThumbnail / RemoveThumbnail / ReadThumbnailIfd, then
// RewriteJpegWithMetadata, which keeps the compressed image data byte for byte.
//
// Reading never raises: failures are told by the result and ErrorText. Offsets and counts from the
// file are checked against the data they point into; directory chains remember the directories
// they have entered, and one walk has a bounded budget of entries and bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/tiffdir.h"
#include "metadata/exifTags.h"
#include "platform/classes/streams.h"

namespace zv {

class TimgData;
class TIPTCdata;
struct TJpegSegment;

// One kept JPEG marker segment.
struct tSection {
    std::string Data;    // the two big-endian length bytes, then the payload (no marker bytes)
    int32_t Marker = 0;  // 0xE0 APP0, 0xE1 APP1, 0xED APP13, 0xFE COM, ...
    int32_t Size = 0;    // the length from the segment header (it counts the two length bytes)
    int32_t Reserved = 0;
};

// A JPEG file's compressed data as read, with the frame's size: the image a rewrite copies back
// unchanged.
struct TJpegImageData {
    std::vector<uint8_t> Bytes;
    int32_t Width = 0;
    int32_t Height = 0;
    // Reads the file and its frame header; EFOpenError / EReadError when it cannot be read,
    // EInvalidGraphic when it is not a JPEG with a frame header.
    void LoadFromFile(const std::string& fileName);
    // The same for a JPEG already in memory; name is the one an error gives.
    void LoadFromBytes(std::vector<uint8_t> bytes, const std::string& name);
};

// The parsed directories of one EXIF block.
class TImageInfo : public tEndInd {
public:
    TImageInfo(TimgData* Parent, int32_t BuildCode);
    ~TImageInfo() override;
    TImageInfo(const TImageInfo&) = delete;
    TImageInfo& operator=(const TImageInfo&) = delete;

    std::vector<TTagEntry> Tags;  // tag list of levels 1 and 2
    int32_t TagCount() const { return static_cast<int32_t>(Tags.size()); }
    TimgData* Parent = nullptr;
    // What one walk over an EXIF block may spend: its nesting, directories, entries and bytes.
    TDecodeLimits Limits;

    std::string ExifVersion;  // tag 36864, raw, at most 5 bytes
    std::string CameraMake;   // tag 271, at most 32 characters
    std::string CameraModel;  // tag 272, at most 40 characters
    std::string DateTime;     // tag 306, then 36867, at most 20 characters
    int32_t Height = 0;
    int32_t Width = 0;
    int64_t HeightPos = 0;
    int64_t WidthPos = 0;
    uint16_t HeightType = 0;
    uint16_t WidthType = 0;
    int32_t FlashUsed = 0;
    int32_t BuildCode = 0;
    std::string MakerNote;
    bool IsTiff = false;
    std::string Comments;
    int64_t CommentPos = 0;
    int64_t CommentSize = 0;
    double ISOSpeed = 0, ExposureBias = 0, ExposureTime = 0, FNumber = 0, FocalLength = 0, MaxAperture = 0,
           LightSource = 0, MeteringMode = 0, ExposureProgram = 0, SceneCaptureType = 0, NoiseValue = 0;
    double Orientation = 0;
    // Where the main directory's orientation is stored in its entry (a single SHORT); 0 when it is
    // not, or there is none.
    int64_t OrientationPos = 0;
    std::string LensText, SerialNumber, OwnerName;
    int64_t DateTimePos = 0, DateTimeOriginalPos = 0, DateTimeDigitizedPos = 0;
    std::string ThumbTrace;
    int64_t ThumbStart = 0;   // TIFF offset of IFD1; 0 when none
    int64_t ThumbLength = 0;  // from ThumbStart to the end of the EXIF data
    int32_t ThumbType = 0;    // compression of the thumbnail directory
    std::vector<TTagEntry> ThumbTags;
    int32_t ThumbTagCount() const { return static_cast<int32_t>(ThumbTags.size()); }
    std::string TraceText;
    std::string MakerNoteTrace;
    bool MakerNoteDecoded = false;
    int64_t MakerNotePos = 0;

    virtual int32_t FindTag(const std::string& Name) const;
    virtual void GetTagValue(const std::string& Name, std::string& Value) const;
    void GetTagEntry(const std::string& Name, TTagEntry& Entry) const;
    double GetTagFloat(const std::string& Name) const;
    int32_t GetTagInt(const std::string& Name) const;
    int32_t AddTagEntry(const TTagEntry& Entry);
    int32_t AddThumbTagEntry(const TTagEntry& Entry);

    // Parses one directory. Level 1: IFD0 and its EXIF, interoperability and SubIFDs
    // directories; 2: GPS; 4: the thumbnail directory.
    void ReadIfd(int64_t DirStart, int64_t OffsetBase, int64_t ExifLength, int32_t Level);
    void Calc35mmFocalLength();
    // Reads one maker directory of MakerNote (makerNotes.cpp): the directory at note offset
    // DirOffset, offset 0 of its values at note position DirOffset + 2 - BaseAdjust; values that
    // do not lie in the note come from the EXIF data at ValueBase + their offset.
    void ReadMakerNoteIfd(const std::string& MakerNote, const std::vector<TTagEntry>& Table, int64_t DirOffset,
                          int64_t BaseAdjust, int64_t ValueBase);
    // Adds a derived text entry (tag 0) to the tag list.
    void AddTagText(const std::string& Name, const std::string& Value, uint16_t TiffType);

    // Thumbnail operations of the rewrite.
    bool HasThumbnail() const;
    void RemoveThumbnail();
    void ReadThumbnailIfd();
    void AdjustImageSize(int32_t NewHeight, int32_t NewWidth);
    // Writes Value into the main directory's orientation entry in place; false when the block has
    // no orientation stored there (see OrientationPos).
    bool SetOrientation(uint16_t Value);

private:
    void readIfd(int64_t dirStart, int64_t offsetBase, int64_t exifLength, int32_t level);
    void readEntry(const TTiffWalkEntry& w, int64_t offsetBase, int64_t exifLength, int32_t level);
    std::string formatEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw, int64_t valuePos,
                            int64_t byteCount, TTagEntry& def);
    void takeEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw, const std::string& value,
                   int64_t e, int64_t valuePos, int64_t byteCount, int64_t offsetBase, int64_t exifLength);
    void recordEntry(uint16_t tag, uint16_t type, int32_t level, const std::string& raw, const std::string& value,
                     int64_t valuePos, TTagEntry& def);
    const std::string& segmentData() const;

    // Walk bookkeeping: directories entered in this walk, nesting depth, and what is left of the
    // walk's budget.
    TTiffDirWalker walker_;
    int32_t depth_ = 0;
    int64_t bytesLeft_ = 0;
    // Where the link to IFD1 was read, and the end of the data the main directories use.
    int64_t thumbLinkPos_ = 0;
    int64_t mainDataEnd_ = 0;
    // Byte counts of the entries whose value positions WidthPos and HeightPos hold.
    int64_t widthBytes_ = 0;
    int64_t heightBytes_ = 0;
};

// One photo file.
class TimgData : public tEndInd {
public:
    explicit TimgData(int32_t BuildCode);
    ~TimgData() override;
    TimgData(const TimgData&) = delete;
    TimgData& operator=(const TimgData&) = delete;

    static constexpr int32_t kMaxSections = 20;
    static constexpr int64_t TiffReadLimit = 256000;

    std::array<tSection, kMaxSections> Sections{};
    bool IsTiff = false;
    int32_t BuildCode = 0;  // 2 value texts and trace, 4 tag list, 255 everything
    int32_t SectionCount = 0;
    tSection* ExifSegment = nullptr;
    tSection* IptcSegment = nullptr;
    tSection* CommentSegment = nullptr;
    tSection* JfifSegment = nullptr;
    std::string FileName;
    double FileDateTime = 0;  // modification time, local, in days since 1899-12-30
    int64_t FileSize = 0;
    std::string ErrorText;
    std::unique_ptr<TImageInfo> ExifInfo;
    std::unique_ptr<TIPTCdata> IptcInfo;

    void Reset();
    // Reads the file's metadata; true when it was read.
    bool ReadMetadata(const std::string& FileName);
    void ReadFileInfo(const std::string& FileName);
    bool ReadJpegFile(const std::string& FileName);
    bool ReadJpegSegments(TStream& Stream);
    void ParseExifSegment();
    bool ReadTiffFile(const std::string& FileName);
    bool ReadTiffData(TStream& Stream);
    bool HasExifSegment() const { return ExifSegment != nullptr; }
    bool HasMetadataSegments() const {
        return ExifSegment != nullptr || CommentSegment != nullptr || IptcSegment != nullptr;
    }

    // Writes start of image and the kept segments; returns the bytes written after the first two.
    int32_t WriteMetadataSegments(TStream& Stream);
    // Writes FileName anew from the kept segments and the image's compressed data. The file is
    // replaced only when the whole write succeeded; failures raise and leave it as it was.
    void WriteJpegWithMetadata(const TJpegImageData& Jpeg, const std::string& FileName, bool AdjustSize);
    // The same JPEG written to Stream instead.
    void WriteJpegWithMetadata(const TJpegImageData& Jpeg, TStream& Stream, bool AdjustSize);
    // Loads FileName's compressed data and writes it back under the same name behind the kept
    // segments. Raises when the file cannot be read or written.
    void RewriteJpegWithMetadata(const std::string& FileName);

private:
    static void fillSection(tSection& sec, const TJpegSegment& seg, const std::vector<uint8_t>& payload);
    // The last kept slot that no segment reference holds (there are more slots than references).
    tSection* freeSlot();
};

// The 18 bytes of the JFIF header written when a file has neither EXIF nor JFIF data.
extern const uint8_t kDefaultJfifHeader[18];

// One byte of the stream; 0 at its end.
uint8_t ReadStreamByte(TStream& Stream);

}  // namespace zv
