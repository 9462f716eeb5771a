#pragma once
// The bytes of closed files, for tests that read or damage them on purpose.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The whole content of a file; empty when it cannot be read.
inline std::string fileBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content of a file.
inline void writeFileBytes(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// Overwrites the bytes of Value at Offset of a file (in the machine's byte order).
template <typename T>
void patchFile(const std::filesystem::path& Path, std::int64_t Offset, T Value) {
  std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(Offset);
  f.write(reinterpret_cast<const char*>(&Value), sizeof Value);
}

// The value stored at Offset of a file; a zero value where the file ends before it.
template <typename T>
T readFile(const std::filesystem::path& Path, std::int64_t Offset) {
  std::ifstream f(Path, std::ios::binary);
  f.seekg(Offset);
  T v{};
  f.read(reinterpret_cast<char*>(&v), sizeof v);
  return v;
}

}  // namespace testsupport
