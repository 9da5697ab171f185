// The music player's module, over Qt Multimedia (its GStreamer or FFmpeg backend decides which
// formats play): loaded with the first music a slideshow plays, so that Qt Multimedia and the sound
// libraries beneath it are not mapped at every start. Its end-of-play reports arrive on the GUI
// thread.

#include "platform/qt/modules/mediamodule.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace zv {

namespace {

class QtMciBackend : public TMciBackend {
public:
    QtMciBackend() {
        player_.setAudioOutput(&audio_);
        stalled_.setSingleShot(true);
        stalled_.setInterval(kStartMs);
        QObject::connect(&stalled_, &QTimer::timeout, [this] {
            if (player_.playbackState() == QMediaPlayer::PlayingState && player_.position() == startedAt_ && OnEnd)
                OnEnd(TMciEnd::NoSound);
        });
        // A play whose position moves with a sound output there is heard.
        QObject::connect(&player_, &QMediaPlayer::positionChanged, [this](qint64 at) {
            if (at == startedAt_) return;
            stalled_.stop();
            if (silent_ || heard_ || player_.playbackState() != QMediaPlayer::PlayingState) return;
            heard_ = true;
            if (OnSounding) OnSounding();
        });
        // The end of the media counts as played through; an error (a format the backend cannot
        // decode, a missing file, no sound output) ends the play as failed, so nothing waits for
        // a play that never comes.
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) stalled_.stop();
            if (s == QMediaPlayer::InvalidMedia) silent_ = false;
            if (silent_) weighSilence();
            if (s == QMediaPlayer::EndOfMedia && OnEnd) OnEnd(TMciEnd::Played);
            if (s == QMediaPlayer::InvalidMedia && OnEnd) OnEnd(failure());
        });
        // An error comes before the player has said whether the file is invalid: its cause is
        // weighed a turn later (the first report of a failure is the one the layer passes on).
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, [this](QMediaPlayer::Error e, const QString&) {
            if (e == QMediaPlayer::NoError) return;
            QTimer::singleShot(0, &player_, [this] {
                if (OnEnd) OnEnd(failure());
            });
        });
    }
    bool Open(const std::string& fileName) override {
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(fileName)));
        return player_.error() == QMediaPlayer::NoError;
    }
    bool Play() override {
        // With no sound output at all (no sound card, no sound server) the player plays on without
        // a word, its position even moving: once it has read the file (a file it cannot read is
        // the file's fault), the play ends as failed for want of sound.
        silent_ = QMediaDevices::audioOutputs().isEmpty();
        heard_ = false;
        player_.play();
        if (silent_) weighSilence();
        // A player that never gets going (its position does not move) plays no sound either.
        startedAt_ = player_.position();
        stalled_.start();
        return player_.error() == QMediaPlayer::NoError;
    }
    void Stop() override {
        stalled_.stop();
        silent_ = false;
        player_.pause();
    }
    void SeekToStart() override { player_.setPosition(0); }
    std::string Mode() const override {
        if (player_.mediaStatus() == QMediaPlayer::NoMedia || player_.mediaStatus() == QMediaPlayer::InvalidMedia)
            return "not ready";
        return player_.playbackState() == QMediaPlayer::PlayingState ? "playing" : "stopped";
    }

private:
    // A play with no sound output ends, failed, once the file has been read; a turn later, as a
    // failure the player reported would, so that the layer knows of the play by then.
    void weighSilence() {
        const QMediaPlayer::MediaStatus s = player_.mediaStatus();
        if (s != QMediaPlayer::LoadedMedia && s != QMediaPlayer::BufferingMedia && s != QMediaPlayer::BufferedMedia)
            return;
        silent_ = false;
        stalled_.stop();
        player_.pause();
        QTimer::singleShot(0, &player_, [this] {
            if (OnEnd) OnEnd(TMciEnd::NoSound);
        });
    }

    // A file the player found invalid, with no sound in it, is unreadable. A file whose sound the
    // player found failed to sound; so did any file when the system has no sound output at all.
    TMciEnd failure() const {
        if (player_.mediaStatus() == QMediaPlayer::InvalidMedia && !player_.hasAudio()) return TMciEnd::Unreadable;
        if (player_.hasAudio() || QMediaDevices::audioOutputs().isEmpty()) return TMciEnd::NoSound;
        return TMciEnd::Unreadable;
    }

    // How long a play may take to get going.
    static constexpr int kStartMs = 5000;
    // Outlives the player, whose reports stop it.
    QTimer stalled_;
    qint64 startedAt_ = 0;
    // The play runs with no sound output and has not been ended for it yet.
    bool silent_ = false;
    // The play now running was reported heard.
    bool heard_ = false;
    QAudioOutput audio_;
    QMediaPlayer player_;
};

}  // namespace

}  // namespace zv

zv::TMciBackend* ZvNewQtMciBackend() {
    return new zv::QtMciBackend();
}
