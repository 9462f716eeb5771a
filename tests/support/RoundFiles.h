#pragma once
// The files a killed writer finds, put back before each round of a test that kills it at one
// step after another.

#include <filesystem>
#include <functional>
#include <vector>

namespace testsupport {

// Copies the files of Dir (not its folders) into Dir/start; the function answered puts them
// back, Dir then holding them alone.
inline std::function<void()> keepFilesForRounds(const std::filesystem::path& Dir) {
  namespace fs = std::filesystem;
  const fs::path start = Dir / "start";
  fs::create_directories(start);
  for (const auto& e : fs::directory_iterator(Dir))
    if (e.is_regular_file()) fs::copy_file(e.path(), start / e.path().filename());
  return [Dir, start] {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Dir))
      if (e.is_regular_file()) files.push_back(e.path());
    for (const fs::path& f : files) fs::remove(f);
    for (const auto& e : fs::directory_iterator(start)) fs::copy_file(e.path(), Dir / e.path().filename());
  };
}

}  // namespace testsupport
