/*
 * Writes one page to a TIFF stream, either as a new file or spliced into an existing chain of
 * directories. The page writer first settles what to store, each step reading what earlier ones
 * left in params_ and s_, so their order matters and the caller's Params are changed on the way.
 * It then writes pixels and tag values, next the directory, and last the link that makes the
 * directory reachable. Failures show in the progress record's abort flag, not in the returned page
 * count.
 */
#include "imageio/tiffwrite.h"
#include "imageio/tiffcompression.h"
#include "imageio/tifftags.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "imageio/iptc.h"
#include "imageio/jpegfilt.h"
#include "imageio/nnquant.h"
#include "imageio/pxicc.h"
#include "imageio/pxmeta.h"
#include "imageio/tifccitt.h"
#include "platform/pictor/pximageproc.h"

#include "imageio/tiffwriteparts.h"

namespace zv {

using namespace tifftags;
using namespace tiffwrite;

// ---------------------------------------------------------------------------------------------
// The page.

namespace {

// The chain walk of insert mode: the link to patch and the offset it held. False when the stream
// holds no little-endian TIFF or its chain is broken (an offset outside the stream, a loop).
bool findInsertLink(TStream& stream, int32_t imageIndex, int32_t& pages, int64_t& linkPos, uint32_t& oldLink,
                    const TDecodeLimits& limits) {
    const int64_t start = stream.GetPosition();
    const int64_t size = stream.GetSize();
    const TLEStreamRecord head(stream, 4);
    if (!head.Complete() || head.Text(0, 2) != "II") return false;
    int32_t index = 0;
    bool remembered = false;
    // The directory chain walked with the one walker, so a loop or an endless chain ends it.
    TTiffDirWalker walker(limits.MaxDirectories);
    int64_t pos = start + 4;
    for (;;) {
        stream.SetPosition(pos);
        const TLEStreamRecord b(stream, 4);
        if (!b.Complete()) return false;
        const uint32_t link = b.U32(0);
        // Link 0 is the one in the header, and link i is the one that ends the i-th directory.
        // With three pages, index 1 picks the link after the first directory, so the new page
        // becomes the second. An index past the end, say 9, takes the closing zero link and so
        // appends. A negative index matches nothing and the function returns false.
        if (!remembered && (imageIndex == index || (link == 0 && imageIndex > index))) {
            linkPos = pos;
            oldLink = link;
            remembered = true;
        }
        // The walk goes on to the end even after the link is found: the page count needs the whole
        // chain, and a break further along must also refuse the insert.
        if (link == 0) break;
        // The 2-byte entry count must lie inside the stream before it is read. Enter refuses an
        // offset already seen, as well as one beyond the directory limit.
        if (int64_t(link) + 2 > size || !walker.Enter(link)) return false;
        stream.SetPosition(link);
        const TLEStreamRecord c(stream, 2);
        if (!c.Complete()) return false;
        // The next link follows the entries: a directory at 100 with 10 of them has its link at
        // 100 + 2 + 120 = 222.
        pos = int64_t(link) + 2 + int64_t(c.U16(0)) * 12;
        ++index;
    }
    pages = index;
    return remembered;
}

}  // namespace

namespace {

// One page written in named steps; the members are what the steps hand each other.
class TPageWriter {
public:
    TPageWriter(TStream& stream, bool insert, const TPXBitmap* bitmap, TIOParamsVals& params,
                TPXProgressRecord& progress)
        : stream_(stream),
          insert_(insert),
          bitmap_(bitmap),
          work_(bitmap),
          params_(params),
          progress_(progress),
          abort_(*progress.Aborting),
          palette_(256) {
        // The settings keep a pointer to the caller's Params, so changes made to them by later
        // steps are seen through s_ as well.
        s_.Params = &params;
    }

