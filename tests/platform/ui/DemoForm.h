/*
 * Builds a whole window in one constructor: menu, toolbar, two tab pages, the controls below them
 * and a status bar. The object on which Add is called becomes the container of the new control, so
 * the nesting of the calls is the nesting on screen. The returned pointer goes into the field of
 * the same name, and later lines use it to add children or link controls. This makes the order of
 * the lines matter: a container or a linked control has to exist before it is used.
 */
#pragma once
// A form with one control of each kind, declared the way the program's forms are:
// each control with its name and caption, in listing order.

#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FileCtrl.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Mask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

class TDemoForm : public TForm {
 public:
  // The pointers have no initial values and are filled by the constructor. The class has no code
  // of its own to free them.
  TMainMenu* MainMenu1;
  TToolBar* ToolBar2;
  TSpeedButton* SpeedButton1;
  TSpeedButton* SpeedButton2;
  TPageControl* PageControl1;
  TTabSheet* TabSheet1;
  TTabSheet* TabSheet2;
  TEdit* Edit13;
  TEdit* Edit1;
  TEdit* Edit2;
  TComboBox* ComboBox1;
  TDateTimePicker* DateTimePicker1;
  TMaskEdit* MaskEdit5;
  TEdit* Edit3;
  TEdit* Edit4;
  TEdit* Edit5;
  TMaskEdit* MaskEdit1;
  TCheckBox* CheckBox1;
  TGroupBox* GroupBox1;
  TRadioButton* RadioButton1;
  TRadioButton* RadioButton2;
  TMemo* Memo1;
  TListBox* ListBox1;
  TMonthCalendar* MonthCalendar1;
  TPanel* Panel1;
  TImage* Image1;
  TProgressBar* ProgressBar1;
  TLabel* Label2;
  TLabel* Label3;
  TDirectoryListBox* DirectoryListBox1;
  TButton* Button1;
  TBitBtn* BitBtn2;
  TBitBtn* BitBtn1;
  TStatusBar* StatusBar1;
  TTimer* Timer1;
  TPopupMenu* PopupMenu1;

