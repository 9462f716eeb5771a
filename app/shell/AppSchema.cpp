/*
 * Describes the program's fixed tables as data and creates them in a database folder that has none
 * of them yet. PrepareDatabaseFolder locks the folder, tests it with HoldsNoFixedTable and, if it
 * is fresh, opens a temporary database on it for CreateFixedTables. Both the test and the creation
 * walk the list from FixedTables, so they agree on what belongs to the schema. A table or field
 * added to the list therefore reaches fresh folders only; a folder that already holds one of the
 * tables is left as it is.
 */
#include "app/shell/AppSchema.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/rtl/SysUtils.h"

namespace {

using namespace client;

// The fields shared by the address book and its print copy.
std::vector<TAppField> addressFields() {
  // IRSZ and TELEP are as wide here as in Irsz, 4 and 40, so a postcode and town taken from there
  // fit.
  return {{u"NEV", dtString, 40},   {u"TIP", dtString, 15},   {u"IRSZ", dtString, 4},
          {u"TELEP", dtString, 40}, {u"UTCA", dtString, 25},  {u"HAZSZ", dtString, 10},
          {u"TEL", dtString, 15},   {u"FAX", dtString, 15},   {u"EMAIL", dtString, 30},
          {u"WWW", dtString, 40}};
}

TAppTable codeTable(const char16_t* Table, const char16_t* Field, int Width) {
  // The single field is also the index: codeTable(u"Tip", u"TIP", 25) gives table Tip with one
  // 25-character field TIP, sorted by it.
  return {Table, {{Field, dtString, Width}}, {Field}};
}

std::vector<TAppTable> makeTables() {
  // An entry is the table name, its fields with type and size, and the fields to index. Sizes
  // count only for strings; the other types carry 0.
  std::vector<TAppTable> t;
  t.push_back({u"Cimtar", addressFields(), {u"NEV"}});
  t.push_back({u"Cimtar_Tmp", addressFields(), {}});
  t.push_back({u"Irsz", {{u"IRSZ", dtString, 4}, {u"TELEP", dtString, 40}, {u"TELK", dtString, 10}}, {u"IRSZ", u"TELEP"}});
  t.push_back({u"Nevn", {{u"DAT", dtString, 5}, {u"NEV", dtString, 30}, {u"LEIR", dtString, 100}}, {u"NEV", u"DAT"}});
  t.push_back({u"Orsz", {{u"KOD", dtString, 3}, {u"MEGNEV", dtString, 31}, {u"JEL", dtString, 3}}, {u"MEGNEV"}});
  t.push_back(codeTable(u"Erkmod", u"ERKMOD", 25));
  t.push_back(codeTable(u"Helysz", u"HELYSZ", 25));
  t.push_back(codeTable(u"Irany", u"IRANY", 25));
  t.push_back(codeTable(u"Irjel", u"IRJEL", 10));
  t.push_back({u"Mido", {{u"MIDO", dtString, 10}, {u"NAPSZ", dtInteger, 0}}, {u"MIDO"}});
  // OKOD, OMEGN and OJEL repeat the widths of KOD, MEGNEV and JEL in Orsz (3, 31, 3); a change on
  // one side has to be made on the other, or copied values may not fit.
  t.push_back({u"Partner",
               {{u"NEV", dtString, 40},   {u"PTIP", dtString, 20},     {u"OKOD", dtString, 3},
                {u"OMEGN", dtString, 31}, {u"OJEL", dtString, 3},      {u"KCIM", dtString, 60},
                {u"IRSZ", dtString, 4},   {u"TELEP", dtString, 40},    {u"UTCA", dtString, 20},
                {u"HAZSZ", dtString, 10}, {u"TEL", dtString, 18},      {u"FAX", dtString, 18},
                {u"MTEL", dtString, 18},  {u"EMAIL", dtString, 25},    {u"INTERNET", dtString, 25},
                {u"LEIR", dtMemo, 0}},
               {u"NEV"}});
  t.push_back({u"Partner_uint",
               {{u"VNEV", dtString, 15},     {u"KNEV", dtString, 20},   {u"NEV", dtString, 35},
                {u"PARTNER", dtString, 40},  {u"BEOSZT", dtString, 15}, {u"OSZT", dtString, 20},
                {u"IRODA", dtString, 10},    {u"FELETTES", dtString, 35}, {u"TITKAR", dtString, 35},
                {u"TEL", dtString, 18},      {u"FAX", dtString, 18},    {u"MTEL", dtString, 18},
                {u"EMAIL", dtString, 25},    {u"INTERNET", dtString, 25}, {u"NEVN", dtString, 5},
                {u"MEGJ", dtMemo, 0}},
               {u"NEV"}});
  t.push_back(codeTable(u"Statusz", u"STATUSZ", 20));
  t.push_back(codeTable(u"Tip", u"TIP", 25));
  t.push_back(codeTable(u"Tovmod", u"TOVMOD", 25));
  t.push_back(codeTable(u"Uint", u"UINT", 35));
  t.push_back(codeTable(u"Utem", u"UTEM", 10));
  t.push_back({u"Exp_tmp", {{u"IMAGE", dtBlob, 0}}, {}});
  // A is the key and B the value: TForm58 finds its save folder by looking up TART on index A and
  // reading B.
  t.push_back({u"Config", {{u"A", dtString, 10}, {u"B", dtString, 255}, {u"C", dtInteger, 0}}, {u"A"}});
  t.push_back({u"M_naplo",
               {{u"DAT", dtString, 30}, {u"MUC", dtString, 30}, {u"CFALL", dtString, 255},
                {u"MERET", dtInteger, 0}, {u"VEDELEM", dtBoolean, 0}, {u"EREDM", dtString, 255}},
               {u"DAT"}});
  t.push_back({u"S_naplo",
               {{u"SDAT", dtString, 20}, {u"IKTK", dtString, 40}, {u"FELT", dtString, 255},
                {u"EGYEDI", dtBoolean, 0}, {u"DB", dtInteger, 0}, {u"VDB", dtInteger, 0}},
               {u"SDAT"}});
  t.push_back({u"Stat_tmp", {{u"SZOV", dtString, 60}, {u"TAR", dtInteger, 0}, {u"SZUR", dtInteger, 0}}, {u"SZOV"}});
  // ISZ is 27 wide here and in the three Ikt work tables, matching the input limit of the registry
  // number searches; widen them together.
  t.push_back({u"Hinapl",
               {{u"DAT", dtString, 10}, {u"TIME", dtString, 5}, {u"ISZ", dtString, 27}, {u"SZOV", dtString, 50},
                {u"LEIR", dtMemo, 0}, {u"OK", dtBoolean, 0}},
               {u"DAT", u"SZOV", u"ISZ"}});
  t.push_back({u"Ikt_tet_tmp",
               {{u"ISZ", dtString, 27}, {u"A", dtString, 60}, {u"B", dtString, 60}, {u"C", dtString, 60},
                {u"D", dtString, 60}},
               {u"A"}});
  // A linked file is kept as folder (ELUT) and name (FILE), while Ikt_ball_tmp keeps the contents
  // in the blob ALL. FSIZE is a large integer in both, as a 32-bit one ends at 2147483647 bytes.
  t.push_back({u"Ikt_all_tmp",
               {{u"ISZ", dtString, 27}, {u"FILE", dtString, 255}, {u"ELUT", dtString, 255}, {u"FTIP", dtString, 40},
                {u"FSIZE", dtLargeInt, 0}, {u"DNAME", dtString, 60}, {u"UTMDAT", dtString, 30},
                {u"ATMELUT", dtString, 255}, {u"ATM", dtBoolean, 0}},
               {u"FILE"}});
  t.push_back({u"Ikt_ball_tmp",
               {{u"ISZ", dtString, 27}, {u"FILE", dtString, 255}, {u"FTIP", dtString, 40}, {u"FSIZE", dtLargeInt, 0},
                {u"ALL", dtBlob, 0}},
               {u"FILE"}});
  t.push_back({u"Iktkonyv",
               {{u"AZ", dtString, 15}, {u"ELOT", dtString, 5}, {u"UTOT", dtString, 5}, {u"UTFOSZ", dtInteger, 0},
                {u"LEZVA", dtBoolean, 0}, {u"LEIR", dtMemo, 0}, {u"LETRH", dtString, 20}, {u"LEZVAD", dtString, 20},
                {u"FILEN", dtString, 15}},
               {u"AZ", u"FILEN"}});
  return t;
}

}  // namespace

