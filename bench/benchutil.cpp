/*
 * Makes the inputs for the benchmarks, runs peers and libpng on them, and reads the clocks. The
 * pictures come from seeded generators, so the same arguments give the same pixels in each run.
 * The libpng helpers keep their state in plain structs owned by the caller of the function that
 * calls setjmp, because a libpng error leaves by longjmp and comes back as false. Fixture files go
 * into one folder that is made on first use and removed at normal exit.
 */
#include "benchutil.h"

#include "platform/system/launch.h"

#include <fcntl.h>
#include <png.h>
#include <zlib.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>
#include <sstream>

namespace zv::bench {

int RunPeer(const std::vector<std::string>& argv, const std::string& outFile) {
    return RunToFile(argv, outFile);
}

bool HavePeer(const std::string& name) {
    return !FindProgram(name).empty();
}

void PhotoRow(uint8_t* row, int width, int height, int y, int channels, int grain, std::mt19937& rng) {
    for (int x = 0; x < width; ++x, row += channels) {
        // The modulus is odd so that the grain is centred on zero: grain 8 draws 0 to 16 and gives
        // -8 to 8.
        const int g = int(rng() % unsigned(2 * grain + 1)) - grain;
        // s runs from about -120 to 120, so red reaches 0 to 240 before the grain; the clamp stops
        // a negative sum from wrapping to a bright byte.
        const double s = std::sin(x * 0.003 + y * 0.002) * 90 + std::cos(x * 0.011) * 30;
        row[0] = uint8_t(std::clamp(120 + int(s) + g, 0, 255));
        row[1] = uint8_t(std::clamp(110 + int(s * 0.6) + g, 0, 255));
        row[2] = uint8_t(std::clamp(90 + (y * 120) / height + g, 0, 255));
        if (channels == 4) row[3] = uint8_t((x * 255) / width);
    }
}

// One generator runs through the rows from the top, as in WritePhotoPpm, so with three channels
// and equal arguments both give the same pixel bytes.
std::vector<uint8_t> PhotoPixels(int width, int height, int channels, unsigned seed, int grain) {
    std::vector<uint8_t> pixels(size_t(width) * height * channels);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        PhotoRow(pixels.data() + size_t(y) * width * channels, width, height, y, channels, grain, rng);
    return pixels;
}

bool WritePhotoPpm(const std::string& path, int width, int height, unsigned seed, int grain) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::mt19937 rng(seed);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        PhotoRow(row.data(), width, height, y, 3, grain, rng);
        const bool ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
        if (!ok) {
            std::fclose(f);
            return false;
        }
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show in the result of
    // fclose.
    return std::fclose(f) == 0;
}

