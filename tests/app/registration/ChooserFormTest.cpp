// The registration chooser beside the overview: a double click on its grid shows the overview of
// the registration the search found, an empty book is refused with its message, and the filter
// button is greyed where the program has no filter builder for registrations.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/registration/Unit35.h"
#include "app/registration/Unit58.h"
#include "app/shell/CommandTable.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/ViewFixture.h"

namespace {

using client::TVuvTable;

const char16_t kFirst[] = u"IK-0000001-0000001-24";
const char16_t kSecond[] = u"IK-0000002-0000001-24";
const char16_t kThird[] = u"IK-0000003-0000001-24";

class ChooserFormTest : public viewtest::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    // Both belong to the application, as the program makes them: the chooser finds the
    // overview there by its class name.
    overview_ = std::make_unique<TForm58>(Application.get());
    chooser_ = std::make_unique<TForm35>(Application.get());
  }
  void TearDown() override {
    chooser_.reset();
    overview_.reset();
    Form35 = nullptr;
    ViewFixture::TearDown();
  }
  String current() { return m().tbl_Ikt->FieldByName(u"ISZ")->AsString(); }

  std::unique_ptr<TForm58> overview_;
  std::unique_ptr<TForm35> chooser_;
};

TEST_F(ChooserFormTest, ADoubleClickShowsTheOverviewOfTheRegistrationTheSearchFound) {
  addRegistration(kFirst, u"Első levél");
  addRegistration(kSecond, u"Második levél");
  addRegistration(kThird, u"Harmadik", true, false);
  addItem(kSecond, u"melléklet");
  ASSERT_EQ(CommandTargets().Form(u"TForm58"), overview_.get());
  struct Shown {
    String Caption, Isz, Title, Items;
  };
  std::vector<Shown> shown;
  dialogs_.onModal(u"Form35", [&](TForm&) {
    TForm35& c = *chooser_;
    for (const char16_t* typed : {u"IK-0000002", u"IK-0000003-0000001-24"}) {
      c.Edit1->SetText(typed);
      c.Edit1Change(&c);
      ui::userDoubleClick(*c.DBGrid1);
    }
    // Back from the overview the chooser stands where it stood.
    EXPECT_EQ(current(), kThird);
    c.BitBtn1->Click();
  });
  for (int i = 0; i < 2; ++i) {
    dialogs_.onModal(u"Form58", [&](TForm&) {
      TForm58& o = *overview_;
      shown.push_back({o.Caption(), o.DBEdit1->Text(), o.DBEdit2->Text(), o.Label4->Caption()});
      o.BitBtn1->Click();
    });
  }
  chooser_->ShowModal();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Caption, u"Iktatás adatok áttekintése:");
  EXPECT_EQ(shown[0].Isz, kSecond);
  EXPECT_EQ(shown[0].Title, u"Második levél");
  EXPECT_EQ(shown[0].Items, u"1");
  // A cancelled registration is shown as well: only choosing it as a predecessor is refused.
  EXPECT_EQ(shown[1].Isz, kThird);
  EXPECT_EQ(shown[1].Title, u"Harmadik");
  EXPECT_EQ(shown[1].Items, u"0");
  EXPECT_TRUE(dialogs_.messages().empty());
  EXPECT_EQ(dialogs_.pending(), 0u);
  EXPECT_TRUE(dialogs_.unanswered().empty());
}

TEST_F(ChooserFormTest, AnEmptyBookShowsItsMessageAndNoOverview) {
  dialogs_.onModal(u"Form35", [&](TForm&) {
    ui::userDoubleClick(*chooser_->DBGrid1);
    chooser_->BitBtn1->Click();
  });
  chooser_->ShowModal();
  ASSERT_EQ(dialogs_.messages().size(), 1u);
  EXPECT_EQ(dialogs_.messages()[0].Text, u"Nincsenek tárolt iktatás adatok !!!");
  EXPECT_EQ(dialogs_.messages()[0].Caption, u"Figyelem:");
  EXPECT_FALSE(overview_->Showing());
  EXPECT_TRUE(dialogs_.unanswered().empty());
}

TEST_F(ChooserFormTest, TheFilterButtonIsOfferedOnlyWhereTheProgramHasAFilterBuilder) {
  addRegistration(kFirst, u"Első levél");
  addRegistration(kSecond, u"Második levél");
  TVuvTable& ikt = *m().tbl_Ikt;
  // Without a builder the button is greyed.
  ASSERT_FALSE(CommandTargets().Has(u"TForm97"));
  dialogs_.onModal(u"Form35", [&](TForm&) {
    EXPECT_FALSE(chooser_->SpeedButton2->Enabled());
    chooser_->BitBtn1->Click();
  });
  chooser_->ShowModal();
  // With one, the button shows it; the filter it sets lasts until the chooser closes.
  TForm builder(Application.get(), u"Form97");
  CommandTargets().RegisterForm(u"TForm97", [&builder] { return &builder; });
  dialogs_.onModal(u"Form35", [&](TForm&) {
    TForm35& c = *chooser_;
    EXPECT_TRUE(c.SpeedButton2->Enabled());
    c.SpeedButton2->Click();
    EXPECT_EQ(ikt.Filter(), u"CIM='Második levél'");
    EXPECT_TRUE(ikt.Filtered());
    EXPECT_EQ(ikt.RecordCount(), 1);
    c.BitBtn1->Click();
  });
  dialogs_.onModal(u"Form97", [&](TForm& Form) {
    ikt.SetFilter(u"CIM='Második levél'");
    ikt.SetFiltered(true);
    Form.Close();
  });
  chooser_->ShowModal();
  CommandTargets().Unregister(u"TForm97");
  EXPECT_FALSE(ikt.Filtered());
  EXPECT_EQ(ikt.Filter(), u"");
  EXPECT_EQ(ikt.RecordCount(), 2);
  EXPECT_TRUE(dialogs_.messages().empty());
  EXPECT_TRUE(dialogs_.unanswered().empty());
  EXPECT_EQ(dialogs_.pending(), 0u);
}

}  // namespace
