/*
 * Finds one music file, opens it through a device and keeps it looping by answering the device's
 * end notices. Notices climb from the layer through TMciMusicDevice to TSlideMusic, which drops
 * those of other aliases and raises OnSounding or OnFailed for its owner. MusicPlaying gates both
 * paths, so a notice that arrives after a stop or close changes nothing.
 */
#include "slideshow/slideMusic.h"

#include "platform/classes/sysutils.h"

namespace zv {

TMciMusicDevice::TMciMusicDevice(TMciLayer& layer) : layer_(layer) {
    layer_.OnNotify = [this](const std::string& alias, int32_t flag, int32_t error) {
        if (OnNotify) OnNotify(alias, flag, error);
    };
    layer_.OnSounding = [this](const std::string& alias) {
        if (OnSounding) OnSounding(alias);
    };
}

TSlideMusic::TSlideMusic(TMusicDevice& device) : device_(device) {
    device_.OnNotify = [this](const std::string& alias, int32_t flag, int32_t error) {
        if (alias == "mid") MciNotify(flag, error);
    };
    device_.OnSounding = [this](const std::string& alias) {
        if (alias != "mid" || !MusicPlaying || Sounding) return;
        Sounding = true;
        if (OnSounding) OnSounding();
    };
}

// The device's callbacks hold this object's address, so they are emptied before it goes; the
// device must still exist here.
TSlideMusic::~TSlideMusic() {
    device_.OnNotify = nullptr;
    device_.OnSounding = nullptr;
}

void TSlideMusic::FindMusic(const std::string& folder) {
    HasMusic = false;
    MusicFile.clear();
    MusicState = -1;
    for (const char* name : kMusicFileNames) {
        const std::string path = folder + name;
        if (FileExists(path)) {
            MusicFile = path;
            HasMusic = true;
            return;
        }
    }
}

bool TSlideMusic::OpenMusic(const std::string& FileName) {
    if (device_.Open(FileName, kMusicOpenRest) != 0) return false;
    // Set before the play is tried, so CloseMusic still closes the device when the play fails.
    opened_ = true;
    // Set before the play: a backend may report the play heard while it starts it.
    MusicPlaying = true;
    if (!SendMciCommand(kMusicPlay)) {
        MusicPlaying = false;
        return false;
    }
    return true;
}

void TSlideMusic::PlayMusic() {
    MusicPlaying = true;
    SendMciCommand(kMusicPlay);
}

void TSlideMusic::StopMusic() {
    // Cleared before the command goes out, so a notice raised by the stop itself cannot restart
    // the music.
    MusicPlaying = false;
    device_.Send(kMusicStop);
}

void TSlideMusic::CloseMusic() {
    MusicPlaying = false;
    Sounding = false;
    if (!opened_) return;
    opened_ = false;
    device_.Send(kMusicClose);
}

bool TSlideMusic::SendMciCommand(const std::string& Command) {
    return device_.Send(Command) == 0;
}

void TSlideMusic::MciNotify(int32_t flag, int32_t error) {
    if (!MusicPlaying) return;
    if (flag == MCI_NOTIFY_SUCCESSFUL) {
        // A finished play leaves the position at the end, so without the rewind the next play
        // would have nothing left.
        SendMciCommand(kMusicRewind);
        SendMciCommand(kMusicPlay);
    } else if (flag == MCI_NOTIFY_FAILURE) {
        MusicPlaying = false;
        Sounding = false;
        MusicState = -1;
        if (OnFailed) OnFailed(error == MCIERR_NO_SOUND);
    }
}

}  // namespace zv
