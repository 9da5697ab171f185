#pragma once
// Camera makers' private directories in the EXIF MakerNote tag (37500). TMakerNoteInfo picks a
// table of known maker tags by the first five letters of the camera make and has
// TImageInfo::ReadMakerNoteIfd read the note: each known tag becomes a line of MakerNoteTrace and
// an entry of the tag list; a few Canon and Nikon tags go through formatters that add derived text
// entries, and the Canon note gives the lens, owner and serial texts.
//
// The note is walked with the one TIFF directory walker: a directory or an entry count that runs
// past the note ends the walk, every value is taken only from inside the note or the EXIF data
// (positions in 64 bits), and every formatter stays inside the value it reads. The state of one
// read (TMakerNoteContext) is a parameter, so two threads reading two files share nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/exifTags.h"

namespace zv {

class TImageInfo;

// What the maker-note formatters read and change during one read: the directory object whose
// note is read (derived text entries go to it), and whether a formatter's result is a block of
// lines.
struct TMakerNoteContext {
    TImageInfo& Info;
    bool MultiLineValue = false;
};

// The part of Text before the first Sep; all of Text when Sep does not occur.
std::string StrBefore(const std::string& Text, const std::string& Sep);
// The part after the first Sep; empty when Sep does not occur (all of Text when Sep is empty).
std::string StrAfter(const std::string& Text, const std::string& Sep);
// Field N (counted from 1) of Text split at Sep.
std::string StrField(const std::string& Text, const std::string& Sep, int N);
// How many times Sep occurs in Text.
int CountSeparators(const std::string& Text, const std::string& Sep);

class TMakerNoteInfo {
public:
    TMakerNoteInfo(bool IsTiff, TImageInfo& Parent);

    bool IsTiff = false;
    TImageInfo& Parent;
    int64_t MakerNotePos = 0;  // the parent's, plus 16 for a TIFF-based file
    std::string MakerName;     // the camera make, set when a table was found

    // Chooses the table and reads the note; true when the make was known.
    bool ReadMakerNote(TImageInfo& Info);
};

// The makers' tables.
const std::vector<TTagEntry>& Nikon1Tags();
const std::vector<TTagEntry>& Nikon3Tags();
const std::vector<TTagEntry>& OlympusTags();
const std::vector<TTagEntry>& Casio1Tags();
const std::vector<TTagEntry>& Casio2Tags();
const std::vector<TTagEntry>& FujiTags();
const std::vector<TTagEntry>& CanonTags();
const std::vector<TTagEntry>& SeikoTags();
const std::vector<TTagEntry>& SanyoTags();
const std::vector<TTagEntry>& MinoltaTags();

// Field decoders: a line (CR LF, Name, " = ", the text), or an empty line when the text is empty;
// a text that is not empty is also added to the context's tag list.
// Field Index of ArrayText.
std::string MakerArrayField(TMakerNoteContext& Context, const std::string& ArrayText, const std::string& Name,
                            int32_t Index);
// Field Index + 1 of ArrayText looked up in CodeList.
std::string MakerArrayFieldDecoded(TMakerNoteContext& Context, const std::string& ArrayText, const std::string& Name,
                                   int32_t Index, const std::string& CodeList);
std::string MakerCodeField(TMakerNoteContext& Context, const std::string& Name, int32_t Value,
                           const std::string& CodeList);

// Formatters (value text in, display text out).
std::string FormatNikonLens(const std::string& Value, TMakerNoteContext& Context);
std::string FormatNikonColorMode(const std::string& Value, TMakerNoteContext& Context);
std::string FormatCanonCameraSettings(const std::string& Value, TMakerNoteContext& Context);
std::string FormatCanonShotInfo(const std::string& Value, TMakerNoteContext& Context);
std::string FormatCanonCustomFunctions(const std::string& Value, TMakerNoteContext& Context);
// The lens of Canon's camera-settings array (words 23 to 25, little-endian in every file); empty
// when the value is too short or names no focal length.
std::string CanonLensText(const std::string& Raw);

}  // namespace zv
