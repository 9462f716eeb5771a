/*
 * Keeps the document storage folder in the Config row whose field A is "TART", with the path in
 * field B. FindStorageFolderRow positions the shared Config table on that row, and its callers
 * then read or edit the current record, so nothing may move the table in between. Showing the form
 * places the chooser on the stored folder; storing writes the chosen one back and closes the form.
 */
#include "app/documents/Unit30.h"

#include <cstdlib>
#include <filesystem>

#include "app/documents/Unit66.h"
#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "platform/db/DB.h"

TForm30* Form30 = nullptr;

bool FindStorageFolderRow(bool Refresh) {
  TVuvTable& config = *DataModule2->tbl_Config;
  try {
    if (Refresh) config.Refresh();
    config.First();
    config.SetIndexName(u"A");
    // The key is looked up in the current index, so index A has to be selected first.
    return config.FindKey({Variant(String(u"TART"))});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", u"Config állomány:", MB_OK | MB_ICONSTOP);
    return false;
  }
}

void PlaceOnStorageFolder(TDirectoryListBox& Chooser, bool Refresh) {
  if (FindStorageFolderRow(Refresh)) {
    const String folder = DataModule2->tbl_Config->FieldByName(u"B")->AsString();
    std::error_code ec;
    // The error_code overload makes an unreachable path count as no directory instead of throwing.
    if (!folder.empty() && std::filesystem::is_directory(std::filesystem::path(std::u16string(folder)), ec)) {
      Chooser.SetDirectory(folder);
      return;
    }
  }
  // No usable storage folder: the chooser starts in the home folder.
  PlaceOnHomeFolder(Chooser);
}

void PlaceOnHomeFolder(TDirectoryListBox& Chooser) {
  const char* home = std::getenv("HOME");
  try {
    // An unset or empty HOME gives "/", and so does a home folder that the chooser rejects with
    // EInOutError.
    Chooser.SetDirectory(home != nullptr && *home != '\0' ? rtl::fromUtf8(home) : String(u"/"));
  } catch (EInOutError&) {
    Chooser.SetDirectory(u"/");
  }
}

TForm30::TForm30(TComponent* AOwner) : TForm(AOwner, u"Form30", u"Dokumentum tárterület beállításai:") {
  SetBorderStyle(bsDialog);
  Label3 = Add<TLabel>(u"Label3", u"Tárterület");
  DirectoryListBox1 = Add<TDirectoryListBox>(u"DirectoryListBox1");
  // Ties the label to the chooser, so its caption holds the folder that BitBtn2Click stores.
  DirectoryListBox1->SetDirLabel(Label3);
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Tárol");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  if (Form30 == nullptr) Form30 = this;
  // The main window's exception handler answers errors of the folder chooser with the drive
  // message and puts the chooser back on the home folder.
  if (Form30 == this)
    DriveErrorRule = {this, nullptr, DirectoryListBox1, [this] { PlaceOnHomeFolder(*DirectoryListBox1); }};
}

TForm30::~TForm30() {
  // The rule's callback captures this form and its chooser, so it must not outlive them.
  if (DriveErrorRule.Form == this) DriveErrorRule = {};
  if (Form30 == this) Form30 = nullptr;
}

void TForm30::FormShow(TObject*) { PlaceOnStorageFolder(*DirectoryListBox1, true); }

void TForm30::BitBtn2Click(TObject*) {
  // Measured after trimming: 60 characters pass, 61 are refused before the table is touched.
  if (static_cast<int>(Trim(DirectoryListBox1->Directory()).size()) > kStorageFolderWidth) {
    Application->MessageBox(u"A tárterület (könyvtár) maximum 60 karakter lehet !!!", u"Hibás adatok:",
                            MB_OK | MB_ICONSTOP);
    return;
  }
  TVuvTable& config = *DataModule2->tbl_Config;
  if (FindStorageFolderRow(true))
    config.Edit();
  else
    config.Insert();
  // Written in both cases, because an inserted row has no key yet.
  config.FieldByName(u"A")->SetAsString(u"TART");
  config.FieldByName(u"B")->SetAsString(Trim(Label3->Caption()));
  config.Post();
  Application->MessageBox(u"Megadott adatok tárolva !!!", u"Tárolás megtörtént:", MB_OK | MB_ICONINFORMATION);
  Close();
}

void RegisterStorageFolderForms() {
  TCommandTargets& targets = CommandTargets();
  // The lambdas read the global pointers when called, so registration can come before the forms
  // are made.
  targets.RegisterForm(u"TForm30", [] { return static_cast<TForm*>(Form30); });
  targets.RegisterForm(u"TForm66", [] { return static_cast<TForm*>(Form66); });
}