    // Returns 0 when insert mode finds no usable chain, 1 for a new file, and otherwise the old
    // page count plus one. The same number comes back when a later write fails, so the caller has
    // to look at the abort flag too. A null bitmap skips the image steps and gives a directory
    // with description tags only.
    int32_t run() {
        if (bitmap_) {
            chooseWorkingBitmap();
            // Read after the working bitmap is chosen: the steps below must see the format that
            // will be stored, which may differ from the caller's.
            const TPXPixelFormat pf = work_->PixelFormat();
            chooseSamples(pf);
            choosePalette(pf);
            settleSamples(pf);
            choosePhotometric();
            chooseCompression();
        }
        if (!beginFile()) return 0;
        addDescription();
        if (work_) addImage();
        // A page whose data could not be written gets no directory.
        if (abort_) return result_;
        if (work_) {
            addLayoutTags();
            addBlockTags();
        }
        finishDirectory();
        return result_;
    }

private:
    // The copy is filled before it replaces copy_, and work_ is then moved to it. From here on
    // copy_ owns the working bitmap, while the caller's bitmap stays untouched.
    template <class Fill>
    void makeCopy(Fill&& fill) {
        auto c = std::make_unique<TPXBitmap>();
        fill(*c);
        copy_ = std::move(c);
        work_ = copy_.get();
    }

    // The bitmap actually written: a 1-bit copy, or 24-bit colour for what no layout stores.
    void chooseWorkingBitmap() {
        const TPXPixelFormat pf0 = bitmap_->PixelFormat();
        // One bit with one sample is the only request that keeps or makes a 1-bit page. A 1-bit
        // source with any other request, such as 8 bits and 3 samples, is widened to 24-bit
        // colour, so later steps can take px1Bit to mean a bilevel page.
        if (params_.BitsPerSample == 1 && params_.SamplesPerPixel == 1 && pf0 != px1Bit) {
            makeCopy([&](TPXBitmap& c) {
                // The general reduction runs only when the two-colour copy reports false.
                if (!PXCopyTo1BitTwoColors(*bitmap_, c, progress_.Limits()))
                    PXCopyTo1Bit(*bitmap_, c, progress_.Limits());
            });
        } else if ((params_.BitsPerSample != 1 || params_.SamplesPerPixel != 1) && pf0 == px1Bit) {
            makeCopy([&](TPXBitmap& c) {
                c.Assign(*bitmap_);
                c.ConvertTo(px24RGB);
            });
        } else if (pf0 == px32f || pf0 == pxCIELab) {
            // No stored layout matches these buffers: they are written as 24-bit colour.
            makeCopy([&](TPXBitmap& c) {
                c.Assign(*bitmap_);
                c.ConvertTo(px24RGB);
            });
        }
    }

    // The stored samples follow the working bitmap's own format.
    void chooseSamples(TPXPixelFormat pf) {
        // One-channel buffers store their own samples.
        if (pf == px8Palette || pf == px8Gray) {
            // The buffer overrides the request: an 8-bit palette bitmap asked for as 4 bits is
            // stored as 8, which keeps the tags in step with its rows.
            params_.SamplesPerPixel = 1;
            params_.BitsPerSample = 8;
        } else if (pf == px16Gray) {
            params_.SamplesPerPixel = 1;
            params_.BitsPerSample = 16;
        } else if (pf == px24RGB && params_.SamplesPerPixel == 1 && params_.BitsPerSample != 1 &&
                   !((params_.BitsPerSample >= 2 && params_.BitsPerSample <= 8) || params_.BitsPerSample == 16)) {
            // A 24-bit bitmap reduced to one sample can have 2 to 8 bits or 16. Another depth,
            // such as 12, becomes 8 here, so that choosePalette picks it up.
            params_.BitsPerSample = 8;
        }
    }

