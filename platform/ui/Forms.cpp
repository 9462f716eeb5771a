/*
 * Runs the program's windows: forms with their showing, closing and focus, the screen's cursor,
 * and the application object that owns forms and data modules. Show and ShowModal both call
 * Prepare to lay out and size the window before it appears, and window events come back to the
 * form through ui::dispatch. A modal form waits in a nested event loop until a result is set, then
 * asks its close handlers whether the result may stand. Terminate sets a flag that the
 * application's loop and the modal loops check.
 */
#include "platform/ui/Forms.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Mask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/StdCtrls.h"

namespace {

// The window of a form: its close box goes through the form's close logic.
class FormWindow : public QWidget {
 public:
  // Closing must not delete the window, because the form can be shown again with the same widget.
  FormWindow() { setAttribute(Qt::WA_DeleteOnClose, false); }
  TForm* Form = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Qt's own close is always refused. The form's handlers decide, and the form hides the window
    // itself if they agree.
    e->ignore();
    if (Form != nullptr) {
      TForm* f = Form;
      ui::dispatch(f, [f] { f->UserClose(); });
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WindowActivate && Form != nullptr) {
      TForm* f = Form;
      ui::dispatch(f, [f] { f->DoActivate(); });
    }
    // The base class still gets the event, so Qt's normal handling goes on.
    return QWidget::event(e);
  }
};

}  // namespace

// ---------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner, String AName, String ACaption)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<FormWindow>()) {
  static_cast<FormWindow*>(Widget())->Form = this;
  Widget()->setVisible(false);
  SetTabStop(false);
  // The window holds the menu bar and a scroll area; the controls live in the client
  // widget inside it, which scrolls only with AutoScroll.
  auto* frame = new QVBoxLayout(Widget());
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  FScroll = new QScrollArea(Widget());
  FScroll->setFrameShape(QFrame::NoFrame);
  // The client widget grows with the window instead of staying at its size hint.
  FScroll->setWidgetResizable(true);
  FScroll->setFocusPolicy(Qt::NoFocus);
  FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FClient = new QWidget;
  // The scroll area takes ownership of the client widget.
  FScroll->setWidget(FClient);
  frame->addWidget(FScroll);
  if (!ACaption.empty()) SetCaption(ACaption);
}

TForm::~TForm() {
  Destroying();
  // Clears the back pointer, so that events reaching the window from here on find no form to call.
  if (auto* w = static_cast<FormWindow*>(Widget())) w->Form = nullptr;
  if (FLoop != nullptr) static_cast<QEventLoop*>(FLoop)->quit();
  DestroyComponents();
}

String TForm::Caption() const { return ui::fromQ(Widget()->windowTitle()); }

void TForm::SetCaption(const String& Value) { Widget()->setWindowTitle(ui::toQ(Value)); }

ui::At TForm::DefaultPlace(TControl* AControl) const {
  if (dynamic_cast<TStatusBar*>(AControl) != nullptr) return ui::At::Bottom;
  if (dynamic_cast<TToolBar*>(AControl) != nullptr) return ui::At::Top;
  return TWinControl::DefaultPlace(AControl);
}

void TForm::SetMenu(TMainMenu* Value) {
  FMenu = Value;
  // The menu bar itself is attached in Prepare, the next time the form is shown.
  FLayoutDirty = true;
}

void TForm::SetAutoScroll(bool Value) {
  FAutoScroll = Value;
  const auto policy = Value ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  FScroll->setHorizontalScrollBarPolicy(policy);
  FScroll->setVerticalScrollBarPolicy(policy);
}

