// libFuzzer target: the metadata reader's JPEG segment walk and EXIF directories, or (first input
// byte odd) its TIFF data reader, followed by the rewrite's operations on what was read (thumbnail
// removal, the thumbnail directory, the size update, the segment writer) and the IPTC datasets. Without libFuzzer
// (ZV_FUZZ_REPRODUCER) it is a plain program that replays the files named on its command line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "metadata/exifReader.h"
#include "metadata/iptcReader.h"
#include "platform/classes/streams.h"

#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const bool tiff = (data[0] & 1) != 0;
    zv::TBytesStream s(data + 1, static_cast<int64_t>(size - 1));
    zv::TimgData d(255);
    try {
        if (tiff)
            (void)d.ReadTiffData(s);
        else
            (void)d.ReadJpegSegments(s);
    } catch (const std::exception&) {
        // ReadMetadata turns these into its result; the walk itself may raise on a short stream.
    }
    if (d.SectionCount < 0 || d.SectionCount > zv::TimgData::kMaxSections) std::abort();
    if (d.ExifInfo) {
        zv::TImageInfo& x = *d.ExifInfo;
        if (x.HasThumbnail()) x.RemoveThumbnail();
        x.ReadThumbnailIfd();
        x.AdjustImageSize(4000, 3000);
        if (d.ExifSegment && d.ExifSegment->Data.size() > size + zv::TimgData::TiffReadLimit) std::abort();
    }
    if (d.IptcSegment) {
        zv::TIPTCdata iptc(&d);
        iptc.ParseIptcSegment(d.IptcSegment->Data);
        for (const zv::TTagEntry& e : iptc.Datasets)
            if (e.Value.size() > d.IptcSegment->Data.size()) std::abort();
    }
    zv::TMemoryStream out;
    (void)d.WriteMetadataSegments(out);
    return 0;
}
