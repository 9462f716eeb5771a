// The accessor's edit protocol on real tables: appending, editing, posting and cancelling with
// record edit locks and auto numbers, in one process and across two; and an accessor whose
// record another process deletes, moves (the heap's gap filled) or changes.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/AccessorFixture.h"
#include "tests/engine/tables/HelperProcess.h"

namespace {

using namespace acctest;
using AccessorEditTest = AccessorFixture;

constexpr std::int16_t kEnd = -19;

TEST_P(AccessorEditTest, AppendPostCancelAndReservedIds) {
  makeTable("Felvesz.tdbt", tree());
  const auto nos = fill(3, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.GotoRecord(nos[1]), 0);
  ASSERT_EQ(a.Append(), 0);
  EXPECT_EQ(a.EditState(), esAppend);
  EXPECT_EQ(a.RecordNo(), 0);
  const std::int32_t id = a.GetRecordId();
  EXPECT_GT(id, 3);
  ASSERT_EQ(a.SetAsStringA(kKod, "UJ", false), 0);
  a.WriteInt32(kSzam, 77, false);
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);  // away from the new record and back onto it
  EXPECT_EQ(szam(a), 1);
  ASSERT_EQ(a.GotoRecord(0), 0);
  EXPECT_EQ(szam(a), 77);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(a.EditState(), esBrowse);
  EXPECT_GT(a.RecordNo(), 0);
  EXPECT_EQ(kod(a), "UJ");
  EXPECT_EQ(a.GetRecordId(), id);
  EXPECT_EQ(table_->RecordCount(), 4);

  // Cancel gives the reserved id back and returns to the record the accessor stood on.
  ASSERT_EQ(a.GotoRecord(nos[2]), 0);
  ASSERT_EQ(a.Append(), 0);
  const std::int32_t reserved = a.GetRecordId();
  a.Cancel();
  EXPECT_EQ(a.EditState(), esBrowse);
  EXPECT_EQ(a.RecordNo(), nos[2]);
  {
    // An accessor destroyed in the middle of an append gives its id back as well.
    TVuvAccessor b(table_.get(), u"b");
    ASSERT_EQ(b.Append(), 0);
    EXPECT_EQ(b.GetRecordId(), reserved);
  }
  ASSERT_EQ(a.Append(), 0);
  EXPECT_EQ(a.GetRecordId(), reserved);
  a.Cancel();
  EXPECT_EQ(a.Post(), kEnd);  // nothing pending

  // WriteTo writes the buffer as a new record or over a stored one, without edit state.
  ASSERT_EQ(a.InitRecord(false), 0);
  ASSERT_EQ(a.SetAsStringA(kKod, "IR", false), 0);
  ASSERT_EQ(a.WriteTo(0), 0);
  EXPECT_EQ(kod(a), "IR");
  ASSERT_EQ(a.SetAsStringA(kNev, "Atirva", false), 0);
  EXPECT_EQ(a.WriteTo(a.RecordNo()), 0);
  EXPECT_EQ(a.WriteTo(-1), kEnd);
  EXPECT_EQ(table_->RecordCount(), 5);
}

TEST_P(AccessorEditTest, RightsAreChecked) {
  makeTable("Jogok.tdbt", tree());
  fill(2, [](int i) { return i; });
  table_.reset();
  table_ = openTable("Jogok.tdbt", tarEdit | tarDelete);
  {
    TVuvAccessor a(table_.get(), u"a");
    EXPECT_EQ(a.Append(), -34);
    EXPECT_EQ(services_.LastErrorCode(), 34);
    EXPECT_EQ(a.EditState(), esBrowse);
  }
  table_.reset();
  table_ = openTable("Jogok.tdbt", tarAppend);
  TVuvAccessor b(table_.get(), u"b");
  ASSERT_EQ(b.First(), 0);
  EXPECT_EQ(b.Edit(), -160);
  EXPECT_EQ(services_.LastErrorCode(), 160);
  EXPECT_NE(rtl::toUtf8(services_.LastErrorMsg()).find("Jogok"), std::string::npos);
  EXPECT_EQ(b.AppendDuplicate(), 0);  // the insert right is enough to duplicate
  b.Cancel();
}

