/*
 * Answers message boxes, file dialogs, printer set-up and modal forms through one DialogSeam,
 * looked up afresh by dialogs() at each call. The free functions and the Execute methods build the
 * request, fire the dialog's events and hand the answer back. InteractiveDialogs translates
 * between the program's types and Qt's, while ScriptedDialogs takes its answers from first-in,
 * first-out queues and records what was asked. A script must be queued before the code that opens
 * the dialog runs, since an empty queue is answered at once with a default.
 */
#include "platform/ui/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QAbstractButton>
#include <utility>
#include <QStringList>

#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

namespace ui {

// The "to all" buttons fold into the plain answers, so a caller sees mrYes for mbYesToAll. A
// button without a case here gives mrNone.
TModalResult resultOfButton(TMsgDlgBtn Button) {
  switch (Button) {
    case mbYes:
    case mbYesToAll:
      return mrYes;
    case mbNo:
    case mbNoToAll:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    default:
      return mrNone;
  }
}

namespace {

// Null stands for the interactive seam. The pointer does not own its target, so an installed seam
// has to outlive its use here.
DialogSeam* gSeam = nullptr;

InteractiveDialogs& interactiveSeam() {
  static InteractiveDialogs seam;
  return seam;
}

// The button that answers a box nobody answered: the one that changes nothing.
TModalResult safeAnswer(const MessageButtons& b) {
  // The order is the rule: {mbYes, mbNo, mbCancel} gives mrCancel, {mbYes, mbNo} gives mrNo, and a
  // set with none of these four, such as {mbRetry}, gives mrNone.
  if (b.Contains(mbCancel)) return mrCancel;
  if (b.Contains(mbNo)) return mrNo;
  if (b.Contains(mbOK)) return mrOk;
  if (b.Contains(mbAbort)) return mrAbort;
  return mrNone;
}

}  // namespace

DialogSeam& dialogs() { return gSeam != nullptr ? *gSeam : interactiveSeam(); }

void setDialogs(DialogSeam* Seam) { gSeam = Seam; }

// The Qt application must exist before a QPrinter is built. The printer is made on the first call
// and never deleted, so no static destructor runs on it after the application has gone.
QPrinter& printer() {
  ensureQtApplication();
  static QPrinter* p = new QPrinter(QPrinter::HighResolution);
  return *p;
}

// ---------------------------------------------------------------------------------

TModalResult InteractiveDialogs::message(const MessageRequest& Request) {
  QMessageBox box;
  box.setWindowTitle(toQ(Request.Caption));
  box.setText(toQ(Request.Text));
  switch (Request.Type) {
    case mtWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case mtError:
      box.setIcon(QMessageBox::Critical);
      break;
    case mtInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case mtConfirmation:
      box.setIcon(QMessageBox::Question);
      break;
    default:
      break;
  }
  struct Choice {
    TMsgDlgBtn Button;
    QMessageBox::StandardButton Standard;
  };
  // One table serves both directions: it turns the requested set into Qt's buttons and, after
  // exec, Qt's answer back into a TMsgDlgBtn.
  const Choice choices[] = {{mbYes, QMessageBox::Yes},         {mbNo, QMessageBox::No},
                            {mbOK, QMessageBox::Ok},           {mbCancel, QMessageBox::Cancel},
                            {mbAbort, QMessageBox::Abort},     {mbRetry, QMessageBox::Retry},
                            {mbIgnore, QMessageBox::Ignore},   {mbAll, QMessageBox::YesToAll},
                            {mbNoToAll, QMessageBox::NoToAll}, {mbYesToAll, QMessageBox::YesToAll}};
  QMessageBox::StandardButtons buttons;
  for (const Choice& c : choices)
    if (Request.Buttons.Contains(c.Button)) buttons |= c.Standard;
  // An empty set, or one holding just mbHelp, which has no row in the table, would otherwise leave
  // the box without a button of its own. The added OK comes back as mrOk.
  if (buttons == QMessageBox::NoButton) buttons = QMessageBox::Ok;
  box.setStandardButtons(buttons);
  // The buttons speak the program's language.
  const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
      {QMessageBox::Yes, "Igen"},       {QMessageBox::No, "Nem"},          {QMessageBox::Ok, "OK"},
      {QMessageBox::Cancel, "Mégse"},   {QMessageBox::Abort, "Megszakítás"}, {QMessageBox::Retry, "Újra"},
      {QMessageBox::Ignore, "Kihagyás"}, {QMessageBox::YesToAll, "Igen, mindet"}, {QMessageBox::NoToAll, "Nem, egyiket sem"}};
  // button() returns null for a button that was not put on the box, so the captions can be set
  // only after setStandardButtons.
  for (const auto& [b, t] : texts)
    if (QAbstractButton* button = box.button(b)) button->setText(QString::fromUtf8(t));
  const int r = box.exec();
  for (const Choice& c : choices)
    if (r == c.Standard) return resultOfButton(c.Button);
  return mrCancel;
}

