// The metafile converter process: a real conversion through it gives what the converter's code
// gives in this process, and every way the process can fail a request (a fault, a signal, the
// processor limit, a late, too long or malformed answer) is a failed load with its reason, after
// which the next metafile is converted by a new process.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/classes/exceptions.h"
#include "platform/metafile/helper/metafileconvert.h"
#include "platform/metafile/metafile.h"
#include "platform/metafile/metafilehelper.h"
#include "support_metafile.h"
#include "testutil.h"

namespace zv {
namespace {

// The converter built with the stand-in acts (platform/metafile/helper/main.cpp).
const std::string kHostileProgram = ZV_METAFILE_HOSTILE_PROGRAM;

struct HelperScope {
    explicit HelperScope(const std::string& program) { SetMetafileHelperForTesting(program); }
    ~HelperScope() { SetMetafileHelperForTesting(""); }
};

std::vector<uint8_t> marked(std::vector<uint8_t> bytes, const std::string& act) {
    const std::string mark = "ZVHOSTILE:" + act;
    bytes.insert(bytes.end(), mark.begin(), mark.end());
    return bytes;
}

std::string svgOf(const std::vector<uint8_t>& bytes, const TDecodeLimits& limits = kDefaultDecodeLimits) {
    TMetafile m;
    m.Context.Limits = limits;
    m.LoadFromBytes(bytes);
    return m.ToSvg();
}

// The error of converting the EMF bytes, which load: the converter is asked only for the SVG.
std::string svgError(const std::vector<uint8_t>& bytes, const TDecodeLimits& limits) {
    TMetafile m;
    m.Context.Limits = limits;
    m.LoadFromBytes(bytes);
    try {
        m.ToSvg();
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
    return "(converted)";
}

bool noChildLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// The processes this test started that still run (or wait to be reaped).
std::vector<std::string> children() {
    std::vector<std::string> pids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string pid; list >> pid;) pids.push_back(pid);
    }
    return pids;
}

TEST(MetafileHelper, ConvertsAsTheConverterCodeDoesInProcess) {
    std::vector<std::vector<uint8_t>> files = {
        test::SampleWmf(),
        test::SampleWmf(300, 150, false),
        test::ColouredWmf(0x255BCB, 0x8040C0),
        test::FramedWmf(20),
        test::SampleEmf(),
        test::EmfWithHeader(200, 100, {.Size = 112, .DescriptionChars = 12, .DescriptionAt = 88}),
    };
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZV_SOURCE_DIR) + "/tests/data/metafile"))
        files.push_back(test::ReadFile(entry.path().string()));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        std::string viaProcess, error;
        try {
            viaProcess = svgOf(files[i]);
        } catch (const EInvalidGraphic& e) {
            error = e.what();
        }
        SetMetafileInProcessAnswer(&MetafileAnswerRequest);
        std::string inProcess, inProcessError;
        try {
            inProcess = svgOf(files[i]);
        } catch (const EInvalidGraphic& e) {
            inProcessError = e.what();
        }
        SetMetafileInProcessAnswer(nullptr);
        EXPECT_EQ(error, inProcessError);
        EXPECT_EQ(viaProcess, inProcess);
    }
    // The plain WMF's size is what the converter found it draws.
    TMetafile plain;
    plain.LoadFromBytes(test::SampleWmf(300, 150, false));
    EXPECT_EQ(plain.Width(), 300);
    EXPECT_EQ(plain.Height(), 150);
}

// A process that answered serves the next metafile; one under other process limits is not taken
// for it.
TEST(MetafileHelper, AProcessThatAnsweredServesTheNextMetafile) {
    SetMetafileHelperForTesting("");
    ASSERT_TRUE(children().empty());
    const std::string svg = svgOf(test::SampleEmf());
    const std::vector<std::string> first = children();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(svgOf(test::SampleEmf()), svg);
    svgOf(test::SampleWmf(300, 150, false));
    EXPECT_EQ(children(), first);
    TDecodeLimits other;
    other.MetafileCpuSeconds = 20;
    EXPECT_EQ(svgOf(test::SampleEmf(), other), svg);
    EXPECT_NE(children(), first);
    SetMetafileHelperForTesting("");
    EXPECT_TRUE(noChildLeft());
}

