#pragma once
// A data module on a database folder of its own for the application's tests: the folder gets
// the fixed tables, becomes the current folder while the module lives (its location is the
// current folder), and the database with the 27 fixed tables can be opened as the main
// window's start-up opens them.

#include <filesystem>
#include <memory>

#include "app/shell/AppSchema.h"
#include "app/shell/Unit2.h"

namespace apptest {

class ScopedDataModule {
 public:
  // Folder is made when missing; it gets the fixed tables when it holds none of them.
  explicit ScopedDataModule(const std::filesystem::path& Folder, bool OpenTables = true)
      : FFolder(Folder), FPrevious(std::filesystem::current_path()) {
    std::filesystem::create_directories(Folder);
    PrepareDatabaseFolder(Folder);
    std::filesystem::current_path(Folder);
    FModule = std::make_unique<TDataModule2>(nullptr);
    FModule->DataModuleCreate(FModule.get());
    if (OpenTables) Open();
  }
  ~ScopedDataModule() {
    FModule.reset();
    std::error_code ec;
    std::filesystem::current_path(FPrevious, ec);
  }
  ScopedDataModule(const ScopedDataModule&) = delete;
  ScopedDataModule& operator=(const ScopedDataModule&) = delete;

  void Open() {
    FModule->VuvDatabase1->Open();
    for (TVuvTable* t : FModule->FixedTables()) t->Open();
  }
  TDataModule2& operator*() const { return *FModule; }
  TDataModule2* operator->() const { return FModule.get(); }
  const std::filesystem::path& Folder() const { return FFolder; }

 private:
  std::filesystem::path FFolder;
  std::filesystem::path FPrevious;
  std::unique_ptr<TDataModule2> FModule;
};

}  // namespace apptest
