#pragma once
// A folder named by a short path (/proc/self/fd/N) for as long as this object lives, so that a
// folder of the work folder fits the 60 characters a registry book keeps for a linked file's
// folder wherever the checkout lies.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

class ShortFolder {
 public:
  explicit ShortFolder(const std::filesystem::path& Folder)
      : fd_(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~ShortFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  ShortFolder(const ShortFolder&) = delete;
  ShortFolder& operator=(const ShortFolder&) = delete;
  std::filesystem::path path() const { return std::filesystem::path("/proc/self/fd") / std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace testsupport