void FaxPageRows(const std::function<void(int y, const std::vector<uint8_t>& black)>& row) {
    const int w = kFaxPageWidth, h = kFaxPageHeight;
    std::mt19937 rng(3);
    std::vector<uint8_t> bits(size_t((w + 7) / 8));
    std::vector<int> words;
    for (int y = 0; y < h; ++y) {
        std::fill(bits.begin(), bits.end(), 0);
        const int line = (y - 200) / 50;
        const bool inText = y > 200 && y < h - 200 && (y - 200) % 50 < 32;
        // The words are laid out on a line's first row and kept for its other rows, which makes
        // them upright boxes. A generator seeded with the line number keeps the layout apart from
        // the noise draws.
        if (inText && (y - 200) % 50 == 0) {
            words.clear();
            std::mt19937 lr(static_cast<unsigned>(line));
            for (int x = 150; x < w - 150;) {
                const int len = 20 + int(lr() % 140);
                words.push_back(x);
                words.push_back(std::min(x + len, w - 150));
                x += len + 25;
            }
        }
        // words holds pairs of start and end, the end excluded. The noise leaves about one pixel
        // in six white: at x 150, y 250 the sum is 1800 plus the draw, white only for draw 0; at x
        // 151 it is 1807, which no draw of 0 to 4 brings to a multiple of 6.
        if (inText)
            for (size_t i = 0; i < words.size(); i += 2)
                for (int x = words[i]; x < words[i + 1]; ++x)
                    if ((x * 7 + y * 3 + int(rng() % 5)) % 6 != 0) bits[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        // The same buffer is cleared and refilled for the next row, so a callback that needs the
        // bits later must copy them.
        row(y, bits);
    }
}

namespace {

// The scratch folder's path for its removal at exit, which runs after the function's own static
// string is gone.
char scratchPath[32];

void removeScratch() {
    // The error_code form reports failure without a filesystem exception, which would end the
    // program if it left an exit handler.
    std::error_code ignored;
    std::filesystem::remove_all(scratchPath, ignored);
}

}  // namespace

std::string ScratchDir() {
    static std::string dir = [] {
        std::string p = "/tmp/zv-bench-XXXXXX";
        // mkdtemp fills in the X's in place. On failure no handler is registered, so the shared
        // /tmp/ is never the folder removed.
        if (!::mkdtemp(p.data())) return std::string("/tmp/");
        // The fixtures (some hundreds of megabytes) go with the process that made them.
        std::snprintf(scratchPath, sizeof scratchPath, "%s", p.c_str());
        std::atexit(removeScratch);
        return p + "/";
    }();
    return dir;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readMemory(png_structp png, png_bytep out, size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // pos never passes size, so the subtraction cannot wrap. png_error does not return: it jumps
    // to the setjmp in readAll.
    if (r->size - r->pos < length) png_error(png, "short");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

// rows must already hold one pointer per picture row, each with room for the converted pixels;
// nothing here checks that.
bool readAll(png_structp png, png_infop info, MemoryReader* in, std::vector<uint8_t*>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, readMemory);
    png_read_info(png, info);
    // The conversions must be asked for before png_read_update_info, which fixes the output
    // layout.
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Lives in LibpngEncode's frame, outside the jump, so its vectors are still destroyed properly
// after an error.
struct EncodeJob {
    std::vector<uint8_t*> rows;
    int width, height, colorType, interlace;
    bool subAtLevel7;
    std::vector<uint8_t> out;
};

// No object with a destructor lives across the jump.
bool encodeRows(png_structp png, png_infop info, EncodeJob* job) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &job->out, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), 8, job->colorType, job->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->subAtLevel7) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 7);
        png_set_compression_mem_level(png, 8);
        png_set_compression_window_bits(png, 15);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_set_compression_buffer_size(png, 65535);
        png_set_bgr(png);
    }
    png_write_info(png, info);
    png_write_image(png, job->rows.data());
    png_write_end(png, info);
    return true;
}

}  // namespace

bool LibpngDecodeBgr(const std::vector<uint8_t>& file, std::vector<uint8_t*>& rows) {
    MemoryReader in{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = readAll(png, info, &in, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

std::vector<uint8_t> LibpngEncode(const std::vector<uint8_t*>& rows, int width, int channels, int interlace,
                                  bool subAtLevel7) {
    EncodeJob job{.rows = rows,
                  .width = width,
                  .height = int(rows.size()),
                  .colorType = channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                  .interlace = interlace,
                  .subAtLevel7 = subAtLevel7,
                  .out = {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = encodeRows(png, info, &job);
    png_destroy_write_struct(&png, &info);
    // A failed encode may have left part of a file in out; clearing it makes empty the sign of
    // failure.
    if (!ok) job.out.clear();
    return job.out;
}

// The pointers refer into pixels and go stale if that vector reallocates.
std::vector<uint8_t*> PackedRows(std::vector<uint8_t>& pixels, int width, int height, int channels) {
    std::vector<uint8_t*> rows;
    for (int y = 0; y < height; ++y) rows.push_back(pixels.data() + size_t(y) * width * channels);
    return rows;
}

bool RunSelf(const std::vector<std::string>& argv, std::string& printed, long& peakKb) {
    int pipeFd[2];
    if (argv.empty() || ::pipe(pipeFd) != 0) return false;
    const pid_t pid = ::fork();
    // The child leaves by _exit if execv fails, which skips the exit handlers; a plain exit would
    // remove the parent's scratch folder.
    if (pid == 0) {
        ::dup2(pipeFd[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv("/proc/self/exe", args.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    printed.clear();
    char buffer[256];
    // Reads to the end before waiting, since a child that fills the pipe would block while the
    // parent waited for it. The end comes only because the parent has closed its own write end;
    // after a failed fork it comes at once.
    for (ssize_t got; (got = ::read(pipeFd[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, size_t(got));
    ::close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this child, and Linux counts ru_maxrss in kilobytes. peakKb is
    // therefore set even when the child ended badly.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return false;
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zv::bench
