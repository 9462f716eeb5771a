/*
 * Builds and binds the one layout that shows a registration with its items, linked files and
 * stored files. A form derives from the view, calls BuildRegistrationView to create the controls
 * and then BindRegistrationView to attach them to the data module's sources; binding relies on the
 * pointers the build has filled. ChangeableControls is the list behind both the binding and the
 * read-only switch. ShowCounters works on the global DataModule2, so it can run only once that
 * module exists.
 */
#include "app/registration/RegistrationView.h"

#include <utility>

#include "app/shell/Unit2.h"

// Insert, delete, edit, post and cancel are left out, so a navigator with this set can move and
// re-read but not change a row. A form that needs more replaces the set after the build, as
// TForm150 does.
TButtonSet RegistrationBrowseButtons() { return TButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbRefresh}; }

void BindRegistrationLookups(TDataModule2& M, const std::array<TDBLookupComboBox*, 12>& Boxes) {
  struct Lookup {
    TDataSource* Source;
    const char16_t* Key;
  };
  // Pairs with Boxes by position: row i serves the box at index i. Index 2, for example, is
  // DBLookupComboBox3 and gets dsr_T_Partner with NEV. Reordering one side alone would offer one
  // field's choices in another field's box.
  const Lookup lookups[12] = {
      {M.dsr_T_Tip, u"TIP"},         {M.dsr_T_Irany, u"IRANY"}, {M.dsr_T_Partner, u"NEV"}, {M.dsr_T_Partner_Ui, u"NEV"},
      {M.dsr_T_Erkmod, u"ERKMOD"},   {M.dsr_T_Irjel, u"IRJEL"}, {M.dsr_T_Helysz, u"HELYSZ"}, {M.dsr_T_Uint, u"UINT"},
      {M.dsr_T_Statusz, u"STATUSZ"}, {M.dsr_T_Mido, u"MIDO"},   {M.dsr_T_Utem, u"UTEM"},     {M.dsr_T_Tovmod, u"TOVMOD"},
  };
  for (size_t i = 0; i < Boxes.size(); ++i) {
    Boxes[i]->SetListSource(lookups[i].Source);
    // Key and list field are the same column, so the registration stores the very text the user
    // picks and no code has to be resolved.
    Boxes[i]->SetKeyField(lookups[i].Key);
    Boxes[i]->SetListField(lookups[i].Key);
  }
}

