#include "engine/tables/VuvLocalSession.h"

#include <gtest/gtest.h>

#include "engine/storage/dwCompoundFile.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/LocalSession.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

String u16(const fs::path& p) { return String(p.u16string()); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

// Draws Count station numbers in a forked child (whose run-time Random is seeded with the
// same value as every other child's) and hands them back through a pipe.
std::vector<std::uint32_t> drawInChild(int Count) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    SetRandSeed(12345);
    for (int i = 0; i < Count; ++i) {
      std::uint32_t n = tables::drawStationNumber();
      if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::uint32_t> numbers(Count);
  std::size_t want = numbers.size() * sizeof(std::uint32_t), got = 0;
  auto* bytes = reinterpret_cast<char*>(numbers.data());
  while (got < want) {
    ssize_t n = ::read(fds[0], bytes + got, want - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return numbers;
}

TEST(LocalSessionStation, NumbersAreInRangeAndNeverZero) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t n = tables::drawStationNumber();
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 2147483646u);
    seen.insert(n);
  }
  // 20,000 draws out of 2^31 numbers: a repeat is possible but more than a handful is not.
  EXPECT_GT(seen.size(), 19990u);
}

TEST(LocalSessionStation, ProcessesDrawTheirOwnSequencesWhateverTheRuntimeSeed) {
  // The parent draws first, so each forked child inherits a generator that is already
  // seeded; both must still walk sequences of their own.
  tables::drawStationNumber();
  std::vector<std::uint32_t> a = drawInChild(8);
  std::vector<std::uint32_t> b = drawInChild(8);
  std::vector<std::uint32_t> parent;
  for (int i = 0; i < 8; ++i) parent.push_back(tables::drawStationNumber());
  EXPECT_NE(a, b);
  EXPECT_NE(a, parent);
  EXPECT_NE(b, parent);
  // Seeding the run-time library's generator does not touch the station numbers.
  SetRandSeed(12345);
  std::uint32_t first = tables::drawStationNumber();
  SetRandSeed(12345);
  std::uint32_t second = tables::drawStationNumber();
  EXPECT_NE(first, second);
}

TEST(LocalSessionUserBreak, HookIsAskedAndDefaultIsNoBreak) {
  tables::UserBreakHook before = tables::setUserBreakHook({});
  EXPECT_FALSE(tables::userBreakRequested());
  int asked = 0;
  bool answer = true;
  tables::setUserBreakHook([&] {
    ++asked;
    return answer;
  });
  EXPECT_TRUE(tables::userBreakRequested());
  answer = false;
  EXPECT_FALSE(tables::userBreakRequested());
  EXPECT_EQ(asked, 2);
  // A hook that removes itself while it is asked (the lock is not held around the call).
  tables::setUserBreakHook([] {
    tables::setUserBreakHook({});
    return true;
  });
  EXPECT_TRUE(tables::userBreakRequested());
  EXPECT_FALSE(tables::userBreakRequested());
  tables::setUserBreakHook(before);
}

TEST(LocalSessionFolder, ControlFileNames) {
  struct Case {
    const char16_t* folder;
    const char16_t* expected;
  } cases[] = {
      {u"/data/Iktato", u"/data/Iktato/Iktato.tdbd"},
      {u"/data/Iktato/", u"/data/Iktato/Iktato.tdbd"},
      {u"/data/db.v2", u"/data/db.v2/db.tdbd"},
      {u"\\data\\Iktato", u"/data/Iktato/Iktato.tdbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(tables::controlFilePath(c.folder), String(c.expected));
}

TEST(LocalSessionFolder, ControlFileWrittenOnceWithItsExactText) {
  fs::path dir = testsupport::testDir("ls_");
  fs::path db = dir / "Iktato";
  ASSERT_EQ(tables::createDatabaseFolder(u16(db)), 0);
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  fs::path control = db / "Iktato.tdbd";
  std::string text = readAll(control);
  EXPECT_EQ(text, "ZuzudEV database control file for directory-based database");
  EXPECT_EQ(text.size(), 58u);
  // A second open leaves an existing file alone, whatever it holds.
  touch(control, "kept");
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  EXPECT_EQ(readAll(control), "kept");
  // A folder that does not exist: no control file.
  EXPECT_FALSE(tables::ensureControlFile(u16(dir / "missing")));
}

TEST(LocalSessionFolder, CreatingTheFolder) {
  fs::path dir = testsupport::testDir("ls_");
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "a" / "b" / "db")), 0);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "db"));
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "a" / "b" / "db")), 0);
  touch(dir / "plain");
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "plain" / "db")), -54);
  EXPECT_EQ(tables::createDatabaseFolder(u16(dir / "plain")), -54);
}

TEST(LocalSessionFolder, DeletingKeepsEveryFileThatIsNotTheDatabases) {
  fs::path db = testsupport::testDir("ls_") / "Reg";
  fs::create_directories(db / "sub");
  ASSERT_TRUE(tables::ensureControlFile(u16(db)));
  for (const char* name : {"Iktkonyv.tdbt", "Iktkonyv.tdbm", "Iktkonyv!sys_Primary.tdbi", "Partner.tdbt"})
    touch(db / name);
  for (const char* name : {"notes.txt", "Other.tdbt", "sub/Iktkonyv.tdbt", ".hidden"}) touch(db / name);
  TStringList files;
  for (const char16_t* name : {u"Iktkonyv.tdbt", u"Iktkonyv.tdbm", u"Iktkonyv!sys_Primary.tdbi", u"Partner.tdbt",
                               u"Partner.tdbm"})
    files.Add(name);
  files.Add(u16(db / "Partner.tdbb"));  // absolute names too; neither of the last two exists
  EXPECT_TRUE(tables::deleteDatabaseFiles(u16(db), files));
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(db)) left.insert(fs::relative(e.path(), db).string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "Other.tdbt", "sub", "sub/Iktkonyv.tdbt", ".hidden"}));
}

}  // namespace

// ---- The session over a directory database ---------------------------------------------------

namespace {

using Session = testsupport::LocalSession;

// The register of documents: a record id, a unique registration number, a subject in a wide
// column and a partner name.
void createIktkonyv(TVuvLocalSession& S) {
  TVuvBaseTable t(S.Services());
  t.SetFileName(u"Iktkonyv.tdbt");
  t.SetLevel(6);
  ASSERT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Iktatoszam", 1, 20, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Targy", 18, 80, 0, u"", u""), 0);
  ASSERT_EQ(t.AddColumn(u"Partner", 1, 40, 0, u"", u""), 0);
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Iktatoszam");
  keys.Add(std::move(primary));
  ASSERT_EQ(t.NewFile(S.Services()->DataFileSystem(), nullptr, &keys, nullptr), 0);
  t.Close();
}

// The same register made through the catalog and entered into the table registry of a
// managed database, so that every later open of the database opens it too.
std::int16_t createIktkonyvInCatalog(TVuvLocalSession& S) {
  TVuvColumnDefs columns;
  auto id = std::make_unique<TVuvRecordIdColumnDef>(u"Azon", TVuvDataType::GetDataType(9, false, 6), 0, u"");
  id->StartValue = 1;
  columns.Add(std::move(id));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Iktatoszam", TVuvDataType::GetStringType(1, false, 20, u"", 6), 0, u""));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Targy", TVuvDataType::GetStringType(18, false, 80, u"", 6), 0, u""));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Partner", TVuvDataType::GetStringType(1, false, 40, u"", 6), 0, u""));
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Iktatoszam");
  keys.Add(std::move(primary));
  const std::int16_t r = S.Catalog()->CreateTable(u"Iktkonyv", u"", temNone, u"", 6, 100, columns, &keys, nullptr,
                                                  nullptr, nullptr, rfmAll);
  if (r < 0) return r;
  const TVuvRltnIdx idx = S.Catalog()->AddTable(u"Iktkonyv", u"", 15, false);
  return idx > 0 ? 0 : static_cast<std::int16_t>(idx < 0 ? idx : -1);
}

