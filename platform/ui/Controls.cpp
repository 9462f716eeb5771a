/*
 * Connects Qt widgets to the control classes and lays containers out. One shared event filter
 * finds the control behind a widget through a pointer stored on that widget, then calls its Do...
 * methods, with keys and clicks wrapped in ui::dispatch so that exceptions end at the application.
 * A container records its children in lists as they are inserted; Realign later turns those lists
 * into Qt layouts and a Qt tab order. Inserting or removing a control therefore only marks the
 * layout dirty, and the result shows after the next Realign. Controls delete their widgets, and
 * the destructors depend on a fixed order to keep lists and signals consistent.
 */
#include "platform/ui/Controls.h"

#include <algorithm>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/StdCtrls.h"

// ---------------------------------------------------------------------------------
// The bridge from Qt events to the controls.

namespace ui {

namespace {

// The dynamic property that holds the TControl pointer of a widget. TControl spells the same
// literal out when it sets and clears it, so the two spellings must change together.
const char* const kControlProperty = "velorinControl";

// Translates Qt's key, mouse and focus events of watched widgets into the controls'
// events. One instance serves every widget.
class EventBridge : public QObject {
 public:
  // Returning true consumes the event; returning false lets the widget handle it as usual. The
  // control is looked up for each event, so a watched inner widget without the property reports to
  // the control of its nearest ancestor that has one.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr) return false;
    TControl* c = controlOf(w);
    if (c == nullptr) return false;
    switch (event->type()) {
      case QEvent::KeyPress: {
        // The replacement key sent below passes through this filter again. Without the flag the
        // handler would run a second time on its own output.
        if (FResending) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        char16_t key = 0;
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
          key = 13;
        } else if (ke->key() == Qt::Key_Escape) {
          key = 27;
        } else if (ke->key() == Qt::Key_Backspace) {
          key = 8;
        } else if (ke->text().size() == 1 && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
          key = ke->text().at(0).unicode();
        }
        // A key that gives no single character, or a character typed with Ctrl or Alt held, goes
        // straight to Qt and never reaches OnKeyPress.
        if (key == 0) return false;
        const char16_t original = key;
        bool pass = true;
        // If the handler throws, or is not run because the control is being destroyed, pass stays
        // true and Qt still gets the key.
        dispatch(c, [&] { pass = c->DoKeyPress(key); });
        if (!pass || key == 0) return true;
        // Example: a handler turns ',' (44) into '.' (46). The two values differ, so a new key
        // press with the text "." is sent and the original is consumed.
        if (key != original) {
          // The handler replaced the character: type the new one instead.
          QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, ke->modifiers(), QString(QChar(key)));
          FResending = true;
          QCoreApplication::sendEvent(watched, &replaced);
          FResending = false;
          return true;
        }
        return false;
      }
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (FAfterDoubleClick == w) {
          // The release that ends a double click is no click of its own.
          FAfterDoubleClick = nullptr;
          return false;
        }
        // A press that is dragged off the widget before the release does not count as a click.
        if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint()) &&
            !c->WantsOwnClick())
          dispatch(c, [c] { c->DoClick(); });
        return false;
      }
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          // Qt delivers press, release, double click, release. The first release has already run
          // DoClick; remembering the widget here keeps the last one from running it again.
          FAfterDoubleClick = w;
          dispatch(c, [c] { c->DoDblClick(); });
        }
        return false;
      case QEvent::Enter:
        c->DoMouseEnter();
        return false;
      case QEvent::Leave:
        c->DoMouseLeave();
        return false;
      default:
        return false;
    }
  }

 private:
  bool FResending = false;
  QWidget* FAfterDoubleClick = nullptr;
};