void TRegistrationView::BuildRegistrationView(TForm& Form, const TRegistrationViewTexts& Texts) {
  Panel1 = Form.Add<TPanel>(u"Panel1", u"", ui::At::Top);
  Panel1->SetColumns(2);
  DBNavigator4 = Panel1->Add<TDBNavigator>(u"DBNavigator4");
  DBNavigator4->SetVisibleButtons(RegistrationBrowseButtons());
  Label2 = Panel1->Add<TLabel>(u"Label2", Texts.Count);
  DBText1 = Panel1->Add<TDBText>(u"DBText1", Texts.Cancelled);
  DBText2 = Panel1->Add<TDBText>(u"DBText2", Texts.Disposed);
  SpeedButton1 = Panel1->Add<TSpeedButton>(u"SpeedButton1", u"Szűrés");
  SpeedButton1->SetHint(u"Szűrés|Adatrekordok körének szűrése !");

  PageControl1 = Form.Add<TPageControl>(u"PageControl1");
  TabSheet1 = PageControl1->Add<TTabSheet>(u"TabSheet1", u"Iktatási adatok");
  TabSheet2 = PageControl1->Add<TTabSheet>(u"TabSheet2", u"Egyéb iktatási tételek");
  TabSheet3 = PageControl1->Add<TTabSheet>(u"TabSheet3", u"Iktatáshoz társított fájlok");
  TabSheet4 = PageControl1->Add<TTabSheet>(u"TabSheet4", u"Belső adatállományban tárolandó fájlok");

  TTabSheet* p = TabSheet1;
  p->SetColumns(2);
  // Both helpers set only the field name; the data source follows in BindRegistrationView, so the
  // build itself needs no data module.
  const auto edit = [p](const char16_t* Name, const char16_t* Caption, const char16_t* Field,
                        ui::At Place = ui::At::Auto) {
    TDBEdit* e = p->Add<TDBEdit>(Name, Caption, Place);
    e->SetDataField(Field);
    return e;
  };
  const auto lookup = [p](const char16_t* Name, const char16_t* Caption, const char16_t* Field) {
    TDBLookupComboBox* b = p->Add<TDBLookupComboBox>(Name, Caption);
    b->SetDataField(Field);
    return b;
  };
  DBEdit1 = edit(u"DBEdit1", u"Iktató szám:", u"ISZ");
  DBEdit1->SetHint(u"Az iktató szám nem módosítható|Az iktató szám nem módosítható !");
  DBEdit2 = edit(u"DBEdit2", u"Cím", u"CIM");
  DBLookupComboBox3 = lookup(u"DBLookupComboBox3", u"Partner", u"PARTNER");
  DBLookupComboBox4 = lookup(u"DBLookupComboBox4", u"Partner ügyintéző", u"PARTNERUI");
  DBEdit3 = edit(u"DBEdit3", u"Hivatkozási szám:", u"HIVSZ");
  DBLookupComboBox1 = lookup(u"DBLookupComboBox1", u"Típus", u"TIP");
  DBLookupComboBox2 = lookup(u"DBLookupComboBox2", u"Irány", u"IRANY");
  DBEdit4 = edit(u"DBEdit4", u"Érkezés dátuma", u"ERKDAT");
  DBLookupComboBox5 = lookup(u"DBLookupComboBox5", u"Érkezés módja", u"ERKMOD");
  DBLookupComboBox6 = lookup(u"DBLookupComboBox6", u"Irattári jel", u"IRJEL");
  DBEdit5 = edit(u"DBEdit5", u"Tárgy", u"TARGYA");
  // The second and third part of a split field get no caption and are placed beside, so TARGYA,
  // TARGYB and TARGYC read as one entry. The KMEG and DOSSZ fields follow the same pattern.
  DBEdit6 = edit(u"DBEdit6", u"", u"TARGYB", ui::At::Beside);
  DBEdit7 = edit(u"DBEdit7", u"", u"TARGYC", ui::At::Beside);
  DBEdit8 = edit(u"DBEdit8", u"Kapják még", u"KMEGA");
  DBEdit9 = edit(u"DBEdit9", u"", u"KMEGB", ui::At::Beside);
  DBEdit10 = edit(u"DBEdit10", u"", u"KMEGC", ui::At::Beside);
  DBEdit11 = edit(u"DBEdit11", u"Keresőszó", u"KSZO");
  DBLookupComboBox7 = lookup(u"DBLookupComboBox7", u"Helyszin", u"HELYSZ");
  DBLookupComboBox8 = lookup(u"DBLookupComboBox8", u"Ügyintéző", u"UINT");
  DBEdit12 = edit(u"DBEdit12", u"Előirat", u"ELOIR");
  DBEdit12->SetHint(u"Az előirat nem módosítható|Az előirat nem módosítható !");
  DBLookupComboBox9 = lookup(u"DBLookupComboBox9", u"Státusz", u"STATUSZ");
  DBLookupComboBox10 = lookup(u"DBLookupComboBox10", u"Megőrzési idő", u"MIDO");
  DBEdit13 = edit(u"DBEdit13", u"Irattárba adás d.", u"IRLEAD");
  DBEdit14 = edit(u"DBEdit14", u"Dosszié", u"DOSSZA");
  DBEdit15 = edit(u"DBEdit15", u"", u"DOSSZB", ui::At::Beside);
  DBEdit16 = edit(u"DBEdit16", u"", u"DOSSZC", ui::At::Beside);
  DBLookupComboBox11 = lookup(u"DBLookupComboBox11", u"Ütemezés", u"UTEM");
  DBEdit17 = edit(u"DBEdit17", u"Határidő", u"HIDO");
  DBEdit17->SetHint(u"A határidő nem módosítható|A határidő nem módosítható !");
  DBLookupComboBox12 = lookup(u"DBLookupComboBox12", u"Továbbítás módja", u"TOVMOD");
  DBEdit18 = edit(u"DBEdit18", u"Továbbítás dátuma", u"TOVDAT");
  DBMemo1 = p->Add<TDBMemo>(u"DBMemo1", u"Leírás");
  DBMemo1->SetDataField(u"LEIR");
  // As built every control is read-only; the three that name the registration stay so.
  for (TDBEdit* e : {DBEdit1, DBEdit12, DBEdit17}) e->SetReadOnly(true);
  // Has to follow the creation of DBMemo1, the last of the changeable controls: a pointer still
  // null would fail each dynamic_cast and be passed over without an error.
  SetFieldsWritable(false);

  DBNavigator1 = TabSheet2->Add<TDBNavigator>(u"DBNavigator1");
  DBGrid1 = TabSheet2->Add<TDBGrid>(u"DBGrid1");
  Label4 = TabSheet2->Add<TLabel>(u"Label4", u"Iktatáshoz kapcsolt egyéb tételek száma:");
  DBNavigator2 = TabSheet3->Add<TDBNavigator>(u"DBNavigator2");
  DBGrid2 = TabSheet3->Add<TDBGrid>(u"DBGrid2");
  Label6 = TabSheet3->Add<TLabel>(u"Label6", u"Iktatáshoz társított fájlok száma:");
  DBNavigator3 = TabSheet4->Add<TDBNavigator>(u"DBNavigator3");
  DBGrid3 = TabSheet4->Add<TDBGrid>(u"DBGrid3");
  Label8 = TabSheet4->Add<TLabel>(u"Label8", u"Belső adatállományban tárolandó fájlok száma:");
  for (TDBNavigator* n : {DBNavigator1, DBNavigator2, DBNavigator3}) n->SetVisibleButtons(RegistrationBrowseButtons());
  for (TDBGrid* g : {DBGrid1, DBGrid2, DBGrid3}) g->SetReadOnly(true);

  // The field names must match the schema in BookTables. ISZ is in none of the lists although all
  // three tables have it, and DBGrid3 leaves out the blob field ALL. The lists are vectors because
  // their lengths differ: four, six and three columns.
  const std::pair<TDBGrid*, std::vector<std::pair<const char16_t*, const char16_t*>>> columns[] = {
      {DBGrid1, {{u"A", u"Tétel - A"}, {u"B", u"Tétel - B"}, {u"C", u"Tétel - C"}, {u"D", u"Tétel - D"}}},
      {DBGrid2,
       {{u"FILE", u"Fájl"},
        {u"ELUT", u"Elérési út"},
        {u"FTIP", u"Fájl típus"},
        {u"FSIZE", u"Fájl méret [byte]"},
        {u"DNAME", u"Lemez név"},
        {u"UTMDAT", u"Utolsó módosítás dátuma"}}},
      {DBGrid3, {{u"FILE", u"Fájl"}, {u"FTIP", u"Fájl típus"}, {u"FSIZE", u"Fájl méret [byte]"}}},
  };
  for (const auto& [grid, list] : columns)
    for (const auto& [field, title] : list) {
      TColumn* c = grid->Columns().Add();
      c->SetFieldName(field);
      c->SetTitleCaption(title);
    }
}

