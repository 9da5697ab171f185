/*
 * Holds the one dialog service that questions go through, beginning with one that shows nothing
 * and declines.
 */
#include "platform/system/dialogs.h"

#include <mutex>

namespace zv {

namespace {

class TNoDialogs : public TDialogService {
public:
    // Yes with No gives mrNo; Yes alone gives mrCancel.
    int32_t MessageDlg(const std::string&, TMsgDlgType, uint32_t buttons) override {
        if (buttons & mbCancel) return mrCancel;
        if (buttons & mbNo) return mrNo;
        return (buttons & mbOK) ? mrOk : mrCancel;
    }
    bool SelectDirectory(const std::string&, std::string&) override { return false; }
};

std::unique_ptr<TDialogService>& slot() {
    static std::unique_ptr<TDialogService> s = std::make_unique<TNoDialogs>();
    return s;
}

}  // namespace

TDialogService& Dialogs() {
    return *slot();
}

void SetDialogService(std::unique_ptr<TDialogService> service) {
    // The slot never becomes null, but replacing the service destroys the old one, ending
    // references from Dialogs().
    slot() = service ? std::move(service) : std::make_unique<TNoDialogs>();
}

}  // namespace zv
