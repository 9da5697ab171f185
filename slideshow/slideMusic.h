#pragma once
// The slideshow's music: one file beside the program played in a loop through the multimedia
// command layer, switched off and on with the music button of the control bar.
//
// The device is always opened under the alias "mid"; the layer chooses how to play it from the
// file. The file's path goes to the layer as its own argument, so quotes or blanks in it change
// nothing. A play ends with a notice: the music starts again from its beginning only after it
// played to its end, so a file that fails to play is not tried over and over. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/system/mci.h"

namespace zv {

// The command layer as the music sends to it: TMciLayer in the program, a recorder in tests.
class TMusicDevice {
public:
    virtual ~TMusicDevice() = default;
    // "open <file> <rest>"; 0 on success.
    virtual int32_t Open(const std::string& fileName, const std::string& rest) = 0;
    // Any other command; 0 on success.
    virtual int32_t Send(const std::string& command) = 0;
    // Set by the music: a play with notify has ended with this flag (MCI_NOTIFY_...); error names
    // the cause of a failure (MCIERR_FILE_UNREADABLE, MCIERR_NO_SOUND), else 0.
    std::function<void(const std::string& alias, int32_t flag, int32_t error)> OnNotify;
    // Set by the music: a play is heard.
    std::function<void(const std::string& alias)> OnSounding;
};

// The device over a command layer, whose notices it passes on.
class TMciMusicDevice : public TMusicDevice {
public:
    explicit TMciMusicDevice(TMciLayer& layer);
    int32_t Open(const std::string& fileName, const std::string& rest) override { return layer_.Open(fileName, rest); }
    int32_t Send(const std::string& command) override { return layer_.SendString(command); }

private:
    TMciLayer& layer_;
};

// The music files looked for beside the program, in this order.
inline const char* const kMusicFileNames[] = {"Zal_music.mp3", "Zal_music.wma", "Zal_music.mid"};

// The command strings, as they are sent.
inline const std::string kMusicOpenRest = "alias   mid";
inline const std::string kMusicPlay = "play   mid   notify";
inline const std::string kMusicStop = "stop   mid";
inline const std::string kMusicClose = "close   mid";
inline const std::string kMusicRewind = "seek   mid   to   start";

class TSlideMusic {
public:
    explicit TSlideMusic(TMusicDevice& device);
    ~TSlideMusic();
    TSlideMusic(const TSlideMusic&) = delete;
    TSlideMusic& operator=(const TSlideMusic&) = delete;

    // Looks for the music files in folder (ending with '/'); the first that exists is MusicFile.
    void FindMusic(const std::string& folder);

    bool HasMusic = false;
    std::string MusicFile;
    // -1 not opened (or failed), 0 switched off by the user, 1 playing.
    int32_t MusicState = -1;
    // The music is meant to play: only then does the end of a play start it again.
    bool MusicPlaying = false;
    // The music opened has been heard: the system plays its sound.
    bool Sounding = false;

    // Opens FileName and plays it; true when both succeeded (MusicPlaying is then set).
    bool OpenMusic(const std::string& FileName);
    void PlayMusic();
    void StopMusic();
    // Closes the device once it was opened.
    void CloseMusic();
    bool SendMciCommand(const std::string& Command);
    // A play's end notice.
    void MciNotify(int32_t flag, int32_t error = 0);

    // Raised when a play that was meant to go on failed: noSound when the file was not at fault
    // (no sound could be played), else the file turned out unplayable.
    std::function<void(bool noSound)> OnFailed;
    // Raised when the play meant to go on is first heard.
    std::function<void()> OnSounding;

private:
    TMusicDevice& device_;
    bool opened_ = false;
};

}  // namespace zv
