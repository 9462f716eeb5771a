/*
 * Switches the program to the book selected in the list. The files of its four tables are looked
 * for first; only if they are all there are the registration tables opened under the book's stem
 * and the closed flag and name put on the main form, so a missing file leaves the book in use as
 * it was.
 */
#include "app/registration/Unit29.h"

#include <filesystem>

#include "app/registration/RegistryBook.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"

TForm29* Form29 = nullptr;

TForm29::TForm29(TComponent* AOwner) : TBookListForm(AOwner, u"Form29", u"Iktatókönyv választás:", u"Kiválaszt") {
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  if (Form29 == nullptr) Form29 = this;
}

void TForm29::FormShow(TObject*) { showWithFilter(String()); }

void TForm29::FormClose(TObject*, TCloseAction&) { restoreFilter(); }

void TForm29::BitBtn2Click(TObject*) {
  TDataModule2& dm = *DataModule2;
  TVuvTable& books = *dm.tbl_Iktkonyv;
  books.Refresh();
  const String stem = Trim(books.FieldByName(u"FILEN")->AsString());
  const String name = Trim(books.FieldByName(u"AZ")->AsString());
  // The tables open in the database folder, so that is where their files are looked for;
  // the current folder is left alone.
  const std::filesystem::path folder(std::u16string(dm.VuvDatabase1->Location()));
  if (!AllBookFilesExist(folder, stem)) {
    Application->MessageBox(u"Nem található az adatállomány !!!", u"Hiba történt:", MB_OK | MB_ICONSTOP);
    return;
  }
  // Closed books are listed too, so the flag has to follow each choice; it is read from the same
  // row as the stem and the name.
  Form1->v_iktklez = books.FieldByName(u"LEZVA")->AsBoolean();
  OpenBookTables(*dm.tbl_Ikt, *dm.tbl_Ikt_All, *dm.tbl_Ikt_Ball, *dm.tbl_Ikt_Tet, stem);
  Form1->v_iktkonyv = name;
  Form1->StatusBar1->Panels(1).SetText(u"Iktató könyv: " + name + u".");
  Application->MessageBox(name + u" iktató könyv kiválasztva !", u"Választás:", MB_OK | MB_ICONINFORMATION);
}
