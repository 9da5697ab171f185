/*
 * Measures and draws text on bitmaps through Qt, and asks for a line of text in a dialog. Measure
 * and Draw both build their font with makeFont, which resolves the name through
 * SubstituteFontName, so a measured size belongs to the same font that is drawn.
 * InstallQtBitmapText hands the renderer to SetTextRenderer; the input box is independent of it.
 */
#include "platform/qt/bitmaptext.h"

#include <QFont>
#include <QFontMetrics>
#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <cmath>
#include <memory>

#include "platform/graphics/textout.h"

namespace zv {

namespace {

// Fonts that Windows label files name, and what stands for them here.
struct TFontSubstitute {
    const char* name;
    const char* family;
};
// Searched from the top for a whole name, ignoring case. Chinese fonts are listed under both
// native and Latin names where both are known here, as a label may carry either.
const TFontSubstitute kSubstitutes[] = {
    {"宋体", "Noto Serif CJK SC"},
    {"SimSun", "Noto Serif CJK SC"},
    {"新宋体", "Noto Serif CJK SC"},
    {"NSimSun", "Noto Serif CJK SC"},
    {"楷体", "Noto Serif CJK SC"},
    {"楷体_GB2312", "Noto Serif CJK SC"},
    {"KaiTi", "Noto Serif CJK SC"},
    {"仿宋", "Noto Serif CJK SC"},
    {"FangSong", "Noto Serif CJK SC"},
    {"黑体", "Noto Sans CJK SC"},
    {"SimHei", "Noto Sans CJK SC"},
    {"微软雅黑", "Noto Sans CJK SC"},
    {"Microsoft YaHei", "Noto Sans CJK SC"},
    {"幼圆", "Noto Sans CJK SC"},
    {"MS Sans Serif", "DejaVu Sans"},
    {"Microsoft Sans Serif", "DejaVu Sans"},
    {"Arial", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Segoe UI", "DejaVu Sans"},
    {"Times New Roman", "DejaVu Serif"},
    {"Georgia", "DejaVu Serif"},
    {"Courier New", "DejaVu Sans Mono"},
    {"Consolas", "DejaVu Sans Mono"},
};
// Second in each font's family list, for characters the first family lacks.
const char* const kCjkFallback = "Noto Sans CJK SC";

// An empty name counts as MS Sans Serif and so ends up as DejaVu Sans.
QFont makeFont(const TTextFont& f) {
    const std::string family = SubstituteFontName(f.Name.empty() ? std::string("MS Sans Serif") : f.Name);
    QFont font;
    font.setFamilies(QStringList{QString::fromStdString(family), QString::fromUtf8(kCjkFallback)});
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    font.setStrikeOut(f.StrikeOut);
    font.setStyleStrategy(QFont::PreferAntialias);
    // A negative height is the em size itself, so -16 gives 16 pixels; zero stands for 11 pixels.
    const int32_t h = f.Height == 0 ? -11 : f.Height;
    if (h < 0) {
        font.setPixelSize(std::max(1, -h));
    } else {
        // A positive height is the whole cell: the em is that share of it which the font's
        // ascent plus descent take at a known size.
        font.setPixelSize(100);
        const QFontMetrics m(font);
        const double cell = std::max(1, m.ascent() + m.descent());
        // If ascent plus descent come to 117 at 100 pixels, a height of 20 gives 20 * 100 / 117,
        // rounded to 17. Qt needs a pixel size above zero, hence the lower bound.
        font.setPixelSize(std::max(1, int(std::lround(h * 100.0 / cell))));
    }
    return font;
}

class TQtTextRenderer : public TTextRenderer {
public:
    // The height comes from the font alone, so an empty text has no width but still a full line's
    // height.
    void Measure(const TTextFont& font, const std::string& text, int32_t& width, int32_t& height) override {
        const QFontMetrics m(makeFont(font));
        width = m.horizontalAdvance(QString::fromStdString(text));
        height = m.ascent() + m.descent();
    }

    void Draw(TBitmap& bitmap, int32_t x, int32_t y, const TTextFont& font, TColor color,
              const std::string& text) override {
        if (bitmap.Empty()) return;
        QImage::Format format;
        // Only layouts that a QImage can lie over directly are drawn on; for any other pixel
        // format the call returns with the bitmap unchanged.
        if (bitmap.PixelFormat() == TPixelFormat::pf24bit)
            format = QImage::Format_BGR888;
        else if (bitmap.BitsPerPixel() == 32)
            format = QImage::Format_ARGB32;
        else
            return;
        // The image lies over the bitmap's own rows; it must not outlive this call.
        QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), format);
        // Declared after the image so that it is destroyed first, ending the painting while the
        // image still exists.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont qfont = makeFont(font);
        p.setFont(qfont);
        p.setPen(QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
        // Qt places text by its baseline while y is the top of the line: with y 10 and ascent 12
        // the baseline is at 22.
        p.drawText(QPoint(x, y + QFontMetrics(qfont).ascent()), QString::fromStdString(text));
    }
};

}  // namespace

std::string SubstituteFontName(const std::string& name) {
    for (const TFontSubstitute& s : kSubstitutes)
        if (QString::fromStdString(name).compare(QString::fromUtf8(s.name), Qt::CaseInsensitive) == 0) return s.family;
    // Unknown names pass through unchanged, leaving the match to Qt.
    return name;
}

void InstallQtBitmapText() {
    SetTextRenderer(std::make_unique<TQtTextRenderer>());
}

// Blocks until the box is closed; value also supplies the text it opens with.
bool QtInputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    bool ok = false;
    const QString entry =
        QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                              QString::fromStdString(prompt), QLineEdit::Normal, QString::fromStdString(value), &ok);
    // The flag, not the text, decides: an empty entry confirmed with OK clears value, while
    // cancelling leaves it alone.
    if (ok) value = entry.toStdString();
    return ok;
}

}  // namespace zv
