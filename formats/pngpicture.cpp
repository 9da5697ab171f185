// The PNG picture object: its chunk model, the small chunks' data, assignment and registration.
// Reading the image data is in pngpicture_read.cpp, writing it in pngpicture_write.cpp, drawing and
// pixel access in pngpicture_draw.cpp.
// It stays above 800 lines: the chunk classes are one table of small types, read side by side.

#include "formats/pngpicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/pngprivate.h"
#include "formats/pngtexts.h"
#include "platform/classes/allocgate.h"

namespace zv {

using namespace pngdetail;

namespace pngdetail {

// Writes one whole chunk: big-endian length, four-letter name, data and CRC. The length counts the
// data alone, while the CRC is taken over name and data. The name must hold at least four
// characters, because four are copied whatever its length.
void WriteChunk(TStream& stream, const std::string& name, const uint8_t* data, uint32_t size) {
    uint8_t head[8];
    StoreBE32(head, size);
    std::memcpy(head + 4, name.data(), 4);
    stream.WriteBuffer(head, 8);
    if (size > 0) stream.WriteBuffer(data, size);
    uint8_t crc[4];
    StoreBE32(crc, ChunkCrc(name, data, size));
    stream.WriteBuffer(crc, 4);
}

// The zlib codes from -6 (Z_VERSION_ERROR) to 2 (Z_NEED_DICT) index the table with an offset of 6,
// so Z_DATA_ERROR (-3) is entry 3 and Z_OK is entry 6. Other codes appear as a number, such as
// "(7)".
std::string ZlibErrorName(int code) {
    if (code >= -6 && code <= 2) return pngtexts::ZlibErrorNames[code + 6];
    return "(" + std::to_string(code) + ")";
}

void RaiseZlibError(int code) {
    throw EPNGZLIBError(std::string(pngtexts::EPngZLIBErrorText) + ZlibErrorName(code));
}

bool IsIdentity(const std::array<uint8_t, 256>& table) {
    for (int i = 0; i < 256; ++i)
        if (table[static_cast<size_t>(i)] != i) return false;
    return true;
}

// Inflates a complete zlib stream through a small work buffer. It succeeds only when the stream's
// end marker is reached within maxOutput bytes; a stream that is cut short, damaged or too long
// leaves output empty, so no half-decoded data gets out.
bool PngDecompressZlib(const uint8_t* input, size_t inputSize, std::string& output, size_t maxOutput) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(inputSize);
    uint8_t work[256];
    int rc = Z_OK;
    output.clear();
    while (rc == Z_OK) {
        z.next_out = work;
        z.avail_out = sizeof work;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const size_t made = sizeof work - z.avail_out;
        // The limit is tested before the append, so output cannot grow past maxOutput even when a
        // small input expands enormously.
        if (output.size() + made > maxOutput) {
            rc = Z_BUF_ERROR;
            break;
        }
        output.append(reinterpret_cast<const char*>(work), made);
        // No progress with input left over means the stream ended without its end marker.
        if (rc == Z_OK && made == 0 && z.avail_in == 0) rc = Z_BUF_ERROR;
    }
    // The breaks and the normal end of the loop all arrive here, so the inflate state is released
    // on errors too.
    inflateEnd(&z);
    if (rc != Z_STREAM_END) output.clear();
    return rc == Z_STREAM_END;
}

}  // namespace pngdetail

// ---- The chunk-class registry

namespace {
struct TChunkClass {
    std::string Name;
    TChunkFactory Create;
};

template <class T>
TChunkFactory factoryOf() {
    return [](TPNGPicture& owner) { return std::make_unique<T>(owner); };
}

// A function-local static is built at first use, so a registration made during another file's
// static initialisation already finds the built-in classes in the list.
std::vector<TChunkClass>& chunkClasses() {
    // The built-in classes, in the order they are registered.
    static std::vector<TChunkClass> list = {{"IEND", factoryOf<TChunkIEND>()}, {"IHDR", factoryOf<TChunkIHDR>()},
                                            {"IDAT", factoryOf<TChunkIDAT>()}, {"PLTE", factoryOf<TChunkPLTE>()},
                                            {"gAMA", factoryOf<TChunkgAMA>()}, {"tRNS", factoryOf<TChunktRNS>()},
                                            {"pHYs", factoryOf<TChunkpHYs>()}, {"tIME", factoryOf<TChunktIME>()},
                                            {"tEXt", factoryOf<TChunktEXt>()}, {"zTXt", factoryOf<TChunkzTXt>()}};
    return list;
}
}  // namespace

// New classes go to the end and CreatePngChunkByName stops at the first match, so a name already
// in the list keeps its earlier class.
void RegisterPngChunkClass(const std::string& name, TChunkFactory factory) {
    chunkClasses().push_back({name, std::move(factory)});
}

std::unique_ptr<TChunk> CreatePngChunkByName(TPNGPicture& owner, const std::string& name) {
    std::unique_ptr<TChunk> chunk;
    for (const auto& c : chunkClasses())
        if (c.Name == name) {
            chunk = c.Create(owner);
            break;
        }
    // A name without a class gets a plain TChunk, which keeps the data as raw bytes and writes
    // them back unchanged.
    if (!chunk) chunk = std::make_unique<TChunk>(owner);
    // The factories receive only the owner, so the name is set here; SaveData writes it to the
    // stream.
    chunk->Name = name;
    return chunk;
}

// ---- TPNGList