    // Gray and palette layouts of 2..8 or 16 bits quantize the bitmap.
    void choosePalette(TPXPixelFormat pf) {
        if (params_.SamplesPerPixel == 1 &&
            ((params_.BitsPerSample >= 2 && params_.BitsPerSample <= 8) || params_.BitsPerSample == 16)) {
            // The number of colours follows the depth but stops at 256: 4 bits give 16, and both 8
            // and 16 bits give 256.
            const int32_t n = std::min(1 << std::min(params_.BitsPerSample, 8), 256);
            quantizer_ = std::make_unique<TPXQuantizer>(*work_, palette_.data(), 256, n);
            paletteCount_ = n;
            // s_ only borrows the quantizer; quantizer_ keeps it alive until the image has been
            // written.
            s_.Quantizer = quantizer_.get();
            // Codes 5, 8 and 9 are kept for these layouts and the others are reset to 0. This has
            // to happen before chooseCompression looks the code up.
            if (params_.TiffCompression != 5 && params_.TiffCompression != 8 && params_.TiffCompression != 9)
                params_.TiffCompression = 0;
            bool gray = quantizer_->GrayScale;
            if (gray && pf == px8Palette) {
                // The stored indexes are written as they are: they read as gray levels only when the
                // palette is the plain ramp; any other gray palette is kept as a palette_.
                for (int32_t i = 0; i < 256 && gray; ++i)
                    gray = work_->GetPaletteColor(i) == TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            }
            if (!gray) {
                params_.TiffPhotometric = 3;
                // The palette has at most 256 colours, so 8-bit indexes are enough: a colour
                // bitmap asked for as 16-bit single-sample is stored as an 8-bit palette page. A
                // 16-bit gray buffer keeps its depth.
                if (params_.BitsPerSample == 16 && pf != px16Gray) params_.BitsPerSample = 8;
            } else {
                params_.TiffPhotometric = 1;
            }
        }
    }

    // The combinations no reader expects are brought back to ones it does.
    void settleSamples(TPXPixelFormat pf) {
        // A palette index is a single sample, so a palette request with more samples is turned
        // into RGB.
        if (params_.TiffPhotometric == 3 && params_.SamplesPerPixel > 1) params_.TiffPhotometric = 2;
        if (params_.BitsPerSample > 8 && params_.SamplesPerPixel != 1) {
            params_.SamplesPerPixel = 3;
            params_.BitsPerSample = 8;
            params_.TiffPhotometric = 2;
        }
        if ((params_.TiffPhotometric == 0 || params_.TiffPhotometric == 1) && params_.BitsPerSample == 8 &&
            params_.SamplesPerPixel == 3)
            params_.TiffPhotometric = 2;
        if (params_.TiffPhotometric == 2 && params_.SamplesPerPixel == 1 && params_.BitsPerSample == 1)
            params_.TiffPhotometric = 1;
        // Photometric 6 stands only together with compression code 7; with other codes the page is
        // plain RGB.
        if (params_.TiffPhotometric == 6 && params_.TiffCompression != 7) params_.TiffPhotometric = 2;
        if (params_.TiffPhotometric == 2 && params_.SamplesPerPixel > 3) params_.SamplesPerPixel = 3;
        // These two formats fix their own layout, so they come last and override the repairs
        // above. A 48-bit bitmap asked for with 16 bits and 3 samples was cut to 8 bits by the
        // depth rule and gets its 16 back here.
        if (pf == pxRGB48) {
            params_.SamplesPerPixel = 3;
            params_.BitsPerSample = 16;
            params_.TiffPhotometric = 2;
        } else if (pf == pxCMYK) {
            params_.SamplesPerPixel = 4;
            params_.BitsPerSample = 8;
            params_.TiffPhotometric = 5;
        }
        // Copied only once the depth is final: the predictor test in chooseCompression and the
        // image writers work from s_.
        s_.BitsPerSample = params_.BitsPerSample;
    }

    // Requests 0 and 1 are both written as 1; only the fax branch of chooseCompression turns that
    // into 0. Request 6 falls to the default 2, and the JPEG colour space brings it back later.
    // Value 7 is an internal code that addImage translates for the tag.
    void choosePhotometric() {
        switch (params_.TiffPhotometric) {
            case 0:
            case 1:
                s_.Photometric = 1;
                break;
            case 3:
                s_.Photometric = 3;
                break;
            case 5:
                s_.Photometric = 5;
                params_.SamplesPerPixel = 4;
                break;
            case 7:
                s_.Photometric = 7;
                break;
            default:
                s_.Photometric = 2;
                break;
        }
    }

