// paintpoll: how long a viewer takes until a picture is on the screen, seen from outside the way a
// user sees it. It starts the viewer on a picture, polls the screen until the pixels in the
// middle of the screen show the picture's colour, then sends a key and polls until the next
// picture's colour is there, and so on.
//
//   paintpoll --fb FILE [--steps N] [--key NAME] [--settle MS] [--linger MS] [--timeout S] [--pin CPU] COLOURS --
//             PROGRAM ARGS...
//
// FILE is the framebuffer file of the X server's screen 0 (Xvfb_screen0 in the folder given to
// Xvfb by -fbdir). The screen is read from it with unbuffered reads rather than asked of the X
// server: a screenshot request holds the server up while it copies, which would slow the very
// painting that is being timed.
// COLOURS lists the expected colour of each shown picture as RRGGBB[,RRGGBB...]: the first for
// the picture the program starts on, then one per step. A frame is counted as painted when most of
// a small grid of points around the centre of the screen is within a tolerance of the colour;
// the spot just below and right of the centre is left out, since Xvfb draws its pointer there
// into the framebuffer.
// One line per picture: "launch <ms>" and "step<i> <ms>", and after the launch "launch-cpu <ms>",
// the processor time the whole program (every thread it started, ended ones too) had used when its
// first picture showed, which a busy machine disturbs far less than the time on the clock. Keys are sent through the
// XTEST extension to the window that has the focus, as a keyboard would, each after a pause of MS milliseconds (3000 by
// default) in which the viewer may decode ahead, as a user looks first. "launch-peak-rss-kb" is the program's peak
// resident memory when its first picture showed, and "peak-rss-kb" the peak after the last step and a further pause of
// --linger MS (0 by default); "rss-kb" is its resident memory at that moment.

// --pin CPU runs the program (and every thread it starts) on that one processor alone, and paintpoll
// itself on the others, so that its polling takes nothing from the processor being measured.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/bytereader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::vector<Rgb> parseColours(const char* text) {
    std::vector<Rgb> out;
    std::string s(text);
    size_t at = 0;
    while (at < s.size()) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        const unsigned long v = std::strtoul(s.substr(at, comma - at).c_str(), nullptr, 16);
        out.push_back(Rgb{int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)});
        at = comma + 1;
    }
    return out;
}

// The screen as Xvfb keeps it in its framebuffer file: an XWD dump (X11/XWDFile.h) whose header
// is big-endian, followed by the colour map and the rows of pixels, which the server draws into
// directly. Only truecolour screens of 24 or 32 bits per pixel are read.
class FrameBuffer {
public:
    bool Open(const char* path) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        unsigned char h[100];
        if (::pread(fd_, h, sizeof h, 0) != ssize_t(sizeof h)) return false;
        auto field = [&h](int i) { return zv::LoadBE32(h + 4 * i); };
        const uint32_t headerSize = field(0), version = field(1), format = field(2);
        width_ = int(field(4));
        height_ = int(field(5));
        lsbFirst_ = field(7) == 0;
        bytesPerPixel_ = int(field(11) / 8);
        rowBytes_ = field(12);
        masks_[0] = field(14);
        masks_[1] = field(15);
        masks_[2] = field(16);
        const uint32_t colours = field(19);
        // 7 is the XWD version, 2 the ZPixmap format; 12 bytes per colour map entry.
        if (version != 7 || format != 2 || (bytesPerPixel_ != 3 && bytesPerPixel_ != 4) || width_ <= 0 ||
            height_ <= 0 || rowBytes_ < uint32_t(width_ * bytesPerPixel_) || !masks_[0] || !masks_[1] || !masks_[2])
            return false;
        pixels_ = off_t(headerSize) + off_t(colours) * 12;
        return true;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Reads count pixels of row y from x on, straight from the file.
    bool ReadRow(int x, int y, int count, std::vector<Rgb>& out) {
        if (x < 0 || y < 0 || x + count > width_ || y >= height_) return false;
        buffer_.resize(size_t(count) * size_t(bytesPerPixel_));
        const off_t at = pixels_ + off_t(y) * rowBytes_ + off_t(x) * bytesPerPixel_;
        if (::pread(fd_, buffer_.data(), buffer_.size(), at) != ssize_t(buffer_.size())) return false;
        out.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            const unsigned char* p = buffer_.data() + size_t(i) * size_t(bytesPerPixel_);
            uint32_t v = 0;
            for (int b = 0; b < bytesPerPixel_; ++b)
                v |= uint32_t(p[b]) << (8 * (lsbFirst_ ? b : bytesPerPixel_ - 1 - b));
            out[size_t(i)] = Rgb{channel(v, masks_[0]), channel(v, masks_[1]), channel(v, masks_[2])};
        }
        return true;
    }