// A process started by a thread that has ended since serves the next metafile of another thread:
// the process follows the viewer, not the thread that started it.
TEST(MetafileHelper, AProcessOutlivesTheThreadThatStartedIt) {
    SetMetafileHelperForTesting("");
    ASSERT_TRUE(children().empty());
    std::string svg;
    std::thread([&svg] { svg = svgOf(test::SampleEmf()); }).join();
    const std::vector<std::string> first = children();
    ASSERT_EQ(first.size(), 1u);
    // Time for a signal sent at the thread's end to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(svgOf(test::SampleEmf()), svg);
    EXPECT_EQ(children(), first);
    SetMetafileHelperForTesting("");
    EXPECT_TRUE(noChildLeft());
}

TEST(MetafileHelper, EveryEndOfTheProcessIsAFailedLoad) {
    struct Case {
        const char* act;
        std::string error;  // a regular expression the whole text matches
        void (*limit)(TDecodeLimits&);
    };
    // A sanitizer reports a segmentation fault and exits with status 1. A process whose answer is
    // refused ends by itself once its socket is closed, or is killed when it does not in time.
    const std::string letGo = "(; it exited with status 0)?";
    const Case cases[] = {
        {"segv", "broke off its answer; it (ended by signal 11 \\(Segmentation fault\\)|exited with status 1)",
         nullptr},
        {"abort", "broke off its answer; it ended by signal 6 \\(Aborted\\)", nullptr},
        {"exit", "broke off its answer; it exited with status 3", nullptr},
        {"spin", "broke off its answer; it ended by signal 24 \\(CPU time limit exceeded\\)",
         [](TDecodeLimits& l) { l.MetafileCpuSeconds = 1; }},
        {"sleep", "did not answer within 300 ms", [](TDecodeLimits& l) { l.MetafileAnswerMs = 300; }},
        {"long", "gave an answer of 1099511627776 bytes, more than the 1048576 it may" + letGo,
         [](TDecodeLimits& l) { l.MaxMetafileAnswerBytes = 1 << 20; }},
        {"malformed", "gave a malformed answer" + letGo, nullptr},
        {"result", "gave a malformed answer" + letGo, nullptr},
        {"cut", "broke off its answer; it exited with status 0", nullptr},
    };
    HelperScope scope(kHostileProgram);
    const std::vector<uint8_t> emf = test::SampleEmf();
    const std::string good = svgOf(emf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        TDecodeLimits limits;
        if (c.limit) c.limit(limits);
        const std::string error = svgError(marked(emf, c.act), limits);
        EXPECT_TRUE(std::regex_match(error, std::regex("Invalid metafile: the metafile converter " + c.error)))
            << error;
        // The next metafile goes to a new process.
        EXPECT_EQ(svgOf(emf, limits), good);
    }
    // A plain WMF asks the converter for its size while it loads: its failure refuses the load.
    TMetafile plain;
    EXPECT_THROW(plain.LoadFromBytes(marked(test::SampleWmf(300, 150, false), "abort")), EInvalidGraphic);
    EXPECT_TRUE(plain.Empty());
    plain.LoadFromBytes(test::SampleWmf(300, 150, false));
    EXPECT_EQ(plain.Width(), 300);
    SetMetafileHelperForTesting("");
    EXPECT_TRUE(noChildLeft());
}

TEST(MetafileHelper, AMissingConverterIsAClearError) {
    const char* build = std::getenv("ZV_PROGRAM_DIR");
    const std::string keep = build != nullptr ? build : "";
    ::unsetenv("ZV_PROGRAM_DIR");
    std::string missing;
    {
        // The tests' own folder holds no converter.
        HelperScope scope("");
        missing = svgError(test::SampleEmf(), kDefaultDecodeLimits);
    }
    if (build != nullptr) ::setenv("ZV_PROGRAM_DIR", keep.c_str(), 1);
    EXPECT_EQ(missing, "Metafiles cannot be read: zalvisoma-metafile is not beside the program");
    HelperScope scope("/nonexistent/zalvisoma-metafile");
    EXPECT_EQ(svgError(test::SampleEmf(), kDefaultDecodeLimits),
              "Metafiles cannot be read: the metafile converter cannot be started: No such file or directory");
}

}  // namespace
}  // namespace zv