    // The scheme from the one table of compression codes, then what the layout allows of it.
    void chooseCompression() {
        // Kept because the fax branch overwrites the photometric before it is known whether the
        // bitmap can be fax coded at all.
        const int32_t chosenPhotometric = s_.Photometric;
        bool ccitt = false;
        const TTiffCompression* scheme = TiffCompressionFromParams(params_.TiffCompression);
        // A code missing from the table is written as 1, uncompressed.
        s_.Compression = scheme ? scheme->WrittenAs : 1;
        if (scheme && scheme->TwoD) s_.TwoD = 1;
        ccitt = s_.Compression >= 2 && s_.Compression <= 4;
        if (s_.Compression == 5) {
            // Provisional: the test further down takes the predictor back unless the rows are
            // plain 8-bit RGB.
            s_.Predictor = 2;
            // The caller's encoder wins over the global hook. With neither set the page is stored
            // uncompressed, since announcing LZW without encoding the strips would make them
            // unreadable.
            s_.LzwEncoder = params_.TiffLzwCompress ? params_.TiffLzwCompress : TiffLzwEncoderHook;
            if (!s_.LzwEncoder) {
                s_.Compression = 1;
                s_.Predictor = 1;
            }
        } else if (s_.Compression == 6 || s_.Compression == 7) {
            s_.JpegQuality = params_.TiffJpegQuality;
            s_.JpegColorSpace = params_.TiffJpegColorSpace;
            // The top bit is ignored when picking the photometric but stays in JpegColorSpace:
            // 0x82 selects case 2, hence photometric 6. Case 4 is the exception, as it resets the
            // whole value to 0.
            switch (s_.JpegColorSpace & 0x7F) {
                case 0:
                    s_.Photometric = 2;
                    break;
                case 1:
                    s_.Photometric = 1;
                    break;
                case 2:
                    s_.Photometric = 6;
                    break;
                case 3:
                    s_.Photometric = 5;
                    break;
                case 4:
                    s_.Photometric = 2;
                    s_.JpegColorSpace = 0;
                    break;
                default:
                    break;
            }
        }
        if (ccitt) s_.Photometric = 0;
        s_.FillOrder = params_.TiffFillOrder;
        // Fax schemes code bilevel rows only. A colour bitmap that asks for one is stored
        // uncompressed, with the photometric chosen before the fax branch changed it.
        if (ccitt && work_->PixelFormat() != px1Bit) {
            s_.Compression = 1;
            s_.TwoD = 0;
            ccitt = false;
            s_.Photometric = chosenPhotometric;
        }
        // Differencing is defined here for 8-bit RGB rows only.
        if (!(s_.Predictor == 2 && s_.BitsPerSample == 8 &&
              (params_.SamplesPerPixel == 1 || params_.SamplesPerPixel == 3) && s_.Photometric == 2 &&
              work_->PixelFormat() == px24RGB && !work_->HasAlphaChannel()))
            s_.Predictor = 1;
        if (ccitt) {
            // Fax pages store a set bit as black (WhiteIsZero).
            if (!copy_) makeCopy([&](TPXBitmap& c) { c.Assign(*bitmap_); });
            // The inversion works on copy_, never on the caller's bitmap. It goes together with
            // photometric 0: doing one without the other would show the page as a negative.
            PXInvertBits(*copy_);
        }
    }

