// Data-aware edits, memos, texts, check boxes, lookup combo boxes and the navigator on
// a form, and a picture of such a form.

#include <cstdlib>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QToolButton>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/dbui/Fixture.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/QtTestPlatform.h"

using namespace dbuitest;

namespace {

// Runs on the offscreen platform unless one was chosen (before any QApplication is made).
const bool kQtPlatform = testsupport::chooseQtPlatform();

class NavigatorTest : public DataForm {
 protected:
  void SetUp() override {
    DataForm::SetUp();
    nav = form->Add<TDBNavigator>(u"DBNavigator1");
    nav->SetDataSource(dsr_Ikt_Tet);
    // Deletes in these tests run without a question unless a test turns it on again.
    nav->ConfirmDelete = false;
  }
  // Collects the flags in enum order, ten of them from nbFirst to nbRefresh, so that a whole
  // button row can be compared at once.
  std::vector<bool> enabled() {
    std::vector<bool> e;
    for (int i = nbFirst; i <= nbRefresh; ++i) e.push_back(nav->ButtonEnabled(static_cast<TNavigateBtn>(i)));
    return e;
  }
  TDBNavigator* nav = nullptr;
};

TEST_F(NavigatorTest, BeforeActionAbortsADelete) {
  std::vector<TNavigateBtn> seen;
  nav->BeforeAction = [&](TObject*, TNavigateBtn b) {
    seen.push_back(b);
    if (b == nbDelete) Abort();
  };
  // Called from code, the abort reaches the caller as EAbort; the click on the real button further
  // down ends without an exception or a message.
  EXPECT_THROW(nav->BtnClick(nbDelete), EAbort);
  EXPECT_EQ(Tet->RecordCount(), 3);
  // The user's click: the silent abort ends it without a message.
  ui::userClick(*nav);  // the navigator itself is no button: nothing happens
  nav->Button(nbDelete)->click();
  EXPECT_EQ(Tet->RecordCount(), 3);
  EXPECT_TRUE(dialogs.messages().empty());
  // Exactly two entries: the handler ran for the call and for the button's click, and the click on
  // the navigator itself added none.
  EXPECT_EQ(seen, (std::vector<TNavigateBtn>{nbDelete, nbDelete}));
  // Other actions go through; without the abort the delete does too.
  nav->Button(nbNext)->click();
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 2");
  nav->BeforeAction = nullptr;
  nav->BtnClick(nbDelete);
  EXPECT_EQ(Tet->RecordCount(), 2);
  EXPECT_TRUE(dialogs.messages().empty());  // ConfirmDelete off asks nothing
  // With ConfirmDelete on the navigator asks, and Cancel keeps the row.
  nav->ConfirmDelete = true;
  // The answer is queued beforehand because the question is asked inside BtnClick.
  dialogs.answer(mrCancel);
  nav->BtnClick(nbDelete);
  EXPECT_EQ(Tet->RecordCount(), 2);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Text, u"Delete record?");
}

// Each step changes the dataset and compares the whole row of flags, so a button that wrongly
// stays enabled shows up as well as one that is missing.
TEST_F(NavigatorTest, ButtonsFollowTheDatasetsState) {
  //                                    First  Prior  Next   Last   Ins   Del   Edit   Post   Cancel Refresh
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, true, true, true, false, false, true}));
  Tet->Last();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, true, true, true, false, false, true}));
  // During an edit Post and Cancel become available while Edit and Refresh do not; the move
  // buttons still follow the position, here the last row.
  Tet->Edit();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, true, true, false, true, true, false}));
  nav->BtnClick(nbCancel);
  EXPECT_EQ(Tet->State(), dsBrowse);
  EXPECT_TRUE(nav->ButtonEnabled(nbEdit));
  // A master without items: nothing to move to or delete.
  Ikt->Append();
  Ikt->FieldByName(u"ISZ")->SetAsString(u"IK-0000004-0000001-24");
  Ikt->Post();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, true, false, true, false, false, true}));
  // A read-only dataset offers only moving and refreshing; a disabled navigator nothing.
  Ikt->First();
  // ReadOnlyData is a plain member and setting it notifies nobody; the calls after it give the
  // navigator a reason to look at the dataset again.
  Tet->ReadOnlyData = true;
  Tet->Refresh();
  Tet->First();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, false, false, false, false, false, true}));
  nav->SetEnabled(false);
  EXPECT_EQ(enabled(), std::vector<bool>(10, false));
  nav->SetEnabled(true);
  EXPECT_TRUE(nav->ButtonEnabled(nbNext));
  // The visible subset of a browsing form.
  nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbRefresh});
  EXPECT_TRUE(nav->ButtonVisible(nbRefresh));
  EXPECT_FALSE(nav->ButtonVisible(nbDelete));
  // isHidden asks about the button itself, so the check does not depend on the form being on
  // screen.
  EXPECT_TRUE(nav->Button(nbDelete)->isHidden());
}