const std::vector<TAppTable>& FixedTables() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<TAppTable> tables = makeTables();
  return tables;
}

bool HoldsNoFixedTable(const std::filesystem::path& Folder) {
  std::error_code ec;
  for (const TAppTable& t : FixedTables()) {
    // The file is named after the table, for example Cimtar.tdbt. The error_code form of exists
    // reports a failure as "not there" instead of throwing.
    const std::filesystem::path file = Folder / (std::u16string(t.Name) + u".tdbt");
    // One table is enough to call the folder used, which keeps CreateFixedTables away from
    // existing data.
    if (std::filesystem::exists(file, ec)) return false;
  }
  return true;
}

void CreateFixedTables(TVuvDatabase& Database) {
  for (const TAppTable& spec : FixedTables()) {
    TVuvTable table(nullptr);
    // The table is tied to its database by name, so the database must already have its name when
    // this runs.
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(spec.Name);
    table.SetCollation(u"Hungarian");
    table.SetTableLevel(6);
    table.FieldDefsVuv().Clear();
    for (const TAppField& f : spec.Fields) table.FieldDefsVuv().Add(f.Name, f.Type, f.Size);
    table.CreateTable();
    // Cimtar_Tmp and Exp_tmp list no index and need not be opened at all.
    if (spec.Indexes.empty()) continue;
    table.Open();
    // The index takes the name of its field, which is why other code can select an order with a
    // field name such as A.
    for (const char16_t* index : spec.Indexes) table.AddIndex(index, index, TIndexOptions());
    table.Close();
  }
}

void PrepareDatabaseFolder(const std::filesystem::path& Folder) {
  // Programs starting at once on one fresh folder make the tables one after the other: the
  // first holds a lock on the folder itself while it works, the others find the tables made.
  // The folder is looked at only under that lock: a program that looked before would find
  // the tables another one is still making and start on a folder holding some of them.
  const int folder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw EInOutError(u"Cannot open the database folder " + String(Folder.u16string()));
  // A signal can interrupt the wait for the lock; it is then simply taken up again.
  while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int Fd;
    // Closing the descriptor releases the lock, on the early return and on an exception as well.
    // The database object is declared later and so is destroyed first, while the lock is still
    // held.
    ~Unlock() { ::close(Fd); }
  } unlock{folder};
  if (!HoldsNoFixedTable(Folder)) return;
  TVuvDatabase database(nullptr);
  database.SetDatabaseName(u"VelorinSchema");
  database.SetLocation(String(Folder.u16string()));
  database.Open();
  CreateFixedTables(database);
  database.Close();
}
