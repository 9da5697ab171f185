// The usage counter with the test plug-ins: every broken plug-in leaves counting off without a
// word; the recording one sees each count once; the program's start counts 901 once.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/system/paths.h"
#include "process.h"
#include "testutil.h"
#include "platform/system/uStatManager.h"

namespace zv {
namespace {

std::string plugin(const std::string& variant) {
    return std::string(ZV_PLUGIN_DIR) + "/statplugin_" + variant + ".so";
}

template <typename Fn>
Fn pluginFunction(void* handle, const char* name) {
    void* sym = ::dlsym(handle, name);
    Fn fn = nullptr;
    if (sym) std::memcpy(&fn, &sym, sizeof sym);
    return fn;
}

struct ProgramFolderGuard {
    explicit ProgramFolderGuard(const std::string& dir) { SetProgramFolderForTesting(dir); }
    ~ProgramFolderGuard() { SetProgramFolderForTesting(""); }
};

TEST(StatManager, BrokenOrMissingPluginLeavesCountingOff) {
    struct Case {
        const char* variant;  // nullptr: no plug-in in the program folder
        bool loads;
    };
    const Case cases[] = {{nullptr, false}, {"noentry", true}, {"nofactory", true}};
    for (const Case& c : cases) {
        test::TempDir dir;
        if (c.variant) {
            ASSERT_EQ(::symlink(plugin(c.variant).c_str(), dir.file("zsUtils_x4.so").c_str()), 0);
        }
        ProgramFolderGuard guard(dir.path());
        TStatManager manager;
        EXPECT_FALSE(manager.Init()) << (c.variant ? c.variant : "missing");
        EXPECT_EQ(manager.DllHandle != nullptr, c.loads);
        EXPECT_FALSE(manager.Counting());
        EXPECT_EQ(manager.Module, nullptr);
        EXPECT_TRUE(manager.Count(901, 1));
        EXPECT_TRUE(manager.Finish());
    }
}

// A library that others could have put in the program folder, or changed, is never loaded.
TEST(StatManager, LibraryOthersCouldWriteIsNotLoaded) {
    test::TempDir dir;
    test::WriteFile(dir.file("zsUtils_x4.so"), test::ReadFile(plugin("noentry")));
    for (const auto& [folderMode, fileMode, loads] :
         {std::tuple{0777, 0755, false}, std::tuple{0755, 0775, false}, std::tuple{0755, 0755, true}}) {
        ::chmod(dir.path().c_str(), mode_t(folderMode));
        ::chmod(dir.file("zsUtils_x4.so").c_str(), mode_t(fileMode));
        ProgramFolderGuard guard(dir.path());
        TStatManager manager;
        EXPECT_FALSE(manager.Init());
        EXPECT_EQ(manager.DllHandle != nullptr, loads) << std::oct << folderMode << " " << fileMode;
    }
}

TEST(StatManager, RefusingModuleStillFinishes) {
    TStatManager manager;
    EXPECT_FALSE(manager.InitFrom(plugin("refusing")));
    ASSERT_NE(manager.DllHandle, nullptr);
    EXPECT_NE(manager.Module, nullptr);
    EXPECT_FALSE(manager.Counting());
    auto countOf = pluginFunction<int (*)(int)>(manager.DllHandle, "ZvTestCountOf");
    auto finishes = pluginFunction<int (*)()>(manager.DllHandle, "ZvTestFinishes");
    ASSERT_TRUE(countOf && finishes);
    EXPECT_TRUE(manager.Count(915, 1));
    EXPECT_EQ(countOf(915), 0);
    const int before = finishes();
    EXPECT_TRUE(manager.Finish());
    EXPECT_EQ(finishes(), before + 1);
}

TEST(StatManager, RecordingModuleCountsEachEventAndReleasesTheFactory) {
    auto manager = std::make_unique<TStatManager>();
    ASSERT_TRUE(manager->InitFrom(plugin("recording")));
    void* handle = manager->DllHandle;
    auto countOf = pluginFunction<int (*)(int)>(handle, "ZvTestCountOf");
    auto live = pluginFunction<int (*)()>(handle, "ZvTestLiveObjects");
    ASSERT_TRUE(countOf && live);
    // The factory went back once the module was made: the module and the counter stay.
    EXPECT_EQ(live(), 2);
    StatManager = manager.get();
    CountEvent(932);
    CountEvent(932);
    manager->Count(1615, 1);
    StatManager = nullptr;
    CountEvent(932);  // no manager: nothing happens
    EXPECT_EQ(countOf(932), 2);
    EXPECT_EQ(countOf(1615), 1);
    manager.reset();
    EXPECT_EQ(live(), 0);
}

TEST(StatManager, ProgramStartCountsOnce) {
    // A copy of the program in a folder of its own, with the recording plug-in beside it.
    test::TempDir dir;
    test::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ASSERT_EQ(test::RunTool({"cp", ZV_PROGRAM, dir.file("zalvisoma")}), 0);
    ASSERT_EQ(test::RunTool({"cp", plugin("recording"), dir.file("zsUtils_x4.so")}), 0);
    const std::string log = dir.file("counts.log");
    ::setenv("ZV_STAT_LOG", log.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string oldRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    {
        test::ChildProcess first({dir.file("zalvisoma")});
        // The count comes before the window; once the window's event loop runs, no more start
        // counts can follow.
        std::string text;
        for (int i = 0; i < 1000 && text.empty(); ++i) {
            first.Wait(20);
            std::ifstream in(log);
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
        EXPECT_TRUE(first.Running());
        first.Wait(500);
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "901 1\n");
        first.Terminate();
        first.Wait(10000);
    }
    ::unsetenv("ZV_STAT_LOG");
    if (oldRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
}

}  // namespace
}  // namespace zv