TEST_P(AccessorEditTest, EditLockTriesUntilTheTimeoutAndIsGivenBackByDestruction) {
  makeTable("Zar.tdbt", tree());
  const auto nos = fill(3, [](int i) { return i; });
  auto a = std::make_unique<TVuvAccessor>(table_.get(), u"a");
  TVuvAccessor b(table_.get(), u"b");
  ASSERT_EQ(a->GotoRecord(nos[1]), 0);
  ASSERT_EQ(b.GotoRecord(nos[1]), 0);
  ASSERT_EQ(a->Edit(), 0);
  EXPECT_TRUE(a->IsEditing(nos[1]));
  ASSERT_EQ(a->SetAsStringA(kNev, "Szerkesztve", false), 0);

  // Tries 100 ms apart until the timeout has passed: 10 ms gives one try and one pause, 250 ms
  // goes on for at least 250 ms.
  // The waits run on an injected clock.
  rtl::ManualClock clock;
  rtl::ClockOverride guard(clock);
  for (const auto& [timeout, atLeast] : {std::pair{10, 100}, std::pair{250, 250}}) {
    SCOPED_TRACE(timeout);
    services_.SetLockingTimeout(timeout);
    services_.ClearLastError();
    const std::uint64_t start = clock.sleptMilliseconds();
    EXPECT_EQ(b.Edit(), -105);
    EXPECT_GE(clock.sleptMilliseconds() - start, static_cast<std::uint64_t>(atLeast));
    EXPECT_LT(clock.sleptMilliseconds() - start, static_cast<std::uint64_t>(atLeast + 100 + 2000));
    EXPECT_EQ(services_.LastErrorCode(), 105);
    EXPECT_EQ(b.EditState(), esBrowse);
  }
  // The pending edit of a destroyed accessor is cancelled: its lock goes with it.
  a.reset();
  ASSERT_EQ(b.Edit(), 0);
  EXPECT_EQ(b.EditState(), esEdit);
  std::string nev;
  AnsiString s;
  b.GetAsString(kNev, s);
  EXPECT_EQ(s, "Nev 2");  // the destroyed accessor's change was never written
  ASSERT_EQ(b.SetAsStringA(kNev, "Masodik", false), 0);
  ASSERT_EQ(b.Post(), 0);
  b.GetAsString(kNev, s);
  EXPECT_EQ(s, "Masodik");
  // Editing after a Post is free again; a record that is gone cannot be edited.
  ASSERT_EQ(b.Edit(), 0);
  b.Cancel();
  b.ToBoT();
  EXPECT_EQ(b.Edit(), -19);
}

TEST_P(AccessorEditTest, PostCarriesLongValuesAndAppendDuplicateCopiesThem) {
  makeTable("Hosszu.tdbt", tree());
  fill(1, [](int) { return 5; });
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetMemo(kJegyzet, AnsiString(5000, 'm')), 0);
  ASSERT_EQ(a.SetBlob(kAdat, AnsiString("\x07\x00" "adat", 6)), 0);
  ASSERT_EQ(a.SetWideMemo(kSzoveg, u"\u0150szi sz\u00f6veg"), 0);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  const std::int32_t first = a.RecordNo();

  ASSERT_EQ(a.AppendDuplicate(), 0);
  EXPECT_EQ(a.EditState(), esAppend);
  ASSERT_EQ(a.SetAsStringA(kKod, "MASOLAT", false), 0);  // the code is unique
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_NE(a.RecordNo(), first);
  AnsiString memo, blob;
  String wide;
  EXPECT_EQ(a.GetMemo(kJegyzet, memo, -1), 0);
  EXPECT_EQ(memo, AnsiString(5000, 'm'));
  EXPECT_EQ(a.GetBlob(kAdat, blob, -1), 0);
  EXPECT_EQ(blob, AnsiString("\x07\x00" "adat", 6));
  EXPECT_EQ(a.GetWideMemo(kSzoveg, wide, -1), 0);
  EXPECT_EQ(wide, u"\u0150szi sz\u00f6veg");
  EXPECT_EQ(szam(a), 5);
  EXPECT_NE(a.GetRecordId(), 1);

  // A memo set to an empty text is stored empty.
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetMemo(kJegyzet, AnsiString()), 0);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.GetMemo(kJegyzet, memo, -1), 0);
  EXPECT_TRUE(memo.empty());
  EXPECT_EQ(a.GetBlobSize(kJegyzet), 0);
}

