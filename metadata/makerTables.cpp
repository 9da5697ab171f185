// The makers' tag tables: tag number, name, the description where it differs from the name, code
// list and formatter. A row described "Skip" makes its tag be ignored.

#include <initializer_list>

#include "metadata/makerNotes.h"

namespace zv {

namespace {

// An aggregate without constructors, so each table row is a plain brace list matched to the fields
// by position. Adding, removing or reordering a field means changing every row of every table
// below.
struct MakerRow {
    // Written in decimal in the tables: 3840 is 0x0F00. A brace list does not allow narrowing, so
    // a constant above 65535 fails to compile instead of wrapping to another tag.
    uint16_t tag;
    const char* name;
    const char* description;  // empty: the name
    // Pairs of number, colon and text, separated by commas, as in "1:Color,2:Monochrome". An empty
    // string stands for a tag without a list.
    const char* codes;
    // Takes the value text and the context of the current read and returns the display text; null
    // for a tag that needs none.
    TMakerFormatter formatter;
};

// Turns the rows into TTagEntry objects in the order they are written. Nothing is sorted or
// checked for duplicates, so uniqueness of a tag number within a table is up to whoever edits it,
// and a search must not count on ascending numbers: Casio2Tags has 8211 before 8210.
std::vector<TTagEntry> makeTable(std::initializer_list<MakerRow> rows) {
    std::vector<TTagEntry> t;
    // The row count is known, so one allocation holds the whole table and no entry is moved while
    // it grows.
    t.reserve(rows.size());
    for (const MakerRow& r : rows) {
        // A new entry for each row, so nothing carries over from the row before; members not
        // assigned below stay as TTagEntry's own construction leaves them.
        TTagEntry e;
        e.Tag = r.tag;
        e.Name = r.name;
        // Tests the first character, so a row must give an empty string, not a null pointer, when
        // it has no description. {1, "FamilyID", "Family ID"} keeps "Family ID", while {2,
        // "FamilyID", ""} falls back to "FamilyID". The same fallback turns {9, "Skip", ""} into
        // an entry described "Skip", so the ignored rows need the word only once.
        e.Description = *r.description ? r.description : r.name;
        e.CodeList = r.codes;
        e.MakerFormatter = r.formatter;
        // Moving is fine here because e is not used again: the next pass builds its own.
        t.push_back(std::move(e));
    }
    return t;
}

// A typed null that lets a row say it has no formatter. Being constexpr, it needs TMakerFormatter
// to stay a literal type such as a function pointer; std::function would not compile here.
constexpr TMakerFormatter kNone = nullptr;

}  // namespace

// The numbers mean something else than in Nikon3Tags: 3 is Quality here and ColorMode there. The
// two tables therefore cannot be merged or swapped, and the right one has to be chosen before any
// tag is looked up.
const std::vector<TTagEntry>& Nikon1Tags() {
    // Built by the first call and kept until the program ends, so the returned reference stays
    // valid and the table does not depend on the start-up order of other globals. The language
    // makes this first initialization thread-safe; afterwards the table is const, so concurrent
    // reads can share it. The other tables work the same way.
    static const std::vector<TTagEntry> t = makeTable({
        {2, "FamilyID", "", "", kNone},
        {3, "Quality", "",
         "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine10:2 Mpixel Basic,11:2 Mpixel "
         "Normal,12:2 Mpixel Fine",
         kNone},
        {4, "ColorMode", "", "1:Color,2:Monochrome", kNone},
        {5, "ImageAdjustment", "", "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-", kNone},
        {6, "ISOSpeed", "", "0:ISO80,2:ISO160,4:ISO320,5:ISO100", kNone},
        {7, "WhiteBalance", "", "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight",
         kNone},
        {8, "Focus", "", "", kNone},
        {9, "Skip", "", "", kNone},
        {10, "DigitalZoom", "", "", kNone},
        {11, "Converter", "", "0:Not used,1:Used", kNone},
        {3840, "Skip", "", "", kNone},
    });
    return t;
}

// No row has a code list; only 132 and 141 are reworked, by their formatters. Names are not
// unique, since 128 and 129 are both ImageAdjustment, and 3 and 141 both ColorMode, so an entry is
// identified by its number and not by its name.
const std::vector<TTagEntry>& Nikon3Tags() {
    static const std::vector<TTagEntry> t = makeTable({
        {1, "FamilyID", "Family ID", "", kNone},
        {2, "ISOSpeed", "ISO Speed", "", kNone},
        {3, "ColorMode", "Color Mode", "", kNone},
        {4, "Quality", "", "", kNone},
        {5, "WhiteBalance", "White Balance", "", kNone},
        {6, "ImageSharpening", "Image Sharpening", "", kNone},
        {7, "FocusMode", "Focus Mode", "", kNone},
        {8, "FlashSetting", "Flash Setting", "", kNone},
        {9, "AutoFlashMode", "Auto Flash Mode", "", kNone},
        {10, "Skip", "", "", kNone},
        {11, "WhiteBiasValue", "White Bias Value", "", kNone},
        {15, "DigitalZoom", "Digital Zoom", "", kNone},
        {16, "Skip", "", "", kNone},
        {17, "Skip", "", "", kNone},
        {128, "ImageAdjustment", "Image Adjustment", "", kNone},
        {129, "ImageAdjustment", "Image Adjustment", "", kNone},
        {130, "Adapter", "", "", kNone},
        {132, "LensInformation", "Lens information", "", FormatNikonLens},
        {133, "ManualFocusDistance", "Manual Focus Distance", "", kNone},
        {134, "DigitalZoom", "Digital Zoom", "", kNone},
        {136, "FocusArea", "Focus Area", "", kNone},
        {137, "Mode", "", "", kNone},
        {141, "ColorMode", "Color Mode", "", FormatNikonColorMode},
        {143, "SceneMode", "Scene Mode", "", kNone},
        {146, "HueAdjustment", "Hue Adjustment", "", kNone},
        {148, "Saturation", "", "", kNone},
        {149, "NoiseReduction", "Noise Reduction", "", kNone},
        {3840, "Skip", "", "", kNone},
    });
    return t;
}

// Shares the numbers 512 to 516 with SeikoTags and SanyoTags but not their texts: 513 has a code
// list here, where 2 gives HQ, and none in those two.
const std::vector<TTagEntry>& OlympusTags() {
    static const std::vector<TTagEntry> t = makeTable({
        {512, "SpecialMode", "", "", kNone},
        {513, "JpegQual", "", "1:SQ,2:HQ,3:SHQ,4:Raw", kNone},
        {514, "Macro", "", "0=Normal,1:Macro;", kNone},
        {515, "Skip", "", "", kNone},
        {516, "DigiZoom", "Digital Zoom Ratio", "", kNone},
        {517, "Skip", "", "", kNone},
        {518, "Skip", "", "", kNone},
        {519, "Firmware", "", "", kNone},
        {520, "PictInfo", "Picture Info", "", kNone},
        {521, "CameraID", "Camera ID", "", kNone},
        {3840, "Skip", "", "", kNone},
        {4100, "FlashMode", "Flash Mode", "", kNone},
        {4102, "Bracket", "", "", kNone},
        {4107, "FocusMode", "Focus Mode", "", kNone},
        {4108, "FocusDistance", "Focus Distance", "", kNone},
        {4109, "Zoom", "", "", kNone},
        {4110, "MacroFocus", "Macro Focus", "", kNone},
        {4111, "Sharpness", "", "", kNone},
        {4113, "ColorMatrix", "Color Matrix", "", kNone},
        {4114, "BlackLevel", "Black Level", "", kNone},
        {4117, "WhiteBalance", "White Balance", "", kNone},
        {4119, "RedBias", "Red Bias", "", kNone},
        {4120, "BlueBias", "Blue Bias", "", kNone},
        {4122, "SerialNumber", "", "", kNone},
        {4131, "FlashBias", "Flash Bias", "", kNone},
        {4137, "Contrast", "", "", kNone},
        {4138, "SharpnessFactor", "Sharpness Factor", "", kNone},
        {4139, "ColorControl", "Color Control", "", kNone},
        {4140, "ValidBits", "Valid Bits", "", kNone},
        {4141, "Coring", "Coring Filter", "", kNone},
        {4142, "FinalWidth", "Final Width", "", kNone},
        {4143, "FinalHeight", "Final Height", "", kNone},
        {4148, "CompressionRatio", "Compression Ratio", "", kNone},
    });
    return t;
}

// Codes may have gaps, as each text carries its own number: FlashIntensity knows 11, 13 and 15.
// DigitalZoom uses 65536 and 65537, which do not fit 16 bits, so its value must not be cut to a
// 16-bit word before it is compared.
const std::vector<TTagEntry>& Casio1Tags() {
    static const std::vector<TTagEntry> t = makeTable({
        {1, "RecordingMode", "", "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape", kNone},
        {2, "Quality", "", "1:Economy,2:Normal,3:Fine", kNone},
        {3, "FocusingMode", "", "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity", kNone},
        {4, "FlashMode", "", "1:Auto,2:On,3:Off,4:Red Eye Reduction", kNone},
        {5, "FlashIntensity", "", "11:Weak,13:Normal,15:Strong", kNone},
        {6, "ObjectDistance", "", "", kNone},
        {7, "WhiteBalance", "", "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual", kNone},
        {8, "Skip", "", "", kNone},
        {9, "Skip", "", "", kNone},
        {10, "DigitalZoom", "", "65536:Off,65537:2X Digital Zoom", kNone},
        {11, "Sharpness", "", "0:Normal,1:Soft,2:Hard", kNone},
        {12, "Contrast", "", "0:Normal,1:Low,2:High", kNone},
        {13, "Saturation", "", "0:Normal,1:Low,2:High", kNone},
        {14, "Skip", "", "", kNone},
        {15, "Skip", "", "", kNone},
        {16, "Skip", "", "", kNone},
        {17, "Skip", "", "", kNone},
        {18, "Skip", "", "", kNone},
        {19, "Skip", "", "", kNone},
        {20, "CCDSensitivity", "", "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High", kNone},
        {21, "Skip", "", "", kNone},
        {22, "Skip", "", "", kNone},
        {23, "Skip", "", "", kNone},
        {24, "Skip", "", "", kNone},
        {25, "Skip", "", "", kNone},
        {26, "Skip", "", "", kNone},
    });
    return t;
}

// Some settings occur under two numbers with different codes. Quality 1 is Fine under tag 8 but
// Economy under 12290, and WhiteBalance 0 is Auto under 25 but Manual under 8210, so these lists
// must stay separate.
const std::vector<TTagEntry>& Casio2Tags() {
    // Shared by Saturation, Contrast and Sharpness. The code is not the level itself: 0 shows as
    // -1, and 1 as Normal.
    static const char* const kLevels = "0:-1,1:Normal,2:+1";
    // Shared by five rows, from SelfTimer to Filter, so a change of wording here reaches them all.
    static const char* const kOnOff = "0:Off,1:On";
    static const std::vector<TTagEntry> t = makeTable({
        {2, "ThumbnailDimensions", "Thumbnail Dimensions", "", kNone},
        {3, "ThumbnailSize", "Thumbnail Size", "", kNone},
        {4, "ThumbnailOffset", "Thumbnail OffSet", "", kNone},
        {8, "Quality", "", "1:Fine,2:Super Fine", kNone},
        {9, "ImageSize", "",
         "0:640 x 480,4:1600 x 1200,5:2048 x 1536,20:2288 x 1712,21:2592 x 1944,22:2304 x 1728,36:3008 x 2008", kNone},
        {13, "FocusMode", "", "0:Normal,1:Macro", kNone},
        {20, "IsoSensitivity", "", "3:50,4:64,6:100,9:200", kNone},
        {25, "WhiteBalance", "", "0:Auto,1:Daylight,2:Shade,3:Tungsten,4:Fluorescent,5:Manual", kNone},
        {29, "FocalLength", "Focal Length (.1 mm)", "", kNone},
        {31, "Saturation", "", kLevels, kNone},
        {32, "Contrast", "", kLevels, kNone},
        {33, "Sharpness", "", kLevels, kNone},
        {3584, "PIM", "\tPrint Image Matching Info", "", kNone},
        {8192, "Skip", "", "", kNone},
        {8193, "Skip", "", "", kNone},
        {8194, "Skip", "", "", kNone},
        {8195, "Skip", "", "", kNone},
        {8209, "WhiteBalanceBias", "White Balance Bias", "", kNone},
        {8211, "Skip", "", "", kNone},
        {8210, "WhiteBalance", "White Balance", "0:Manual,1:Auto,4:Flash,12:Flash", kNone},
        {8225, "Skip", "", "", kNone},
        {8226, "ObjectDistance", "Object Distance (mm)", "", kNone},
        {8227, "Skip", "", "", kNone},
        {8241, "Skip", "", "", kNone},
        {8242, "Skip", "", "", kNone},
        {8243, "Skip", "", "", kNone},
        {8244, "FlashDistance", "Flash Distance", "", kNone},
        {12288, "RecordMode", "Record Mode", "2:Normal", kNone},
        {12289, "SelfTimer", "Self Timer", kOnOff, kNone},
        {12290, "Quality", "", "1:Economy,2:Normal,3:Fine", kNone},
        {12291, "FocusMode", "Focus Mode", "1:Fixed,3:Auto Focus,6:Multi-Area Auto Focus", kNone},
        {12293, "Skip", "", "", kNone},
        {12294, "TimeZone", "Time Zone", "", kNone},
        {12295, "BestshotMode", "Bestshot Mode", kOnOff, kNone},
        {12305, "Skip", "", "", kNone},
        {12306, "Skip", "", "", kNone},
        {12307, "Skip", "", "", kNone},
        {12308, "CCDSensitivity", "CCD Sensitivity", "", kNone},
        {12309, "ColorMode", "Color Mode", kOnOff, kNone},
        {12310, "Enhancement", "", kOnOff, kNone},
        {12311, "Filter", "", kOnOff, kNone},
        {12312, "Skip", "", "", kNone},
        {12313, "Skip", "", "", kNone},
        {12314, "Skip", "", "", kNone},
        {12315, "Skip", "", "", kNone},
    });
    return t;
}

// Tag 0 is a real entry here, Version, as it is ModelID in MinoltaTags; zero therefore cannot
// serve as a mark for "no tag".
const std::vector<TTagEntry>& FujiTags() {
    static const char* const kOnOff = "0:Off,1:On";
    // For Color and Tone. The codes do not rise with the setting: 256 is High and 512 is Low.
    static const char* const kNormalHighLow = "0:Normal,256:High,512:Low";
    static const std::vector<TTagEntry> t = makeTable({
        {0, "Version", "", "", kNone},
        {4096, "Quality", "", "", kNone},
        {4097, "Sharpness", "", "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard", kNone},
        {4098, "WhiteBalance", "",
         "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-fluorescence,770:White-"
         "fluorescence,1024:Incandenscense,3840:Custom white balance.",
         kNone},
        {4099, "Color", "", kNormalHighLow, kNone},
        {4100, "Tone", "", kNormalHighLow, kNone},
        {4112, "FlashMode", "", "0:Auto,1:On,2:Off,3:Red-eye reduction", kNone},
        {4113, "FlashStrength", "", "", kNone},
        {4128, "Macro", "", kOnOff, kNone},
        {4129, "Focusmode", "", "0:Auto Focus,1:Manual Focus", kNone},
        {4144, "SlowSync", "", kOnOff, kNone},
        {4145, "PictureMode", "",
         "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program AE,256:Aperture prior "
         "AE,512:Shutter prior AE,768:Manual exposure",
         kNone},
        {4146, "Skip", "", "", kNone},
        {4352, "ContTake/Bracket", "", kOnOff, kNone},
        {4608, "Skip", "", "", kNone},
        {4864, "BlurWarning", "", "0:No blur warning,1:Blur warning", kNone},
        {4865, "FocusWarning", "", "0:Auto Focus good,1:Out of focus", kNone},
        {4866, "AEWarning", "", "0:AE good,1:Over exposure", kNone},
    });
    return t;
}

// Code lists are empty throughout: tags 1, 4 and 15 get their text from formatters, which receive
// the value as one text and pick their fields from it.
const std::vector<TTagEntry>& CanonTags() {
    // The rows hold only the addresses of the formatters. What changes during a read reaches them
    // through TMakerNoteContext, so one table serves several reads at once.
    static const std::vector<TTagEntry> t = makeTable({
        {0, "Skip", "", "", kNone},
        {1, "ExposureInfo1", "", "", FormatCanonCameraSettings},
        {2, "Skip", "", "", kNone},
        {3, "Skip", "", "", kNone},
        {4, "ExposureInfo2", "", "", FormatCanonShotInfo},
        {6, "ImageType", "", "", kNone},
        {7, "FirmwareVersion", "", "", kNone},
        {8, "ImageNumber", "", "", kNone},
        {9, "OwnerName", "", "", kNone},
        {10, "Skip", "", "", kNone},
        {11, "Skip", "", "", kNone},
        {12, "CameraSerialNumber", "", "", kNone},
        {13, "Skip", "", "", kNone},
        {14, "Skip", "", "", kNone},
        {15, "CustomFunctions", "", "", FormatCanonCustomFunctions},
        {16, "Skip", "", "", kNone},
    });
    return t;
}

// No row has a description, code list or formatter, so the name is also the description, which is
// why "Special Mode" is spelt with its space.
const std::vector<TTagEntry>& SeikoTags() {
    static const std::vector<TTagEntry> t = makeTable({
        {512, "Special Mode", "", "", kNone},
        {513, "JpegQuality", "", "", kNone},
        {514, "Macro", "", "", kNone},
        {515, "Skip", "", "", kNone},
        {516, "DigiZoom", "", "", kNone},
        {521, "CameraID", "", "", kNone},
        {522, "Comments", "", "", kNone},
        {523, "Width", "", "", kNone},
        {524, "Height", "", "", kNone},
        {525, "SoftRelease", "", "", kNone},
        {768, "??", "", "", kNone},
        {3840, "skip", "", "", kNone},
    });
    return t;
}

// The rows 512 to 516 equal those of SeikoTags. Tag 3840 is named DataDump and so is not ignored
// here, unlike in the Nikon and Olympus tables, where it is a Skip row.
const std::vector<TTagEntry>& SanyoTags() {
    static const std::vector<TTagEntry> t = makeTable({
        {512, "Special Mode", "", "", kNone},
        {513, "JpegQuality", "", "", kNone},
        {514, "Macro", "", "", kNone},
        {515, "Skip", "", "", kNone},
        {516, "DigiZoom", "", "", kNone},
        {3840, "DataDump", "", "", kNone},
    });
    return t;
}

// Tag 3584 also occurs in Casio2Tags, under another name and with its own description.
const std::vector<TTagEntry>& MinoltaTags() {
    static const std::vector<TTagEntry> t = makeTable({
        {0, "ModelID", "", "", kNone},
        {3584, "PIMdata", "", "", kNone},
    });
    return t;
}

}  // namespace zv