TChunk* TPNGList::Item(int32_t index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

// Replaces in place and destroys the chunk that was there. With an index out of range the list
// stays as it is and the given chunk is destroyed with the parameter.
void TPNGList::SetItem(int32_t index, std::unique_ptr<TChunk> chunk) {
    if (index >= 0 && index < Count()) items_[static_cast<size_t>(index)] = std::move(chunk);
}

TChunk& TPNGList::Add(std::unique_ptr<TChunk> chunk) {
    items_.push_back(std::move(chunk));
    return *items_.back();
}

// Ownership passes to the caller, so ignoring the result destroys the chunk. The result is null
// when the chunk is not in the list.
std::unique_ptr<TChunk> TPNGList::Remove(const TChunk* chunk) {
    for (size_t i = items_.size(); i-- > 0;)
        if (items_[i].get() == chunk) {
            std::unique_ptr<TChunk> out = std::move(items_[i]);
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            return out;
        }
    return nullptr;
}

// ---- TChunk

TChunk::TChunk(TPNGPicture& owner) : Data(1, 0), owner_(&owner) {}

std::unique_ptr<TChunk> TChunk::NewInstance(TPNGPicture& owner) const {
    return std::make_unique<TChunk>(owner);
}

// Copies the name and the stored bytes but leaves owner_ alone: the copy still belongs to the
// picture it was created for.
void TChunk::Assign(const TChunk& source) {
    Name = source.Name;
    DataSize = source.DataSize;
    Data = source.Data;
}

void TChunk::ResizeData(uint32_t size) {
    // One byte more than the data is allocated, so the buffer is not empty even for a chunk of
    // length 0. The sum is made in 64 bits, because 0xFFFFFFFF + 1 would wrap to 0 in 32. The old
    // bytes are not kept.
    Data = AllocateBytes(int64_t(size) + 1);
    DataSize = size;
}

bool TChunk::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    // The caller has checked that the data and the CRC lie inside the stream.
    ResizeData(size);
    if (size > 0) stream.ReadBuffer(Data.data(), size);
    uint8_t crc[4];
    // The CRC is computed with the chunkName argument, not the Name field. A CRC that cannot be
    // read in full counts as a mismatch. Derived classes call this method first and parse Data
    // only after it has passed.
    if (stream.Read(crc, 4) != 4 || LoadBE32(crc) != ChunkCrc(chunkName, Data.data(), size))
        throw EPngInvalidCRC(pngtexts::EPngInvalidCRCText);
    return true;
}

bool TChunk::SaveData(TStream& stream) {
    WriteChunk(stream, Name, Data.data(), DataSize);
    return true;
}

bool TChunk::SaveToStream(TStream& stream) {
    return SaveData(stream);
}

TChunkIHDR& TChunk::GetHeader() const {
    return owner_->GetHeader();
}

// AssignPNG sees only TChunk pointers, so each class supplies a NewInstance that creates its own
// dynamic type. The dynamic_cast in the Assign that follows relies on that.
#define ZV_PNG_NEW_INSTANCE(T)                                         \
    std::unique_ptr<TChunk> T::NewInstance(TPNGPicture& owner) const { \
        return std::make_unique<T>(owner);                             \
    }
ZV_PNG_NEW_INSTANCE(TChunkIHDR)
ZV_PNG_NEW_INSTANCE(TChunkPLTE)
ZV_PNG_NEW_INSTANCE(TChunkIDAT)
ZV_PNG_NEW_INSTANCE(TChunkIEND)
ZV_PNG_NEW_INSTANCE(TChunktRNS)
ZV_PNG_NEW_INSTANCE(TChunkgAMA)
ZV_PNG_NEW_INSTANCE(TChunkpHYs)
ZV_PNG_NEW_INSTANCE(TChunktIME)
ZV_PNG_NEW_INSTANCE(TChunktEXt)
ZV_PNG_NEW_INSTANCE(TChunkzTXt)
#undef ZV_PNG_NEW_INSTANCE

// ---- TChunkIHDR

