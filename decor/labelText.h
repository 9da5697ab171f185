#pragma once
// Label text placeholders: words beginning with "%" in a label's text are replaced before it is
// drawn by EXIF values of the photo, its date and time in several forms, parts of its file name, a
// running sequence number, runs of blanks and a text the user types; then the user's own
// substitutions from "ZAL_USER_STR.INI" apply. Any thread: the user is
// always asked on the GUI thread.

#include <cstdint>
#include <functional>
#include <string>

namespace zv {

// The EXIF summary that the labels read.
struct TMyExifInfo {
    bool HasExif = false;
    std::string Make;      // up to 32 characters
    std::string Model;     // up to 61
    std::string DateText;  // up to 20
    std::string TimeText;  // up to 26
    double DateTime = 0;   // days since 1899-12-30, the time of day as the fraction
    double ISO = 0;        // 0 = automatic
    double ExposureBias = 0;
    double ExposureTime = 0;  // seconds
    double FNumber = 0;
    double FocalLength = 0;
    std::string Lens;      // up to 43
    std::string ExifText;  // a one-line summary
    std::string FileName;  // the photo's full path
};

// The summary handed to every decoration: the photo on display (the theme-frame applier fills it
// from the photo's file).
extern TMyExifInfo FrameExifInfo;

// Fills info from the photo's EXIF block (JPEG, little-endian TIFF); a file without one gives
// HasExif false. FileName is always set.
void ReadExifInfo(const std::string& fileName, TMyExifInfo& info);

// A modal question with one line of input: true (OK) with value changed. The program installs the
// Qt dialog; without one every question is cancelled.
using TLabelInputQuery = std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;
void SetLabelInputQuery(TLabelInputQuery query);

// Replaces every placeholder in Text and applies the user substitutions.
void ExpandLabelText(const TMyExifInfo& Info, std::string& Text);
// Applies the substitutions "Src<n>" -> "Dst<n>" (n = 0, 1, ...; up to the first missing or empty
// source) of section "ExifString" of the named file. A name without a folder is looked for in the
// per-user config folder, then the program folder; a missing file changes nothing.
void ApplyUserStrings(const std::string& IniName, std::string& Text);

// Every occurrence of from in text, left to right, case-sensitive; inserted text is not searched
// again.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// The sequence number goes back to its not-yet-asked state and the last user text is forgotten.
void ResetLabelTextState();

}  // namespace zv
