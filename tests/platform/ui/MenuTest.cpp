// Main menu with nested items, hints in the status bar, check and radio items of a
// pop-up menu, and the tool bar's hints.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/ui/UiInput.h"
#include "tests/platform/ui/DemoForm.h"

namespace {

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  ui::ScriptedDialogs dialogs;
  TDemoForm f;
};

TEST_F(MenuTest, NestedItemsAreReachableAndChoosingRunsTheirHandler) {
  TMenuItem* root = f.MainMenu1->Items();
  ASSERT_EQ(root->Count(), 2);
  TMenuItem* book = root->Find(u"Iktató könyv");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->Count(), 3);
  EXPECT_EQ(book->Items(1)->Caption(), u"-");
  EXPECT_TRUE(book->Items(1)->Action()->isSeparator());
  TMenuItem* simple = book->Find(u"Listázás")->Find(u"Egyszerű");
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(simple->Parent()->Parent(), book);
  int clicks = 0;
  simple->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, simple);
    ++clicks;
  };
  simple->Action()->trigger();  // as the user chooses it
  simple->Click();              // as the program does
  EXPECT_EQ(clicks, 2);
  // The menu bar shows the top items, and a submenu holds the nested ones.
  EXPECT_EQ(f.MainMenu1->MenuBar()->actions().size(), 2);
  ASSERT_NE(book->SubMenu(), nullptr);
  EXPECT_EQ(book->SubMenu()->actions().size(), 3);
  simple->SetEnabled(false);
  EXPECT_FALSE(simple->Action()->isEnabled());
}

TEST_F(MenuTest, HoveredItemsHintGoesToTheFirstStatusPanel) {
  f.StatusBar1->SetAutoHint(true);
  f.Show();
  TMenuItem* book = f.MainMenu1->Items()->Find(u"Iktató könyv");
  TMenuItem* create = book->Find(u"Létrehozás");
  emit book->SubMenu()->hovered(create->Action());
  EXPECT_EQ(f.StatusBar1->Panels(0).Text(), u"Új iktató könyv létrehozása !");
  EXPECT_EQ(Application->Hint(), u"Új iktató könyv létrehozása !");
  // A speed button's hint: the short part as tool tip, the long part in the bar.
  EXPECT_EQ(f.SpeedButton1->ToolButton()->toolTip(), QString::fromUtf8("Iktató könyv létrehozás"));
  f.SpeedButton1->DoMouseEnter();
  EXPECT_EQ(f.StatusBar1->Panels(0).Text(), u"Iktató könyv létrehozás !");
  f.SpeedButton1->DoMouseLeave();
  EXPECT_EQ(f.StatusBar1->Panels(0).Text(), u"");
  f.StatusBar1->SetAutoHint(false);
}

TEST_F(MenuTest, PopupMenuWithCheckAndRadioItems) {
  TMenuItem* items = f.PopupMenu1->Items();
  TMenuItem* name = items->Add(u"Nev1", u"Név");
  TMenuItem* type = items->Add(u"Tipus1", u"Típus");
  items->AddSeparator();
  TMenuItem* byNumber = items->Add(u"Iktatasiszam1", u"Iktatási szám");
  TMenuItem* byWord = items->Add(u"Keresoszo1", u"Keresőszó");
  for (TMenuItem* i : {name, type}) {
    i->SetAutoCheck(true);
    i->SetChecked(true);
  }
  for (TMenuItem* i : {byNumber, byWord}) {
    i->SetRadioItem(true);
    i->SetGroupIndex(1);
    i->SetAutoCheck(true);
  }
  byNumber->SetChecked(true);
  // Choosing a check item toggles it, the handler sees the new state.
  bool seen = true;
  name->OnClick = [&](TObject*) { seen = name->Checked(); };
  name->Action()->trigger();
  EXPECT_FALSE(seen);
  EXPECT_FALSE(name->Action()->isChecked());
  name->Action()->trigger();
  EXPECT_TRUE(name->Checked());
  EXPECT_TRUE(type->Checked());
  // Choosing a radio item checks it and unchecks its group.
  byWord->Action()->trigger();
  EXPECT_TRUE(byWord->Checked());
  EXPECT_FALSE(byNumber->Checked());
  byWord->Action()->trigger();
  EXPECT_TRUE(byWord->Checked());
  // OnPopup runs before the menu shows.
  int popups = 0;
  f.PopupMenu1->OnPopup = [&](TObject*) {
    ++popups;
    byNumber->SetChecked(true);
  };
  f.PopupMenu1->Popup(10, 10);
  EXPECT_EQ(popups, 1);
  EXPECT_TRUE(byNumber->Checked());
  EXPECT_FALSE(byWord->Checked());
  f.PopupMenu1->Menu()->hide();
  EXPECT_EQ(f.ListBox1->PopupMenu(), f.PopupMenu1);
}

TEST_F(MenuTest, SpeedButtonsClickAndGroup) {
  int clicks = 0;
  f.SpeedButton2->OnClick = [&](TObject*) { ++clicks; };
  ui::userClick(*f.SpeedButton2);
  EXPECT_EQ(clicks, 1);
  f.SpeedButton1->SetGroupIndex(1);
  f.SpeedButton2->SetGroupIndex(1);
  f.SpeedButton1->Click();
  EXPECT_TRUE(f.SpeedButton1->Down());
  f.SpeedButton2->Click();
  EXPECT_TRUE(f.SpeedButton2->Down());
  EXPECT_FALSE(f.SpeedButton1->Down());
}

}  // namespace