namespace {
// The PNG standard's colour-type and bit-depth pairs.
bool validPair(uint8_t colorType, uint8_t depth) {
    switch (colorType) {
        case COLOR_GRAYSCALE:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case COLOR_PALETTE:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case COLOR_RGB:
        case COLOR_GRAYSCALEALPHA:
        case COLOR_RGBALPHA:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

TPixelFormat formatOfBits(int32_t bits) {
    // PrepareImageData returns early for 0 bits, so only 1, 4, 8 and 24 arrive here and the
    // default case stands for 24.
    switch (bits) {
        case 1:
            return TPixelFormat::pf1bit;
        case 4:
            return TPixelFormat::pf4bit;
        case 8:
            return TPixelFormat::pf8bit;
        default:
            return TPixelFormat::pf24bit;
    }
}

// A palette of 256 colours that covers the colour cube evenly: the 6x6x6 cube, then greys.
std::vector<TRGBQuad> halftonePalette() {
    // The 6 * 6 * 6 = 216 cube colours and 40 greys make exactly 256. With a step of 51, level 5
    // reaches 5 * 51 = 255. The quads are filled in the order blue, green, red, reserved.
    std::vector<TRGBQuad> p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) p.push_back(TRGBQuad{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
    for (int i = 0; i < 40; ++i) {
        const auto v = uint8_t(RampLevel(i, 40));
        p.push_back(TRGBQuad{v, v, v, 0});
    }
    return p;
}
}  // namespace

// Bits per pixel of the bitmap in memory, which can differ from the file's. 2-bit pixels are
// widened to 4, the second byte of 16-bit samples goes to LowByteData and alpha goes to AlphaData,
// so RGBA gives 24 and grey with alpha gives 8. The result 0 marks a combination that has no
// bitmap form.
int32_t TChunkIHDR::BitCount() const {
    switch (ColorType) {
        case COLOR_GRAYSCALE:
            return BitDepth == 1 ? 1 : BitDepth == 2 || BitDepth == 4 ? 4 : BitDepth == 8 || BitDepth == 16 ? 8 : 0;
        case COLOR_PALETTE:
            return BitDepth == 1 ? 1 : BitDepth == 2 || BitDepth == 4 ? 4 : BitDepth == 8 ? 8 : 0;
        case COLOR_GRAYSCALEALPHA:
            return 8;
        case COLOR_RGB:
        case COLOR_RGBALPHA:
            return 24;
        default:
            return 0;
    }
}

// Drops the pixel storage but keeps Width, Height, BitDepth and ColorType, from which
// PrepareImageData can build it again.
void TChunkIHDR::FreeImageData() {
    Image = TBitmap();
    ImagePalette.clear();
    HasPalette = false;
    LowByteData.clear();
    AlphaData.clear();
    KeyMask.clear();
    BytesPerRow = 0;
}

// Builds the pixel storage from Width, Height, BitDepth and ColorType, which must be set first.
// The old storage goes at once, so a header with a zero side or no bitmap form ends up without an
// image.
void TChunkIHDR::PrepareImageData() {
    FreeImageData();
    const int32_t bits = BitCount();
    if (bits == 0 || Width == 0 || Height == 0) return;
    // The budget is tested before anything is allocated, so oversized dimensions end in an
    // exception and not in a huge memory request.
    if (!WithinPixelBudget(Width, Height, owner_->Context.Limits)) throw EPNGSizeExceeds(pngtexts::EPngSizeExceedsText);
    Image = TBitmap(static_cast<int32_t>(Width), static_cast<int32_t>(Height), formatOfBits(bits));
    BytesPerRow = Image.RowBytes();
    HasPalette = bits <= 8;
    // The product is taken in 64 bits, since 65536 * 65536 does not fit in 32. Alpha takes one
    // byte per pixel without row padding, while the low-byte plane uses the bitmap's row size.
    const int64_t pixels = int64_t(Width) * Height;
    if (ColorType == COLOR_GRAYSCALEALPHA || ColorType == COLOR_RGBALPHA) AlphaData = AllocateBytes(pixels);
    if (BitDepth == 16) LowByteData = AllocateBytes(int64_t(BytesPerRow) * Height);
    if (HasPalette) {
        std::vector<TRGBQuad> palette;
        if (ColorType == COLOR_PALETTE) {
            // These colours serve an indexed image until its own palette is set.
            palette = halftonePalette();
        } else {
            // Grey images get a ramp of 2^BitDepth levels, or 256 for 8 and 16 bits. For 2-bit
            // grey that is 4 entries, which the resize below extends to 16 because the bitmap has
            // 4 bits per pixel.
            const int32_t n = BitDepth >= 8 ? 256 : 1 << BitDepth;
            const auto& gamma = owner_->GammaTable;
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t v = gamma[static_cast<size_t>(RampLevel(i, n))];
                palette.push_back(TRGBQuad{v, v, v, 0});
            }
        }
        palette.resize(size_t(1) << bits);
        // The palette is kept twice. Saving a PLTE chunk and GetPalette read the colours from
        // ImagePalette, while GetPaletteItem and SetTransparentColor read the bitmap's own
        // palette, so a change has to reach both.
        ImagePalette = palette;
        Image.SetPalette(std::move(palette));
    }
}

uint8_t* TChunkIHDR::GetExtraScanline(int32_t row) {
    // The result is null for images without 16-bit samples, which have no low bytes, and for rows
    // outside the image, so callers must test it.
    if (LowByteData.empty() || row < 0 || row >= static_cast<int32_t>(Height)) return nullptr;
    return LowByteData.data() + int64_t(BytesPerRow) * row;
}

uint8_t* TChunkIHDR::GetAlphaScanline(int32_t row) {
    if (AlphaData.empty() || row < 0 || row >= static_cast<int32_t>(Height)) return nullptr;
    // Alpha rows lie exactly Width bytes apart, unlike the bitmap's rows, which are BytesPerRow
    // apart.
    return AlphaData.data() + int64_t(Width) * row;
}

const uint8_t* TChunkIHDR::GetAlphaScanline(int32_t row) const {
    // The cast lets both versions share one range check; the version called changes nothing
    // itself.
    return const_cast<TChunkIHDR*>(this)->GetAlphaScanline(row);
}

void TChunkIHDR::Assign(const TChunk& source) {
    const auto* src = dynamic_cast<const TChunkIHDR*>(&source);
    if (!src) throw EPngError(pngtexts::EPngErrorAssignText);
    Width = src->Width;
    Height = src->Height;
    BitDepth = src->BitDepth;
    ColorType = src->ColorType;
    CompressionMethod = src->CompressionMethod;
    FilterMethod = src->FilterMethod;
    InterlaceMethod = src->InterlaceMethod;
    // The fields above must be copied before this call, which sizes the storage and BytesPerRow
    // from them and applies the limits of the picture that owns this chunk.
    PrepareImageData();
    // The pixels, alpha and palette are copied; the low bytes of 16-bit samples are not.
    Image.Assign(src->Image);
    AlphaData = src->AlphaData;
    KeyMask = src->KeyMask;
    ImagePalette = src->ImagePalette;
    HasPalette = src->HasPalette;
}

bool TChunkIHDR::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    // Two 4-byte sides and five single bytes make 13. A longer chunk is accepted and the bytes
    // after the thirteenth are ignored.
    if (DataSize < 13) throw EPngInvalidIHDR(pngtexts::EPngInvalidIHDRText);
    const uint8_t* d = Data.data();
    Width = LoadBE32(d);
    Height = LoadBE32(d + 4);
    BitDepth = d[8];
    ColorType = d[9];
    CompressionMethod = d[10];
    FilterMethod = d[11];
    InterlaceMethod = d[12];
    if (Width == 0 || Height == 0) throw EPngInvalidIHDR(pngtexts::EPngInvalidIHDRText);
    // Each side is checked alone and the two together as a pixel count, before PrepareImageData
    // allocates anything from values that came out of the stream.
    const TDecodeLimits& lim = owner_->Context.Limits;
    if (Width > lim.MaxPngSide || Height > lim.MaxPngSide || !WithinPixelBudget(Width, Height, lim))
        throw EPNGSizeExceeds(pngtexts::EPngSizeExceedsText);
    if (CompressionMethod != 0) throw EPNGUnknownCompression(pngtexts::EPngUnknownCompressionText);
    if (InterlaceMethod > 1) throw EPNGUnknownInterlace(pngtexts::EPngUnknownInterlaceText);
    if (!validPair(ColorType, BitDepth) || FilterMethod != 0) throw EPngInvalidIHDR(pngtexts::EPngInvalidIHDRText);
    // From here on the picture holds the interlace setting: SaveToStream writes the picture's
    // value, not the one in this chunk.
    owner_->InterlaceMethod = InterlaceMethod;
    PrepareImageData();
    return true;
}

// The change from 2 to 4 bits stays in the header, so GetPixelInfo reports the new row size
// afterwards: 10 pixels take 3 bytes at 2 bits and 5 bytes at 4 bits.
bool TChunkIHDR::SaveToStream(TStream& stream) {
    // 2-bit images are held as 4-bit pixels and are written as 4-bit images.
    if (BitDepth == 2) BitDepth = 4;
    ResizeData(13);
    uint8_t* d = Data.data();
    StoreBE32(d, Width);
    StoreBE32(d + 4, Height);
    d[8] = BitDepth;
    d[9] = ColorType;
    d[10] = CompressionMethod;
    d[11] = FilterMethod;
    d[12] = owner_->InterlaceMethod;
    return SaveData(stream);
}

// ---- TChunkPLTE

void TChunkPLTE::Assign(const TChunk& source) {
    const auto* src = dynamic_cast<const TChunkPLTE*>(&source);
    if (!src) throw EPngError(pngtexts::EPngErrorAssignText);
    // The colours are held by the header, whose own Assign copies them, so the entry count is all
    // there is to take over here.
    Count = src->Count;
}

bool TChunkPLTE::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    // An entry is three bytes, so 768 bytes are the full 256 entries. A length such as 8 would end
    // inside an entry and is refused.
    if (DataSize % 3 != 0 || DataSize > 768) throw EPNGInvalidPalette(pngtexts::EPngInvalidPaletteText);
    Count = DataSize / 3;
    const auto& g = owner_->GammaTable;
    // The file stores red, green, blue and a quad starts with blue, hence the offsets 2, 1, 0. The
    // gamma table is applied as it stands now, so a gAMA chunk acts only on a palette that is
    // loaded after it.
    std::vector<TRGBQuad> palette(Count);
    for (uint32_t i = 0; i < Count; ++i)
        palette[i] = TRGBQuad{g[Data[3 * i + 2]], g[Data[3 * i + 1]], g[Data[3 * i]], 0};
    owner_->SetPalette(palette);
    return true;
}

