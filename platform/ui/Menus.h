#pragma once
// Main menus, pop-up menus and their items. An item with items of its own opens a
// submenu; the caption "-" makes a separator. Hovering an item puts the long part of
// its hint into the application's hint (and so into auto-hint status bars).

#include <vector>

#include <QMenuBar>
#include <QPointer>

#include "platform/ui/Controls.h"

class QAction;
class QMenu;
class QMenuBar;

class TMenuItem : public TComponent {
 public:
  TMenuItem(TComponent* AOwner = nullptr, String AName = {});
  ~TMenuItem() override;

  // Adds an item at the end of this item's submenu; the new item is owned by this one.
  TMenuItem* Add(String AName, const String& ACaption, const String& AHint = {});
  TMenuItem* AddSeparator();
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TMenuItem* Parent() const { return FParentItem; }
  // The item of that caption (without "&") among this item's items, or nullptr.
  TMenuItem* Find(const String& ACaption) const;

  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value) { FHint = Value; }
  bool Checked() const { return FChecked; }
  // Checking a radio item unchecks the radio items of its group among its siblings.
  void SetChecked(bool Value);
  bool RadioItem() const { return FRadioItem; }
  void SetRadioItem(bool Value);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int Value) { FGroupIndex = Value; }
  // An auto-check item toggles its check mark (a radio item checks itself) when chosen.
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);

  // Chooses the item as the user does: the check mark, then OnClick.
  void Click();
  TNotifyEvent OnClick;

  QAction* Action() const { return FAction; }
  // The submenu, made when the first item is added.
  QMenu* SubMenu() const { return FMenu; }

 protected:
  friend class TMainMenu;
  friend class TPopupMenu;
  // The menu bar or pop-up menu that a root item's items go into.
  QMenuBar* FBar = nullptr;
  QMenu* FRootMenu = nullptr;

 private:
  void UpdateCheck();
  void Triggered();
  QMenu* EnsureMenu();
  String FCaption;
  String FHint;
  bool FChecked = false;
  bool FRadioItem = false;
  int FGroupIndex = 0;
  bool FAutoCheck = false;
  bool FEnabled = true;
  bool FVisible = true;
  QAction* FAction;
  QMenu* FMenu = nullptr;
  TMenuItem* FParentItem = nullptr;
  std::vector<TMenuItem*> FItems;
};

// The menu bar of a form. Created on a form, it becomes the form's menu.
class TMainMenu : public TComponent {
 public:
  TMainMenu(TComponent* AOwner = nullptr, String AName = {});
  ~TMainMenu() override;
  TMenuItem* Items() const { return FItems; }
  QMenuBar* MenuBar() const { return FBar.data(); }

 private:
  QPointer<QMenuBar> FBar;
  // The form whose menu this is (an owner lets go of a component before destroying it).
  TForm* FForm = nullptr;
  TMenuItem* FItems;
};

// A menu that pops up at the mouse (a control's PopupMenu) or at a given point.
class TPopupMenu : public TComponent {
 public:
  TPopupMenu(TComponent* AOwner = nullptr, String AName = {});
  ~TPopupMenu() override;
  TMenuItem* Items() const { return FItems; }
  // Runs OnPopup, then shows the menu at the screen point.
  void Popup(int X, int Y);
  TNotifyEvent OnPopup;
  QMenu* Menu() const { return FMenu; }

 private:
  QMenu* FMenu;
  TMenuItem* FItems;
};
