#pragma once
// Error numbers of the operating-system layer. The engine was written against the
// numbering of the platform it first ran on and tests those numbers (2 file not found,
// 32 sharing violation, 33 lock violation, 183 already exists, ...), so every errno of
// Linux is mapped onto them here. The last error is kept per thread.

#include "platform/rtl/RtlString.h"

namespace os {

enum ErrorCode : int {
  errSuccess = 0,
  errInvalidFunction = 1,
  errFileNotFound = 2,
  errPathNotFound = 3,
  errTooManyOpenFiles = 4,
  errAccessDenied = 5,
  errInvalidHandle = 6,
  errNotEnoughMemory = 8,
  errNoMoreFiles = 18,
  errNotSameDevice = 17,
  errWriteFault = 29,
  errReadFault = 30,
  errGeneralFailure = 31,
  errSharingViolation = 32,
  errLockViolation = 33,
  errHandleEof = 38,
  errNotSupported = 50,
  errFileExists = 80,
  errInvalidParameter = 87,
  errBrokenPipe = 109,
  errDiskFull = 112,
  errNegativeSeek = 131,
  errDirNotEmpty = 145,
  errNotLocked = 158,
  errBadPathName = 161,
  errAlreadyExists = 183,
  errFilenameTooLong = 206,
  errFileTooLarge = 223,
  errDirectoryName = 267,
  // The file system offers no byte-range locks (the file-system interface's own number).
  errNoLockingSupport = 1000,
};

// The calling thread's last error.
int lastError() noexcept;
void setLastError(int code) noexcept;

// Maps an errno value onto the error numbers above.
int errorFromErrno(int e) noexcept;
// Records the mapping of errno (or of the given value) as the thread's last error.
void setLastErrorFromErrno() noexcept;
void setLastErrorFromErrno(int e) noexcept;

// The English text of an error number ("Unknown error (n)." for numbers without a text).
String errorText(int code);

}  // namespace os