// Creates the single filter on first use. The Qt application has to exist first, because the focus
// connection below is made on qApp.
EventBridge* bridge() {
  static EventBridge* b = [] {
    ensureQtApplication();
    auto* e = new EventBridge;
    // A focus change made by the user (mouse, Tab) reaches the forms here; a change
    // made through SetFocus has already been recorded and is not reported twice.
    QObject::connect(qApp, &QApplication::focusChanged, e, [](QWidget*, QWidget* now) {
      TControl* c = now ? controlOf(now) : nullptr;
      auto* wc = dynamic_cast<TWinControl*>(c);
      // Containers take the focus only on behalf of a child; skip them.
      while (wc != nullptr && !wc->TabStop()) wc = wc->Parent();
      // Nothing is reported when the climb ends without a control or at the form itself, or when
      // the control is being torn down.
      if (wc == nullptr || dynamic_cast<TForm*>(wc) != nullptr || destroying(wc)) return;
      if (TForm* f = wc->ParentForm()) f->FocusArrived(wc);
    });
    return e;
  }();
  return b;
}

}  // namespace

// The order of the catch clauses matters, since the first match wins: EAbort must stay ahead of
// the broader ones. A std::exception is rewrapped as Exception so that the application has one
// type to handle.
void dispatch(TObject* Sender, const std::function<void()>& Handler) {
  // A form being torn down runs no more handlers.
  if (auto* c = dynamic_cast<TComponent*>(Sender); c != nullptr && destroying(c)) return;
  try {
    Handler();
  } catch (EAbort&) {
    // The silent exception ends the handler without a message.
  } catch (Exception& e) {
    Application->HandleException(Sender, e);
  } catch (std::exception& e) {
    Exception ex(rtl::fromUtf8(e.what()));
    Application->HandleException(Sender, ex);
  }
}

// Walks up from the widget and stops at the nearest one carrying the property, so an inner line
// edit resolves to the control around it. The cast must name TControl exactly, as that is the
// pointer type SetWidget stored in the void pointer.
TControl* controlOf(QWidget* Widget) {
  for (QWidget* w = Widget; w != nullptr; w = w->parentWidget()) {
    QVariant v = w->property(kControlProperty);
    if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
  }
  return nullptr;
}

// Follows owners, not parents: a control counts as destroyed as soon as the form that owns it
// starts to go.
bool destroying(const TComponent* Component) {
  for (const TComponent* c = Component; c != nullptr; c = c->Owner())
    if (c->ComponentState().Contains(csDestroying)) return true;
  return false;
}

QWidget* widgetOf(const TObject* control) {
  auto* c = dynamic_cast<const TControl*>(control);
  return c ? c->Widget() : nullptr;
}

}  // namespace ui

// ---------------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner, String AName, QWidget* AWidget) : TComponent(AOwner, std::move(AName)) {
  SetWidget(AWidget);
}

// The form is told to forget the control while FParent still leads to it; only then does the
// parent drop it from its lists.
TControl::~TControl() {
  Destroying();
  if (FParent != nullptr) {
    if (TForm* f = ParentForm()) f->ForgetControl(this);
    FParent->RemoveControl(this);
  }
  // FWidget is a QPointer, so it reads null if Qt has already deleted the widget along with its
  // parent widget. That prevents a second delete here.
  if (QWidget* w = FWidget.data()) {
    // The widget's signals reach handlers of this control, which is half gone by now.
    w->setProperty("velorinControl", QVariant());
    w->blockSignals(true);
    for (QObject* child : w->findChildren<QObject*>()) child->blockSignals(true);
    delete w;
  }
}

// A null widget is accepted; the other methods test FWidget before using it.
void TControl::SetWidget(QWidget* AWidget) {
  FWidget = AWidget;
  if (AWidget == nullptr) return;
  AWidget->setProperty("velorinControl", QVariant::fromValue<void*>(this));
  if (!Name().empty()) AWidget->setObjectName(ui::toQ(Name()));
  WatchWidget(AWidget);
}

void TControl::WatchWidget(QWidget* AWidget) {
  AWidget->installEventFilter(ui::bridge());
}

