#pragma once
// The exception family every subsystem raises: a base class carrying a message text and the
// few framework errors the system classes rely on. Subsystem errors derive from Exception.

#include <exception>
#include <string>
#include <utility>

namespace core {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An index or value outside its allowed range.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// The silent exception: it unwinds like any other, but is never shown to the user.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A picture operation that cannot be done on this picture, or a picture file that is damaged.
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// Stream failures: short reads and writes, and files that cannot be opened or created.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

} // namespace core
