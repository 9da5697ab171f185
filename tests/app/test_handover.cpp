// The single instance: a second start of the program hands its path to the first one (this test
// process plays the first) and ends; the receiver accepts only sound records.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/cmdline.h"
#include "platform/system/singleinstance.h"
#include "platform/system/threads.h"
#include "process.h"
#include "testutil.h"

namespace zv {
namespace {

constexpr const char* kName = "TVisomaMainForm";

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMainThread();
        ::chmod(runtime_.path().c_str(), 0700);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) oldRuntime_ = old;
        hadRuntime_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        // A second start that fails would show its box on a screen; none is there for a test.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        server_.Stop();
        while (CheckSynchronize()) {
        }
        if (hadRuntime_)
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    void StartServer() {
        ASSERT_TRUE(server_.Claim(kName));
        ASSERT_TRUE(server_.Claimed());
        ASSERT_TRUE(server_.Listen([this](const TCopyDataHandOver& r) { received_.push_back(r); },
                                   [this] { return accepting_; }));
    }
    // Sends from another thread while this one serves the queue, as the window's would: the
    // answer is given there.
    template <typename SendFn>
    THandOverAnswer SendWith(SendFn send) {
        std::future<THandOverAnswer> answer = std::async(std::launch::async, send);
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) CheckSynchronizeWait(10);
        return answer.get();
    }
    THandOverAnswer Send(const std::string& path, int timeoutMs = kHandOverTimeoutMs) {
        return SendWith([=] { return SendHandOver(kName, {kHandOverTag, path}, timeoutMs); });
    }
    THandOverAnswer SendRaw(uint64_t dwData, uint32_t cbData, const std::string& bytes,
                            int timeoutMs = kHandOverTimeoutMs) {
        return SendWith([=] { return SendHandOverRaw(kName, dwData, cbData, bytes, timeoutMs); });
    }
    // Serves the queue for ms milliseconds, as the event loop would.
    void Pump(int ms) {
        const uint32_t end = GetTickCount() + static_cast<uint32_t>(ms);
        while (static_cast<int32_t>(end - GetTickCount()) > 0) CheckSynchronizeWait(10);
    }
    // Serves the queue until done, for at most ms milliseconds.
    template <typename Done>
    bool Pump(Done done, int ms) {
        const uint32_t end = GetTickCount() + static_cast<uint32_t>(ms);
        while (!done() && static_cast<int32_t>(end - GetTickCount()) > 0) CheckSynchronizeWait(10);
        return done();
    }
    // Runs the program as a second start and waits for it to end.
    int SecondStart(const std::vector<std::string>& params, const std::string& cwd = "") {
        std::vector<std::string> argv{ZV_PROGRAM};
        argv.insert(argv.end(), params.begin(), params.end());
        test::ChildProcess child(argv, cwd);
        int status = -1;
        const uint32_t end = GetTickCount() + 20000;
        while ((status = child.Wait(0)) == -1 && static_cast<int32_t>(end - GetTickCount()) > 0)
            CheckSynchronizeWait(10);
        return status;
    }

    test::TempDir runtime_;
    test::TempDir photos_;
    TInstanceServer server_;
    std::vector<TCopyDataHandOver> received_;
    bool accepting_ = true;
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

TEST_F(HandOverTest, SecondStartHandsOverItsPathOnceAndEnds) {
    StartServer();
    // An unquoted path with a blank arrives as two parameters; the stored letter case wins for the
    // name, the folder keeps the case given.
    test::WriteFile(photos_.file("Lake View.PNG"), "x");
    EXPECT_EQ(SecondStart({photos_.path() + "lake", "view.png"}), 0);
    Pump(300);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].dwData, kHandOverTag);
    EXPECT_EQ(received_[0].Data, photos_.path() + "Lake View.PNG");

    // A relative name is made absolute against the second start's own folder.
    received_.clear();
    test::WriteFile(photos_.file("b.jpg"), "x");
    EXPECT_EQ(SecondStart({"b.jpg"}, photos_.path()), 0);
    Pump(300);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Data, photos_.path() + "b.jpg");
}

TEST_F(HandOverTest, SecondStartWithoutParametersSendsNothing) {
    StartServer();
    EXPECT_EQ(SecondStart({}), 0);
    Pump(300);
    EXPECT_TRUE(received_.empty());
}

TEST_F(HandOverTest, ASecondStartThatCannotHandOverSaysSoAndFails) {
    // Someone holds the name but never listens: the second start tries for its 5 s, then says on
    // stderr that the picture was not opened and ends with a failure status.
    ASSERT_TRUE(server_.Claim(kName));
    const std::string log = photos_.file("stderr.txt");
    const int saved = ::dup(2);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 2);
    const uint32_t start = GetTickCount();
    const int status = SecondStart({photos_.file("a.png")});
    const uint32_t took = GetTickCount() - start;
    ::dup2(saved, 2);
    ::close(saved);
    ::close(out);
    EXPECT_EQ(status, 1);
    EXPECT_LT(took, 15000u);
    const std::vector<uint8_t> bytes = test::ReadFile(log);
    const std::string said(bytes.begin(), bytes.end());
    EXPECT_NE(said.find("图片没有打开"), std::string::npos) << said;
    EXPECT_NE(said.find(photos_.file("a.png")), std::string::npos) << said;
}