// The search starts at the control itself, so a form returns itself. Callers such as SetFocus
// compare the result with this for that reason.
TForm* TControl::ParentForm() const {
  for (const TControl* c = this; c != nullptr; c = c->Parent())
    if (auto* f = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(f);
  return nullptr;
}

String TControl::Caption() const { return FWidget ? ui::fromQ(FWidget->windowTitle()) : String(); }

void TControl::SetCaption(const String& Value) {
  if (FWidget) FWidget->setWindowTitle(ui::toQ(Value));
}

// With "Save|Stores the record" the tool tip is "Save", while FHint keeps the whole text for
// DoMouseEnter.
void TControl::SetHint(const String& Value) {
  FHint = Value;
  if (FWidget) FWidget->setToolTip(FShowHint ? ui::toQ(GetShortHint(Value)) : QString());
}

// Sets the stored hint again, which puts the tool tip up or clears it without losing the text.
void TControl::SetShowHint(bool Value) {
  FShowHint = Value;
  SetHint(FHint);
}

// Qt also reports a widget as disabled when one of its parent widgets is, so this can be false
// although SetEnabled(false) was never called here.
bool TControl::Enabled() const { return FWidget ? FWidget->isEnabled() : false; }

void TControl::SetEnabled(bool Value) {
  if (FWidget) FWidget->setEnabled(Value);
}

// Showing a widget that has no parent would open it as a window of its own. Until then only
// FVisible changes, and InsertControl applies it later.
void TControl::SetVisible(bool Value) {
  FVisible = Value;
  // A control becomes visible with its form; a hidden one stays hidden.
  if (FWidget && FParent != nullptr) FWidget->setVisible(Value);
}

void TControl::SetCursor(TCursor Value) {
  FCursor = Value;
  if (!FWidget) return;
  switch (Value) {
    case crDefault:
      FWidget->unsetCursor();
      break;
    case crArrow:
      FWidget->setCursor(Qt::ArrowCursor);
      break;
    case crHourGlass:
      FWidget->setCursor(Qt::WaitCursor);
      break;
    case crHandPoint:
      FWidget->setCursor(Qt::PointingHandCursor);
      break;
    case crIBeam:
      FWidget->setCursor(Qt::IBeamCursor);
      break;
    case crCross:
      FWidget->setCursor(Qt::CrossCursor);
      break;
    case crNo:
      FWidget->setCursor(Qt::ForbiddenCursor);
      break;
  }
}

// A size that was set wins over the real one: after SetWidth(200) this returns 200 even if the
// layout has made the widget wider.
int TControl::Width() const { return FWidth != 0 ? FWidth : (FWidget ? FWidget->width() : 0); }

void TControl::SetWidth(int Value) {
  FWidth = Value;
  // The value is a minimum, so the layout may still enlarge the widget.
  if (FWidget && Value > 0) FWidget->setMinimumWidth(Value);
}

int TControl::Height() const { return FHeight != 0 ? FHeight : (FWidget ? FWidget->height() : 0); }

void TControl::SetHeight(int Value) {
  FHeight = Value;
  if (FWidget && Value > 0) FWidget->setMinimumHeight(Value);
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
  FPopupMenu = Value;
  QWidget* w = FWidget.data();
  if (w == nullptr) return;
  if (Value == nullptr) {
    w->setContextMenuPolicy(Qt::DefaultContextMenu);
    return;
  }
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  // Dropping the earlier connection keeps a second call from opening the menu twice. The lambda
  // reads FPopupMenu when the menu is requested, so it uses the menu set last.
  QObject::disconnect(w, &QWidget::customContextMenuRequested, nullptr, nullptr);
  QObject::connect(w, &QWidget::customContextMenuRequested, w, [this, w](const QPoint& pos) {
    if (FPopupMenu == nullptr) return;
    QPoint g = w->mapToGlobal(pos);
    ui::dispatch(FPopupMenu, [&] { FPopupMenu->Popup(g.x(), g.y()); });
  });
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::Repaint() {
  if (FWidget) FWidget->repaint();
}

void TControl::DoClick() { Click(); }

void TControl::DoDblClick() {
  if (OnDblClick) OnDblClick(this);
}

bool TControl::DoKeyPress(char16_t&) { return true; }

// The long part is shown whether or not ShowHint is on; that flag governs only the tool tip.
// Leaving the control clears the application's hint instead of restoring an earlier one.
void TControl::DoMouseEnter() {
  if (!FHint.empty()) Application->SetHint(GetLongHint(FHint));
}

void TControl::DoMouseLeave() {
  if (!FHint.empty()) Application->SetHint(String());
}

// ---------------------------------------------------------------------------------
// TWinControl

TWinControl::TWinControl(TComponent* AOwner, String AName, QWidget* AWidget)
    : TControl(AOwner, std::move(AName), AWidget) {}

TWinControl::~TWinControl() {
  // Children first, while this container can still take them off its lists.
  Destroying();
  // Destroyed children call RemoveControl on this object, which edits lists that are members of
  // this class. Those lists are gone by the time ~TControl runs, so owned controls must go here.
  DestroyComponents();
}

// Prefers the form, so that controls nested at any depth share one owner. Before the container has
// a form, its own owner is used, or the container itself if it has none.
TComponent* TWinControl::OwnerForControls() {
  if (TForm* f = ParentForm()) return f;
  return Owner() != nullptr ? Owner() : this;
}

ui::At TWinControl::DefaultPlace(TControl* AControl) const {
  if (dynamic_cast<TButton*>(AControl) != nullptr) return ui::At::Buttons;
  return ui::At::Row;
}

void TWinControl::InsertControl(TControl* AControl, const String& ACaptionText, ui::At AAt) {
  String ACaption = ACaptionText;
  // Clearing the caption after handing it over keeps the grid from adding a label with the same
  // text.
  if (!ACaption.empty() && AControl->ShowsOwnCaption()) {
    AControl->SetCaption(ACaption);
    ACaption.clear();
  }
  AControl->FParent = this;
  if (QWidget* w = AControl->Widget()) {
    w->setParent(ClientWidget());
    // Qt hides a widget when its parent changes, so its visibility has to be applied again after
    // setParent.
    w->setVisible(AControl->Visible());
  }
  FControls.push_back(AControl);
  if (auto* wc = dynamic_cast<TWinControl*>(AControl)) FTabs.push_back(wc);
  if (AAt == ui::At::Auto) AAt = DefaultPlace(AControl);
  // Beside needs an existing row to join; the first control in a container starts one instead.
  if (AAt == ui::At::Beside && FRows.empty()) AAt = ui::At::Row;
  switch (AAt) {
    case ui::At::Buttons:
      FButtons.push_back(AControl);
      break;
    case ui::At::Top:
      FTop.push_back(AControl);
      break;
    case ui::At::Bottom:
      FBottom.push_back(AControl);
      break;
    case ui::At::Beside:
      FRows.back().Items.push_back(AControl);
      break;
    default: {
      Row r;
      if (!ACaption.empty()) {
        auto label = std::make_unique<TLabel>(OwnerForControls(), String());
        label->SetCaption(ACaption);
        r.Caption = label.get();
        label->FParent = this;
        label->Widget()->setParent(ClientWidget());
        FControls.push_back(label.get());
        // The raw pointer is stored in the lists before ownership moves, since label is empty
        // after this line. The label is left out of FTabs and so never takes part in the tab
        // order.
        OwnerForControls()->InsertComponent(std::move(label));
      }
      r.Items.push_back(AControl);
      FRows.push_back(r);
      break;
    }
  }
  FLayoutDirty = true;
}

// Called from the destructor of the child, so it only compares addresses and never calls into the
// control.
void TWinControl::RemoveControl(TControl* AControl) {
  auto drop = [AControl](auto& v) { v.erase(std::remove(v.begin(), v.end(), AControl), v.end()); };
  drop(FControls);
  // The dynamic type is already gone while a control is being destroyed; compare
  // addresses.
  FTabs.erase(std::remove_if(FTabs.begin(), FTabs.end(),
                             [AControl](TWinControl* t) { return static_cast<TControl*>(t) == AControl; }),
              FTabs.end());
  drop(FButtons);
  drop(FTop);
  drop(FBottom);
  for (auto& r : FRows) {
    if (r.Caption == AControl) r.Caption = nullptr;
    drop(r.Items);
  }
  // A row lasts as long as its label or one of its items is left.
  FRows.erase(std::remove_if(FRows.begin(), FRows.end(), [](const Row& r) { return r.Items.empty() && r.Caption == nullptr; }),
              FRows.end());
  FLayoutDirty = true;
}

int TWinControl::TabOrder() const {
  if (Parent() == nullptr) return -1;
  const auto& tabs = Parent()->FTabs;
  auto it = std::find(tabs.begin(), tabs.end(), this);
  return it == tabs.end() ? -1 : static_cast<int>(it - tabs.begin());
}

// The position counts after the control has been taken out. With A, B, C, D, moving A to 2 leaves
// B, C, D and gives B, C, A, D; a value of 9 is clamped to 3, the end. Qt's own order follows at
// the next Realign.
void TWinControl::SetTabOrder(int Value) {
  if (Parent() == nullptr) return;
  auto& tabs = Parent()->FTabs;
  auto it = std::find(tabs.begin(), tabs.end(), this);
  if (it == tabs.end()) return;
  tabs.erase(it);
  Value = std::clamp(Value, 0, static_cast<int>(tabs.size()));
  tabs.insert(tabs.begin() + Value, this);
}

// Lists a container before the controls inside it, without filtering: disabled, hidden and
// non-tab-stop controls are included.
void TWinControl::TabList(std::vector<TWinControl*>& List) const {
  for (TWinControl* c : FTabs) {
    List.push_back(c);
    c->TabList(List);
  }
}

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c != nullptr; c = c->Parent()) {
    if (!c->Visible() || !c->Enabled()) return false;
    // ContentShowing is asked only of the ancestors, because it tells whether their children are
    // on screen. The cast holds since a parent is always a TWinControl.
    if (c != this && !static_cast<const TWinControl*>(c)->ContentShowing()) return false;
  }
  return true;
}

