/*
 * Gives the tests scratch folders, tool runs, picture conversion and recorded dialogs, and puts a
 * process into a bad spot such as a full disk or a folder it may not write to. ReadPnm works
 * through ReadFile and ParsePam, and WritePpm goes the other way through WriteFile. The helpers
 * that change namespaces or capabilities change the calling process for good, so they belong in a
 * body handed to InChild, whose forked process takes the change with it when it exits.
 */
#include "testutil.h"

#include "platform/system/launch.h"
#include "platform/classes/bytereader.h"
#include "platform/system/threads.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace zv::test {

TempDir::TempDir() {
    // The test set-up names the folder for the tests' files; run by hand, a test writes under the
    // system's temporary folder.
    const char* named = std::getenv("ZV_TEST_TMPDIR");
    const char* tmp = std::getenv("TMPDIR");
    // An empty variable counts as unset. With only TMPDIR=/var/tmp set, the base becomes
    // /var/tmp/zv-tests/.
    std::string base = named && *named ? named : std::string(tmp && *tmp ? tmp : "/tmp") + "/zv-tests";
    if (base.back() != '/') base += '/';
    ::mkdir(base.c_str(), 0700);
    // The result of mkdir is not looked at, because the folder may be there already; a base that
    // cannot be used shows up in mkdtemp.
    std::string pattern = base + "t-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

bool HaveTool(const std::string& name) {
    return !FindProgram(name).empty();
}

int RunTool(const std::vector<std::string>& argv, const std::string& outFile) {
    return RunToFile(argv, outFile);
}

int RunShell(const std::string& command) {
    const int r = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: on Linux an exit with 3 arrives as 768
    // and is unpacked to 3 here. A shell ended by a signal gives -1.
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    WriteFile(path, std::string(data.begin(), data.end()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

namespace {

// Skips whitespace and # comments, then collects bytes up to the next whitespace or #. It leaves i
// on the byte that ended the token, not behind it; ParsePam relies on this to find where the
// samples start. False means the data ended before a token began.
bool NextToken(const std::vector<uint8_t>& d, size_t& i, std::string& out) {
    out.clear();
    while (i < d.size()) {
        if (d[i] == '#') {
            while (i < d.size() && d[i] != '\n') ++i;
        } else if (std::isspace(d[i])) {
            ++i;
        } else {
            break;
        }
    }
    while (i < d.size() && !std::isspace(d[i]) && d[i] != '#') out += static_cast<char>(d[i++]);
    return !out.empty();
}

}  // namespace

bool ParsePam(const std::vector<uint8_t>& d, PamImage& out) {
    size_t i = 0;
    std::string t;
    if (!NextToken(d, i, t)) return false;
    out = PamImage{};
    const bool plainOrBinaryBits = t == "P4";
    if (t == "P4" || t == "P5" || t == "P6") {
        std::string a, b, c;
        if (!NextToken(d, i, a) || !NextToken(d, i, b)) return false;
        out.width = std::stoi(a);
        out.height = std::stoi(b);
        // A P4 header ends after the height, so a third token would be taken out of the pixel
        // bytes.
        if (!plainOrBinaryBits) {
            if (!NextToken(d, i, c)) return false;
            out.maxval = std::stoi(c);
        } else {
            out.maxval = 1;
        }
        out.depth = t == "P6" ? 3 : 1;
    } else if (t == "P7") {
        for (;;) {
            if (!NextToken(d, i, t)) return false;
            // ENDHDR has no value, so it is checked before one is read. Other keys, such as
            // TUPLTYPE, have their value read and dropped.
            if (t == "ENDHDR") break;
            std::string v;
            if (!NextToken(d, i, v)) return false;
            if (t == "WIDTH")
                out.width = std::stoi(v);
            else if (t == "HEIGHT")
                out.height = std::stoi(v);
            else if (t == "DEPTH")
                out.depth = std::stoi(v);
            else if (t == "MAXVAL")
                out.maxval = std::stoi(v);
        }
    } else {
        return false;
    }
    // Exactly one byte is passed, since a first sample of 0x20 or 0x0A would itself look like
    // whitespace.
    ++i;  // the single whitespace after the header
    // A PAM header that never named its width, height, depth or maxval still has the zeros of
    // PamImage and is refused here, before the samples are sized.
    if (out.width <= 0 || out.height <= 0 || out.depth < 1 || out.depth > 4 || out.maxval < 1) return false;
    const size_t n = size_t(out.width) * out.height * out.depth;
    out.samples.resize(n);
    if (plainOrBinaryBits) {
        // PBM rows are padded to whole bytes: a width of 10 takes 2 bytes, and the last 6 bits of
        // the second are unused.
        const size_t rowBytes = (size_t(out.width) + 7) / 8;
        if (d.size() < i + rowBytes * out.height) return false;
        for (int32_t y = 0; y < out.height; ++y) {
            for (int32_t x = 0; x < out.width; ++x) {
                // The leftmost pixel sits in the top bit: x = 10 reads byte 1 with the mask 0x20.
                // A set bit is black.
                const bool black = (d[i + y * rowBytes + x / 8] & (0x80 >> (x & 7))) != 0;
                out.samples[size_t(y) * out.width + x] = black ? 0 : 1;
            }
        }
        return true;
    }
    // A maxval above 255 means two bytes a sample, high byte first: 2 by 2 RGB pixels then need 24
    // bytes.
    const size_t bps = out.maxval > 255 ? 2 : 1;
    if (d.size() < i + n * bps) return false;
    for (size_t k = 0; k < n; ++k) {
        out.samples[k] = bps == 2 ? LoadBE16(&d[i + 2 * k]) : d[i + k];
    }
    return true;
}

bool ReadPnm(const std::string& path, TBitmap& out) {
    PamImage img;
    // Samples are copied into bytes without scaling, so any other maxval is refused, which rules
    // out P4 as well. A missing file fails too, as its empty data has no first token. In these
    // cases out is left untouched.
    if (!ParsePam(ReadFile(path), img) || img.maxval != 255) return false;
    out.SetPixelFormat(TPixelFormat::pf32bit);
    out.SetSize(img.width, img.height);
    for (int y = 0; y < img.height; ++y) {
        uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < img.width; ++x) {
            uint8_t r, g, b, a = 255;
            if (img.depth >= 3) {
                r = uint8_t(img.At(x, y, 0));
                g = uint8_t(img.At(x, y, 1));
                b = uint8_t(img.At(x, y, 2));
                if (img.depth == 4) a = uint8_t(img.At(x, y, 3));
            } else {
                // Gray is repeated in all three colours; with two samples a pixel the second is
                // alpha.
                r = g = b = uint8_t(img.At(x, y, 0));
                if (img.depth == 2) a = uint8_t(img.At(x, y, 1));
            }
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = a;
        }
    }
    return true;
}

int32_t TRecordingDialogs::MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) {
    // Both kinds of box go through MessageBox, so entry k of Messages, Captions, Types and
    // OnGuiThread belongs to the same box.
    return MessageBox(text, "", type, buttons);
}

int32_t TRecordingDialogs::MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type, uint32_t) {
    Messages.push_back(text);
    Captions.push_back(caption);
    Types.push_back(type);
    OnGuiThread.push_back(IsMainThread());
    return type == TMsgDlgType::mtConfirmation ? Answer : mrOk;
}

bool TRecordingDialogs::SelectDirectory(const std::string& title, std::string& dir) {
    Titles.push_back(title);
    // The start folder is recorded before dir is overwritten; a cancelled question leaves dir as
    // it came.
    StartDirs.push_back(dir);
    if (Folder.empty()) return false;
    dir = Folder;
    return true;
}

TRecordingDialogs& InstallRecordingDialogs(int32_t answer) {
    auto owned = std::make_unique<TRecordingDialogs>();
    // Taken before the move; the object keeps its address when its ownership passes to the
    // service.
    TRecordingDialogs& dialogs = *owned;
    dialogs.Answer = answer;
    SetDialogService(std::move(owned));
    return dialogs;
}

void WritePpm(const std::string& path, const TBitmap& bmp) {
    std::string s = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
    const int bpp = bmp.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    for (int y = 0; y < bmp.Height(); ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            // Rows hold blue first and P6 wants red first, so the bytes 10, 20, 30 are written as
            // 30, 20, 10.
            s += static_cast<char>(row[x * bpp + 2]);
            s += static_cast<char>(row[x * bpp + 1]);
            s += static_cast<char>(row[x * bpp]);
        }
    }
    WriteFile(path, s);
}

