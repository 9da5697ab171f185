#include "slideshow/mciQt.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace zv {

namespace {

class QtMciBackend : public TMciBackend {
public:
    QtMciBackend() {
        player_.setAudioOutput(&audio_);
        // The end of the media counts as played through; an error (a format the backend cannot
        // decode, a missing file) ends the play as failed, so nothing waits for a play that
        // never comes.
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia && OnEnd) OnEnd(true);
            if (s == QMediaPlayer::InvalidMedia && OnEnd) OnEnd(false);
        });
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, [this](QMediaPlayer::Error e, const QString&) {
            if (e != QMediaPlayer::NoError && OnEnd) OnEnd(false);
        });
    }
    bool Open(const std::string& fileName) override {
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(fileName)));
        return player_.error() == QMediaPlayer::NoError;
    }
    bool Play() override {
        player_.play();
        return player_.error() == QMediaPlayer::NoError;
    }
    void Stop() override { player_.pause(); }
    void SeekToStart() override { player_.setPosition(0); }
    std::string Mode() const override {
        if (player_.mediaStatus() == QMediaPlayer::NoMedia || player_.mediaStatus() == QMediaPlayer::InvalidMedia)
            return "not ready";
        return player_.playbackState() == QMediaPlayer::PlayingState ? "playing" : "stopped";
    }

private:
    QAudioOutput audio_;
    QMediaPlayer player_;
};

}  // namespace

std::unique_ptr<TMciBackend> NewQtMciBackend() {
    return std::make_unique<QtMciBackend>();
}

}  // namespace zv
