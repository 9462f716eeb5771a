// Writes the sample database into the folder named on the command line (it must not hold one
// yet): Folder/Minta with its files, and Folder/Minta.txt, the listing of what it holds.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/engine/tables/FormatSample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  if (std::filesystem::exists(folder / formatsample::kDatabase)) {
    std::fprintf(stderr, "%s already holds a database\n", argv[1]);
    return 2;
  }
  std::filesystem::create_directories(folder);
  const std::string failed = formatsample::make(folder);
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    return 1;
  }
  // The check's reports go to a folder of their own, removed afterwards.
  const std::filesystem::path reports = folder / "check";
  const std::string text = formatsample::listing(folder, reports);
  std::filesystem::remove_all(reports);
  std::ofstream(folder / (std::string(formatsample::kDatabase) + ".txt"), std::ios::binary) << text;
  return 0;
}
