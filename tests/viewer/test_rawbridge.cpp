// The buffered file, the RAW bridge's file routines and host callbacks, the bridge's refusal of
// files that are not RAW pictures, and the decoder process seen through stand-in programs that
// answer well, badly or not at all.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/raw/rawhelper.h"
#include "platform/raw/rawwire.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "testutil.h"
#include "viewer/Global_FastIO.h"
#include "viewer/RawBridge.h"
#include "viewer/RawHostCallbacks.h"
#include "viewer/globalUnit.h"

using namespace zv;
using zv::test::ReadFile;
using zv::test::TempDir;
using zv::test::WriteFile;

namespace {

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: bytes 256 apart always
// differ by 1 or 2. A buffer that serves the wrong 256-byte block therefore fails a comparison
// instead of matching by chance.
std::vector<uint8_t> ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// The count takes in the entries "." and ".." and the descriptor opendir itself uses, so the
// number means something only when compared with another call's. Equal counts before and after a
// load show that no descriptor was left open.
int openFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A shell command that writes the bytes of an answer record (and what follows it) on the socket,
// which is the program's standard input.
std::string printfAnswer(const TRawAnswer& a, const std::string& texts = "") {
    // The record goes out as it lies in memory, in this machine's byte order and with its padding,
    // which the host on the other end of the socket reads back in the same layout.
    std::string bytes(reinterpret_cast<const char*>(&a), sizeof a);
    bytes += texts;
    std::string cmd = "printf '";
    char esc[8];
    for (unsigned char c : bytes) {
        // Three octal digits for each byte keep a following digit from being read as part of the
        // escape: 10 then '7' gives \012\067. Zero bytes and quotes pass through the shell the
        // same way. An escape takes 5 of the 8 characters, its terminator included.
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        cmd += esc;
    }
    // A socket carries both directions, so the answer can go back through descriptor 0, where the
    // request came in. The program's own standard output is /dev/null and would swallow it.
    return cmd + "' >&0";
}

// Result 0 goes with an answer that succeeds. The fields not set here stay as the record
// initialises itself; sizeAndPreview and single cases change them afterwards.
TRawAnswer answer(int32_t result, int32_t w, int32_t h, uint64_t payload = 0) {
    TRawAnswer a;
    a.Result = result;
    a.Width = w;
    a.Height = h;
    a.PayloadBytes = payload;
    return a;
}

// The answer to the first request of a load: the picture's size, and a preview of the given kind
// whose payload follows on the socket or, shared, lies in the answer room.
TRawAnswer sizeAndPreview(int32_t w, int32_t h, int32_t kind, uint64_t payload, uint32_t shared = 0) {
    // A kind of 0 leaves the answer without a preview, so the same helper also builds a decode
    // that claims to lie in the shared room.
    TRawAnswer a = answer(0, w, h, payload);
    a.PreviewKind = kind;
    a.PayloadShared = shared;
    return a;
}

// A decoded picture of 3 by 2 pixels as the decoder sends it (16-bit red, green, blue and an unused
// sample, rows top first), and the rows the host should make of it: each sample through the tone
// table the host's routines give for the level they pick from its histogram.
struct DecodedPicture {
    std::string payload;
    std::vector<uint8_t> rows;  // blue, green, red
};
// Red runs from 900 to 15900, green from 500 to 15500 and blue from 100 to 10100. The three
// channels differ in each pixel, so a swap of channels, pixels or rows changes the expected bytes.
DecodedPicture decodedPicture() {
    std::vector<uint16_t> samples;
    for (int i = 0; i < 6; ++i)
        for (uint16_t v : {uint16_t(3000 * i + 900), uint16_t(3000 * i + 500), uint16_t(2000 * i + 100), uint16_t(0)})
            samples.push_back(v);
    // Room for four channels, though only three are counted: the stride from one channel to the
    // next is kRawHistogramBins.
    std::vector<uint32_t> histogram(4 * kRawHistogramBins, 0);
    RawHistogramCallback(nullptr, histogram.data(), 0, 0, 3, 2, 3, 1, samples.data());
    // The level routine can give 0 or a very small level for so few pixels. The floor of 32 has to
    // be the one the host applies, or the expected rows would be built with a different tone table
    // from the one under test.
    const uint16_t level = std::max<uint16_t>(RawHostCallback5(nullptr, histogram.data(), 0, 0, 3, 1, 0.02f), 32);
    std::vector<uint8_t> table(65536);
    RawToneCurveCallback(nullptr, table.data(), level, 1.0f, 0);
    DecodedPicture d;
    // 24 samples of 2 bytes make 48 bytes, the length the tests announce as 6 *
    // kRawDecodePixelBytes.
    d.payload.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    // The index 4 * p + c steps over the unused fourth sample, and c counts down because rows
    // keeps blue first. The result is 18 bytes without row padding: row y begins at 9 * y, and
    // rows[17] is the red of the last pixel.
    for (size_t p = 0; p < 6; ++p)
        for (int c : {2, 1, 0}) d.rows.push_back(table[samples[4 * p + c]]);
    return d;
}

// Writes a stand-in decoder program: a shell script that notes each start in the file starts and
// then runs body with the request socket as its standard input.
std::string standIn(const TempDir& dir, const std::string& body) {
    const std::string path = dir.file("stand-in.sh");
    // The start is noted before body runs, so a body that exits at once is counted too. Appending
    // gives one line per start, which the tests count by newlines. The script must be made
    // executable before the bridge can start it.
    WriteFile(path, "#!/bin/sh\necho start >>" + dir.file("starts") + "\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// One request read off the socket: the record (the memory files that come with it are dropped).
const std::string kTakeRequest = "head -c " + std::to_string(sizeof(TRawRequest)) + " >/dev/null";

struct StandInScope {
    explicit StandInScope(const std::string& program) { SetRawHelperForTesting(program); }
    ~StandInScope() { SetRawHelperForTesting(""); }
};

bool noChildLeft() {
    // With a child still running waitpid gives 0, and with an ended but uncollected one its
    // process number; only ECHILD means there is none at all. True therefore says that the decoder
    // has both ended and been collected.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

struct FastCase {
    const char* name;
    std::function<void(const std::string& path)> run;  // path: a file holding ramp(10000)
};

}  // namespace

TEST(FastFile, Cases) {
    const std::vector<uint8_t> data = ramp(10000);
    const std::vector<FastCase> cases = {
        {"memory file starts empty and reads back what was written",
         [](const std::string&) {
             int32_t err = 7;
             TFastFile f("", 0, err);
             EXPECT_TRUE(f.IsMemory());
             EXPECT_EQ(f.GetSize(), 0);
             const std::vector<uint8_t> bytes = ramp(3000);
             EXPECT_EQ(f.Write(bytes.data(), 3000), 3000);
             // Writing leaves the file's place behind the new bytes, so without this step the read
             // would begin at the end and find nothing.
             f.SeekFromStart(0);
             std::vector<uint8_t> back(3000);
             EXPECT_EQ(f.Read(back.data(), 3000), 3000);
             EXPECT_EQ(back, bytes);
         }},
        {"a short backward seek is served from the read buffer",
         [&](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p, 0, err);
             ASSERT_EQ(err, 0);
             uint8_t b[10];
             ASSERT_EQ(f.Read(b, 10), 10);
             // The position of the file underneath, which the first read may have moved far beyond
             // byte 10 by filling the buffer. If it is unchanged after the seek and the second
             // read, both were served from memory.
             const int64_t raw = f.RawPosition();
             // Origin 1 counts from the current position: 10 - 5 = 5.
             EXPECT_EQ(f.Seek(-5, 1), 5);
             EXPECT_EQ(f.Read(b, 5), 5);
             EXPECT_EQ(0, std::memcmp(b, data.data() + 5, 5));
             EXPECT_EQ(f.RawPosition(), raw);
         }},
        {"a negative target lands at 0",
         [](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p, 0, err);
             f.Seek(100, 0);
             EXPECT_EQ(f.Seek(-1, 0), 0);
             EXPECT_EQ(f.Position(), 0);
         }},
        {"a read past the end returns what is left and flags it",
         [&](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p, 0, err);
             f.Seek(9960, 0);
             std::vector<uint8_t> b(100);
             // The file has 10000 bytes, so from 9960 only 40 are left. The caller learns of the
             // shortfall twice, from the count and from IOResult.
             EXPECT_EQ(f.Read(b.data(), 100), 40);
             EXPECT_EQ(0, std::memcmp(b.data(), data.data() + 9960, 40));
             EXPECT_EQ(f.IOResult(), -1);
         }},
        {"waiting writes count neither in the position nor the size until flushed",
         [](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p, fmFastReadWrite, err);
             f.Seek(0, 2);
             // The full count comes back although the bytes only wait in the write buffer. Code
             // that takes Position or GetSize after a write has to flush first to see them.
             EXPECT_EQ(f.Write("abc", 3), 3);
             EXPECT_EQ(f.Position(), 10000);
             EXPECT_EQ(f.GetSize(), 10000);
             f.FlushWriteBuffer();
             EXPECT_EQ(f.GetSize(), 10003);
         }},
        {"bytes and blocks across both buffer sizes round-trip through a created file",
         [&](const std::string& p) {
             const std::string q = p + ".new";
             {
                 int32_t err = 0;
                 TFastFile w(q, fmFastCreate, err);
                 ASSERT_EQ(err, 0);
                 // 30 blocks of 333 make 9990 bytes, so the last block is only 10 long; min keeps
                 // it inside data. 333 does not divide a power of two, so blocks straddle the
                 // buffer's edges. Leaving the inner scope destroys w, which must bring the
                 // waiting bytes to the file before ReadFile looks.
                 for (size_t i = 0; i < data.size(); i += 333)
                     EXPECT_EQ(w.Write(data.data() + i, std::min<int64_t>(333, data.size() - i)),
                               std::min<int64_t>(333, data.size() - i));
             }
             EXPECT_EQ(ReadFile(q), data);
             int32_t err = 0;
             TFastFile r(q, 0, err);
             std::vector<uint8_t> back;
             // Single bytes and a block read share one position: after 5000 ReadByte calls the
             // block must go on at byte 5000, whatever the buffer has read ahead.
             for (int i = 0; i < 5000; ++i) back.push_back(r.ReadByte());
             std::vector<uint8_t> rest(5000);
             EXPECT_EQ(r.Read(rest.data(), 5000), 5000);
             back.insert(back.end(), rest.begin(), rest.end());
             EXPECT_EQ(back, data);
         }},
        {"a write waiting across a seek lands where it was made",
         [&](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p, fmFastReadWrite, err);
             uint8_t b[13];
             f.Read(b, 10);
             // The bytes belong at 10, right after the 10 just read. Were the seek to move the
             // file before flushing them, they would land at 0 and overwrite the beginning, which
             // the comparison with data would show.
             f.Write("XYZ", 3);
             f.Seek(0, 0);
             ASSERT_EQ(f.Read(b, 13), 13);
             EXPECT_EQ(0, std::memcmp(b, data.data(), 10));
             EXPECT_EQ(0, std::memcmp(b + 10, "XYZ", 3));
         }},
        {"objects take consecutive serial numbers",
         [](const std::string&) {
             int32_t err = 0;
             TFastFile a("", 0, err);
             TFastFile b("", 0, err);
             EXPECT_GE(a.Serial(), 10);
             // This holds only while no other TFastFile is made between a and b, in this thread or
             // another.
             EXPECT_EQ(b.Serial(), a.Serial() + 1);
         }},
        {"a missing file reports its error and reads nothing",
         [](const std::string& p) {
             int32_t err = 0;
             TFastFile f(p + ".missing", 0, err);
             EXPECT_NE(err, 0);
             uint8_t b[4];
             EXPECT_EQ(f.Read(b, 4), 0);
         }},
    };
    // Some cases write to the file they are given, so each gets a new folder and a new copy of the
    // 10000 bytes; the order of the cases does not matter.
    for (const FastCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("data.bin");
        WriteFile(path, data);
        c.run(path);
    }
}

