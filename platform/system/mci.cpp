/*
 * Keeps one playback backend per alias and turns command strings into calls on it. Open creates
 * the device and connects the backend's callbacks; SendString finds it by alias and drives it. A
 * play with notify arms a flag on the device, and whichever comes first of the play's end, a stop
 * or a close uses it up in notify.
 */
#include "platform/system/mci.h"

#include <sstream>
#include <vector>

namespace zv {

namespace {

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
        // Aliases are lowered here for both Open and SendString, so "alias Song" is stored, found
        // and reported as "song". The cast is needed because tolower is undefined for negative
        // char values.
        for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(w);
    }
    return out;
}

}  // namespace

int32_t TMciLayer::Open(const std::string& fileName, const std::string& rest) {
    const std::vector<std::string> w = words(rest);
    if (w.size() != 2 || w[0] != "alias") return MCIERR_UNRECOGNIZED_COMMAND;
    if (devices_.count(w[1])) return MCIERR_DUPLICATE_ALIAS;
    std::unique_ptr<TMciBackend> backend = factory_ ? factory_() : nullptr;
    if (!backend || !backend->Open(fileName)) return MCIERR_CANNOT_LOAD_DRIVER;
    const std::string alias = w[1];
    // The callback holds a copy of the alias and looks the device up when called, so an end
    // reported after a close finds nothing and is dropped.
    backend->OnEnd = [this, alias](TMciEnd end) {
        if (end == TMciEnd::Played)
            notify(alias, MCI_NOTIFY_SUCCESSFUL);
        else
            notify(alias, MCI_NOTIFY_FAILURE, end == TMciEnd::NoSound ? MCIERR_NO_SOUND : MCIERR_FILE_UNREADABLE);
    };
    backend->OnSounding = [this, alias] {
        if (OnSounding) OnSounding(alias);
    };
    devices_[alias] = Device{std::move(backend), false};
    return 0;
}

void TMciLayer::notify(const std::string& alias, int32_t flag, int32_t error) {
    auto it = devices_.find(alias);
    if (it == devices_.end() || !it->second.notifyPending) return;
    // Cleared before the callback, so that a handler that starts a new play with notify keeps the
    // flag it arms.
    it->second.notifyPending = false;
    if (OnNotify) OnNotify(alias, flag, error);
}

int32_t TMciLayer::SendString(const std::string& command, std::string* reply) {
    const std::vector<std::string> w = words(command);
    if (w.size() < 2) return MCIERR_UNRECOGNIZED_COMMAND;
    auto it = devices_.find(w[1]);
    if (it == devices_.end()) return MCIERR_INVALID_DEVICE_NAME;
    Device& d = it->second;
    const std::string alias = w[1];
    if (w[0] == "play" && (w.size() == 2 || (w.size() == 3 && w[2] == "notify"))) {
        // A new play supersedes the notice of the one before; it is not reported.
        d.notifyPending = false;
        // A play refused here is answered by the return code alone, without a notice.
        if (!d.backend->Play()) return MCIERR_DEVICE_NOT_READY;
        d.notifyPending = w.size() == 3;
        return 0;
    }
    if (w[0] == "stop" && w.size() == 2) {
        d.backend->Stop();
        notify(alias, MCI_NOTIFY_ABORTED);
        return 0;
    }
    if (w[0] == "seek" && w.size() == 4 && w[2] == "to" && w[3] == "start") {
        d.backend->SeekToStart();
        return 0;
    }
    if (w[0] == "status" && w.size() == 3 && w[2] == "mode") {
        if (reply) *reply = d.backend->Mode();
        return 0;
    }
    if (w[0] == "close" && w.size() == 2) {
        d.backend->Stop();
        // Must come before the erase, since notify looks the alias up.
        notify(alias, MCI_NOTIFY_ABORTED);
        devices_.erase(alias);
        return 0;
    }
    return MCIERR_UNRECOGNIZED_COMMAND;
}

}  // namespace zv
