/*
 * Pins down the behaviour of the basic class library: path and number helpers, streams, string
 * lists, text decoding, ini files and atomic file replacement. The ini and file tests work in a
 * temporary folder and judge a write by what a new object or a plain read finds on disk
 * afterwards, not by the state of the object that wrote it. Many cases cover input that is
 * malformed, too large or past the end, where the helpers fall back to a default and the stream
 * and list classes raise.
 */
#include <gtest/gtest.h>

#include "platform/classes/encoding.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/safefile.h"
#include "platform/classes/streams.h"
#include "platform/classes/stringlist.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"

using namespace zv;

TEST(NameHelpers, SplitOnSlashOnly) {
    struct Case {
        const char* path;
        const char* ext;
        const char* dir;
        const char* name;
    };
    // Only a dot after the last slash starts an extension, so "b.d" in a folder name does not
    // count, and a trailing dot gives the extension ".". A backslash or a colon is an ordinary
    // character of the name.
    const Case cases[] = {
        {"/a/b/photo.JPG", ".JPG", "/a/b/", "photo.JPG"},
        {"/a/b.d/photo", "", "/a/b.d/", "photo"},
        {"/a/b/photo.jpeg.txt", ".txt", "/a/b/", "photo.jpeg.txt"},
        {"/a/b/photo.", ".", "/a/b/", "photo."},
        {"C:\\x\\y.png", ".png", "", "C:\\x\\y.png"},
        {"name", "", "", "name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(ChangeFileExt("/a.b/c.tif", ".jpg"), "/a.b/c.jpg");
    // With no extension in the name the new one is appended; the dot in the folder "a.b" must not
    // be taken for its start.
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".jpg"), "/a.b/c.jpg");
    EXPECT_EQ(UpperCase("abc.jpg翠"), "ABC.JPG翠");
}

TEST(NameHelpers, NumbersAndDefaults) {
    EXPECT_EQ(StrToIntDef("42", 0), 42);
    EXPECT_EQ(StrToIntDef(" -7 ", 0), -7);
    // A leading "$" marks hexadecimal: 1F is 16 + 15 = 31.
    EXPECT_EQ(StrToIntDef("$1F", 0), 31);
    EXPECT_EQ(StrToIntDef("12abc", 5), 5);
    EXPECT_EQ(StrToIntDef("", 5), 5);
    // The number is well formed but does not fit in 32 bits, so the default comes back and not a
    // wrapped value.
    EXPECT_EQ(StrToIntDef("99999999999", 5), 5);
    EXPECT_EQ(ExpandFileName("/a/b/../c/./d.jpg"), "/a/c/d.jpg");
}

TEST(Streams, ShortReadsAndBounds) {
    TMemoryStream m;
    const char data[] = "hello";
    m.WriteBuffer(data, 5);
    m.SetPosition(2);
    char buf[8] = {};
    // From position 2 only three of the five bytes are left. Read returns the short count, whereas
    // ReadBuffer below raises when it cannot deliver the full amount.
    EXPECT_EQ(m.Read(buf, 8), 3);
    m.SetPosition(4);
    try {
        m.ReadBuffer(buf, 2);
        FAIL() << "ReadBuffer past the end must raise";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    m.Seek(100, soBeginning);  // past the end is allowed; reading there gives nothing
    EXPECT_EQ(m.Read(buf, 1), 0);
    // Position 100 lies 95 bytes past the end, yet the remainder is reported as 0 and not as a
    // negative number.
    EXPECT_EQ(m.Remaining(), 0);
    EXPECT_THROW(TFileStream("/nonexistent/x", fmOpenRead), EFOpenError);
}

TEST(StringList, SortFoldsCaseAndLookupIsExact) {
    TStringList l;
    for (const char* s : {"b.JPG", "a.png", "C.gif", "A.png", "B.jpg"}) l.Add(s);
    l.Sort();
    // Names that differ only in case are put in a fixed order, capitals first. The input has
    // "a.png" before "A.png", so merely keeping the input order would fail here.
    const std::vector<std::string> want = {"A.png", "a.png", "B.jpg", "b.JPG", "C.gif"};
    EXPECT_EQ(l.Items(), want);
    EXPECT_EQ(l.IndexOf("b.jpg"), -1);
    EXPECT_EQ(l.IndexOf("b.JPG"), 3);
    EXPECT_EQ(l.IndexOfText("c.GIF"), 4);
    EXPECT_THROW(l.Strings(5), EListError);
    // The text mixes both line endings and ends without one; the last line still counts.
    l.SetText("x=1\r\ny=2\nz");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Values("Y"), "2");
}