TEST(RawFileRoutines, OpenModesAndAppend) {
    TempDir dir;
    const std::string p = dir.file("f.bin");
    // Five letters and two end-of-file marks, 0x1A, at indexes 5 and 6. The explicit lengths here
    // and below count them.
    WriteFile(p, std::string("hello\x1A\x1A", 7));

    TRawFileHandle* r = RawFOpen(p.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RawFGetC(r), 'h');
    RawFWrite("zz", 1, 2, r);
    EXPECT_EQ(RawFClose(r), 0);
    EXPECT_EQ(ReadFile(p).size(), 7u);  // read-only: nothing reached the file

    const std::string n = dir.file("new.bin");
    TRawFileHandle* w = RawFOpen(n.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    // As with fwrite, the result counts items, not bytes: 3 items of 4 bytes put 12 bytes in the
    // file.
    EXPECT_EQ(RawFWrite("abcdefghijkl", 4, 3, w), 3);
    RawFClose(w);
    EXPECT_EQ(ReadFile(n).size(), 12u);

    TRawFileHandle* a = RawFOpen(n.c_str(), "ab");
    ASSERT_NE(a, nullptr);
    // In append mode the seek to the start must not redirect the write: XY still goes to bytes 12
    // and 13, and the file grows from 12 to 14.
    RawFSeek(a, 0, 0);
    EXPECT_EQ(RawFPutS("XY", a), 1);
    RawFClose(a);
    const std::vector<uint8_t> appended = ReadFile(n);
    ASSERT_EQ(appended.size(), 14u);
    EXPECT_EQ(std::string(appended.begin() + 12, appended.end()), "XY");

    // "a+" puts the next write on the first end-of-file mark found from the end backwards.
    TRawFileHandle* ap = RawFOpen(p.c_str(), "a+");
    ASSERT_NE(ap, nullptr);
    // Searching back from the end of the 7 bytes meets the mark at index 6 first. The '!' replaces
    // that one, the mark at 5 stays, and the length remains 7.
    EXPECT_EQ(ap->WritePos, 6);
    EXPECT_EQ(RawFPutC('!', ap), '!');
    RawFClose(ap);
    const std::vector<uint8_t> marked = ReadFile(p);
    EXPECT_EQ(std::string(marked.begin(), marked.end()), std::string("hello\x1A!", 7));

    EXPECT_EQ(RawFOpen(dir.file("absent").c_str(), "rb"), nullptr);
}

TEST(RawFileRoutines, LinesSeeksAndInvalidHandles) {
    TempDir dir;
    const std::string p = dir.file("lines.txt");
    WriteFile(p, std::string("ab\ncd"));
    TRawFileHandle* h = RawFOpen(p.c_str(), "r");
    ASSERT_NE(h, nullptr);
    char buf[10];
    ASSERT_NE(RawFGets(buf, 10, h), nullptr);
    // The line end is consumed but not stored, unlike in the C library's fgets. A caller cannot
    // tell from the text whether a line ended with one.
    EXPECT_STREQ(buf, "ab");
    ASSERT_NE(RawFGets(buf, 10, h), nullptr);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(RawFEof(h), -1);
    EXPECT_EQ(RawFGets(buf, 10, h), nullptr);

    EXPECT_EQ(RawFSeek(h, 0, 0), 0);
    // A size of 2 leaves room for one character and the terminator. The rest of the line stays for
    // the next read, so 'b' follows and the position becomes 2.
    ASSERT_NE(RawFGets(buf, 2, h), nullptr);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(RawFGetC(h), 'b');
    EXPECT_EQ(RawFTell(h), 2);
    // A target before the start is reported as a failure, yet the position still moves to 0, as it
    // does for a negative target in TFastFile. A caller must not assume that the old position
    // survived a -1.
    EXPECT_EQ(RawFSeek(h, -3, 0), -1);
    EXPECT_EQ(RawFTell(h), 0);
    // Origin 2 counts from the end: the file has 5 bytes, so -1 leads to index 4, the 'd'. The
    // read after it finds the end and gives -1.
    EXPECT_EQ(RawFSeek(h, -1, 2), 0);
    EXPECT_EQ(RawFGetC(h), 'd');
    EXPECT_EQ(RawFGetC(h), -1);
    EXPECT_EQ(RawFSeek(h, 0, 7), -1);
    EXPECT_GE(RawFileNo(h), 10);
    RawFClose(h);

    // FastFile is not null here, so a null test would not stop these calls; the wrong CheckWord
    // has to. A routine that followed the pointer would treat a plain integer as a TFastFile.
    TRawFileHandle bad;
    bad.CheckWord = 1;
    int32_t dummy = 0;
    bad.FastFile = reinterpret_cast<TFastFile*>(&dummy);
    EXPECT_EQ(RawFRead(buf, 1, 1, &bad), -1);
    EXPECT_EQ(RawFWrite(buf, 1, 1, &bad), -1);
    EXPECT_EQ(RawFTell(&bad), -1);
    EXPECT_EQ(RawFEof(&bad), -1);
    EXPECT_EQ(RawFileNo(&bad), -1);
    // A bad handle gives an empty string, while the end of a good file gives a null pointer. A
    // loop that reads until null would not end on a bad handle.
    ASSERT_NE(RawFGets(buf, 10, &bad), nullptr);
    EXPECT_STREQ(RawFGets(buf, 10, &bad), "");
    EXPECT_EQ(RawFClose(&bad), 0);
    EXPECT_EQ(RawFGetC(nullptr), -1);
}

TEST(RawHostCallbacks, ToneCurve) {
    double slope = 0;
    double m = 0;
    double k = 0;
    // The expected values fit a curve that is slope * x near black and m * x^0.45 - k above it. m
    // - k is 1, so white stays at 1. The two parts meet near x = 0.0168, where both give about
    // 0.078 with the same steepness.
    SolveGammaCurve(0.45, slope, m, k);
    EXPECT_NEAR(slope, 4.666667, 1e-6);
    EXPECT_NEAR(m, 1.095709, 1e-6);
    EXPECT_NEAR(k, 0.095709, 1e-6);

    const TRawHostCallbacks host = MakeRawHostCallbacks(true, nullptr);
    // The 99s stand for entries the callback has not written: one left at the start, in the middle
    // or at the end breaks a check below.
    std::vector<uint8_t> table(65536, 99);
    // White = 4096 * 8 / 1 = 32768.
    RawToneCurveCallback(&host, table.data(), 4096.0f, 1.0f, 0);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[32768], 255);
    EXPECT_EQ(table[65535], 255);
    for (size_t i = 1; i < table.size(); ++i) ASSERT_GE(table[i], table[i - 1]) << i;
    // 16384 is half of white, where a straight line would give about 128.
    EXPECT_GT(table[16384], 150);  // gamma lifts the middle well above half
}

