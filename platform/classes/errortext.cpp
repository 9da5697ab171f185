/*
 * Turns error numbers and exceptions into the reason shown to a user. ErrorReason tests the
 * exception's class from the most special to the most general and takes the wording of system
 * errors from SystemErrorText.
 */
#include "platform/classes/errortext.h"

#include <cerrno>
#include <cstring>

#include "platform/classes/exceptions.h"

namespace zv {

std::string SystemErrorText(int err) {
    switch (err) {
        case ENOSPC:
            return "磁盘空间不足";
        case EACCES:
        case EPERM:
            return "没有权限";
        case EROFS:
            return "文件系统是只读的";
        case ENOENT:
        case ENOTDIR:
            return "文件不存在";
        case EFBIG:
            return "文件太大";
        case EDQUOT:
            return "超出了磁盘配额";
        case EBUSY:
        case ETXTBSY:
        case ESTALE:
            return "文件已被更改或正在使用";
        case EIO:
        case ENXIO:
        case ENODEV:
            return "设备错误";
        default:
            return std::strerror(err);
    }
}

std::string ErrorReason(const std::exception& e) {
    if (dynamic_cast<const EUnstorableSetting*>(&e) != nullptr)
        return "要保存的内容含有设置文件不能保存的字符（如换行符）";
    // Must come before the general test below: this class is an Exception too, and with a nonzero
    // code it would match there and lose the place of the kept copy.
    if (const auto* kept = dynamic_cast<const EWriteKeptError*>(&e); kept != nullptr)
        return SystemErrorText(kept->ErrorCode()) + "。照片只写入了一部分，完整的新照片保存在：\n" + kept->KeptCopy() +
               "\n下次打开它所在的文件夹时会写入照片";
    // Code 0 means that no system call failed, so such an error falls through to its own message.
    if (const auto* own = dynamic_cast<const Exception*>(&e); own != nullptr && own->ErrorCode() != 0)
        return SystemErrorText(own->ErrorCode());
    return e.what();
}

}  // namespace zv