// Binds one control of each kind to the same data source. The text and the check box share the
// field STORNO, so a change made through one can be seen in the other.
class EditTest : public DataForm {
 protected:
  void SetUp() override {
    DataForm::SetUp();
    edit = form->Add<TDBEdit>(u"DBEdit2", u"Cím");
    edit->SetDataSource(dsr_Ikt);
    edit->SetDataField(u"CIM");
    isz = form->Add<TDBEdit>(u"DBEdit1", u"Iktató szám:");
    isz->SetDataSource(dsr_Ikt);
    isz->SetDataField(u"ISZ");
    isz->SetReadOnly(true);
    memo = form->Add<TDBMemo>(u"DBMemo1", u"Leírás");
    memo->SetDataSource(dsr_Ikt);
    memo->SetDataField(u"LEIR");
    storno = form->Add<TDBText>(u"DBText1", u"Sztorn.");
    storno->SetDataSource(dsr_Ikt);
    storno->SetDataField(u"STORNO");
    check = form->Add<TDBCheckBox>(u"DBCheckBox1", u"Sztornó");
    check->SetDataSource(dsr_Ikt);
    check->SetDataField(u"STORNO");
  }
  TDBEdit* edit = nullptr;
  TDBEdit* isz = nullptr;
  TDBMemo* memo = nullptr;
  TDBText* storno = nullptr;
  TDBCheckBox* check = nullptr;
};

TEST_F(EditTest, ControlsShowTheCurrentRecordAndFollowScrolling) {
  EXPECT_EQ(edit->Text(), u"Árajánlat");
  EXPECT_EQ(isz->Text(), u"IK-0000001-0000001-24");
  EXPECT_EQ(storno->Caption(), u"False");
  EXPECT_FALSE(check->Checked());
  Ikt->Next();
  EXPECT_EQ(edit->Text(), u"Számla");
  EXPECT_EQ(storno->Caption(), u"True");
  EXPECT_TRUE(check->Checked());
  // The control resolves its field name to the dataset's own field object, not to a copy.
  EXPECT_EQ(edit->Field(), Ikt->FieldByName(u"CIM"));
  EXPECT_EQ(edit->DataField(), u"CIM");
}

TEST_F(EditTest, TypingEditsTheRecordAndPostWritesIt) {
  form->Show();
  edit->SetFocus();
  // Selecting everything first makes the typed text replace the old value instead of being added
  // to it.
  edit->LineEdit()->selectAll();
  ui::typeText(*edit, u"Új cím ő");
  // The typing alone has put the dataset into edit state; the test never calls Edit.
  EXPECT_EQ(Ikt->State(), dsEdit);
  EXPECT_EQ(edit->Text(), u"Új cím ő");
  // Set while the edit is pending and not followed by a change of focus, so only the post can move
  // this text into the record.
  memo->SetText(u"első sor\r\nmásodik sor");
  Ikt->Post();  // the controls hand over their text first
  EXPECT_EQ(cur(Ikt, u"CIM"), u"Új cím ő");
  EXPECT_EQ(cur(Ikt, u"LEIR"), u"első sor\r\nmásodik sor");
  Ikt->Next();
  Ikt->Prior();
  EXPECT_EQ(edit->Text(), u"Új cím ő");
  // The carriage return and line feed count as one line break, giving two lines.
  EXPECT_EQ(memo->Lines().Count(), 2);
  // Cancelling shows the stored value again.
  ui::typeText(*edit, u"x");
  Ikt->Cancel();
  EXPECT_EQ(edit->Text(), u"Új cím ő");
}

// Makes the field's text handler throw while the edit is being refreshed. Afterwards the edit must
// show values and start an edit on typing as before, so nothing set during the failed refresh may
// stay set.
TEST_F(EditTest, AShowingThatFailsLeavesTheEditTakingTyping) {
  form->Show();
  int thrown = 0;
  TField* cim = Ikt->FieldByName(u"CIM");
  cim->OnGetText = [&](TField*, String&, bool) {
    ++thrown;
    throw Exception(u"no text");
  };
  // Whether the failure reaches this caller is the dataset's affair; the edit must recover.
  try {
    Ikt->Next();
  } catch (const Exception&) {
    EXPECT_GT(thrown, 0);
  }
  // Proves that the handler was really reached, also when Next returned without an exception.
  EXPECT_GT(thrown, 0);
  // With the handler gone, moving back must show the real value again.
  cim->OnGetText = nullptr;
  Ikt->Prior();
  EXPECT_EQ(edit->Text(), u"Árajánlat");
  edit->SetFocus();
  edit->LineEdit()->selectAll();
  ui::typeText(*edit, u"Új");
  EXPECT_EQ(Ikt->State(), dsEdit);
  EXPECT_EQ(edit->Text(), u"Új");
}

