// The single-instance server serves its peers side by side: senders that connect and stall delay
// nobody else.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/singleinstance.h"
#include "platform/system/threads.h"
#include "testutil.h"

namespace zv {
namespace {

int connectStalled(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, StalledSendersDelayNoOtherStart) {
    SetMainThread();
    test::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        TInstanceServer server;
        std::vector<std::string> received;
        ASSERT_TRUE(server.Claim("TVisomaMainForm"));
        ASSERT_TRUE(server.Listen([&](const TCopyDataHandOver& r) { received.push_back(r.Data); }));
        // More stalled senders than a small listen queue holds, one of them halfway through a record.
        std::vector<int> stalled;
        for (int i = 0; i < 12; ++i) stalled.push_back(connectStalled(runtime.file("TVisomaMainForm.socket")));
        for (const int fd : stalled) ASSERT_GE(fd, 0);
        const char half[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(::send(stalled[0], half, sizeof half, MSG_NOSIGNAL), ssize_t(sizeof half));
        // A second start gets through well within the time one stalled peer was once given.
        std::atomic<bool> finished{false};
        bool sent = false;
        std::thread sender([&] {
            sent = SendHandOver("TVisomaMainForm", {kHandOverTag, "/photos/a.jpg"}, 1500) == THandOverAnswer::Taken;
            finished = true;
        });
        while (!finished) CheckSynchronizeWait(10);
        sender.join();
        for (int i = 0; i < 20; ++i) CheckSynchronizeWait(10);
        EXPECT_TRUE(sent);
        EXPECT_EQ(received, std::vector<std::string>{"/photos/a.jpg"});
        for (const int fd : stalled) ::close(fd);
        server.Stop();
        while (CheckSynchronize()) {
        }
    }
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zv
