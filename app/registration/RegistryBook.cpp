/*
 * Defines the tables of a registry book and handles them by their stem, the random name part that
 * the four tables and their data files share. For a new book DrawFreeBookStem finds an unused stem
 * and CreateBookTables makes the tables from the BookTables schema; OpenBookTables points four
 * existing components at a stem. RequireOpenRegistryBook works on the list of books instead. The
 * suffixes stand in the schema, the file names and the opening code, and must agree in all three.
 */
#include "app/registration/RegistryBook.h"

#include <cstdint>
#include <mutex>
#include <system_error>

#include <sys/random.h>

#include "app/registration/Unit26.h"
#include "app/registration/Unit27.h"
#include "app/registration/Unit29.h"
#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

using namespace client;

// The array size counts the terminator. DrawBookStem indexes with Random(50), which gives 0 to 49,
// so the terminator is never drawn; a longer or shorter alphabet needs both numbers changed.
const char16_t kStemLetters[51] = u"WABCDEFGHIJKLMNOPQRSTUVZXYabcdefghijklmnopqrstuvzx";

namespace {

std::vector<TBookTable> makeBookTables() {
  std::vector<TBookTable> t;
  // The 27 characters of ISZ fit a registry number whose prefix and suffix have five characters
  // each: 5+1+7+1+7+1+5 = 27. Size 0 goes with the types that take no length here.
  t.push_back({u"_Ikt",
               {{u"ISZ", dtString, 27},       {u"ELOT", dtString, 5},       {u"FOSZ", dtFloat, 0},
                {u"ALSZ", dtFloat, 0},        {u"UTOT", dtString, 5},       {u"TIP", dtString, 25},
                {u"IRANY", dtString, 25},     {u"ERKDAT", dtString, 10},    {u"ERKMOD", dtString, 25},
                {u"TOVDAT", dtString, 10},    {u"TOVMOD", dtString, 25},    {u"PARTNER", dtString, 35},
                {u"PARTNERUI", dtString, 35}, {u"HIVSZ", dtString, 15},     {u"CIM", dtString, 60},
                {u"TARGYA", dtString, 60},    {u"TARGYB", dtString, 60},    {u"TARGYC", dtString, 60},
                {u"ELOIR", dtString, 27},     {u"ELOIRET", dtString, 5},    {u"ELOIRFOSZ", dtFloat, 0},
                {u"ELOIRALSZ", dtFloat, 0},   {u"ELOIRUTOT", dtString, 5},  {u"KSZO", dtString, 25},
                {u"HELYSZ", dtString, 25},    {u"UINT", dtString, 35},      {u"KMEGA", dtString, 35},
                {u"KMEGB", dtString, 35},     {u"KMEGC", dtString, 35},     {u"STATUSZ", dtString, 20},
                {u"IRJEL", dtString, 10},     {u"MIDO", dtString, 10},      {u"DOSSZA", dtString, 5},
                {u"DOSSZB", dtString, 5},     {u"DOSSZC", dtString, 5},     {u"IRLEAD", dtString, 10},
                {u"UTEM", dtString, 10},      {u"HIDO", dtString, 10},      {u"LEIR", dtMemo, 0},
                {u"SVE", dtBoolean, 0},       {u"STORNO", dtBoolean, 0}},
               {u"HIDO", u"IRLEAD", u"KSZO", u"CIM", u"HIVSZ", u"PARTNER", u"TOVDAT", u"ERKDAT", u"UTOT",
                u"ALSZ", u"FOSZ", u"ELOT", u"ISZ", u"ELOIR"}});
  t.push_back({u"_Ikt_tet",
               {{u"ISZ", dtString, 27},
                {u"A", dtString, 20},
                {u"B", dtString, 20},
                {u"C", dtString, 20},
                {u"D", dtString, 20}},
               {u"ISZ"}});
  t.push_back({u"_Ikt_all",
               {{u"ISZ", dtString, 27},
                {u"FILE", dtString, 30},
                {u"ELUT", dtString, 60},
                {u"FTIP", dtString, 25},
                {u"FSIZE", dtFloat, 0},
                {u"DNAME", dtString, 25},
                {u"UTMDAT", dtString, 20},
                {u"ATMELUT", dtString, 60},
                {u"ATM", dtBoolean, 0}},
               {u"ISZ", u"FILE"}});
  t.push_back({u"_Ikt_ball",
               {{u"ISZ", dtString, 27},
                {u"FILE", dtString, 30},
                {u"FTIP", dtString, 25},
                {u"FSIZE", dtFloat, 0},
                {u"ALL", dtBlob, 0}},
               {u"ISZ", u"FILE"}});
  return t;
}

// The data files of a stem's tables, in the order the chooser looks for them.
std::vector<String> bookDataFiles(const String& Stem) {
  return {Stem + u"_Ikt.tdbt", Stem + u"_Ikt_all.tdbt", Stem + u"_Ikt_ball.tdbt", Stem + u"_Ikt_tet.tdbt"};
}

// Seeds the process-wide random source from the kernel, once per process: two workstations
// started in the same instant still draw different stems.
void seedFromKernelOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::uint32_t seed = 0;
    // A failed or short read leaves no full seed, so Randomize takes over and the draw still goes
    // ahead.
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      Randomize();
      return;
    }
    SetRandSeed(seed);
  });
}

}  // namespace