TEST_F(EditTest, LeavingTheEditWritesTheFieldBeforeOnExit) {
  String seen;
  int clicks = 0, doubles = 0;
  // Reads the record, not the control, so the value seen proves that the field was written before
  // the handler ran.
  edit->OnExit = [&](TObject*) { seen = cur(Ikt, u"CIM"); };
  edit->OnClick = [&](TObject*) { ++clicks; };
  edit->OnDblClick = [&](TObject*) { ++doubles; };
  form->Show();
  edit->SetFocus();
  edit->LineEdit()->selectAll();
  ui::typeText(*edit, u"Levél");
  memo->SetFocus();
  EXPECT_EQ(seen, u"Levél");
  // Leaving the control writes the field but does not post the record.
  EXPECT_EQ(Ikt->State(), dsEdit);
  ui::userClick(*edit);
  ui::userDoubleClick(*edit);
  // One click from userClick and one as part of the double click, which raises OnDblClick once
  // besides.
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(doubles, 1);
}

TEST_F(EditTest, ReadOnlyIsToggledAtRunTime) {
  EXPECT_TRUE(isz->LineEdit()->isReadOnly());
  // Typing into a read-only edit must neither change its text nor put the dataset into edit state.
  ui::typeText(*isz, u"X");
  EXPECT_EQ(Ikt->State(), dsBrowse);
  EXPECT_EQ(isz->Text(), u"IK-0000001-0000001-24");
  edit->SetReadOnly(true);
  memo->SetReadOnly(true);
  check->SetReadOnly(true);
  EXPECT_TRUE(edit->LineEdit()->isReadOnly());
  // A read-only box refuses the change also when it is clicked from code.
  check->Click();
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(Ikt->State(), dsBrowse);
  edit->SetReadOnly(false);
  check->SetReadOnly(false);
  EXPECT_FALSE(edit->LineEdit()->isReadOnly());
  // Clicking the box changes the record.
  int clicks = 0;
  check->OnClick = [&](TObject*) { ++clicks; };
  // Clicks the underlying Qt widget, so the change takes the same way as a user's click.
  static_cast<QCheckBox*>(check->Widget())->click();
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(Ikt->State(), dsEdit);
  EXPECT_TRUE(Ikt->FieldByName(u"STORNO")->AsBoolean());
  EXPECT_EQ(clicks, 1);
  Ikt->Post();
  EXPECT_EQ(storno->Caption(), u"True");
}

// The box has a list source but no data source, so its key value belongs to the control alone; the
// test of a bound box adds a second one.
class LookupTest : public DataForm {
 protected:
  void SetUp() override {
    DataForm::SetUp();
    entry = form->Add<TDBLookupComboBox>(u"DBLookupComboBox1", u"Típus");
    entry->SetListSource(dsr_T_Tip);
    entry->SetListField(u"TIP");
    entry->SetKeyField(u"TIP");
  }
  TDBLookupComboBox* entry = nullptr;
};

TEST_F(LookupTest, UnboundBoxListsTheKeyFieldAndReturnsTheChosenText) {
  EXPECT_EQ(entry->ListTexts(), (std::vector<String>{u"Levél", u"Fax", u"E-mail"}));
  EXPECT_EQ(entry->Combo()->count(), 3);
  EXPECT_EQ(entry->Text(), u"");
  // Either form of having no value is accepted before the first choice.
  EXPECT_TRUE(entry->KeyValue().IsNull() || entry->KeyValue().IsEmpty());
  int clicks = 0;
  entry->OnClick = [&](TObject*) { ++clicks; };
  entry->SelectItem(1);
  EXPECT_EQ(entry->Text(), u"Fax");
  EXPECT_EQ(entry->KeyValue(), Variant(u"Fax"));
  EXPECT_EQ(clicks, 1);
  // The user's choice in the drop-down list.
  emit entry->Combo()->activated(2);
  EXPECT_EQ(entry->Text(), u"E-mail");
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(cur(Tip, u"TIP"), u"Levél");  // the list dataset stays where it was
  // Clearing the key value empties it.
  entry->SetKeyValue(Variant::Null());
  EXPECT_EQ(entry->Text(), u"");
  // In Qt an index of -1 means that no entry is selected.
  EXPECT_EQ(entry->Combo()->currentIndex(), -1);
  // A new row of the list dataset is offered at once.
  Tip->AppendRecord({Variant(u"Személyes")});
  EXPECT_EQ(entry->ListTexts().size(), 4u);
  entry->SetKeyValue(Variant(u"Személyes"));
  EXPECT_EQ(entry->Text(), u"Személyes");
}

