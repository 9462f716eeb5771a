#pragma once
// The platform's exception hierarchy. Every exception carries its message as a String;
// what() answers the same text in UTF-8 for code that only knows std::exception.

#include <exception>
#include <string>

#include "platform/rtl/RtlString.h"

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  ~Exception() override;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String message);
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  std::string FUtf8;
};

// A text could not be converted to a number, a date or another value.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An input-output operation failed; ErrorCode holds the operating system's error number.
class EInOutError : public Exception {
 public:
  EInOutError(String message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// A list index was out of bounds or a list operation was invalid.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Integer overflow of an arithmetic operation or a conversion.
class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point overflow.
class EOverflow : public Exception {
 public:
  using Exception::Exception;
};

// Integer division by zero.
class EDivByZero : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point division by zero.
class EZeroDivide : public Exception {
 public:
  using Exception::Exception;
};

// A stream could not read, write or seek.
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

// A file stream could not open its file.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file stream could not create its file.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An operation was called with an invalid argument or in an invalid state.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: it unwinds without a message being shown.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Raises the silent exception.
[[noreturn]] void Abort();
