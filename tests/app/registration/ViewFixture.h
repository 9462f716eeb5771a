#pragma once
// The data module on a folder holding the book "IK" ("IK"/"24") chosen as the book in use, with
// helpers that put registrations, items, linked files and stored files straight into the book's
// tables, for the tests of the forms that show one registration.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "platform/ui/Dialogs.h"

namespace viewtest {

extern const char16_t kStem[];

class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TDataModule2& m() { return *module_; }
  // A registration row of the book; Cancelled and Disposed set STORNO and SVE.
  void addRegistration(const String& Isz, const String& Title, bool Cancelled = false, bool Disposed = false);
  void addItem(const String& Isz, const String& A);
  // A linked file's row: Name in Folder.
  void addLinkedFile(const String& Isz, const String& Name, const String& Folder);
  // A stored file's row holding Bytes.
  void addStoredFile(const String& Isz, const String& Name, const std::string& Bytes);
  // Puts tbl_Ikt on the registration Isz (under its current filter and index).
  void goTo(const String& Isz);
  // A picture of the form under the work folder.
  void screenshot(TForm& Form, const std::string& Name);
  String lastMessage() const;
  String lastCaption() const;

  std::filesystem::path folder_;
  ui::ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> main_;
  std::unique_ptr<TDataModule2> module_;
};

// The bytes of a file.
std::string readBytes(const std::filesystem::path& Path);
void writeBytes(const std::filesystem::path& Path, const std::string& Bytes);
String u16(const std::filesystem::path& Path);

}  // namespace viewtest
