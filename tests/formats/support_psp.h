/*
 * Builds a complete file in memory by nesting length-prefixed blocks, so a test picks version,
 * compression, depth and channel bytes without a sample on disk. A fixed 32-byte signature and the
 * version come first, then the attributes, a palette for 8-bit depth, and a layer bank holding one
 * layer. Channel data go in as given, so the caller must encode them to match the compression it
 * names.
 */
#pragma once
// Paint Shop Pro files built block by block, for the tests of the format class and of the viewer.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "testutil.h"

namespace zv::test {

// A Paint Shop Pro file: attributes, an optional palette, and one layer of the given channels.
inline std::vector<uint8_t> pspFile(uint16_t version, uint16_t compression, uint16_t depth,
                                    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& ch,
                                    uint8_t layerType = 0, int w = 4, int h = 2) {
    std::vector<uint8_t> d(32, 0);
    std::memcpy(d.data(), "Paint Shop Pro Image File\n\x1a", 27);
    Put16(d, version);
    Put16(d, 0);
    auto block = [&](uint16_t id, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b = {'~', 'B', 'K', 0};
        Put16(b, id);
        // Version 3 carries the body length twice, the others once.
        if (version == 3) Put32(b, static_cast<uint32_t>(body.size()));
        Put32(b, static_cast<uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    std::vector<uint8_t> attr;
    if (version > 3) Put32(attr, 46);
    Put32(attr, static_cast<uint32_t>(w));
    Put32(attr, static_cast<uint32_t>(h));
    const double res = 28.35;
    attr.resize(attr.size() + 8);
    std::memcpy(attr.data() + attr.size() - 8, &res, 8);
    attr.push_back(2);
    Put16(attr, compression);
    Put16(attr, depth);
    attr.resize(attr.size() + 23, 0);
    const std::vector<uint8_t> a = block(0, attr);
    d.insert(d.end(), a.begin(), a.end());
    if (depth == 8) {
        std::vector<uint8_t> pal;
        if (version > 3) Put32(pal, 8);
        Put32(pal, 256);
        // Entry 3 is 3, 252, 9, 0: the first byte alone tells which index a pixel had.
        for (int i = 0; i < 256; ++i) pal.insert(pal.end(), {uint8_t(i), uint8_t(255 - i), 9, 0});
        const std::vector<uint8_t> p = block(2, pal);
        d.insert(d.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> layer;
    if (version > 3) {
        std::vector<uint8_t> info;
        // 122 bytes: this length field itself, a 2-byte name length, the one-letter name, then the
        // type byte and 114 zeros.
        Put32(info, 4 + 2 + 1 + 115);
        Put16(info, 1);
        info.push_back('L');
        info.push_back(layerType);
        info.resize(info.size() + 114, 0);
        layer.insert(layer.end(), info.begin(), info.end());
        Put32(layer, 8);
        Put16(layer, 1);
        Put16(layer, static_cast<uint16_t>(ch.size()));
    } else {
        // Version 3 has a fixed 256-byte field where the others have the counted name.
        layer.resize(256, 0);
        layer.push_back(layerType);
        layer.resize(layer.size() + 114, 0);
        Put16(layer, 1);
        Put16(layer, static_cast<uint16_t>(ch.size()));
    }
    for (const auto& [type, data] : ch) {
        std::vector<uint8_t> c;
        if (version > 3) Put32(c, 16);
        Put32(c, static_cast<uint32_t>(data.size()));
        // The unpacked size: one byte per pixel, 8 for the default 4 x 2.
        Put32(c, static_cast<uint32_t>(w * h));
        Put16(c, 0);
        Put16(c, type);
        c.insert(c.end(), data.begin(), data.end());
        const std::vector<uint8_t> cb = block(5, c);
        layer.insert(layer.end(), cb.begin(), cb.end());
    }
    // A length covers the finished body, so the layer is wrapped before the bank around it.
    const std::vector<uint8_t> lb = block(4, layer);
    const std::vector<uint8_t> bank = block(3, lb);
    d.insert(d.end(), bank.begin(), bank.end());
    return d;
}

}  // namespace zv::test
