// The wallpaper layer with stand-in setting tools on PATH that record their exact arguments.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/system/wallpaper.h"
#include "testutil.h"

namespace zv {
namespace {

// SetUp fills a temporary bin folder with scripts and points PATH and XDG_DATA_HOME into the same
// temporary folder. A test then calls SetDesktopWallpaper and compares what calls() returns with
// the command lines it expects. The environment belongs to the whole process, so TearDown puts it
// back for the tests that follow.
class FakeDesktopTools : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved in the order of kNames, since TearDown pairs the two by index. A variable that was
        // not set is kept as nullopt, so that it is unset again later rather than left as an empty
        // string.
        for (const char* n : kNames)
            saved_.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
        log_ = dir_.file("calls.log");
        ::mkdir(dir_.file("bin").c_str(), 0755);
        for (const char* tool : {"gsettings", "xfconf-query", "plasma-apply-wallpaperimage", "feh", "xwallpaper"}) {
            // Each call is one line: the tool's name, then every argument in brackets. The scripts use
            // only the shell's own commands, since PATH reaches nothing but these tools.
            std::string script =
                "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                "echo; } >> '" +
                log_ + "'\n";
            // The key list decides which keys are set: picture-uri-dark is offered for the GNOME
            // schema alone, so the Cinnamon case expects no call for it. MATE's picture-filename
            // is expected although this answer does not name it.
            if (std::string(tool) == "gsettings")
                script +=
                    "if [ \"$1\" = list-keys ]; then printf 'picture-options\\npicture-uri\\n'; "
                    "[ \"$2\" = org.gnome.desktop.background ] && printf 'picture-uri-dark\\n'; fi\n";
            // The third argument is -l in "-c xfce4-desktop -l". Two monitors have a last-image,
            // and each must lead to two calls, image-style and then last-image; the color-style
            // line must lead to none.
            if (std::string(tool) == "xfconf-query")
                script +=
                    "if [ \"$3\" = -l ]; then printf '/backdrop/screen0/monitorHDMI-1/workspace0/last-image\\n"
                    "/backdrop/screen0/monitorHDMI-1/workspace0/color-style\\n"
                    "/backdrop/screen0/monitoreDP-1/workspace0/last-image\\n'; fi\n";
            // The closing exit 0 matters for gsettings: with another schema its last test is
            // false, and the script would otherwise report failure for list-keys.
            test::WriteFile(dir_.file("bin/" + std::string(tool)), script + "exit 0\n");
            ::chmod(dir_.file("bin/" + std::string(tool)).c_str(), 0755);
        }
        // Only the stand-ins: a setting tool installed on the machine must not answer in their place.
        ::setenv("PATH", dir_.file("bin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
        // Spaces and quotes show that the name never gets split or unquoted on its way, and the
        // upper-case extension that the copy's name ends in a lower-case .jpg.
        picture_ = dir_.file("my \"odd\" photo.JPG");
        test::WriteFile(picture_, "picture bytes");
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    static constexpr const char* kNames[] = {"PATH", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP"};
    // Returns the calls logged so far and deletes the log, so that the next case sees its own
    // calls and no earlier ones.
    std::string calls() {
        const auto bytes = test::ReadFile(log_);
        ::unlink(log_.c_str());
        return std::string(bytes.begin(), bytes.end());
    }
    test::TempDir dir_;
    std::string log_, picture_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(FakeDesktopTools, EachDesktopGetsItsOwnToolAndArguments) {
    struct Case {
        const char* desktop;
        // 0 centres, 1 tiles and 2 stretches. Each tool has its own word for it: 2 is "stretched"
        // for gsettings, 3 for xfconf-query and --stretch for xwallpaper, while the KDE tool is
        // given no style at all.
        int32_t style;
        std::string want;  // %P is the copy's path, %U its URI
    };
    // "Budgie:GNOME" is a colon-separated list and must be served through its GNOME entry. The
    // empty name stands for an unknown desktop, where feh is used although xwallpaper is there
    // too.
    const Case cases[] = {
        {"GNOME", 2,
         "gsettings [list-keys] [org.gnome.desktop.background]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-options] [stretched]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-uri] [%U]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-uri-dark] [%U]\n"},
        {"Budgie:GNOME", 1,
         "gsettings [list-keys] [org.gnome.desktop.background]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-options] [wallpaper]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-uri] [%U]\n"
         "gsettings [set] [org.gnome.desktop.background] [picture-uri-dark] [%U]\n"},
        {"X-Cinnamon", 0,
         "gsettings [list-keys] [org.cinnamon.desktop.background]\n"
         "gsettings [set] [org.cinnamon.desktop.background] [picture-options] [centered]\n"
         "gsettings [set] [org.cinnamon.desktop.background] [picture-uri] [%U]\n"},
        {"MATE", 2,
         "gsettings [list-keys] [org.mate.background]\n"
         "gsettings [set] [org.mate.background] [picture-options] [stretched]\n"
         "gsettings [set] [org.mate.background] [picture-filename] [%P]\n"},
        {"XFCE", 2,
         "xfconf-query [-c] [xfce4-desktop] [-l]\n"
         "xfconf-query [-c] [xfce4-desktop] [-p] [/backdrop/screen0/monitorHDMI-1/workspace0/image-style] [-n] [-t] "
         "[int] [-s] [3]\n"
         "xfconf-query [-c] [xfce4-desktop] [-p] [/backdrop/screen0/monitorHDMI-1/workspace0/last-image] [-s] [%P]\n"
         "xfconf-query [-c] [xfce4-desktop] [-p] [/backdrop/screen0/monitoreDP-1/workspace0/image-style] [-n] [-t] "
         "[int] [-s] [3]\n"
         "xfconf-query [-c] [xfce4-desktop] [-p] [/backdrop/screen0/monitoreDP-1/workspace0/last-image] [-s] [%P]\n"},
        {"KDE", 2, "plasma-apply-wallpaperimage [%P]\n"},
        {"", 1, "feh [--bg-tile] [%P]\n"},
    };
    for (const Case& c : cases) {
        ::setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        SetDesktopWallpaper(picture_, c.style);
        // The copy is one of the two per-user wallpaper files, with the picture's bytes.
        std::string path;
        // The data folder is kept from case to case, and if both names exist the second is taken.
        // The path found here goes into the expected text, so it has to be the copy just handed to
        // the tool.
        for (const char* n : {"wallpaper-1.jpg", "wallpaper-2.jpg"})
            if (std::filesystem::exists(dir_.file("data/ZalVisoma/") + n)) path = dir_.file("data/ZalVisoma/") + n;
        ASSERT_FALSE(path.empty()) << c.desktop;
        const auto bytes = test::ReadFile(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "picture bytes");
        std::string want = c.want;
        // Repeated until no placeholder is left, as the GNOME text has %U twice and the XFCE text
        // %P twice. The path put in must not contain the placeholder itself, or the loop would not
        // end.
        for (size_t at; (at = want.find("%P")) != std::string::npos;) want.replace(at, 2, path);
        for (size_t at; (at = want.find("%U")) != std::string::npos;) want.replace(at, 2, "file://" + path);
        EXPECT_EQ(calls(), want) << c.desktop;
    }
    // Without feh, xwallpaper paints the root window.
    ::unlink(dir_.file("bin/feh").c_str());
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    SetDesktopWallpaper(picture_, 2);
    EXPECT_NE(calls().find("xwallpaper [--stretch] ["), std::string::npos);
}

TEST_F(FakeDesktopTools, TheWallpaperOutlivesThePhotoAndFailuresAreReported) {
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    SetDesktopWallpaper(picture_, 0);
    ::unlink(picture_.c_str());
    const std::string log = calls();
    // Takes the text between the first '[' and the last ']'. With '[' at 28 and ']' at 60 that is
    // 60 - 28 - 1 = 31 characters from position 29, the path given to the KDE tool.
    const std::string shown = log.substr(log.find('[') + 1, log.rfind(']') - log.find('[') - 1);
    EXPECT_TRUE(std::filesystem::exists(shown)) << shown;
    // The photo is gone by now, so there is nothing to copy and the call must throw.
    EXPECT_THROW(SetDesktopWallpaper(picture_, 0), EWallpaperError);
    // With the photo back, the missing tools are the one thing left to fail.
    test::WriteFile(picture_, "x");
    ::setenv("PATH", dir_.file("nothing").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    try {
        SetDesktopWallpaper(picture_, 2);
        ADD_FAILURE() << "no error without a setting tool";
    } catch (const EWallpaperError& e) {
        // The message has to say "not supported", in Chinese, so the type of the exception alone
        // is not enough here.
        EXPECT_NE(std::string(e.what()).find("不支持"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zv
