#include "support_metafile.h"

#include <cstddef>
#include <initializer_list>

#include "platform/classes/bytereader.h"

namespace zv::test {

namespace {

void put16(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& d, uint32_t v) {
    put16(d, v & 0xFFFF);
    put16(d, v >> 16);
}

// One WMF record: its size in words, its function, its 16-bit parameters.
void wmfRecord(std::vector<uint8_t>& d, uint16_t function, std::initializer_list<uint16_t> params) {
    put32(d, uint32_t(3 + params.size()));
    put16(d, function);
    for (uint16_t p : params) put16(d, p);
}

// A metafile with the given records after its header, placeable with the frame origin..(w, h).
std::vector<uint8_t> wmfFile(uint16_t w, uint16_t h, bool placeable, const std::vector<uint8_t>& records,
                             uint16_t origin = 0) {
    std::vector<uint8_t> d;
    if (placeable) {
        std::vector<uint8_t> p;
        put32(p, 0x9AC6CDD7);
        put16(p, 0);
        put16(p, origin);
        put16(p, origin);
        put16(p, w);
        put16(p, h);
        put16(p, 96);
        put32(p, 0);
        uint16_t sum = 0;
        for (size_t i = 0; i < p.size(); i += 2) sum ^= LoadLE16(&p[i]);
        put16(p, sum);
        d = p;
    }
    const uint32_t words = uint32_t(9 + records.size() / 2);
    put16(d, 1);       // memory metafile
    put16(d, 9);       // header words
    put16(d, 0x0300);  // version
    put32(d, words);
    put16(d, 2);  // objects
    put32(d, 7);  // largest record
    put16(d, 0);
    d.insert(d.end(), records.begin(), records.end());
    return d;
}

// COLORREF 0x00BBGGRR as the two words a record holds.
uint16_t colorLow(uint32_t rgb) {
    return uint16_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00));
}
uint16_t colorHigh(uint32_t rgb) {
    return uint16_t(rgb & 0xFF);
}

}  // namespace

std::vector<uint8_t> SampleWmf(int16_t width, int16_t height, bool placeable) {
    std::vector<uint8_t> records;
    const uint16_t w = uint16_t(width), h = uint16_t(height);
    wmfRecord(records, 0x020B, {0, 0});  // SETWINDOWORG y, x
    wmfRecord(records, 0x020C, {h, w});  // SETWINDOWEXT y, x
    // CREATEBRUSHINDIRECT: solid, red (COLORREF 0x000000FF as two words), no hatch.
    wmfRecord(records, 0x02FC, {0, 0x00FF, 0x0000, 0});
    wmfRecord(records, 0x012D, {0});  // SELECTOBJECT 0
    // The pen stays the stock black pen; RECTANGLE bottom, right, top, left.
    wmfRecord(records, 0x041B, {uint16_t(h / 2), uint16_t(w / 2), 0, 0});
    wmfRecord(records, 0x02FC, {0, 0x0000, 0x00FF, 0});  // blue brush
    wmfRecord(records, 0x012D, {1});
    wmfRecord(records, 0x0418, {uint16_t(h - 10), uint16_t(w - 10), uint16_t(h / 2), uint16_t(w / 2 + 10)});  // ELLIPSE
    wmfRecord(records, 0x0000, {});                                                                           // EOF
    return wmfFile(w, h, placeable, records);
}

std::vector<uint8_t> ColouredWmf(uint32_t brushRgb, uint32_t penRgb, uint16_t penWidth) {
    std::vector<uint8_t> records;
    wmfRecord(records, 0x020B, {0, 0});
    wmfRecord(records, 0x020C, {100, 200});
    // CREATEPENINDIRECT: solid, width as a point (x, y), colour.
    wmfRecord(records, 0x02FA, {0, penWidth, 0, colorLow(penRgb), colorHigh(penRgb)});
    wmfRecord(records, 0x012D, {0});
    wmfRecord(records, 0x02FC, {0, colorLow(brushRgb), colorHigh(brushRgb), 0});
    wmfRecord(records, 0x012D, {1});
    wmfRecord(records, 0x041B, {100, 200, 0, 0});
    wmfRecord(records, 0x0000, {});
    return wmfFile(200, 100, true, records);
}

std::vector<uint8_t> FramedWmf(uint16_t origin) {
    std::vector<uint8_t> records;
    const uint16_t from = uint16_t(origin + 40), to = uint16_t(origin + 360);
    wmfRecord(records, 0x020B, {origin, origin});  // SETWINDOWORG y, x
    wmfRecord(records, 0x020C, {400, 400});        // SETWINDOWEXT y, x
    wmfRecord(records, 0x02FC, {0, 0x00FF, 0x0000, 0});
    wmfRecord(records, 0x012D, {0});
    wmfRecord(records, 0x041B, {to, to, from, from});
    wmfRecord(records, 0x0000, {});
    return wmfFile(uint16_t(origin + 400), uint16_t(origin + 400), true, records, origin);
}

std::vector<uint8_t> SampleEmf(int32_t width, int32_t height) {
    return EmfWithHeader(width, height, {});
}

std::vector<uint8_t> EmfWithHeader(int32_t width, int32_t height, const TEmfHeaderParts& parts) {
    std::vector<uint8_t> r;
    // EMR_CREATEBRUSHINDIRECT: handle 1, solid green.
    put32(r, 39);
    put32(r, 24);
    put32(r, 1);
    put32(r, 0);
    put32(r, 0x0000FF00);
    put32(r, 0);
    put32(r, 37);  // EMR_SELECTOBJECT
    put32(r, 12);
    put32(r, 1);
    put32(r, 43);  // EMR_RECTANGLE over the right half
    put32(r, 24);
    put32(r, uint32_t(width / 2));
    put32(r, 0);
    put32(r, uint32_t(width - 1));
    put32(r, uint32_t(height - 1));
    put32(r, 14);  // EMR_EOF
    put32(r, 20);
    put32(r, 0);
    put32(r, 16);
    put32(r, 20);

    std::vector<uint8_t> d;
    const uint32_t headerSize = parts.Size;
    put32(d, 1);
    put32(d, headerSize);
    for (int32_t v : {0, 0, width - 1, height - 1}) put32(d, uint32_t(v));                  // bounds, device pixels
    for (int32_t v : {0, 0, width * 2540 / 96, height * 2540 / 96}) put32(d, uint32_t(v));  // frame, 0.01 mm
    put32(d, 0x464D4520);
    put32(d, 0x10000);
    put32(d, uint32_t(headerSize + r.size()));
    put32(d, 5);  // records
    put16(d, 2);  // handles
    put16(d, 0);
    put32(d, parts.DescriptionChars);
    put32(d, parts.DescriptionAt);
    put32(d, parts.PaletteEntries);
    put32(d, 1920);  // reference device, pixels
    put32(d, 1080);
    put32(d, 508);  // and millimetres (96 dots per inch)
    put32(d, 286);
    if (headerSize >= 100) {
        put32(d, parts.PixelFormatBytes);
        put32(d, parts.PixelFormatAt);
        put32(d, 0);  // no OpenGL records
    }
    // The rest of the record (the size in micrometres, a description, a pixel format): UTF-16 'A's,
    // no zero unit among them.
    while (d.size() < headerSize) d.push_back(d.size() % 2 == 0 ? 0x41 : 0x00);
    d.insert(d.end(), r.begin(), r.end());
    return d;
}

}  // namespace zv::test
