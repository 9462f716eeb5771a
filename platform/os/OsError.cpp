/*
 * Translates errno values into the engine's error numbers, keeps one such number per thread and
 * turns a number into English text. The errno of a failed system call goes through errorFromErrno,
 * and setLastErrorFromErrno stores the result where lastError reads it. The store needs no locking
 * because each thread has its own copy. A stored number stays until the same thread stores
 * another, so it must be read before a further call replaces it.
 */
#include "platform/os/OsError.h"

#include <cerrno>
#include <string>

namespace os {

namespace {
// A new thread starts at 0, which is errSuccess.
thread_local int tLastError = 0;
}

int lastError() noexcept { return tLastError; }
void setLastError(int code) noexcept { tLastError = code; }

// Several errno values share one result, so the mapping cannot be turned back into an errno.
int errorFromErrno(int e) noexcept {
  switch (e) {
    case 0: return errSuccess;
    case ENOENT: return errFileNotFound;
    case ENOTDIR: return errPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return errAccessDenied;
    case EBADF: return errInvalidHandle;
    case EMFILE:
    case ENFILE: return errTooManyOpenFiles;
    case ENOMEM: return errNotEnoughMemory;
    case EEXIST: return errAlreadyExists;
    case ENOSPC:
#ifdef EDQUOT
    // A used-up quota answers like a full disk; the guard keeps the code compiling where EDQUOT is
    // not defined.
    case EDQUOT:
#endif
      return errDiskFull;
    // fcntl may report a lock conflict as EAGAIN or EACCES, but EACCES means access denied here.
    // That is why lockError in OsFile.cpp tests for both before it falls back on this mapping.
    case EAGAIN:
    case EDEADLK: return errLockViolation;
    case ENAMETOOLONG: return errFilenameTooLong;
    case EINVAL:
    case EOVERFLOW:
    case ESPIPE: return errInvalidParameter;
    case ENOTEMPTY: return errDirNotEmpty;
    case EXDEV: return errNotSameDevice;
    case EFBIG: return errFileTooLarge;
    case ELOOP: return errBadPathName;
    case EPIPE: return errBrokenPipe;
    case EOPNOTSUPP: return errNotSupported;
    case ENOLCK: return errNoLockingSupport;
    // EIO, for example, has no case and becomes 31.
    default: return errGeneralFailure;
  }
}

void setLastErrorFromErrno() noexcept { tLastError = errorFromErrno(errno); }
// For callers that saved errno before a cleanup call such as close, which may change it.
void setLastErrorFromErrno(int e) noexcept { tLastError = errorFromErrno(e); }

String errorText(int code) {
  const char* text = nullptr;
  switch (code) {
    case errSuccess: text = "The operation completed successfully."; break;
    case errInvalidFunction: text = "Incorrect function."; break;
    case errFileNotFound: text = "The file was not found."; break;
    case errPathNotFound: text = "The path was not found."; break;
    case errTooManyOpenFiles: text = "Too many files are open."; break;
    case errAccessDenied: text = "Access is denied."; break;
    case errInvalidHandle: text = "The file handle is invalid."; break;
    case errNotEnoughMemory: text = "Not enough memory is available for this operation."; break;
    case errNotSameDevice: text = "The file cannot be moved to a different disk."; break;
    case errNoMoreFiles: text = "There are no more files."; break;
    case errWriteFault: text = "The device cannot be written to."; break;
    case errReadFault: text = "The device cannot be read from."; break;
    case errGeneralFailure: text = "The device or file system reported a failure."; break;
    // No errno maps to this number; OsFile.cpp sets it directly when share marks conflict or its
    // retries run out.
    case errSharingViolation: text = "The file is in use by another process or another open of it."; break;
    case errLockViolation: text = "Part of the file is locked by another process or another open of it."; break;
    case errHandleEof: text = "The end of the file has been reached."; break;
    case errNotSupported: text = "The request is not supported."; break;
    case errFileExists: text = "The file exists."; break;
    case errInvalidParameter: text = "The parameter is incorrect."; break;
    case errBrokenPipe: text = "The pipe has been ended."; break;
    case errDiskFull: text = "There is not enough space on the disk."; break;
    case errNegativeSeek: text = "The file position would be before the start of the file."; break;
    case errDirNotEmpty: text = "The directory is not empty."; break;
    case errNotLocked: text = "The range to be unlocked was not locked."; break;
    case errBadPathName: text = "The path name is not valid."; break;
    case errAlreadyExists: text = "The file or directory already exists."; break;
    case errFilenameTooLong: text = "The file name is too long."; break;
    case errFileTooLarge: text = "The file is too large."; break;
    case errDirectoryName: text = "The directory name is invalid."; break;
    case errNoLockingSupport: text = "No locking support"; break;
    default: break;
  }
  if (text) return rtl::fromUtf8(text);
  // A code without a case leaves text null: 1234 gives "Unknown error (1234)."
  return rtl::fromUtf8("Unknown error (" + std::to_string(code) + ").");
}

}  // namespace os