bool TChunkPLTE::SaveToStream(TStream& stream) {
    const TChunkIHDR& header = GetHeader();
    // A count of 0 means that none was set, and the bitmap's palette size is used. The cap at 256
    // below keeps the chunk within the length that LoadFromStream accepts.
    if (Count == 0) Count = static_cast<uint32_t>(header.Image.Palette().size());
    Count = std::min<uint32_t>(Count, 256);
    ResizeData(Count * 3);
    // The palette in memory has gamma applied, so the inverse table leads back to the file's
    // values. Without a gAMA chunk both tables are the identity and the colours are written as
    // they are.
    const auto& inv = owner_->InverseGammaTable;
    for (uint32_t i = 0; i < Count && i < header.ImagePalette.size(); ++i) {
        const TRGBQuad& q = header.ImagePalette[i];
        Data[3 * i] = inv[q.rgbRed];
        Data[3 * i + 1] = inv[q.rgbGreen];
        Data[3 * i + 2] = inv[q.rgbBlue];
    }
    return SaveData(stream);
}

TRGBQuad TChunkPLTE::GetPaletteItem(uint32_t index) const {
    const TChunkIHDR& header = GetHeader();
    // Count and the bitmap's palette are set separately and may differ in size, so the index is
    // held against both.
    if (index >= Count || index >= header.Image.Palette().size()) throw EPngError(pngtexts::EPngNoSuchPaletteEntryText);
    return header.Image.Palette()[index];
}

// ---- TChunktRNS

