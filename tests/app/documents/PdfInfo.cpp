/*
 * Runs the pdfinfo tool through a pipe and picks the page count and the page size out of its
 * printed lines; failure is reported as -1 pages, without an exception.
 */
#include <cstdio>
#include <string>

#include "tests/app/documents/ScanFixture.h"

namespace scantests {

PdfInfo pdfInfo(const std::string& File) {
  PdfInfo info;
  const std::string command = "pdfinfo '" + File + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return info;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto value = [&s]() {
      const auto colon = s.find(':');
      const auto start = s.find_first_not_of(' ', colon + 1);
      return start == std::string::npos ? std::string() : s.substr(start);
    };
    if (s.rfind("Pages:", 0) == 0) info.Pages = std::stoi(value());
    if (s.rfind("Page size:", 0) == 0) info.PageSize = value();
  }
  // A non-zero exit status overrides a count already read, so partial output does not pass.
  if (::pclose(pipe) != 0) info.Pages = -1;
  return info;
}

}  // namespace scantests
