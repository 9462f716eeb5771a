// Storing registrations: registry numbers under the book row's lock (also with four
// workstations storing at once), follow-ups, the refusal of numbers past seven digits, the copy
// of a session's rows into the book, and entry sessions of two workstations side by side.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "app/registration/EntryFiles.h"
#include "app/registration/EntrySession.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/RegistryNumbers.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/ShortFolder.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;
using entrytest::Workstation;

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

using testsupport::ShortFolder;

// Passed to PostRegistration as the callback that fills the new row. It sets only title and type,
// so the registry number and its parts that the tests read back come from the store itself.
void fillTitle(TVuvTable& Ikt) {
  Ikt.FieldByName(u"CIM")->SetAsString(u"Levél");
  Ikt.FieldByName(u"TIP")->SetAsString(u"Bejövő");
}

// A null predecessor asks for a new main number, so the result has sub-number 1. The last argument
// is the search-error callback, which is left out here.
TRegistrationNumber storeNew(Workstation& W) {
  return PostRegistration(W.Tables(), u"Könyv", nullptr, fillTitle, nullptr);
}

// Reads the book's counter, the last main number taken. FindBookRow has to run first, because it
// puts Iktkonyv on the book's row and the field is read from the current row. The call therefore
// moves that table's position.
std::int64_t lastMain(Workstation& W) {
  EXPECT_TRUE(FindBookRow(*W.Tables().Iktkonyv, u"Könyv", nullptr));
  return W.Tables().Iktkonyv->FieldByName(u"UTFOSZ")->AsLargeInt();
}

// Counts by walking the table, so a filter in force limits the count. The refresh comes first to
// take in rows written through other connections. Afterwards the table stands past its last row,
// so a caller must position it again before reading fields.
int rowsOf(TVuvTable& Table) {
  Table.Refresh();
  int n = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) ++n;
  return n;
}

// SetUp only names the folder. Each test creates the book itself, with the counter or prefix it
// needs, before it opens a Workstation on that folder.
class EntryStore : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = testsupport::testDir("entry"); }
  // LastMain is the number already used, not the next one: 123455 makes the first stored
  // registration number 123456.
  void makeBook(std::int64_t LastMain = 0) {
    entrytest::MakeFolderWithBook(folder_, u"Könyv", u"IK", u"24", u"ABCDEFGHIJK_7", LastMain);
  }
  fs::path folder_;
};

TEST_F(EntryStore, NewDocumentsTakeTheNextMainNumber) {
  makeBook();
  Workstation w(folder_, u"Könyv");
  const TRegistrationNumber first = storeNew(w);
  EXPECT_EQ(first.Text, u"IK-0000001-0000001-24");
  EXPECT_EQ(lastMain(w), 1);
  EXPECT_EQ(storeNew(w).Text, u"IK-0000002-0000001-24");
  EXPECT_EQ(lastMain(w), 2);
  TVuvTable& ikt = *w.Tables().Ikt;
  // The check also puts the table on the row it finds. The field reads below depend on that, since
  // the registration stored last was number 2.
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000001-24"));
  EXPECT_EQ(ikt.FieldByName(u"ELOT")->AsString(), u"IK");
  EXPECT_EQ(ikt.FieldByName(u"FOSZ")->AsFloat(), 1.0);
  EXPECT_EQ(ikt.FieldByName(u"ALSZ")->AsFloat(), 1.0);
  EXPECT_EQ(ikt.FieldByName(u"UTOT")->AsString(), u"24");
  EXPECT_EQ(ikt.FieldByName(u"CIM")->AsString(), u"Levél");
}

// The counter goes from 123455 to 123456, and the text pads it to seven digits as 0123456.
TEST_F(EntryStore, SevenDigitMainNumbers) {
  makeBook(123455);
  Workstation w(folder_, u"Könyv");
  EXPECT_EQ(storeNew(w).Text, u"IK-0123456-0000001-24");
  EXPECT_EQ(storeNew(w).Text, u"IK-0123457-0000001-24");
}

