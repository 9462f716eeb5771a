/*
 * Creates a registry book out of four inputs: a row in the book table, then the set of tables that
 * carries the row's stem. Storing runs in a fixed order: the identifier is checked, a free stem is
 * drawn, the row is posted and looked up again, and only after that are the tables created. The
 * lookups share one helper that moves the shared book table, so code after a lookup must not count
 * on the earlier position.
 */
#include "app/registration/Unit26.h"

#include <filesystem>

#include "app/registration/RegistryBook.h"
#include "app/shell/DateTexts.h"
#include "app/shell/Unit2.h"
#include "platform/db/DB.h"
#include "platform/ui/Dialogs.h"

TForm26* Form26 = nullptr;

namespace {

const char16_t kCreating[] = u"Iktató könyv létrehozása:";
const char16_t kSearching[] = u"Iktató könyv adatok keresése:";

// Whether the book table holds a row with Key in Index; a database error is reported under
// the search's caption and counts as not found.
bool findBookRow(TVuvTable& Books, const char16_t* Index, const String& Key) {
  // Books is the shared table, so the call leaves it in the order of Index and, on a hit, standing
  // on the found row.
  try {
    Books.Refresh();
    Books.First();
    Books.SetIndexName(Index);
    return Books.FindKey({Variant(Key)});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", kSearching, MB_OK | MB_ICONSTOP);
    return false;
  }
}

bool forbiddenInIdentifier(char16_t C) {
  switch (C) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'<':
    case u'>':
    case u'|':
    case u'"':
      return true;
    default:
      return false;
  }
}

// Setting the cursor back in the destructor covers the early returns of BitBtn2Click and any
// exception that leaves it.
struct HourGlass {
  HourGlass() { Screen->SetCursor(crHourGlass); }
  ~HourGlass() { Screen->SetCursor(crDefault); }
};

}  // namespace

TForm26::TForm26(TComponent* AOwner) : TForm(AOwner, u"Form26", u"Iktató könyv létrehozás:") {
  SetBorderStyle(bsDialog);
  Edit1 = Add<TEdit>(u"Edit1", u"Azonosító");
  Edit1->SetMaxLength(15);
  Edit2 = Add<TEdit>(u"Edit2", u"Előtag");
  Edit2->SetMaxLength(5);
  Edit3 = Add<TEdit>(u"Edit3", u"Utótag");
  Edit3->SetMaxLength(5);
  Memo1 = Add<TMemo>(u"Memo1", u"Megjegyzés");
  Label2 = Add<TLabel>(u"Label2", u"Tárolva");
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Tárol");
  BitBtn3 = Add<TBitBtn>(u"BitBtn3", u"Alaphelyzet");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  for (TEdit* e : {Edit1, Edit2, Edit3}) e->EnterAdvances = true;
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  // The first form built takes the global; a later one leaves it alone.
  if (Form26 == nullptr) Form26 = this;
}

void TForm26::clearInputs() {
  Edit1->Clear();
  Edit2->Clear();
  Edit3->Clear();
  Memo1->Clear();
}

void TForm26::showCount() { Label2->SetCaption(IntToStr(DataModule2->tbl_Iktkonyv->RecordCount())); }

void TForm26::FormShow(TObject*) {
  showCount();
  clearInputs();
}

void TForm26::BitBtn2Click(TObject*) {
  HourGlass cursor;
  TVuvTable& books = *DataModule2->tbl_Iktkonyv;
  const String name = Edit1->Text();
  if (Trim(name).empty()) {
    Application->MessageBox(u"Azonosító megadása kötelező !!!", kCreating, MB_OK | MB_ICONWARNING);
    return;
  }
  if (findBookRow(books, u"AZ", name)) {
    Application->MessageBox(u"Már szerepel ilyen azonosítójú iktató könyv az adatállományban !!!", kCreating,
                            MB_OK | MB_ICONWARNING);
    return;
  }
  // One forbidden character is enough to refuse the name: "2024/A" stops at the slash.
  for (char16_t c : Trim(name)) {
    if (forbiddenInIdentifier(c)) {
      Application->MessageBox(u"Nem megengedett karakter az azonosítóban !!!", kCreating, MB_OK | MB_ICONWARNING);
      return;
    }
  }
  const std::filesystem::path folder(std::u16string(DataModule2->VuvDatabase1->Location()));
  // The lambda tells DrawFreeBookStem whether a stem already stands in FILEN, so that two book
  // rows do not end up with the same table names.
  const String stem =
      DrawFreeBookStem([&books](const String& Stem) { return findBookRow(books, u"FILEN", Stem); }, folder);

  books.Insert();
  books.FieldByName(u"AZ")->SetAsString(name);
  books.FieldByName(u"ELOT")->SetAsString(Edit2->Text());
  books.FieldByName(u"UTOT")->SetAsString(Edit3->Text());
  books.FieldByName(u"UTFOSZ")->SetAsInteger(0);
  // A new book starts open: LEZVA is false and LEZVAD empty, the pair that closing turns into true
  // and the day's date.
  books.FieldByName(u"LEZVA")->SetAsBoolean(false);
  books.FieldByName(u"LEIR")->SetAsString(Memo1->Text());
  books.FieldByName(u"LETRH")->SetAsString(WholeShortDateText(Date()));
  books.FieldByName(u"LEZVAD")->SetAsString(u"");
  books.FieldByName(u"FILEN")->SetAsString(stem);
  books.Post();

  // The tables are made only if the row can be found again, so a row that did not get stored
  // leaves no tables behind.
  if (!findBookRow(books, u"AZ", name)) {
    Application->MessageBox(u"Iktató könyv nem lett létrehozva !", u"Figyelem:", MB_OK | MB_ICONWARNING);
    return;
  }
  CreateBookTables(DataModule2->VuvDatabase1->DatabaseName(), stem,
                   [](const String& Message) { ShowMessage(u"Hiba történt: " + Message); });
  // The inputs are emptied only on this path; each refusal above keeps them, so the user can
  // correct them and store again.
  clearInputs();
  books.Refresh();
  showCount();
}

void TForm26::BitBtn3Click(TObject*) { clearInputs(); }

void TForm26::BitBtn1Click(TObject*) { Close(); }
