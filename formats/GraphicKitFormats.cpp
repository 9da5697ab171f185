/*
 * Keeps the list of file extensions and picture classes, and starts and stops it together with the
 * program-wide registry behind zv::RegisterFileFormat and zv::UnregisterGraphicClass. Each
 * extension row points to the row of its class, and the class row counts the extensions that point
 * to it; a class row is dropped when that count falls to zero. StartGraphicKit fills the list from
 * a fixed table and then lets a few later classes register directly, outside the list.
 * StopGraphicKit undoes this in a set order, and GraphicKitFileFormats starts the kit on demand.
 */
#include "formats/GraphicKitFormats.h"

#include <mutex>

#include "formats/GIFPicture.h"
#include "formats/GraphicKit.h"
#include "formats/GraphicKitPaint.h"
#include "formats/GraphicKitRaster.h"
#include "formats/PicStrings.h"
#include "formats/SkinGIF.h"
#include "formats/enginegraphics.h"
#include "formats/pngpicture.h"
#include "platform/metafile/metafile.h"
#include "platform/classes/sysutils.h"

namespace zv {

TFileFormatList::~TFileFormatList() {
    Clear();
}

void TFileFormatList::Clear() {
    // Only the classes are unregistered, one call for each class row however many extensions it
    // has. This must come before the rows are cleared, since they hold the class.
    for (const auto& c : classList_) zv::UnregisterGraphicClass(c->GraphicClass);
    classList_.clear();
    extensionList_.clear();
}

int32_t TFileFormatList::FindExtension(const std::string& Ext) const {
    // An empty extension matches no row; UnregisterFileFormat uses it to mean a whole class.
    if (Ext.empty()) return -1;
    for (size_t i = 0; i < extensionList_.size(); ++i)
        if (SameText(extensionList_[i]->Extension, Ext)) return static_cast<int32_t>(i);
    return -1;
}

int32_t TFileFormatList::FindGraphicClass(TGraphicClass GraphicClass) const {
    for (size_t i = 0; i < classList_.size(); ++i)
        if (classList_[i]->GraphicClass == GraphicClass) return static_cast<int32_t>(i);
    return -1;
}

TClassEntry* TFileFormatList::classRow(TGraphicClass GraphicClass, const std::string& Common) {
    const int32_t i = FindGraphicClass(GraphicClass);
    TClassEntry* row = nullptr;
    if (i >= 0) {
        row = classList_[size_t(i)].get();
    } else {
        // Rows are held by pointer, so the addresses kept in ClassEntry stay valid when the vector
        // grows or other rows are erased. The caller raises Count for the extension it attaches.
        classList_.push_back(std::make_unique<TClassEntry>());
        row = classList_.back().get();
        row->GraphicClass = GraphicClass;
    }
    // The last text that is not empty wins, so the table rows of one class should carry the same
    // common text.
    if (!Common.empty()) row->Description = Common;
    return row;
}

void TFileFormatList::dropClassRow(TClassEntry* row) {
    // This frees the row, so its ClassEntry pointers must not be followed afterwards.
    std::erase_if(classList_, [row](const std::unique_ptr<TClassEntry>& c) { return c.get() == row; });
}

void TFileFormatList::RegisterFileFormat(const std::string& Extension, const std::string& Common,
                                         const std::string& Individual, TFormatKinds FormatKinds, bool Replace,
                                         TGraphicClass GraphicClass) {
    if (Extension.empty()) return;
    const int32_t e = FindExtension(Extension);
    TExtensionEntry* ext = nullptr;
    if (e < 0) {
        auto row = std::make_unique<TExtensionEntry>();
        row->Extension = Extension;
        row->Description = Individual;
        row->FormatKinds = FormatKinds;
        TClassEntry* cls = classRow(GraphicClass, Common);
        ++cls->Count;
        row->ClassEntry = cls;
        extensionList_.push_back(std::move(row));
        ext = extensionList_.back().get();
    } else if (!Replace) {
        // This call throws, so past this chain ext is set on every path.
        GraphicKitErrorFmt(PicStrings::gesRegistration, Extension);
    } else {
        ext = extensionList_[size_t(e)].get();
        if (ext->ClassEntry->GraphicClass != GraphicClass) {
            TClassEntry* old = ext->ClassEntry;
            TClassEntry* cls = classRow(GraphicClass, Common);
            // The new class is counted before the old one is released. An old class left with no
            // extensions loses its row here, so old must not be used after this block.
            ++cls->Count;
            ext->ClassEntry = cls;
            if (--old->Count == 0) dropClassRow(old);
        }
    }
    // Without a text of its own the extension takes the class's: "bmp" is registered as "Windows
    // bitmaps", while "rle" brings its own description.
    zv::RegisterFileFormat(Extension, Individual.empty() ? ext->ClassEntry->Description : Individual, GraphicClass);
}

void TFileFormatList::UnregisterFileFormat(const std::string& Extension, TGraphicClass GraphicClass) {
    // With an extension given, GraphicClass is not looked at; the class comes from the extension's
    // own row.
    if (!Extension.empty()) {
        const int32_t e = FindExtension(Extension);
        if (e < 0) return;
        TClassEntry* cls = extensionList_[size_t(e)]->ClassEntry;
        // The registry is told only when the last extension of the class goes. The class is read
        // from the row before dropClassRow frees it.
        if (--cls->Count == 0) {
            zv::UnregisterGraphicClass(cls->GraphicClass);
            dropClassRow(cls);
        }
        extensionList_.erase(extensionList_.begin() + e);
        return;
    }
    const int32_t c = FindGraphicClass(GraphicClass);
    if (c < 0) return;
    TClassEntry* cls = classList_[size_t(c)].get();
    // Running from the end keeps the indexes still to come valid after an erase, and the loop
    // stops early once the count shows that no extension of the class is left.
    for (size_t i = extensionList_.size(); i-- > 0 && cls->Count > 0;) {
        if (extensionList_[i]->ClassEntry != cls) continue;
        --cls->Count;
        extensionList_.erase(extensionList_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    dropClassRow(cls);
    // Uses the parameter, because the row behind cls has just been freed.
    zv::UnregisterGraphicClass(GraphicClass);
}

namespace {

// One extension of the start-up table. Common describes the class and Individual the extension; an
// empty Individual means that the common text is used.
struct TStartupRow {
    const char* Extension;
    TGraphicClass GraphicClass;
    const char* Common;
    const char* Individual;
    TFormatKinds Kinds;
};

// The program's one registration table, in start-up order. The library's own rows come first;
// a class that is not built yet has no row (its extension then stays unknown to the registry).
const std::vector<TStartupRow>& libraryRows() {
    // Built on the first call and then shared. An extension may stand here only once:
    // StartGraphicKit registers without Replace, so a second row for it would raise
    // EInvalidGraphic and the kit would not start.
    static const std::vector<TStartupRow> rows = {
        {"bmp", GraphicClassOf<TBMPGraphic>(), "Windows bitmaps", "", fkRaster},
        {"ico", GraphicClassOf<TIcon>(), "Windows icons", "", fkRaster},
        {"wmf", GraphicClassOf<TMetafile>(), "Windows metafiles", "", fkVector},
        {"emf", GraphicClassOf<TMetafile>(), "Windows metafiles", "Windows enhanced meta files", fkVector},
        {"jfif", GraphicClassOf<TJPEGImage>(), "JPG images", "JFIF images", fkRaster},
        {"jpg", GraphicClassOf<TJPEGImage>(), "JPG images", "JPG images", fkRaster},
        {"jpe", GraphicClassOf<TJPEGImage>(), "JPG images", "JPE images", fkRaster},
        {"jpeg", GraphicClassOf<TJPEGImage>(), "JPG images", "JPEG images", fkRaster},
        {"rle", GraphicClassOf<TBMPGraphic>(), "Windows bitmaps", "Run length encoded Windows bitmaps", fkRaster},
        {"dib", GraphicClassOf<TBMPGraphic>(), "Windows bitmaps", "Device independant Windows bitmaps", fkRaster},
        {"win", GraphicClassOf<TTargaGraphic>(), "Truevision images", "", fkRaster},
        {"vst", GraphicClassOf<TTargaGraphic>(), "Truevision images", "", fkRaster},
        {"vda", GraphicClassOf<TTargaGraphic>(), "Truevision images", "", fkRaster},
        {"tga", GraphicClassOf<TTargaGraphic>(), "Truevision images", "", fkRaster},
        {"icb", GraphicClassOf<TTargaGraphic>(), "Truevision images", "", fkRaster},
        {"tiff", GraphicClassOf<TTIFFGraphic>(), "Tagged image file format images", "Macintosh TIFF images",
         fkRaster | fkMultiImage},
        {"tif", GraphicClassOf<TTIFFGraphic>(), "Tagged image file format images", "PC TIF images",
         fkRaster | fkMultiImage},
        {"fax", GraphicClassOf<TTIFFGraphic>(), "Tagged image file format images", "GFI fax images",
         fkRaster | fkMultiImage},
        {"eps", GraphicClassOf<TEPSGraphic>(), "Encapsulated Postscript images", "", fkRaster},
        {"pcx", GraphicClassOf<TPCXGraphic>(), "ZSoft Paintbrush images", "", fkRaster},
        {"pcc", GraphicClassOf<TPCXGraphic>(), "ZSoft Paintbrush images", "", fkRaster},
        {"scr", GraphicClassOf<TPCXGraphic>(), "ZSoft Paintbrush images", "Word 5.x screen capture images", fkRaster},
        {"rpf", GraphicClassOf<TRLAGraphic>(), "Alias/Wavefront images", "", fkRaster},
        {"rla", GraphicClassOf<TRLAGraphic>(), "Alias/Wavefront images", "", fkRaster},
        {"sgi", GraphicClassOf<TSGIGraphic>(), "SGI images", "SGI true color images", fkRaster},
        {"rgba", GraphicClassOf<TSGIGraphic>(), "SGI images", "SGI true color images with alpha", fkRaster},
        {"rgb", GraphicClassOf<TSGIGraphic>(), "SGI images", "SGI true color images", fkRaster},
        {"bw", GraphicClassOf<TSGIGraphic>(), "SGI images", "SGI black/white images", fkRaster},
        {"psd", GraphicClassOf<TPSDGraphic>(), "Photoshop images", "", fkRaster | fkLayers},
        {"pdd", GraphicClassOf<TPSDGraphic>(), "Photoshop images", "", fkRaster | fkLayers},
        {"ppm", GraphicClassOf<TPPMGraphic>(), "Portable map images", "Portable pixel map images", fkRaster},
        {"pgm", GraphicClassOf<TPPMGraphic>(), "Portable map images", "Portable gray map images", fkRaster},
        {"pbm", GraphicClassOf<TPPMGraphic>(), "Portable map images", "Portable bitmap images", fkRaster},
        {"cel", GraphicClassOf<TAutodeskGraphic>(), "Autodesk images", "", fkRaster},
        {"pic", GraphicClassOf<TAutodeskGraphic>(), "Autodesk images", "", fkRaster},
        {"pcd", GraphicClassOf<TPCDGraphic>(), "Kodak Photo-CD images", "", fkRaster},
        {"cut", GraphicClassOf<TCUTGraphic>(), "Dr. Halo images", "", fkRaster},
        {"psp", GraphicClassOf<TPSPGraphic>(), "Paintshop Pro images", "", fkRaster | fkVector},
    };
    return rows;
}

// Classes that start after the library and take their extensions over: the frame-skin GIF codec
// ("gif") and the PNG object ("png").
struct TLaterRow {
    // These rows go straight to the program-wide registry and get no row in the TFileFormatList,
    // so StopGraphicKit has to unregister their classes itself.
    const char* Extension;
    const char* Description;
    TGraphicClass GraphicClass;
};
const std::vector<TLaterRow>& laterRows() {
    static const std::vector<TLaterRow> rows = {
        {"gif", "CompuServe GIF Image", GraphicClassOf<TSkinGIFImage>()},
        {"PNG", "Portable Network Graphics", GraphicClassOf<TPNGPicture>()},
    };
    return rows;
}

// The library's list while it runs, under kitLock: StartGraphicKit may be asked from any thread.
std::mutex& kitLock() {
    // A static inside the function exists from the first call on, so the lock can also be used
    // while other static objects are being built.
    static std::mutex lock;
    return lock;
}
TFileFormatList*& theList() {
    // Null means that the kit is not running. The function returns a reference so that start and
    // stop can set the pointer.
    static TFileFormatList* list = nullptr;
    return list;
}

}  // namespace

void StartGraphicKit() {
    // std::mutex is not recursive, so nothing called while it is held may call StartGraphicKit,
    // StopGraphicKit or GraphicKitFileFormats.
    std::lock_guard<std::mutex> guard(kitLock());
    // A second start changes nothing, which lets GraphicKitFileFormats call this each time.
    if (theList()) return;
    // The animated GIF class starts before the library; the frame-skin codec takes "gif" over later.
    RegisterGIFPictureFormat();
    // The list is owned here until all rows are in. If a registration throws, the destructor
    // unregisters the classes listed so far, and theList() stays null, so a later call tries
    // again.
    auto list = std::make_unique<TFileFormatList>();
    for (const TStartupRow& r : libraryRows())
        list->RegisterFileFormat(r.Extension, r.Common, r.Individual, r.Kinds, false, r.GraphicClass);
    // Must follow the library's rows, since these classes are meant to take extensions over from
    // what started earlier.
    for (const TLaterRow& r : laterRows()) zv::RegisterFileFormat(r.Extension, r.Description, r.GraphicClass);
    theList() = list.release();
}

void StopGraphicKit() {
    std::lock_guard<std::mutex> guard(kitLock());
    // Ownership comes back from the raw pointer, so the list is deleted on every way out. Clearing
    // theList() lets a later StartGraphicKit build a new one.
    std::unique_ptr<TFileFormatList> list(theList());
    if (!list) return;
    theList() = nullptr;
    // What started last ends first: the classes that took extensions over, then the library by
    // class, the bitmap's two extra extensions, and with the list every class still listed.
    for (auto r = laterRows().rbegin(); r != laterRows().rend(); ++r) UnregisterGraphicClass(r->GraphicClass);
    // TBMPGraphic, TIcon, TMetafile, TJPEGImage and TEPSGraphic are not named here; they stay
    // listed until list.reset(), whose Clear unregisters them. A class added to the table but not
    // here ends there too.
    const TGraphicClass byClass[] = {
        GraphicClassOf<TPSPGraphic>(),      GraphicClassOf<TPSDGraphic>(), GraphicClassOf<TTargaGraphic>(),
        GraphicClassOf<TTIFFGraphic>(),     GraphicClassOf<TSGIGraphic>(), GraphicClassOf<TPCXGraphic>(),
        GraphicClassOf<TAutodeskGraphic>(), GraphicClassOf<TPCDGraphic>(), GraphicClassOf<TPPMGraphic>(),
        GraphicClassOf<TCUTGraphic>(),      GraphicClassOf<TRLAGraphic>()};
    // The empty extension selects removal by class: all extensions of c go, then its row.
    for (TGraphicClass c : byClass) list->UnregisterFileFormat("", c);
    // TBMPGraphic has three extensions, so taking "rle" and "dib" away lowers its count from 3 to
    // 1 and the class stays registered, with "bmp", until the reset.
    list->UnregisterFileFormat("rle", GraphicClassOf<TBMPGraphic>());
    list->UnregisterFileFormat("dib", GraphicClassOf<TBMPGraphic>());
    list.reset();
    // The counterpart of RegisterGIFPictureFormat, which ran before the list was made; the class
    // is not in the list, so Clear does not reach it.
    UnregisterGraphicClass(GraphicClassOf<TGIFPicture>());
}

TFileFormatList& GraphicKitFileFormats() {
    StartGraphicKit();
    // The reference is good only until StopGraphicKit deletes the list, so callers should fetch it
    // again and not keep it.
    return *theList();
}

}  // namespace zv
