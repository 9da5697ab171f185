#pragma once
// The Qt implementation of text on bitmaps: QPainter on a QImage laid over the bitmap's own rows
// (no copy). The Windows font names that label files carry are replaced by installed fonts from
// one table, and Chinese text falls back to Noto CJK. Also the one-line input box the labels ask
// with.

#include <string>

namespace zv {

// The installed font family that stands for a font name (itself when no substitute is known).
std::string SubstituteFontName(const std::string& name);

// Makes the Qt renderer the text renderer (needs a QGuiApplication).
void InstallQtBitmapText();

// A modal box with one line of input (the labels' start number and user text): true on OK with
// value set to the entry.
bool QtInputQuery(const std::string& caption, const std::string& prompt, std::string& value);

}  // namespace zv
