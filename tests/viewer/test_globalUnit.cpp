/*
 * Checks the viewer's shared helpers: fitting a size into a box, copying and sharing bitmaps, the
 * picture cache, the test of file extensions and the folder list. The bitmap tests compare
 * addresses as well as pixels, because who holds which object is part of what they check.
 * SharedImages works on the state behind Viewer(), so it creates the images before using them and
 * frees them at the end; the other tests keep to local objects and temporary folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"
#include "viewer/globalUnit.h"

using namespace zv;

// The tighter side sets the scale, fractions are dropped and a picture that fits is not enlarged.
// For 4000x3000 in 1000x700 the height binds: 4000 * 700 / 3000 = 933.3, so 933 by 700. A very
// thin picture can reach zero: 1 * 700 / 10000 gives width 0, which callers must be ready for.
TEST(FitSize, Table) {
    struct Case {
        int w, h, bw, bh, ow, oh;
    };
    const Case cases[] = {
        {100, 50, 200, 200, 100, 50},   {100, 50, 100, 100, 100, 50},      {400, 100, 200, 200, 200, 50},
        {100, 400, 200, 200, 50, 200},  {4000, 3000, 1000, 700, 933, 700}, {1, 10000, 1000, 700, 0, 700},
        {200, 200, 200, 200, 200, 200},
    };
    for (const Case& c : cases) {
        // No row expects -1, so an output that FitSize leaves unwritten fails even in the row that
        // expects 0.
        int ow = -1, oh = -1;
        FitSize(c.w, c.h, c.bw, c.bh, ow, oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
    }
}

TEST(AssignBitmap, EmptySourceLeavesNil) {
    std::unique_ptr<TBitmap> dest = std::make_unique<TBitmap>(3, 3);
    // One zero dimension is enough to make a bitmap count as empty, whatever the other one is.
    TBitmap zeroWide(0, 10);
    AssignBitmap(dest, &zeroWide);
    EXPECT_EQ(dest, nullptr);
    AssignBitmap(dest, nullptr);
    EXPECT_EQ(dest, nullptr);

    TBitmap src = test::NoiseBitmap(4, 2, TPixelFormat::pf24bit, 9);
    AssignBitmap(dest, &src);
    ASSERT_NE(dest, nullptr);
    TBitmap* same = dest.get();
    TBitmap other = test::NoiseBitmap(5, 5, TPixelFormat::pf24bit, 10);
    AssignBitmap(dest, &other);
    EXPECT_EQ(dest.get(), same);  // the object stays, its picture is replaced
    EXPECT_TRUE(dest->SameContent(other));
    // The same size, format and seed must give the same noise again, so this shows that src was
    // not touched when dest was refilled.
    EXPECT_TRUE(src.SameContent(test::NoiseBitmap(4, 2, TPixelFormat::pf24bit, 9)));
}

TEST(SharedImages, CreateRotateFree) {
    CreateSharedImages();
    ASSERT_TRUE(Viewer().CurrentBitmap && Viewer().GifImage && Viewer().SlideGifImage);
    EXPECT_EQ(Viewer().CurrentBitmap->PixelFormat(), TPixelFormat::pf24bit);
    RotateCurrentImage(90);  // empty: nothing happens
    Viewer().CurrentBitmap.Edit() = TBitmap();
    Viewer().CurrentBitmap.Edit().SetPixelFormat(TPixelFormat::pf24bit);
    Viewer().CurrentBitmap.Edit().SetSize(3, 2);
    TBitmap before;
    // A deep copy is needed here, since a pointer to the current bitmap would follow the rotation
    // and compare the picture with itself.
    before.Assign(*Viewer().CurrentBitmap);
    RotateCurrentImage(180);
    EXPECT_TRUE(Viewer().CurrentBitmap->SameContent(before));
    // A quarter turn swaps the sides, so 3 by 2 becomes 2 by 3.
    RotateCurrentImage(90);
    EXPECT_EQ(Viewer().CurrentBitmap->Width(), 2);
    FreeSharedImages();
    // Freeing twice must do no harm.
    FreeSharedImages();
    EXPECT_EQ(Viewer().CurrentBitmap, nullptr);
}

TEST(CurrentBitmap, ASharedPictureIsCopiedBeforeAnyChange) {
    TImageArray cache;
    cache.SetLength(2);
    const TBitmap pic = test::NoiseBitmap(5, 3, TPixelFormat::pf24bit, 4);
    cache.Assign(0, &pic);
    TCurrentBitmap current;
    current.Share(cache.Get(0));
    // Equal addresses show that Share takes the slot's object without copying it.
    EXPECT_EQ(current.get(), cache.Get(0).get());
    // A change goes to a copy of its own; the slot's picture is as it was.
    current.Edit().PutPixel(0, 0, clRed);
    EXPECT_NE(current.get(), cache.Get(0).get());
    EXPECT_TRUE(cache.Get(0)->SameContent(pic));
    EXPECT_EQ(current->GetPixel(0, 0), clRed);

    // Once put into a slot the window's picture is shared again: the next change copies it too.
    cache.Put(1, current.Shared());
    // Slot 1 keeps this object alive after the window moves to its copy, so the address stays
    // valid for the comparison below.
    const TBitmap* own = current.get();
    EXPECT_EQ(cache.Get(1).get(), own);
    current.Edit().PutPixel(1, 0, clBlue);
    EXPECT_NE(current.get(), own);
    EXPECT_NE(cache.Get(1)->GetPixel(1, 0), clBlue);

    // A picture of its own is replaced in the same object; an empty shared one is none.
    TBitmap& edited = current.Edit();
    current = std::make_unique<TBitmap>(7, 2);
    EXPECT_EQ(current.get(), &edited);
    EXPECT_EQ(edited.Width(), 7);
    current.Share(std::make_shared<const TBitmap>());
    EXPECT_EQ(current, nullptr);
}

TEST(ImageCache, SlotsFollowTheAssignRuleAndOutliveReplacement) {
    TImageArray cache;
    cache.SetLength(3);
    TBitmap pic = test::NoiseBitmap(4, 4, TPixelFormat::pf24bit, 2);
    cache.Assign(1, &pic);
    // The returned holder shares ownership, which keeps the picture alive once its slot is
    // emptied.
    TCachedBitmap held = cache.Get(1);
    ASSERT_TRUE(held);
    TBitmap empty;
    cache.Assign(1, &empty);
    EXPECT_FALSE(cache.IsCached(1));
    EXPECT_TRUE(held->SameContent(pic));  // a reader's copy survives the slot being emptied
    EXPECT_FALSE(cache.Get(7));
    // An index outside the array is ignored on writing and does not grow the cache; on reading it
    // gives null, as with 7 above.
    cache.Assign(-1, &pic);
    EXPECT_EQ(cache.Length(), 3);
}

// Only the text after the last dot of the file name counts, in either case: "photo.jpeg.txt" is
// judged as .txt, and the dot in "/x.jpg/readme" belongs to a folder.
TEST(SupportedTypes, Table) {
    struct Case {
        const char* name;
        bool supported;
    };
    const Case cases[] = {
        {"photo.jpeg.txt", false}, {"photo.", false}, {"photo.Jpe", true}, {"IMG.dng", true},        {"a.JPG", true},
        {"b.rgba", true},          {"c.pcc", true},   {"noext", false},    {"/x.jpg/readme", false}, {"d.webp", false},
        {"e.NEF", true},           {"f.tiff", true},  {"g.SGI", true},     {"h.sgi", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSupportedImageExt(c.name), c.supported) << c.name;
    EXPECT_TRUE(IsRawExt(".cr2"));
    EXPECT_FALSE(IsRawExt(".jpg"));
}

TEST(ImageFileList, ScanFolderListsRegularSupportedFilesSorted) {
    test::TempDir dir;
    for (const char* n : {"b.JPG", "a.png", "a.PNG", "C.gif", "notes.txt", ".hidden.bmp"})
        test::WriteFile(dir.file(n), "x");
    ::mkdir(dir.file("d.jpg").c_str(), 0755);
    // A pipe with a picture's name must be left out by its kind, since opening one for reading can
    // block until a writer comes.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0644), 0);
    // Links are judged by their target: this one is listed, the dangling one below is not.
    ASSERT_EQ(::symlink(dir.file("a.png").c_str(), dir.file("link.png").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("missing.png").c_str(), dir.file("dangling.png").c_str()), 0);

    TImageFileList list;
    list.ScanFolder(dir.path());
    // Names that differ only in case keep the order of their bytes.
    const std::vector<std::string> want = {dir.file(".hidden.bmp"), dir.file("a.PNG"), dir.file("a.png"),
                                           dir.file("b.JPG"),       dir.file("C.gif"), dir.file("link.png")};
    EXPECT_EQ(list.Files.Items(), want);
    EXPECT_EQ(list.Folder, dir.path());
    // A scan selects nothing, so the current name stays empty until an index is set.
    EXPECT_EQ(list.GetCurrentName(), "");
    EXPECT_EQ(list.IndexOf(dir.file("B.jpg")), -1);  // lookups are exact
    EXPECT_EQ(list.IndexOf(dir.file("b.JPG")), 3);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.GetStatus(i), 0);
        EXPECT_FALSE(list.GetFullFlag(i));
    }
    list.SetCurrentIndex(2);
    EXPECT_EQ(list.GetCurrentName(), dir.file("a.png"));

    list.MarkDeleted(0);
    // Marking the same entry again must not raise the count.
    list.MarkDeleted(0);
    EXPECT_EQ(list.GetDeletedCount(), 1);
    list.Clear();
    // The deleted count outlives Clear, though the entries and the current index do not; the next
    // scan sets it back to 0.
    EXPECT_EQ(list.GetDeletedCount(), 1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetCurrentIndex(), -1);
    list.ScanFolder(dir.path());
    EXPECT_EQ(list.GetDeletedCount(), 0);
}

TEST(ImageFileList, MissingOrEmptyFolder) {
    TImageFileList list;
    list.ScanFolder("/nonexistent-folder/");
    EXPECT_EQ(list.Count(), 0);
    // The folder is recorded even when it cannot be listed.
    EXPECT_EQ(list.Folder, "/nonexistent-folder/");
    test::TempDir dir;
    test::WriteFile(dir.file("readme.txt"), "x");
    list.ScanFolder(dir.path());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetCurrentName(), "");
    EXPECT_EQ(list.GetStatus(0), 0);  // outside the arrays reads 0
}