TEST(Encoding, Utf8KeptGbkDecoded) {
    EXPECT_EQ(DecodeText("翠屿观图"), "翠屿观图");
    // The byte order mark is dropped and is not part of the decoded text.
    EXPECT_EQ(DecodeText("\xEF\xBB\xBF"
                         "abc"),
              "abc");
    // "相框" in GBK.
    EXPECT_EQ(DecodeText("\xCF\xE0\xBF\xF2"), "相框");
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));  // overlong
}

TEST(IniFile, ProfileRules) {
    test::TempDir dir;
    const std::string path = dir.file("ZalVisomaConfig.ini");
    test::WriteFile(
        path,
        "; settings\n[Frame]\nRandom = 1\nBad=12x\nQuoted=\"a b\"\n\n[FileOption]\nLastCopyDir=/home/u/Pictures\n"
        "[Other]\nKeep=yes\n");
    {
        // The inner scope ends the first object's life before the file is opened again, so the
        // values below come from disk.
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("frame", "RANDOM", 0), 1);
        // "12x" is not a number as a whole, so the default is returned and not 12.
        EXPECT_EQ(ini.ReadInteger("Frame", "Bad", 7), 7);
        EXPECT_EQ(ini.ReadInteger("Frame", "Missing", -1), -1);
        EXPECT_EQ(ini.ReadString("Frame", "Quoted", ""), "a b");
        EXPECT_TRUE(ini.ReadBool("Frame", "Random", false));
        EXPECT_EQ(ini.ReadString("fileoption", "lastcopydir", ""), "/home/u/Pictures");
        ini.WriteString("FileOption", "LastCopyDir", "/tmp/新");
        ini.WriteInteger("New", "Value", 3);
    }
    TMemIniFile again(path);
    EXPECT_EQ(again.ReadString("FileOption", "LastCopyDir", ""), "/tmp/新");
    EXPECT_EQ(again.ReadString("Other", "Keep", ""), "yes");
    EXPECT_EQ(again.ReadInteger("Frame", "Random", 0), 1);
    EXPECT_EQ(again.ReadInteger("New", "Value", 0), 3);
    const auto text = test::ReadFile(path);
    // Changing values must leave the user's comment lines in the file.
    EXPECT_NE(std::string(text.begin(), text.end()).find("; settings"), std::string::npos);
}

TEST(IniFile, GbkFileReadsAndMemIniWritesOnlyOnUpdate) {
    test::TempDir dir;
    const std::string path = dir.file("ZalVisoma.ini");
    test::WriteFile(path, std::string("[MaskFrame]\nFrameName=\xCF\xE0\xBF\xF2.nlf\n"));
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("MaskFrame", "FrameName", ""), "相框.nlf");
    ini.WriteInteger("MaskFrame", "LastFrameIndex", 4);
    // A second object reads the file itself and still gets the default -1, which shows that the
    // change so far exists only in memory.
    EXPECT_EQ(TMemIniFile(path).ReadInteger("MaskFrame", "LastFrameIndex", -1), -1);
    ini.UpdateFile();
    TMemIniFile after(path);
    EXPECT_EQ(after.ReadInteger("MaskFrame", "LastFrameIndex", -1), 4);
    EXPECT_EQ(after.ReadString("MaskFrame", "FrameName", ""), "相框.nlf");
}

TEST(SafeFile, FailedWriteKeepsOriginal) {
    test::TempDir dir;
    const std::string path = dir.file("photo.bin");
    test::WriteFile(path, "original");
    EXPECT_THROW(ReplaceFileAtomic(path,
                                   [](TFileStream& out) {
                                       // The callback fails after part of the data is written. Its
                                       // exception has to reach the caller, and the old content
                                       // has to survive.
                                       out.WriteBuffer("par", 3);
                                       throw EWriteError("disk full");
                                   }),
                 EWriteError);
    const auto kept = test::ReadFile(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "original");
    WriteFileAtomic(path, "new");
    const auto now = test::ReadFile(path);
    EXPECT_EQ(std::string(now.begin(), now.end()), "new");
    // No temporary file is left behind.
    EXPECT_EQ(test::RunShell("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1"), 0);
}
