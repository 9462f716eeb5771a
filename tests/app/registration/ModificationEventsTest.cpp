// The data module's events on the book's detail tables with the real modification form: a delete
// of an item or a linked file is asked only while the form shows, and the form's counters follow
// each post and delete; with the form hidden nothing is asked and its counters stay.

#include <gtest/gtest.h>

#include <memory>

#include "app/registration/Unit150.h"
#include "tests/app/registration/ViewFixture.h"

namespace {

using client::TVuvTable;

const char16_t kLive[] = u"IK-0000001-0000001-24";

class ModificationEventsTest : public viewtest::ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    addRegistration(kLive, u"Élő iktatás");
    addItem(kLive, u"első");
    addItem(kLive, u"második");
    addLinkedFile(kLive, u"a.txt", u"/srv");
    // The application's own form, where the data module looks it up by name.
    form_ = std::make_unique<TForm150>(Application.get());
  }
  void TearDown() override {
    if (form_->Showing()) form_->Close();
    form_.reset();
    ViewFixture::TearDown();
  }
  TForm150& f() { return *form_; }
  std::unique_ptr<TForm150> form_;
};

TEST_F(ModificationEventsTest, DetailDeletesAreAskedWhileTheFormShowsAndItsCountersFollow) {
  goTo(kLive);
  f().Show();
  ASSERT_EQ(f().Label4->Caption(), u"2");
  ASSERT_EQ(f().Label6->Caption(), u"1");
  struct Case {
    const char* Name;
    TVuvTable* Table;
    TDBNavigator* TRegistrationView::*Navigator;
    TLabel* TRegistrationView::*Counter;
    int Rows;
  };
  const Case cases[] = {
      {"items", m().tbl_Ikt_Tet, &TRegistrationView::DBNavigator1, &TRegistrationView::Label4, 2},
      {"linked files", m().tbl_Ikt_All, &TRegistrationView::DBNavigator2, &TRegistrationView::Label6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBNavigator& navigator = *(f().*c.Navigator);
    TLabel& counter = *(f().*c.Counter);
    const std::size_t before = dialogs_.messages().size();
    c.Table->First();
    dialogs_.answer(mrNo);
    EXPECT_THROW(navigator.BtnClick(nbDelete), EAbort);
    ASSERT_EQ(dialogs_.messages().size(), before + 1);
    EXPECT_EQ(lastMessage(), u"Biztosan törölhető ?");
    EXPECT_EQ(lastCaption(), u"Törlés jóváhagyás:");
    EXPECT_EQ(c.Table->RecordCount(), c.Rows);
    EXPECT_EQ(counter.Caption(), IntToStr(c.Rows));
    dialogs_.answer(mrYes);
    navigator.BtnClick(nbDelete);
    EXPECT_EQ(c.Table->RecordCount(), c.Rows - 1);
    EXPECT_EQ(counter.Caption(), IntToStr(c.Rows - 1));
  }
  // A post of the registration's item counts as well.
  TVuvTable& items = *m().tbl_Ikt_Tet;
  items.Insert();
  items.FieldByName(u"ISZ")->SetAsString(kLive);
  items.FieldByName(u"A")->SetAsString(u"harmadik");
  items.Post();
  EXPECT_EQ(f().Label4->Caption(), u"2");

  // Hidden, the form is neither asked for nor counted on: other forms' deletes of these rows
  // go through without a question.
  f().Close();
  ASSERT_FALSE(f().Showing());
  const std::size_t before = dialogs_.messages().size();
  items.First();
  items.Delete();
  EXPECT_EQ(items.RecordCount(), 1);
  EXPECT_EQ(dialogs_.messages().size(), before);
  EXPECT_EQ(f().Label4->Caption(), u"2");
  EXPECT_EQ(dialogs_.pending(), 0u);
}

}  // namespace