TEST(RawHostCallbacks, HistogramAndLevels) {
    const TRawHostCallbacks host = MakeRawHostCallbacks(false, nullptr);
    std::vector<uint16_t> pixels(9 * 9 * 4, 800);
    std::vector<uint32_t> hist(3 * kRawHistogramBins, 0);
    RawHistogramCallback(&host, hist.data(), 0, 0, 9, 9, 3, 1, pixels.data());
    // A bin covers 8 sample values, so 800 falls in bin 100. With the next-to-last argument at 1
    // only 16 of the 81 pixels are counted; with 0, below, all 81 are, in each channel.
    EXPECT_EQ(hist[800 >> 3], 16u);

    // Cleared so that the 16 pixels of the first count cannot mix with the second.
    std::fill(hist.begin(), hist.end(), 0);
    RawHistogramCallback(&host, hist.data(), 0, 0, 9, 9, 3, 0, pixels.data());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(hist[c * kRawHistogramBins + 100], 81u);

    std::vector<uint32_t> empty(kRawHistogramBins, 0);
    // An empty histogram still yields a level, 30. With all its weight in one bin the level is
    // that bin, and a sixth argument of 9 gives 0, so callers have to be ready for a zero.
    EXPECT_EQ(RawHostCallback5(&host, empty.data(), 0, 0, 1, 3, 0.5f), 30);
    std::vector<uint32_t> bright(kRawHistogramBins, 0);
    bright[5000] = 100;
    EXPECT_EQ(RawHostCallback5(&host, bright.data(), 0, 0, 1, 3, 0.5f), 5000);
    EXPECT_EQ(RawHostCallback5(&host, bright.data(), 0, 0, 1, 9, 0.5f), 0);

    // Weight at the top end would give 8190, which the clip rule never returns.
    for (uint32_t v : {8190u, 8189u, 100u}) {
        // One sample in each bin leaves no gaps, and the heavy bin then pulls the result to the
        // excluded level itself, to its neighbour, or far away from it.
        std::vector<uint32_t> h(kRawHistogramBins, 1);
        h[v] = 100000;
        EXPECT_NE(HistogramClipLevels(h.data(), 0.02f), 8190) << v;
    }
}

