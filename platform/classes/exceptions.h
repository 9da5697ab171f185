#pragma once
// The exception classes of the class library and of the readers. Every error the program raises
// derives from zv::Exception and carries a UTF-8 message.

#include <stdexcept>
#include <string>
#include <utility>

namespace zv {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // errorCode is the errno of the system call that failed (errortext.h gives its text for users).
    Exception(const std::string& message, int errorCode) : std::runtime_error(message), errorCode_(errorCode) {}
    std::string Message() const { return what(); }
    // The errno behind this error; 0 when no system call failed.
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_ = 0;
};

#define ZV_DECLARE_EXCEPTION(Name, Base)                                              \
    class Name : public Base {                                                        \
    public:                                                                           \
        explicit Name(const std::string& message) : Base(message) {}                  \
        Name(const std::string& message, int errorCode) : Base(message, errorCode) {} \
    }

// A silent abort: callers stop what they do and show nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(const std::string& message) : Exception(message) {}
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
    explicit EOutOfMemory(const std::string& message) : Exception(message) {}
};

ZV_DECLARE_EXCEPTION(EStreamError, Exception);
ZV_DECLARE_EXCEPTION(EReadError, EStreamError);
ZV_DECLARE_EXCEPTION(EWriteError, EStreamError);
// A name or value that a settings file cannot keep as it is (a line break, say).
ZV_DECLARE_EXCEPTION(EUnstorableSetting, EWriteError);
// A write that stopped after part of a file was overwritten, whose whole new content waits beside
// it to be put in by the next look into the folder: KeptCopy names it.
class EWriteKeptError : public EWriteError {
public:
    EWriteKeptError(const std::string& message, int errorCode, std::string keptCopy)
        : EWriteError(message, errorCode), keptCopy_(std::move(keptCopy)) {}
    const std::string& KeptCopy() const { return keptCopy_; }

private:
    std::string keptCopy_;
};
ZV_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
ZV_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
ZV_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
ZV_DECLARE_EXCEPTION(EListError, Exception);
ZV_DECLARE_EXCEPTION(EConvertError, Exception);
ZV_DECLARE_EXCEPTION(EInOutError, Exception);
ZV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
ZV_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
ZV_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);
ZV_DECLARE_EXCEPTION(EInvalidPixelFormat, Exception);
ZV_DECLARE_EXCEPTION(EThread, Exception);

}  // namespace zv
