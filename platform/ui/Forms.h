#pragma once
// Forms, the application object and the screen.
//
// A form is a top-level window laid out automatically from the controls added to it.
// Every form is centred on the screen. ShowModal runs a nested message loop until the
// form gets a modal result; the dialog seam (Dialogs.h) is told when a form turns
// modal, so that a test can act on it and close it, while the running program leaves
// it to the user.

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/ui/Controls.h"

class QVBoxLayout;
class QScrollArea;
class QMenuBar;
class TMainMenu;
class TStatusBar;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TExceptionEvent = std::function<void(TObject* Sender, Exception& E)>;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner = nullptr, String AName = {}, String ACaption = {});
  ~TForm() override;

  String Caption() const override;
  void SetCaption(const String& Value) override;

  // The client area; 0 leaves the size to the layout.
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  void SetClientWidth(int Value) { FClientWidth = Value; }
  void SetClientHeight(int Value) { FClientHeight = Value; }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value) { FBorderStyle = Value; }

  // Shows the form without waiting (the main window).
  void Show();
  void Hide();
  void SetVisible(bool Value) override;
  bool Showing() const;
  // Shows the form and waits until it has a modal result, which it returns.
  TModalResult ShowModal();
  bool Modal() const { return FModal; }
  // Closes the form as its close box does: OnCloseQuery, then OnClose. A modal form
  // gets the modal result mrCancel; closing the main form ends the application.
  void Close();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);

  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* Value);
  // Moves the focus to the control after (or before) CurControl in tab order, among
  // the controls that can take it; wraps around at the end.
  void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
  TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop) const;

  // Scroll bars appear when the controls need more room than the client area has.
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool Value);
  // The client area: the window without its menu bar and frame.
  QWidget* ClientArea() const { return FClient; }

  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* Value);

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  // Runs OnCreate (TApplication::CreateForm calls it once the form is built).
  void DoCreate();
  bool CloseQuery();
  // Called by the layer when the focus reaches a control of this form.
  void FocusArrived(TWinControl* Control);
  // A control of the form goes away: it is no longer the active one.
  void ForgetControl(TControl* Control);
  void DoActivate();
  // Called when the user closes the window with its close box.
  void UserClose();

 protected:
  QWidget* ClientWidget() const override { return FClient; }
  ui::At DefaultPlace(TControl* AControl) const override;

 private:
  void Prepare();
  bool CloseModal();
  void DoShow();
  void DoHide();

  TModalResult FModalResult = mrNone;
  bool FModal = false;
  void* FLoop = nullptr;  // the nested QEventLoop of ShowModal
  TWinControl* FActiveControl = nullptr;
  TMainMenu* FMenu = nullptr;
  int FClientWidth = 0;
  int FClientHeight = 0;
  TFormBorderStyle FBorderStyle = bsSingle;
  bool FPlaced = false;
  bool FAutoScroll = false;
  QScrollArea* FScroll = nullptr;
  QWidget* FClient = nullptr;
};

// A container of non-visual components (a database, its tables and their data sources) that
// the application creates like a form: owned by the application, OnCreate run once it is
// built. It has no window.
class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* AOwner, const String& AName = {});
  String ClassName() const override { return u"TDataModule"; }

  TNotifyEvent OnCreate;
  // Runs OnCreate (TApplication::CreateForm calls it once the module is built).
  void DoCreate();
};

// The screen: the cursor shown over every window of the program.
class TScreen : public TComponent {
 public:
  using TComponent::TComponent;
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);
  TForm* ActiveForm() const;

 private:
  TCursor FCursor = crDefault;
};

// The application: its forms in creation order, the message loop, the application-wide
// exception event and the hint shown in status bars.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  void Initialize();
  const String& Title() const { return FTitle; }
  void SetTitle(const String& Value);

  // Creates the single instance of a form class, owned by the application; the first
  // form created becomes the main form. Runs the form's OnCreate.
  // A data module is created the same way, owned by the application but not a form.
  template <class T>
  void CreateForm(T*& Reference) {
    auto f = std::make_unique<T>(this);
    Reference = f.get();
    if constexpr (std::is_base_of_v<TDataModule, T>)
      AddDataModule(std::move(f));
    else
      AddForm(std::move(f));
  }
  TForm* MainForm() const { return FMainForm; }
  int FormCount() const { return static_cast<int>(FForms.size()); }
  TForm* Forms(int Index) const { return FForms.at(static_cast<size_t>(Index)); }

  // Shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Lets pending window messages run (repaints, timers, input).
  void ProcessMessages();

  // The exception that reached the message loop: OnException when it is assigned,
  // otherwise the exception's message in a message box.
  void HandleException(TObject* Sender, Exception& E);
  void ShowException(Exception& E);
  TExceptionEvent OnException;

  // A message box with the given caption; Flags as on the original platform
  // (MB_OK, MB_YESNO, ..., MB_ICON...). Returns IDOK, IDYES, IDNO, ...
  int MessageBox(const String& Text, const String& Caption, int Flags = 0);

  // The hint of the control or menu item under the mouse (its long part).
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value);
  TNotifyEvent OnHint;
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }

  // Status bars that show the hint (AutoHint) register here.
  void RegisterHintBar(TStatusBar* Bar);
  void UnregisterHintBar(TStatusBar* Bar);

 private:
  void AddForm(std::unique_ptr<TForm> Form);
  void AddDataModule(std::unique_ptr<TDataModule> Module);

  String FTitle;
  TForm* FMainForm = nullptr;
  std::vector<TForm*> FForms;
  std::vector<TStatusBar*> FHintBars;
  bool FTerminated = false;
  bool FRunning = false;
  bool FShowHint = true;
  String FHint;
};

// Message-box flags and answers of the original platform.
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_ABORTRETRYIGNORE = 0x2;
constexpr int MB_YESNOCANCEL = 0x3;
constexpr int MB_YESNO = 0x4;
constexpr int MB_RETRYCANCEL = 0x5;
constexpr int MB_ICONHAND = 0x10;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONEXCLAMATION = 0x30;
constexpr int MB_ICONASTERISK = 0x40;
constexpr int MB_ICONERROR = MB_ICONHAND;
constexpr int MB_ICONSTOP = MB_ICONHAND;
constexpr int MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr int MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace ui {

// The process-wide application and screen, made on first use.
template <class T>
class Global {
 public:
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  T* get() const;
};

}  // namespace ui

extern ui::Global<TApplication> Application;
extern ui::Global<TScreen> Screen;

// The Enter key (code 13) moves the focus to the next control in tab order. Given a
// container, applies to every edit, masked edit, combo box and date picker inside it.
void EnterAdvancesFocus(TWinControl& Control);