TEST(RawBridge, NonRawFilesGiveAnEmptyBitmapAndCloseTheirFiles) {
    TempDir dir;
    std::vector<uint8_t> garbage(100000);
    uint32_t s = 12345;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. The top byte
    // is taken because the low bits of such a generator repeat after short periods.
    for (uint8_t& b : garbage) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The third case is a valid little-endian TIFF header that points to a directory at offset 8.
    // The two bytes there promise 65535 entries, and the file ends right after them.
    const std::vector<Case> cases = {
        {"noise.nef", garbage},
        {"empty.nef", {}},
        {"tiff-header.dng", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}},
    };
    const int fdsBefore = openFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.file(c.name);
        WriteFile(p, c.bytes);
        auto bmp = std::make_unique<TBitmap>();
        // A size other than zero beforehand shows that the load empties the bitmap, not merely
        // that it leaves it alone.
        bmp->SetSize(5, 5);
        LoadRawImage(bmp, p, true, kDefaultDecodeLimits);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->Width(), 0);
        EXPECT_EQ(bmp->Height(), 0);
        bool full = false;
        // The general loader has to refuse the same file, by giving no bitmap at all instead of an
        // empty one.
        EXPECT_EQ(LoadImageFile(p, full), nullptr);
    }
    // A file far larger than any camera writes is refused before it is read (sparse: no disk used).
    const std::string huge = dir.file("huge.nef");
    // The explicit length keeps the zero byte. These are the first four bytes of a TIFF header;
    // the file is then stretched to 600 MiB.
    WriteFile(huge, std::string("II*\0", 4));
    std::filesystem::resize_file(huge, uint64_t(600) << 20);
    auto big = std::make_unique<TBitmap>();
    LoadRawImage(big, huge, true, kDefaultDecodeLimits);
    EXPECT_EQ(big->Width(), 0);

    auto missing = std::make_unique<TBitmap>();
    LoadRawImage(missing, dir.file("absent.nef"), true, kDefaultDecodeLimits);
    EXPECT_EQ(missing->Width(), 0);
    EXPECT_EQ(openFds(), fdsBefore);
}