// A post hands down the record it read for the edit as the stored one, unless a change of the
// record reached the accessor meanwhile: a record written under the edit (as a client's
// record write does, without an edit lock) is read again, so that the post moves the index
// items the record holds now. The unique code and the number order show every item in its
// place, after a post over an untouched record as after one over a rewritten record.
TEST_P(AccessorEditTest, APostMovesTheIndexItemsOfTheRecordAsStoredAlsoWhenItWasRewrittenUnderTheEdit) {
  makeTable("Alatta.tdbt", tree());
  const auto nos = fill(5, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a"), order(table_.get(), u"o");
  order.SetAccess(index(u"BySzam"), false);

  // Untouched under the edit: code and number change as posted.
  ASSERT_EQ(a.GotoRecord(nos[1]), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetAsStringA(kKod, "MASIK", false), 0);
  a.WriteInt32(kSzam, 45, false);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(walk(order), (std::vector<std::int32_t>{10, 30, 40, 45, 50}));

  // Rewritten under the edit: the code and number written meanwhile give their items back.
  ASSERT_EQ(a.GotoRecord(nos[2]), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetAsStringA(kNev, "Sajat", false), 0);
  const auto size = static_cast<std::size_t>(table_->RecordSize());
  std::vector<std::uint8_t> orig(size), rec(size);
  ASSERT_EQ(table_->ReadRecord(nos[2], orig.data()), 0);
  rec = orig;
  table_->SetAsStringA(rec.data(), kKod, "KOZBEN", false);
  table_->SetInt32(rec.data(), kSzam, 99, false);
  TVuvBlobDataList none;
  ASSERT_EQ(table_->ReplaceRecord(rec.data(), orig.data(), none, nos[2]), 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(szam(a), 30);
  EXPECT_EQ(kod(a), kodOf(3));
  EXPECT_EQ(walk(order), (std::vector<std::int32_t>{10, 30, 40, 45, 50}));
  // The code written meanwhile left its unique index with the post: it is free again.
  ASSERT_EQ(a.GotoRecord(nos[3]), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetAsStringA(kKod, "KOZBEN", false), 0);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(kod(a), "KOZBEN");
  EXPECT_EQ(table_->RecordCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(HeapAndTree, AccessorEditTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Tree" : "Heap"; });

// ---- Two processes -------------------------------------------------------------------------

class AccessorProcessTest : public AccessorFixture {
 protected:
  std::string openCommand(const std::string& Name) { return "open " + (dir_ / Name).string() + " 2 0"; }
};

TEST_F(AccessorProcessTest, SecondEditWaitsOneTryThenSucceedsAfterThePost) {
  makeTable("Ketten.tdbt", false);
  const auto nos = fill(4, [](int i) { return i; });
  lowerLocks();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Ketten.tdbt")), "ok 0");
  ASSERT_EQ(p.call("edit " + std::to_string(nos[2])), "ok 0");
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.GotoRecord(nos[2]), 0);
  services_.SetLockingTimeout(10);
  {
    rtl::ManualClock clock;  // the wait runs on an injected clock
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(a.Edit(), -105);
    EXPECT_GE(clock.sleptMilliseconds(), 100u);  // one try, one pause
    EXPECT_LT(clock.sleptMilliseconds(), 2100u);
  }
  EXPECT_EQ(services_.LastErrorCode(), 105);
  EXPECT_EQ(rtl::toUtf8(services_.LastErrorMsg()), "Record is being edited by another user");
  EXPECT_EQ(a.EditState(), esBrowse);

  ASSERT_EQ(p.call("setfield 3 Masik"), "ok 0");
  lowerLocks();
  ASSERT_EQ(p.call("post"), "ok 0");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  AnsiString nev;
  a.GetAsString(kNev, nev);
  EXPECT_EQ(nev, "Masik");  // the fresh read sees the other process's post
  ASSERT_EQ(a.SetAsStringA(kNev, "Harmadik", false), 0);
  EXPECT_EQ(p.call("edit " + std::to_string(nos[2])).substr(0, 7), "err 105");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  lowerLocks();
  EXPECT_EQ(p.call("field " + std::to_string(nos[2]) + " 3"), "ok Harmadik");
}

TEST_F(AccessorProcessTest, RecordsDeletedMovedOrChangedByAnotherProcess) {
  makeTable("Mozgo.tdbt", false);
  const auto nos = fill(6, [](int i) { return i * 10; });
  TVuvAccessor onDeleted(table_.get(), u"d"), onMoved(table_.get(), u"m"), onChanged(table_.get(), u"c"),
      byIndex(table_.get(), u"i");
  std::vector<std::pair<std::int32_t, std::int32_t>> events;
  onDeleted.OnRecordDeleted = [&](TVuvAccessor*, std::int32_t D, std::int32_t M) { events.emplace_back(D, M); };
  byIndex.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(onDeleted.GotoRecord(nos[1]), 0);
  ASSERT_EQ(onMoved.GotoRecord(nos[5]), 0);
  ASSERT_EQ(onChanged.GotoRecord(nos[3]), 0);
  ASSERT_EQ(byIndex.GotoRecord(nos[5]), 0);
  EXPECT_EQ(szam(onChanged), 40);
  EXPECT_EQ(szam(onMoved), 60);
  lowerLocks();

  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Mozgo.tdbt")), "ok 0");
  // Record 2 goes; the heap fills its place with the last record.
  ASSERT_EQ(p.call("delete " + std::to_string(nos[1])), "ok 0");
  ASSERT_EQ(p.call("edit " + std::to_string(nos[3])), "ok 0");
  ASSERT_EQ(p.call("setfield 3 Valtozott"), "ok 0");
  ASSERT_EQ(p.call("post"), "ok 0");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");

  // The changes arrive with this session's next lock.
  ASSERT_EQ(table_->BeginRead(true), 0);
  table_->EndRead();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(nos[1], nos[5]));
  EXPECT_EQ(onDeleted.RecordNo(), nos[1]);  // the number now holds the moved record
  EXPECT_EQ(szam(onDeleted), 60);
  EXPECT_EQ(onMoved.RecordNo(), nos[1]);  // followed its record
  EXPECT_EQ(szam(onMoved), 60);
  EXPECT_EQ(byIndex.RecordNo(), nos[1]);
  ASSERT_EQ(byIndex.Prior(), 0);
  EXPECT_EQ(szam(byIndex), 50);
  AnsiString nev;
  onChanged.GetAsString(kNev, nev);  // read again: the stale buffer is refreshed
  EXPECT_EQ(nev, "Valtozott");
  EXPECT_EQ(table_->RecordCount(), 5);

  // The last record goes without a move: the accessor on it is left on a number that is no
  // record any more, and finds a valid record again from there.
  TVuvAccessor onLast(table_.get(), u"l");
  ASSERT_EQ(onLast.Last(), 0);
  const std::int32_t last = onLast.RecordNo();
  lowerLocks();
  ASSERT_EQ(p.call("delete " + std::to_string(last)), "ok 0");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  ASSERT_EQ(table_->BeginRead(true), 0);
  table_->EndRead();
  EXPECT_EQ(onLast.RecordNo(), last);
  EXPECT_FALSE(onLast.IsValidRecord());
  EXPECT_EQ(onLast.MoveBy(0), kEnd);  // beyond the records: BoT
  EXPECT_EQ(onLast.RecordNo(), -1);
  ASSERT_EQ(onLast.Last(), 0);
  EXPECT_EQ(onLast.RecordNo(), last - 1);
}


// Another process changes the number and the code of a record this session has read: the edit
// that follows reads the record as the other process left it, and the post moves the index
// items the record holds now (the order by number has no item left of the number or code
// written by the other process, and that code is free again).
TEST_F(AccessorProcessTest, APostAfterAnotherProcessChangedTheReadRecordMovesTheItemsItHoldsNow) {
  makeTable("Kozben.tdbt", false);
  const auto nos = fill(5, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a"), order(table_.get(), u"o");
  order.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.GotoRecord(nos[2]), 0);
  EXPECT_EQ(szam(a), 30);  // read: the buffer holds the record as it was
  lowerLocks();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Kozben.tdbt")), "ok 0");
  ASSERT_EQ(p.call("edit " + std::to_string(nos[2])), "ok 0");
  ASSERT_EQ(p.call("setfield " + std::to_string(kSzam) + " 99"), "ok 0");
  ASSERT_EQ(p.call("setfield " + std::to_string(kKod) + " KOZBEN"), "ok 0");
  ASSERT_EQ(p.call("post"), "ok 0");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");

  ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(szam(a), 99);
  a.WriteInt32(kSzam, 35, false);
  ASSERT_EQ(a.SetAsStringA(kKod, "SAJAT", false), 0);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(walk(order), (std::vector<std::int32_t>{10, 20, 35, 40, 50}));
  ASSERT_EQ(a.GotoRecord(nos[3]), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetAsStringA(kKod, "KOZBEN", false), 0);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  lowerLocks();
  EXPECT_EQ(p.call("field " + std::to_string(nos[2]) + " " + std::to_string(kSzam)), "ok 35");
  EXPECT_EQ(p.call("field " + std::to_string(nos[3]) + " " + std::to_string(kKod)), "ok KOZBEN");
  EXPECT_EQ(table_->RecordCount(), 5);
}

// Another process deletes the record an accessor stands on and the heap fills the number with
// its last record: the accessor keeps the number, but refuses to edit or delete a record its
// user never saw until it has read it. An edit held open meanwhile on the moved record
// follows it and posts into it.
TEST_F(AccessorProcessTest, ARecordReplacedByAMoveIsNotEditedOrDeletedUnseen) {
  makeTable("Csere.tdbt", false);
  const auto nos = fill(8, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a"), held(table_.get(), u"h");
  ASSERT_EQ(a.GotoRecord(nos[2]), 0);
  EXPECT_EQ(szam(a), 30);
  lowerLocks();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Csere.tdbt")), "ok 0");
  ASSERT_EQ(p.call("delete " + std::to_string(nos[2])), "ok 0");  // 80 moves into its number
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");

  EXPECT_EQ(a.DeleteRecord(), -19);
  EXPECT_EQ(services_.LastErrorCode(), 19);
  EXPECT_EQ(a.Edit(), -19);
  EXPECT_EQ(a.EditState(), esBrowse);
  EXPECT_EQ(a.RecordNo(), nos[2]);
  EXPECT_EQ(table_->RecordCount(), 7);
  EXPECT_EQ(szam(a), 80);  // read: now its user has seen it
  ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  a.Cancel();

  // An edit held open on the last record while another process deletes the first one: the
  // edited record moves to number 1, the edit follows it and the post lands in it.
  ASSERT_EQ(held.GotoRecord(7), 0);
  EXPECT_EQ(szam(held), 70);
  ASSERT_EQ(held.Edit(), 0);
  ASSERT_EQ(held.SetAsStringA(kNev, "Sajat", false), 0);
  lowerLocks();
  ASSERT_EQ(p.call("delete 1"), "ok 0");
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  ASSERT_EQ(held.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(held.RecordNo(), 1);
  EXPECT_EQ(szam(held), 70);
  lowerLocks();
  EXPECT_EQ(p.call("field 1 3"), "ok Sajat");
  EXPECT_EQ(table_->RecordCount(), 6);
}

// The record moved into the number of the one an accessor stood on moves again, because
// another process deleted a record before it: the accessor follows it, and still refuses to
// edit or delete it until its user has read it.
TEST_F(AccessorProcessTest, AnUnseenRecordStaysUnseenWhenItMovesAgain) {
  makeTable("Ujra.tdbt", false);
  const auto nos = fill(8, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.GotoRecord(nos[6]), 0);
  EXPECT_EQ(szam(a), 70);
  lowerLocks();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Ujra.tdbt")), "ok 0");
  ASSERT_EQ(p.call("delete " + std::to_string(nos[6])), "ok 0");  // 80 moves into its number
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  EXPECT_EQ(a.Edit(), -19);
  lowerLocks();
  ASSERT_EQ(p.call("delete " + std::to_string(nos[1])), "ok 0");  // 80, now the last, moves again
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  EXPECT_EQ(a.Edit(), -19);
  EXPECT_EQ(a.DeleteRecord(), -19);
  EXPECT_EQ(a.RecordNo(), nos[1]);
  EXPECT_EQ(szam(a), 80);  // read: now its user has seen it
  ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  a.Cancel();
  EXPECT_EQ(table_->RecordCount(), 6);
}

// Two processes race on the eight records of a heap table: each stands on a record (which its
// user then has seen), edits it and posts later while the other works (an edit held open),
// or deletes the record it stands on, in a random order. A delete or an edit acts only on the
// record its user saw: every record ends with its last successful post, no key is deleted
// twice, and every key nobody deleted is there.
TEST_F(AccessorProcessTest, TwoProcessesRacingOnEightRecordsActOnlyOnWhatTheirUsersSaw) {
  makeTable("Verseny.tdbt", false);
  fill(8, [](int i) { return i; });
  std::map<std::string, std::string> model;  // key -> its name, as the successful steps left it
  for (int i = 1; i <= 8; ++i) model[kodOf(i)] = "Nev " + std::to_string(i);
  lowerLocks();
  table_.reset();
  const char* asked = std::getenv("VELORIN_RACE_SEED");  // replays one failed run
  const unsigned seed = asked != nullptr ? static_cast<unsigned>(std::stoul(asked)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  struct Racer {
    HelperProcess p;
    std::string seen;     // the key of the record it stands on, as its user saw it
    std::string editing;  // the key of the record it edits, empty when it does not
    std::string value;    // what that edit set
  } racer[2];
  for (int k = 0; k < 2; ++k) {
    Racer& r = racer[k];
    ASSERT_EQ(r.p.call("open " + (dir_ / "Verseny.tdbt").string() + " " + std::to_string(2 + k) + " 0"), "ok 0");
    ASSERT_EQ(r.p.call("timeout 1"), "ok");  // an edit lock of the other is refused at once
  }
  auto okValue = [](const std::string& Answer) { return Answer.substr(3); };
  int posts = 0, deletes = 0, refusedMoves = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Racer& r = racer[rng() % 2];
    const int choice = static_cast<int>(rng() % 10);
    if (!r.editing.empty()) {
      if (choice < 4) continue;  // the edit stays open while the other works
      ASSERT_EQ(r.p.call("setfield 3 " + r.value), "ok 0");
      const std::string answer = r.p.call("post");
      if (answer == "ok 0") {
        model[r.editing] = r.value;
        ++posts;
      }
      r.editing.clear();
      if (answer != "ok 0") r.p.call("cancel");
    } else if (choice < 5 || r.seen.empty()) {
      const std::string answer = r.p.call("goto " + std::to_string(1 + rng() % 8) + " 2");
      r.seen = answer.substr(0, 3) == "ok " ? okValue(answer) : std::string();
    } else if (choice < 9) {
      const std::string answer = r.p.call("edithere 2");
      if (answer.substr(0, 3) == "ok ") {
        // The edit is of the record its user saw, or none.
        EXPECT_EQ(okValue(answer), r.seen);
        r.editing = okValue(answer);
        r.value = "v" + std::to_string(step);
      } else if (answer.substr(0, 7) == "err 19 ") {
        ++refusedMoves;
      }
    } else {
      const std::string answer = r.p.call("deletehere");
      if (answer == "ok 0") {
        EXPECT_EQ(model.erase(r.seen), 1u) << "key " << r.seen << " deleted twice";
        ++deletes;
        r.seen.clear();
      } else if (answer.substr(0, 7) == "err 19 ") {
        ++refusedMoves;
      }
    }
    ASSERT_EQ(r.p.call("unlock").substr(0, 2), "ok");  // what the unlock thread does when it idles
    if (model.size() <= 4) break;
  }
  for (auto& r : racer) {
    if (!r.editing.empty()) r.p.call("cancel");
    r.p.call("unlock");
    ASSERT_EQ(r.p.call("close"), "ok");
  }
  table_ = openTable("Verseny.tdbt");
  std::map<std::string, std::string> stored;
  TVuvAccessor a(table_.get(), u"a");
  for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
    AnsiString nev;
    a.GetAsString(kNev, nev);
    EXPECT_TRUE(stored.emplace(kod(a), nev).second) << "key " << kod(a) << " twice";
  }
  EXPECT_EQ(stored, model);
  std::printf("[ race ] %d posts, %d deletes, %d steps refused on a record moved under the accessor\n", posts,
              deletes, refusedMoves);
}

// A walk in record order copies each record from the page the table's file holds already.
// Another process changes records on that page, and the record after it, between two walks
// made under read locks of their own: the second walk shows every change and nothing else
// differs, with a filter as without.
TEST_F(AccessorProcessTest, AWalkShowsTheRecordsAnotherProcessChangedBetweenItsLocks) {
  makeTable("Lapon.tdbt", false);
  const auto nos = fill(40, [](int i) { return i; });
  lowerLocks();
  TVuvAccessor a(table_.get(), u"a");
  const auto names = [&](TVuvAccessor& A) {
    std::vector<std::string> v;
    EXPECT_GE(table_->BeginRead(true), 0);
    for (std::int16_t r = A.First(); r == 0; r = A.Next()) {
      AnsiString s;
      A.GetAsString(kNev, s);
      v.push_back(s);
    }
    table_->EndRead();
    return v;
  };
  const std::vector<std::string> before = names(a);
  ASSERT_EQ(before.size(), 40u);
  lowerLocks();
  HelperProcess p;
  ASSERT_EQ(p.call(openCommand("Lapon.tdbt")), "ok 0");
  const std::size_t changed[] = {1, 2, 20, 38, 39};
  for (const std::size_t k : changed) {
    ASSERT_EQ(p.call("edit " + std::to_string(nos[k])), "ok 0");
    ASSERT_EQ(p.call("setfield 3 Masik" + std::to_string(k)), "ok 0");
    ASSERT_EQ(p.call("post"), "ok 0");
  }
  ASSERT_EQ(p.call("unlock").substr(0, 2), "ok");
  std::vector<std::string> expected = before;
  for (const std::size_t k : changed) expected[k] = "Masik" + std::to_string(k);
  EXPECT_EQ(names(a), expected);
  TVuvAccessor filtered(table_.get(), u"f");
  filtered.SetFilter(condition(u"Szam >= 20"));
  EXPECT_EQ(names(filtered), std::vector<std::string>(expected.begin() + 19, expected.end()));
}

}  // namespace