// Brings layout, menu bar, size, border and position up to date before the window is shown. The
// order matters: the size depends on the layout and the menu bar, and both the fixed size and the
// centring depend on the final size.
void TForm::Prepare() {
  Realign();
  QWidget* w = Widget();
  auto* frame = static_cast<QVBoxLayout*>(w->layout());
  QMenuBar* bar = FMenu != nullptr ? FMenu->MenuBar() : nullptr;
  if (frame->menuBar() != bar) {
    if (QWidget* old = frame->menuBar()) old->hide();
    frame->setMenuBar(bar);
    if (bar != nullptr) bar->show();
  }
  // A layout that has not been activated since a change could give an outdated size hint.
  if (FClient->layout() != nullptr) FClient->layout()->activate();
  QSize client = FClient->sizeHint().expandedTo(FClient->minimumSizeHint());
  // A form that sizes itself stays on the screen; a given client size holds.
  if (QScreen* s = QGuiApplication::primaryScreen()) client = client.boundedTo(s->availableGeometry().size());
  // Zero means that no size was given. The values come after the screen limit and so may exceed
  // it.
  if (FClientWidth > 0) client.setWidth(FClientWidth);
  if (FClientHeight > 0) client.setHeight(FClientHeight);
  const int barHeight = bar != nullptr ? bar->sizeHint().height() : 0;
  // A fixed border on an earlier showing has pinned the minimum and maximum; without this reset
  // the resize would have no effect.
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The menu bar is added on top of the client area: a client of 400 by 300 with a bar 22 high
  // gives a window of 400 by 322.
  w->resize(client.width(), client.height() + barHeight);
  if (FBorderStyle == bsSingle || FBorderStyle == bsDialog || FBorderStyle == bsToolWindow) {
    w->setFixedSize(w->size());
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (FBorderStyle == bsSingle) flags |= Qt::WindowMinimizeButtonHint;
    if (FBorderStyle == bsDialog) flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // Changing the flags hides a visible window in Qt, which is harmless here because callers show
    // the window afterwards.
    w->setWindowFlags(flags);
  }
  // Only the first showing centres the form; later ones leave it where the user moved it.
  if (!FPlaced) {
    // Centred on the screen.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      QRect area = s->availableGeometry();
      w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    FPlaced = true;
  }
}

void TForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::DoActivate() {
  if (OnActivate) OnActivate(this);
}

void TForm::Show() {
  // A form already on screen just comes to the front, and OnShow does not run again.
  if (Showing()) {
    Widget()->raise();
    return;
  }
  Prepare();
  Widget()->show();
  Widget()->activateWindow();
  // The show handler's exceptions go to the application's handler.
  ui::dispatch(this, [this] { DoShow(); });
  // The handler may have chosen a control or hidden the form, so the first tab stop gets the focus
  // only when neither happened.
  if (FActiveControl == nullptr && Showing()) {
    if (TWinControl* first = FindNextControl(nullptr, true, true)) first->SetFocus();
  }
}

void TForm::Hide() {
  if (!Showing()) return;
  Widget()->hide();
  DoHide();
}

void TForm::SetVisible(bool Value) {
  if (Value)
    Show();
  else
    Hide();
}

bool TForm::Showing() const { return Widget() != nullptr && Widget()->isVisible(); }