private:
    static int channel(uint32_t v, uint32_t mask) {
        const int shift = __builtin_ctz(mask);
        const uint32_t top = mask >> shift;
        return int(((v & mask) >> shift) * 255 / top);
    }

    int fd_ = -1;
    int width_ = 0, height_ = 0;
    bool lsbFirst_ = true;
    int bytesPerPixel_ = 4;
    uint32_t rowBytes_ = 0;
    uint32_t masks_[3] = {};
    off_t pixels_ = 0;
    std::vector<unsigned char> buffer_;
};

// The share of grid points near the centre that show the colour, leaving out those the pointer
// may cover.
double match(FrameBuffer& fb, const Rgb& want) {
    constexpr int kGrid = 5;
    constexpr int kSpan = 120;
    constexpr int kTolerance = 40;
    // Xvfb's pointer sits with its tip at the centre and reaches down and to the right.
    constexpr int kPointerLeft = -8, kPointerTop = -8, kPointerRight = 32, kPointerBottom = 40;
    const int cx = fb.Width() / 2, cy = fb.Height() / 2;
    const int x0 = cx - kSpan / 2;
    const int y0 = cy - kSpan / 2 - 40;
    std::vector<Rgb> row;
    int hits = 0, points = 0;
    for (int gy = 0; gy < kGrid; ++gy) {
        const int y = y0 + gy * (kSpan - 1) / (kGrid - 1);
        if (!fb.ReadRow(x0, y, kSpan, row)) return 0;
        for (int gx = 0; gx < kGrid; ++gx) {
            const int dx = gx * (kSpan - 1) / (kGrid - 1);
            const int x = x0 + dx;
            if (x >= cx + kPointerLeft && x < cx + kPointerRight && y >= cy + kPointerTop && y < cy + kPointerBottom)
                continue;
            ++points;
            const Rgb& p = row[size_t(dx)];
            if (std::abs(p.r - want.r) <= kTolerance && std::abs(p.g - want.g) <= kTolerance &&
                std::abs(p.b - want.b) <= kTolerance)
                ++hits;
        }
    }
    return points ? double(hits) / points : 0;
}

// Polls until the colour covers most of the grid; the milliseconds since start, or -1.
double waitFor(FrameBuffer& fb, const Rgb& want, Clock::time_point start, double timeoutS) {
    while (true) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (match(fb, want) >= 0.8) return ms;
        if (ms > timeoutS * 1000) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The processor time the whole process has used so far, in milliseconds: every thread's, those that
// have already ended included, read from the process's CPU clock (the nanosecond figure behind the
// process line of /proc/PID/stat); -1 when the system does not tell.
double cpuMs(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A memory figure of the process's status file ("VmHWM: %ld" the peak resident memory so far,
// "VmRSS: %ld" the resident memory now), in kilobytes; -1 when /proc does not tell.
long statusKb(pid_t pid, const char* format) {
    long kb = -1;
    if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, format, &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}
long peakRssKb(pid_t pid) {
    return statusKb(pid, "VmHWM: %ld");
}

// Pins the calling process to cpu alone (self false: to every allowed processor but cpu).
void pinTo(int cpu, bool self) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    if (self) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    } else {
        CPU_CLR(cpu, &set);
        if (CPU_COUNT(&set) == 0) return;
    }
    sched_setaffinity(0, sizeof set, &set);
}

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

}  // namespace

