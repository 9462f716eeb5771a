/*
 * Builds main and popup menus as trees of TMenuItem, each item driving a QAction. Both menu kinds
 * create a hidden root item tied to their Qt widget, so adding to the root fills the bar or the
 * popup directly. A click goes from the QAction through ui::dispatch to Triggered and Click, which
 * runs OnClick. Hovering sends the item's hint to the application. The check state lives in the
 * item and is copied to Qt.
 */
#include "platform/ui/Menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

namespace {

TMenuItem* itemOf(QAction* a) {
  if (a == nullptr) return nullptr;
  QVariant v = a->data();
  return v.isValid() ? static_cast<TMenuItem*>(v.value<void*>()) : nullptr;
}

// The hint of the hovered item goes to the application, and is cleared when the menu
// closes.
void watchHints(QWidget* menu) {
  if (auto* m = qobject_cast<QMenu*>(menu)) {
    QObject::connect(m, &QMenu::hovered, m, [](QAction* a) {
      if (TMenuItem* i = itemOf(a)) Application->SetHint(GetLongHint(i->Hint()));
    });
    QObject::connect(m, &QMenu::aboutToHide, m, [] { Application->SetHint(String()); });
  } else if (auto* b = qobject_cast<QMenuBar*>(menu)) {
    QObject::connect(b, &QMenuBar::hovered, b, [](QAction* a) {
      if (TMenuItem* i = itemOf(a)) Application->SetHint(GetLongHint(i->Hint()));
    });
  }
}

String stripAmpersand(const String& s) {
  String out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A single "&" is dropped and a doubled one leaves one: "&File" gives "File", "A && B" gives
    // "A & B". An "&" at the very end is kept.
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner, String AName) : TComponent(AOwner, std::move(AName)) {
  ui::ensureQtApplication();
  FAction = new QAction();
  // itemOf reads this pointer back to get from a hovered action to its item.
  FAction->setData(QVariant::fromValue<void*>(this));
  QObject::connect(FAction, &QAction::triggered, FAction, [this](bool) {
    ui::dispatch(this, [this] { Triggered(); });
  });
}

TMenuItem::~TMenuItem() {
  // The child items go first, while the menu that holds their actions still exists.
  DestroyComponents();
  delete FAction;
  delete FMenu;
}

QMenu* TMenuItem::EnsureMenu() {
  // The root of a popup uses the menu owned by TPopupMenu, which is kept out of FMenu so that the
  // item's destructor doesn't delete it.
  if (FRootMenu != nullptr) return FRootMenu;
  // The submenu is made when the first child is added; until then the item is a plain command.
  if (FMenu == nullptr) {
    FMenu = new QMenu;
    FMenu->setTitle(FAction->text());
    watchHints(FMenu);
    FAction->setMenu(FMenu);
  }
  return FMenu;
}

TMenuItem* TMenuItem::Add(String AName, const String& ACaption, const String& AHint) {
  TMenuItem* item = Create<TMenuItem>(std::move(AName));
  item->FParentItem = this;
  item->SetCaption(ACaption);
  item->FHint = AHint;
  FItems.push_back(item);
  if (FBar != nullptr)
    FBar->addAction(item->FAction);
  else
    EnsureMenu()->addAction(item->FAction);
  return item;
}

TMenuItem* TMenuItem::AddSeparator() { return Add(String(), u"-"); }

// Searches the direct children only and ignores accelerator marks, so "Open" finds "&Open"; the
// first match wins, and null means none.
TMenuItem* TMenuItem::Find(const String& ACaption) const {
  for (TMenuItem* i : FItems)
    if (stripAmpersand(i->FCaption) == stripAmpersand(ACaption)) return i;
  return nullptr;
}

void TMenuItem::SetCaption(const String& Value) {
  FCaption = Value;
  FAction->setSeparator(Value == u"-");
  FAction->setText(ui::toQ(Value));
  if (FMenu != nullptr) FMenu->setTitle(ui::toQ(Value));
}

void TMenuItem::UpdateCheck() {
  // A checked item must be checkable even if it is neither radio nor auto-check, or Qt would show
  // no mark.
  FAction->setCheckable(FChecked || FRadioItem || FAutoCheck);
  FAction->setChecked(FChecked);
}

void TMenuItem::SetChecked(bool Value) {
  FChecked = Value;
  // Checking a radio item unchecks its siblings with the same group index; unchecking one leaves
  // the others alone.
  if (Value && FRadioItem && FParentItem != nullptr) {
    for (TMenuItem* sibling : FParentItem->FItems)
      if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex && sibling->FChecked) {
        sibling->FChecked = false;
        sibling->UpdateCheck();
      }
  }
  UpdateCheck();
}

void TMenuItem::SetRadioItem(bool Value) {
  FRadioItem = Value;
  UpdateCheck();
}

void TMenuItem::SetAutoCheck(bool Value) {
  FAutoCheck = Value;
  UpdateCheck();
}

void TMenuItem::SetEnabled(bool Value) {
  FEnabled = Value;
  FAction->setEnabled(Value);
}

void TMenuItem::SetVisible(bool Value) {
  FVisible = Value;
  FAction->setVisible(Value);
}

void TMenuItem::Triggered() {
  // Qt has toggled its own check state already; the item's state decides.
  UpdateCheck();
  Click();
}

void TMenuItem::Click() {
  // An auto-check radio item stays checked when clicked again, while others toggle. This comes
  // before OnClick, so the handler sees the new state.
  if (FAutoCheck) SetChecked(FRadioItem ? true : !FChecked);
  if (OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------------

TMainMenu::TMainMenu(TComponent* AOwner, String AName) : TComponent(AOwner, std::move(AName)) {
  ui::ensureQtApplication();
  FBar = new QMenuBar;
  watchHints(FBar);
  FItems = Create<TMenuItem>(String());
  FItems->FBar = FBar.data();
  // The first main menu created for a form becomes its menu; later ones don't replace it.
  if (auto* f = dynamic_cast<TForm*>(AOwner); f != nullptr && f->Menu() == nullptr) {
    f->SetMenu(this);
    FForm = f;
  }
}

TMainMenu::~TMainMenu() {
  // Detached before the items and the bar are destroyed, so the form doesn't keep a dead menu.
  if (FForm != nullptr && FForm->Menu() == this) FForm->SetMenu(nullptr);
  DestroyComponents();
  delete FBar.data();
}

TPopupMenu::TPopupMenu(TComponent* AOwner, String AName) : TComponent(AOwner, std::move(AName)) {
  ui::ensureQtApplication();
  FMenu = new QMenu;
  watchHints(FMenu);
  FItems = Create<TMenuItem>(String());
  FItems->FRootMenu = FMenu;
}

TPopupMenu::~TPopupMenu() {
  DestroyComponents();
  delete FMenu;
}

void TPopupMenu::Popup(int X, int Y) {
  // Runs before the menu opens, so the handler can still adjust the items.
  if (OnPopup) OnPopup(this);
  FMenu->popup(QPoint(X, Y));
}
