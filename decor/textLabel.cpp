/*
 * Stores label sets in ini files and draws single labels onto a picture. SaveLabelSet turns
 * colours and fonts into strings with ColorToString and FontToString; LoadLabelSet reads them back
 * through StringToColor and StringToFont, which write their output only on success, so an
 * unreadable value keeps what the set already held. DrawTextLabel expands the placeholders, scales
 * font and margins to the picture, measures the text and shrinks it if needed, and only then
 * places it, because every position depends on the final measured size.
 */
#include "decor/textLabel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "decor/lowerLayers.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"

namespace zv {

namespace {

// Colour values carry red in the low byte, so clRed is 0x0000FF and clBlue 0xFF0000.
struct TNamedColor {
    const char* name;
    TColor color;
};
const TNamedColor kColors[] = {
    {"clBlack", 0x000000},      {"clMaroon", 0x000080},  {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000},       {"clPurple", 0x800080},  {"clTeal", 0x808000},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0x0000FF},     {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},  {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
};

// The unsigned cast keeps bytes from 0x80 up, such as those of UTF-8 text, from comparing as
// negative and passing for blanks. An empty string counts as blank.
bool onlyBlanks(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// The spelling is part of the stored format; changing it would orphan the labels in existing
// files.
std::string section(int n) {
    return "TextLable" + std::to_string(n);
}

std::string key(const char* stem, int n) {
    return stem + std::to_string(n);
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Running one step past the last character closes the final field too, so "a,,b" gives three
    // fields and an empty string gives one empty field.
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == ',') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

}  // namespace

// Size 8 gives 10.67, rounded to 11 and returned as -11. FontSizeOfHeight drops the sign and gets
// 8.25, which rounds back to 8.
int32_t FontHeightOfSize(int32_t size) {
    return -static_cast<int32_t>(std::lround(size * 96.0 / 72.0));
}

int32_t FontSizeOfHeight(int32_t height) {
    return static_cast<int32_t>(std::lround(std::abs(height) * 72.0 / 96.0));
}

std::string ColorToString(TColor color) {
    for (const TNamedColor& c : kColors)
        if (c.color == color) return c.name;
    char b[16];
    std::snprintf(b, sizeof b, "$%08X", static_cast<unsigned>(color));
    return b;
}

// Accepts both forms ColorToString produces, plus a plain integer. The names are tried first, and
// color is left untouched when the result is false.
bool StringToColor(const std::string& text, TColor& color) {
    const std::string t = Trim(text);
    for (const TNamedColor& c : kColors)
        if (CompareText(t, c.name) == 0) {
            color = c.color;
            return true;
        }
    int64_t v = 0;
    if (!t.empty() && t[0] == '$') {
        // At most eight hex digits after the "$", so the value fits 32 bits.
        if (t.size() < 2 || t.size() > 9) return false;
        for (size_t i = 1; i < t.size(); ++i) {
            const char c = t[i];
            const int d = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
    } else {
        int32_t n = 0;
        if (!TryStrToInt(t, n)) return false;
        // Going through unsigned keeps the bit pattern of a negative number: -1 becomes
        // 0xFFFFFFFF.
        v = static_cast<uint32_t>(n);
    }
    color = static_cast<TColor>(v);
    return true;
}

std::string FontToString(const TLabelFont& f) {
    std::string styles;
    if (f.Bold) styles += 'B';
    if (f.Italic) styles += 'I';
    if (f.Underline) styles += 'U';
    if (f.StrikeOut) styles += 'S';
    return f.Name + "," + std::to_string(f.Size) + "," + styles + "," + std::to_string(f.Pitch) + "," +
           ColorToString(f.Color) + "," + std::to_string(f.Charset);
}

// Also fails when the size is not a number, is zero or exceeds 1000. Work is done on a copy that
// starts from font, so a failure changes nothing and an unreadable colour keeps the old one.
bool StringToFont(const std::string& text, TLabelFont& font) {
    std::vector<std::string> p = splitCommas(text);
    if (p.size() < 6) return false;
    // A name may itself hold commas: the last five fields are the values.
    std::string name = p[0];
    // With "A,B,10,BI,0,clRed,1" there are seven fields: only p[1] is joined on, giving the name
    // "A,B", and the values start at b = 2.
    for (size_t i = 1; i + 5 < p.size(); ++i) name += "," + p[i];
    const size_t b = p.size() - 5;
    TLabelFont f = font;
    f.Name = Trim(name);
    int32_t size = 0;
    if (!TryStrToInt(Trim(p[b]), size) || size == 0 || std::abs(size) > 1000) return false;
    f.Size = std::abs(size);
    f.Height = FontHeightOfSize(f.Size);
    const std::string styles = UpperCase(p[b + 1]);
    f.Bold = styles.find('B') != std::string::npos;
    f.Italic = styles.find('I') != std::string::npos;
    f.Underline = styles.find('U') != std::string::npos;
    f.StrikeOut = styles.find('S') != std::string::npos;
    f.Pitch = StrToIntDef(Trim(p[b + 2]), 0);
    StringToColor(p[b + 3], f.Color);
    f.Charset = StrToIntDef(Trim(p[b + 4]), 1);
    font = f;
    return true;
}

void LoadLabelSet(const std::string& fileName, TLabelSet& set) {
    const TMemIniFile ini(fileName);
    for (int n = 1; n <= 5; ++n) {
        TLabelSettings& l = set.Labels[n - 1];
        const std::string s = section(n);
        l.Enable = ini.ReadBool(s, key("LableEnable", n), l.Enable);
        l.UseBackground = ini.ReadBool(s, key("UseBackground", n), l.UseBackground);
        // A key that is present but empty clears the text, while a missing key keeps it; a default
        // value alone could not tell the two apart.
        if (ini.ValueExists(s, key("Text", n))) {
            std::string t = ini.ReadString(s, key("Text", n), "");
            // The text stands between two "#" signs, which keep its outer blanks.
            if (t.size() >= 2 && t.front() == '#' && t.back() == '#') t = t.substr(1, t.size() - 2);
            l.Text = t;
        }
        l.Location = ini.ReadInteger(s, key("Location", n), l.Location);
        l.HorizontalMargin = std::clamp(ini.ReadInteger(s, key("VerMargin", n), int32_t(l.HorizontalMargin)), 0, 10000);
        l.VerticalMargin = std::clamp(ini.ReadInteger(s, key("HorMargin", n), int32_t(l.VerticalMargin)), 0, 10000);
        StringToColor(ini.ReadString(s, key("BackgroundColor", n), ColorToString(l.BackgroundColor)),
                      l.BackgroundColor);
        l.Transparency = std::clamp(ini.ReadInteger(s, key("Transparency", n), l.Transparency), 0, 100);
        // A missing key yields an empty string, which StringToFont rejects for having too few
        // fields, so the current font stays.
        StringToFont(ini.ReadString(s, key("Font", n), ""), l.Font);
        StringToColor(ini.ReadString(s, key("FontColor", n), ColorToString(l.FontColor)), l.FontColor);
    }
    set.PageIndex = std::clamp(ini.ReadInteger("TextLable", "PageIndex", set.PageIndex), 0, 4);
}

void SaveLabelSet(const std::string& fileName, const TLabelSet& set) {
    TMemIniFile ini(fileName);
    for (int n = 1; n <= 5; ++n) {
        const TLabelSettings& l = set.Labels[n - 1];
        const std::string s = section(n);
        ini.WriteBool(s, key("LableEnable", n), l.Enable);
        ini.WriteBool(s, key("UseBackground", n), l.UseBackground);
        // Every text is wrapped, even one with its own "#" at both ends, because loading strips
        // exactly one pair: "#a#" is stored as "##a##" and comes back whole.
        ini.WriteString(s, key("Text", n), "#" + l.Text + "#");
        ini.WriteInteger(s, key("Location", n), l.Location);
        ini.WriteInteger(s, key("VerMargin", n), int32_t(std::lround(l.HorizontalMargin)));
        ini.WriteInteger(s, key("HorMargin", n), int32_t(std::lround(l.VerticalMargin)));
        ini.WriteString(s, key("BackgroundColor", n), ColorToString(l.BackgroundColor));
        ini.WriteInteger(s, key("Transparency", n), l.Transparency);
        ini.WriteString(s, key("Font", n), FontToString(l.Font));
        ini.WriteString(s, key("FontColor", n), ColorToString(l.FontColor));
    }
    ini.WriteInteger("TextLable", "PageIndex", set.PageIndex);
    ini.UpdateFile();
}

namespace {

// Lowers font's height until text is at most room pixels wide (tw, th: its measured size, kept up
// to date); a font of one pixel is as small as it goes.
void shrinkToRoom(TTextRenderer* renderer, TTextFont& font, const std::string& text, int64_t room, int32_t& tw,
                  int32_t& th) {
    if (!renderer) return;
    const int32_t sign = font.Height < 0 ? -1 : 1;
    // The callers' room is at least 1, so tw > room also guarantees a non-zero divisor below.
    for (int tries = 0; tries < 8 && tw > room && std::abs(font.Height) > 1; ++tries) {
        // The width follows the height nearly in proportion; a few rounds settle what rounding
        // and hinting leave over.
        const int64_t scaled = std::max<int64_t>(1, int64_t(std::abs(font.Height)) * room / tw);
        // Each round loses at least one pixel, even if the proportion rounds to the same height.
        // With height 20, width 400 and room 300 the next height is 15.
        const int32_t next = int32_t(std::min<int64_t>(scaled, std::abs(font.Height) - 1));
        font.Height = sign * std::max(next, 1);
        renderer->Measure(font, text, tw, th);
    }
}

}  // namespace

void DrawTextLabel(TBitmap& Bitmap, const TLabelSettings& L, const TMyExifInfo& ExifInfo, int32_t RefSize,
                   int32_t RefHeight) {
    // Returning here leaves Bitmap in its own pixel format. Blank text still goes on when a
    // background is wanted, since the box is drawn to its measured width.
    if (!L.Enable || L.Text.empty() || (onlyBlanks(L.Text) && !L.UseBackground)) return;
    std::string t = L.Text;
    ExpandLabelText(ExifInfo, t);
    // Tested again because the expansion may have left nothing but blanks.
    if (onlyBlanks(t) && !L.UseBackground) return;
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0) return;

    // Without RefHeight both directions share the shorter side's ratio, held between 1 and 10:
    // 1600 by 1200 at RefSize 600 gives 2, and a RefSize of -1 gives a negative ratio and so 1.
    // With RefHeight each direction has its own factor, which may go down to 0.1.
    float hf, vf;
    if (RefHeight <= 0) {
        hf = vf = std::min(10.0f, std::max(1.0f, float(std::min(w, h)) / float(RefSize)));
    } else {
        hf = std::min(10.0f, std::max(0.1f, float(w) / float(RefSize)));
        vf = std::min(10.0f, std::max(0.1f, float(h) / float(RefHeight)));
    }
    TTextFont font;
    font.Name = L.Font.Name;
    // The sign survives the scaling, so the height keeps its meaning. Halves round to even in the
    // default rounding mode: -11 at 1.5 is -16.5 and becomes -16.
    font.Height = int32_t(std::nearbyint(double(L.Font.Height) * double(vf)));
    font.Bold = L.Font.Bold;
    font.Italic = L.Font.Italic;
    font.Underline = L.Font.Underline;
    font.StrikeOut = L.Font.StrikeOut;
    TTextRenderer* renderer = TextRenderer();
    int32_t tw = 0, th = 0;
    if (renderer) renderer->Measure(font, t, tw, th);
    const int32_t mx = int32_t(std::nearbyint(L.HorizontalMargin * double(hf)));
    const int32_t my = int32_t(std::nearbyint(L.VerticalMargin * double(vf)));
    // A label longer than the picture leaves between its margins is drawn smaller, so that it is
    // read whole rather than cut at the picture's edges (a small preview, a long EXIF line).
    shrinkToRoom(renderer, font, t, std::max<int64_t>(int64_t(w) - 2 * int64_t(mx), 1), tw, th);
    const int32_t boxH = int32_t(std::nearbyint(1.1 * th));
    int32_t x = 0, boxY = 0, textY = 0;
    // Location 5 is column 1, row 2, the bottom centre. A value outside the grid keeps the zeros
    // and lands at the top left without margins.
    if (L.Location >= 0 && L.Location <= 8) {
        const int col = L.Location / 3, row = L.Location % 3;
        x = col == 0 ? mx : col == 1 ? (w - tw) / 2 : w - tw - mx;
        if (row == 0) {
            boxY = textY = my;
        } else if (row == 1) {
            boxY = (h - boxH) / 2;
            textY = (h - th) / 2;
        } else {
            // Box and text share their lower edge here, and the box's extra height shows above the
            // text: with h 100, th 20 and my 5 the box starts at 73 and the text at 75.
            boxY = h - boxH - my;
            textY = h - th - my;
        }
    }
    // All drawing goes to a copy that is swapped in at the end, so an exception on the way leaves
    // Bitmap as it was.
    TBitmap out;
    out.Assign(Bitmap);
    out.SetPixelFormat(TPixelFormat::pf24bit);
    // Without a renderer tw stays 0, so no box is drawn either.
    if (L.UseBackground && tw > 0 && boxH > 0) {
        TBitmap box(tw, boxH, TPixelFormat::pf24bit);
        box.Canvas().Brush.Color = L.BackgroundColor;
        box.Canvas().FillRect(Rect(0, 0, tw, boxH));
        TBitmap base;
        base.Assign(out);
        BlendLayerAt(base, box, out, x, boxY, std::clamp(L.Transparency, 0, 100));
    }
    // Drawn after the box so that the text lies on top and is not subject to the box's opacity.
    if (renderer && !t.empty()) renderer->Draw(out, x, textY, font, L.FontColor, t);
    Bitmap.SwapContent(out);
}

}  // namespace zv