void TWinControl::SetFocus() {
  TForm* f = ParentForm();
  // As on the original platform: only a control that is on screen takes the focus.
  if (!CanFocus() || (f != nullptr && f != this && !f->Showing()))
    throw EInvalidOperation(u"Cannot focus a disabled or invisible window");
  // The form is told before Qt moves the focus, so the focusChanged handler in bridge() finds the
  // control already recorded.
  if (f != nullptr && f != this) f->FocusArrived(this);
  if (QWidget* w = InputWidget()) w->setFocus(Qt::OtherFocusReason);
}

// Answers from the form's record of its active control, not from Qt's focus widget.
bool TWinControl::Focused() const {
  TForm* f = ParentForm();
  return f != nullptr && f->ActiveControl() == this;
}

bool TWinControl::DoKeyPress(char16_t& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
  // Tested after OnKeyPress, so a handler that sets Key to 0 also stops Enter from moving the
  // focus.
  if (Key == 13 && EnterAdvances) {
    if (TForm* f = ParentForm()) f->SelectNext(this, true, true);
    Key = 0;
    return false;
  }
  return Key != 0;
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::DoChange() {
  if (OnChange) OnChange(this);
}

void TWinControl::Realign() {
  if (FLayoutDirty) {
    BuildLayout();
    FLayoutDirty = false;
  }
  // Children are visited even when this container is unchanged, as one deeper down may be dirty.
  // They also set their tab order first, so the outermost container, with the fullest list, has
  // the last word.
  for (TControl* c : FControls)
    if (auto* wc = dynamic_cast<TWinControl*>(c)) wc->Realign();
  // Qt's Tab key follows the same order as SelectNext.
  std::vector<TWinControl*> order;
  TabList(order);
  QWidget* prev = nullptr;
  for (TWinControl* c : order) {
    QWidget* w = c->Widget();
    if (w == nullptr || w->focusPolicy() == Qt::NoFocus) continue;
    // Qt can only chain widgets within one window.
    if (prev != nullptr && prev->window() == w->window()) QWidget::setTabOrder(prev, w);
    prev = w;
  }
}

namespace {

// A widget holds one layout at a time, so the old one must go before BuildLayout can install
// another.
void clearLayout(QWidget* w) {
  if (QLayout* old = w->layout()) {
    // Deleting a layout leaves its widgets alone; nested layouts go with it.
    delete old;
  }
}

}  // namespace

// Stacks, from top to bottom, the Top controls, the caption/control grid, the button row and the
// Bottom controls.
void TWinControl::BuildLayout() {
  QWidget* client = ClientWidget();
  // A control without controls inside keeps the layout its widget has of its own
  // (a calendar's, for one).
  if (client == nullptr || FControls.empty()) return;
  clearLayout(client);
  auto* outer = new QVBoxLayout(client);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(6);
  for (TControl* c : FTop) outer->addWidget(c->Widget());

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  const int n = static_cast<int>(FRows.size());
  int columns = FColumns;
  if (columns <= 0) columns = n > 14 ? 2 : 1;
  // Rounds up, and rows fill one column before the next. With 15 rows and no set column count
  // there are 2 columns of 8 and 7: row index 8 lands at grid row 0, column 2, its control in
  // column 3. Zero rows give 0, but then the loop with the division does not run.
  const int perColumn = n == 0 ? 0 : (n + columns - 1) / columns;
  bool stretchy = false;
  for (int i = 0; i < n; ++i) {
    const Row& r = FRows[static_cast<size_t>(i)];
    const int row = i % perColumn;
    const int col = (i / perColumn) * 2;
    if (r.Caption != nullptr) grid->addWidget(r.Caption->Widget(), row, col, Qt::AlignLeft | Qt::AlignVCenter);
    bool rowStretches = false;
    for (TControl* c : r.Items) rowStretches = rowStretches || c->Stretches();
    if (r.Items.size() == 1) {
      TControl* c = r.Items.front();
      // Without a caption, a wide control takes both the caption and the control column.
      if (r.Caption == nullptr && c->Wide())
        grid->addWidget(c->Widget(), row, col, 1, 2);
      else
        grid->addWidget(c->Widget(), row, col + 1);
    } else if (!r.Items.empty()) {
      auto* h = new QHBoxLayout;
      h->setSpacing(4);
      for (TControl* c : r.Items) h->addWidget(c->Widget());
      bool anyExpands = false;
      for (TControl* c : r.Items)
        anyExpands = anyExpands || (c->Widget()->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
      // If no item wants to grow, the stretch takes the spare width and keeps the items together
      // at the left.
      if (!anyExpands) h->addStretch(1);
      grid->addLayout(h, row, col + 1);
    }
    if (rowStretches) {
      grid->setRowStretch(row, 1);
      stretchy = true;
    }
  }
  // Only the control columns grow; caption columns stay as wide as their labels need.
  for (int c = 0; c < columns; ++c) grid->setColumnStretch(c * 2 + 1, 1);
  outer->addLayout(grid, stretchy ? 1 : 0);
  // With no stretching row, the spare height goes below the grid, which keeps the rows together at
  // the top and pushes the buttons down.
  if (!stretchy) outer->addStretch(1);

  if (!FButtons.empty()) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (TControl* c : FButtons) buttons->addWidget(c->Widget());
    outer->addLayout(buttons);
  }
  for (TControl* c : FBottom) outer->addWidget(c->Widget());
}

// ---------------------------------------------------------------------------------

String GetShortHint(const String& Hint) {
  auto p = Hint.find(u'|');
  return p == String::npos ? Hint : Hint.substr(0, p);
}

String GetLongHint(const String& Hint) {
  auto p = Hint.find(u'|');
  return p == String::npos ? Hint : Hint.substr(p + 1);
}
