#pragma once
// The base of the user-interface layer: controls that wrap one Qt widget each, containers that lay their children out automatically, and
// the event types, cursors and modal results that the forms use.
//
// Strings are String (UTF-16) everywhere; they become QString only at the Qt edge.
// Events are plain std::function fields, assigned by the form that handles them.
// Every event that reaches a handler from Qt (a user's click, a key, a focus change,
// a timer tick) runs under the application-wide exception handling of TApplication;
// calling a method such as Click() from code runs the handler directly, so that an
// exception reaches the caller, as on the original platform.
//
// Components (forms, controls, menus, timers) use the one component model of the
// platform (platform/rtl/Classes.h), which datasets and data sources share, so that
// a form owns its data-aware controls and data sources alike. A component created with
// an owner belongs to it at once and is destroyed by it, the last created first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

class QWidget;
class QLayout;

// Key is the typed character; a handler may replace it, or set it to 0 to swallow it.
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;

// Modal results of forms and buttons, and the answers of message boxes.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// Mouse cursors of controls and of the screen.
enum TCursor { crDefault, crArrow, crHourGlass, crHandPoint, crIBeam, crCross, crNo };

class TWinControl;
class TForm;

class TPopupMenu;

namespace ui {

// Where a control goes in its container's automatic layout.
//  Auto    - buttons go to the button row, tool and status bars to the top and bottom,
//            everything else starts a new row of the caption/control grid;
//  Row     - a new grid row (caption at the left, control at the right);
//  Beside  - the same grid row as the control added before it;
//  Buttons - the button row at the bottom of the container;
//  Top, Bottom - above and below the grid, over the whole width.
enum class At { Auto, Row, Beside, Buttons, Top, Bottom };

QWidget* widgetOf(const TObject* control);

// True once the component or one of its owners is being destroyed; no events run then.
bool destroying(const TComponent* Component);

}  // namespace ui

// A visible control: one Qt widget with the original platform's properties and events.
class TControl : public TComponent {
 public:
  TControl(TComponent* AOwner, String AName, QWidget* AWidget);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  TForm* ParentForm() const;

  // Caption and Text are one property, as on the original platform: labels, buttons,
  // boxes and forms show it as their caption, edits as their content.
  virtual String Caption() const;
  virtual void SetCaption(const String& Value);
  String Text() const { return Caption(); }
  void SetText(const String& Value) { SetCaption(Value); }

  // "short|long": the short part is the tool tip, the long part goes to the status bar.
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);

  bool Enabled() const;
  virtual void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

  // The preferred size that the automatic layout gives the control (0: its own).
  int Width() const;
  void SetWidth(int Value);
  int Height() const;
  void SetHeight(int Value);

  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);

  // Runs the click as if the user had clicked: the control's own action, then OnClick.
  virtual void Click();
  void Repaint();
  void Refresh() { Repaint(); }
  void Update() { Repaint(); }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

  QWidget* Widget() const { return FWidget.data(); }
  // The widget that receives typed keys (an inner line edit for some controls).
  virtual QWidget* InputWidget() const { return Widget(); }

  // Events delivered from Qt; each runs under the application's exception handling.
  virtual void DoClick();
  virtual void DoDblClick();
  // Returns false when the key was swallowed.
  virtual bool DoKeyPress(char16_t& Key);
  void DoMouseEnter();
  void DoMouseLeave();

  // Filled rows of the layout take the space left over (memos, lists, pages).
  virtual bool Stretches() const { return false; }
  // Spans the caption column too when it has no caption of its own.
  virtual bool Wide() const { return false; }
  // Controls whose widget reports clicks itself (buttons, boxes) take no click from
  // the generic mouse handling.
  virtual bool WantsOwnClick() const { return false; }
  // Boxes, buttons, group boxes and sheets show the caption given to Add themselves;
  // other controls get a caption label before them.
  virtual bool ShowsOwnCaption() const { return false; }

 protected:
  friend class TWinControl;
  void SetWidget(QWidget* AWidget);
  void WatchWidget(QWidget* AWidget);

 private:
  QPointer<QWidget> FWidget;
  TWinControl* FParent = nullptr;
  String FHint;
  bool FShowHint = true;
  bool FVisible = true;
  TCursor FCursor = crDefault;
  int FWidth = 0;
  int FHeight = 0;
  TPopupMenu* FPopupMenu = nullptr;
};

// A control that takes the focus and may hold other controls.
class TWinControl : public TControl {
 public:
  TWinControl(TComponent* AOwner, String AName, QWidget* AWidget);
  ~TWinControl() override;

  // Creates a control inside this one, owned by the form. With a caption a label is
  // put before it in the grid. Tab order follows the order of creation.
  template <class T, class... Args>
  T* Add(String AName, String ACaption = {}, ui::At AAt = ui::At::Auto, Args&&... args) {
    auto c = std::make_unique<T>(OwnerForControls(), std::move(AName), std::forward<Args>(args)...);
    T* raw = c.get();
    OwnerForControls()->InsertComponent(std::move(c));
    InsertControl(raw, ACaption, AAt);
    return raw;
  }

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(Index); }

  int TabOrder() const;
  void SetTabOrder(int Value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }

  // Moves the focus here: the control that had it gets OnExit, this one OnEnter.
  void SetFocus();
  bool Focused() const;
  bool CanFocus() const;
  // Whether the controls inside are on screen with this one (false for a tab sheet
  // that is not the active page).
  virtual bool ContentShowing() const { return true; }

  // Number of grid columns of caption/control pairs (0: one, or two for long lists).
  void SetColumns(int Value) { FColumns = Value; FLayoutDirty = true; }
  // Builds the layout of this container and of those inside it.
  void Realign();

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

  // Set by EnterAdvancesFocus: the Enter key moves the focus to the next control.
  bool EnterAdvances = false;

  // Controls in tab order, this container's first, depth first.
  void TabList(std::vector<TWinControl*>& List) const;

  bool DoKeyPress(char16_t& Key) override;
  virtual void DoEnter();
  virtual void DoExit();
  void DoChange();

 protected:
  virtual void InsertControl(TControl* AControl, const String& ACaption, ui::At AAt);
  void RemoveControl(TControl* AControl);
  // The widget whose layout holds the children (the control's own by default).
  virtual QWidget* ClientWidget() const { return Widget(); }
  virtual void BuildLayout();
  TComponent* OwnerForControls();
  // Whether the control in this container defaults to the button row.
  virtual ui::At DefaultPlace(TControl* AControl) const;
  bool FLayoutDirty = true;

 private:
  friend class TControl;
  struct Row {
    TControl* Caption = nullptr;
    std::vector<TControl*> Items;
  };
  std::vector<TControl*> FControls;  // in creation order
  std::vector<TWinControl*> FTabs;   // focusable children in tab order
  std::vector<Row> FRows;
  std::vector<TControl*> FButtons, FTop, FBottom;
  int FColumns = 0;
  bool FTabStop = true;
};

namespace ui {

// Runs an event handler that Qt started under the application's exception handling.
void dispatch(TObject* Sender, const std::function<void()>& Handler);

// The control that owns this widget (or one of its ancestors), or nullptr.
TControl* controlOf(QWidget* Widget);

}  // namespace ui

// The two parts of a hint "short|long"; without "|" both are the whole text.
String GetShortHint(const String& Hint);
String GetLongHint(const String& Hint);