TEST_F(EntryStore, AMainNumberPastSevenDigitsIsRefusedBeforeItIsTaken) {
  // One number is left below the limit. The first registration takes 9999999, and the second would
  // need 10000000, which has eight digits.
  makeBook(9999998);
  Workstation w(folder_, u"Könyv");
  EXPECT_EQ(storeNew(w).Text, u"IK-9999999-0000001-24");
  try {
    storeNew(w);
    FAIL() << "no refusal";
  } catch (const ERegistrationRefused& e) {
    EXPECT_EQ(e.Message(), MainNumberTooLargeMessage(10000000));
    EXPECT_EQ(e.Caption, u"Hiba történt:");
  }
  // The refused attempt left no trace: the counter still names the last number stored and the
  // table has one row. Raising the counter before checking the limit would break this.
  EXPECT_EQ(lastMain(w), 9999999);
  EXPECT_EQ(rowsOf(*w.Tables().Ikt), 1);
  // Foreseeing a number applies the same limit as storing, so a caller can be refused before there
  // is anything to store.
  EXPECT_THROW(ForeseeNumber(w.Tables(), nullptr), ERegistrationRefused);
}

TEST_F(EntryStore, ANumberAlreadyStoredIsSkipped) {
  makeBook();
  Workstation w(folder_, u"Könyv");
  // A registration written without raising the book's counter (by a program that took no lock).
  TVuvTable& ikt = *w.Tables().Ikt;
  // The counter says 0 while number 1 is already stored. Only ISZ is filled, so the clash can be
  // found only by the full registry number and not by the FOSZ field. The store moves on to 2 and
  // writes 2 to the counter.
  ikt.Insert();
  ikt.FieldByName(u"ISZ")->SetAsString(u"IK-0000001-0000001-24");
  ikt.Post();
  EXPECT_EQ(storeNew(w).Text, u"IK-0000002-0000001-24");
  EXPECT_EQ(lastMain(w), 2);
}

TEST_F(EntryStore, FollowUpsTakeTheNextSubNumberAndLeaveTheCounter) {
  makeBook(4);
  Workstation w(folder_, u"Könyv");
  const TRegistrationNumber five = storeNew(w);
  ASSERT_EQ(five.Text, u"IK-0000005-0000001-24");
  TPredecessor before;
  // Splits the stored number into its parts: IK-0000005-0000001-24 gives prefix IK, main 5, sub 1
  // and suffix 24. The table must come back unfiltered, or later work on it would miss rows.
  ASSERT_TRUE(ReadPredecessor(*w.Tables().Ikt, five.Text, before));
  EXPECT_EQ(before.Main, 5);
  EXPECT_EQ(before.Sub, 1);
  EXPECT_EQ(before.Prefix, u"IK");
  EXPECT_EQ(before.Suffix, u"24");
  EXPECT_FALSE(w.Tables().Ikt->Filtered());
  // Foreseeing takes nothing: the registration posted next gets the same sub-number 2.
  EXPECT_EQ(ForeseeNumber(w.Tables(), &before).Text, u"IK-0000005-0000002-24");
  EXPECT_EQ(PostRegistration(w.Tables(), u"Könyv", &before, fillTitle, nullptr).Text, u"IK-0000005-0000002-24");
  // A cancelled follow-up still counts for the highest sub-number.
  TVuvTable& ikt = *w.Tables().Ikt;
  // Puts the table on the follow-up, so that the edit below marks that row and not whichever one
  // was current.
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000005-0000002-24"));
  ikt.Edit();
  ikt.FieldByName(u"STORNO")->SetAsBoolean(true);
  ikt.Post();
  // The predecessor passed in still says sub-number 1, yet the result is 3. The next sub-number
  // comes from the highest one stored under main number 5, not from the predecessor's own plus
  // one.
  EXPECT_EQ(PostRegistration(w.Tables(), u"Könyv", &before, fillTitle, nullptr).Text, u"IK-0000005-0000003-24");
  EXPECT_EQ(lastMain(w), 5);
  EXPECT_EQ(HighestSubNumber(ikt, u"IK", 5), 3);
  // A main number with no registrations gives 0, so adding one yields the first sub-number.
  EXPECT_EQ(HighestSubNumber(ikt, u"IK", 6), 0);
  // The book's row was left as it was, unlocked: another workstation can edit it.
  Workstation other(folder_, u"Könyv");
  EXPECT_EQ(storeNew(other).Text, u"IK-0000006-0000001-24");
}

