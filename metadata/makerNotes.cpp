/*
 * Decodes the private notes that cameras store in EXIF data. ReadMakerNote picks, by camera make,
 * the tag table and the point from which value offsets count. ReadMakerNoteIfd then walks one
 * directory and turns its entries into value text, lines of MakerNoteTrace and, for tags the table
 * knows, tag entries. Formatters named in the table rows make the display text; those for Canon
 * arrays split a value into fields and add the non-empty ones as tags through the context.
 * MotorolaOrder and BuildCode must be set beforehand, as both steer the reading.
 */
#include "metadata/makerNotes.h"

#include <exception>

#include "imageio/tiffdir.h"
#include "metadata/exifReader.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/sysutils.h"

namespace zv {

// Text without Sep comes back whole. An empty Sep is treated as not found, because find would
// match it at position 0 and cut everything away.
std::string StrBefore(const std::string& Text, const std::string& Sep) {
    const size_t p = Sep.empty() ? std::string::npos : Text.find(Sep);
    return p == std::string::npos ? Text : Text.substr(0, p);
}

// Unlike StrBefore, this gives empty text when Sep is not found; StrField relies on that to return
// nothing for a field past the end.
std::string StrAfter(const std::string& Text, const std::string& Sep) {
    if (Sep.empty()) return Text;
    const size_t p = Text.find(Sep);
    return p == std::string::npos ? std::string() : Text.substr(p + Sep.size());
}

// Fields count from 1. For "a,b,c" and N = 2 the rest becomes "b,c" and the result "b"; N = 4
// gives empty text, and an N below 1 acts like 1.
std::string StrField(const std::string& Text, const std::string& Sep, int N) {
    std::string rest = Text;
    for (int i = 2; i <= N; ++i) rest = StrAfter(rest, Sep);
    return StrBefore(rest, Sep);
}

int CountSeparators(const std::string& Text, const std::string& Sep) {
    // An empty separator would match again and again without moving p, and the loop would not end.
    if (Sep.empty()) return 0;
    int n = 0;
    for (size_t p = Text.find(Sep); p != std::string::npos; p = Text.find(Sep, p + Sep.size())) ++n;
    return n;
}

// ---- field decoders and formatters ----------------------------------------------------------------

namespace {

// Adds a field as a text tag (type 2) and returns its trace line, which starts with a line break.
// Blank text yields neither, so absent array elements leave nothing behind. Trimming is needed
// because ValueSeparator is a comma and a blank while fields are cut at the bare comma, so a field
// may begin with a blank.
std::string fieldLine(TMakerNoteContext& context, const std::string& name, const std::string& text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return std::string();
    context.Info.AddTagText(name, trimmed, 2);
    return "\r\n" + name + DataSeparator + text;
}

}  // namespace

std::string MakerArrayField(TMakerNoteContext& Context, const std::string& ArrayText, const std::string& Name,
                            int32_t Index) {
    return fieldLine(Context, Name, StrField(ArrayText, CodeSeparator, Index));
}

std::string MakerArrayFieldDecoded(TMakerNoteContext& Context, const std::string& ArrayText, const std::string& Name,
                                   int32_t Index, const std::string& CodeList) {
    std::string text;
    LookupCodeText(CodeList, StrField(ArrayText, CodeSeparator, Index + 1), text);
    return fieldLine(Context, Name, text);
}

// For a number already taken out of its array, such as the setting part of a Canon custom
// function.
std::string MakerCodeField(TMakerNoteContext& Context, const std::string& Name, int32_t Value,
                           const std::string& CodeList) {
    std::string text;
    LookupCodeText(CodeList, IntText(Value), text);
    return fieldLine(Context, Name, text);
}

// Expects four numbers: two focal lengths, then two apertures. 18, 70, 3.5 and 4.5 give
// "18.0-70.0mm F3.5-F4.5", while equal pairs such as 50, 50, 1.8 and 1.8 shrink to "50.0mm F1.8".
// A field that is missing or not a number counts as 0.
std::string FormatNikonLens(const std::string& Value, TMakerNoteContext&) {
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = FractionStrToFloat(StrField(Value, CodeSeparator, i + 1).substr(0, 64));
    const std::string focal = v[0] == v[1] ? Format("%0.1fmm", v[0]) : Format("%0.1f-%0.1fmm", v[0], v[1]);
    const std::string aperture = v[2] == v[3] ? Format(" F%0.1f", v[3]) : Format(" F%0.1f-F%0.1f", v[2], v[3]);
    return focal + aperture;
}

std::string FormatNikonColorMode(const std::string& Value, TMakerNoteContext&) {
    // ReadMakerNoteIfd puts text values in quotes, so the mode name starts at index 1, behind the
    // opening quote.
    const std::string s = Value.size() > 1 ? Value.substr(1, 5) : std::string();
    if (s == "MODE1") return "Mode1 (sRGB)";
    if (s == "MODE2") return "Mode 2 (Adobe RGB)";
    if (s == "MODE3") return "Mode 3 (sRGB): higher saturation";
    return s;
}

// Works on the stored bytes, not on the value text. The last word read takes up bytes 51 and 52,
// counted from 1, hence the minimum size. The words are read as little-endian whatever
// MotorolaOrder says.
std::string CanonLensText(const std::string& Raw) {
    if (Raw.size() < 52) return std::string();
    const auto word = [&](size_t at) {
        return int32_t(LoadLE16(reinterpret_cast<const uint8_t*>(Raw.data()) + at - 1));  // 1-based byte at
    };
    int32_t longFocal = word(47), shortFocal = word(49);
    const int32_t units = word(51);
    // After the swap shortFocal is the smaller of the two, so the next test gives empty text when
    // either length is 0.
    if (longFocal < shortFocal) std::swap(longFocal, shortFocal);
    if (shortFocal == 0) return std::string();
    // Units of 0 or 1 mean whole millimetres, which also keeps a zero out of the divisions below.
    // With 32 units per millimetre, the words 2240 and 896 give "28.0-70.0mm".
    if (units <= 1)
        return longFocal == shortFocal ? Format("%dmm", longFocal) : Format("%d-%dmm", shortFocal, longFocal);
    return longFocal == shortFocal ? Format("%0.1fmm", double(longFocal) / units)
                                   : Format("%0.1f-%0.1fmm", double(shortFocal) / units, double(longFocal) / units);
}

std::string FormatCanonCameraSettings(const std::string& Value, TMakerNoteContext& Context) {
    // Tells ReadMakerNoteIfd that the result is a run of complete lines, each with its own name
    // and leading line break, and not a text to put behind the tag's label.
    Context.MultiLineValue = true;
    // 65535 is the unsigned 16-bit form of -1.
    static const char* const kLowNormalHigh = "65535:Low,0:Normal,1:High";
    struct Field {
        const char* name;
        int32_t index;
        const char* codes;  // nullptr: the plain field
    };
    static const Field kFields[] = {
        {"Macro mode", 1, "1:Macro,2:Normal"},
        {"Self Timer", 2, nullptr},
        {"Compression Rate", 3, "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
        {"Flash Mode", 4,
         "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
        {"Drive Mode", 5, "0:Single,1:Continuous"},
        {"Focus Mode", 7, "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
        {"Image Size", 10, "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
        {"Easy Shoot", 11,
         "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow Shutter,5:Night,6:B&W,7:Sepia,8:Portrait,9:"
         "Sports,10:Macro/Close-Up,11:Pan Focus"},
        {"Contrast", 13, kLowNormalHigh},
        {"Saturation", 14, kLowNormalHigh},
        {"Sharpness", 15, kLowNormalHigh},
        {"CCD ISO", 16, "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
        {"Metering Mode", 17, kLowNormalHigh},
        {"AF Point", 19, kLowNormalHigh},
        {"Exposure Mode", 20, kLowNormalHigh},
        {"Long focal", 24, nullptr},
        {"Short focal", 25, nullptr},
        {"Focal Units", 26, nullptr},
        {"Flash Details", 29, nullptr},
        {"Focus Mode", 32, kLowNormalHigh},
    };
    std::string out;
    for (const Field& f : kFields)
        out += f.codes ? MakerArrayFieldDecoded(Context, Value, f.name, f.index, f.codes)
                       : MakerArrayField(Context, Value, f.name, f.index);
    return out;
}

std::string FormatCanonShotInfo(const std::string& Value, TMakerNoteContext& Context) {
    Context.MultiLineValue = true;
    // The flash bias codes count 32 to one EV, with negative values in their unsigned 16-bit form:
    // 65504 is 65536 - 32 and so stands for -1 EV.
    return MakerArrayFieldDecoded(Context, Value, "White balance", 7,
                                  "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom") +
           MakerArrayField(Context, Value, "Sequence Number", 9) +
           MakerArrayField(Context, Value, "OpticalZoom Step", 11) + MakerArrayField(Context, Value, "AF point", 14) +
           MakerArrayFieldDecoded(Context, Value, "Flash bias", 15,
                                  "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 "
                                  "EV,65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 "
                                  "EV,44:1.33 EV,48:1.50 EV,52:1.67 EV,64:2 EV") +
           MakerArrayField(Context, Value, "Distance", 19);
}

// An element packs the function number in its high byte and the setting in its low byte. 513 is 2
// * 256 + 1, so it is looked up as setting 1 of "Shutter AE Lock Button".
std::string FormatCanonCustomFunctions(const std::string& Value, TMakerNoteContext& Context) {
    Context.MultiLineValue = true;
    struct Function {
        const char* name;
        const char* codes;
    };
    // Row 0 is a placeholder that lets the function number serve as the index.
    static const Function kFunctions[16] = {
        {nullptr, nullptr},
        {"Noise Reduction", "0: Off,1: On"},
        {"Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
        {"Mirror Lockup", "0:Disable,1:Enable"},
        {"Exposure Level", "0:1/2 stop,1:1/3 stop"},
        {"AF Assist", "0:On (auto),1:Off"},
        {"AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
        {"AEB Sequence", "0:0, -, + / Enabled1: 0, -, + / Disabled,2: -, 0, + / Enabled,3: -, 0, + / Disabled"},
        {"Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
        {"Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
        {"Fill Flash Reduction", "0:Enable,1:Disable"},
        {"Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
        {"Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
        {"Sensor Cleaning", "0:Disable,1:Enable"},
        {"Superimposed Display", "0: On,1: Off"},
        {"Shutter Release w/o CF Card", "0:Enable,1:Disable"},
    };
    std::string out;
    const int count = CountSeparators(Value, CodeSeparator);
    for (int k = 1; k <= count; ++k) {
        const int32_t v = StrToIntDef(Trim(StrField(Value, CodeSeparator, k)), 0);
        const int32_t f = v / 256, setting = v % 256;
        // The range test keeps the index inside the table and off the empty row 0. Text that is
        // not a number was read as 0 and drops out here too.
        if (f >= 1 && f <= 15) out += MakerCodeField(Context, kFunctions[f].name, setting, kFunctions[f].codes);
    }
    return out;
}

// ---- reading ------------------------------------------------------------------------------------------

TMakerNoteInfo::TMakerNoteInfo(bool isTiff, TImageInfo& parent)
    : IsTiff(isTiff), Parent(parent), MakerNotePos(parent.MakerNotePos + (isTiff ? 16 : 0)) {}

namespace {

// The byte order of a directory object for the length of one call.
struct OrderScope {
    tEndInd& info;
    bool saved;
    // ReadMakerNoteIfd takes MotorolaOrder for its byte reader and formats values under it, so the
    // switch must last for the whole call. The destructor restores the old order even when an
    // exception leaves the block.
    OrderScope(tEndInd& i, bool motorola) : info(i), saved(i.MotorolaOrder) { info.MotorolaOrder = motorola; }
    ~OrderScope() { info.MotorolaOrder = saved; }
    OrderScope(const OrderScope&) = delete;
    OrderScope& operator=(const OrderScope&) = delete;
};

}  // namespace

// The last three arguments of ReadMakerNoteIfd are the directory's place in the note, the
// adjustment for value offsets, and the base for values found outside the note. The pairs (8, p),
// (0, p - 8) and (6, p - 2) all give the same base, 9 - p: offset 0 then lies p - 9 bytes before
// the note, and only the directory's start differs.
bool TMakerNoteInfo::ReadMakerNote(TImageInfo& Info) {
    const std::string make = UpperCase(Info.CameraMake.substr(0, 5));
    const std::string& note = Info.MakerNote;
    const int64_t p = MakerNotePos;
    MakerName.clear();
    const auto starts = [&](const char* text) {
        return note.compare(0, std::char_traits<char>::length(text), text) == 0;
    };
    if (make == "NIKON") {
        const std::string& model = Info.CameraModel;
        const size_t blank = model.find(' ');
        // The character after the first blank of the model, as the D in "NIKON D100"; without a
        // blank, the model's first character.
        const char afterBlank = blank == std::string::npos ? (model.empty() ? '\0' : model[0])
                                                           : (blank + 1 < model.size() ? model[blank + 1] : '\0');
        // Here 18 + 1 - 9 makes offsets count from byte 10 of the note, with the directory 8 bytes
        // further on, as behind a TIFF header of its own. Versions compare as text, which works
        // for four digits: "0220" is greater than "0210".
        if (Info.ExifVersion > "0210" || (Info.ExifVersion.empty() && afterBlank == 'D' && IsTiff))
            Info.ReadMakerNoteIfd(note, Nikon3Tags(), 18, 9, 0);
        else if (starts("Nikon"))
            Info.ReadMakerNoteIfd(note, Nikon1Tags(), 8, p, 0);
        else
            Info.ReadMakerNoteIfd(note, Nikon3Tags(), 0, p - 8, 0);
    } else if (make == "OLYMP") {
        // The base of 9 applies to values outside the note: offset 100 is then read at index 108
        // of Data.
        Info.ReadMakerNoteIfd(note, OlympusTags(), 8, p, 9);
    } else if (make == "CASIO") {
        if (starts("QVC"))
            Info.ReadMakerNoteIfd(note, Casio2Tags(), 6, p - 2, 0);
        else
            Info.ReadMakerNoteIfd(note, Casio1Tags(), 0, p - 8, 0);
    } else if (make == "FUJIF") {
        // Fuji notes are little-endian whatever the block's order.
        OrderScope order(Info, false);
        // 12 + 1 - 13 is 0, so offsets count from the start of the note itself.
        Info.ReadMakerNoteIfd(note, FujiTags(), 12, 13, 0);
    } else if (make == "CANON") {
        Info.ReadMakerNoteIfd(note, CanonTags(), 0, p - 8, 0);
    } else if (make == "SEIKO") {
        Info.ReadMakerNoteIfd(note, SeikoTags(), 8, p, 0);
    } else if (make == "SANYO") {
        Info.ReadMakerNoteIfd(note, SanyoTags(), 8, p, 0);
    } else if (make == "MINOL") {
        Info.ReadMakerNoteIfd(note, MinoltaTags(), 0, p - 8, 0);
    } else {
        // MakerName was cleared above and stays empty for a make not handled here.
        return false;
    }
    // Set for a known make even when its directory could not be read, so true does not promise
    // that tags were found.
    MakerName = Info.CameraMake;
    return true;
}

// Adds an entry that has no table row, as the fields of Canon arrays need. It does nothing unless
// BuildCode is 4 or 255, the same condition under which ReadMakerNoteIfd handles entries.
void TImageInfo::AddTagText(const std::string& Name, const std::string& Value, uint16_t TiffType) {
    if (BuildCode != 4 && BuildCode != 255) return;
    TTagEntry e;
    e.TableId = 1;
    e.TiffType = TiffType;
    e.Name = e.Description = Name;
    e.Value = e.Raw = Value;
    e.MaxSize = static_cast<int32_t>(std::min<size_t>(Value.size(), INT32_MAX));
    Tags.push_back(std::move(e));
}

namespace {

// Takes the first row with the tag, whereas rowCodes takes the last. For a tag listed twice, the
// label, format and formatter come from the first row and the codes from the last.
const TTagEntry* findRow(const std::vector<TTagEntry>& table, uint16_t tag) {
    for (const TTagEntry& r : table)
        if (r.Tag == tag) return &r;
    return nullptr;
}

// The code list of the last row with that tag.
std::string rowCodes(const std::vector<TTagEntry>& table, uint16_t tag) {
    std::string codes;
    for (const TTagEntry& r : table)
        if (r.Tag == tag) codes = r.CodeList;
    return codes;
}

std::string quoted(const std::string& raw) {
    return "\"" + raw + "\"";
}

}  // namespace

void TImageInfo::ReadMakerNoteIfd(const std::string& MakerNote, const std::vector<TTagEntry>& Table, int64_t DirOffset,
                                  int64_t BaseAdjust, int64_t ValueBase) {
    const bool canon = UpperCase(CameraMake.substr(0, 5)) == "CANON";
    // Positions below are 0-based in the note: the directory at DirOffset, offset 0 of the values
    // at DirOffset + 1 - BaseAdjust.
    const int64_t base = DirOffset + 1 - BaseAdjust;
    // The byte order is taken once, here, so MotorolaOrder must be right before the call.
    const TTiffByteReader note(MakerNote.data(), MakerNote.size(), !MotorolaOrder);
    // One directory; the walker stops where the note ends and keeps the entries within budget.
    TTiffDirWalker walker(1, 4096);
    std::vector<TTiffWalkEntry> entries;
    // The sign is tested before the cast, which would turn a negative offset into a huge one. An
    // unreadable directory ends the call without an error text.
    if (DirOffset < 0 || !walker.ReadDirectory(note, uint64_t(DirOffset), base, entries)) return;
    const bool build = BuildCode == 4 || BuildCode == 255;
    TMakerNoteContext context{*this};
    try {
        for (const TTiffWalkEntry& w : entries) {
            const uint16_t tag = w.Entry.Tag, type = w.Entry.DataType;
            const TTagEntry* row = findRow(Table, tag);
            const std::string label = row ? row->Description : "Unknown";
            if (UpperCase(label) == "SKIP") continue;
            // Without building, the trace, LensText, OwnerName and SerialNumber stay untouched as
            // well.
            if (!build) continue;
            // Values of up to 4 bytes sit in the entry itself, so only longer ones carry an
            // offset. It is taken as signed, and the range test below turns away a position before
            // the data.
            const int64_t offset = w.ByteCount > 4 ? int64_t(int32_t(w.Entry.Value)) : 0;
            std::string raw;
            if (w.Inside)
                raw = MakerNote.substr(size_t(w.ValuePos), size_t(w.ByteCount));
            else if (ValueBase + offset >= 1 && ValueBase + offset <= int64_t(Data.size()))
                raw = Data.substr(size_t(ValueBase + offset - 1), size_t(std::min<uint64_t>(w.ByteCount, Data.size())));

            std::string value;
            // Text ends at its first NUL, or runs to its end when there is none. Undefined bytes
            // (type 7) are kept whole, since a NUL may be part of them.
            if (type == 2) {
                value = quoted(raw.substr(0, raw.find('\0')));
            } else if (type == 7) {
                value = quoted(raw);
            } else {
                // Caught here, a failed conversion costs only the formatting of this value; the
                // outer handler would end the whole directory.
                try {
                    value = FormatTagValue(raw, type, row ? row->FormatText : std::string(),
                                           DecodeCodes ? rowCodes(Table, tag) : std::string());
                } catch (const std::exception&) {
                    value = quoted(raw);  // a value the generic formatter cannot show
                }
            }
            // Lens and owner come from the stored bytes, because the value text is already quoted,
            // decoded or shortened by now. The serial number is formatted again without the
            // table's format and codes.
            if (canon) {
                if (tag == 1) LensText = CanonLensText(raw);
                if (tag == 9) OwnerName = raw.substr(0, raw.find('\0'));
                if (tag == 12) SerialNumber = FormatTagValue(raw, type, std::string(), std::string());
            }
            // Formatters only ever set this flag, so it must be cleared for each entry or a later
            // one-line value would be laid out as a block.
            context.MultiLineValue = false;
            const std::string display =
                row && row->MakerFormatter && DecodeCodes ? row->MakerFormatter(value, context) : MakePrintable(value);
            // A multi-line display brings its own line breaks and goes first, followed by the
            // label with the undecoded value text.
            if (context.MultiLineValue)
                MakerNoteTrace += display + "\r\n" + label + DataSeparator + value;
            else
                MakerNoteTrace += "\r\n" + label + DataSeparator + display;
            // Unknown tags appear in the trace but get no entry. The entry keeps value, not
            // display, so the maker formatter's result goes only to the trace.
            if (row) {
                TTagEntry entry = *row;
                entry.TableId = 1;
                entry.TiffType = type;
                entry.Value = value;
                entry.Raw = raw;
                entry.MaxSize = static_cast<int32_t>(std::min<size_t>(raw.size(), INT32_MAX));
                AddTagEntry(entry);
            }
        }
    } catch (const std::exception& e) {
        // An exception from a formatter ends up here and stops the remaining entries; those
        // already added stay. Without a Parent the message is dropped.
        if (Parent) Parent->ErrorText = std::string("Error Detected = ") + e.what();
    }
}

}  // namespace zv
