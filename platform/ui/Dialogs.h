#pragma once
// Message boxes, common dialogs and the one seam through which all of them, and every
// modal form, reach the user.
//
// The running program installs nothing: the default seam opens real Qt dialogs and
// lets modal forms wait for the user. A test installs a ScriptedDialogs that answers
// from a script and records every text shown, so that a whole workflow runs without
// anybody at the screen.

#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/ui/Controls.h"

class TForm;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };

namespace ui {

// A set of message-box buttons.
class MessageButtons {
 public:
  MessageButtons() = default;
  MessageButtons(std::initializer_list<TMsgDlgBtn> Buttons) {
    for (TMsgDlgBtn b : Buttons) FBits |= 1u << b;
  }
  bool Contains(TMsgDlgBtn b) const { return (FBits & (1u << b)) != 0; }
  bool operator==(const MessageButtons&) const = default;
  unsigned Bits() const { return FBits; }

 private:
  unsigned FBits = 0;
};

enum class MessageKind { Box, Dialog, Plain };

struct MessageRequest {
  MessageKind Kind;
  String Caption;
  String Text;
  TMsgDlgType Type;
  MessageButtons Buttons;
};

// The result of the button of a message box (mbYes gives mrYes, and so on).
TModalResult resultOfButton(TMsgDlgBtn Button);

}  // namespace ui

// Options of the file dialogs (those the program uses).
enum TOpenOption { ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };

// The open dialog: Filter "Text|*.ext|Text|*.a;*.b", FilterIndex counted from 1.
class TOpenDialog : public TComponent {
 public:
  TOpenDialog(TComponent* AOwner = nullptr, String AName = {});

  String Title;
  String Filter;
  int FilterIndex = 1;
  String InitialDir;
  String FileName;
  String DefaultExt;
  std::vector<String> Files;  // every chosen file; FileName is the first
  unsigned Options = 0;       // bits 1 << TOpenOption
  bool HasOption(TOpenOption o) const { return (Options & (1u << o)) != 0; }
  void Include(TOpenOption o) { Options |= 1u << o; }

  // Run as the dialog closes: OnCanClose when the user confirmed a file name (clearing
  // CanClose counts as a cancel), then OnClose whatever the answer.
  std::function<void(TObject* Sender, bool& CanClose)> OnCanClose;
  TNotifyEvent OnClose;

  // Shows the dialog; true when the user chose a file.
  virtual bool Execute();
  virtual bool IsSave() const { return false; }
};

class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;
  bool IsSave() const override { return true; }
};

// The printer set-up dialog over the program's printer (ui::printer()).
class TPrinterSetupDialog : public TComponent {
 public:
  using TComponent::TComponent;
  bool Execute();
};

// A message with the caption of its type, the given buttons; returns the modal result
// of the button chosen.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, ui::MessageButtons Buttons, int HelpCtx = 0);
// The plain message dialog: the application's title as caption and an OK button.
void ShowMessage(const String& Msg);

class QPrinter;

namespace ui {

// The printer that printer set-up configures and reports print to.
QPrinter& printer();

// What every message box, file dialog, printer set-up and modal form goes through.
class DialogSeam {
 public:
  virtual ~DialogSeam() = default;
  // Shows the message and returns the modal result of the button chosen.
  virtual TModalResult message(const MessageRequest& Request) = 0;
  // Shows an open or save dialog; fills FileName, Files and FilterIndex.
  virtual bool fileDialog(TOpenDialog& Dialog) = 0;
  virtual bool printerSetup() = 0;
  // A form has turned modal. Returns true when the seam acted on it (a script ran).
  virtual bool modalForm(TForm& Form) = 0;
  // Whether a person answers (a modal form then waits for the user).
  virtual bool interactive() const = 0;
  // A modal form that nobody answered; it is closed with mrCancel.
  virtual void unansweredForm(TForm& Form) = 0;
};

DialogSeam& dialogs();
// Installs a seam (nullptr: the interactive one again); the caller keeps ownership.
void setDialogs(DialogSeam* Seam);

// The seam of the running program: Qt's message boxes and file dialogs.
class InteractiveDialogs : public DialogSeam {
 public:
  TModalResult message(const MessageRequest& Request) override;
  bool fileDialog(TOpenDialog& Dialog) override;
  bool printerSetup() override;
  bool modalForm(TForm&) override { return false; }
  bool interactive() const override { return true; }
  void unansweredForm(TForm&) override {}
};

// The open dialog's filter in Qt's notation: "PDF files (*.pdf);;JPEG files (*.jpg)".
QString qtFilter(const String& Filter);

// The seam of tests: answers come from a script, everything shown is recorded.
class ScriptedDialogs : public DialogSeam {
 public:
  struct Shown {
    MessageKind Kind;
    String Caption;
    String Text;
    TMsgDlgType Type;
    MessageButtons Buttons;
    TModalResult Answer;
    bool Scripted;
  };
  struct FileShown {
    bool Save;
    String Title;
    String Filter;
    int FilterIndex;
    String InitialDir;
    String DefaultExt;
    bool Scripted;
  };

  ScriptedDialogs();   // installs itself
  ~ScriptedDialogs() override;  // puts the previous seam back

  // The next message box is answered with this modal result (mrYes, mrNo, mrOk...).
  void answer(TModalResult Result);
  // The next file dialog returns these files with this filter index (1-based).
  void chooseFiles(std::vector<String> Files, int FilterIndex = 0);
  // The next file dialog is cancelled.
  void cancelFile();
  void answerPrinterSetup(bool Ok);
  // The next modal form (of this name, when not empty) runs the action, which may set
  // values, click buttons and close it.
  void onModal(String FormName, std::function<void(TForm&)> Action);

  const std::vector<Shown>& messages() const { return FMessages; }
  const std::vector<FileShown>& fileDialogs() const { return FFiles; }
  // Modal forms and messages that came without a scripted answer, by form name / text.
  const std::vector<String>& unanswered() const { return FUnanswered; }
  // Script entries not used up.
  size_t pending() const { return FAnswers.size() + FFileAnswers.size() + FModals.size(); }

  TModalResult message(const MessageRequest& Request) override;
  bool fileDialog(TOpenDialog& Dialog) override;
  bool printerSetup() override;
  bool modalForm(TForm& Form) override;
  bool interactive() const override { return false; }
  void unansweredForm(TForm& Form) override;

 private:
  struct FileAnswer {
    bool Ok;
    std::vector<String> Files;
    int FilterIndex;
  };
  struct ModalAction {
    String FormName;
    std::function<void(TForm&)> Action;
  };
  DialogSeam* FPrevious;
  std::deque<TModalResult> FAnswers;
  std::deque<FileAnswer> FFileAnswers;
  std::deque<bool> FPrinterAnswers;
  std::deque<ModalAction> FModals;
  std::vector<Shown> FMessages;
  std::vector<FileShown> FFiles;
  std::vector<String> FUnanswered;
};

}  // namespace ui
