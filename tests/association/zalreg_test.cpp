// The association routines against a scratch desktop: the type table, MIME types from the glob
// tables, registering and removing in mimeapps.list and our desktop entry, the current handler,
// the sister editor's verb and the reminder's switch.

#include "association/zalReg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "support_assocenv.h"

namespace zv {
namespace {

using test::AssocEnvTest;

TEST(FileTypeTable, EntriesSplitIntoExtensionAndDescription) {
    TRegString table;
    FillFileTypeTable(table);
    ASSERT_EQ(table.size(), 46u);
    EXPECT_EQ(table.front(), "JPG images (*.jpg)");
    EXPECT_EQ(table.back(), "Adobe Digital Negative (*.dng)");
    for (const auto& entry : table) {
        const std::string ext = TableEntryExtension(entry);
        EXPECT_FALSE(ext.empty()) << entry;
        EXPECT_EQ(ext, LowerCase(ext)) << entry;
    }
    EXPECT_EQ(TableEntryExtension("Truevision images(*.tga)"), "tga");
    EXPECT_EQ(TableEntryDescription("Truevision images(*.tga)"), "Truevision images");
    EXPECT_EQ(TableEntryDescription("Icons (*.ico)"), "Icons ");
    EXPECT_EQ(TableEntryExtension("no extension here"), "");
    EXPECT_EQ(GetWindowsKind(), "xp");
}

TEST(FileTypeTable, ClassDescriptions) {
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "翠屿画坊JPEG图像"},  {"jpeg", "翠屿画坊JPEG图像"}, {"jpe", "翠屿画坊JPEG图像"},
        {"bmp", "翠屿画坊BMP图像"},   {"dib", "翠屿画坊BMP图像"},   {"tif", "翠屿画坊TIFF图像"},
        {"tiff", "翠屿画坊TIFF图像"}, {"psp", "翠屿画坊PSP图像"},   {"cr2", "翠屿画坊CR2图像"},
    };
    for (const auto& [ext, desc] : cases) EXPECT_EQ(FileTypeDescription(ext), desc) << ext;
}

TEST(ExecQuoting, ArgumentsAreQuotedAndEscaped) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zalvisoma", R"("/usr/bin/zalvisoma")"},
        {"/opt/my viewer/zalvisoma", R"("/opt/my viewer/zalvisoma")"},
        // '$' and '"' get a backslash for the quoting, which the string escapes double.
        {"/a$HOME/b\"c", R"("/a\\$HOME/b\\"c")"},
        {"/a`id`/b", R"("/a\\`id\\`/b")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%f/x", R"("/100%%f/x")"},
        {"/line\nbreak", R"("/line\nbreak")"},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(QuoteExecArgument(arg), quoted) << arg;
}

TEST(ExecQuoting, DisplayTextDropsQuotesAndFieldCodes) {
    EXPECT_EQ(ExecDisplayText(R"("/opt/x y/x" %f)"), "/opt/x y/x ");
    EXPECT_EQ(ExecDisplayText("gimp-2.10 %U"), "gimp-2.10 ");
    EXPECT_EQ(ExecDisplayText(R"("/a\\$b/100%%" %F)"), "/a$b/100% ");
    // What we write reads back as the folder it came from.
    const std::string hostile = "/tmp/a \"b\" $c `d` \\e %f;|&";
    EXPECT_EQ(ExecDisplayText(QuoteExecArgument(hostile)), hostile);
}

class MimeTypes : public AssocEnvTest {};

TEST_F(MimeTypes, BuiltInTableWithoutGlobTables) {
    EXPECT_EQ(MimeTypeOfExtension("jpg"), "image/jpeg");
    EXPECT_EQ(MimeTypeOfExtension("JPE"), "image/jpeg");
    EXPECT_EQ(MimeTypeOfExtension("dib"), "image/bmp");
    EXPECT_EQ(MimeTypeOfExtension("nef"), "image/x-nikon-nef");
    EXPECT_EQ(MimeTypeOfExtension("psp"), "image/x-psp");
}