TEST(RawHelper, EveryFailureOfTheDecoderProcessIsAFailedDecode) {
    TempDir dir;
    const std::string file = dir.file("photo.nef");
    WriteFile(file, ramp(5000));
    TRawAnswer longText = answer(0, 8, 8);
    // Announces 1 GiB of text. The host has to refuse the length itself, before making room for it
    // or waiting for it.
    longText.TextBytes[2] = 1u << 30;
    // The size, and no preview.
    const std::string info = printfAnswer(answer(0, 8, 8));
    struct Case {
        const char* name;
        std::string body;
        int starts;
    };
    // Bodies that end in sleep keep the socket open, so the host must give up by what it has read
    // or by its time limit, not because the stream ended. exec puts sleep in the shell's place, so
    // ending the process leaves no grandchild behind. Sizes to compare: an 8 by 8 decode is 512
    // bytes; the larger one announces 2048, the cut one sends 100, and the shared one claims 192.
    const std::vector<Case> cases = {
        {"ends by a signal during the request", kTakeRequest + "; kill -SEGV $$", 1},
        {"never answers", kTakeRequest + "; exec sleep 60", 1},
        {"ends before the request", "exit 3", 1},
        {"answers what is no answer",
         kTakeRequest + "; echo nothing of the kind, nothing of the kind, nothing; exec sleep 60", 1},
        {"announces a payload beyond any picture",
         kTakeRequest + "; " + printfAnswer(answer(0, 8, 8, uint64_t(1) << 62)) + "; exec sleep 60", 1},
        {"announces an overlong text", kTakeRequest + "; " + printfAnswer(longText) + "; exec sleep 60", 1},
        {"claims a size beyond the pixel budget",
         kTakeRequest + "; " + printfAnswer(answer(0, 1 << 20, 1 << 20)) + "; exec sleep 60", 1},
        // No second process is started for a file that made the first one fail.
        {"answers the size, then ends by a signal on the decode",
         kTakeRequest + "; " + info + "; " + kTakeRequest + "; kill -SEGV $$", 1},
        {"sends a decode larger than the picture it announced",
         kTakeRequest + "; " + info + "; " + kTakeRequest + "; " +
             printfAnswer(answer(0, 16, 16, 16 * 16 * kRawDecodePixelBytes)) + "; exec sleep 60",
         1},
        {"sends a decode cut short",
         kTakeRequest + "; " + info + "; " + kTakeRequest + "; " +
             printfAnswer(answer(0, 8, 8, 8 * 8 * kRawDecodePixelBytes), std::string(100, 'x')),
         1},
        {"announces a preview in the answer room longer than the room",
         kTakeRequest + "; " +
             printfAnswer(sizeAndPreview(8, 8, kRawPreviewJpeg,
                                         RawAnswerRoomBytes(kDefaultDecodeLimits.MaxRawPreviewPixels) + 1, 1)) +
             "; exec sleep 60",
         1},
        {"announces a preview of a kind it cannot have",
         kTakeRequest + "; " + printfAnswer(sizeAndPreview(8, 8, 7, 100), std::string(100, 'x')) + "; exec sleep 60",
         1},
        {"marks its payload shared in a way that means nothing",
         kTakeRequest + "; " + printfAnswer(sizeAndPreview(8, 8, kRawPreviewJpeg, 100, 2)) + "; exec sleep 60", 1},
        // A decode's picture room holds its pixels: a payload of another length is no picture.
        {"claims a decode in its picture room that is not the picture",
         kTakeRequest + "; " + info + "; " + kTakeRequest + "; " + printfAnswer(sizeAndPreview(8, 8, 0, 8 * 8 * 3, 1)) +
             "; exec sleep 60",
         1},
    };
    TDecodeLimits limits;
    limits.RawAnswerMs = 300;
    const int fdsBefore = openFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case starts the count of starts from nothing.
        TempDir scratch;
        StandInScope scope(standIn(scratch, c.body));
        auto bmp = std::make_unique<TBitmap>();
        bmp->SetSize(5, 5);
        LoadRawImage(bmp, file, true, limits);
        EXPECT_EQ(bmp->Width(), 0);
        EXPECT_EQ(bmp->Height(), 0);
        const std::vector<uint8_t> starts = ReadFile(scratch.file("starts"));
        EXPECT_EQ(static_cast<int>(std::count(starts.begin(), starts.end(), '\n')), c.starts);
        EXPECT_TRUE(noChildLeft());
    }
    {
        SCOPED_TRACE("a program that is not there");
        StandInScope scope(dir.file("absent-helper"));
        auto bmp = std::make_unique<TBitmap>();
        LoadRawImage(bmp, file, true, limits);
        EXPECT_EQ(bmp->Width(), 0);
    }
    EXPECT_EQ(openFds(), fdsBefore);
}