TEST_F(HandOverTest, ASecondStartTurnedAwayByABusyViewerTriesAgain) {
    StartServer();
    // As many stalled starts as the viewer serves at once: it hangs up on the next one until it
    // drops them at their deadline.
    std::vector<int> stalled;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (runtime_.path() + kName + ".socket").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        stalled.push_back(fd);
    }
    test::WriteFile(photos_.file("a.png"), "x");
    EXPECT_EQ(SecondStart({photos_.file("a.png")}), 0);
    Pump(300);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].Data, photos_.file("a.png"));
    for (const int fd : stalled) ::close(fd);
}

TEST_F(HandOverTest, ReceiverPassesForeignTagsAndRefusesOversizedRecords) {
    StartServer();
    // Another tag is delivered as it is; the window treats it as an empty path.
    EXPECT_EQ(SendRaw(1234, 3, "abc"), THandOverAnswer::Taken);
    // The byte count is the whole story: no terminating zero is expected or added.
    EXPECT_EQ(SendRaw(kHandOverTag, 5, std::string("/a/b\0", 5)), THandOverAnswer::Taken);
    const std::string atCap(kHandOverMaxBytes, 'p');
    EXPECT_EQ(SendRaw(kHandOverTag, kHandOverMaxBytes, atCap), THandOverAnswer::Taken);
    // One byte over the cap is refused before its bytes are read, and nothing is delivered.
    EXPECT_EQ(SendRaw(kHandOverTag, kHandOverMaxBytes + 1, atCap + "p"), THandOverAnswer::Refused);
    EXPECT_EQ(SendRaw(kHandOverTag, 0xFFFFFFFFu, "", 1000), THandOverAnswer::Refused);
    // A record shorter than its count never completes and is dropped.
    EXPECT_EQ(SendRaw(kHandOverTag, 10, "short", 300), THandOverAnswer::NoAnswer);
    Pump(300);
    ASSERT_EQ(received_.size(), 3u);
    EXPECT_EQ(received_[0].dwData, 1234u);
    EXPECT_EQ(received_[0].Data, "abc");
    EXPECT_EQ(received_[1].Data, std::string("/a/b\0", 5));
    EXPECT_EQ(received_[2].Data.size(), kHandOverMaxBytes);
}

TEST_F(HandOverTest, NameIsHeldOnceAndALeftOverSocketIsReplaced) {
    // A socket file left by a run that crashed.
    const std::string stale = runtime_.path() + kName + ".socket";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    StartServer();
    TInstanceServer second;
    EXPECT_FALSE(second.Claim(kName));
    EXPECT_FALSE(second.Claimed());
    EXPECT_EQ(Send("/x.png"), THandOverAnswer::Taken);
    EXPECT_EQ(received_.size(), 1u);
    // Once the first lets go, the name can be taken again.
    server_.Stop();
    EXPECT_TRUE(second.Claim(kName));
    EXPECT_TRUE(second.Claimed());
}

TEST_F(HandOverTest, ARecordThatWillNotBeShownIsRefused) {
    // The window closes: the record is turned down and the sender hears so.
    StartServer();
    accepting_ = false;
    EXPECT_EQ(Send("/closing.png"), THandOverAnswer::Refused);
    EXPECT_TRUE(received_.empty());
    // One still queued for the window when the receiver stops is turned down too.
    accepting_ = true;
    std::future<THandOverAnswer> late = std::async(std::launch::async, [] {
        return SendHandOver(kName, {kHandOverTag, "/late.png"});
    });
    ASSERT_NE(late.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
    server_.Stop();
    while (late.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) CheckSynchronizeWait(10);
    EXPECT_EQ(late.get(), THandOverAnswer::Refused);
    EXPECT_TRUE(received_.empty());
}

TEST_F(HandOverTest, ASecondStartRefusedByAClosingViewerBecomesTheViewerOrSaysWhy) {
    // The viewer stays as it closes: the second start waits for it, then says why and fails.
    StartServer();
    accepting_ = false;
    const std::string log = photos_.file("stderr.txt");
    const int saved = ::dup(2);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 2);
    const int status = SecondStart({photos_.file("a.png")});
    ::dup2(saved, 2);
    ::close(saved);
    ::close(out);
    EXPECT_EQ(status, 1);
    const std::vector<uint8_t> bytes = test::ReadFile(log);
    const std::string said(bytes.begin(), bytes.end());
    EXPECT_NE(said.find("图片没有打开"), std::string::npos) << said;
    EXPECT_NE(said.find("正在关闭"), std::string::npos) << said;
    EXPECT_TRUE(received_.empty());

    // The viewer goes once it has turned the start away: the start becomes the viewer, holding the
    // name and taking hand-overs itself.
    bool refused = false;
    server_.Stop();
    ASSERT_TRUE(server_.Claim(kName));
    ASSERT_TRUE(server_.Listen([](const TCopyDataHandOver&) {},
                               [&refused] {
                                   refused = true;
                                   return false;
                               }));
    test::WriteFile(photos_.file("b.png"), "x");
    test::ChildProcess second({ZV_PROGRAM, photos_.file("b.png")});
    ASSERT_TRUE(Pump([&] { return refused; }, 20000));
    server_.Stop();
    EXPECT_EQ(SendHandOver(kName, {kHandOverTag, photos_.file("b.png")}, 20000), THandOverAnswer::Taken)
        << "the second start is the viewer now";
    EXPECT_TRUE(second.Running());
    second.Terminate();
    EXPECT_EQ(second.Wait(20000), 0);
}