TEST_F(EntryStore, APredecessorWithAnApostropheIsFound) {
  // The prefix contains the character that quotes text in filter expressions, so looking up the
  // number and its follow-ups must treat it as plain text. The empty suffix still leaves its
  // hyphen at the end of the number.
  entrytest::MakeFolderWithBook(folder_, u"Könyv", u"O'K", u"", u"ABCDEFGHIJK_7");
  Workstation w(folder_, u"Könyv");
  const TRegistrationNumber first = storeNew(w);
  EXPECT_EQ(first.Text, u"O'K-0000001-0000001-");
  TPredecessor before;
  ASSERT_TRUE(ReadPredecessor(*w.Tables().Ikt, first.Text, before));
  EXPECT_EQ(PostRegistration(w.Tables(), u"Könyv", &before, fillTitle, nullptr).Text, u"O'K-0000001-0000002-");
  EXPECT_FALSE(ReadPredecessor(*w.Tables().Ikt, u"O'K-0000009-0000001-", before));
}

TEST_F(EntryStore, AMissingBookIsRefusedBeforeAnythingIsWritten) {
  makeBook();
  Workstation w(folder_, u"Könyv");
  int searchErrors = 0;
  try {
    PostRegistration(w.Tables(), u"Nincs", nullptr, fillTitle, [&] { ++searchErrors; });
    FAIL() << "no refusal";
  } catch (const ERegistrationRefused& e) {
    EXPECT_EQ(e.Message(), u"Nem találhatók az iktatókönyv adatai !!!");
  }
  // A missing book is reported by the exception alone; the search-error callback is not used for
  // it.
  EXPECT_EQ(searchErrors, 0);
  EXPECT_EQ(rowsOf(*w.Tables().Ikt), 0);
}

TEST_F(EntryStore, TheSessionsRowsAreCopiedIntoTheBook) {
  makeBook();
  Workstation w(folder_, u"Könyv");
  TEntryTables& t = w.Tables();
  const std::int32_t id = NewRegistrationSessionId(*t.Config);
  InsertSessionRow(*t.Config, id);
  SetSessionFilters(t, id);
  // Until the copy, the ISZ field of a work row holds the session id as text. CopySessionRows puts
  // the registry number there, which the loop over the book's items checks.
  for (const char16_t* a : {u"első", u"második", u"harmadik"}) {
    t.Ikt_Tet_tmp->Insert();
    t.Ikt_Tet_tmp->FieldByName(u"ISZ")->SetAsString(IntToStr(id));
    t.Ikt_Tet_tmp->FieldByName(u"A")->SetAsString(a);
    t.Ikt_Tet_tmp->Post();
  }
  fs::create_directories(folder_ / "files");
  const ShortFolder shortFiles(folder_ / "files");
  const fs::path files = shortFiles.path();
  // Each file contains its own name, so its size is the length of that name: 5 for a.doc, 1 for c.
  // The temporary stream closes the file at the end of its statement, before the facts are read.
  for (const char* name : {"a.doc", "b.pdf", "c"}) {
    std::ofstream(files / name) << name;
    AddLinkedFileRow(*t.Ikt_All_tmp, id, ReadLinkedFileFacts(u16(files / name)));
  }
  // A stored file of 20 MB of varied bytes.
  std::string bytes(20 * 1024 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // The size, 20971520, is a multiple of 8, so whole words fill the buffer to its end.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(&bytes[i], &word, 8);
  }
  std::ofstream(files / "big.bin", std::ios::binary) << bytes;
  AddStoredFileRow(*t.Ikt_Ball_tmp, id, u16(files / "big.bin"));
  // The registration is stored first because the copied rows need its registry number.
  const TRegistrationNumber n = storeNew(w);
  CopySessionRows(t, n.Text);

  TVuvTable& items = *t.Ikt_Tet;
  items.Refresh();
  std::vector<String> a;
  for (items.First(); !items.Eof(); items.Next()) {
    EXPECT_EQ(items.FieldByName(u"ISZ")->AsString(), n.Text);
    a.push_back(items.FieldByName(u"A")->AsString());
  }
  EXPECT_EQ(a, (std::vector<String>{u"első", u"második", u"harmadik"}));
  TVuvTable& linked = *t.Ikt_All;
  linked.Refresh();
  std::vector<String> names;
  for (linked.First(); !linked.Eof(); linked.Next()) {
    names.push_back(linked.FieldByName(u"FILE")->AsString());
    EXPECT_EQ(linked.FieldByName(u"ELUT")->AsString(), u16(files));
    EXPECT_EQ(linked.FieldByName(u"FSIZE")->AsFloat(), static_cast<double>(names.back().size()));
    EXPECT_FALSE(linked.FieldByName(u"DNAME")->AsString().empty());
    EXPECT_EQ(linked.FieldByName(u"UTMDAT")->AsString().size(), 10u);
    EXPECT_FALSE(linked.FieldByName(u"ATM")->AsBoolean());
  }
  EXPECT_EQ(names, (std::vector<String>{u"a.doc", u"b.pdf", u"c"}));
  TVuvTable& stored = *t.Ikt_Ball;
  stored.Refresh();
  ASSERT_TRUE(HasRows(stored));
  EXPECT_EQ(stored.FieldByName(u"FILE")->AsString(), u"big.bin");
  EXPECT_EQ(stored.FieldByName(u"FTIP")->AsString(), u"Egyéb");
  EXPECT_EQ(stored.FieldByName(u"FSIZE")->AsFloat(), static_cast<double>(bytes.size()));
  std::unique_ptr<TStream> blob = stored.CreateBlobStream(stored.FieldByName(u"ALL"), bmRead);
  std::string back(static_cast<size_t>(blob->Size()), '\0');
  blob->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MB of bytes.
  EXPECT_TRUE(back == bytes);

  DeleteSessionRows(t);
  EXPECT_TRUE(SessionRowsEmpty(t));
  // The first call removes the session's Config row and says so; the second finds nothing and
  // returns false.
  EXPECT_TRUE(RemoveSessionRow(*t.Config, id));
  EXPECT_FALSE(RemoveSessionRow(*t.Config, id));
}