int main(int argc, char** argv) {
    int steps = 1;
    int settleMs = 3000;
    int lingerMs = 0;
    double timeoutS = 30;
    int pinCpu = -1;
    std::string keyName = "space";
    const char* fbPath = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--fb") && i + 1 < argc)
            fbPath = argv[++i];
        else if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--key") && i + 1 < argc)
            keyName = argv[++i];
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--linger") && i + 1 < argc)
            lingerMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeoutS = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--pin") && i + 1 < argc)
            pinCpu = std::atoi(argv[++i]);
        else
            break;
    }
    if (!fbPath || i + 2 >= argc || std::strcmp(argv[i + 1], "--")) {
        std::fprintf(stderr,
                     "usage: paintpoll --fb FILE [--steps N] [--key NAME] [--settle MS] [--linger MS] [--timeout S] "
                     "[--pin CPU] COLOURS -- PROGRAM ARGS...\n");
        return 2;
    }
    const std::vector<Rgb> colours = parseColours(argv[i]);
    char** program = argv + i + 2;
    if (int(colours.size()) < steps + 1) {
        std::fprintf(stderr, "paintpoll: %d steps need %d colours\n", steps, steps + 1);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "paintpoll: no X display\n");
        return 2;
    }
    // XTEST comes from the library alone; no development header is needed for one call.
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    auto fakeKey = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fakeKey && steps > 0) {
        std::fprintf(stderr, "paintpoll: libXtst.so.6 not found\n");
        return 2;
    }
    FrameBuffer fb;
    if (!fb.Open(fbPath) || fb.Width() != DisplayWidth(d, DefaultScreen(d)) ||
        fb.Height() != DisplayHeight(d, DefaultScreen(d))) {
        std::fprintf(stderr, "paintpoll: %s is not the framebuffer of this display's screen\n", fbPath);
        return 2;
    }

    if (pinCpu >= 0) pinTo(pinCpu, false);
    const Clock::time_point start = Clock::now();
    // The start on CLOCK_MONOTONIC (steady_clock here), which the viewer's launch marks use too.
    std::printf("start-mono %.3f\n", std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
    const pid_t pid = fork();
    if (pid == 0) {
        if (pinCpu >= 0) pinTo(pinCpu, true);
        execvp(program[0], program);
        _exit(127);
    }
    int rc = 0;
    const double launch = waitFor(fb, colours[0], start, timeoutS);
    const double launchCpu = launch < 0 ? -1 : cpuMs(pid);
    std::printf("launch %.1f\n", launch);
    if (launchCpu >= 0) std::printf("launch-cpu %.1f\n", launchCpu);
    const long launchRss = launch < 0 ? -1 : peakRssKb(pid);
    if (launchRss >= 0) std::printf("launch-peak-rss-kb %ld\n", launchRss);
    if (launch < 0) rc = 1;
    const KeyCode key = XKeysymToKeycode(d, XStringToKeysym(keyName.c_str()));
    for (int s = 1; s <= steps && rc == 0; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        const Clock::time_point t = Clock::now();
        fakeKey(d, key, True, 0);
        fakeKey(d, key, False, 0);
        XFlush(d);
        const double ms = waitFor(fb, colours[size_t(s)], t, timeoutS);
        std::printf("step%d %.1f\n", s, ms);
        if (ms < 0) rc = 1;
    }
    if (rc == 0 && lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    const long peakRss = peakRssKb(pid);
    if (peakRss >= 0) std::printf("peak-rss-kb %ld\n", peakRss);
    const long rss = statusKb(pid, "VmRSS: %ld");
    if (rss >= 0) std::printf("rss-kb %ld\n", rss);
    std::fflush(stdout);
    kill(pid, SIGTERM);
    // A viewer that lets the request go by (feh has been seen to sit in its event loop after it) is
    // ended outright after two seconds, so that one start cannot hold up the rounds.
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited == 2000) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(d);
    return rc;
}