void TChunktRNS::Assign(const TChunk& source) {
    const auto* src = dynamic_cast<const TChunktRNS*>(&source);
    if (src) {
        SingleColor = src->SingleColor;
        AlphaValues = src->AlphaValues;
    }
    TChunk::Assign(source);
}

bool TChunktRNS::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    if (DataSize > 256) throw EPNGInvalidPalette(pngtexts::EPngInvalidPaletteText);
    // Palette entries that the chunk does not reach are opaque, so 255 is filled in first and the
    // chunk's bytes then overwrite the start. The length check above keeps the copy inside the 256
    // values.
    AlphaValues.fill(255);
    std::memcpy(AlphaValues.data(), Data.data(), DataSize);
    SingleColor = false;
    // Without a header the type is 0xFF, which is no PNG colour type, so SingleColor stays false.
    const uint8_t type = owner_->HasHeader() ? GetHeader().ColorType : 0xFF;
    if (type == COLOR_GRAYSCALE || type == COLOR_RGB) {
        SingleColor = true;
    } else if (type == COLOR_PALETTE) {
        // One fully transparent entry is a transparent colour; any other use of alpha needs
        // blending.
        int32_t below = 0, zeros = 0;
        for (uint32_t i = 0; i < DataSize; ++i) {
            below += Data[i] < 255;
            zeros += Data[i] == 0;
        }
        // The bytes 255, 0, 255 give below = 1 and zeros = 1, which is one transparent colour. The
        // bytes 0, 128 give below = 2, and a lone 128 gives zeros = 0; both need blending.
        SingleColor = below == 1 && zeros == 1;
    }
    return true;
}

bool TChunktRNS::SaveToStream(TStream& stream) {
    // An empty tRNS chunk says nothing: a transparent colour that the palette lacks writes none.
    if (DataSize == 0) return false;
    // AlphaValues is what counts on saving: changes made there reach the file through this copy,
    // while the number of bytes written stays DataSize.
    if (DataSize <= 256) std::memcpy(Data.data(), AlphaValues.data(), DataSize);
    return SaveData(stream);
}

// Lays the chunk out for one transparent colour according to the header's colour type. The header
// must already be in the list and, for an indexed image, the bitmap's palette must be set, because
// the colour is looked up there.
void TChunktRNS::SetTransparentColor(TColor color) {
    AlphaValues.fill(0);
    SingleColor = true;
    const TChunkIHDR& header = GetHeader();
    // tRNS stores grey and RGB samples as 16-bit big-endian numbers, so an 8-bit sample of 200
    // becomes the bytes 0, 200.
    auto put16 = [&](size_t at, uint8_t v) {
        AlphaValues[at] = 0;
        AlphaValues[at + 1] = v;
    };
    switch (header.ColorType) {
        case COLOR_GRAYSCALE:
            ResizeData(2);
            put16(0, GetRValue(color));
            break;
        case COLOR_RGB:
            ResizeData(6);
            put16(0, GetRValue(color));
            put16(2, GetGValue(color));
            put16(4, GetBValue(color));
            break;
        case COLOR_PALETTE: {
            const auto& table = header.Image.Palette();
            ResizeData(0);
            for (size_t i = 0; i < table.size(); ++i) {
                // The mask removes the top byte of the TColor, which the palette colours do not
                // have. The first match wins: at index 2 the values become 255, 255, 0 and the
                // chunk is 3 bytes long, since entries after its end count as opaque.
                if (RGB(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue) != (color & 0xFFFFFF)) continue;
                std::fill(AlphaValues.begin(), AlphaValues.begin() + static_cast<std::ptrdiff_t>(i), uint8_t(255));
                AlphaValues[i] = 0;
                ResizeData(static_cast<uint32_t>(i + 1));
                break;
            }
            // No entry of that colour: every entry stays opaque.
            if (DataSize == 0) SingleColor = false;
            break;
        }
        default:
            break;
    }
    // ResizeData has replaced the buffer, so the bytes are filled in from AlphaValues at the end.
    std::memcpy(Data.data(), AlphaValues.data(), std::min<uint32_t>(DataSize, 256));
}

// ---- TChunkgAMA

TChunkgAMA::TChunkgAMA(TPNGPicture& owner) : TChunk(owner) {
    ResizeData(4);
    StoreBE32(Data.data(), 1);
}

void TChunkgAMA::Assign(const TChunk& source) {
    if (!dynamic_cast<const TChunkgAMA*>(&source)) throw EPngError(pngtexts::EPngErrorAssignText);
    TChunk::Assign(source);
}

uint32_t TChunkgAMA::Gamma() const {
    return DataSize == 4 ? LoadBE32(Data.data()) : 1;
}

bool TChunkgAMA::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    const uint32_t value = Gamma();
    // 0 and values past the standard's 31-bit range describe no gamma.
    if (value == 0 || value >= 0x80000000u) return true;
    auto& g = owner_->GammaTable;
    auto& inv = owner_->InverseGammaTable;
    // The chunk stores gamma times 100000, and 2.2 is the usual display gamma. 45455 gives an
    // exponent of about 1, so the table stays the identity; 100000 gives 1 / 2.2, which brightens
    // the middle tones and turns 128 into 186.
    const double exponent = 1.0 / (value / 100000.0 * 2.2);
    for (int i = 0; i < 256; ++i) {
        const double v = std::nearbyint(std::pow(i / 255.0, exponent) * 255.0);
        g[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        // Several inputs can share an output, and the highest one is kept: for a stored value of
        // 100000 both 127 and 128 become 186, and the inverse of 186 is 128. Outputs that no input
        // reaches keep the inverse they had before.
        inv[g[static_cast<size_t>(i)]] = static_cast<uint8_t>(i);
    }
    return true;
}

