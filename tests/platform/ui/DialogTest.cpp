// Common dialogs through the seam, the filter notation, and the folder chooser.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/ui/DemoForm.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Runs open, save and printer setup dialogs against scripted answers, then checks the filter
// conversion and a folder list over real directories. ScriptedDialogs stands in for the user: an
// answer is queued first, the next Execute() takes it, and fileDialogs() keeps what that dialog
// was asked to show. It has to exist before Execute() is called. The folder test needs no scripted
// answer, since it drives the list box directly and watches its label and change count.
TEST(Dialogs, OpenDialogReturnsTheScriptedFilesWithMultiSelect) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  TForm form(nullptr, u"Form33");
  TOpenDialog* open = form.Create<TOpenDialog>(u"OpenDialog1");
  open->Filter = u"Minden fájl|*.*|PDF files|*.pdf";
  open->InitialDir = u"/tmp/tárolt";
  open->Include(ofAllowMultiSelect);
  dialogs.chooseFiles({u"/tmp/tárolt/a.pdf", u"/tmp/tárolt/b.pdf"}, 2);
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(open->Files.size(), 2u);
  EXPECT_EQ(open->FileName, u"/tmp/tárolt/a.pdf");
  EXPECT_EQ(open->FilterIndex, 2);
  // Cancelling also empties Files, so the two names from the first run can't be mistaken for a new
  // choice. The cancelled run is still recorded, which makes two entries below.
  dialogs.cancelFile();
  EXPECT_FALSE(open->Execute());
  EXPECT_TRUE(open->Files.empty());
  ASSERT_EQ(dialogs.fileDialogs().size(), 2u);
  EXPECT_FALSE(dialogs.fileDialogs()[0].Save);
  EXPECT_EQ(dialogs.fileDialogs()[0].InitialDir, u"/tmp/tárolt");
  EXPECT_EQ(dialogs.fileDialogs()[0].Filter, u"Minden fájl|*.*|PDF files|*.pdf");
}

TEST(Dialogs, SaveDialogReportsTheChosenFilterIndex) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  TSaveDialog save(nullptr, u"SaveDialog1");
  save.Filter = u"PDF files|*.pdf|JPEG files|*.jpg|BMP files|*.bmp|TIFF files|*.tif";
  save.DefaultExt = u"jpg";
  dialogs.chooseFiles({u"/tmp/scan"}, 1);
  ASSERT_TRUE(save.Execute());
  // The name comes back as scripted: neither DefaultExt "jpg" nor the chosen filter adds an
  // extension to it. FilterIndex counts from 1, so 1 is "PDF files" here.
  EXPECT_EQ(save.FileName, u"/tmp/scan");
  EXPECT_EQ(save.FilterIndex, 1);
  EXPECT_TRUE(dialogs.fileDialogs()[0].Save);
  EXPECT_EQ(dialogs.fileDialogs()[0].DefaultExt, u"jpg");
  // Nothing scripted: the dialog counts as cancelled and is reported.
  EXPECT_FALSE(save.Execute());
  EXPECT_EQ(dialogs.unanswered().back(), u"<save dialog>");
  TPrinterSetupDialog setup(nullptr, u"PrinterSetupDialog");
  dialogs.answerPrinterSetup(true);
  EXPECT_TRUE(setup.Execute());
}

TEST(Dialogs, FilterInQtNotation) {
  Application->Initialize();
  EXPECT_EQ(ui::qtFilter(u"PDF files|*.pdf|JPEG files|*.jpg"), QStringLiteral("PDF files (*.pdf);;JPEG files (*.jpg)"));
  // Several patterns of one filter are split at the semicolons and joined with spaces, as Qt
  // expects inside the parentheses.
  EXPECT_EQ(ui::qtFilter(u"Képek|*.jpg;*.jpeg;*.bmp"), QString::fromUtf8("Képek (*.jpg *.jpeg *.bmp)"));
  EXPECT_EQ(ui::qtFilter(u""), QString());
}

TEST(FolderChooser, ListsTheWayDownAndTheSubfoldersAndOpensOne) {
  Application->Initialize();
  ui::ScriptedDialogs dialogs;
  namespace fs = std::filesystem;
  const fs::path base = testsupport::freshDir("mappák");
  fs::create_directories(base / "Iratok");
  fs::create_directories(base / "beérkezett");
  TForm form(nullptr, u"Form30");
  TLabel* label = form.Add<TLabel>(u"Label3");
  TDirectoryListBox* list = form.Add<TDirectoryListBox>(u"DirectoryListBox1");
  list->SetDirLabel(label);
  int changes = 0;
  list->OnChange = [&](TObject*) { ++changes; };
  // Links in the path are resolved first, because the same string is compared with Directory() and
  // the listed folders.
  const String dir = rtl::fromUtf8(fs::weakly_canonical(base).string());
  list->SetDirectory(dir);
  EXPECT_EQ(list->Directory(), dir);
  EXPECT_EQ(label->Caption(), dir);
  EXPECT_EQ(changes, 1);
  // The way down ends at the folder; its subfolders follow, by name in any case.
  const int n = list->Count();
  // Stops the test before n - 3 could become a negative index.
  ASSERT_GE(n, 3);
  EXPECT_EQ(list->Folder(0), u"/");
  EXPECT_EQ(list->Folder(n - 3), dir);
  // Plain code order would put "Iratok" first, as 'I' (0x49) is below 'b' (0x62).
  EXPECT_EQ(list->Folder(n - 2), dir + u"/beérkezett");
  EXPECT_EQ(list->Folder(n - 1), dir + u"/Iratok");
  list->OpenItem(n - 2);
  EXPECT_EQ(list->Directory(), dir + u"/beérkezett");
  EXPECT_EQ(label->Caption(), dir + u"/beérkezett");
  // A folder that is missing is refused and the current one stays.
  try {
    list->SetDirectory(dir + u"/nincs");
    FAIL() << "missing folder accepted";
  } catch (EInOutError& e) {
    EXPECT_EQ(e.Message(), u"I/O error 3");
    EXPECT_EQ(e.ErrorCode, 3);
  }
  EXPECT_EQ(list->Directory(), dir + u"/beérkezett");
  // One change from SetDirectory and one from OpenItem; the refused folder adds none.
  EXPECT_EQ(changes, 2);
}

}  // namespace
