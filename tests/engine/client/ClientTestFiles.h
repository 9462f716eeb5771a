#pragma once
// Files of the external-table tests: raw bytes in and out of the test's folder, and the
// fixtures of tests/engine/client/fixtures.
//
// A fixture ".hex" file lists bytes as text: two hexadecimal digits per byte, "XX*N" for N
// bytes XX, a double-quoted ASCII text for its bytes ("..."*N for N copies), blanks and line
// ends between them, and "#" starting a comment up to the end of the line.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/TestWorkDir.h"

namespace clienttest {

inline std::string readBytes(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& File, const std::string& Bytes) {
  std::ofstream out(File, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

inline std::filesystem::path fixturePath(const std::string& Name) {
  return testsupport::sourceDir() / "tests" / "engine" / "client" / "fixtures" / Name;
}

// The bytes a ".hex" fixture lists.
inline std::string hexFixture(const std::string& Name) {
  const std::string text = readBytes(fixturePath(Name));
  EXPECT_FALSE(text.empty()) << "missing fixture " << Name;
  std::string out;
  std::size_t i = 0;
  auto repeatCount = [&]() -> std::size_t {
    if (i < text.size() && text[i] == '*') {
      ++i;
      std::size_t n = 0;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
      return n;
    }
    return 1;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"') {
      const std::size_t end = text.find('"', i + 1);
      const std::string part = text.substr(i + 1, end - i - 1);
      i = end + 1;
      for (std::size_t n = repeatCount(); n > 0; --n) out += part;
    } else {
      const char byte = static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
      i += 2;
      out.append(repeatCount(), byte);
    }
  }
  return out;
}

// Lines of a byte string as hexadecimal, 16 bytes a line, for readable failure messages.
inline std::string hexDump(const std::string& Bytes) {
  std::ostringstream s;
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    if (i % 16 == 0) s << "\n" << std::hex << i << ":";
    char buf[4];
    std::snprintf(buf, sizeof buf, " %02X", static_cast<unsigned char>(Bytes[i]));
    s << buf;
  }
  return s.str();
}

}  // namespace clienttest
