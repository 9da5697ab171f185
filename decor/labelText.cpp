/*
 * Expands the placeholders of a label in a fixed chain: EXIF values, file name parts, sequence
 * number, blanks, typed text, then the substitutions of the INI file. Each link rewrites the whole
 * text through ReplaceAll, so a later link also sees what an earlier one inserted. ReadExifInfo
 * fills the TMyExifInfo that ExpandLabelText consumes, storing the date as a day count that
 * decodeDateTime takes apart again. The sequence counter and the last typed text live across calls
 * under one mutex, and ResetLabelTextState starts both afresh.
 */
#include "decor/labelText.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "decor/lowerLayers.h"
#include "metadata/exifReader.h"
#include "platform/classes/inifiles.h"
#include "platform/classes/sysutils.h"
#include "platform/system/paths.h"
#include "platform/system/threads.h"

namespace zv {

TMyExifInfo FrameExifInfo;

namespace {

// Stands in sequenceCounter for "no start number yet", so that a start of 0 remains an ordinary
// value.
constexpr int32_t kNotAsked = -99999;
int32_t sequenceCounter = kNotAsked;
std::string lastUserText;
// Not covered by the label lock: it has to be installed before labels are drawn on workers.
TLabelInputQuery inputQuery;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The user's locale, for what the labels say "the system" gives: weekday names and the decimal
// separator. Formatting itself runs under the C locale.
locale_t userLocale() {
    // Built once, on first use, and kept until the program ends. newlocale gives null when the
    // environment names a locale that is not installed; the C locale then takes its place.
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        return l ? l : ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

// Swaps only the first dot, which is enough for one formatted number: "2.8" becomes "2,8" where
// the radix is a comma.
std::string withDecimalSeparator(std::string s) {
    const char* radix = ::nl_langinfo_l(RADIXCHAR, userLocale());
    if (radix == nullptr || *radix == 0 || std::string(radix) == ".") return s;
    const size_t dot = s.find('.');
    if (dot != std::string::npos) s.replace(dot, 1, radix);
    return s;
}

// The formats below are the fixed texts of this file's tables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string fmt(const char* f, double v) {
    // snprintf cuts the text at 63 characters, so a huge value is shortened instead of overrunning
    // b.
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return withDecimalSeparator(b);
}

std::string fmtInt(const char* f, long long v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
#pragma GCC diagnostic pop

// Up to 15 significant digits without trailing zeros.
std::string general(double v) {
    return fmt("%.15g", v);
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// range check comes first because casting an infinite, NaN or too large double to long long is
// undefined.
long long roundEven(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9e18) return 0;
    return static_cast<long long>(std::nearbyint(v));
}

// The defaults are day 0 of the count, Saturday 1899-12-30 at midnight, which is also what a value
// that cannot be decoded yields.
struct TDateParts {
    int year = 1899, month = 12, day = 30, weekday = 6;  // 0 = Sunday
    int hour = 0, minute = 0, second = 0;
};

// Inverse of the day count made in ReadExifInfo. 25569.0 gives z = 719468, era 4, doe 135080, yoe
// 369, doy 306 and mp 10, hence 1970-01-01, a Thursday (weekday 4).
TDateParts decodeDateTime(double dt) {
    TDateParts p;
    if (!std::isfinite(dt) || std::fabs(dt) > 3e6) return p;
    long long days = static_cast<long long>(std::floor(dt));
    long long ms = static_cast<long long>(std::llround((dt - double(days)) * 86400000.0));
    // Rounding to milliseconds can reach a full day, as with 23:59:59.9999; the carry turns that
    // into 00:00 of the next day rather than hour 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    // Days from 1970-01-01, then the civil date (proleptic Gregorian).
    long long z = days - 25569 + 719468;
    // An era is 400 years or 146097 days. Integer division truncates toward zero, so negative z is
    // shifted first to round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March (mp 0) to February (mp 11), which puts the leap day at the end
    // of the year; January and February therefore add 1 to the year below.
    const long long mp = (5 * doy + 2) / 153;
    p.day = int(doy - (153 * mp + 2) / 5 + 1);
    p.month = int(mp < 10 ? mp + 3 : mp - 9);
    p.year = int(yoe + era * 400 + (p.month <= 2 ? 1 : 0));
    p.weekday = int((((days - 25569) % 7) + 7 + 4) % 7);
    p.hour = int(ms / 3600000);
    p.minute = int(ms / 60000 % 60);
    p.second = int(ms / 1000 % 60);
    return p;
}

std::string two(int v) {
    return fmtInt("%02lld", v);
}

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters fall outside a..z, so such
// names pass through intact.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// Needs HasExif. Values that are 0 count as unknown: aperture, shutter and bias then become empty,
// while ISO becomes "AutoISO".
void replaceExifPlaceholders(const TMyExifInfo& info, std::string& t) {
    const TDateParts d = decodeDateTime(info.DateTime);
    const char* weekday = ::nl_langinfo_l(ABDAY_1 + d.weekday, userLocale());
    // Times under a second are shown as a fraction: 0.008 gives "1/125", and 0.3 gives "1/3" since
    // 3.33 is rounded.
    const std::string shutter = info.ExposureTime == 0  ? std::string()
                                : info.ExposureTime < 1 ? "1/" + fmtInt("%lld", roundEven(1.0 / info.ExposureTime))
                                                        : general(info.ExposureTime);
    // Rows are applied from top to bottom, so a longer key must stand before its own prefix. With
    // "%dtM" ahead of "%dtMMM", a March date would turn "%dtMMM" into "3MM".
    const std::pair<const char*, std::string> table[] = {
        {"%exif", info.ExifText},
        {"%make", info.Make},
        {"%model", info.Model},
        {"%date", info.DateText},
        {"%time", info.TimeText},
        {"%dtYYYY", fmtInt("%04lld", d.year)},
        {"%dtYY", two(((d.year % 100) + 100) % 100)},
        {"%dtMMM", kMonths[(d.month - 1 + 12) % 12]},
        {"%dtMM", two(d.month)},
        {"%dtM", fmtInt("%lld", d.month)},
        {"%dtDDD", weekday ? weekday : ""},
        {"%dtDD", two(d.day)},
        {"%dtD", fmtInt("%lld", d.day)},
        {"%tmHH", two(d.hour)},
        {"%tmH", fmtInt("%lld", d.hour)},
        {"%tmNN", two(d.minute)},
        {"%tmN", fmtInt("%lld", d.minute)},
        {"%tmSS", two(d.second)},
        {"%tmS", fmtInt("%lld", d.second)},
        {"%tmAMPM", d.hour < 12 ? "AM" : "PM"},
        {"%apt", info.FNumber == 0 ? std::string() : fmt("F%2.1f", info.FNumber)},
        {"%shutter", shutter},
        {"%iso", info.ISO == 0 ? std::string("AutoISO") : "ISO" + Trim(fmtInt("%4lld", roundEven(info.ISO)))},
        {"%bias", info.ExposureBias == 0 ? std::string() : fmt("%1.1fEV", info.ExposureBias)},
        {"%focal", general(info.FocalLength)},
        {"%lens", info.Lens},
    };
    for (const auto& [key, value] : table) t = ReplaceAll(t, key, value);
}

// Takes the place of replaceExifPlaceholders for a photo without EXIF, so its keys must match that
// table. The longer-before-prefix order counts here too, or stray letters would remain in the
// label.
void removeExifPlaceholders(std::string& t) {
    static const char* const keys[] = {"%exif",    "%make",  "%model", "%date",  "%time",  "%apt",  "%dtYYYY",
                                       "%dtYY",    "%dtMMM", "%dtMM",  "%dtM",   "%dtDDD", "%dtDD", "%dtD",
                                       "%tmHH",    "%tmH",   "%tmNN",  "%tmN",   "%tmSS",  "%tmS",  "%tmAMPM",
                                       "%shutter", "%iso",   "%bias",  "%focal", "%lens"};
    for (const char* k : keys) t = ReplaceAll(t, k, "");
}

// "/photos/a.b.JPG" gives folder "/photos", name "a.b.JPG", base "a.b" and extension "JPG": the
// last dot divides. A name without a dot is all base, and a path without a slash has no folder.
void replaceFileNameParts(const std::string& path, std::string& t) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    // For a file directly in the root the step above has removed the only slash; it is put back
    // here.
    if (folder.empty() && slash == 0) folder = "/";
    const size_t dot = name.find_last_of('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const std::pair<const char*, std::string> table[] = {
        {"%path", folder},
        {"%fn1", name},
        {"%fn2", upperAscii(name)},
        {"%fn3", lowerAscii(name)},
        {"%fn4", path},
        {"%fn5", base},
        {"%fn6", upperAscii(base)},
        {"%fn7", lowerAscii(base)},
        {"%ext1", ext},
        {"%ext2", upperAscii(ext)},
        {"%ext3", lowerAscii(ext)},
    };
    for (const auto& [key, value] : table) t = ReplaceAll(t, key, value);
}

// The counter and the last typed text are shared by labels drawn on the GUI thread and on
// workers; the lock is never held while the user is asked.
std::mutex& labelStateLock() {
    static std::mutex lock;
    return lock;
}

bool ask(const std::string& caption, const std::string& prompt, std::string& value) {
    if (!inputQuery) return false;
    if (IsMainThread()) return inputQuery(caption, prompt, value);
    // A label drawn on a worker asks through the GUI thread, which owns every window.
    bool answered = false;
    // The lambda refers to locals of this call and answered is read right after, so this relies on
    // Synchronize returning only once the lambda has run.
    Synchronize([&] { answered = inputQuery(caption, prompt, value); });
    return answered;
}

// Asks for the start number at the first label that needs one, then counts up once per label,
// however many "%sn" words it holds. A start of 7 gives "7", "07", "007" and "0007" for %sn1 to
// %sn4, and the next label gets 8.
void replaceSequenceNumbers(std::string& t) {
    if (t.find("%sn") == std::string::npos) return;
    std::unique_lock<std::mutex> hold(labelStateLock());
    int32_t number = sequenceCounter;
    if (sequenceCounter == kNotAsked) {
        // Released while asking: a worker waits here for the GUI thread, which may itself want
        // this lock for a label it is drawing, and both would hang.
        hold.unlock();
        std::string value = "0";
        const bool answered = ask("请输入文件名数字的起始序号", "", value);
        hold.lock();
        if (answered) {
            sequenceCounter = StrToIntDef(Trim(value), 0);
            number = sequenceCounter;
        } else {
            // Cancelled: this label counts from 0, and the next one asks again.
            number = 0;
        }
    }
    // The width pads with blanks, which are then turned into zeros; numbers wider than the field
    // keep all their digits.
    auto padded = [&](const char* f) {
        std::string s = fmtInt(f, number);
        for (char& c : s)
            if (c == ' ') c = '0';
        return s;
    };
    t = ReplaceAll(t, "%sn1", fmtInt("%1lld", number));
    t = ReplaceAll(t, "%sn2", padded("%2lld"));
    t = ReplaceAll(t, "%sn3", padded("%3lld"));
    t = ReplaceAll(t, "%sn4", padded("%4lld"));
    // After a cancel the counter still holds kNotAsked and must not move, or the next label would
    // not ask. At INT32_MAX it stays put instead of overflowing.
    if (sequenceCounter != kNotAsked && sequenceCounter < INT32_MAX) ++sequenceCounter;
}

}  // namespace

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty from would be found at pos again and again without advancing, and the loop would
    // never end.
    if (from.empty()) return text;
    std::string out;
    size_t pos = 0;
    // Resumes behind each hit in the source text, so replacing "aa" by "b" in "aaa" gives "ba".
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

void SetLabelInputQuery(TLabelInputQuery query) {
    inputQuery = std::move(query);
}

void ResetLabelTextState() {
    const std::lock_guard<std::mutex> hold(labelStateLock());
    sequenceCounter = kNotAsked;
    lastUserText.clear();
}

void ExpandLabelText(const TMyExifInfo& Info, std::string& Text) {
    if (Info.HasExif)
        replaceExifPlaceholders(Info, Text);
    else
        removeExifPlaceholders(Text);
    replaceFileNameParts(Info.FileName, Text);
    replaceSequenceNumbers(Text);
    Text = ReplaceAll(Text, "%20b", std::string(20, ' '));
    Text = ReplaceAll(Text, "%50b", std::string(50, ' '));
    Text = ReplaceAll(Text, "%100b", std::string(100, ' '));
    // The question shows the text as expanded so far and offers the previous answer. One answer
    // fills each "%?" of the label; a cancel removes them and keeps the previous answer for next
    // time.
    if (Text.find("%?") != std::string::npos) {
        std::string value;
        {
            const std::lock_guard<std::mutex> hold(labelStateLock());
            value = lastUserText;
        }
        if (ask("请输入自定义文字内容", Text, value)) {
            {
                const std::lock_guard<std::mutex> hold(labelStateLock());
                lastUserText = value;
            }
            Text = ReplaceAll(Text, "%?", value);
        } else {
            Text = ReplaceAll(Text, "%?", "");
        }
    }
    ApplyUserStrings("ZAL_USER_STR.INI", Text);
}

void ApplyUserStrings(const std::string& IniName, std::string& Text) {
    std::string path;
    // A name with a slash is taken as it stands, without trying the two folders.
    if (IniName.find('/') != std::string::npos) {
        path = FileExists(IniName) ? IniName : std::string();
    } else if (FileExists(WindowsFolder() + IniName)) {
        path = WindowsFolder() + IniName;
    } else if (!AppPath.empty() && FileExists(AppPath + IniName)) {
        path = AppPath + IniName;
    }
    if (path.empty()) return;
    const TMemIniFile ini(path);
    // The list ends at the first missing source; a hand-made file is bounded all the same.
    for (int32_t n = 0; n < 100000; ++n) {
        const std::string src = ini.ReadString("ExifString", "Src" + std::to_string(n), "");
        if (src.empty()) break;
        // Pairs work one after the other on the same text: with a->b and then b->c, an "a" ends as
        // "c". A missing Dst deletes its source text.
        Text = ReplaceAll(Text, src, ini.ReadString("ExifString", "Dst" + std::to_string(n), ""));
    }
}

void ReadExifInfo(const std::string& fileName, TMyExifInfo& info) {
    info = TMyExifInfo{};
    // Set ahead of the early returns below, so the file name placeholders work for photos without
    // EXIF too.
    info.FileName = fileName;
    TimgData data(2);
    try {
        if (!data.ReadMetadata(fileName) || !data.ExifInfo) return;
    } catch (const Exception&) {
        // A photo whose metadata cannot be read has none for its labels.
        return;
    }
    const TImageInfo& e = *data.ExifInfo;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so n means characters, and the cut
    // falls just before the first byte of character n + 1. Trimming afterwards can shorten the
    // text further.
    auto cut = [](std::string s, size_t n) {
        // Short texts keep at most n characters, cut at a character boundary.
        size_t chars = 0, i = 0;
        for (; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) break;
        s.resize(i);
        return Trim(s);
    };
    info.HasExif = true;
    info.Make = cut(e.CameraMake, 32);
    info.Model = cut(e.CameraModel, 61);
    // "YYYY:MM:DD HH:MM:SS".
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Three numbers suffice, so a date without a time is accepted as midnight. Text that does not
    // parse leaves both date texts empty and DateTime 0, and the summary starts with the camera.
    if (std::sscanf(e.DateTime.c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 3 && mo >= 1 && mo <= 12 &&
        d >= 1 && d <= 31) {
        info.DateText = cut(e.DateTime.substr(0, 10), 20);
        info.TimeText = e.DateTime.size() > 11 ? cut(e.DateTime.substr(11), 26) : std::string();
        // Days since 1899-12-30.
        const int a = (14 - mo) / 12, yy = y + 4800 - a, mm = mo + 12 * a - 3;
        // Julian day number, with January and February counted as months 10 and 11 of the year
        // before. 2024:03:15 12:00:00 gives 2460385, less 2415019 is 45366, and the half day makes
        // DateTime 45366.5.
        const long long jdn = d + (153 * mm + 2) / 5 + 365LL * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
        info.DateTime = double(jdn - 2415019) + (h * 3600 + mi * 60 + s) / 86400.0;
    }
    info.ISO = e.ISOSpeed;
    info.ExposureBias = e.ExposureBias;
    info.ExposureTime = e.ExposureTime;
    info.FNumber = e.FNumber;
    info.FocalLength = e.FocalLength;
    info.Lens = cut(e.LensText, 43);
    // The summary: shooting date, camera (the model alone when it already names the maker) and
    // exposure, empty parts left out.
    std::string summary;
    if (!info.DateText.empty()) summary = Format("%d年%d月%d日  ", y, mo, d);
    // Only the first word of the maker is compared, ignoring case: "Acme Corp" with model "ACME
    // X1" gives just "ACME X1".
    const bool modelNamesMaker =
        !info.Make.empty() && UpperCase(info.Model).rfind(UpperCase(info.Make.substr(0, info.Make.find(' '))), 0) == 0;
    summary += (info.Make.empty() || modelNamesMaker) ? info.Model : info.Make + " " + info.Model;
    if (info.FNumber > 0) summary += "  " + fmt("F%2.1f", info.FNumber);
    if (info.ExposureTime > 0)
        summary += "  " +
                   (info.ExposureTime < 1 ? "1/" + fmtInt("%lld", roundEven(1.0 / info.ExposureTime))
                                          : general(info.ExposureTime)) +
                   "s";
    if (info.ISO > 0) summary += "  ISO" + fmtInt("%lld", roundEven(info.ISO));
    info.ExifText = Trim(summary);
}

}  // namespace zv
