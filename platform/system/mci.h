#pragma once
// The multimedia command strings the slideshow sends for its music, over a playback backend (Qt
// Multimedia in the program, a recording one in tests). One device per alias.
//
// The open command takes the file as its own argument, never parsed back out of a string, so
// quotes or blanks in a path change nothing. Other commands are words separated by runs of
// blanks: "play <alias> [notify]", "stop <alias>", "close <alias>", "seek <alias> to start" and
// "status <alias> mode". A play with notify reports its end once through OnNotify, on the thread
// the backend reports on (the GUI thread): successful when it played to its end, failure when the
// backend could not play it, aborted when a stop or close came first. A failure names its cause:
// the file could not be read, or no sound could be played (the system has no sound output, or
// the player read the file's sound and could not play it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zv {

constexpr int32_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr int32_t MCI_NOTIFY_ABORTED = 4;
constexpr int32_t MCI_NOTIFY_FAILURE = 8;

constexpr int32_t MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr int32_t MCIERR_INVALID_DEVICE_NAME = 263;
constexpr int32_t MCIERR_CANNOT_LOAD_DRIVER = 266;
constexpr int32_t MCIERR_DUPLICATE_ALIAS = 289;
constexpr int32_t MCIERR_DEVICE_NOT_READY = 276;
// The causes a failure notice carries (our own codes: the layer only ever plays sound files).
constexpr int32_t MCIERR_FILE_UNREADABLE = 1001;
constexpr int32_t MCIERR_NO_SOUND = 1002;

// How a play ended for the backend.
enum class TMciEnd { Played, Unreadable, NoSound };

// One playing device.
class TMciBackend {
public:
    virtual ~TMciBackend() = default;
    virtual bool Open(const std::string& fileName) = 0;
    // Plays from the current position.
    virtual bool Play() = 0;
    virtual void Stop() = 0;
    virtual void SeekToStart() = 0;
    // "playing", "stopped" or "not ready".
    virtual std::string Mode() const = 0;
    // Set by the layer; the backend calls it when a play ends, reaching the end or failing.
    std::function<void(TMciEnd end)> OnEnd;
    // Set by the layer; the backend calls it when a play is heard: the system has a sound output
    // and the play has got going. A play that fails before ends with OnEnd alone.
    std::function<void()> OnSounding;
};

class TMciLayer {
public:
    using TFactory = std::function<std::unique_ptr<TMciBackend>()>;
    explicit TMciLayer(TFactory factory) : factory_(std::move(factory)) {}

    // "open <fileName> <rest>" where rest is "alias <name>"; 0 on success, else an error code.
    int32_t Open(const std::string& fileName, const std::string& rest);
    // Any other command; reply receives the answer of a status command.
    int32_t SendString(const std::string& command, std::string* reply = nullptr);
    bool IsOpen(const std::string& alias) const { return devices_.count(alias) != 0; }

    // error is 0 unless flag is MCI_NOTIFY_FAILURE: then MCIERR_FILE_UNREADABLE or MCIERR_NO_SOUND.
    std::function<void(const std::string& alias, int32_t flag, int32_t error)> OnNotify;
    // A play of the device is heard (see TMciBackend::OnSounding).
    std::function<void(const std::string& alias)> OnSounding;

private:
    struct Device {
        std::unique_ptr<TMciBackend> backend;
        bool notifyPending = false;
    };
    TFactory factory_;
    std::map<std::string, Device> devices_;
    void notify(const std::string& alias, int32_t flag, int32_t error = 0);
};

}  // namespace zv
