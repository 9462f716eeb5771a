// The main window's exception handler and the storage-folder form: an error raised by the
// folder chooser, or the drive error while the form shows, gives the drive message and puts
// the chooser back on the home folder; elsewhere the drive error is a plain message.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/documents/Unit30.h"
#include "app/shell/Unit1.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Initialised with the namespace's statics, so the Qt platform is chosen before the test body
// initialises the application.
const bool kQtPlatform = testsupport::chooseQtPlatform();
const char16_t kDriveMessage[] = u"A meghajtó nem elérhető vagy nincs benne lemez !!!";

// HOME names another folder while the object lives.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& Folder) {
    // Copied into a string because the setenv below may invalidate getenv's pointer; an empty
    // optional means HOME was unset, which is not the same as set to nothing.
    if (const char* h = std::getenv("HOME")) FPrevious = h;
    ::setenv("HOME", Folder.c_str(), 1);
  }
  ~ScopedHome() {
    if (FPrevious)
      ::setenv("HOME", FPrevious->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> FPrevious;
};

TEST(DriveRule, TheFolderChoosersErrorsGiveTheDriveMessageAndTheHomeFolder) {
  Application->Initialize();
  const std::filesystem::path root = testsupport::testDir("drive_");
  const std::filesystem::path home = root / "home";
  const std::filesystem::path elsewhere = root / "elsewhere";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(elsewhere);
  ScopedHome homeFolder(home);
  ui::ScriptedDialogs dialogs;
  {
    apptest::ScopedDataModule data(root / "database");
    TForm1 main;
    main.FormCreate(&main);
    TForm30 chooser;
    // Making the form is enough to enter it in the rule; nothing has shown it yet.
    ASSERT_EQ(DriveErrorRule.Form, &chooser);

    struct Case {
      const char* Name;
      bool Showing;
      TObject* Sender;
      const char16_t* Message;
      bool Drive;
    };
    // With the list box as sender, I/O error 3 gives the drive message though the form is hidden;
    // with the main window as sender, I/O error 21 gives it just while the form shows.
    const Case cases[] = {
        {"the chooser's own error", false, chooser.DirectoryListBox1, u"I/O error 3", true},
        {"drive error while the form shows", true, &main, u"I/O error 21", true},
        {"drive error while it is hidden", false, &main, u"I/O error 21", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      if (c.Showing)
        chooser.Show();
      else
        chooser.Hide();
      // Set anew for each case: the home folder left by the case before would otherwise pass the
      // drive check without any move.
      chooser.DirectoryListBox1->SetDirectory(rtl::fromUtf8(elsewhere.string()));
      Exception e(c.Message);
      Application->HandleException(c.Sender, e);
      ASSERT_FALSE(dialogs.messages().empty());
      const auto& shown = dialogs.messages().back();
      if (c.Drive) {
        EXPECT_EQ(shown.Text, kDriveMessage);
        EXPECT_EQ(shown.Caption, u"Hiba történt:");
        EXPECT_EQ(chooser.DirectoryListBox1->Directory(), rtl::fromUtf8(home.string()));
      } else {
        EXPECT_EQ(shown.Text, c.Message);
        EXPECT_EQ(chooser.DirectoryListBox1->Directory(), rtl::fromUtf8(elsewhere.string()));
      }
    }
    chooser.Hide();
    // Unhooked while main still lives, since the application object outlasts this block and must
    // not keep a handler into a destroyed window.
    Application->OnException = nullptr;
    if (Form1 == &main) Form1 = nullptr;
  }
  // The chooser went at the closing brace and must have left the rule, or a later error would
  // reach a dead form.
  EXPECT_EQ(DriveErrorRule.Form, nullptr);
}

}  // namespace
