/*
 * Closes a registry book by flagging its row and stamping the day's date; nothing is deleted.
 * Closing the book in use asks a different question and, on success, also detaches the four
 * registration tables and resets the book name and status text on the main form.
 */
#include "app/registration/Unit27.h"

#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"

TForm27* Form27 = nullptr;

namespace {

const char16_t kClosing[] = u"Lezárás:";

// Marks the current book row closed today; true when it left the list of open books.
bool closeBookRow(TVuvTable& Books) {
  // The comparison relies on the LEZVA=false filter set in FormShow: with 3 open books the posted
  // row no longer matches, the count becomes 2, and 2 < 3 reports success. Without that filter the
  // count would stay 3 and the closing would look failed.
  const int before = Books.RecordCount();
  Books.Edit();
  Books.FieldByName(u"LEZVA")->SetAsBoolean(true);
  Books.FieldByName(u"LEZVAD")->SetAsString(WholeShortDateText(Date()));
  Books.Post();
  return Books.RecordCount() < before;
}

}  // namespace

TForm27::TForm27(TComponent* AOwner) : TBookListForm(AOwner, u"Form27", u"Iktatókönyv lezárása:", u"Lezárás") {
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  if (Form27 == nullptr) Form27 = this;
}

void TForm27::FormShow(TObject*) { showWithFilter(u"LEZVA=false"); }

void TForm27::FormClose(TObject*, TCloseAction&) { restoreFilter(); }

void TForm27::BitBtn2Click(TObject*) {
  TDataModule2& dm = *DataModule2;
  TVuvTable& books = *dm.tbl_Iktkonyv;
  books.Refresh();
  // Read before closing, because the row leaves the filtered list on Post and the cursor no longer
  // stands on it.
  const String name = books.FieldByName(u"AZ")->AsString();
  // A book is in use when the registration table is named after its stem; case is ignored, so stem
  // abc matches table ABC_IKT.
  const bool inUse =
      AnsiUpperCase(dm.tbl_Ikt->TableName()) == AnsiUpperCase(books.FieldByName(u"FILEN")->AsString() + u"_Ikt");
  if (!inUse) {
    if (Application->MessageBox(u"Biztosan lezárja a " + name + u" iktató könyvet ?", u"Figyelem:",
                                MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
    if (closeBookRow(books)) {
      showCount();
      Application->MessageBox(name + u" - Iktató könyv lezárva !!!", kClosing, MB_OK | MB_ICONINFORMATION);
    } else {
      Application->MessageBox(u"Iktató könyv lezárása nem sikerült !", kClosing, MB_OK | MB_ICONWARNING);
    }
    BitBtn2->SetEnabled(books.RecordCount() > 0);
    return;
  }
  if (Application->MessageBox(u"Jelenleg is ez az iktató könyv van használatban: " + name + u". Biztosan lezárja ?",
                              u"Figyelem:", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  const bool closed = closeBookRow(books);
  showCount();
  if (!closed) {
    Application->MessageBox(u"Iktató könyv lezárása nem sikerült !", kClosing, MB_OK | MB_ICONWARNING);
    return;
  }
  BitBtn2->SetEnabled(books.RecordCount() > 0);
  // Closing comes before the name is emptied, so no table loses its name while open.
  for (TVuvTable* t : {dm.tbl_Ikt, dm.tbl_Ikt_All, dm.tbl_Ikt_Ball, dm.tbl_Ikt_Tet}) {
    t->Close();
    t->SetTableName(u"");
  }
  Form1->StatusBar1->Panels(1).SetText(u"Iktató könyv: nincs választva.");
  Form1->v_iktkonyv.clear();
  Application->MessageBox(name + u" - Iktató könyv lezárva !!!", kClosing, MB_OK | MB_ICONINFORMATION);
}