std::string TestDataDir() {
    std::vector<std::string> candidates;
    if (const char* e = std::getenv("ZV_TESTDATA")) candidates.emplace_back(e);
    candidates.emplace_back(ZV_TESTDATA_DIR);
    for (const auto& c : candidates) {
        struct stat st {};
        // A candidate that is not a folder is passed over, so a wrong ZV_TESTDATA falls back to
        // the built-in path.
        if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return c + "/";
    }
    return {};
}

TBitmap NoiseBitmap(int32_t w, int32_t h, TPixelFormat pf, uint32_t seed) {
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    // The standard fixes the output of mt19937, so the same seed, size and format give the same
    // pixels everywhere.
    std::mt19937 rng(seed);
    // Only bytes that hold pixels are filled: 5 pixels of 24 bits take 15, and 10 pixels of 1 bit
    // take 2.
    const int64_t used = (int64_t(w) * PixelFormatBits(pf) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int64_t x = 0; x < used; ++x) row[x] = static_cast<uint8_t>(rng());
    }
    return b;
}

namespace {

bool writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // One write call for the whole text, because the kernel accepts an id map only in a single
    // write.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Only the returned text reaches the parent: a failed expectation inside body is lost with
        // the child. The child leaves by _exit, so exit handlers and buffers copied from the
        // parent do not run a second time.
        const std::string report = body();
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[1024];
    // Reads to the end before waiting for the child; a report larger than the pipe's buffer would
    // otherwise block both sides. The end is seen only because the parent has closed its own write
    // end.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return report;
}

bool MountSmallTmpfs(const std::string& folder, bool readOnly) {
    // Read before unshare, because in the new user namespace the ids show as unmapped until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Without this the kernel refuses the gid_map of an unprivileged process. A failure here is
    // not checked; it shows in that later write.
    writeText("/proc/self/setgroups", "deny");
    // Maps one id: for user 1000 the line is "0 1000 1", so that user is root inside the
    // namespace.
    if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    if (::mount("zv-small", folder.c_str(), "tmpfs", 0, "size=256k") != 0) return false;
    return !readOnly || ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
}

void FillUp(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    // Once a whole block no longer fits, single bytes take what is left. The filler file stays,
    // since removing it would free the space again.
    while (fd >= 0 && ::write(fd, "f", 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
}

bool DropFileOverride() {
    if (::geteuid() != 0) return false;
    // The pid 0 means the caller. Version 3 splits its 64-bit sets into two 32-bit halves, hence
    // the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool DropWriteAccess(const std::string& folder) {
    // The mode changes first: root needs CAP_FOWNER to change a folder that belongs to someone
    // else, and DropFileOverride gives that up.
    if (::chmod(folder.c_str(), 0555) != 0) return false;
    if (::geteuid() == 0 && !DropFileOverride()) return false;
    return ::access(folder.c_str(), W_OK) != 0;
}

}  // namespace zv::test
