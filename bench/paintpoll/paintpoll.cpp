// paintpoll: how long a viewer takes until a picture is on the screen, seen from outside the way a
// user sees it. It starts the viewer on a picture, polls the X screen until the pixels in the
// middle of the screen show the picture's colour, then sends a key and polls until the next
// picture's colour is there, and so on.
//
//   paintpoll [--steps N] [--key NAME] [--settle MS] [--linger MS] [--timeout S] COLOURS -- PROGRAM ARGS...
//
// COLOURS lists the expected colour of each shown picture as RRGGBB[,RRGGBB...]: the first for
// the picture the program starts on, then one per step. A frame is counted as painted when most of
// a small grid of points around the centre of the screen is within a tolerance of the colour.
// One line per picture: "launch <ms>" and "step<i> <ms>", and after the launch "launch-cpu <ms>",
// the processor time the program's threads had used when its first picture showed, which a busy
// machine disturbs far less than the time on the clock. Keys are sent through the XTEST
// extension to the window that has the focus, as a keyboard would, each after a pause of MS
// milliseconds (3000 by default) in which the viewer may decode ahead, as a user looks first.
// "launch-peak-rss-kb" is the program's peak resident memory when its first picture showed, and
// "peak-rss-kb" the peak after the last step and a further pause of --linger MS (0 by default);
// "rss-kb" is its resident memory at that moment.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The share of grid points near the centre that show the colour.
double match(Display* d, Window root, int sw, int sh, const Rgb& want) {
    constexpr int kGrid = 5;
    constexpr int kSpan = 120;
    constexpr int kTolerance = 40;
    const int x0 = sw / 2 - kSpan / 2;
    const int y0 = sh / 2 - kSpan / 2 - 40;
    XImage* img = XGetImage(d, root, x0, y0, kSpan, kSpan, AllPlanes, ZPixmap);
    if (!img) return 0;
    int hits = 0;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            const unsigned long p = XGetPixel(img, gx * (kSpan - 1) / (kGrid - 1), gy * (kSpan - 1) / (kGrid - 1));
            const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
            if (std::abs(r - want.r) <= kTolerance && std::abs(g - want.g) <= kTolerance &&
                std::abs(b - want.b) <= kTolerance)
                ++hits;
        }
    XDestroyImage(img);
    return double(hits) / (kGrid * kGrid);
}

// Polls until the colour covers most of the grid; the milliseconds since start, or -1.
double waitFor(Display* d, Window root, int sw, int sh, const Rgb& want, Clock::time_point start, double timeoutS) {
    while (true) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (match(d, root, sw, sh, want) >= 0.8) return ms;
        if (ms > timeoutS * 1000) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The processor time of every thread of the process so far, in milliseconds, from the
// nanoseconds each thread's schedstat reports (threads that have already ended are not counted);
// -1 when /proc does not tell.
double cpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    double ns = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (std::FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r")) {
            unsigned long long run = 0;
            if (std::fscanf(f, "%llu", &run) == 1) ns += double(run);
            std::fclose(f);
        }
    }
    closedir(dir);
    return ns / 1e6;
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

using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);

}  // namespace

int main(int argc, char** argv) {
    int steps = 1;
    int settleMs = 3000;
    int lingerMs = 0;
    double timeoutS = 30;
    std::string keyName = "space";
    int i = 1;
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--key") && i + 1 < argc)
            keyName = argv[++i];
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--linger") && i + 1 < argc)
            lingerMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeoutS = std::atof(argv[++i]);
        else
            break;
    }
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--")) {
        std::fprintf(
            stderr,
            "usage: paintpoll [--steps N] [--key NAME] [--settle MS] [--linger MS] [--timeout S] COLOURS -- PROGRAM "
            "ARGS...\n");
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
    const Window root = DefaultRootWindow(d);
    const int sw = DisplayWidth(d, DefaultScreen(d));
    const int sh = DisplayHeight(d, DefaultScreen(d));

    const Clock::time_point start = Clock::now();
    // The start on CLOCK_MONOTONIC (steady_clock here), which the viewer's launch marks use too.
    std::printf("start-mono %.3f\n", std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(program[0], program);
        _exit(127);
    }
    int rc = 0;
    const double launch = waitFor(d, root, sw, sh, colours[0], start, timeoutS);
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
        const double ms = waitFor(d, root, sw, sh, colours[size_t(s)], t, timeoutS);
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
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(d);
    return rc;
}
