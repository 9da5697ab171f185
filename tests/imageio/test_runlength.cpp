// The shared run-length decoders: what they write, what they take from the input, and where they
// stop.

#include <gtest/gtest.h>

#include <vector>

#include "imageio/runlength.h"

namespace zv {
namespace {

TEST(UnpackBits, RunsLiteralsAndLimits) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        int64_t room;
        std::vector<uint8_t> out;  // the whole output buffer afterwards (0xEE where nothing was written)
        int64_t consumed;
    };
    const Case cases[] = {
        {"literal, no-op, run", {2, 1, 2, 3, 0x80, 0xFE, 9, 0}, 6, {1, 2, 3, 9, 9, 9}, 7},
        {"run cut by the output", {0x81, 4}, 3, {4, 4, 4}, 2},
        {"literal cut by the output, its bytes still passed over", {3, 1, 2, 3, 4, 0xFF, 7}, 2, {1, 2}, 5},
        {"literal cut by the input", {5, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 3},
        {"run without its value", {0xFD}, 3, {0xEE, 0xEE, 0xEE}, 1},
        {"nothing", {}, 2, {0xEE, 0xEE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(size_t(c.room), 0xEE);
        const TRunLengthResult r = UnpackBits(c.in.data(), int64_t(c.in.size()), out.data(), c.room);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(r.Consumed, c.consumed);
        int64_t written = 0;
        for (uint8_t v : c.out) written += v != 0xEE;
        EXPECT_EQ(r.Written, written);
    }
    // A short run with room after it: the bytes past it are kept unless the caller allows scratch.
    const std::vector<uint8_t> in = {0xFE, 5};
    for (const TRunLengthTail tail : {TRunLengthTail::Keep, TRunLengthTail::Scratch}) {
        std::vector<uint8_t> out(20, 0xEE);
        EXPECT_EQ(UnpackBits(in.data(), 2, out.data(), 20, tail).Written, 3);
        EXPECT_EQ(out[2], 5);
        if (tail == TRunLengthTail::Keep) {
            EXPECT_EQ(out[3], 0xEE);
        }
    }
}

}  // namespace
}  // namespace zv