TEST_F(LookupTest, BoundBoxShowsAndSetsItsField) {
  auto* box = form->Add<TDBLookupComboBox>(u"DBLookupComboBox2", u"Típus");
  box->SetDataSource(dsr_Ikt);
  box->SetDataField(u"TIP");
  box->SetListSource(dsr_T_Tip);
  box->SetListField(u"TIP");
  box->SetKeyField(u"TIP");
  EXPECT_EQ(box->Text(), u"Levél");
  Ikt->Next();
  EXPECT_EQ(box->Text(), u"Fax");
  // Index 2 is E-mail in the list order Levél, Fax, E-mail. Choosing it starts the edit and writes
  // the field at once, before any post.
  box->SelectItem(2);
  EXPECT_EQ(Ikt->State(), dsEdit);
  EXPECT_EQ(cur(Ikt, u"TIP"), u"E-mail");
  Ikt->Post();
  EXPECT_EQ(box->Text(), u"E-mail");
  // Read-only refuses the choice.
  box->SetReadOnly(true);
  // Index 0 would be Levél; the refused choice leaves both the text and the dataset's state alone.
  box->SelectItem(0);
  EXPECT_EQ(Ikt->State(), dsBrowse);
  EXPECT_EQ(box->Text(), u"E-mail");
}

// Puts the controls together on one form, saves a picture and reads it back, so that layout and
// painting are exercised as a whole. It checks sizes and visibility, not the picture's content.
TEST_F(LookupTest, ScreenshotOfAFormWithGridNavigatorAndBoundEdits) {
  form->SetClientWidth(640);
  form->SetClientHeight(420);
  auto* nav = form->Add<TDBNavigator>(u"DBNavigator4", u"", ui::At::Top);
  nav->SetDataSource(dsr_Ikt);
  nav->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbRefresh});
  auto* isz = form->Add<TDBEdit>(u"DBEdit1", u"Iktató szám:");
  isz->SetDataSource(dsr_Ikt);
  isz->SetDataField(u"ISZ");
  isz->SetReadOnly(true);
  auto* cim = form->Add<TDBEdit>(u"DBEdit2", u"Cím");
  cim->SetDataSource(dsr_Ikt);
  cim->SetDataField(u"CIM");
  auto* box = form->Add<TDBLookupComboBox>(u"DBLookupComboBox3", u"Típus");
  box->SetDataSource(dsr_Ikt);
  box->SetDataField(u"TIP");
  // No list field is set for this box; it gets only the key field.
  box->SetListSource(dsr_T_Tip);
  box->SetKeyField(u"TIP");
  auto* text = form->Add<TDBText>(u"DBText1", u"Sztorn.");
  text->SetDataSource(dsr_Ikt);
  text->SetDataField(u"STORNO");
  auto* nav1 = form->Add<TDBNavigator>(u"DBNavigator1", u"Tételek");
  nav1->SetDataSource(dsr_Ikt_Tet);
  auto* grid = form->Add<TDBGrid>(u"DBGrid1");
  TColumn* a = grid->Columns().Add();
  a->SetFieldName(u"A");
  a->SetTitleCaption(u"Tétel - A");
  grid->SetDataSource(dsr_Ikt_Tet);
  auto* memo = form->Add<TDBMemo>(u"DBMemo1", u"Leírás");
  memo->SetDataSource(dsr_Ikt);
  memo->SetDataField(u"LEIR");
  form->Show();
  // The visible count may exceed the three records if the grid has room for more rows, hence a
  // lower bound here and an exact count for the records.
  EXPECT_GE(grid->VisibleRowCount(), 3);
  EXPECT_EQ(grid->RowCount(), 3);
  const String path = rtl::fromUtf8((testsupport::workDir() / "dbcontrols_form.png").string());
  ASSERT_TRUE(ui::saveScreenshot(*form, path));
  // Loading the saved file shows that a readable image was written, not merely that saving
  // reported success.
  QImage shot(ui::toQ(path));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 640);
  EXPECT_TRUE(grid->Widget()->isVisible());
  // Guards against a layout in which the controls above and below squeeze the grid to almost
  // nothing.
  EXPECT_GT(grid->Widget()->height(), 100);
}

}  // namespace