// Waits for one answer from each helper, in whatever order they come.
std::vector<std::string> answers(std::vector<std::unique_ptr<HelperProcess>>& Helpers) {
  std::vector<std::string> out;
  // The helpers are read in list order, so an answer stands at its helper's index even if another
  // finished sooner.
  for (auto& h : Helpers) out.push_back(h->answer(600000));
  return out;
}

TEST_F(EntryStore, FourWorkstationsStoringAtOnceNeverShareANumber) {
  makeBook();
  // Ten registrations each keep the run short on a loaded machine under the sanitizers;
  // VELORIN_ENTRY_CONTENTION=200 runs the full 800.
  int perStation = 10;
  // Text that is not a number becomes 0 in atoi and leaves the default of ten. A value of 200
  // gives 4 times 200 registrations.
  if (const char* n = std::getenv("VELORIN_ENTRY_CONTENTION"); n != nullptr && std::atoi(n) > 0) perStation = std::atoi(n);
  std::vector<std::unique_ptr<HelperProcess>> helpers;
  for (int i = 0; i < 4; ++i) {
    helpers.push_back(std::make_unique<HelperProcess>());
    // Waits for each helper to open its tables, so that none is still opening when the storing
    // begins.
    ASSERT_EQ(helpers.back()->call("appentryopen " + folder_.string() + " Könyv"), "ok");
  }
  // All four start storing at once.
  for (size_t i = 0; i < helpers.size(); ++i) helpers[i]->send("appentrystore " + std::to_string(perStation) + " w" + std::to_string(i));
  // The commands were sent without waiting for replies, which lets the four runs overlap; calling
  // each in turn would store one after another and test no contention.
  for (const std::string& a : answers(helpers)) EXPECT_EQ(a.rfind("ok ", 0), 0u) << a;
  for (auto& h : helpers) EXPECT_EQ(h->call("appentryclose"), "ok");
  const int total = static_cast<int>(helpers.size()) * perStation;
  Workstation w(folder_, u"Könyv");
  TVuvTable& ikt = *w.Tables().Ikt;
  ikt.Refresh();
  // A set drops duplicates, so its size equals the row count only if no number was given out
  // twice.
  std::set<String> numbers;
  std::set<std::int64_t> mains;
  int rows = 0;
  for (ikt.First(); !ikt.Eof(); ikt.Next()) {
    ++rows;
    numbers.insert(ikt.FieldByName(u"ISZ")->AsString());
    mains.insert(static_cast<std::int64_t>(ikt.FieldByName(u"FOSZ")->AsFloat()));
  }
  EXPECT_EQ(rows, total);
  EXPECT_EQ(numbers.size(), static_cast<size_t>(total));
  ASSERT_EQ(mains.size(), static_cast<size_t>(total));
  // As many different main numbers as rows, running from 1 to the total, leave no room for a gap:
  // with 40 registrations they are exactly 1 to 40.
  EXPECT_EQ(*mains.begin(), 1);
  EXPECT_EQ(*mains.rbegin(), total);
  EXPECT_EQ(lastMain(w), total);
  EXPECT_EQ(rowsOf(*w.Tables().Ikt_Tet), total);
  // Every session ended: no work rows and no session rows are left.
  EXPECT_EQ(rowsOf(*w.Tables().Ikt_Tet_tmp), 0);
  TVuvTable& config = *w.Tables().Config;
  // Session rows are those with IAZ in field A. The filter leaves out whatever else Config holds.
  config.SetFilter(u"A = 'IAZ'");
  config.SetFiltered(true);
  EXPECT_EQ(rowsOf(config), 0);
}