// ---- TChunkpHYs, TChunktIME

void TChunkpHYs::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* s = dynamic_cast<const TChunkpHYs*>(&source)) {
        PixelsPerUnitX = s->PixelsPerUnitX;
        PixelsPerUnitY = s->PixelsPerUnitY;
        UnitType = s->UnitType;
    }
}

bool TChunkpHYs::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    // A chunk of another length is not an error: the fields keep their values and the load goes
    // on.
    if (DataSize == 9) {
        PixelsPerUnitX = LoadBE32(Data.data());
        PixelsPerUnitY = LoadBE32(Data.data() + 4);
        UnitType = Data[8];
    }
    return true;
}

bool TChunkpHYs::SaveToStream(TStream& stream) {
    // The bytes are rebuilt from the fields, so a change to a field is saved without touching
    // Data.
    ResizeData(9);
    StoreBE32(Data.data(), PixelsPerUnitX);
    StoreBE32(Data.data() + 4, PixelsPerUnitY);
    Data[8] = UnitType;
    return SaveData(stream);
}

void TChunktIME::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* s = dynamic_cast<const TChunktIME*>(&source)) {
        Year = s->Year;
        Month = s->Month;
        Day = s->Day;
        Hour = s->Hour;
        Minute = s->Minute;
        Second = s->Second;
    }
}

bool TChunktIME::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    // As with pHYs, an unexpected length leaves the fields alone. The year takes two bytes,
    // big-endian, and the other five fields one byte each, which makes 7.
    if (DataSize == 7) {
        Year = LoadBE16(Data.data());
        Month = Data[2];
        Day = Data[3];
        Hour = Data[4];
        Minute = Data[5];
        Second = Data[6];
    }
    return true;
}

bool TChunktIME::SaveToStream(TStream& stream) {
    ResizeData(7);
    // The high byte goes first: 2024 is 0x07E8 and is stored as 07 E8.
    Data[0] = uint8_t(Year >> 8);
    Data[1] = uint8_t(Year);
    Data[2] = Month;
    Data[3] = Day;
    Data[4] = Hour;
    Data[5] = Minute;
    Data[6] = Second;
    return SaveData(stream);
}

// ---- TChunktEXt, TChunkzTXt

void TChunktEXt::Assign(const TChunk& source) {
    TChunk::Assign(source);
    if (const auto* s = dynamic_cast<const TChunktEXt*>(&source)) {
        Keyword = s->Keyword;
        Text = s->Text;
    }
}

bool TChunktEXt::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    TChunk::LoadFromStream(stream, chunkName, size);
    if (DataSize < 3) return true;
    const char* d = reinterpret_cast<const char*>(Data.data());
    // The first zero byte ends the keyword. In "Title", 0, "Hi" it is at 5, and the text has 8 - 5
    // - 1 = 2 bytes. Without a zero byte, sep equals DataSize and the whole chunk is the keyword
    // with an empty text.
    const size_t sep = std::find(d, d + DataSize, '\0') - d;
    Keyword.assign(d, sep);
    Text = sep < DataSize ? std::string(d + sep + 1, DataSize - sep - 1) : std::string();
    return true;
}

bool TChunktEXt::SaveToStream(TStream& stream) {
    const size_t size = Keyword.size() + 1 + Text.size();
    // The size is tested before it is narrowed to 32 bits. The result false means that the chunk
    // was too long and nothing was written.
    if (size > owner_->Context.Limits.MaxPngChunkLength) return false;
    ResizeData(static_cast<uint32_t>(size));
    std::memcpy(Data.data(), Keyword.data(), Keyword.size());
    Data[Keyword.size()] = 0;
    std::memcpy(Data.data() + Keyword.size() + 1, Text.data(), Text.size());
    return SaveData(stream);
}

bool TChunkzTXt::LoadFromStream(TStream& stream, const std::string& chunkName, uint32_t size) {
    // The base method reads the data and checks the CRC, but the Text it sets is still compressed,
    // so it is cleared before the real text is unpacked.
    TChunktEXt::LoadFromStream(stream, chunkName, size);
    Text.clear();
    if (DataSize < 4) return true;
    const uint8_t* d = Data.data();
    const size_t sep = std::find(d, d + DataSize, uint8_t(0)) - d;
    Keyword.assign(reinterpret_cast<const char*>(d), sep);
    // The keyword's separator and the method byte must both be there.
    if (sep + 2 > DataSize) return true;
    std::string text;
    // The compressed data follow the separator and the method byte, at offset 7 for a keyword of 5
    // characters. A text that does not inflate or exceeds MaxPngTextBytes stays empty, while the
    // keyword is kept and the load goes on.
    if (PngDecompressZlib(d + sep + 2, DataSize - sep - 2, text, owner_->Context.Limits.MaxPngTextBytes))
        Text = std::move(text);
    return true;
}

