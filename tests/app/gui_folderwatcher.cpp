// The folder watcher: one watch on the folder, however many files it holds, and a notice for every
// kind of change a shown picture can meet.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/qt/folderwatcher.h"
#include "platform/system/threads.h"
#include "qtestapp.h"
#include "testutil.h"

namespace zv {
namespace {

// inotify watches this process holds, from the kernel's own account of its descriptors.
int inotifyWatches() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fdinfo");
    if (!d) return -1;
    while (const dirent* e = ::readdir(d)) {
        std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
        for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0;
    }
    ::closedir(d);
    return count;
}

bool waitFor(const int& changes, int atLeast, uint32_t ms = 5000) {
    const uint32_t end = GetTickCount() + ms;
    while (changes<atLeast&& static_cast<int32_t>(end - GetTickCount())> 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return changes >= atLeast;
}

TEST(FolderWatcher, OneWatchForTheFolderAndEveryChangeSeen) {
    test::OffscreenApp();
    test::TempDir dir;
    for (int i = 0; i < 300; ++i) test::WriteFile(dir.file("p" + std::to_string(i) + ".jpg"), "x");
    const int before = inotifyWatches();
    TFolderWatcher watcher;
    watcher.SettleMs = 20;
    int changes = 0;
    watcher.OnChange = [&] { ++changes; };
    watcher.SetRoot(dir.path());
    EXPECT_EQ(inotifyWatches() - before, 1);

    // Written in place, replaced by a rename, made, removed.
    {
        std::ofstream out(dir.file("p1.jpg"), std::ios::app);
        out << "more";
    }
    EXPECT_TRUE(waitFor(changes, 1));
    test::WriteFile(dir.file("new.tmp"), "y");
    EXPECT_EQ(std::rename(dir.file("new.tmp").c_str(), dir.file("p2.jpg").c_str()), 0);
    EXPECT_TRUE(waitFor(changes, 2));
    ::unlink(dir.file("p3.jpg").c_str());
    EXPECT_TRUE(waitFor(changes, 3));

    // Another folder takes the place of the first: the old one is no longer reported.
    test::TempDir other;
    watcher.SetRoot(other.path());
    EXPECT_EQ(inotifyWatches() - before, 1);
    const int seen = changes;
    ::unlink(dir.file("p4.jpg").c_str());
    EXPECT_FALSE(waitFor(changes, seen + 1, 300));
    watcher.SetRoot("");
    EXPECT_EQ(inotifyWatches() - before, 0);
}

}  // namespace
}  // namespace zv