std::int16_t appendDoc(TVuvAccessor& A, const std::string& No, const String& Subject) {
  std::int16_t r = A.Append();
  if (r < 0) return r;
  A.SetAsStringA(2, No, false);
  A.SetAsStringW(3, Subject, false);
  A.SetAsStringA(4, "Partner", false);
  return A.Post();
}

// Every document as "number|subject", sorted.
std::vector<std::string> docs(TVuvAccessor& A) {
  std::vector<std::string> out;
  for (std::int16_t r = A.First(); r == 0; r = A.Next()) {
    AnsiString no;
    String subject;
    A.GetAsString(2, no);
    A.GetAsString(3, subject);
    out.push_back(no + "|" + rtl::toUtf8(subject));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The engine's whole test of a database, run on both kinds: a folder of table files and a
// single-file container.
enum class DbKind { Directory, SingleFile };

struct KindedDb {
  fs::path dir;             // the folder that holds the database
  String location;          // what the first process opens
  String childLocation;     // what the second one opens: the control file, or the name without ".tdbd"
  TVuvDatabaseType type;
  // A file of the database as its tables see it (inside the container for a single file).
  static bool has(TVuvLocalSession& S, const String& Name) { return S.Services()->DataFileSystem()->FileExists(Name); }
};

KindedDb kindedDb(DbKind Kind) {
  KindedDb d;
  if (Kind == DbKind::Directory) {
    d.dir = testsupport::testDir("ls_") / "Iktato";
    d.location = u16(d.dir);
    d.childLocation = u16(d.dir / "Iktato.tdbd");
    d.type = dbtDbDirectory;
  } else {
    d.dir = testsupport::testDir("ls1_");
    d.location = u16(d.dir / "Iktato.tdbd");
    d.childLocation = u16(d.dir / "Iktato");
    d.type = dbtSingleFile;
  }
  return d;
}

class EveryDatabaseKind : public ::testing::TestWithParam<DbKind> {};

TEST_P(EveryDatabaseKind, TwoProcessesShareTheDatabaseThroughAccessors) {
  const KindedDb db = kindedDb(GetParam());
  const fs::path& dir = db.dir;
  {
    Session s;
    // A single file is named without its extension here: the session adds ".tdbd".
    const String name = db.type == dbtSingleFile ? u16(dir / "Iktato") : db.location;
    ASSERT_EQ(s->CreateDatabase(db.type, name, tmlManaged, temNone, u""), 0)
        << rtl::toUtf8(s->Services()->LastErrorMsg());
    s->Catalog()->SetLocation(db.location);
    ASSERT_EQ(s->OpenDb(), 0);
    EXPECT_EQ(s->Services()->DatabaseType(), db.type);
    EXPECT_EQ(s->Catalog()->DbManagementLevel(), tmlManaged);
    EXPECT_EQ(s->Catalog()->FindRltnIdx(u"sys_UserTables"), 1);
    EXPECT_EQ(s->Catalog()->FindRltnIdx(u"sys_UserColumns"), 2);
    EXPECT_TRUE(KindedDb::has(*s.s, u"sys_UserTables.tdbt"));
    EXPECT_TRUE(KindedDb::has(*s.s, u"sys_UserColumns.tdbt"));
    if (db.type == dbtDbDirectory) {
      EXPECT_EQ(readAll(dir / "Iktato.tdbd"), tables::kControlFileText);
    } else {
      EXPECT_TRUE(ZazCompoundFileIntf::IsCompoundFile(db.location));
      EXPECT_FALSE(fs::exists(dir / "sys_UserTables.tdbt"));
    }
    ASSERT_EQ(createIktkonyvInCatalog(*s.s), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    EXPECT_GT(s->Catalog()->FindRltnIdx(u"Iktkonyv"), 2);
    EXPECT_TRUE(KindedDb::has(*s.s, u"Iktkonyv.tdbt"));
    EXPECT_EQ(s->CloseDb(), 0);
    EXPECT_FALSE(s->IsOpen());
  }
  // Both processes open the database (the child by its other name), which opens the register
  // from the table registry, and work on it at the same time; each appends 40 documents and
  // edits and deletes some of its own.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto work = [&](const String& Location, const std::string& Prefix) -> int {
    Session s;
    s->Catalog()->SetLocation(Location);
    if (s->OpenDb() != 0) return 10;
    const TVuvRltnIdx idx = s->Catalog()->FindRltnIdx(u"Iktkonyv");
    if (idx <= 0) {
      std::fprintf(stderr, "open: %s\n", rtl::toUtf8(s->Services()->LastErrorMsg()).c_str());
      return 11;
    }
    TVuvAccessor* a = s->Catalog()->GetAccessor(idx);
    for (int i = 1; i <= 40; ++i) {
      const std::string no = Prefix + std::to_string(1000 + i);
      if (appendDoc(*a, no, u"Tárgy ő " + rtl::fromUtf8(no)) != 0) return 12;
    }
    // Documents ending in 1 get a new subject, those ending in 2 are deleted.
    for (std::int16_t r = a->First(); r == 0;) {
      AnsiString no;
      a->GetAsString(2, no);
      if (no.rfind(Prefix, 0) == 0 && no.back() == '1') {
        if (a->Edit() != 0 || a->SetAsStringW(3, u"Módosítva", false) != 0 || a->Post() != 0) return 13;
      } else if (no.rfind(Prefix, 0) == 0 && no.back() == '2') {
        if (a->DeleteRecord() < 0) return 14;
        r = a->First();
        continue;
      }
      r = a->Next();
    }
    return s->CloseDb() == 0 ? 0 : 15;
  };
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(20);
    ::_exit(work(db.childLocation, "B-"));
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(work(db.location, "A-"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Reopened: 2 x (40 - 4 deleted) documents, the edited ones with their new subject.
  Session s;
  s->Catalog()->SetLocation(db.location);
  ASSERT_EQ(s->OpenDb(), 0);
  const TVuvRltnIdx idx = s->Catalog()->FindRltnIdx(u"Iktkonyv");
  ASSERT_GT(idx, 0);
  std::vector<std::string> expected;
  for (const std::string prefix : {"A-", "B-"})
    for (int i = 1; i <= 40; ++i) {
      const std::string no = prefix + std::to_string(1000 + i);
      if (no.back() == '2') continue;
      expected.push_back(no + "|" + (no.back() == '1' ? std::string("Módosítva") : "Tárgy ő " + no));
    }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(docs(*s->Catalog()->GetAccessor(idx)), expected);
  TVuvBaseTable* table = dynamic_cast<TVuvBaseTable*>(s->Catalog()->GetRelation(idx));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->RecordCount(), 72);
  EXPECT_EQ(s->CloseDb(), 0);
  if (db.type != dbtSingleFile) return;

  // A backup into a new container (".tdbd" added) opens as a database of its own.
  ASSERT_EQ(s->OpenDb(), 0);
  {
    ASSERT_GT(s->Catalog()->FindRltnIdx(u"Iktkonyv"), 0);
    s->Catalog()->BackupDatabase(dbtSingleFile, u16(dir / "mentes" / "Iktato2"));
    try {
      s->Catalog()->BackupDatabase(dbtSingleFile, u16(dir / "mentes" / "Iktato2.tdbd"));
      ADD_FAILURE();
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), engine::errAlreadyExists);
    }
    EXPECT_EQ(s->CloseDb(), 0);
    Session copy;
    copy->Catalog()->SetLocation(u16(dir / "mentes" / "Iktato2.tdbd"));
    ASSERT_EQ(copy->OpenDb(), 0);
    EXPECT_EQ(copy->Catalog()->DbManagementLevel(), tmlManaged);  // the registry went along
    const TVuvRltnIdx copied = copy->Catalog()->FindRltnIdx(u"Iktkonyv");
    ASSERT_GT(copied, 0);
    EXPECT_EQ(docs(*copy->Catalog()->GetAccessor(copied)), expected);
    EXPECT_EQ(copy->CloseDb(), 0);
  }
  // Compacting keeps every document and leaves the old container as the backup.
  ASSERT_EQ(s->OpenDb(), 0);
  EXPECT_EQ(s->Catalog()->CompressDatabase(), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  EXPECT_TRUE(fs::exists(dir / "Iktato.bak.tdbd"));
  const TVuvRltnIdx again = s->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  ASSERT_GT(again, 0);
  EXPECT_EQ(docs(*s->Catalog()->GetAccessor(again)), expected);
  EXPECT_EQ(s->CloseDb(), 0);
  // The table's files are inside the container; only lock files lie beside it.
  EXPECT_FALSE(fs::exists(dir / "Iktkonyv.tdbt"));
  ZazCompoundFileIntf check(u16(db.location));
  EXPECT_EQ(check.PerformCheck(), 0);
}

// The program's way: the catalog creates the tables of a managed database (a partner table
// and a register whose partner column must name a partner) and enters them into the
// registry (in a folder or in a single-file container); the table helper (a process of its own) and this process then open the database
// at the same time, append, edit and delete documents through the catalog's accessors, and a
// third session reopens everything.
TEST_P(EveryDatabaseKind, TwoProcessesWorkOnTablesTheCatalogCreated) {
  const KindedDb db = kindedDb(GetParam());
  {
    Session s;
    ASSERT_EQ(s->CreateDatabase(db.type, db.location, tmlManaged, temNone, u""), 0);
    s->Catalog()->SetLocation(db.location);
    ASSERT_EQ(s->OpenDb(), 0);
    TVuvCatalog& c = *s->Catalog();
    auto text = [](TVuvColumnDefs& Defs, const char16_t* Name, std::int16_t Type, std::int32_t Length) {
      Defs.Add(TVuvColumnDef::CreateStringColumnDef(Name, TVuvDataType::GetStringType(Type, false, Length, u"", 6), 0,
                                                    u""));
    };
    TVuvColumnDefs partner;
    text(partner, u"Kod", 1, 10);
    text(partner, u"Nev", 18, 40);
    TVuvNamedDefs partnerKeys;
    auto partnerKey = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
    partnerKey->AddColumnName(u"Kod");
    partnerKeys.Add(std::move(partnerKey));
    ASSERT_EQ(c.CreateTable(u"Partner", u"", temDefault, u"", 6, 100, partner, &partnerKeys, nullptr, nullptr, nullptr,
                            rfmAll),
              0)
        << rtl::toUtf8(s->Services()->LastErrorMsg());
    const TVuvRltnIdx p = c.AddTable(u"Partner", u"", 15, false);
    ASSERT_GT(p, 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    for (const auto& [kod, nev] : {std::pair{"P1", u"Kovács Ödön"}, std::pair{"P2", u"Szőke Tünde"}}) {
      TVuvAccessor& a = *c.GetAccessor(p);
      ASSERT_EQ(a.Append(), 0);
      a.SetAsStringA(1, kod, false);
      a.SetAsStringW(2, nev, false);
      ASSERT_EQ(a.Post(), 0);
    }
    TVuvColumnDefs register_;
    auto id = std::make_unique<TVuvRecordIdColumnDef>(u"Azon", TVuvDataType::GetDataType(9, false, 6), 0, u"");
    id->StartValue = 1;
    register_.Add(std::move(id));
    text(register_, u"Iktatoszam", 1, 20);
    text(register_, u"Targy", 18, 80);
    text(register_, u"PKod", 1, 10);
    TVuvNamedDefs keys;
    auto key = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
    key->AddColumnName(u"Iktatoszam");
    keys.Add(std::move(key));
    TVuvNamedDefs foreign;
    foreign.Add(TVuvForeignKeyDef::CreateStr(u"IratPartner", u"PKod", u"Partner", u"Kod", traNone, traNone));
    ASSERT_EQ(c.CreateTable(u"Iktkonyv", u"", temDefault, u"", 6, 1000, register_, &keys, nullptr, &foreign, nullptr,
                            rfmAll),
              0)
        << rtl::toUtf8(s->Services()->LastErrorMsg());
    ASSERT_GT(c.AddTable(u"Iktkonyv", u"", 15, false), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    EXPECT_EQ(s->CloseDb(), 0);
  }
  // Both sessions open the database (the helper through its control file): the registry
  // opens both tables in each.
  HelperProcess helper;
  ASSERT_EQ(helper.call("dbopen " + rtl::toUtf8(db.childLocation)), "ok 4");
  Session s;
  s->Catalog()->SetLocation(db.location);
  ASSERT_EQ(s->OpenDb(), 0);
  TVuvCatalog& c = *s->Catalog();
  const TVuvRltnIdx idx = c.FindRltnIdx(u"Iktkonyv");
  ASSERT_GT(idx, 0);
  TVuvAccessor& a = *c.GetAccessor(idx);
  // The helper's 40 documents are on their way while this session appends its own.
  auto subject = [](const std::string& No) { return "Tárgy_ő_" + No; };
  for (int i = 1; i <= 40; ++i) {
    const std::string no = "B-" + std::to_string(1000 + i);
    helper.send("dbappend Iktkonyv 2 " + no + " " + subject(no) + " P" + std::to_string(1 + i % 2));
  }
  for (int i = 1; i <= 40; ++i) {
    const std::string no = "A-" + std::to_string(1000 + i);
    ASSERT_EQ(a.Append(), 0);
    a.SetAsStringA(2, no, false);
    a.SetAsStringW(3, rtl::fromUtf8(subject(no)), false);
    a.SetAsStringA(4, i % 2 ? "P2" : "P1", false);
    ASSERT_EQ(a.Post(), 0) << no << ": " << rtl::toUtf8(s->Services()->LastErrorMsg());
  }
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(helper.answer(), "ok 0") << i;
  // A document naming no partner is refused in either process.
  EXPECT_EQ(helper.call("dbappend Iktkonyv 2 B-9999 Nincs P9").substr(0, 7), "err 179");
  ASSERT_EQ(a.Append(), 0);
  a.SetAsStringA(2, "A-9999", false);
  a.SetAsStringA(4, "P9", false);
  EXPECT_EQ(a.Post(), -179);
  a.Cancel();
  // Each edits the documents of its own ending in 1 and deletes those ending in 2.
  for (int i = 1; i <= 40; ++i) {
    const std::string b = "B-" + std::to_string(1000 + i);
    if (b.back() == '1') helper.send("dbedit Iktkonyv 2 " + b + " 3 Módosítva");
    if (b.back() == '2') helper.send("dbdelete Iktkonyv 2 " + b);
    const std::string no = "A-" + std::to_string(1000 + i);
    if (no.back() != '1' && no.back() != '2') continue;
    bool found = false;
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
      AnsiString text;
      a.GetAsString(2, text);
      if ((found = text == no)) break;
    }
    ASSERT_TRUE(found) << no;
    if (no.back() == '1') {
      ASSERT_EQ(a.Edit(), 0);
      a.SetAsStringW(3, u"Módosítva", false);
      ASSERT_EQ(a.Post(), 0);
    } else {
      ASSERT_EQ(a.DeleteRecord(), 0);
    }
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(helper.answer(), "ok 0") << i;
  EXPECT_EQ(helper.call("dbclose"), "ok");
  EXPECT_EQ(s->CloseDb(), 0);

  // Reopened: 2 x (40 - 4) documents, the edited ones with their new subject.
  Session again;
  again->Catalog()->SetLocation(db.location);
  ASSERT_EQ(again->OpenDb(), 0);
  const TVuvRltnIdx reopened = again->Catalog()->FindRltnIdx(u"Iktkonyv");
  ASSERT_GT(reopened, 0);
  std::vector<std::string> expected;
  for (const std::string prefix : {"A-", "B-"})
    for (int i = 1; i <= 40; ++i) {
      const std::string no = prefix + std::to_string(1000 + i);
      if (no.back() == '2') continue;
      expected.push_back(no + "|" + (no.back() == '1' ? std::string("Módosítva") : subject(no)));
    }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(docs(*again->Catalog()->GetAccessor(reopened)), expected);
  EXPECT_EQ(again->Catalog()->GetRelation(reopened)->RecordCount(), 72);
  EXPECT_EQ(again->CloseDb(), 0);
}

// ---- Writers killed at random moments ---------------------------------------------------------

// A helper that died by itself (as a writer of the kill loops might) makes the next command
// fail and its end is quiet: writing to its pipe neither kills the test nor ends the run.
TEST(HelperProcessTest, AHelperThatDiedRefusesCommandsWithoutEndingTheTest) {
  auto helper = std::make_unique<HelperProcess>();
  helper->send("die");
  EXPECT_EQ(helper->answer(), "eof");
  // Its answers can end before the process has let go of its end of the command pipe: the
  // refusal is certain only once the process is gone.
  ASSERT_TRUE(helper->waitExit(60000));
  EXPECT_THROW(helper->send("dbopen nowhere"), std::runtime_error);
  helper.reset();
  HelperProcess next;
  EXPECT_EQ(next.call("die"), "eof");
}

// The rounds of a kill loop: VELORIN_KILL_ROUNDS, two by default (a writer that died holding
// the write lock keeps the other waiting until its lock retries run out).
int killRounds() {
  const char* env = std::getenv("VELORIN_KILL_ROUNDS");
  return env && std::atoi(env) > 0 ? std::atoi(env) : 2;
}

// A long run (more rounds than the default) says each round it finished on stderr, so that a
// run that ends early shows how far it came.
void reportRound(const char* Loop, int Done, int Rounds) {
  if (Rounds > 2) std::fprintf(stderr, "[ %s ] round %d of %d done\n", Loop, Done, Rounds);
}

// A table of rows written ten to a transaction: a unique key, the key divided by 10 (the
// transaction it came in, indexed too) and a text that stays empty.
void createTetel(TVuvLocalSession& S) {
  TVuvCatalog& c = *S.Catalog();
  TVuvColumnDefs columns;
  columns.Add(u"Kulcs", TVuvDataType::GetDataType(16, false, 6), 0);
  columns.Add(u"Tetel", TVuvDataType::GetDataType(16, false, 6), 0);
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Szoveg", TVuvDataType::GetStringType(1, false, 60, u"", 6), 0, u""));
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Kulcs");
  keys.Add(std::move(primary));
  ASSERT_EQ(c.CreateTable(u"Tetel", u"", temNone, u"", 6, 1000, columns, &keys, nullptr, nullptr, nullptr, rfmAll), 0)
      << rtl::toUtf8(S.Services()->LastErrorMsg());
  const TVuvRltnIdx idx = c.AddTable(u"Tetel", u"", 15, false);
  ASSERT_GT(idx, 0) << rtl::toUtf8(S.Services()->LastErrorMsg());
  auto* table = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->CreateUserIndex(u"ByTetel", u"Tetel", false, 0, nullptr), 0)
      << rtl::toUtf8(S.Services()->LastErrorMsg());
}

// What a fresh session finds in the table after a round: every key with its transaction
// number, the check's findings, and whether a key came twice.
struct Found {
  std::map<std::int32_t, std::int32_t> rows;  // key -> its Tetel field
  std::vector<std::string> findings;
  std::vector<std::int32_t> twice;
  std::int32_t recordCount = 0;
};

Found openAndRead(const KindedDb& Db) {
  Found f;
  Session s;
  s->Catalog()->SetLocation(Db.location);
  const std::int16_t opened = s->OpenDb();
  EXPECT_EQ(opened, 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  if (opened != 0) return f;
  TVuvCatalog& c = *s->Catalog();
  const TVuvRltnIdx idx = c.FindRltnIdx(u"Tetel");
  EXPECT_GT(idx, 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  if (idx <= 0) return f;
  TVuvAccessor& a = *c.GetAccessor(idx);
  EXPECT_EQ(c.GetRelation(idx)->BeginRead(true), 0);
  for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
    AnsiString key, tetel;
    a.GetAsString(1, key);
    a.GetAsString(2, tetel);
    const std::int32_t k = std::stoi(key);
    if (!f.rows.emplace(k, std::stoi(tetel)).second) f.twice.push_back(k);
  }
  f.recordCount = c.GetRelation(idx)->RecordCount();
  c.GetRelation(idx)->EndRead();
  const std::vector<std::string> findings = testsupport::checkFindings(s, c, idx);
  f.findings.insert(f.findings.end(), findings.begin(), findings.end());
  EXPECT_EQ(s->CloseDb(), 0);
  if (Db.type == dbtSingleFile) {
    ZazCompoundFileIntf container(Db.location);
    EXPECT_EQ(container.PerformCheck(), 0) << "the container";
  }
  return f;
}

// Two processes write transactions of ten rows into one table at the same time; one of them is
// killed (SIGKILL) at a random moment (after a random number of rows and commits of both), the other goes on until it has committed two more
// transactions and is killed at a random moment too. The next session to open the database
// finds every transaction whole or not at all, every committed one there, each key once, and
// a table (and container) that check clean.
TEST_P(EveryDatabaseKind, WritersKilledInTheirTransactionsLeaveOnlyWholeCommittedOnes) {
  const KindedDb db = kindedDb(GetParam());
  {
    Session s;
    ASSERT_EQ(s->CreateDatabase(db.type, db.location, tmlManaged, temNone, u""), 0);
    s->Catalog()->SetLocation(db.location);
    ASSERT_EQ(s->OpenDb(), 0);
    createTetel(*s.s);
    if (HasFatalFailure()) return;
    ASSERT_EQ(s->CloseDb(), 0);
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const int rounds = killRounds();
  std::set<std::int32_t> whole;  // transactions (key / 10) found whole so far
  int confirmed = 0, refused = 0, killedInside = 0, killedAfterCommit = 0, undone = 0, done = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Writer {
      std::unique_ptr<HelperProcess> p;
      std::int32_t base = 0;
      std::set<int> committed;
      int lines = 0, rows = 0, commitsAfter = 0, linesAfter = 0;
      char last = 0;
      bool alive = true;
    } w[2];
    for (int k = 0; k < 2; ++k) {
      w[k].p = std::make_unique<HelperProcess>();
      w[k].base = round * 1000000 + k * 500000;
      ASSERT_EQ(w[k].p->call("dbopen " + rtl::toUtf8(db.location)).substr(0, 2), "ok");
    }
    for (int k = 0; k < 2; ++k) w[k].p->send("dbtxloop Tetel " + std::to_string(w[k].base) + " 100000 10");
    const int victim = static_cast<int>(rng() % 2), survivor = 1 - victim;
    const int killAfter = 1 + static_cast<int>(rng() % 60), survivorExtra = static_cast<int>(rng() % 30);
    // One line of a writer: a row posted, a transaction committed or one refused.
    auto take = [&](Writer& W, const std::string& Line) {
      ++W.lines;
      if (!w[victim].alive) ++W.linesAfter;
      W.last = Line[0];
      if (Line[0] == 'r') {
        ++W.rows;
      } else if (Line[0] == 'c') {
        W.committed.insert(std::stoi(Line.substr(2)));
        ++confirmed;
        if (!w[victim].alive) ++W.commitsAfter;
      } else if (Line[0] == 'a') {
        ++refused;
      } else {
        ADD_FAILURE() << "a writer ended: " << Line;
      }
    };
    auto killWriter = [&](Writer& W) {
      W.p->kill();
      W.alive = false;
      // What it said before it died and the test had not read yet.
      for (std::string line; W.p->lineNow(line);)
        if (line.size() > 2 && line[1] == ' ') take(W, line);
      if (W.last == 'c') ++killedAfterCommit;
      else ++killedInside;
    };
    while (w[0].alive || w[1].alive) {
      pollfd fds[2];
      int n = 0;
      for (auto& each : w)
        if (each.alive) fds[n++] = pollfd{each.p->outputFd(), POLLIN, 0};
      // A guard against a hung writer, not a pause: lines arrive as the writers work.
      ASSERT_GT(::poll(fds, static_cast<nfds_t>(n), 120000), 0) << "no writer made progress";
      for (int k = 0; k < 2; ++k) {
        Writer& each = w[k];
        std::string line;
        while (each.alive && each.p->lineNow(line)) take(each, line);
        if (each.alive && each.p->ended()) FAIL() << "writer " << k << " died by itself";
      }
      if (HasFailure()) return;
      if (w[victim].alive && w[0].lines + w[1].lines >= killAfter) killWriter(w[victim]);
      if (!w[victim].alive && w[survivor].alive && w[survivor].commitsAfter >= 2 &&
          w[survivor].linesAfter >= survivorExtra)
        killWriter(w[survivor]);
    }

    const Found found = openAndRead(db);
    EXPECT_EQ(found.findings, std::vector<std::string>{});
    EXPECT_EQ(found.twice, std::vector<std::int32_t>{});
    EXPECT_EQ(found.recordCount, static_cast<std::int32_t>(found.rows.size()));
    std::map<std::int32_t, int> perTransaction;
    for (const auto& [key, tetel] : found.rows) {
      EXPECT_EQ(tetel, key / 10) << "key " << key;
      ++perTransaction[key / 10];
    }
    for (const auto& [tx, count] : perTransaction) EXPECT_EQ(count, 10) << "transaction " << tx << " is partial";
    for (const Writer& each : w) {
      for (int t : each.committed)
        EXPECT_EQ(perTransaction.count(each.base / 10 + t), 1u) << "committed transaction " << t << " of " << each.base;
      // Nothing beyond the transaction the writer was in when it died.
      const int started = each.rows / 10 + 1;
      for (const auto& [tx, count] : perTransaction) {
        if (tx >= each.base / 10 && tx < each.base / 10 + 50000) {
          EXPECT_LE(tx - each.base / 10, started) << tx;
        }
      }
      for (int t = 0; t <= started; ++t) {
        if (!each.committed.count(t) && each.rows > t * 10 && !perTransaction.count(each.base / 10 + t)) ++undone;
      }
    }
    for (std::int32_t tx : whole) EXPECT_EQ(perTransaction.count(tx), 1u) << "transaction " << tx << " was lost";
    for (const auto& [tx, count] : perTransaction)
      if (count == 10) whole.insert(tx);
    ++done;
    reportRound("kill loop", done, rounds);
    if (HasFailure()) break;
  }
  std::printf("[ kill loop ] %d rounds: %d commits confirmed, %d transactions whole, %d kills inside a transaction, "
              "%d right after a commit, %d begun transactions undone, %d refused and tried again\n",
              done, confirmed, static_cast<int>(whole.size()), killedInside, killedAfterCommit, undone, refused);
}

// A writer that posts without a pause keeps its write lock; it writes its pages every window
// (into the container of a single-file database, which commits them whole). Killed after a
// random number of posts, round after round (VELORIN_KILL_ROUNDS): every post a window wrote
// before the kill is there, nothing but whole posts it made is there, and the table and the
// container check clean.
TEST_P(EveryDatabaseKind, ABusyWriterKilledKeepsWhatItsWindowsWrote) {
  const KindedDb db = kindedDb(GetParam());
  {
    Session s;
    ASSERT_EQ(s->CreateDatabase(db.type, db.location, tmlManaged, temNone, u""), 0);
    s->Catalog()->SetLocation(db.location);
    ASSERT_EQ(s->OpenDb(), 0);
    createTetel(*s.s);
    if (HasFatalFailure()) return;
    ASSERT_EQ(s->CloseDb(), 0);
  }
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const int rounds = killRounds();
  std::set<std::int32_t> kept;  // every post known to be in the table
  long long confirmed = 0, windowed = 0, found = 0;
  int done = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int32_t base = round * 1000000;
    std::int32_t written = base - 1, last = base - 1;
    {
      HelperProcess writer;
      ASSERT_EQ(writer.call("dbopen " + rtl::toUtf8(db.location)).substr(0, 2), "ok");
      writer.send("dbposts Tetel " + std::to_string(base));
      // The kill comes after a random number of confirmed posts; the posts confirmed after
      // those and before the kill are read from the pipe afterwards.
      const int before = 1 + static_cast<int>(rng() % 3000);
      long long windows = -1;
      auto take = [&](const std::string& Line) {
        const auto blank = Line.find(' ', 2);
        last = std::stoi(Line.substr(2, blank - 2));
        const long long w = std::stoll(Line.substr(blank + 1));
        // A window that wrote at the end of a post wrote that post and every one before it.
        if (windows >= 0 && w > windows) written = last;
        windows = w;
        ++confirmed;
      };
      for (int n = 0; n < before; ++n) {
        const std::string line = writer.answer(120000);
        ASSERT_EQ(line.substr(0, 2), "p ") << line;
        take(line);
      }
      writer.kill();
      for (std::string line; writer.lineNow(line);)
        if (line.substr(0, 2) == "p " && line.find(' ', 2) != std::string::npos) take(line);
    }
    for (std::int32_t key = base; key <= written; ++key) kept.insert(key);
    windowed += written - base + 1;
    const Found f = openAndRead(db);
    EXPECT_EQ(f.findings, std::vector<std::string>{});
    EXPECT_EQ(f.twice, std::vector<std::int32_t>{});
    EXPECT_EQ(f.recordCount, static_cast<std::int32_t>(f.rows.size()));
    for (std::int32_t key : kept) EXPECT_TRUE(f.rows.count(key)) << "post " << key << " lost";
    for (const auto& [key, tetel] : f.rows) {
      EXPECT_EQ(tetel, key / 10) << "key " << key;
      // Nothing but the writer's posts: those it confirmed, and at most the one it was making.
      if (key >= base) {
        EXPECT_LE(key, last + 1);
      } else {
        EXPECT_TRUE(kept.count(key)) << key;
      }
      if (key >= base) ++found;
      kept.insert(key);
    }
    ++done;
    reportRound("busy writer", done, rounds);
    if (HasFailure()) break;
  }
  std::printf("[ busy writer ] %d rounds: %lld posts confirmed, %lld written by a window before the kill, %lld found\n",
              done, confirmed, windowed, found);
}

INSTANTIATE_TEST_SUITE_P(LocalSessionDatabase, EveryDatabaseKind,
                         ::testing::Values(DbKind::Directory, DbKind::SingleFile),
                         [](const ::testing::TestParamInfo<DbKind>& Info) {
                           return Info.param == DbKind::Directory ? "Directory" : "SingleFile";
                         });

// Two containers in one folder, each with a table of the same name: every table's lock and
// record-move files lie beside its container, named after the container ("Elso!Iktkonyv.tdbl"),
// so they never meet; a transaction's log lies inside the container under the same kind of
// name, and the log of a table named with a folder lies beside that table.
TEST(LocalSessionDatabase, SingleFileTablesNameLockFilesAndLogsAfterTheirContainer) {
  const fs::path dir = testsupport::testDir("ls1_");
  ZazCompoundFileIntf(u16(dir / "Elso.tdbd")).NewFile();
  ZazCompoundFileIntf(u16(dir / "Masodik.tdbd")).NewFile();
  Session a, b;
  a->Catalog()->SetLocation(u16(dir / "Elso.tdbd"));
  b->Catalog()->SetLocation(u16(dir / "Masodik.tdbd"));
  ASSERT_EQ(a->OpenDb(), 0);
  ASSERT_EQ(b->OpenDb(), 0);
  createIktkonyv(*a.s);
  createIktkonyv(*b.s);
  const TVuvRltnIdx ia = a->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  const TVuvRltnIdx ib = b->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  ASSERT_GT(ia, 0) << rtl::toUtf8(a->Services()->LastErrorMsg());
  ASSERT_GT(ib, 0) << rtl::toUtf8(b->Services()->LastErrorMsg());
  for (const char* name : {"Elso!Iktkonyv.tdbl", "Masodik!Iktkonyv.tdbl"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_FALSE(fs::exists(dir / "Iktkonyv.tdbl"));
  // A table named with its folder lives outside the container; its lock file still carries
  // the container's name, its log lies beside it.
  fs::create_directories(dir / "kulso");
  {
    TVuvBaseTable t(a->Services());
    t.SetFileName(u16(dir / "kulso" / "Aktak.tdbt"));
    t.SetLevel(6);
    ASSERT_EQ(t.AddColumn(u"Szam", 16, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(a->Services()->OSFileSystem(), nullptr, nullptr, nullptr), 0);
    t.Close();
  }
  const TVuvRltnIdx outside = a->Catalog()->OpenTable(u16(dir / "kulso" / "Aktak.tdbt"), u"", 15, true, false, false);
  ASSERT_GT(outside, 0) << rtl::toUtf8(a->Services()->LastErrorMsg());
  EXPECT_TRUE(fs::exists(dir / "Elso!Aktak.tdbl"));

  ZazFileSystem* inside = a->Services()->DataFileSystem();
  ASSERT_EQ(a->Catalog()->BeginTransaction(), 0);
  ASSERT_EQ(appendDoc(*a->Catalog()->GetAccessor(ia), "T-1", u"Tranzakció"), 0);
  {
    TVuvRelation& t = *a->Catalog()->GetRelation(outside);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.RecordSize()), 0);
    t.SetInt32(record.data(), 1, 7, false);
    TVuvBlobDataList blobs;
    ASSERT_EQ(t.BeginWrite(true), 0);
    EXPECT_GT(t.AppendRecord(record.data(), blobs), 0);
    t.EndWrite();
  }
  EXPECT_TRUE(inside->FileExists(u"Elso!Iktkonyv.tdbr"));
  EXPECT_FALSE(inside->FileExists(u"Iktkonyv.tdbr"));
  EXPECT_FALSE(fs::exists(dir / "Elso!Iktkonyv.tdbr"));
  EXPECT_TRUE(fs::exists(dir / "kulso" / "Aktak.tdbr"));
  ASSERT_EQ(a->Catalog()->EndTransaction(true), 0) << rtl::toUtf8(a->Services()->LastErrorMsg());
  EXPECT_FALSE(inside->FileExists(u"Elso!Iktkonyv.tdbr"));
  EXPECT_FALSE(fs::exists(dir / "kulso" / "Aktak.tdbr"));
  EXPECT_EQ(a->CloseDb(), 0);
  EXPECT_EQ(b->CloseDb(), 0);
  for (const char* name : {"Elso!Iktkonyv.tdbl", "Elso!Iktkonyv.tdbv", "Masodik!Iktkonyv.tdbl", "Elso!Aktak.tdbl"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST(LocalSessionDatabase, OpeningRefusalsAndMissingLanguageObjects) {
  const fs::path dir = testsupport::testDir("ls_");
  // A process without the query layer: this program registers it, so the test takes it away
  // for its own duration.
  struct WithoutQueryLayer {
    storage::QueryLanguages saved = storage::queryLanguages();
    WithoutQueryLayer() { storage::queryLanguages() = storage::QueryLanguages(); }
    ~WithoutQueryLayer() { storage::queryLanguages() = saved; }
  } withoutQueryLayer;
  Session s;
  EXPECT_NE(s->Services()->StationId(), 0u);
  EXPECT_EQ(s->ConnectionId(), static_cast<std::int32_t>(s->Services()->StationId()));
  EXPECT_EQ(s->Services()->StationName(), UIntToStr(s->Services()->StationId()));
  EXPECT_EQ(GetLocalSession(s.handle), s.s);
  s->Catalog()->SetLocation(u16(dir / "nincs.dat"));
  EXPECT_EQ(s->OpenDb(), -37);
  EXPECT_FALSE(s->IsOpen());
  // A name without extension that is nothing yet names a single-file database, which is missing.
  s->Catalog()->SetLocation(u16(dir / "egyfajl"));
  EXPECT_EQ(s->OpenDb(), -37);
  EXPECT_NE(s->Services()->LastErrorMsg().find(u"egyfajl.tdbd"), String::npos);
  EXPECT_FALSE(s->IsOpen());
  // Without a query layer the compiler is missing, and the session says so.
  ASSERT_EQ(s->Compiler(), nullptr);
  TTplUnitList units;
  try {
    s->CompileProgram(units, u"", u"");
    ADD_FAILURE() << "no error";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 187);
    EXPECT_NE(e.Message().find(u"procedural language"), String::npos);
  }
  // A session that is open refuses to create a database.
  s->Catalog()->SetLocation(u16(dir));
  ASSERT_EQ(s->OpenDb(), 0);
  EXPECT_THROW(s->CreateDatabase(dbtDbDirectory, u16(dir / "masik"), tmlUnmanaged, temNone, u""), Exception);
  s->CloseDb();
}

TEST_P(EveryDatabaseKind, AManagedDatabaseWhoseRegistryCannotBeMadeIsReportedAndRemoved) {
  const KindedDb db = kindedDb(GetParam());
  Session s;
  // A key with a cipher that cannot be made: the first registry table is refused.
  const std::int16_t r = s->CreateDatabase(db.type, db.location, tmlManaged, temBlowfish, u"");
  EXPECT_LT(r, 0);
  EXPECT_EQ(s->Services()->LastErrorCode(), -r);
  // The message is the refusal's own, as it was recorded.
  EXPECT_EQ(s->Services()->LastErrorMsg(), EngineMessage(-r)) << rtl::toUtf8(s->Services()->LastErrorMsg());
  EXPECT_FALSE(s->IsOpen());
  if (db.type == dbtDbDirectory) {
    EXPECT_FALSE(fs::exists(db.dir / "sys_UserTables.tdbt"));
    EXPECT_FALSE(fs::exists(db.dir / "sys_UserColumns.tdbt"));
  } else {
    // The container was made for the database, so it goes whole, with nothing beside it.
    EXPECT_TRUE(fs::is_empty(db.dir));
  }
}

// A single-file database is a new container: ".tdbd" is added to a name without extension,
// its folder is made, and a name that exists already (a file or a folder) gives -54 with
// nothing recorded. Unmanaged it holds nothing; managed, its table registry.
TEST(LocalSessionDatabase, CreatingSingleFileDatabases) {
  const fs::path dir = testsupport::testDir("ls1_");
  Session s;
  s->Services()->SetLastError(0, u"");
  ASSERT_EQ(s->CreateDatabase(dbtSingleFile, u16(dir / "uj" / "melyebb" / "Ures"), tmlUnmanaged, temNone, u""), 0);
  const fs::path made = dir / "uj" / "melyebb" / "Ures.tdbd";
  ASSERT_TRUE(fs::exists(made));
  EXPECT_EQ(fs::file_size(made), static_cast<std::uintmax_t>(kCompoundNewFileSize));
  EXPECT_EQ(s->CreateDatabase(dbtSingleFile, u16(dir / "uj" / "melyebb" / "Ures"), tmlUnmanaged, temNone, u""), -54);
  fs::create_directories(dir / "mappa.tdbd");
  EXPECT_EQ(s->CreateDatabase(dbtSingleFile, u16(dir / "mappa.tdbd"), tmlManaged, temNone, u""), -54);
  touch(dir / "nem_tarolo.db");
  EXPECT_EQ(s->CreateDatabase(dbtSingleFile, u16(dir / "nem_tarolo.db"), tmlUnmanaged, temNone, u""), -54);
  EXPECT_EQ(readAll(dir / "nem_tarolo.db"), "x");
  EXPECT_EQ(s->Services()->LastErrorCode(), 0);
  EXPECT_FALSE(s->IsOpen());
  // Opened by its name without extension: unmanaged and empty.
  s->Catalog()->SetLocation(u16(dir / "uj" / "melyebb" / "Ures"));
  ASSERT_EQ(s->OpenDb(), 0);
  EXPECT_EQ(s->Services()->DatabaseType(), dbtSingleFile);
  EXPECT_EQ(s->Catalog()->DbManagementLevel(), tmlUnmanaged);
  EXPECT_FALSE(KindedDb::has(*s.s, u"sys_UserTables.tdbt"));
  EXPECT_EQ(s->CloseDb(), 0);
  // Managed and enciphered: the registry opens with the database's key only.
  ASSERT_EQ(s->CreateDatabase(dbtSingleFile, u16(dir / "Titkos.tdbd"), tmlManaged, temRijndael, u"kulcs"), 0)
      << rtl::toUtf8(s->Services()->LastErrorMsg());
  s->Catalog()->SetLocation(u16(dir / "Titkos.tdbd"));
  s->Catalog()->SetKey(u"kulcs");
  ASSERT_EQ(s->OpenDb(), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  EXPECT_EQ(s->Catalog()->DbManagementLevel(), tmlManaged);
  EXPECT_EQ(s->Catalog()->FindRltnIdx(u"sys_UserColumns"), 2);
  EXPECT_EQ(s->CloseDb(), 0);
  s->Catalog()->SetKey(u"rossz");
  EXPECT_THROW(s->OpenDb(), EVuvEngine);
  EXPECT_EQ(s->Services()->LastErrorCode(), engine::errInvalidCredentials);
  s->CloseDb();
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir)) beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"uj", "mappa.tdbd", "nem_tarolo.db", "Titkos.tdbd"}));
}

// The sessions of one process share one open container: it is registered with the page
// manager once, each session takes it and gives it back, and the last one closes it. A
// session that wants the container for itself alone while another has it open, or that
// wants a share of one held exclusively, is refused with 130.
TEST(LocalSessionDatabase, SessionsOfOneProcessShareTheOpenContainer) {
  const fs::path dir = testsupport::testDir("ls1_");
  const String location = u16(dir / "Kozos.tdbd");
  Session setup;
  ASSERT_EQ(setup->CreateDatabase(dbtSingleFile, location, tmlUnmanaged, temNone, u""), 0);
  setup->Catalog()->SetLocation(location);
  ASSERT_EQ(setup->OpenDb(), 0);
  createIktkonyv(*setup.s);
  EXPECT_EQ(setup->CloseDb(), 0);
  EXPECT_EQ(GetPageManager()->GetFileSystem(location), nullptr);

  Session a, b, c;
  a->Catalog()->SetLocation(location);
  fs::create_directories(dir / "al");
  b->Catalog()->SetLocation(u16(dir / "al" / ".." / "Kozos.tdbd"));  // the same container, spelt otherwise
  ASSERT_EQ(a->OpenDb(), 0);
  ASSERT_EQ(b->OpenDb(), 0);
  EXPECT_EQ(a->Services()->DataFileSystem(), b->Services()->DataFileSystem());
  auto* shared = dynamic_cast<ZazCompoundFileIntf*>(a->Services()->DataFileSystem());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Impl()->ClientCount(), 1);  // one client: the registered interface
  c->Catalog()->SetLocation(location);
  c->Catalog()->SetExclusive(true);
  EXPECT_EQ(c->OpenDb(), -130);
  EXPECT_EQ(c->Services()->LastErrorCode(), engine::errFileInUse);
  EXPECT_FALSE(c->IsOpen());

  // Both sessions work on one table through the one container: what one stores the other
  // reads at its next lock.
  const TVuvRltnIdx ia = a->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  const TVuvRltnIdx ib = b->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  ASSERT_GT(ia, 0) << rtl::toUtf8(a->Services()->LastErrorMsg());
  ASSERT_GT(ib, 0) << rtl::toUtf8(b->Services()->LastErrorMsg());
  ASSERT_EQ(appendDoc(*a->Catalog()->GetAccessor(ia), "K-1", u"Első"), 0);
  ASSERT_EQ(appendDoc(*b->Catalog()->GetAccessor(ib), "K-2", u"Második"), 0);
  const std::vector<std::string> both{"K-1|Első", "K-2|Második"};
  for (auto [session, idx] : {std::pair{a.s, ia}, std::pair{b.s, ib}}) {
    TVuvRelation& t = *session->Catalog()->GetRelation(idx);
    ASSERT_EQ(t.WaitRead(), 0);
    EXPECT_EQ(docs(*session->Catalog()->GetAccessor(idx)), both);
    t.EndRead();
  }

  // The first to leave gives its share back; the container stays open for the other.
  EXPECT_EQ(a->CloseDb(), 0);
  EXPECT_TRUE(shared->IsOpen());
  EXPECT_EQ(docs(*b->Catalog()->GetAccessor(ib)).size(), 2u);
  EXPECT_EQ(b->CloseDb(), 0);
  EXPECT_EQ(GetPageManager()->GetFileSystem(location), nullptr);

  // Held exclusively, the container is shared with nobody; released, it opens again.
  ASSERT_EQ(c->OpenDb(), 0);
  EXPECT_EQ(a->OpenDb(), -130);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_EQ(c->CloseDb(), 0);
  ASSERT_EQ(a->OpenDb(), 0);
  const TVuvRltnIdx again = a->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false);
  ASSERT_GT(again, 0);
  EXPECT_EQ(docs(*a->Catalog()->GetAccessor(again)).size(), 2u);
  EXPECT_EQ(a->CloseDb(), 0);
  EXPECT_EQ(ZazCompoundFileIntf(location).PerformCheck(), 0);
}