TEST_F(HandOverTest, PeerOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // A runtime folder that the other user can reach (the build tree may not be), opened up with
    // its socket so that only the receiver's own check stands in the way.
    char folder[] = "/tmp/zv-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string runtime = std::string(folder) + "/";
    ::chmod(folder, 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    StartServer();
    ::chmod(folder, 0711);
    const std::string socketPath = runtime + kName + ".socket";
    ::chmod(socketPath.c_str(), 0777);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        char rec[12 + 6] = {};
        const uint64_t tag = kHandOverTag;
        const uint32_t cb = 6;
        std::memcpy(rec, &tag, 8);
        std::memcpy(rec + 8, &cb, 4);
        std::memcpy(rec + 12, "/x.png", 6);
        // The receiver may hang up before the record is even written: that is a refusal too.
        if (::send(fd, rec, sizeof rec, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rec)) ::_exit(0);
        char ack = 0;
        ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 5 : 0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "2 no user switch, 3 no connection, 5 acknowledged";
    Pump(200);
    EXPECT_TRUE(received_.empty());
    server_.Stop();
    ::unlink((runtime + kName + ".lock").c_str());
    ::rmdir(folder);
}

TEST_F(HandOverTest, ProgramTakesHandOversAndClosesOnTerminate) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::WriteFile(photos_.file("a.png"), "x");
    test::ChildProcess first({ZV_PROGRAM, photos_.file("a.png")});
    // Its window answers a hand-over; a second start of the program then ends at once.
    EXPECT_EQ(SendHandOver(kName, {kHandOverTag, photos_.file("a.png")}, 20000), THandOverAnswer::Taken);
    EXPECT_EQ(SecondStart({photos_.file("a.png")}), 0);
    EXPECT_TRUE(first.Running());
    // A session's end closes the window in order: the program ends well and lets go of the name.
    first.Terminate();
    EXPECT_EQ(first.Wait(20000), 0);
    struct stat st {};
    EXPECT_NE(::lstat((runtime_.path() + kName + ".socket").c_str(), &st), 0);
    EXPECT_TRUE(server_.Claim(kName));
    EXPECT_TRUE(server_.Claimed());
}

TEST(CommandLine, ResolveFileNameFindsTheStoredName) {
    test::TempDir dir;
    test::WriteFile(dir.file("Photo One.JPG"), "x");
    test::WriteFile(dir.file("a[1].png"), "x");
    struct Case {
        std::string given;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {dir.file("Photo One.JPG"), dir.file("Photo One.JPG")},
        {dir.file("photo one.jpg"), dir.file("Photo One.JPG")},
        {dir.file("a[1].png"), dir.file("a[1].png")},
        {dir.file("A[1].PNG"), dir.file("a[1].png")},
        // No wildcard meaning: '*' and '?' are plain characters that match nothing here; a name
        // that matches nothing stays as given, so that the window can say it is missing.
        {dir.file("*.JPG"), dir.file("*.JPG")},
        {dir.file("Photo?One.JPG"), dir.file("Photo?One.JPG")},
        {dir.file("missing.png"), dir.file("missing.png")},
        {dir.path(), dir.path()},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveFileName(c.given), c.expected) << c.given;
}

TEST(CommandLine, ParametersAreJoinedWithSingleBlanks) {
    test::TempDir dir;
    test::WriteFile(dir.file("a  b c.png"), "x");
    EXPECT_EQ(CommandLinePath({dir.file("a "), "b", "c.png"}), dir.file("a  b c.png"));
    EXPECT_EQ(CommandLinePath({dir.file("a  b c.png")}), dir.file("a  b c.png"));
    EXPECT_EQ(CommandLinePath({}), "");
    const char* argv[] = {"prog", "x", "y z"};
    SetCommandLine(3, argv);
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(2), "y z");
    EXPECT_EQ(ParamStr(3), "");
    SetCommandLine(0, nullptr);
    EXPECT_EQ(ParamCount(), 0);
}

}  // namespace
}  // namespace zv