// A decoder in a program folder that others may write to could be anybody's: it is not run, and
// the file's decode fails alone.
TEST(RawHelper, ADecoderOthersCouldHavePlantedIsNeverRun) {
    // The note of a start goes to dir, not to the open folder, so its absence can be checked apart
    // from the program.
    TempDir dir, program;
    const std::string file = dir.file("photo.nef");
    WriteFile(file, ramp(5000));
    const std::string planted = program.file("zalvisoma-raw");
    // The program itself gets 0755, so only the 0777 of its folder can be the reason for turning
    // it down.
    WriteFile(planted, "#!/bin/sh\necho start >>" + dir.file("starts") + "\n");
    ::chmod(planted.c_str(), 0755);
    ::chmod(program.path().c_str(), 0777);
    SetProgramFolderForTesting(program.path());
    const char* build = std::getenv("ZV_PROGRAM_DIR");
    // Copied because the pointer from getenv may not survive unsetenv; later build is only
    // compared with null. The variable is taken away so that the folder set above is the one
    // searched.
    const std::string keep = build != nullptr ? build : "";
    ::unsetenv("ZV_PROGRAM_DIR");
    std::string error;
    EXPECT_EQ(RawHelperProgram(error), "");
    EXPECT_NE(error.find(planted), std::string::npos) << error;
    auto bmp = std::make_unique<TBitmap>();
    LoadRawImage(bmp, file, true, kDefaultDecodeLimits);
    EXPECT_EQ(bmp->Width(), 0);
    EXPECT_FALSE(FileExists(dir.file("starts")));
    // The checks above are all EXPECTs, which do not leave the test on failure, so the folder
    // setting and the environment are restored for the tests that follow.
    SetProgramFolderForTesting("");
    if (build != nullptr) ::setenv("ZV_PROGRAM_DIR", keep.c_str(), 1);
}