// "Images|*.jpg;*.png|All|*.*" becomes "Images (*.jpg *.png);;All (*.*)". A last part without a
// partner is dropped, and an empty filter gives an empty string.
QString qtFilter(const String& Filter) {
  // "Text|pattern|Text|pattern": the pattern's ";" separated masks become blank separated.
  QStringList parts = toQ(Filter).split(QChar(u'|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QChar(u';'), QChar(u' '));
    QString text = parts[i];
    // Qt reads the masks from the parentheses, so those in the text turn into brackets: "PDF
    // (*.pdf)" with mask *.pdf gives "PDF [*.pdf] (*.pdf)".
    if (text.contains(QChar(u'(')) || text.contains(QChar(u')'))) text.replace(QChar(u'('), QChar(u'[')).replace(QChar(u')'), QChar(u']'));
    out << QStringLiteral("%1 (%2)").arg(text, patterns.simplified());
  }
  return out.join(QStringLiteral(";;"));
}

bool InteractiveDialogs::fileDialog(TOpenDialog& Dialog) {
  QFileDialog d(nullptr, toQ(Dialog.Title), toQ(Dialog.InitialDir));
  const QString filter = qtFilter(Dialog.Filter);
  if (!filter.isEmpty()) {
    d.setNameFilter(filter);
    QStringList filters = d.nameFilters();
    // FilterIndex counts from 1 and Qt's list from 0; an index out of range leaves Qt's own
    // selection.
    if (Dialog.FilterIndex >= 1 && Dialog.FilterIndex <= filters.size())
      d.selectNameFilter(filters[Dialog.FilterIndex - 1]);
  }
  if (!Dialog.FileName.empty()) d.selectFile(toQ(Dialog.FileName));
  if (!Dialog.DefaultExt.empty()) d.setDefaultSuffix(toQ(Dialog.DefaultExt));
  if (Dialog.IsSave()) {
    d.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type the name of a file that does not exist yet.
    d.setFileMode(QFileDialog::AnyFile);
    if (!Dialog.HasOption(ofOverwritePrompt)) d.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(Dialog.HasOption(ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  // A cancel returns before anything is written to Dialog, so FileName and FilterIndex keep their
  // earlier values.
  if (d.exec() != QDialog::Accepted) return false;
  Dialog.Files.clear();
  for (const QString& f : d.selectedFiles()) Dialog.Files.push_back(fromQ(f));
  if (Dialog.Files.empty()) return false;
  Dialog.FileName = Dialog.Files.front();
  QStringList filters = d.nameFilters();
  const qsizetype idx = filters.indexOf(d.selectedNameFilter());
  // Back to counting from 1: the second filter has idx 1 and is stored as 2.
  if (idx >= 0) Dialog.FilterIndex = static_cast<int>(idx) + 1;
  return true;
}

bool InteractiveDialogs::printerSetup() {
  // The dialog works on the shared printer itself, so accepted settings stay in force for whatever
  // prints through printer() later.
  QPrintDialog d(&printer());
  return d.exec() == QDialog::Accepted;
}

// ---------------------------------------------------------------------------------

ScriptedDialogs::ScriptedDialogs() : FPrevious(gSeam) { gSeam = this; }

// The previous seam returns only if this one is still installed. Nested scripts must be destroyed
// in the reverse order of construction, because FPrevious is a plain pointer.
ScriptedDialogs::~ScriptedDialogs() {
  if (gSeam == this) gSeam = FPrevious;
}

void ScriptedDialogs::answer(TModalResult Result) { FAnswers.push_back(Result); }

void ScriptedDialogs::chooseFiles(std::vector<String> Files, int FilterIndex) {
  FFileAnswers.push_back({true, std::move(Files), FilterIndex});
}

void ScriptedDialogs::cancelFile() { FFileAnswers.push_back({false, {}, 0}); }

void ScriptedDialogs::answerPrinterSetup(bool Ok) { FPrinterAnswers.push_back(Ok); }

void ScriptedDialogs::onModal(String FormName, std::function<void(TForm&)> Action) {
  FModals.push_back({std::move(FormName), std::move(Action)});
}

// A queued answer goes to whichever box comes next, even one with only an OK button, and is not
// checked against the buttons offered. A script must therefore count every box on the way.
TModalResult ScriptedDialogs::message(const MessageRequest& Request) {
  Shown s{Request.Kind, Request.Caption, Request.Text, Request.Type, Request.Buttons, mrNone, false};
  // An empty set counts as OK only, in line with the interactive box, which adds an OK button to
  // it.
  const bool onlyOk = Request.Buttons == MessageButtons{mbOK} || Request.Buttons == MessageButtons{};
  if (!FAnswers.empty()) {
    s.Answer = FAnswers.front();
    FAnswers.pop_front();
    s.Scripted = true;
  } else if (onlyOk) {
    // A box with only an OK button needs no script: OK is its one answer.
    s.Answer = mrOk;
    s.Scripted = true;
  } else {
    s.Answer = safeAnswer(Request.Buttons);
    FUnanswered.push_back(Request.Text);
  }
  FMessages.push_back(s);
  return s.Answer;
}

bool ScriptedDialogs::fileDialog(TOpenDialog& Dialog) {
  // Taken before any answer is applied, so the record shows the dialog as the caller set it up.
  FileShown shown{Dialog.IsSave(), Dialog.Title, Dialog.Filter, Dialog.FilterIndex, Dialog.InitialDir, Dialog.DefaultExt,
                  false};
  if (FFileAnswers.empty()) {
    FUnanswered.push_back(Dialog.IsSave() ? u"<save dialog>" : u"<open dialog>");
    FFiles.push_back(shown);
    return false;
  }
  FileAnswer a = std::move(FFileAnswers.front());
  FFileAnswers.pop_front();
  shown.Scripted = true;
  FFiles.push_back(shown);
  // An accepted answer with no files counts as a cancel, which also keeps front() below off an
  // empty vector.
  if (!a.Ok || a.Files.empty()) return false;
  Dialog.Files = std::move(a.Files);
  Dialog.FileName = Dialog.Files.front();
  // Zero, the default of chooseFiles, leaves the dialog's filter index alone.
  if (a.FilterIndex > 0) Dialog.FilterIndex = a.FilterIndex;
  return true;
}

bool ScriptedDialogs::printerSetup() {
  if (FPrinterAnswers.empty()) {
    FUnanswered.push_back(u"<printer setup>");
    return false;
  }
  bool ok = FPrinterAnswers.front();
  FPrinterAnswers.pop_front();
  return ok;
}

// Only the front entry is looked at. If it names another form it stays queued and holds back those
// behind it, and false tells ShowModal that nothing ran.
bool ScriptedDialogs::modalForm(TForm& Form) {
  if (FModals.empty()) return false;
  if (!FModals.front().FormName.empty() && FModals.front().FormName != Form.Name()) return false;
  // The entry leaves the queue before its action runs, because the action may open another modal
  // form, which must find the next entry at the front.
  ModalAction a = std::move(FModals.front());
  FModals.pop_front();
  a.Action(Form);
  return true;
}

void ScriptedDialogs::unansweredForm(TForm& Form) { FUnanswered.push_back(Form.Name()); }

}  // namespace ui

// ---------------------------------------------------------------------------------

TOpenDialog::TOpenDialog(TComponent* AOwner, String AName) : TComponent(AOwner, std::move(AName)) {}

bool TOpenDialog::Execute() {
  // Clearing first means that a cancelled dialog leaves no files from an earlier run. After a veto
  // by OnCanClose the names stay filled in, so callers must go by the return value.
  Files.clear();
  bool chosen = ui::dialogs().fileDialog(*this);
  if (chosen && OnCanClose) {
    bool canClose = true;
    OnCanClose(this, canClose);
    chosen = canClose;
  }
  if (OnClose) OnClose(this);
  return chosen;
}

bool TPrinterSetupDialog::Execute() { return ui::dialogs().printerSetup(); }

// The help context is accepted but not used. A type without a caption of its own, such as
// mtCustom, shows the application's title.
TModalResult MessageDlg(const String& Msg, TMsgDlgType DlgType, ui::MessageButtons Buttons, int) {
  String caption;
  switch (DlgType) {
    case mtWarning:
      caption = u"Warning";
      break;
    case mtError:
      caption = u"Error";
      break;
    case mtInformation:
      caption = u"Information";
      break;
    case mtConfirmation:
      caption = u"Confirm";
      break;
    default:
      caption = Application->Title();
      break;
  }
  return ui::dialogs().message({ui::MessageKind::Dialog, caption, Msg, DlgType, Buttons});
}

// The result is dropped, yet under a script this box still uses up a queued answer.
void ShowMessage(const String& Msg) {
  ui::dialogs().message({ui::MessageKind::Plain, Application->Title(), Msg, mtCustom, {mbOK}});
}