bool TChunkzTXt::SaveToStream(TStream& stream) {
    // This changes the member itself, so after saving an empty text the chunk holds a single
    // space.
    if (Text.empty()) Text = " ";
    // compressBound gives the worst case for the buffer. compress2 then sets bound to the size
    // really used, and the chunk size below is built from that.
    uLongf bound = compressBound(static_cast<uLong>(Text.size()));
    std::vector<uint8_t> packed(bound);
    if (compress2(packed.data(), &bound, reinterpret_cast<const Bytef*>(Text.data()), static_cast<uLong>(Text.size()),
                  owner_->CompressionLevel) != Z_OK)
        return false;
    const size_t size = Keyword.size() + 2 + bound;
    if (size > owner_->Context.Limits.MaxPngChunkLength) return false;
    ResizeData(static_cast<uint32_t>(size));
    std::memcpy(Data.data(), Keyword.data(), Keyword.size());
    Data[Keyword.size()] = 0;
    // This is the compression method; 0 is deflate, the only one that PNG defines.
    Data[Keyword.size() + 1] = 0;
    std::memcpy(Data.data() + Keyword.size() + 2, packed.data(), bound);
    return SaveData(stream);
}

// ---- TPNGPicture

TPNGPicture::TPNGPicture() {
    InitializeGamma();
}

TPNGPicture::~TPNGPicture() = default;

void TPNGPicture::InitializeGamma() {
    for (int i = 0; i < 256; ++i) {
        GammaTable[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        InverseGammaTable[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
}

// The gamma tables are reset along with the chunks, so the gAMA chunk of an earlier picture does
// not change the colours of the next.
void TPNGPicture::ClearChunks() {
    InitializeGamma();
    Chunks.Clear();
}

// A header counts only at index 0. On an empty list Item gives null, and the cast of null is null
// again, so the answer is false.
bool TPNGPicture::HasHeader() const {
    return dynamic_cast<TChunkIHDR*>(Chunks.Item(0)) != nullptr;
}

TChunkIHDR& TPNGPicture::GetHeader() const {
    auto* h = dynamic_cast<TChunkIHDR*>(Chunks.Item(0));
    // Code that must also work on an empty picture asks HasHeader first, as Width and Height do;
    // otherwise it ends in this exception.
    if (!h) throw EPNGHeaderNotPresent(pngtexts::EPngHeaderNotPresentText);
    return *h;
}

TCanvas& TPNGPicture::Canvas() const {
    return GetHeader().Image.Canvas();
}

int32_t TPNGPicture::Width() const {
    return HasHeader() ? static_cast<int32_t>(GetHeader().Width) : 0;
}

int32_t TPNGPicture::Height() const {
    return HasHeader() ? static_cast<int32_t>(GetHeader().Height) : 0;
}

void TPNGPicture::SetWidth(int32_t value) {
    Resize(value, Height());
}

void TPNGPicture::SetHeight(int32_t value) {
    Resize(Width(), value);
}

// Size of a run of pixels as the file stores them. Only grey and palette images have depths below
// 8, so only they need rounding up: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
int64_t PngBytesForPixels(int64_t pixels, uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
        case COLOR_GRAYSCALE:
        case COLOR_PALETTE:
            return (pixels * bitDepth + 7) / 8;
        case COLOR_RGB:
            return pixels * bitDepth * 3 / 8;
        case COLOR_GRAYSCALEALPHA:
            return pixels * bitDepth * 2 / 8;
        case COLOR_RGBALPHA:
            return pixels * bitDepth * 4 / 8;
        default:
            return 0;
    }
}

// pixelBytes is the distance back to the matching byte of the previous pixel, as PNG row filters
// use it, and is 1 when pixels are smaller than a byte. RGBA with 16 bits gives 16 * 4 / 8 = 8.
// Without a header both results are 0.
void TPNGPicture::GetPixelInfo(int32_t& rowBytes, int32_t& pixelBytes) const {
    rowBytes = pixelBytes = 0;
    if (!HasHeader()) return;
    const TChunkIHDR& h = GetHeader();
    rowBytes = static_cast<int32_t>(PngBytesForPixels(h.Width, h.ColorType, h.BitDepth));
    switch (h.ColorType) {
        case COLOR_GRAYSCALE:
            pixelBytes = h.BitDepth == 16 ? 2 : 1;
            break;
        case COLOR_RGB:
            pixelBytes = h.BitDepth * 3 / 8;
            break;
        case COLOR_PALETTE:
            pixelBytes = 1;
            break;
        case COLOR_GRAYSCALEALPHA:
            pixelBytes = h.BitDepth * 2 / 8;
            break;
        case COLOR_RGBALPHA:
            pixelBytes = h.BitDepth * 4 / 8;
            break;
        default:
            break;
    }
}

void TPNGPicture::Assign(const TGraphic& source) {
    if (const auto* p = dynamic_cast<const TPNGPicture*>(&source)) {
        AssignPNG(*p);
    } else if (const auto* b = dynamic_cast<const TBitmap*>(&source)) {
        // TBMPGraphic, TIcon and TJPEGImage derive from TBitmap, so they take this branch too.
        AssignHandle(*b, b->Transparent(), b->TransparentColor);
    } else {
        TGraphic::Assign(source);
    }
}

void TPNGPicture::AssignPNG(const TPNGPicture& source) {
    // Without this test ClearChunks below would destroy the chunks that are about to be copied.
    if (&source == this) return;
    InterlaceMethod = source.InterlaceMethod;
    SetMaxIdatSize(source.MaxIdatSize);
    CompressionLevel = source.CompressionLevel;
    Filters = source.Filters;
    ClearChunks();
    // The tables are copied after ClearChunks, which resets them, and before the chunks, because
    // the header's Assign builds its grey ramp from GammaTable.
    GammaTable = source.GammaTable;
    InverseGammaTable = source.InverseGammaTable;
    for (int32_t i = 0; i < source.Chunks.Count(); ++i) {
        const TChunk* src = source.Chunks.Item(i);
        // NewInstance binds the copy to this picture and keeps the source's class; Assign then
        // fills it in. The order of the chunks stays the same, so the header is again at index 0.
        Chunks.Add(src->NewInstance(*this)).Assign(*src);
    }
}

namespace {
// Expects rows of 4-byte pixels with alpha in the last byte, so the format must be known to be
// pf32bit before the call. It stops at the first value other than 255.
bool opaqueAlpha(const TBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x)
            if (row[4 * x + 3] != 255) return false;
    }
    return true;
}
}  // namespace