// Shows the form and returns once a result is set and accepted. If the user picks mrOk and
// OnCloseQuery refuses, the result goes back to mrNone and the form waits again.
TModalResult TForm::ShowModal() {
  if (Showing() || FModal) throw EInvalidOperation(u"Cannot make a visible window modal");
  FModalResult = mrNone;
  FModal = true;
  // Forgets the control of an earlier showing, so the first tab stop is chosen afresh.
  FActiveControl = nullptr;
  Prepare();
  Widget()->setWindowModality(Qt::ApplicationModal);
  Widget()->show();
  Widget()->activateWindow();
  // Undoes the modal state on every way out, exceptions included. On a normal return it runs after
  // DoHide, so OnHide still sees the window on screen, unlike in Hide.
  struct Restore {
    TForm* f;
    ~Restore() {
      f->FModal = false;
      f->FLoop = nullptr;
      if (QWidget* w = f->Widget()) {
        w->hide();
        w->setWindowModality(Qt::NonModal);
      }
    }
  } restore{this};
  ui::dispatch(this, [this] { DoShow(); });
  if (FActiveControl == nullptr && FModalResult == mrNone && Showing()) {
    if (TWinControl* first = FindNextControl(nullptr, true, true)) first->SetFocus();
  }
  for (;;) {
    // A result already set, for instance by OnShow, skips the waiting and goes straight to the
    // close check.
    if (FModalResult == mrNone && !Application->Terminated()) {
      // A test acts on the form here; the running program leaves it to the user.
      if (!ui::dialogs().modalForm(*this)) {
        if (!ui::dialogs().interactive()) {
          // Nobody is there to answer: the form is closed without asking it.
          ui::dialogs().unansweredForm(*this);
          FModalResult = mrCancel;
          break;
        }
        QEventLoop loop;
        // SetModalResult ends the wait through this pointer, which is valid only while the local
        // loop exists.
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
      }
      // An action or loop that ended without a result starts another round, in which a script may
      // supply its next entry.
      if (FModalResult == mrNone && !Application->Terminated()) continue;
    }
    if (FModalResult == mrNone) {
      FModalResult = mrCancel;  // the application ends
      break;
    }
    // Once the application is terminating, a refusal no longer keeps the form open.
    if (CloseModal() || Application->Terminated()) break;
    FModalResult = mrNone;
  }
  DoHide();
  return FModalResult;
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

bool TForm::CloseModal() {
  if (!CloseQuery()) return false;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  // Any action but caNone lets the form close; ShowModal hides it in each case, so the other
  // actions make no difference here.
  return action != caNone;
}

void TForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  // While a script's action runs there is no loop to quit; ShowModal reads the value when the
  // action returns.
  if (FModal && Value != mrNone && FLoop != nullptr) static_cast<QEventLoop*>(FLoop)->quit();
}

void TForm::Close() {
  // A modal form only gets its result here. CloseModal puts the questions to the handlers later,
  // and asking now would run them twice.
  if (FModal) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // Closing the main form ends the program, whichever action other than caNone the handler chose.
  if (this == Application->MainForm()) {
    Hide();
    Application->Terminate();
    return;
  }
  if (action == caMinimize)
    Widget()->showMinimized();
  else
    Hide();
}

void TForm::UserClose() { Close(); }

// A control is only asked to take the focus; FActiveControl follows in FocusArrived. Null clears
// the record without moving the focus.
void TForm::SetActiveControl(TWinControl* Value) {
  if (Value == nullptr) {
    FActiveControl = nullptr;
    return;
  }
  Value->SetFocus();
}

// Drops the pointer so that a later change of focus does not call DoExit on this control.
void TForm::ForgetControl(TControl* Control) {
  if (static_cast<TControl*>(FActiveControl) == Control) FActiveControl = nullptr;
}

void TForm::FocusArrived(TWinControl* Control) {
  if (Control == FActiveControl || ui::destroying(this)) return;
  TWinControl* old = FActiveControl;
  // Recorded before any handler runs, so that a handler which moves the focus again starts from
  // the right control.
  FActiveControl = Control;
  // The control that loses the focus hears of it before the one that gains it.
  if (old != nullptr) old->DoExit();
  // If the exit handler of A, on the way to B, moves the focus to C, the nested call has already
  // entered C. The test then keeps B from getting a late DoEnter.
  if (FActiveControl == Control && Control != nullptr) Control->DoEnter();
}

