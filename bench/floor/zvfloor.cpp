// zvfloor FILE: the floor of the launch pairs. The least a Qt Widgets program of this build does to
// show a JPEG maximized: a QApplication, the picture decoded by libjpeg-turbo (djpeg's library) on
// the GUI thread, one plain widget shown maximized that paints it fitted to its size. No menus, no
// toolbar, no settings, no other thread. A launch of the viewer is held against this, and this
// against feh, in bench/paintpoll/pairs.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// Reads the picture at the largest of libjpeg's scales (1/1, 1/2, 1/4, 1/8) that still covers the
// screen, as 32-bit RGB; false when libjpeg reported an error. Nothing here lives across the jump but
// what the caller owns.
bool readJpeg(jpeg_decompress_struct* info, ErrorExit* err, QImage* image, int screenWidth, int screenHeight) {
    if (setjmp(err->jump)) return false;
    jpeg_read_header(info, TRUE);
    // Qt's own pixel layout, which it paints without a conversion.
    info->out_color_space = JCS_EXT_BGRX;
    info->dct_method = JDCT_ISLOW;
    for (unsigned denom = 8; denom > 1; denom /= 2) {
        if (info->image_width / denom >= unsigned(screenWidth) ||
            info->image_height / denom >= unsigned(screenHeight)) {
            info->scale_denom = denom;
            break;
        }
    }
    jpeg_start_decompress(info);
    *image = QImage(int(info->output_width), int(info->output_height), QImage::Format_RGB32);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = image->scanLine(int(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

QImage decode(const char* path, int screenWidth, int screenHeight) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return {};
    jpeg_decompress_struct info{};
    ErrorExit err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    QImage image;
    if (!readJpeg(&info, &err, &image, screenWidth, screenHeight)) image = QImage();
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return image;
}

class Picture : public QWidget {
public:
    explicit Picture(QImage image) : image_(std::move(image)) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (image_.isNull()) return;
        QSize fitted = image_.size();
        if (fitted.width() > width() || fitted.height() > height()) fitted.scale(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zvfloor FILE.jpg\n");
        return 2;
    }
    const QSize screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->size() : QSize(1920, 1080);
    Picture window(decode(argv[1], screen.width(), screen.height()));
    window.showMaximized();
    return app.exec();
}