// Builds a complete chunk list from a bitmap: header with pixels, then PLTE for indexed images,
// tRNS if a transparent colour is asked for, IDAT and IEND. This keeps the order the PNG standard
// requires. An empty bitmap leaves the picture without chunks, so its Width and Height are 0.
void TPNGPicture::AssignHandle(const TBitmap& bitmap, bool transparent, TColor transparentColor) {
    ClearChunks();
    if (bitmap.Empty()) return;
    const TPixelFormat pf = bitmap.PixelFormat();
    const bool indexed = pf == TPixelFormat::pf1bit || pf == TPixelFormat::pf4bit || pf == TPixelFormat::pf8bit;
    // The format test comes first because opaqueAlpha reads four bytes per pixel. A 32-bit bitmap
    // that is opaque throughout is stored as plain RGB.
    const bool alpha = pf == TPixelFormat::pf32bit && !opaqueAlpha(bitmap);
    auto header = std::make_unique<TChunkIHDR>(*this);
    TChunkIHDR& h = *header;
    h.Name = "IHDR";
    h.Width = static_cast<uint32_t>(bitmap.Width());
    h.Height = static_cast<uint32_t>(bitmap.Height());
    h.BitDepth = indexed ? static_cast<uint8_t>(bitmap.BitsPerPixel()) : 8;
    h.ColorType = indexed ? COLOR_PALETTE : alpha ? COLOR_RGBALPHA : COLOR_RGB;
    h.PrepareImageData();
    // The header has to be in the list before ApplyPalette and SetTransparentColor run, since both
    // fetch it through GetHeader. The reference h stays valid, as moving the unique_ptr does not
    // move the chunk.
    Chunks.Add(std::move(header));
    InterlaceMethod = 0;
    TBitmap converted;
    const TBitmap* src = &bitmap;
    // What is neither indexed, 24-bit nor in need of alpha is converted in a copy, so the caller's
    // bitmap keeps its format and the rows below can be copied whole.
    if (!indexed && pf != TPixelFormat::pf24bit && !alpha) {
        converted.Assign(bitmap);
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        src = &converted;
    }
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* in = src->ScanLine(y);
        uint8_t* out = h.GetScanline(y);
        if (!alpha) {
            // The smaller of the two row sizes is used, so neither row is overrun.
            std::memcpy(out, in, static_cast<size_t>(std::min(src->RowBytes(), h.BytesPerRow)));
            continue;
        }
        uint8_t* a = h.GetAlphaScanline(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            // Splits each 4-byte pixel into three colour bytes and one alpha byte. For x = 2 the
            // bytes 8 to 10 go to 6 to 8 of the output row, and byte 11 becomes a[2].
            std::memcpy(out + 3 * x, in + 4 * x, 3);
            a[x] = in[4 * x + 3];
        }
    }
    if (indexed) {
        std::vector<TRGBQuad> palette = bitmap.Palette();
        // The table is brought to 2^BitDepth entries, 16 for 4 bits, so each possible pixel value
        // has an entry and Count matches the depth.
        palette.resize(size_t(1) << h.BitDepth);
        ApplyPalette(palette, true);
        auto plte = std::make_unique<TChunkPLTE>(*this);
        plte->Name = "PLTE";
        plte->Count = static_cast<uint32_t>(palette.size());
        Chunks.Add(std::move(plte));
    }
    if (transparent) {
        auto trns = std::make_unique<TChunktRNS>(*this);
        trns->Name = "tRNS";
        // For an indexed image this searches the bitmap's palette, so it has to follow the
        // ApplyPalette call above.
        trns->SetTransparentColor(transparentColor);
        Chunks.Add(std::move(trns));
    }
    // The pixels stay in the header's image; these two chunks complete the list.
    for (const char* name : {"IDAT", "IEND"}) Chunks.Add(CreatePngChunkByName(*this, name));
}

// Without updateColors only ImagePalette changes, and the bitmap keeps its present colours. Images
// without a palette are left alone.
void TPNGPicture::ApplyPalette(const std::vector<TRGBQuad>& palette, bool updateColors) {
    TChunkIHDR& h = GetHeader();
    if (!h.HasPalette) return;
    if (updateColors) {
        // The bitmap takes at most 256 entries, while ImagePalette below receives the table at its
        // full length.
        std::vector<TRGBQuad> table(
            palette.begin(),
            palette.begin() + std::min<std::ptrdiff_t>(256, static_cast<std::ptrdiff_t>(palette.size())));
        h.Image.SetPalette(std::move(table));
    }
    h.ImagePalette = palette;
}

const std::vector<TRGBQuad>& TPNGPicture::GetPalette() const {
    // The reference points into the header chunk and ends with it, for instance at the next
    // ClearChunks. Images without a palette give an empty list, and a picture without a header
    // makes GetHeader throw.
    return GetHeader().ImagePalette;
}

}  // namespace zv