// Two sessions of one process in two threads write at the same time through the container
// they share, each into a table of its own and both into a common one. Both open the common
// table while its system indexes are not built yet.
TEST(LocalSessionDatabase, SessionsInTwoThreadsWriteThroughTheSharedContainer) {
  const fs::path dir = testsupport::testDir("ls1_");
  const String location = u16(dir / "Szalak.tdbd");
  {
    Session setup;
    ASSERT_EQ(setup->CreateDatabase(dbtSingleFile, location, tmlManaged, temNone, u""), 0);
    setup->Catalog()->SetLocation(location);
    ASSERT_EQ(setup->OpenDb(), 0);
    for (const char16_t* name : {u"Elso", u"Masodik", u"Kozos"}) {
      TVuvBaseTable t(setup->Services());
      t.SetFileName(String(name) + u".tdbt");
      t.SetLevel(6);
      ASSERT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Iktatoszam", 1, 20, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Targy", 18, 80, 0, u"", u""), 0);
      ASSERT_EQ(t.AddColumn(u"Partner", 1, 40, 0, u"", u""), 0);
      ASSERT_EQ(t.NewFile(setup->Services()->DataFileSystem(), nullptr, nullptr, nullptr), 0);
      t.Close();
    }
    EXPECT_EQ(setup->CloseDb(), 0);
  }
  Session a, b;
  a->Catalog()->SetLocation(location);
  b->Catalog()->SetLocation(location);
  ASSERT_EQ(a->OpenDb(), 0);
  ASSERT_EQ(b->OpenDb(), 0);
  ASSERT_EQ(a->Services()->DataFileSystem(), b->Services()->DataFileSystem());
  auto work = [](TVuvLocalSession* S, const char16_t* Own, const std::string& Prefix, int* Failures) {
    const TVuvRltnIdx own = S->Catalog()->OpenTable(Own, u"", 15, true, false, false);
    const TVuvRltnIdx common = S->Catalog()->OpenTable(u"Kozos", u"", 15, true, false, false);
    if (own <= 0 || common <= 0) {
      std::fprintf(stderr, "open: %d %d %s\n", own, common, rtl::toUtf8(S->Services()->LastErrorMsg()).c_str());
      ++*Failures;
      return;
    }
    for (int i = 1; i <= 150; ++i) {
      const std::string no = Prefix + std::to_string(i);
      if (appendDoc(*S->Catalog()->GetAccessor(own), no, u"Saját") != 0) ++*Failures;
      if (i % 3 == 0 && appendDoc(*S->Catalog()->GetAccessor(common), no, u"Közös") != 0) ++*Failures;
    }
  };
  int failuresA = 0, failuresB = 0;
  std::thread ta(work, a.s, u"Elso", "A-", &failuresA);
  std::thread tb(work, b.s, u"Masodik", "B-", &failuresB);
  ta.join();
  tb.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  EXPECT_EQ(a->CloseDb(), 0);
  EXPECT_EQ(b->CloseDb(), 0);

  Session s;
  s->Catalog()->SetLocation(location);
  ASSERT_EQ(s->OpenDb(), 0);
  std::map<std::string, std::size_t> counts;
  for (const char16_t* name : {u"Elso", u"Masodik", u"Kozos"}) {
    const TVuvRltnIdx idx = s->Catalog()->OpenTable(name, u"", 15, true, false, false);
    ASSERT_GT(idx, 0);
    counts[rtl::toUtf8(name)] = docs(*s->Catalog()->GetAccessor(idx)).size();
  }
  EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"Elso", 150}, {"Masodik", 150}, {"Kozos", 100}}));
  EXPECT_EQ(s->CloseDb(), 0);
  EXPECT_EQ(ZazCompoundFileIntf(location).PerformCheck(), 0);
}