  explicit TDemoForm(TComponent* AOwner = nullptr) : TForm(AOwner, u"DemoForm", u"Iktatási művelet:") {
    SetClientWidth(826);
    SetClientHeight(614);
    // Create is used for the parts without a place in the layout, here the menus and the timer;
    // Add is used for the placed controls.
    MainMenu1 = Create<TMainMenu>(u"MainMenu1");
    // Menu items are held in local variables because they are needed only while their submenus are
    // built; afterwards they are reached through the menu.
    TMenuItem* book = MainMenu1->Items()->Add(u"Konyv1", u"Iktató könyv", u"Iktató könyvek kezelése !");
    book->Add(u"Letrehozas1", u"Létrehozás", u"Új iktató könyv létrehozása !");
    book->AddSeparator();
    TMenuItem* lists = book->Add(u"Listazas1", u"Listázás", u"Iktató könyvek listája !");
    lists->Add(u"Egyszeru1", u"Egyszerű", u"Egyszerű lista !");
    MainMenu1->Items()->Add(u"Vege1", u"Program vége", u"Program használatának befejezése !");

    ToolBar2 = Add<TToolBar>(u"ToolBar2");
    SpeedButton1 = ToolBar2->Add<TSpeedButton>(u"SpeedButton1", u"Létrehozás");
    // Two texts divided by a bar, the VCL form for a short hint and a longer one.
    SpeedButton1->SetHint(u"Iktató könyv létrehozás|Iktató könyv létrehozás !");
    ToolBar2->AddSeparator();
    SpeedButton2 = ToolBar2->Add<TSpeedButton>(u"SpeedButton2", u"Vége");
    SpeedButton2->SetHint(u"Program vége|Program vége !");

    PageControl1 = Add<TPageControl>(u"PageControl1");
    TabSheet1 = PageControl1->Add<TTabSheet>(u"TabSheet1", u"Iktatási adatok");
    Edit13 = TabSheet1->Add<TEdit>(u"Edit13", u"Iktató szám:");
    Edit13->SetReadOnly(true);
    Edit1 = TabSheet1->Add<TEdit>(u"Edit1", u"Cím");
    Edit1->SetMaxLength(60);
    Edit2 = TabSheet1->Add<TEdit>(u"Edit2", u"Hivatkozási szám:");
    Edit2->SetMaxLength(15);
    ComboBox1 = TabSheet1->Add<TComboBox>(u"ComboBox1", u"Típus");
    DateTimePicker1 = TabSheet1->Add<TDateTimePicker>(u"DateTimePicker1", u"Érkezés dátuma");
    MaskEdit5 = TabSheet1->Add<TMaskEdit>(u"MaskEdit5", u"Irattárba adás d.");
    // A VCL mask has three parts split by semicolons: the pattern, 1 to keep the separators in the
    // text, and the character shown for an empty place. That last one is a space here, so it must
    // not be trimmed.
    MaskEdit5->SetEditMask(u"9999.99.99;1; ");
    Edit3 = TabSheet1->Add<TEdit>(u"Edit3", u"Tárgy");
    // The next two edits have no caption and ask for a place beside, so they continue this row and
    // have to stay right after it.
    Edit4 = TabSheet1->Add<TEdit>(u"Edit4", u"", ui::At::Beside);
    Edit5 = TabSheet1->Add<TEdit>(u"Edit5", u"", ui::At::Beside);
    MaskEdit1 = TabSheet1->Add<TMaskEdit>(u"MaskEdit1", u"Időpont");
    MaskEdit1->SetEditMask(u"99:99;1; ");
    CheckBox1 = TabSheet1->Add<TCheckBox>(u"CheckBox1", u"Határidő:");
    GroupBox1 = TabSheet1->Add<TGroupBox>(u"GroupBox1", u"Keresés");
    // Added to the group box and not to the tab page, so the two buttons form a group of their
    // own.
    RadioButton1 = GroupBox1->Add<TRadioButton>(u"RadioButton1", u"Iktatási szám");
    RadioButton2 = GroupBox1->Add<TRadioButton>(u"RadioButton2", u"Keresőszó", ui::At::Beside);
    Memo1 = TabSheet1->Add<TMemo>(u"Memo1", u"Leírás");

    TabSheet2 = PageControl1->Add<TTabSheet>(u"TabSheet2", u"Egyéb");
    ListBox1 = TabSheet2->Add<TListBox>(u"ListBox1", u"Lista");
    MonthCalendar1 = TabSheet2->Add<TMonthCalendar>(u"MonthCalendar1", u"", ui::At::Beside);
    Panel1 = TabSheet2->Add<TPanel>(u"Panel1");
    Image1 = Panel1->Add<TImage>(u"Image1");
    ProgressBar1 = TabSheet2->Add<TProgressBar>(u"ProgressBar1", u"Konvertálás:");
    Label3 = TabSheet2->Add<TLabel>(u"Label3", u"Könyvtár:");
    DirectoryListBox1 = TabSheet2->Add<TDirectoryListBox>(u"DirectoryListBox1", u"Mappa");
    // Links the list to a label, which therefore has to be created first.
    DirectoryListBox1->SetDirLabel(Label3);

    // From here on controls are added to the form itself, so they stay visible whichever tab is
    // open.
    Label2 = Add<TLabel>(u"Label2", u"Tárolt rekordok száma");
    Button1 = Add<TButton>(u"Button1", u"Alaphelyzet");
    BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Tárol");
    // In the VCL manner, a button with a modal result closes a form shown modally and hands back
    // that value. Button1 has none set here.
    BitBtn2->SetModalResult(mrOk);
    BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
    BitBtn1->SetModalResult(mrCancel);

    StatusBar1 = Add<TStatusBar>(u"StatusBar1");
    StatusBar1->AddPanel(430);
    // AddPanel returns the new panel, so its text can be set in the same statement. The three
    // widths add up to 700 of the form's 826.
    StatusBar1->AddPanel(220, taCenter)->SetText(u"Iktató könyv: nincs választva.");
    StatusBar1->AddPanel(50, taCenter);
    Timer1 = Create<TTimer>(u"Timer1");
    PopupMenu1 = Create<TPopupMenu>(u"PopupMenu1");
    // Done last because the list box and the popup menu must both exist; before the line above,
    // PopupMenu1 holds no valid pointer.
    ListBox1->SetPopupMenu(PopupMenu1);
  }
};