TEST_F(EntryStore, TwoWorkstationsGatherEachOnlyItsOwnRows) {
  makeBook();
  const fs::path file = folder_ / "level.doc";
  std::ofstream(file) << "x";
  HelperProcess one, two;
  ASSERT_EQ(one.call("appentryopen " + folder_.string() + " Könyv"), "ok");
  ASSERT_EQ(two.call("appentryopen " + folder_.string() + " Könyv"), "ok");
  const std::string idOne = one.call("appentrysession");
  const std::string idTwo = two.call("appentrysession");
  ASSERT_EQ(idOne.rfind("ok ", 0), 0u);
  EXPECT_NE(idOne, idTwo);
  EXPECT_EQ(one.call("appentryitem a1"), "ok");
  EXPECT_EQ(one.call("appentryitem a2"), "ok");
  EXPECT_EQ(two.call("appentryitem b1"), "ok");
  EXPECT_EQ(one.call("appentrylink " + file.string()), "ok");
  EXPECT_EQ(two.call("appentrylink " + file.string()), "ok");
  EXPECT_EQ(two.call("appentrylink " + file.string()), "ok");
  // The counts are items, then linked files, then a third kind of which nothing was added. One has
  // a1, a2 and one link; two has b1 and two links.
  EXPECT_EQ(one.call("appentrycount"), "ok 2 1 0");
  EXPECT_EQ(two.call("appentrycount"), "ok 1 2 0");
  // Each session has its Config row.
  Workstation w(folder_, u"Könyv");
  TVuvTable& config = *w.Tables().Config;
  // Takes a helper's whole answer and drops its first three characters, so "ok 12" looks for id
  // 12. The refresh is needed because other processes write and delete these rows.
  const auto sessionRow = [&](const std::string& Answer) {
    config.Refresh();
    return config.Locate(u"A;C", VarArrayOf({Variant(String(u"IAZ")), Variant(std::stoi(Answer.substr(3)))}),
                         TLocateOptions());
  };
  EXPECT_TRUE(sessionRow(idOne));
  EXPECT_TRUE(sessionRow(idTwo));
  // A discard deletes only its own rows; its Config row goes and a new one comes.
  const std::string newOne = one.call("appentrydiscard");
  EXPECT_NE(newOne, idOne);
  EXPECT_EQ(one.call("appentrycount"), "ok 0 0 0");
  EXPECT_EQ(two.call("appentrycount"), "ok 1 2 0");
  EXPECT_FALSE(sessionRow(idOne));
  EXPECT_TRUE(sessionRow(newOne));
  EXPECT_TRUE(sessionRow(idTwo));
  // A third workstation sees the other's rows at once, while both still have their tables open.
  EXPECT_EQ(rowsOf(*w.Tables().Ikt_Tet_tmp), 1);
  // Only b1 and the second station's two links are left by now. Closing ends both sessions, which
  // must take those rows and both Config rows with them.
  EXPECT_EQ(one.call("appentryclose"), "ok");
  EXPECT_EQ(two.call("appentryclose"), "ok");
  EXPECT_FALSE(sessionRow(newOne));
  EXPECT_FALSE(sessionRow(idTwo));
  EXPECT_EQ(rowsOf(*w.Tables().Ikt_Tet_tmp), 0);
  EXPECT_EQ(rowsOf(*w.Tables().Ikt_All_tmp), 0);
}

}  // namespace