const std::vector<TBookTable>& BookTables() {
  static const std::vector<TBookTable> tables = makeBookTables();
  return tables;
}

String DrawBookStem() {
  seedFromKernelOnce();
  String stem;
  // Index 0 gives W, 26 gives a and 49 gives x. With the underscore and a number of one to three
  // digits a stem has 13 to 15 characters.
  for (int i = 0; i < 11; ++i) stem += kStemLetters[Random(50)];
  return stem + u"_" + IntToStr(Random(999));
}

bool AnyBookFileExists(const std::filesystem::path& Folder, const String& Stem) {
  std::vector<String> wanted;
  // Both sides are compared in upper case because the alphabet has both cases: two stems that
  // differ only in case would share their files wherever names ignore case.
  for (const String& name : bookDataFiles(Stem)) wanted.push_back(AnsiUpperCase(name));
  std::error_code ec;
  // The error_code overloads keep the scan from throwing; a folder that cannot be opened ends the
  // loop at once and gives false.
  for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    const String name = AnsiUpperCase(it->path().filename().u16string());
    for (const String& w : wanted) {
      if (name == w) return true;
    }
  }
  return false;
}

bool AllBookFilesExist(const std::filesystem::path& Folder, const String& Stem) {
  std::error_code ec;
  for (const String& name : bookDataFiles(Stem)) {
    // Unlike AnyBookFileExists this asks the file system for the name as spelled, and a lookup
    // error counts as a missing file.
    if (!std::filesystem::exists(Folder / std::u16string(name), ec)) return false;
  }
  return true;
}

String DrawFreeBookStem(const std::function<bool(const String& Stem)>& RowHasStem,
                        const std::filesystem::path& Folder) {
  for (;;) {
    String stem = DrawBookStem();
    // The row test comes first, so the folder is scanned only for a stem that no row has. The loop
    // has no limit and ends only when both tests pass.
    if (!RowHasStem(stem) && !AnyBookFileExists(Folder, stem)) return stem;
  }
}

void CreateBookTables(const String& DatabaseName, const String& Stem,
                      const std::function<void(const String& Message)>& OnError) {
  std::vector<std::unique_ptr<TVuvTable>> made;
  for (const TBookTable& spec : BookTables()) {
    auto table = std::make_unique<TVuvTable>(nullptr);
    table->SetDatabaseName(DatabaseName);
    table->SetTableName(Stem + spec.Suffix);
    table->SetCollation(u"Hungarian");
    table->FieldDefsVuv().Clear();
    for (const TAppField& f : spec.Fields) table->FieldDefsVuv().Add(f.Name, f.Type, f.Size);
    try {
      // The indexes are added to the opened table. An exception skips the remaining steps of this
      // table only: a failed index also leaves out those after it, while the table and its earlier
      // indexes stay.
      table->CreateTable();
      table->Open();
      for (const char16_t* index : spec.Indexes) table->AddIndex(index, index, TIndexOptions());
    } catch (Exception& e) {
      if (OnError) OnError(e.Message());
    }
    table->Close();
    made.push_back(std::move(table));
  }
}

void OpenBookTables(TVuvTable& Ikt, TVuvTable& IktAll, TVuvTable& IktBall, TVuvTable& IktTet, const String& Stem) {
  // All four are closed before the first is renamed, so tables of the old and the new book are
  // never open side by side.
  Ikt.Close();
  IktAll.Close();
  IktBall.Close();
  IktTet.Close();
  Ikt.SetTableName(Stem + u"_Ikt");
  IktAll.SetTableName(Stem + u"_Ikt_all");
  IktBall.SetTableName(Stem + u"_Ikt_ball");
  IktTet.SetTableName(Stem + u"_Ikt_tet");
  // This works for all four because each table's schema lists an index named ISZ.
  for (TVuvTable* t : {&Ikt, &IktAll, &IktBall, &IktTet}) t->SetIndexName(u"ISZ");
  Ikt.Open();
  IktAll.Open();
  IktBall.Open();
  IktTet.Open();
}

bool RequireOpenRegistryBook() {
  TVuvTable& books = *DataModule2->tbl_Iktkonyv;
  bool found = false;
  try {
    books.Refresh();
    books.First();
    books.SetIndexName(u"AZ");
    // FindKey searches the active index, so AZ has to be selected first. On success the cursor
    // stays on the book's row, which the LEZVA test below reads.
    found = books.FindKey({Variant(Form1->v_iktkonyv)});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", u"Config állomány:", MB_OK | MB_ICONSTOP);
    // A database error has shown its own message by now and then enters the branch below, so the
    // user sees the not-found message as well.
    found = false;
  }
  if (!found) {
    Application->MessageBox(u"Nem találhatók az iktatókönyv adatai !!!", u"Hiba történt:", MB_OK | MB_ICONSTOP);
    return false;
  }
  if (books.FieldByName(u"LEZVA")->AsBoolean()) {
    Application->MessageBox(u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!",
                            u"Figyelem:", MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

void RegisterRegistryBookForms() {
  TCommandTargets& targets = CommandTargets();
  // The lambda reads the global when it is called, not at registration, so the form may be created
  // later.
  targets.RegisterForm(u"TForm26", [] { return static_cast<TForm*>(Form26); });
  targets.RegisterForm(u"TForm27", [] { return static_cast<TForm*>(Form27); });
  targets.RegisterForm(u"TForm29", [] { return static_cast<TForm*>(Form29); });
}