// Size 3 by 2, no preview, then the picture over the socket, shaped by the host into the rows. The
// first request, which would bring the preview, is answered on the processor of the thread that
// waits for it; the full decode, whose LibRaw spreads over threads, on all of that thread's.
TEST(RawHelper, AWellAnsweredDecodeLandsInTheRows) {
    TempDir dir;
    const std::string file = dir.file("photo.nef");
    WriteFile(file, ramp(5000));
    const DecodedPicture picture = decodedPicture();
    // $$ is the shell that stands in for the decoder, so grep reports that process's processors
    // and not its own.
    auto noteCpus = [&](const char* name) { return "grep Cpus_allowed_list /proc/$$/status >" + dir.file(name); };
    // Each note is written before its answer goes out, while the host is still waiting for that
    // answer.
    const std::string body = kTakeRequest + "; " + noteCpus("first") + "; " + printfAnswer(answer(0, 3, 2)) + "; " +
                             kTakeRequest + "; " + noteCpus("decode") + "; " +
                             printfAnswer(answer(0, 3, 2, 6 * kRawDecodePixelBytes), picture.payload) +
                             "; exec sleep 60";
    StandInScope scope(standIn(dir, body));
    // No bitmap is handed in here: the load has to make one.
    std::unique_ptr<TBitmap> bmp;
    LoadRawImage(bmp, file, true, kDefaultDecodeLimits);
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp->Width(), 3);
    ASSERT_EQ(bmp->Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) EXPECT_EQ(bmp->ScanLine(y)[i], picture.rows[9 * y + i]) << y << " " << i;
    // The samples span the tone curve: the darkest pixel is not white, the brightest not black.
    EXPECT_LT(picture.rows[0], 128);
    EXPECT_GT(picture.rows[17], 128);
    auto cpus = [](const std::vector<uint8_t>& status) {
        std::string text(status.begin(), status.end());
        const size_t at = text.find("Cpus_allowed_list:");
        if (at == std::string::npos) return std::string();
        // The label is 18 characters long. What follows is a tab and the list, such as 0-7, from
        // which the blanks and the rest of the text are cut.
        text = text.substr(at + 18);
        text.erase(0, text.find_first_not_of(" \t"));
        return text.substr(0, text.find('\n'));
    };
    const std::string first = cpus(ReadFile(dir.file("first")));
    ASSERT_FALSE(first.empty());
    // A comma or a dash would mean more than one processor: "3" passes, "0-7" and "0,2" do not.
    EXPECT_EQ(first.find_first_of(",-"), std::string::npos) << first;
    // Affinity belongs to a thread, so the comparison reads thread-self; /proc/self would describe
    // the main thread.
    EXPECT_EQ(cpus(ReadFile(dir.file("decode"))), cpus(ReadFile("/proc/thread-self/status")));
    EXPECT_TRUE(noChildLeft());
}

// The preview comes with the size, in the load's one request; a stand-in that would not answer a
// second one shows that the preview call does not ask again.
TEST(RawHelper, APreviewThatCameWithTheSizeIsShownWithoutAskingAgain) {
    TempDir dir;
    const std::string file = dir.file("photo.nef");
    WriteFile(file, ramp(5000));
    std::string ppm = "P6\n4 2\n255\n";
    // 4 by 2 pixels of 3 bytes take 24 bytes, with values from 10 to 240. The header adds 11, so
    // the announced payload is 35 bytes.
    for (int i = 0; i < 24; ++i) ppm += static_cast<char>(10 * (i + 1));
    // The picture is announced as 40 by 30 and the preview is 4 by 2, so the width of the bitmap
    // tells which of them was shown.
    const std::string body =
        kTakeRequest + "; " + printfAnswer(sizeAndPreview(40, 30, kRawPreviewPpm, ppm.size()), ppm) + "; exec sleep 60";
    TDecodeLimits limits;
    limits.RawAnswerMs = 1000;
    StandInScope scope(standIn(dir, body));
    std::unique_ptr<TBitmap> bmp;
    LoadRawImage(bmp, file, true, limits);
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp->Width(), 4);
    ASSERT_EQ(bmp->Height(), 2);
    // The first pixel is red 10, green 20, blue 30; the bitmap keeps blue first.
    EXPECT_EQ(bmp->ScanLine(0)[0], 30);
    EXPECT_EQ(bmp->ScanLine(0)[2], 10);
    // Byte 11 is the red of the last pixel, the 22nd value of the preview: 10 * 22 = 220.
    EXPECT_EQ(bmp->ScanLine(1)[11], 220);
    EXPECT_TRUE(noChildLeft());
}

// Kept warm, one process serves file after file; a process that failed on one file is replaced by a
// fresh one for the next, and switching the keeping off ends the process that is kept.
TEST(RawHelper, AKeptProcessServesTheNextFileAndAFailedOneIsReplaced) {
    TempDir dir;
    const std::string first = dir.file("first.nef"), second = dir.file("second.nef");
    WriteFile(first, ramp(5000));
    WriteFile(second, ramp(6000));
    const DecodedPicture picture = decodedPicture();
    // Size 3 by 2, no preview, then the picture.
    const std::string oneFile = kTakeRequest + "; " + printfAnswer(answer(0, 3, 2)) + "; " + kTakeRequest + "; " +
                                printfAnswer(answer(0, 3, 2, 6 * kRawDecodePixelBytes), picture.payload);
    const std::string crash = kTakeRequest + "; kill -SEGV $$";
    struct Case {
        const char* name;
        std::string body;
        int starts;
        int firstWidth;
    };
    // In the first case one process takes four requests, two for each file. In the second, starts
    // holds one line only during the first start, which crashes; the next start finds two lines
    // and serves. Two starts in all also show that the failed file is not tried again.
    const std::vector<Case> cases = {
        {"both files in one process", oneFile + "; " + oneFile + "; exec sleep 60", 1, 3},
        {"the first file ends the process",
         "if [ $(wc -l <" + dir.file("starts") + ") = 1 ]; then " + crash + "; fi; " + oneFile + "; exec sleep 60", 2,
         0},
    };
    const int fdsBefore = openFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share dir, and the second script decides by the number of lines, so notes
        // from an earlier case would mislead it.
        std::remove(dir.file("starts").c_str());
        StandInScope scope(standIn(dir, c.body));
        KeepRawDecoderWarm(true);
        std::unique_ptr<TBitmap> a, b;
        LoadRawImage(a, first, true, kDefaultDecodeLimits);
        LoadRawImage(b, second, true, kDefaultDecodeLimits);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->Width(), c.firstWidth);
        ASSERT_EQ(b->Width(), 3);
        ASSERT_EQ(b->Height(), 2);
        EXPECT_EQ(b->ScanLine(1)[8], picture.rows[17]);
        const std::vector<uint8_t> starts = ReadFile(dir.file("starts"));
        EXPECT_EQ(static_cast<int>(std::count(starts.begin(), starts.end(), '\n')), c.starts);
        // The kept process is still a child of this one, so noChildLeft can hold only after the
        // keeping is switched off.
        KeepRawDecoderWarm(false);
        EXPECT_TRUE(noChildLeft());
    }
    EXPECT_EQ(openFds(), fdsBefore);
}

