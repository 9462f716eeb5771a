// The main window's commands that open the scanning form: the menu item and the tool button
// "Archiválás", greyed until the documents library registers the form, then showing it.

#include "app/documents/DocumentForms.h"
#include "app/shell/Unit1.h"
#include "tests/app/documents/ScanFixture.h"

using namespace scantests;

namespace {

const bool kPlatform = chooseSaneConfig();

class CommandsTest : public ScanFormsTest {
 protected:
  void SetUp() override {
    ScanFormsTest::SetUp();
    CommandTargets().Clear();
    main = std::make_unique<TForm1>();
  }
  void TearDown() override {
    CommandTargets().Clear();
    if (Form1 == main.get()) Form1 = nullptr;
    main.reset();
    ScanFormsTest::TearDown();
  }
  std::unique_ptr<TForm1> main;
};

const char16_t* const kPath = u"Adatbázis karbantartás > Dokumentum kezelés > Archiválás";

}  // namespace

TEST_F(CommandsTest, TheMenuItemAndTheToolButtonShowTheScanningForm) {
  TMenuItem* item = main->Commands->MenuItem(kPath);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->Enabled());
  EXPECT_FALSE(main->SpeedButton9->Enabled());

  RegisterDocumentForms();
  EXPECT_TRUE(item->Enabled());
  EXPECT_TRUE(main->SpeedButton9->Enabled());
  EXPECT_EQ(CommandTargets().Form(u"TForm31"), form31.get());

  std::vector<String> shown;
  auto look = [&](TForm& form) {
    auto& scanning = static_cast<TForm31&>(form);
    // Shown: the source list was filled on showing.
    shown.push_back(scanning.Caption() + u" " + IntToStr(scanning.ComboBox1->Items().Count()));
    scanning.Close();
  };
  dialogs->onModal(u"Form31", look);
  dialogs->onModal(u"Form31", look);
  item->Action()->trigger();
  main->SpeedButton9->Click();
  EXPECT_EQ(shown, (std::vector<String>{u"Dokumentum beolvasása szkennerről: 1", u"Dokumentum beolvasása szkennerről: 1"}));
  EXPECT_EQ(dialogs->pending(), 0u);
  EXPECT_TRUE(messages().empty());
}