TEST_P(EveryDatabaseKind, DeleteDatabaseRemovesOnlyItsOwnFiles) {
  const bool single = GetParam() == DbKind::SingleFile;
  const fs::path dir = testsupport::testDir("ls_") / "Torlendo";
  const String location = single ? u16(dir / "Torlendo.tdbd") : u16(dir);
  Session s;
  ASSERT_EQ(s->CreateDatabase(single ? dbtSingleFile : dbtDbDirectory, location, tmlUnmanaged, temNone, u""), 0);
  s->Catalog()->SetLocation(location);
  ASSERT_EQ(s->OpenDb(), 0);
  createIktkonyv(*s.s);
  ASSERT_GT(s->Catalog()->OpenTable(u"Iktkonyv", u"", 15, true, false, false), 0);  // its index files too
  s->CloseDb();
  ASSERT_TRUE(fs::exists(dir / "Torlendo.tdbd"));
  touch(dir / "level.txt");
  fs::create_directories(dir / "mentes");
  touch(dir / "mentes" / "Iktkonyv.tdbt");
  ASSERT_EQ(s->DeleteDatabase(location, u""), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(fs::relative(e.path(), dir).string());
  EXPECT_EQ(left, (std::set<std::string>{"level.txt", "mentes", "mentes/Iktkonyv.tdbt"}));
  EXPECT_FALSE(s->IsOpen());
}

}  // namespace

