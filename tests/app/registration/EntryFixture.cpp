#include "tests/app/registration/EntryFixture.h"

#include <atomic>

#include "platform/db/DbError.h"

namespace entrytest {

using client::TVuvDatabase;
using client::TVuvTable;

namespace {

String uniqueName(const char16_t* Base) {
  static std::atomic<int> counter{0};
  return String(Base) + IntToStr(++counter);
}

void retryOnLock(TVuvTable& Table) {
  const auto retry = [](TDataSet*, EDatabaseError&, TDataAction& Action) { Action = daRetry; };
  Table.OnEditError = retry;
  Table.OnPostError = retry;
  Table.OnDeleteError = retry;
}

}  // namespace

void CreateBook(TVuvDatabase& Database, const String& Stem) {
  using client::dtBlob;
  using client::dtBoolean;
  using client::dtFloat;
  using client::dtMemo;
  using client::dtString;
  struct Table {
    const char16_t* Suffix;
    std::vector<TAppField> Fields;
    std::vector<const char16_t*> Indexes;
  };
  const std::vector<Table> tables = {
      {u"_Ikt",
       {{u"ISZ", dtString, 27},     {u"ELOT", dtString, 5},     {u"FOSZ", dtFloat, 0},      {u"ALSZ", dtFloat, 0},
        {u"UTOT", dtString, 5},     {u"TIP", dtString, 25},     {u"IRANY", dtString, 25},   {u"ERKDAT", dtString, 10},
        {u"ERKMOD", dtString, 25},  {u"TOVDAT", dtString, 10},  {u"TOVMOD", dtString, 25},  {u"PARTNER", dtString, 35},
        {u"PARTNERUI", dtString, 35}, {u"HIVSZ", dtString, 15}, {u"CIM", dtString, 60},     {u"TARGYA", dtString, 60},
        {u"TARGYB", dtString, 60},  {u"TARGYC", dtString, 60},  {u"ELOIR", dtString, 27},   {u"ELOIRET", dtString, 5},
        {u"ELOIRFOSZ", dtFloat, 0}, {u"ELOIRALSZ", dtFloat, 0}, {u"ELOIRUTOT", dtString, 5}, {u"KSZO", dtString, 25},
        {u"HELYSZ", dtString, 25},  {u"UINT", dtString, 35},    {u"KMEGA", dtString, 35},   {u"KMEGB", dtString, 35},
        {u"KMEGC", dtString, 35},   {u"STATUSZ", dtString, 20}, {u"IRJEL", dtString, 10},   {u"MIDO", dtString, 10},
        {u"DOSSZA", dtString, 5},   {u"DOSSZB", dtString, 5},   {u"DOSSZC", dtString, 5},   {u"IRLEAD", dtString, 10},
        {u"UTEM", dtString, 10},    {u"HIDO", dtString, 10},    {u"LEIR", dtMemo, 0},       {u"SVE", dtBoolean, 0},
        {u"STORNO", dtBoolean, 0}},
       {u"HIDO", u"IRLEAD", u"KSZO", u"CIM", u"HIVSZ", u"PARTNER", u"TOVDAT", u"ERKDAT", u"UTOT", u"ALSZ", u"FOSZ",
        u"ELOT", u"ISZ", u"ELOIR"}},
      {u"_Ikt_tet",
       {{u"ISZ", dtString, 27}, {u"A", dtString, 20}, {u"B", dtString, 20}, {u"C", dtString, 20}, {u"D", dtString, 20}},
       {u"ISZ"}},
      {u"_Ikt_all",
       {{u"ISZ", dtString, 27}, {u"FILE", dtString, 30}, {u"ELUT", dtString, 60}, {u"FTIP", dtString, 25},
        {u"FSIZE", dtFloat, 0}, {u"DNAME", dtString, 25}, {u"UTMDAT", dtString, 20}, {u"ATMELUT", dtString, 60},
        {u"ATM", dtBoolean, 0}},
       {u"ISZ", u"FILE"}},
      {u"_Ikt_ball",
       {{u"ISZ", dtString, 27}, {u"FILE", dtString, 30}, {u"FTIP", dtString, 25}, {u"FSIZE", dtFloat, 0},
        {u"ALL", dtBlob, 0}},
       {u"ISZ", u"FILE"}},
  };
  for (const Table& spec : tables) {
    TVuvTable table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(Stem + spec.Suffix);
    table.SetCollation(u"Hungarian");
    for (const TAppField& f : spec.Fields) table.FieldDefsVuv().Add(f.Name, f.Type, f.Size);
    table.CreateTable();
    table.Open();
    for (const char16_t* index : spec.Indexes) table.AddIndex(index, index, TIndexOptions());
    table.Close();
  }
}

void MakeFolderWithBook(const std::filesystem::path& Folder, const String& BookKey, const String& Prefix,
                        const String& Suffix, const String& Stem, std::int64_t LastMain) {
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  PrepareDatabaseFolder(Folder);
  TVuvDatabase database(nullptr);
  database.SetDatabaseName(uniqueName(u"EntryMaker"));
  database.SetLocation(String(Folder.u16string()));
  database.Open();
  {
    TVuvTable book(nullptr);
    book.SetDatabaseName(database.DatabaseName());
    book.SetTableName(u"Iktkonyv");
    book.Open();
    book.Insert();
    book.FieldByName(u"AZ")->SetAsString(BookKey);
    book.FieldByName(u"ELOT")->SetAsString(Prefix);
    book.FieldByName(u"UTOT")->SetAsString(Suffix);
    book.FieldByName(u"UTFOSZ")->SetAsLargeInt(LastMain);
    book.FieldByName(u"LEZVA")->SetAsBoolean(false);
    book.FieldByName(u"FILEN")->SetAsString(Stem);
    book.Post();
    book.Close();
  }
  CreateBook(database, Stem);
  database.Close();
}

Workstation::Workstation(const std::filesystem::path& Folder, const String& BookKey) {
  FDatabase = std::make_unique<TVuvDatabase>(nullptr);
  FDatabase->SetDatabaseName(uniqueName(u"EntryStation"));
  FDatabase->SetLocation(String(Folder.u16string()));
  FDatabase->SetLockingTimeout(10);
  FDatabase->Open();
  FTables.Config = open(u"Config", u"");
  FTables.Iktkonyv = open(u"Iktkonyv", u"AZ");
  FTables.Ikt_Tet_tmp = open(u"Ikt_tet_tmp", u"");
  FTables.Ikt_All_tmp = open(u"Ikt_all_tmp", u"");
  FTables.Ikt_Ball_tmp = open(u"Ikt_ball_tmp", u"");
  FTables.HInaplo = open(u"Hinapl", u"DAT");
  if (!FTables.Iktkonyv->FindKey({Variant(BookKey)})) throw Exception(u"no book " + BookKey);
  const String stem = Trim(FTables.Iktkonyv->FieldByName(u"FILEN")->AsString());
  FTables.Ikt = open(stem + u"_Ikt", u"ISZ");
  FTables.Ikt_All = open(stem + u"_Ikt_all", u"ISZ");
  FTables.Ikt_Ball = open(stem + u"_Ikt_ball", u"ISZ");
  FTables.Ikt_Tet = open(stem + u"_Ikt_tet", u"ISZ");
}

Workstation::~Workstation() {
  for (auto& t : FOwned) t->Close();
  FOwned.clear();
  FDatabase->Close();
}

TVuvTable* Workstation::open(const String& Name, const String& Index) {
  auto t = std::make_unique<TVuvTable>(nullptr);
  t->SetDatabaseName(FDatabase->DatabaseName());
  t->SetTableName(Name);
  if (!Index.empty()) t->SetIndexName(Index);
  retryOnLock(*t);
  t->Open();
  FOwned.push_back(std::move(t));
  return FOwned.back().get();
}

}  // namespace entrytest
