#pragma once
// The reasons a user reads when a save, a copy, a delete, a wallpaper or a setting fails. The
// messages around them are Chinese, so the system errors a user meets get a Chinese text of our own;
// any other error keeps the system's text. Every message that quotes a reason takes it from here.

#include <exception>
#include <string>

namespace zv {

// The text for a system error number (errno): our own for no space, no permission, a read-only file
// system, a missing file, a file too large, a quota exceeded, a file changed or in use and a device
// error; the system's text for the rest.
std::string SystemErrorText(int err);

// Why e happened, for a message: the text of the system error it carries (Exception::ErrorCode),
// our own for a setting that a settings file cannot keep, and for a photo written in part whose whole
// new content was kept (saying where), else its own message.
std::string ErrorReason(const std::exception& e);

}  // namespace zv