TEST_F(MimeTypes, GlobTablesDecide) {
    Put(systemData() + "mime/globs2",
        "# comment\n"
        "50:image/jpeg:*.jpg\n"
        "50:application/vnd.visio:*.vst\n"
        "50:image/x-tga:*.vst\n"
        "50:image/x-old:*.abc\n"
        "80:image/x-better:*.abc\n"
        "50:image/x-masked:*.msk\n"
        "50:image/x-upper:*.UPC:cs\n"
        "50:image/x-anycase:*.ANY\n");
    // The user's table hides the system's globs of one type and adds its own.
    Put(dataHome() + "mime/globs2", "0:image/x-masked:__NOGLOBS__\n60:image/x-mine:*.msk\n");
    EXPECT_EQ(MimeTypeOfExtension("jpg"), "image/jpeg");
    EXPECT_EQ(MimeTypeOfExtension("vst"), "image/x-tga");     // equal weights: the picture type
    EXPECT_EQ(MimeTypeOfExtension("abc"), "image/x-better");  // the higher weight
    EXPECT_EQ(MimeTypeOfExtension("msk"), "image/x-mine");
    EXPECT_EQ(MimeTypeOfExtension("upc"), "image/x-upc");  // a case-sensitive glob misses
    EXPECT_EQ(MimeTypeOfExtension("any"), "image/x-anycase");
    EXPECT_EQ(MimeTypeOfExtension("gif"), "image/gif");    // the tables miss it: the built-in one
    EXPECT_EQ(MimeTypeOfExtension("zzz"), "image/x-zzz");  // nobody knows it
    // A changed table is read again.
    Put(systemData() + "mime/globs2", "50:image/x-sleepy:*.zzz\n");
    EXPECT_EQ(MimeTypeOfExtension("zzz"), "image/x-sleepy");
}

class Registration : public AssocEnvTest {
protected:
    std::string EntryText() const { return Get(OurDesktopEntryPath()).value_or(""); }
    void InstallApp(const std::string& dir, const std::string& id, const std::string& body) {
        Put(dir + "applications/" + id, "[Desktop Entry]\nType=Application\n" + body);
    }
};

