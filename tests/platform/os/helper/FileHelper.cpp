// A second process for the multi-process tests of the file layer.
//
//   os_file_helper hold-lock <path> <start> <length>   open (read-write, shared), lock, hold
//   os_file_helper hold-open <path> <mode>             open with the mode, hold
//   os_file_helper try-lock <path> <start> <length>    open, try the lock, exit
//   os_file_helper try-open <path> <mode>              try the open, exit
//
// Prints one line, "ok" or "err <number>", then a holding command waits until its standard
// input is closed (or it is killed).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/os/OsError.h"
#include "platform/os/OsFile.h"

namespace {

void report(bool ok) {
  if (ok)
    std::printf("ok\n");
  else
    std::printf("err %d\n", os::lastError());
  std::fflush(stdout);
}

void waitForEof() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string cmd = argv[1];
  const String path = rtl::fromUtf8(argv[2]);
  if (cmd == "hold-lock" || cmd == "try-lock") {
    if (argc < 5) return 2;
    const int h = os::fileOpen(path, os::fmOpenReadWrite | os::fmShareDenyNone);
    bool ok = h >= 0 && os::lockRange(h, std::atoll(argv[3]), std::atoll(argv[4]));
    report(ok);
    if (cmd == "hold-lock") waitForEof();
    return 0;
  }
  if (cmd == "hold-open" || cmd == "try-open") {
    const int h = os::fileOpen(path, static_cast<int>(std::strtol(argv[3], nullptr, 0)));
    report(h >= 0);
    if (cmd == "hold-open") waitForEof();
    return 0;
  }
  return 2;
}
