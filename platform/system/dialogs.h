#pragma once
// Message boxes and the folder chooser, for code that must not depend on the windowing toolkit
// (saving a rotated picture asks before it writes). The program installs the Qt implementation at
// start; without it every question is answered as cancelled and no folder is chosen, which is also
// what a test gets unless it installs a recording set.

#include <cstdint>
#include <memory>
#include <string>

namespace zv {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, combined as a set.
constexpr uint32_t mbYes = 1u << 0;
constexpr uint32_t mbNo = 1u << 1;
constexpr uint32_t mbOK = 1u << 2;
constexpr uint32_t mbCancel = 1u << 3;

// Modal results, with the values the class library gives them.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;

class TDialogService {
public:
    virtual ~TDialogService() = default;
    // Shows text (UTF-8) and returns the modal result of the button pressed; closing the box
    // counts as its cancelling button.
    virtual int32_t MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) = 0;
    // The same under a caption of the caller's own (a format reader's "Warning") in place of the
    // kind's; a set without captions shows it as MessageDlg does.
    virtual int32_t MessageBox(const std::string& text, const std::string& caption, TMsgDlgType type,
                               uint32_t buttons) {
        (void)caption;
        return MessageDlg(text, type, buttons);
    }
    // Lets the user pick a folder, starting at dir; true with dir set to the choice ('/'-ended).
    virtual bool SelectDirectory(const std::string& title, std::string& dir) = 0;
};

TDialogService& Dialogs();
// Installs a set (nullptr puts the answering-cancel set back).
void SetDialogService(std::unique_ptr<TDialogService> service);

inline int32_t MessageDlg(const std::string& text, TMsgDlgType type, uint32_t buttons) {
    return Dialogs().MessageDlg(text, type, buttons);
}

}  // namespace zv
