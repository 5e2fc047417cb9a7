// The exception classes of the system, each carrying one of its fixed messages.
#pragma once

#include <stdexcept>
#include <string>

namespace setup {

// Base of every exception the system raises; what() is the message shown to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A stream delivered fewer bytes than asked for.
class EReadError : public Exception {
public:
    EReadError() : Exception("Stream read error") {}
    using Exception::Exception;
};

// A stream took fewer bytes than it was given.
class EWriteError : public Exception {
public:
    EWriteError() : Exception("Stream write error") {}
    using Exception::Exception;
};

// A file could not be opened or created.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A file could not be opened or created because a symbolic link stands in its path inside the
// folder it was confined to.
class ELinkInTheWay : public EFOpenError {
public:
    using EFOpenError::EFOpenError;
};

// A target of a restore could not be made, opened or written, or was refused: the failure lies
// with the destination, not with the archive. The message names the file and the reason.
class ETargetError : public Exception {
public:
    using Exception::Exception;
};

// A target the restore refuses to write at all (its name leads out of the destination, a link
// stands in its way, it is a volume of the archive being read): no failure of the file itself.
class ETargetRefused : public ETargetError {
public:
    using ETargetError::ETargetError;
};

// Directory creation, conversion and other runtime failures of file functions.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A text that should be a number is not one.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The registry could not deliver a value in the form asked for.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// An object was assigned from one of an unrelated class.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
};

} // namespace setup