TEST(RawHelper, TheProcessStartsLimitedWithOnlyItsSocketAndNoOutput) {
    TempDir dir;
    const std::string file = dir.file("photo.nef");
    WriteFile(file, ramp(5000));
    // A descriptor of ours that is not closed on exec must not reach the process.
    const std::string other = dir.file("other");
    WriteFile(other, std::string("x"));
    const int opened = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD takes the lowest free number from 300 up and leaves the copy open across exec. A
    // number this high is also easy to search for: a 3 would be found inside 13 as well.
    const int stray = ::fcntl(opened, F_DUPFD, 300);
    ::close(opened);
    ASSERT_GE(stray, 300);
    // No answer is ever sent, so the load fails; only the notes matter, and they are taken after
    // the request has come, when the limits are in place. The links are read into s first, so that
    // the redirection of echo cannot change what is reported for descriptor 1.
    const std::string body = kTakeRequest + "; cat /proc/$$/limits >" + dir.file("limits") + "; ls /proc/$$/fd >" +
                             dir.file("fds") + "; s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$s\" >" +
                             dir.file("std");
    TDecodeLimits limits;
    limits.RawAddressSpaceBytes = int64_t(3) << 30;
    limits.RawCpuSeconds = 7;
    StandInScope scope(standIn(dir, body));
    auto bmp = std::make_unique<TBitmap>();
    LoadRawImage(bmp, file, true, limits);
    ::close(stray);
    const std::vector<uint8_t> l = ReadFile(dir.file("limits"));
    const std::string text(l.begin(), l.end());
    // Gives the text from the label to the end of its line, or nothing if the label is missing, in
    // which case the field count below fails and prints the whole table.
    auto line = [&](const char* name) {
        const size_t at = text.find(name);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    auto fields = [](const std::string& s) {
        std::vector<std::string> out;
        size_t i = 0;
        while ((i = s.find_first_not_of(' ', i)) != std::string::npos) {
            const size_t e = s.find(' ', i);
            // For the last word e is npos, so substr takes the rest; i then becomes npos too, and
            // the next search ends the loop.
            out.push_back(s.substr(i, e - i));
            i = e;
        }
        return out;
    };
    const std::vector<std::string> cpu = fields(line("Max cpu time"));
    ASSERT_EQ(cpu.size(), 6u) << text;
    // The label takes fields 0 to 2, so field 3 is the soft limit and field 4 the hard one. The
    // hard limit is a second higher: Linux sends SIGXCPU at the first and kills at the second.
    EXPECT_EQ(cpu[3], "7");
    EXPECT_EQ(cpu[4], "8");
    const std::vector<std::string> core = fields(line("Max core file size"));
    ASSERT_EQ(core.size(), 7u) << text;
    // The label has four words here, which moves both limits one field on.
    EXPECT_EQ(core[4], "0");
    EXPECT_EQ(core[5], "0");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 3 << 30 is 3221225472, for the soft and the hard limit alike. The sanitizers reserve far
    // more address space than that for their own tables, so builds with them leave this check out.
    const std::vector<std::string> room = fields(line("Max address space"));
    ASSERT_EQ(room.size(), 6u) << text;
    EXPECT_EQ(room[3], "3221225472");
    EXPECT_EQ(room[4], "3221225472");
#endif
    const std::vector<uint8_t> f = ReadFile(dir.file("fds"));
    const std::string fds(f.begin(), f.end());
    EXPECT_EQ(fds.find(std::to_string(stray)), std::string::npos) << fds;
    const std::vector<uint8_t> s = ReadFile(dir.file("std"));
    const std::string std01(s.begin(), s.end());
    // rfind with position 0 tests only the beginning, so the first link, standard input, must be
    // the socket. The second line is standard output.
    EXPECT_EQ(std01.rfind("socket:", 0), 0u) << std01;
    EXPECT_NE(std01.find("\n/dev/null"), std::string::npos) << std01;
}
