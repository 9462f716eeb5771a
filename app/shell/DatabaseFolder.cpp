/*
 * Resolves the database path from the command line or environment, then creates that folder and
 * enters it; relative table paths depend on the second step.
 */
#include "app/shell/DatabaseFolder.h"

#include <cstdlib>
#include <system_error>

#include "platform/rtl/SysUtils.h"

std::filesystem::path DatabaseFolder(int argc, const char* const* argv) {
  if (argc > 1 && argv[1] != nullptr && argv[1][0] != '\0') return std::filesystem::absolute(argv[1]);
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / ".local" / "share";
  }
  return base / "velorin" / "database";
}

void EnterDatabaseFolder(const std::filesystem::path& Folder) {
  // One error code serves both calls: the folder change is skipped once creation fails, so the
  // message carries the first failure's reason.
  std::error_code ec;
  std::filesystem::create_directories(Folder, ec);
  if (!ec) std::filesystem::current_path(Folder, ec);
  if (ec)
    throw EInOutError(rtl::fromUtf8("Cannot use the database folder " + Folder.string() + ": " + ec.message()));
}