TEST_F(Registration, RegisterMakesUsTheDefault) {
    EXPECT_FALSE(IsAssociatedWithUs("jpg"));
    ASSERT_TRUE(RegisterFileType("jpg"));
    EXPECT_EQ(UserMimeAppsPath(), configHome() + "mimeapps.list");
    EXPECT_EQ(MimeAppsText(),
              "[Default Applications]\nimage/jpeg=zalvisoma.desktop;\n\n"
              "[Added Associations]\nimage/jpeg=zalvisoma.desktop;\n");
    const std::string entry = EntryText();
    EXPECT_NE(entry.find("MimeType=image/jpeg;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + programDir() + "zalvisoma\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("X-ZalVisoma-Type-jpg=翠屿画坊JPEG图像\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name=使用翠屿查看"), std::string::npos) << entry;
    EXPECT_TRUE(IsAssociatedWithUs("jpg"));
    EXPECT_TRUE(IsAssociatedWithUs("jpeg"));  // the same type
    EXPECT_FALSE(IsAssociatedWithUs("png"));
    EXPECT_EQ(GetCurrentHandler("jpg"), "翠屿观图");

    // Registering again changes nothing.
    const std::string list = MimeAppsText();
    ASSERT_TRUE(RegisterFileType("jpg"));
    EXPECT_EQ(MimeAppsText(), list);
    EXPECT_EQ(EntryText(), entry);
}

TEST_F(Registration, OtherContentOfMimeAppsListStays) {
    const std::string before =
        "# my associations\n"
        "[Added Associations]\n"
        "text/plain=gedit.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/plain=gedit.desktop;\n"
        "image/jpeg = eog.desktop;zalvisoma.desktop;\n"
        "# keep me\n"
        "video/mp4=vlc.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "image/jpeg=zalvisoma.desktop;other.desktop;\n"
        "[X-Custom]\n"
        "Anything=at all\n";
    Put(configHome() + "mimeapps.list", before);
    ASSERT_TRUE(RegisterFileType("jpg"));
    EXPECT_EQ(MimeAppsText(),
              "# my associations\n"
              "[Added Associations]\n"
              "text/plain=gedit.desktop;\n"
              "image/jpeg=zalvisoma.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "text/plain=gedit.desktop;\n"
              "image/jpeg=zalvisoma.desktop;eog.desktop;\n"
              "# keep me\n"
              "video/mp4=vlc.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "image/jpeg=other.desktop;\n"
              "[X-Custom]\n"
              "Anything=at all\n");
    EXPECT_TRUE(IsAssociatedWithUs("jpg"));

    // Removing takes out only our id: the former choice is the choice again.
    ASSERT_TRUE(UnregisterFileType("jpg"));
    EXPECT_NE(MimeAppsText().find("image/jpeg=eog.desktop;\n# keep me"), std::string::npos) << MimeAppsText();
    EXPECT_EQ(MimeAppsText().find("zalvisoma"), std::string::npos) << MimeAppsText();
    EXPECT_FALSE(IsAssociatedWithUs("jpg"));
}

TEST_F(Registration, RepeatedGroupsAndKeysAreReadAsTheDesktopReadsThem) {
    InstallApp(systemData(), "eog.desktop", "Name=Eye of GNOME\nExec=eog %U\n");
    // The later of two lines wins, and a group given twice is one group.
    Put(configHome() + "mimeapps.list",
        "[Default Applications]\n  image/png=zalvisoma.desktop;\n\n[Other]\nx=y\n\n"
        "[Default Applications]\nimage/png = eog.desktop;\n");
    EXPECT_EQ(GetCurrentHandler("png"), "Eye of GNOME");
    ASSERT_TRUE(RegisterFileType("png"));
    EXPECT_TRUE(IsAssociatedWithUs("png"));
    EXPECT_EQ(MimeAppsText(),
              "[Default Applications]\n\n[Other]\nx=y\n\n"
              "[Default Applications]\nimage/png=zalvisoma.desktop;eog.desktop;\n\n"
              "[Added Associations]\nimage/png=zalvisoma.desktop;\n");
    ASSERT_TRUE(UnregisterFileType("png"));
    EXPECT_EQ(MimeAppsText(),
              "[Default Applications]\n\n[Other]\nx=y\n\n[Default Applications]\nimage/png=eog.desktop;\n");
}

TEST_F(Registration, ChoiceInOtherLetterCaseIsNotOurs) {
    ASSERT_TRUE(RegisterFileType("jpg"));
    Put(configHome() + "mimeapps.list", "[Default Applications]\nimage/jpeg=ZALVISOMA.DESKTOP;\n");
    EXPECT_FALSE(IsAssociatedWithUs("jpg"));
    Put(configHome() + "mimeapps.list", "[Default Applications]\nimage/jpeg=zalvisoma.desktop;\n");
    EXPECT_TRUE(IsAssociatedWithUs("jpg"));
    // Our id named, but our entry does not list the type.
    Put(configHome() + "mimeapps.list", "[Default Applications]\nimage/png=zalvisoma.desktop;\n");
    EXPECT_FALSE(IsAssociatedWithUs("png"));
}

TEST_F(Registration, UnregisterKeepsAnotherProgramsChoice) {
    InstallApp(systemData(), "gimp.desktop", "Name=GNU Image Manipulation Program\nExec=gimp %U\n");
    ASSERT_TRUE(RegisterFileType("gif"));
    ASSERT_TRUE(RegisterFileType("png"));
    // The user then chose another program for PNG pictures.
    Put(configHome() + "mimeapps.list",
        "[Default Applications]\nimage/png=gimp.desktop;\nimage/gif=zalvisoma.desktop;\n");
    EXPECT_FALSE(IsAssociatedWithUs("png"));
    EXPECT_EQ(GetCurrentHandler("png"), "GNU Image Manipulation Program");

    EXPECT_TRUE(UnregisterFileType("png"));
    EXPECT_EQ(MimeAppsText(), "[Default Applications]\nimage/png=gimp.desktop;\nimage/gif=zalvisoma.desktop;\n");
    const std::string entry = EntryText();
    EXPECT_EQ(entry.find("image/png"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=image/gif;\n"), std::string::npos) << entry;
    EXPECT_TRUE(IsAssociatedWithUs("gif"));

    // With its last type our entry goes.
    EXPECT_TRUE(UnregisterFileType("gif"));
    EXPECT_FALSE(FileExists(OurDesktopEntryPath()));
    EXPECT_EQ(MimeAppsText(), "[Default Applications]\nimage/png=gimp.desktop;\n");
    // No choice for the type at all.
    EXPECT_FALSE(UnregisterFileType("tga"));
}

TEST_F(Registration, ExtensionsSharingATypeStayOursWhileOneIsRegistered) {
    ASSERT_TRUE(RegisterFileType("bmp"));
    ASSERT_TRUE(RegisterFileType("dib"));
    ASSERT_TRUE(UnregisterFileType("dib"));
    EXPECT_TRUE(IsAssociatedWithUs("bmp"));
    EXPECT_NE(MimeAppsText().find("image/bmp=zalvisoma.desktop;"), std::string::npos);
    EXPECT_EQ(EntryText().find("X-ZalVisoma-Type-dib"), std::string::npos);
    ASSERT_TRUE(UnregisterFileType("bmp"));
    EXPECT_FALSE(IsAssociatedWithUs("bmp"));
    EXPECT_EQ(MimeAppsText().find("zalvisoma"), std::string::npos) << MimeAppsText();
}

TEST_F(Registration, CurrentHandlerFollowsTheLookupOrder) {
    EXPECT_EQ(GetCurrentHandler("png"), "未知");

    // A system default whose entry has no name shows its command.
    InstallApp(systemData(), "x.desktop", "Exec=\"/opt/x y/x\" %f\n");
    Put(systemConfig() + "mimeapps.list", "[Default Applications]\nimage/png=x.desktop;\n");
    EXPECT_EQ(GetCurrentHandler("png"), "/opt/x y/x ");

    // The user's file comes first; an id that is not installed is passed over.
    InstallApp(dataHome(), "viewer.desktop", "Name=Picture Viewer\nExec=viewer %f\n");
    Put(configHome() + "mimeapps.list", "[Default Applications]\nimage/png=missing.desktop;viewer.desktop;\n");
    EXPECT_EQ(GetCurrentHandler("png"), "Picture Viewer");

    // A hidden entry of the user's hides the installed one.
    InstallApp(dataHome(), "x.desktop", "Hidden=true\n");
    Put(configHome() + "mimeapps.list", "");
    EXPECT_EQ(GetCurrentHandler("png"), "x.desktop");

    // The older defaults.list is read last; nothing installed names only the id.
    Put(systemData() + "applications/defaults.list", "[Default Applications]\nimage/gif=kde4-gwenview.desktop\n");
    EXPECT_EQ(GetCurrentHandler("gif"), "kde4-gwenview.desktop");
    InstallApp(systemData(), "kde4/gwenview.desktop", "Name=Gwenview\nExec=gwenview %U\n");
    EXPECT_EQ(GetCurrentHandler("gif"), "Gwenview");
}

TEST_F(Registration, CurrentHandlerNameInTheUsersLanguage) {
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    InstallApp(systemData(), "v.desktop", "Name=Viewer\nName[zh]=看图\nName[zh_CN]=\nName[fr]=Visionneuse\nExec=v\n");
    Put(configHome() + "mimeapps.list", "[Default Applications]\nimage/png=v.desktop;\n");
    const std::pair<const char*, const char*> cases[] = {
        {"zh_CN.UTF-8", "看图"}, {"fr_FR@euro", "Visionneuse"}, {"de_DE.UTF-8", "Viewer"}, {"C", "Viewer"}};
    for (const auto& [locale, name] : cases) {
        ::setenv("LC_ALL", locale, 1);
        EXPECT_EQ(GetCurrentHandler("png"), name) << locale;
    }
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST_F(Registration, DesktopDatabaseIsToldOfChanges) {
    // A stand-in for update-desktop-database that records its arguments.
    const std::string bin = scratch("bin/");
    const std::string record = scratch("told.txt");
    Put(bin + "update-desktop-database",
        "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + record + "'\necho >> '" + record + "'\n");
    ASSERT_EQ(::chmod((bin + "update-desktop-database").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    ASSERT_TRUE(RegisterFileType("png"));
    ASSERT_TRUE(UnregisterFileType("png"));
    EXPECT_FALSE(UnregisterFileType("gif"));  // nothing changed: nothing to tell
    ::setenv("PATH", savedPath.c_str(), 1);
    const std::string line = "-q|" + dataHome() + "applications|\n";
    EXPECT_EQ(Get(record).value_or(""), line + line);
}

TEST_F(Registration, SisterEditorVerb) {
    EXPECT_FALSE(HasShellVerb(".png", kEditorVerbText));
    InstallApp(systemData(), "zalstudio.desktop",
               "Name=ZalStudio\nExec=ZalStudio %f\nMimeType=image/png;image/jpeg;\n");
    EXPECT_TRUE(HasShellVerb(".png", kEditorVerbText));
    EXPECT_TRUE(HasShellVerb(".JPE", kEditorVerbText));
    EXPECT_FALSE(HasShellVerb(".gif", kEditorVerbText));
    EXPECT_FALSE(HasShellVerb(".png", "打开"));
    InstallApp(systemData(), "zalstudio.desktop", "Name=ZalStudio\nMimeType=image/png;\n");
    EXPECT_FALSE(HasShellVerb(".png", kEditorVerbText));  // nothing to run
}

TEST_F(Registration, ReadOnlyConfigFolderFails) {
    // A config folder that cannot be made (its parent is a file) fails like a read-only one, for
    // any user.
    Put(scratch("blocker"), "x");
    ::setenv("XDG_CONFIG_HOME", scratch("blocker/config").c_str(), 1);
    EXPECT_FALSE(RegisterFileType("jpg"));
    EXPECT_FALSE(FileExists(OurDesktopEntryPath()));
    EXPECT_FALSE(IsAssociatedWithUs("jpg"));

    if (::geteuid() != 0) {
        ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
        ASSERT_EQ(::chmod(configHome().c_str(), 0555), 0);
        EXPECT_FALSE(RegisterFileType("jpg"));
        ::chmod(configHome().c_str(), 0755);
    }
}

TEST_F(Registration, UnreadableMimeAppsListIsNeverOverwritten) {
    // A folder in the file's place cannot be read as a file.
    ForceDirectories(configHome() + "mimeapps.list/");
    EXPECT_FALSE(RegisterFileType("png"));
    EXPECT_FALSE(UnregisterFileType("png"));
    EXPECT_TRUE(DirectoryExists(configHome() + "mimeapps.list"));
}

TEST_F(Registration, LinkedMimeAppsListStaysALink) {
    Put(scratch("dotfiles/mimeapps.list"), "[Default Applications]\ntext/plain=gedit.desktop;\n");
    ASSERT_EQ(::symlink(scratch("dotfiles/mimeapps.list").c_str(), (configHome() + "mimeapps.list").c_str()), 0);
    ASSERT_TRUE(RegisterFileType("png"));
    struct stat st {};
    ASSERT_EQ(::lstat((configHome() + "mimeapps.list").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(Get(scratch("dotfiles/mimeapps.list")).value_or("").find("image/png=zalvisoma.desktop;"),
              std::string::npos);
}

TEST_F(Registration, OurEntryPassesTheDesktopEntryValidator) {
    ZV_REQUIRE_TOOL("desktop-file-validate");
    AppPath = scratch("a b\"c$d`e\\f%g;h/");
    ASSERT_TRUE(RegisterFileType("jpg"));
    ASSERT_TRUE(RegisterFileType("psp"));
    const std::string report = scratch("validate.txt");
    EXPECT_EQ(test::RunTool({"desktop-file-validate", OurDesktopEntryPath()}, report), 0) << Get(report).value_or("");
    EXPECT_EQ(Get(report).value_or(""), "");
}

// The whole way through the desktop's own library: GLib reads our entry, finds the program in a
// folder with a hostile name, makes it the default and starts it with the file as one argument.
TEST_F(Registration, DesktopLibraryStartsUsFromAHostileFolder) {
    ZV_REQUIRE_TOOL("gio");
    // GLib checks the program of an Exec line before it reads "%%", so a '%' in the folder name
    // makes GLib reject the entry; the quoting of '%' is covered above.
    const std::string folder = scratch("a b\"c$HOME`id`\\d 'e';|&\nf/");
    ForceDirectories(folder);
    const std::string out = scratch("args.txt");
    // The arguments appear under their name only once they are all written.
    Put(folder + "zalvisoma",
        "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + out + ".part' && mv '" + out + ".part' '" + out + "'\n");
    ASSERT_EQ(::chmod((folder + "zalvisoma").c_str(), 0755), 0);
    AppPath = folder;
    ASSERT_TRUE(RegisterFileType("jpg"));

    const std::string mimeOut = scratch("mime.txt");
    ASSERT_EQ(test::RunTool({"gio", "mime", "image/jpeg"}, mimeOut), 0);
    const std::string report = Get(mimeOut).value_or("");
    EXPECT_NE(report.find("Default application for “image/jpeg”: zalvisoma.desktop"), std::string::npos) << report;

    const std::string picture = scratch("my photo $x.jpg");
    Put(picture, "");
    ASSERT_EQ(test::RunTool({"gio", "launch", OurDesktopEntryPath(), picture}), 0);
    std::optional<std::string> args;
    for (int i = 0; i < 100 && !(args = Get(out)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(args.has_value()) << "the program was not started";
    EXPECT_EQ(*args, "1|" + picture + "|");
}

TEST_F(Registration, TypeTheDesktopDoesNotKnowIsDefinedWhileRegistered) {
    ZV_REQUIRE_TOOL("update-mime-database");
    const std::string package = dataHome() + "mime/packages/zalvisoma.xml";
    ASSERT_TRUE(RegisterFileType("jpg"));  // a type every desktop knows is never defined again
    EXPECT_FALSE(FileExists(package));
    ASSERT_TRUE(RegisterFileType("psp"));
    ASSERT_TRUE(RegisterFileType("cut"));
    const std::string xml = Get(package).value_or("");
    EXPECT_NE(xml.find("<mime-type type=\"image/x-psp\">\n    <comment>翠屿画坊PSP图像</comment>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<glob pattern=\"*.cut\"/>"), std::string::npos) << xml;
    EXPECT_NE(Get(dataHome() + "mime/globs2").value_or("").find(":image/x-psp:*.psp"), std::string::npos);
    EXPECT_EQ(MimeTypeOfExtension("psp"), "image/x-psp");
    EXPECT_TRUE(IsAssociatedWithUs("psp"));

    if (test::HaveTool("gio")) {
        // The desktop's own library now knows such a file and opens it with us.
        Put(programDir() + "zalvisoma", "#!/bin/sh\n");
        ASSERT_EQ(::chmod((programDir() + "zalvisoma").c_str(), 0755), 0);
        Put(scratch("picture.psp"), std::string("\x7f\x01\x02binary", 9));
        const std::string info = scratch("info.txt");
        ASSERT_EQ(test::RunTool({"gio", "info", "-a", "standard::content-type", scratch("picture.psp")}, info), 0);
        EXPECT_NE(Get(info).value_or("").find("standard::content-type: image/x-psp"), std::string::npos)
            << Get(info).value_or("");
        ASSERT_EQ(test::RunTool({"gio", "mime", "image/x-psp"}, info), 0);
        EXPECT_NE(Get(info).value_or("").find(": zalvisoma.desktop"), std::string::npos) << Get(info).value_or("");
    }

    ASSERT_TRUE(UnregisterFileType("psp"));
    EXPECT_EQ(Get(package).value_or("").find("psp"), std::string::npos);
    EXPECT_EQ(Get(dataHome() + "mime/globs2").value_or("").find("*.psp"), std::string::npos);
    EXPECT_EQ(MimeTypeOfExtension("psp"), "image/x-psp");
    ASSERT_TRUE(UnregisterFileType("cut"));
    EXPECT_FALSE(FileExists(package));
}

// A type named by the built-in table counts as known only where a database defines it; without the
// database compiler such a type is neither written nor offered.
TEST_F(Registration, TypeNoDatabaseDefinesGetsOurDefinitionOrIsNotWritten) {
    ZV_REQUIRE_TOOL("update-mime-database");
    const std::string package = dataHome() + "mime/packages/zalvisoma.xml";
    Put(systemData() + "mime/types", "image/jpeg\nimage/png\n");
    ASSERT_TRUE(RegisterFileType("jpg"));
    EXPECT_FALSE(FileExists(package));
    ASSERT_TRUE(RegisterFileType("rle"));  // image/rle: in the built-in table, not in this database
    EXPECT_NE(Get(package).value_or("").find("<mime-type type=\"image/rle\">"), std::string::npos);
    EXPECT_NE(Get(package).value_or("").find("<glob pattern=\"*.rle\"/>"), std::string::npos);

    // No compiler: a type that would need our definition is refused before anything is written.
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", scratch("nobin").c_str(), 1);
    const std::string before = MimeAppsText();
    EXPECT_FALSE(CanRegisterFileType("win"));
    EXPECT_FALSE(RegisterFileType("win"));
    EXPECT_TRUE(CanRegisterFileType("png"));
    EXPECT_TRUE(RegisterFileType("png"));
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(MimeAppsText().find("image/x-win"), std::string::npos);
    EXPECT_NE(MimeAppsText().find("image/png=zalvisoma.desktop"), std::string::npos);
    EXPECT_FALSE(IsAssociatedWithUs("win"));
}

// A batch tells the desktop once for all its types.
TEST_F(Registration, SeveralTypesTellTheDesktopOnce) {
    const std::string bin = scratch("bin/");
    const std::string log = scratch("tool.log");
    Put(bin + "update-desktop-database", "#!/bin/sh\necho run >> '" + log + "'\n");
    ASSERT_EQ(::chmod((bin + "update-desktop-database").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    std::string failed = "x";
    const bool ok = RegisterFileTypes({"jpg", "png", "gif"}, failed);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(failed, "");
    EXPECT_EQ(Get(log).value_or(""), "run\n");
    for (const char* e : {"jpg", "png", "gif"}) EXPECT_TRUE(IsAssociatedWithUs(e)) << e;
}

class TipSwitch : public AssocEnvTest {};

TEST_F(TipSwitch, KeptInTheSettingsFolder) {
    // The per-user config folder, for an installed program and for a build folder alike.
    EXPECT_EQ(ReadTipRelatedShow(), "1");
    ASSERT_TRUE(WriteTipRelatedShow("0"));
    EXPECT_EQ(ReadTipRelatedShow(), "0");
    EXPECT_NE(Get(configHome() + "ZalVisoma/ZalStudio.ini").value_or("").find("bShow=0"), std::string::npos);
    EXPECT_FALSE(FileExists(programDir() + "ZalStudio.ini"));

    // A portable install keeps it beside the program, starting from the per-user copy.
    test::WriteFile(programDir() + "portable", "");
    EXPECT_EQ(ReadTipRelatedShow(), "0");
    ASSERT_TRUE(WriteTipRelatedShow("1"));
    EXPECT_EQ(ReadTipRelatedShow(), "1");
    EXPECT_NE(Get(programDir() + "ZalStudio.ini").value_or("").find("bShow=1"), std::string::npos);
    EXPECT_NE(Get(configHome() + "ZalVisoma/ZalStudio.ini").value_or("").find("bShow=0"), std::string::npos);
    ::unlink((programDir() + "portable").c_str());
}

}  // namespace
}  // namespace zv