// Walks the tab list in a circle from CurControl and returns the first control that can take the
// focus, or null. The last step comes back to the start, so a lone candidate finds itself.
TWinControl* TForm::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop) const {
  std::vector<TWinControl*> list;
  TabList(list);
  if (list.empty()) return nullptr;
  const int n = static_cast<int>(list.size());
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (list[static_cast<size_t>(i)] == CurControl) start = i;
  // For a control not in the list the start is chosen so that the first step lands on an end: with
  // four controls, forward goes from 3 to 0 and backward from 0 to 3.
  if (start < 0) start = GoForward ? n - 1 : 0;
  for (int step = 1; step <= n; ++step) {
    // Adding n keeps the backward index from going negative before the remainder is taken.
    int i = GoForward ? (start + step) % n : (start - step + n) % n;
    TWinControl* c = list[static_cast<size_t>(i)];
    if (CheckTabStop && !c->TabStop()) continue;
    if (!c->CanFocus()) continue;
    return c;
  }
  return nullptr;
}

void TForm::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  if (TWinControl* next = FindNextControl(CurControl, GoForward, CheckTabStop)) next->SetFocus();
}

// ---------------------------------------------------------------------------------
// TScreen

void TScreen::SetCursor(TCursor Value) {
  ui::ensureQtApplication();
  if (Value == FCursor) return;
  const bool had = FCursor != crDefault;
  FCursor = Value;
  if (Value == crDefault) {
    if (had) QApplication::restoreOverrideCursor();
    return;
  }
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (Value) {
    case crHourGlass:
      shape = Qt::WaitCursor;
      break;
    case crHandPoint:
      shape = Qt::PointingHandCursor;
      break;
    case crIBeam:
      shape = Qt::IBeamCursor;
      break;
    case crCross:
      shape = Qt::CrossCursor;
      break;
    case crNo:
      shape = Qt::ForbiddenCursor;
      break;
    default:
      break;
  }
  if (had)
    QApplication::changeOverrideCursor(QCursor(shape));
  else
    QApplication::setOverrideCursor(QCursor(shape));
}

// Null when no window of the program is active, or when the active one does not belong to a form,
// as with a message box.
TForm* TScreen::ActiveForm() const {
  QWidget* w = QApplication::activeWindow();
  return w != nullptr ? dynamic_cast<TForm*>(ui::controlOf(w)) : nullptr;
}

// ---------------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : TComponent(nullptr, u"Application") { ui::ensureQtApplication(); }

TApplication::~TApplication() = default;

void TApplication::Initialize() { ui::ensureQtApplication(); }

void TApplication::SetTitle(const String& Value) {
  FTitle = Value;
  QApplication::setApplicationDisplayName(ui::toQ(Value));
}

// The application takes ownership, and the first form added becomes the main form. OnCreate runs
// last, so its handler finds the form already registered.
void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  TForm* f = Form.get();
  InsertComponent(std::move(Form));
  FForms.push_back(f);
  if (FMainForm == nullptr) FMainForm = f;
  ui::dispatch(f, [f] { f->DoCreate(); });
}

void TApplication::AddDataModule(std::unique_ptr<TDataModule> Module) {
  TDataModule* m = Module.get();
  InsertComponent(std::move(Module));
  ui::dispatch(m, [m] { m->DoCreate(); });
}

TDataModule::TDataModule(TComponent* AOwner, const String& AName) : TComponent(AOwner) {
  if (!AName.empty()) SetName(AName);
}

void TDataModule::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TApplication::Run() {
  FRunning = true;
  // Exiting has no effect on a loop that has not started, so the flag is tested before showing the
  // form and again after, since OnShow may have ended the program.
  if (FMainForm != nullptr && !FTerminated) FMainForm->Show();
  if (!FTerminated) QApplication::exec();
  FRunning = false;
}