    // The header placeholder, or the chain of the file to insert into. False when insert mode
    // finds no little-endian TIFF.
    bool beginFile() {
        // Remembered so that finishDirectory can come back to the header, and so that a refused
        // insert leaves the stream where it was.
        start_ = stream_.GetPosition();
        if (insert_) {
            int32_t pages = 0;
            if (!findInsertLink(stream_, params_.TiffImageIndex, pages, linkPos_, oldLink_, progress_.Limits())) {
                stream_.SetPosition(start_);
                abort_ = true;
                return false;
            }
            result_ = pages + 1;
            // The new page goes behind everything already in the file; the existing bytes stay in
            // place except for the one link patched at the end.
            stream_.Seek(0, soEnd);
        } else {
            // Eight zero bytes hold the header's place until the directory offset is known. If the
            // page is aborted they stay zero, so the stream doesn't pass for a finished TIFF.
            const uint8_t placeholder[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            TIFFWriteChecked(stream_, placeholder, 8, abort_);
        }

        return true;
    }

    // Description and resolution, or the EXIF directories.
    void addDescription() {
        if (params_.HasExif) {
            TIFFWriteExifIfd(tags_, stream_, params_, abort_);
        } else {
            TIFFAddAsciiTag(tags_, stream_, tagImageDescription, params_.TiffImageDescription, abort_);
            // Resolution is a whole number over 1, so 300 dots per inch is stored as 300/1; unit 2
            // below means inches.
            TIFFAddRationalTag(tags_, stream_, tagXResolution, params_.DpiX, 1, abort_);
            TIFFAddRationalTag(tags_, stream_, tagYResolution, params_.DpiY, 1, abort_);
            TIFFAddShortTag(tags_, tagResolutionUnit, 2);
        }
    }

    void addBitsPerSample(TPXPixelFormat pf, bool alphaPlanned) {
        auto bpsTag = [&](uint16_t v, int32_t n) {
            const uint16_t vals[4] = {v, v, v, v};
            TIFFAddShortArrayTag(tags_, stream_, tagBitsPerSample, vals, n, abort_);
        };
        // TIFF wants one value per sample, so the number written here must match the
        // SamplesPerPixel of addLayoutTags: 8, 8, 8 for RGB, and four values with alpha or CMYK.
        switch (pf) {
            case px1Bit:
                TIFFAddShortTag(tags_, tagBitsPerSample, 1);
                break;
            case px8Palette:
            case px8Gray:
                TIFFAddShortTag(tags_, tagBitsPerSample, 8);
                break;
            case px16Gray:
                TIFFAddShortTag(tags_, tagBitsPerSample, 16);
                break;
            case px24RGB:
                // A quantized 24-bit page holds one gray level or index per pixel, so it gets a
                // single value, for instance 4 for a 16-colour page.
                if (s_.Photometric == 1 || s_.Photometric == 3)
                    TIFFAddShortTag(tags_, tagBitsPerSample, uint32_t(params_.BitsPerSample));
                else if (s_.Photometric == 5 || alphaPlanned)
                    bpsTag(8, 4);
                else
                    bpsTag(8, 3);
                break;
            case pxCMYK:
                bpsTag(8, 4);
                break;
            case pxRGB48:
                bpsTag(16, 3);
                break;
            default:
                break;
        }
    }

    // Size, bits, compression and photometric tags, then the strips themselves.
    void addImage() {
        // Asked ahead of the pixels because BitsPerSample is added before they are written. The
        // layout tags come later and go by s_.HasAlpha, so the two answers have to agree.
        const bool alphaPlanned = storesAlpha(*work_, s_.Photometric, s_.Compression);
        const TPXPixelFormat pf = work_->PixelFormat();
        TIFFAddLongTag(tags_, tagImageWidth, uint32_t(work_->Width()));
        TIFFAddLongTag(tags_, tagImageLength, uint32_t(work_->Height()));
        addBitsPerSample(pf, alphaPlanned);
        TIFFAddShortTag(tags_, tagCompression, uint32_t(s_.Compression));
        if (pf != px1Bit) {
            const int32_t ph = s_.Photometric;
            // The codes pass through unchanged except 7, which becomes 8, the TIFF code for CIE
            // L*a*b*.
            TIFFAddShortTag(tags_, tagPhotometric,
                            ph == 1   ? 1
                            : ph == 3 ? 3
                            : ph == 5 ? 5
                            : ph == 6 ? 6
                            : ph == 7 ? 8
                                      : 2);
        } else {
            // A bilevel page can only be 0 or 1, so a leftover colour or palette photometric is
            // written as 1.
            TIFFAddShortTag(tags_, tagPhotometric, s_.Photometric == 0 ? 0 : 1);
        }
        TIFFAddAsciiTag(tags_, stream_, tagDocumentName, params_.TiffDocumentName, abort_);
        if (s_.Compression >= 2 && s_.Compression <= 4) {
            TIFFAddShortTag(tags_, tagFillOrder, uint32_t(s_.FillOrder));
            TIFFAddShortTag(tags_, tagPlanarConfig, 1);
            TIFFAddShortTag(tags_, tagCleanFaxData, 0);
        }
        if (s_.Compression == 6)
            TIFFWriteOldJpegImage(stream_, *work_, tags_, s_, progress_);
        else
            TIFFWriteImageData(stream_, *work_, tags_, s_, progress_);
    }

    void addLayoutTags() {
        // The photometric is looked at before alpha: a palette or gray page stays at one sample,
        // and a CMYK page has four without an ExtraSamples tag. Three is what remains for colour
        // without alpha.
        uint32_t spp = 3;
        if (work_->PixelFormat() == px1Bit)
            spp = 1;
        else if (s_.Photometric == 1 || s_.Photometric == 3)
            spp = 1;
        else if (s_.Photometric == 5)
            spp = 4;
        else if (s_.HasAlpha)
            spp = 4;
        TIFFAddShortTag(tags_, tagSamplesPerPixel, spp);
        // The stored alpha is not premultiplied: unassociated alpha.
        if (s_.HasAlpha && spp == 4 && s_.Photometric != 5) TIFFAddShortTag(tags_, tagExtraSamples, 2);
        if (s_.Predictor == 2) TIFFAddShortTag(tags_, tagPredictor, 2);
        TIFFAddAsciiTag(tags_, stream_, tagPageName, params_.TiffPageName, abort_);
        // A position is stored as a fraction over 10000, so 3 becomes 30000/10000. The product is
        // formed in 64 bits, and its numerator fits 32 bits up to a position of 214748. Zero adds
        // no tag.
        if (params_.TiffXPos != 0)
            TIFFAddRationalTag(tags_, stream_, tagXPosition, int32_t(int64_t(params_.TiffXPos) * 10000), 10000, abort_);
        if (params_.TiffYPos != 0)
            TIFFAddRationalTag(tags_, stream_, tagYPosition, int32_t(int64_t(params_.TiffYPos) * 10000), 10000, abort_);
        if (s_.Compression == 3) TIFFAddLongTag(tags_, tagT4Options, uint32_t(s_.TwoD));
        if (s_.Compression == 4) TIFFAddLongTag(tags_, tagT4Options, 0);
        if (s_.Compression == 3 || s_.Compression == 4) TIFFAddLongTag(tags_, tagT6Options, 0);
        TIFFAddLongTag(tags_, tagNewSubfileType, 0);
        // The tag is left out only when both numbers are negative. Its two SHORTs fit the value
        // field, so nothing goes to the stream for it.
        if (params_.TiffPageNumber >= 0 || params_.TiffPageCount >= 0) {
            const uint16_t pn[2] = {uint16_t(params_.TiffPageNumber), uint16_t(params_.TiffPageCount)};
            TIFFAddShortArrayTag(tags_, stream_, tagPageNumber, pn, 2, abort_);
        }
        if (s_.Photometric == 7 && !params_.HasExif) {
            // Our L*a*b* samples are relative to D65; readers take D50 when the page names no white.
            const int32_t d65[4] = {3127, 10000, 3290, 10000};
            // Tag 318 is WhitePoint, given as two chromaticities: x = 0.3127 and y = 0.3290.
            TIFFAddRationalArrayTag(tags_, stream_, 318, d65, 2, abort_);
        }
    }

    // The metadata blocks and the colour map.
    void addBlockTags() {
        TIFFAddIptcTag(tags_, stream_, params_, abort_);
        TIFFAddXmpTag(tags_, stream_, params_, abort_);
        TIFFAddAnnotationTag(tags_, stream_, params_, abort_);
        TIFFAddIccProfileTag(tags_, stream_, params_, abort_);
        if (s_.Photometric == 3) {
            const int32_t n = std::max(paletteCount_, 1);
            // TIFF stores the map as all reds, then all greens, then all blues. With 16 colours
            // there are 48 values, and the green of colour 2 sits at 16 + 2 = 18.
            std::vector<uint16_t> map(size_t(n) * 3);
            for (int32_t i = 0; i < n; ++i) {
                // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255
                // becomes 65535.
                map[size_t(i)] = uint16_t(palette_[size_t(i)].r * 257);
                map[size_t(n + i)] = uint16_t(palette_[size_t(i)].g * 257);
                map[size_t(2 * n + i)] = uint16_t(palette_[size_t(i)].b * 257);
            }
            TIFFAddShortArrayTag(tags_, stream_, tagColorMap, map.data(), n * 3, abort_);
        }
    }

    // The directory, then the link to it: the header's or the one insert mode patches.
    void finishDirectory() {
        // In insert mode the new directory takes over the old link as its next one. Once the
        // earlier link points here, the rest of the chain follows this page; a new file ends with
        // 0.
        const int64_t ifdPos = TIFFWriteIfd(stream_, tags_, insert_ ? oldLink_ : 0, abort_);
        // The header or old link is touched only after the directory is written in full, so a
        // failure up to here leaves an existing chain as it was.
        if (abort_) return;
        uint8_t b[8];
        if (insert_) {
            StoreLE32(b, uint32_t(ifdPos));
            // Only the four link bytes found by findInsertLink are overwritten.
            stream_.SetPosition(linkPos_);
            TIFFWriteChecked(stream_, b, 4, abort_);
        } else {
            b[0] = 'I';
            b[1] = 'I';
            StoreLE16(b + 2, 42);
            StoreLE32(b + 4, uint32_t(ifdPos));
            stream_.SetPosition(start_);
            TIFFWriteChecked(stream_, b, 8, abort_);
        }
        // Leaves the stream behind the finished page instead of inside the header or the patched
        // directory.
        stream_.Seek(0, soEnd);
    }

    TStream& stream_;
    const bool insert_;
    const TPXBitmap* bitmap_;
    // Points at the caller's bitmap or at copy_, and is null when there is no bitmap; it owns
    // nothing.
    const TPXBitmap* work_;
    TIOParamsVals& params_;
    TPXProgressRecord& progress_;
    // Bound to the caller's own flag, so an abort raised outside is seen here, and a failed write
    // is seen by the caller.
    bool& abort_;
    TTIFFTagList tags_;
    TTIFFWriteSettings s_;
    std::unique_ptr<TPXBitmap> copy_;
    std::unique_ptr<TPXQuantizer> quantizer_;
    std::vector<TRGB> palette_;
    // Set only when a quantizer was made; the colour map then has this many entries.
    int32_t paletteCount_ = 0;
    int64_t start_ = 0;
    int32_t result_ = 1;
    int64_t linkPos_ = -1;
    uint32_t oldLink_ = 0;
};

}  // namespace

int32_t TIFFWriteStream(TStream& Stream, bool Insert, const TPXBitmap* Bitmap, TIOParamsVals& Params,
                        TPXProgressRecord& Progress) {
    // The writer lives for one page. Further pages need a call each with Insert set, because
    // without it a new header is started at the current position.
    return TPageWriter(Stream, Insert, Bitmap, Params, Progress).run();
}

}  // namespace zv
