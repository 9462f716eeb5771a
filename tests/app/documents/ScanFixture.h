#pragma once
// The scanning forms made as the program makes them, on SANE's test device (this folder's
// own SANE configuration: one device with a feeder that runs out after ten pages and a grid
// test picture), with scripted message boxes and dialogs.

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/documents/Unit153.h"
#include "app/documents/Unit154.h"
#include "app/documents/Unit31.h"
#include "app/documents/Unit32.h"
#include "platform/ui/Dialogs.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace scantests {

// The scanner interface reads its configuration once per process: the folder is named
// before the first control starts (ctest names the same folder).
inline bool chooseSaneConfig() {
  ::setenv("SANE_CONFIG_DIR", (testsupport::sourceDir() / "tests/app/documents/sane").c_str(), 0);
  return testsupport::chooseQtPlatform();
}

inline String utf16(const std::string& S) { return rtl::fromUtf8(S); }
inline std::string utf8(const String& S) { return rtl::toUtf8(S); }

class ScanFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    form31 = std::make_unique<TForm31>();
    form32 = std::make_unique<TForm32>();
    form153 = std::make_unique<TForm153>();
    form154 = std::make_unique<TForm154>();
    dialogs = std::make_unique<ui::ScriptedDialogs>();
  }
  void TearDown() override {
    dialogs.reset();
    form154.reset();
    form153.reset();
    form32.reset();
    form31.reset();
  }

  TForm31& f() { return *form31; }

  // The form shown (its show handler run) and settings for a grey page of the whole glass.
  void showAndChooseTheDevice() {
    f().FormShow(&f());
    ASSERT_GE(f().ComboBox1->Items().Count(), 1);
    f().ComboBox1->SetItemIndex(0);
    f().ComboBox2->SetText(u"Gray");
    f().ComboBox3->SetText(u"Native");
    f().Edit1->SetText(u"50");
  }

  // A scan area in centimetres: page size, unit and the four edges.
  void chooseArea(const String& Size, const String& Left, const String& Top, const String& Right,
                  const String& Bottom) {
    f().ComboBox4->SetText(Size);
    f().ComboBox5->SetText(u"centimeters");
    f().MaskEdit1->SetText(Left);
    f().MaskEdit2->SetText(Top);
    f().MaskEdit3->SetText(Right);
    f().MaskEdit4->SetText(Bottom);
  }

  // Pages taken from the feeder through the control itself, as a stack of sheets already
  // through the machine: the device's feeder then holds ten minus Count sheets.
  void feedThroughTheControl(int Count) {
    scan::TTwain& t = *f().Twain1;
    t.setSourceIndex(0);
    ASSERT_EQ(t.OpenDataSource(), 1);
    t.setResolution(50);
    t.setFeederEnabled(1);
    t.setXferCount(Count);
    t.setAutoFeed(1);
    ASSERT_EQ(t.Acquire(), 1) << utf8(t.errorString());
    for (int i = t.numImages(); i > 0; --i) t.DeleteImage(0);
  }

  // The texts of the messages shown since the last call.
  std::vector<String> messages() {
    std::vector<String> out;
    for (size_t i = seen; i < dialogs->messages().size(); ++i) out.push_back(dialogs->messages()[i].Text);
    seen = dialogs->messages().size();
    return out;
  }

  std::unique_ptr<TForm31> form31;
  std::unique_ptr<TForm32> form32;
  std::unique_ptr<TForm153> form153;
  std::unique_ptr<TForm154> form154;
  std::unique_ptr<ui::ScriptedDialogs> dialogs;
  size_t seen = 0;
};

}  // namespace scantests

namespace scantests {

// What pdfinfo tells of a PDF file: its page count and the first page's size line
// ("595.276 x 841.89 pts (A4)"); -1 pages when the tool cannot read it.
struct PdfInfo {
  int Pages = -1;
  std::string PageSize;
};
PdfInfo pdfInfo(const std::string& File);

}  // namespace scantests