void TApplication::Terminate() {
  // The flag goes up before the loops are told to leave, so a modal form that wakes up sees it and
  // does not wait again.
  FTerminated = true;
  QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleException(TObject* Sender, Exception& E) {
  if (OnException) {
    // An EAbort out of the handler is dropped silently. Another exception is shown directly, not
    // passed to OnException again, which could go round without end.
    try {
      OnException(Sender, E);
    } catch (EAbort&) {
    } catch (Exception& inner) {
      ShowException(inner);
    }
    return;
  }
  ShowException(E);
}

void TApplication::ShowException(Exception& E) { MessageBox(E.Message(), FTitle, MB_OK | MB_ICONSTOP); }

// The low four bits of Flags choose the buttons and the next four the icon: MB_YESNO |
// MB_ICONQUESTION gives {mbYes, mbNo} with mtConfirmation. Unknown button values fall back to a
// single OK, unknown icon values to mtCustom.
int TApplication::MessageBox(const String& Text, const String& Caption, int Flags) {
  ui::MessageButtons buttons;
  switch (Flags & 0xF) {
    case MB_OKCANCEL:
      buttons = {mbOK, mbCancel};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {mbAbort, mbRetry, mbIgnore};
      break;
    case MB_YESNOCANCEL:
      buttons = {mbYes, mbNo, mbCancel};
      break;
    case MB_YESNO:
      buttons = {mbYes, mbNo};
      break;
    case MB_RETRYCANCEL:
      buttons = {mbRetry, mbCancel};
      break;
    default:
      buttons = {mbOK};
      break;
  }
  TMsgDlgType type = mtCustom;
  switch (Flags & 0xF0) {
    case MB_ICONHAND:
      type = mtError;
      break;
    case MB_ICONQUESTION:
      type = mtConfirmation;
      break;
    case MB_ICONEXCLAMATION:
      type = mtWarning;
      break;
    case MB_ICONASTERISK:
      type = mtInformation;
      break;
    default:
      break;
  }
  // Modal results and the box's answers share their numbers.
  return ui::dialogs().message({ui::MessageKind::Box, Caption, Text, type, buttons});
}

void TApplication::SetHint(const String& Value) {
  if (Value == FHint) return;
  FHint = Value;
  if (OnHint) OnHint(this);
  for (TStatusBar* bar : FHintBars) {
    TForm* f = bar->ParentForm();
    // Bars on hidden forms are passed over; a bar without a form still gets the text.
    if (f == nullptr || f->Showing()) bar->ShowAutoHint(Value);
  }
}

// The list does not own its bars, so each must be unregistered before it is destroyed.
void TApplication::RegisterHintBar(TStatusBar* Bar) { FHintBars.push_back(Bar); }

void TApplication::UnregisterHintBar(TStatusBar* Bar) {
  FHintBars.erase(std::remove(FHintBars.begin(), FHintBars.end(), Bar), FHintBars.end());
}

// ---------------------------------------------------------------------------------

namespace ui {

// Built on the first call, whenever that is, and never deleted, so it depends on no order of
// static construction or destruction.
template <>
TApplication* Global<TApplication>::get() const {
  static TApplication* app = new TApplication;
  return app;
}

template <>
TScreen* Global<TScreen>::get() const {
  static TScreen* screen = new TScreen(nullptr, u"Screen");
  return screen;
}

}  // namespace ui

ui::Global<TApplication> Application;
ui::Global<TScreen> Screen;

// Switches EnterAdvances on for the control itself if it is one of the entry types, or else for
// those found at any depth below it. Only controls present at the time of the call are reached, so
// it belongs after the form has been filled.
void EnterAdvancesFocus(TWinControl& Control) {
  auto applies = [](TControl* c) {
    return dynamic_cast<TEdit*>(c) != nullptr || dynamic_cast<TMaskEdit*>(c) != nullptr ||
           dynamic_cast<TComboBox*>(c) != nullptr || dynamic_cast<TDateTimePicker*>(c) != nullptr;
  };
  if (applies(&Control)) {
    Control.EnterAdvances = true;
    return;
  }
  for (int i = 0; i < Control.ControlCount(); ++i) {
    TControl* c = Control.Controls(i);
    if (auto* wc = dynamic_cast<TWinControl*>(c)) {
      if (applies(wc))
        wc->EnterAdvances = true;
      else
        EnterAdvancesFocus(*wc);
    }
  }
}