void TRegistrationView::BindRegistrationView(TDataModule2& M) {
  // The list holds plain TWinControl pointers, so the cast is what reaches SetDataSource on edits,
  // lookup boxes and the memo alike.
  for (TWinControl* c : ChangeableControls())
    if (auto* b = dynamic_cast<TDBControlBinding*>(c)) b->SetDataSource(M.dsr_Ikt);
  // These three are not in ChangeableControls and need a binding of their own, or they would show
  // no data.
  for (TDBEdit* e : {DBEdit1, DBEdit12, DBEdit17}) e->SetDataSource(M.dsr_Ikt);
  DBText1->SetDataSource(M.dsr_Ikt);
  DBText1->SetDataField(u"STORNO");
  DBText2->SetDataSource(M.dsr_Ikt);
  DBText2->SetDataField(u"SVE");
  DBNavigator4->SetDataSource(M.dsr_Ikt);

  BindRegistrationLookups(M, {DBLookupComboBox1, DBLookupComboBox2, DBLookupComboBox3, DBLookupComboBox4,
                              DBLookupComboBox5, DBLookupComboBox6, DBLookupComboBox7, DBLookupComboBox8,
                              DBLookupComboBox9, DBLookupComboBox10, DBLookupComboBox11, DBLookupComboBox12});

  DBNavigator1->SetDataSource(M.dsr_Ikt_Tet);
  DBGrid1->SetDataSource(M.dsr_Ikt_Tet);
  DBNavigator2->SetDataSource(M.dsr_Ikt_All);
  DBGrid2->SetDataSource(M.dsr_Ikt_All);
  DBNavigator3->SetDataSource(M.dsr_Ikt_Ball);
  DBGrid3->SetDataSource(M.dsr_Ikt_Ball);
}

// A field control added to the first page must be entered here too, or it is neither bound to
// dsr_Ikt nor switched by SetFieldsWritable. The vector is made afresh on each call from the
// current pointers, which are null until the build has run.
std::vector<TWinControl*> TRegistrationView::ChangeableControls() const {
  return {DBEdit2,           DBEdit3,           DBEdit4,           DBEdit5,           DBEdit6,
          DBEdit7,           DBEdit8,           DBEdit9,           DBEdit10,          DBEdit11,
          DBEdit13,          DBEdit14,          DBEdit15,          DBEdit16,          DBEdit18,
          DBLookupComboBox1, DBLookupComboBox2, DBLookupComboBox3, DBLookupComboBox4, DBLookupComboBox5,
          DBLookupComboBox6, DBLookupComboBox7, DBLookupComboBox8, DBLookupComboBox9, DBLookupComboBox10,
          DBLookupComboBox11, DBLookupComboBox12, DBMemo1};
}

void TRegistrationView::SetFieldsWritable(bool Writable) {
  for (TWinControl* c : ChangeableControls()) {
    // SetReadOnly is called through the concrete type, so three casts sort the mixed list; a
    // control of a fourth kind would keep its state unnoticed.
    if (auto* e = dynamic_cast<TDBEdit*>(c)) e->SetReadOnly(!Writable);
    if (auto* b = dynamic_cast<TDBLookupComboBox*>(c)) b->SetReadOnly(!Writable);
    if (auto* m = dynamic_cast<TDBMemo*>(c)) m->SetReadOnly(!Writable);
  }
}

void TRegistrationView::ShowCounters(bool Refresh) {
  TDataModule2& m = *DataModule2;
  // The registrations come first, so with Refresh they are re-read before the three tables that
  // hold their details.
  const std::pair<TVuvTable*, TLabel*> counters[] = {
      {m.tbl_Ikt, Label2}, {m.tbl_Ikt_Tet, Label4}, {m.tbl_Ikt_All, Label6}, {m.tbl_Ikt_Ball, Label8}};
  for (const auto& [table, label] : counters) {
    if (Refresh) table->Refresh();
    label->SetCaption(IntToStr(table->RecordCount()));
  }
}
