// Modal forms closed by a script, message boxes answered by a script with their texts
// recorded exactly, and the application-wide exception event.

#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "platform/ui/UiInput.h"
#include "tests/platform/ui/DemoForm.h"

namespace {

// Drives modal forms, message boxes and the application's exception event without a user, from
// scripts queued before the call that would block. An onModal script is matched by the form's name
// and runs once that form is showing, while answer() supplies the result of a coming message box.
// What was asked is kept in messages(), and what had no script in unanswered(). Each test gets its
// own form and script queue, but Application is shared, so its title and exception handler are set
// or cleared around every test of the fixture. The last two tests do without the fixture.
class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    // The title is checked later as the caption of ShowMessage and of exceptions that no handler
    // takes.
    Application->SetTitle(u"Velorin");
    form = std::make_unique<TDemoForm>();
  }
  void TearDown() override {
    form.reset();
    // Handlers set by the tests capture local variables by reference, so one left on the shared
    // Application would point at dead variables in the next test.
    Application->OnException = nullptr;
  }
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<TDemoForm> form;
};

TEST_F(ModalTest, ButtonWithModalResultClosesTheFormAndReturnsIt) {
  TDemoForm& f = *form;
  std::vector<std::string> log;
  f.OnShow = [&log](TObject*) { log.push_back("show"); };
  f.OnClose = [&log](TObject*, TCloseAction&) { log.push_back("close"); };
  f.BitBtn2->OnClick = [&log](TObject*) { log.push_back("click"); };
  dialogs.onModal(u"DemoForm", [&log](TForm& form) {
    auto& d = static_cast<TDemoForm&>(form);
    EXPECT_TRUE(d.Showing());
    EXPECT_TRUE(d.Modal());
    d.Edit1->SetText(u"Szerződés");
    // The button's own OnClick runs before its modal result closes the form, hence "click" ahead
    // of "close" in the log.
    ui::userClick(*d.BitBtn2);
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_FALSE(f.Showing());
  EXPECT_EQ(f.Edit1->Text(), u"Szerződés");
  EXPECT_EQ(log, (std::vector<std::string>{"show", "click", "close"}));
  // Zero pending shows that the script was used up, not merely that nothing went wrong.
  EXPECT_EQ(dialogs.pending(), 0u);
  EXPECT_TRUE(dialogs.unanswered().empty());
}

TEST_F(ModalTest, CloseQueryCanKeepTheFormOpenUntilTheNextAttempt) {
  TDemoForm& f = *form;
  int asked = 0;
  // The form asks before it closes, as "Biztosan befejezi ...?" does.
  f.OnCloseQuery = [&asked](TObject*, bool& canClose) {
    ++asked;
    canClose = Application->MessageBox(u"Biztosan befejezi az adatok tárolása nélkül ?", u"Figyelem:", MB_YESNO) == IDYES;
  };
  // Answers are taken in the order they were queued: No sets canClose to false and the form stays,
  // so the second modal script gets its turn, and Yes then lets it close.
  dialogs.answer(mrNo);
  dialogs.answer(mrYes);
  dialogs.onModal(u"DemoForm", [](TForm& form) { form.Close(); });
  dialogs.onModal(u"DemoForm", [](TForm& form) {
    EXPECT_TRUE(form.Showing());  // still open after the No
    form.Close();
  });
  // Close() sets no modal result of its own, so ShowModal reports mrCancel.
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[0].Answer, mrNo);
  EXPECT_EQ(dialogs.messages()[1].Answer, mrYes);
}

TEST_F(ModalTest, YesNoBoxAnsweredByScriptAndTextsRecordedExactly) {
  dialogs.answer(mrYes);
  const int r = Application->MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:", MB_YESNO | MB_ICONQUESTION);
  // The script speaks in mr values, while MessageBox returns the matching ID value; MessageDlg
  // below returns the mr value itself.
  EXPECT_EQ(r, IDYES);
  dialogs.answer(mrNo);
  EXPECT_EQ(MessageDlg(u"Biztosan törölhető ?", mtConfirmation, {mbYes, mbNo}), mrNo);
  // Neither this box nor ShowMessage has a scripted answer. With only OK to choose they are not
  // counted as unanswered, and this one is recorded with mrOk.
  Application->MessageBox(u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24", u"Adatok felvétele:");
  ShowMessage(u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!");

  const auto& m = dialogs.messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].Caption, u"Figyelem:");
  EXPECT_EQ(m[0].Text, u"Biztosan befejezi a program használatát ?");
  EXPECT_EQ(m[0].Buttons, (ui::MessageButtons{mbYes, mbNo}));
  // The type is derived from the MB_ICONQUESTION flag.
  EXPECT_EQ(m[0].Type, mtConfirmation);
  EXPECT_EQ(m[1].Text, u"Biztosan törölhető ?");
  EXPECT_EQ(m[1].Answer, mrNo);
  EXPECT_EQ(m[2].Caption, u"Adatok felvétele:");
  EXPECT_EQ(m[2].Text, u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24");
  EXPECT_EQ(m[2].Answer, mrOk);
  EXPECT_EQ(m[3].Kind, ui::MessageKind::Plain);
  EXPECT_EQ(m[3].Caption, u"Velorin");
  EXPECT_EQ(m[3].Text, u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!");
  EXPECT_TRUE(dialogs.unanswered().empty());
}

TEST_F(ModalTest, UnscriptedQuestionGetsTheAnswerThatChangesNothing) {
  EXPECT_EQ(Application->MessageBox(u"Biztosan elvet minden adatot tárolás nélkül ?", u"Figyelem:", MB_YESNO), IDNO);
  ASSERT_EQ(dialogs.unanswered().size(), 1u);
  // A message box is reported by its text, a modal form by its name.
  EXPECT_EQ(dialogs.unanswered()[0], u"Biztosan elvet minden adatot tárolás nélkül ?");
  // A modal form nobody answers is closed with mrCancel and reported.
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(dialogs.unanswered().back(), u"DemoForm");
}

TEST_F(ModalTest, NestedModalFormsEachGetTheirScript) {
  TForm inner(nullptr, u"Form35", u"Előirat választása:");
  TButton* choose = inner.Add<TButton>(u"SpeedButton1", u"Kiválaszt");
  String chosen;
  choose->OnClick = [&chosen](TObject*) { chosen = u"IK-0000005-0000001-24"; };
  choose->SetModalResult(mrOk);
  form->Button1->OnClick = [&inner](TObject*) { inner.ShowModal(); };
  // Click() does not return until the inner form has closed, because the handler calls
  // inner.ShowModal(). Only then does the outer form get its mrOk, so the scripts run nested, not
  // one after the other.
  dialogs.onModal(u"DemoForm", [](TForm& f) { static_cast<TDemoForm&>(f).Button1->Click(); f.SetModalResult(mrOk); });
  dialogs.onModal(u"Form35", [choose](TForm&) { choose->Click(); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(chosen, u"IK-0000005-0000001-24");
  EXPECT_FALSE(inner.Showing());
}

TEST_F(ModalTest, ExceptionOfAUsersClickReachesTheApplicationHandler) {
  TDemoForm& f = *form;
  f.Button1->OnClick = [](TObject*) { throw EConvertError(u"'2014.13.45' is not a valid date"); };
  TObject* sender = nullptr;
  String message;
  Application->OnException = [&](TObject* s, Exception& e) {
    sender = s;
    message = e.Message();
  };
  // A user's click has no calling code to catch the exception, so it goes to OnException with the
  // button as sender.
  ui::userClick(*f.Button1);
  EXPECT_EQ(sender, f.Button1);
  EXPECT_EQ(message, u"'2014.13.45' is not a valid date");
  // Called from code, the same click hands the exception to the caller.
  EXPECT_THROW(f.Button1->Click(), EConvertError);
  // Without a handler the message is shown under the application's title.
  Application->OnException = nullptr;
  ui::userClick(*f.Button1);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Velorin");
  EXPECT_EQ(dialogs.messages()[0].Text, u"'2014.13.45' is not a valid date");
  // The silent exception shows nothing.
  f.Button1->OnClick = [](TObject*) { Abort(); };
  ui::userClick(*f.Button1);
  // Still the one message from the click before: Abort() adds no box.
  EXPECT_EQ(dialogs.messages().size(), 1u);
}

TEST_F(ModalTest, ExceptionInTheShowHandlerGoesToTheHandlerAndTheFormStaysOpen) {
  TDemoForm& f = *form;
  f.OnShow = [](TObject*) { throw EInOutError(u"I/O error 21", 21); };
  String message;
  Application->OnException = [&](TObject*, Exception& e) { message = e.Message(); };
  dialogs.onModal(u"DemoForm", [&message](TForm& form) {
    // The message is already set here, so the show handler's exception was dealt with before the
    // script ran, and ShowModal went on instead of ending.
    EXPECT_EQ(message, u"I/O error 21");
    form.SetModalResult(mrCancel);
  });
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST(ApplicationDeathTest, CreatesFormsInOrderAndClosingTheMainFormEndsTheLoop) {
  // In this style the child process starts the test program anew instead of going on from a fork
  // of a process that may already hold Qt state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message loop ends the application for good, so it runs in a process of its own.
  auto run = [] {
    Application->Initialize();
    ui::ScriptedDialogs dialogs;
    struct TForm2 : TForm {
      explicit TForm2(TComponent* owner) : TForm(owner, u"Form2") {}
    };
    TDemoForm* first = nullptr;
    TForm2* second = nullptr;
    int created = 0;
    Application->CreateForm(first);
    // CreateForm has built the form by the time it returns, so this handler is set after the event
    // and created must stay 0 in the check below.
    first->OnCreate = [&created](TObject*) { ++created; };  // too late: already created
    Application->CreateForm(second);
    bool ok = Application->FormCount() == 2 && Application->Forms(0) == first && Application->Forms(1) == second &&
              Application->MainForm() == first && first->Owner() == &*Application && created == 0;
    // Closing the main form from its own OnShow lets Run() return; otherwise the loop would wait
    // for a user.
    first->OnShow = [first](TObject*) { first->Close(); };
    Application->Run();
    ok = ok && Application->Terminated() && !first->Showing();
    // The parent process sees only the exit code, so the checks are gathered in ok and not made
    // with EXPECT macros.
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(Screen, HourglassCursorOverridesAndDefaultRestores) {
  Application->Initialize();
  Screen->SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Qt stacks override cursors, one restore for each set. Two hourglass calls followed by a single
  // crDefault must still leave none, so callers need not pair them.
  Screen->SetCursor(crHourGlass);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

}  // namespace