// A database named by a path relative to the current folder: creating it, its tables and its
// rows works as with the absolute path, and a later change of the current folder does not
// lead the open session astray.
TEST_P(EveryDatabaseKind, ARelativeDatabasePathWorksLikeTheAbsoluteOne) {
  const fs::path home = testsupport::testDir("rel_");
  const fs::path before = fs::current_path();
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};
  fs::current_path(home);
  const bool single = GetParam() == DbKind::SingleFile;
  const String relative = single ? u"run/db.tdbd" : u"run/db";
  {
    Session s;
    ASSERT_EQ(s->CreateDatabase(single ? dbtSingleFile : dbtDbDirectory, relative, tmlManaged, temNone, u""), 0)
        << rtl::toUtf8(s->Services()->LastErrorMsg());
    s->Catalog()->SetLocation(relative);
    ASSERT_EQ(s->OpenDb(), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    ASSERT_EQ(createIktkonyvInCatalog(*s.s), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    fs::current_path(before);  // the session keeps the folder it opened
    TVuvAccessor& a = *s->Catalog()->GetAccessor(s->Catalog()->FindRltnIdx(u"Iktkonyv"));
    ASSERT_EQ(appendDoc(a, "R-1", u"Relatív"), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
    EXPECT_EQ(s->CloseDb(), 0);
  }
  fs::current_path(home);
  Session s;
  s->Catalog()->SetLocation(relative);
  ASSERT_EQ(s->OpenDb(), 0) << rtl::toUtf8(s->Services()->LastErrorMsg());
  const TVuvRltnIdx idx = s->Catalog()->FindRltnIdx(u"Iktkonyv");
  ASSERT_GT(idx, 0);
  EXPECT_EQ(docs(*s->Catalog()->GetAccessor(idx)), std::vector<std::string>{"R-1|Relatív"});
  EXPECT_EQ(s->CloseDb(), 0);
  EXPECT_TRUE(fs::exists(home / "run" / (single ? "db.tdbd" : "db")));
}
