/*
 * Checks how other programs are started: that arguments arrive unchanged, that status, output and
 * errors come back, and that an editor beside the program runs only when its file and folder pass
 * the ownership and mode checks. The tests write small shell scripts, launch them and compare what
 * the scripts recorded. A detached start gives no sign of its end, so the tests poll for a file
 * that the script renames into place once complete. The program folder and dialog service outlast
 * a single test, so each test that replaces them puts them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/dialogs.h"
#include "platform/system/launch.h"
#include "platform/system/paths.h"
#include "testutil.h"

namespace zv {
namespace {

// A program made by the test that writes each of its arguments, NUL-terminated, to out (through a
// temporary name, so that the file appears complete).
std::string makeRecorder(const std::string& path, const std::string& out) {
    // A NUL cannot occur inside an argument, so it marks the ends even where an argument is empty
    // or holds a line break. The out path stands between single quotes in the script and so must
    // not contain one.
    test::WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out + ".tmp'\nmv '" + out +
                              ".tmp' '" + out + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Undoes the recorder's format: each NUL closes one argument, so the bytes a, NUL, NUL give "a"
// and "". Bytes after the last NUL would be dropped.
std::vector<std::string> splitNul(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> args;
    std::string cur;
    for (uint8_t b : bytes) {
        if (b == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(b));
        }
    }
    return args;
}

bool waitForFile(const std::string& path) {
    // At most 500 waits of 10 ms, so about five seconds pass before the file is given up.
    for (int i = 0; i < 500; ++i) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Arguments that a shell would split, expand or run.
const std::vector<std::string> kHostileArgs = {
    "my photo (1).jpg", "a;b&&c|d", "$(touch pwned) `id` $HOME", "it's \"quoted\"", "*.jpg", "line\nbreak", "",
};

TEST(Launch, DetachedProgramGetsEachArgumentExactly) {
    test::TempDir dir;
    const std::string out = dir.file("argv.bin");
    // The program's own path contains blanks too, so it must also be passed whole.
    std::vector<std::string> argv = {makeRecorder(dir.file("rec dir prog"), out)};
    argv.insert(argv.end(), kHostileArgs.begin(), kHostileArgs.end());
    std::string error;
    ASSERT_TRUE(LaunchDetached(argv, error)) << error;
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(splitNul(test::ReadFile(out)), kHostileArgs);
    // The file would exist here had a shell expanded the $(touch pwned) argument in this working
    // directory.
    EXPECT_NE(::access("pwned", F_OK), 0);
}

TEST(Launch, RunAndWaitGivesStatusAndOutput) {
    test::TempDir dir;
    const std::string script = dir.file("exit3.sh");
    test::WriteFile(script, "#!/bin/sh\necho \"said $1\"\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    std::string error, output;
    // The script prints only its first argument, so "said a b" shows that the blank did not split
    // it; the line break from echo stays in the output.
    EXPECT_EQ(RunAndWait({script, "a b"}, error, &output), 3);
    EXPECT_EQ(output, "said a b\n");
}

TEST(Launch, MissingOrNotExecutableProgramIsReported) {
    test::TempDir dir;
    test::WriteFile(dir.file("plain.txt"), "not a program");
    // The three cases are a missing path, a file that is not a program, and a bare name without a
    // folder. Even the detached start has to report them to its caller.
    for (const std::string& prog : {dir.file("absent"), dir.file("plain.txt"), std::string("zv-no-such-program")}) {
        std::string error;
        EXPECT_FALSE(LaunchDetached({prog}, error)) << prog;
        EXPECT_FALSE(error.empty()) << prog;
        // -1 lies outside the range of exit statuses, so a failed start cannot be confused with a
        // program that ran and failed.
        EXPECT_EQ(RunAndWait({prog}, error), -1) << prog;
        EXPECT_FALSE(error.empty()) << prog;
    }
}

TEST(Launch, SisterEditorFromTheProgramFolder) {
    test::TempDir dir;
    SetProgramFolderForTesting(dir.path());
    std::string error;
    // With no editor in the folder the answer is NotFound, distinct from Refused; the same call
    // succeeds once the recorder is there.
    EXPECT_EQ(LaunchSisterEditor(dir.file("x.jpg"), error), TEditorLaunch::NotFound);

    const std::string out = dir.file("editor_argv.bin");
    makeRecorder(dir.file(kSisterEditorName), out);
    const std::string picture = dir.file("holiday $1 & co.jpg");
    EXPECT_EQ(LaunchSisterEditor(picture, error), TEditorLaunch::Started) << error;
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(splitNul(test::ReadFile(out)), std::vector<std::string>{picture});
    SetProgramFolderForTesting("");
}

// An editor that someone else could have put in the program folder or changed never runs, and
// the user reads why; the program folder and the editor are judged as the program's own helpers
// and modules are.
TEST(Launch, SisterEditorOthersCouldHavePlantedNeverRuns) {
    struct Case {
        const char* what;
        mode_t folderMode, editorMode;
        uid_t folderOwner, editorOwner;  // 0: the user's own (root's when the tests run as root)
        bool rootOnly;                   // giving a file away needs root
    };
    const Case cases[] = {
        {"a program folder anyone may write", 0777, 0755, 0, 0, false},
        {"a program folder its group may write", 0775, 0755, 0, 0, false},
        {"an editor anyone may write", 0755, 0777, 0, 0, false},
        {"a stranger's editor", 0755, 0755, 0, 4321, true},
        {"a stranger's program folder", 0755, 0755, 4321, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root these cases are passed over, because chown to another user would fail.
        if (c.rootOnly && ::geteuid() != 0) continue;
        test::TempDir dir;
        const std::string out = dir.file("ran.bin");
        const std::string editor = makeRecorder(dir.file(kSisterEditorName), out);
        // An explicit chmod sets the exact mode, whatever the umask would have removed at
        // creation.
        ASSERT_EQ(::chmod(editor.c_str(), c.editorMode), 0);
        if (c.editorOwner != 0) {
            ASSERT_EQ(::chown(editor.c_str(), c.editorOwner, c.editorOwner), 0);
        }
        if (c.folderOwner != 0) {
            ASSERT_EQ(::chown(dir.path().c_str(), c.folderOwner, c.folderOwner), 0);
        }
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
        SetProgramFolderForTesting(dir.path());
        std::string error;
        EXPECT_EQ(LaunchSisterEditor(dir.file("x.jpg"), error), TEditorLaunch::Refused);
        // The message is the same whether the file or its folder is at fault, and it names the
        // editor's full path.
        EXPECT_EQ(error, "不使用程序文件 " + editor +
                             "：它或它所在的文件夹不属于你或 root，或者其他用户可以改写它，它可能已被别人替换。");

        // The same refusal is now taken through the call that talks to the user: it must return
        // false and show exactly one message with the reason in it.
        const test::TRecordingDialogs& dialogs = test::InstallRecordingDialogs();
        EXPECT_FALSE(OpenInSisterEditor(dir.file("x.jpg")));
        ASSERT_EQ(dialogs.Messages.size(), 1u);
        EXPECT_EQ(dialogs.Messages[0],
                  "无法启动ZalStudio：\n不使用程序文件 " + editor +
                      "：它或它所在的文件夹不属于你或 root，或者其他用户可以改写它，它可能已被别人替换。");
        SetDialogService(nullptr);
        // A detached editor would write its file a little later, so the absence means something
        // only after a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << "the editor ran";
        SetProgramFolderForTesting("");
        ::chown(dir.path().c_str(), ::geteuid(), ::getegid());
        ::chmod(dir.path().c_str(), 0700);
    }
}

}  // namespace
}  // namespace zv
