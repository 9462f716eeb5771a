// The table-cursor procedures of the flat interface: navigation, editing, blobs, order,
// ranges, emptying and table locks, within this process and beside a second session in the
// table helper process.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/IdleLocks.h"

using namespace flattest;

namespace {

// Works table cursors through their flat handles and checks the answer codes as well as the
// records that can be read afterwards. The tests fill a small table with a known pattern, keep its
// cursor in a shared member, change something and walk the cursor to compare the codes in order.
// An edit or append is opened first, then given its record buffer and blobs, and takes effect when
// confirmed. Where a helper process takes part, this side has to let its idle locks go before the
// other can use the table.
class FlatTables : public FlatFixture {
 protected:
  // Record i gets the code Ki, the number i * 10 and the name Alma when i is odd, Korte when it is
  // even; filled(3) gives K1 Alma 10, K2 Korte 20, K3 Alma 30. The relation handle stays in rltn_,
  // while the cursor is returned for the test to keep in hdl_.
  std::int16_t filled(int Count) {
    rltn_ = makeTable();
    const std::int16_t h = VuvTableCreate(rltn_, u"teszt");
    EXPECT_GT(h, 0);
    for (int i = 1; i <= Count; ++i)
      EXPECT_EQ(add(h, "K" + std::to_string(i), i % 2 ? "Alma" : "Korte", i * 10), 0) << lastError();
    return h;
  }
  // Lets this session's idle locks go, so that the other session can have the table.
  void lowerLocks() {
    // Goes by hdl_, so a test has to store its cursor there before it calls this.
    auto* t = dynamic_cast<TVuvBaseTable*>(TableCursors(hdl_)->Relation());
    testsupport::lowerIdleLocks(*t);
  }
  // The blob column's value: its 16-bit type word, then the bytes; read back as the bytes,
  // with the type word apart.
  std::vector<std::uint8_t> readBlob(std::int16_t Hdl, std::uint16_t& Type) {
    // Reading takes two calls: this one gives the size and the type word, the next one copies the
    // bytes into a buffer of that size.
    const std::int32_t size = VuvTableInitGetBlob(Hdl, kAdat, 0, Type);
    EXPECT_GE(size, 0);
    // An error code is negative and would turn into a huge size, so it is held at 0 and the
    // failure shows through the expectation above.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(size, 0)));
    // An empty value needs no second call, as there is nothing to copy.
    if (size > 0) {
      EXPECT_EQ(VuvTablePerformGetBlob(Hdl, out.data(), size), 0);
    }
    return out;
  }
  // Kept so that a test can open a second cursor on the same relation or change its indexes; 0
  // until filled has run.
  std::int16_t rltn_ = 0;
  // The cursor under test, which lowerLocks also uses.
  std::int16_t hdl_ = 0;
};

}  // namespace

TEST_F(FlatTables, FirstOnAnEmptyAndAFilledTable) {
  hdl_ = filled(0);
  // An empty table answers with an error code, while a table with a record answers 1, so callers
  // can tell the two apart by the return value.
  EXPECT_EQ(VuvTableFirst(hdl_), flat::errRecordDoesNotExist);
  ASSERT_EQ(add(hdl_, "K1", "a", 1), 0);
  EXPECT_EQ(VuvTableFirst(hdl_), 1);
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 1);
}

TEST_F(FlatTables, AppendEditCancelAndDelete) {
  hdl_ = filled(3);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K3"}));
  // Positioning answers the record number it reached, here 2, not 0 for success.
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  // Changes only the local buffer; the cursor learns of it through SetRecord.
  TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kKod, "X2", false);
  ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditCancel(hdl_), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K3"}));
  // The walk above moved the cursor, so it is put back on record 2 before the next edit.
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  // The buffer still holds X2 from the cancelled edit. This time it is confirmed, so the same
  // change has to appear.
  ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditConfirm(hdl_), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "X2", "K3"}));
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 1), 1);
  ASSERT_EQ(VuvTableDeleteRecord(hdl_), 0);
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 2);
  // K3 is still in the table, so the unique code refuses the second one, and the record count
  // below has to stay at 2.
  EXPECT_EQ(add(hdl_, "K3", "dupla", 5), flat::errCannotWriteRecord) << "the code is unique";
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 2);
}

TEST_F(FlatTables, BlobsOfZeroOneAndSeventyThousandBytes) {
  hdl_ = filled(0);
  const std::size_t sizes[] = {0, 1, 70000};
  auto payload = [](std::size_t Size) {
    std::vector<std::uint8_t> data(Size);
    // The bytes count upward and wrap after 255, so the long value contains each byte value, zeros
    // included. The start depends on the size: 1 for sizes 0 and 70000, 2 for size 1.
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(Size % 7 + 1));
    return data;
  };
  for (std::size_t size : sizes) {
    // The type word is written low byte first: size 1 gives the bytes 2 and 0, read back as type
    // 2.
    std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(size % 5 + 1), 0};
    const std::vector<std::uint8_t> data = payload(size);
    value.insert(value.end(), data.begin(), data.end());
    ASSERT_EQ(VuvTableAppend(hdl_), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
    // The buffer is filled from the newly opened record before the code is put in, so the other
    // columns keep what the append gave them.
    ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kKod, "B" + std::to_string(size), false);
    ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    // The blob is attached while the append is still open; the confirmation then stores it with
    // its record.
    ASSERT_EQ(VuvTableSetBlob(hdl_, kAdat, value.data(), static_cast<std::int32_t>(value.size())), 0) << lastError();
    ASSERT_EQ(VuvTableAppendConfirm(hdl_), 0) << lastError();
  }
  // In code order the texts B0, B1 and B70000 follow the order of sizes, which lets the loop below
  // pair record i with sizes[i].
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
  ASSERT_EQ(walk(hdl_), (std::vector<std::string>{"B0", "B1", "B70000"}));
  int i = 0;
  for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1), ++i) {
    std::uint16_t type = 0;
    // The value comes back without the two bytes of the type word, so it is compared with the
    // payload alone.
    EXPECT_EQ(readBlob(hdl_, type), payload(sizes[i])) << sizes[i];
    EXPECT_EQ(type, sizes[i] % 5 + 1) << sizes[i];
  }
  // Guards against a walk that stops early, in which case the comparisons above would simply not
  // have run.
  EXPECT_EQ(i, 3);
}

TEST_F(FlatTables, IndexOrderUnknownIndexAndARange) {
  hdl_ = filled(5);
  EXPECT_EQ(VuvTableSetIndex(hdl_, u"Nincs", false), flat::errIndexDoesNotExist);
  // The last argument turns the order round: the highest number comes first.
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"BySzam", true), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K5", "K4", "K3", "K2", "K1"}));
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"BySzam", false), 0);
  TVuvRelation* rel = TableCursors(hdl_)->Relation();
  // The bounds are given as whole record buffers. Only the number column is filled, because it is
  // the one the active index orders by.
  std::vector<std::uint8_t> lo(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  std::vector<std::uint8_t> hi(lo.size());
  rel->SetAsStringA(lo.data(), kSzam, "20", false);
  rel->SetAsStringA(hi.data(), kSzam, "40", false);
  // With both closing arguments at 1 the bounds belong to the range: 20 and 40 are given, and K2
  // and K4 are found along with K3.
  ASSERT_EQ(VuvTableSetRange(hdl_, lo.data(), hi.data(), static_cast<std::int32_t>(lo.size()), 1, 1), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K2", "K3", "K4"}));
  EXPECT_EQ(VuvTableClearRange(hdl_), 0);
  EXPECT_EQ(walk(hdl_).size(), 5u);
}

TEST_F(FlatTables, ColumnsAndMarks) {
  hdl_ = filled(3);
  EXPECT_EQ(VuvTableGetNumFields(hdl_), 7);
  EXPECT_EQ(VuvTableGetDataType(hdl_, kKod), 1);
  EXPECT_EQ(VuvTableGetFieldNo(hdl_, u"Szam"), kSzam);
  // The name is looked up as it stands. One qualified with the table finds nothing and gives 0,
  // like an unknown column, so 0 is never a usable column number.
  EXPECT_EQ(VuvTableGetFieldNo(hdl_, u"Irat.Szam"), 0);
  EXPECT_EQ(VuvTableGetFieldNo(hdl_, u"Nincs"), 0);
  // Marks go by record number and do not need the cursor to stand on that record.
  EXPECT_EQ(VuvTableAddMark(hdl_, 3), 0);
  EXPECT_EQ(VuvTableIsMarked(hdl_, 3), 1);
  EXPECT_EQ(VuvTableIsMarked(hdl_, 2), 0);
  EXPECT_EQ(VuvTableRemoveMark(hdl_, 3), 0);
  EXPECT_EQ(VuvTableIsMarked(hdl_, 3), 0);
  EXPECT_EQ(VuvTableCanModify(hdl_), 1);
  EXPECT_EQ(VuvTableGetRltnVersion(hdl_), 6);
}

TEST_F(FlatTables, EmptyingNeedsAWritableCursorAndKeepsTheDataOtherwise) {
  hdl_ = filled(3);
  const std::int16_t reader = VuvCreateSession(u"");
  ASSERT_GT(reader, 0);
  // The last argument is 1 here and 0 for the writing sessions; a cursor opened under it cannot
  // modify the table.
  ASSERT_EQ(VuvSessOpenDb(reader, u16(db_).c_str(), u"", u"", 0, 1), 0);
  const std::int16_t rr = VuvSessOpenTable(reader, u"Irat", u"", 15, true, false);
  ASSERT_GT(rr, 0);
  const std::int16_t ro = VuvTableCreate(rr, u"olvaso");
  ASSERT_GT(ro, 0);
  EXPECT_EQ(VuvTableCanModify(ro), 0);
  // The refusal has to come before anything is removed, which the count of 3 below confirms.
  EXPECT_EQ(VuvTableEmpty(ro), flat::errTableReadOnly);
  EXPECT_EQ(VuvTableGetRecordCount(ro), 3);
  EXPECT_EQ(VuvSessDelete(reader), 0);
  EXPECT_EQ(VuvTableFirst(ro), flat::errInvalidTableHandle) << "the session's handles go with it";
  // The first session's cursor on the same table is still valid after the reader has gone, and
  // this one may empty it.
  EXPECT_EQ(VuvTableEmpty(hdl_), 0) << lastError();
  EXPECT_EQ(VuvTableFirst(hdl_), flat::errRecordDoesNotExist);
}

TEST_F(FlatTables, LockAndUnlockWithinTheProcess) {
  hdl_ = filled(1);
  // Unlocking is no error without a lock, so a caller may unlock without first checking what it
  // holds.
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0) << "nothing held, nothing changes";
  // Kind 2 is the write lock and kind 1 the read lock. The last argument of 0 means that the call
  // does not wait.
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0);
  EXPECT_EQ(VuvTableLock(hdl_, 1, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 1), 0);
}

TEST_F(FlatTables, AnotherProcessesReadLockRefusesAWriteLockAtOnce) {
  hdl_ = filled(2);
  // Filling the table can leave idle locks behind, and these would keep the helper process from
  // opening and reading it.
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursorread"), "ok 0");
  // The other process is inside a read, which rules out a write lock; with no waiting time the
  // refusal comes back directly.
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), flat::errTableLocked);
  EXPECT_EQ(VuvTableLock(hdl_, 1, 0), 0) << "reading together is allowed";
  EXPECT_EQ(VuvTableUnlock(hdl_, 1), 0);
  // The read lock just given back may linger as an idle lock, so it is lowered before the other
  // process goes on.
  lowerLocks();
  ASSERT_EQ(other.call("cursorendread"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  // The same call as before succeeds once the other process has ended its read and dropped its
  // locks.
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatTables, AnotherProcessesEditLockFailsTheEditWithTheCursorsCode) {
  hdl_ = filled(3);
  // Without a waiting time a record held by the other process fails at once instead of holding up
  // the test.
  session()->Services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursoredit 2"), "ok 0");
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  // Edit answers with a different code from the table lock's errTableLocked, so a caller has to
  // handle both.
  EXPECT_EQ(VuvTableEdit(hdl_), flat::errTableNotAccessible);
  // The other process holds record 2 alone, so the neighbouring record can be edited in the
  // meantime.
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 3), 3);
  EXPECT_EQ(VuvTableEdit(hdl_), 0);
  EXPECT_EQ(VuvTableEditCancel(hdl_), 0);
  lowerLocks();
  ASSERT_EQ(other.call("cursorcancel"), "ok 0");
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatTables, AnotherProcessesAppendsAppearAfterRefresh) {
  hdl_ = filled(2);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  // The new record is written by the other process, so this cursor can learn of it only from the
  // files.
  ASSERT_EQ(other.call("dbappend Irat 2 K7 Szilva 70"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  // The refresh takes up what the other process has written, and K7 then follows the two records
  // that were there before.
  EXPECT_GE(VuvTableRefresh(hdl_, true), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K7"}));
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatTables, MemosOfZeroOneAndSeventyThousandCharacters) {
  hdl_ = filled(0);
  const std::size_t sizes[] = {0, 1, 70000};
  auto text = [](std::size_t Size) {
    std::string s(Size, ' ');
    // Letters only, so no byte can end the memo early. The size shifts the start: size 1 gives b,
    // while 70000 begins with i.
    for (std::size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('a' + (i * 7 + Size) % 26);
    return s;
  };
  for (std::size_t size : sizes) {
    const std::string value = text(size);
    ASSERT_EQ(VuvTableAppend(hdl_), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
    ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kKod, "M" + std::to_string(size), false);
    ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    // Unlike a blob, a memo is handed over as its bare text, without a type word in front.
    ASSERT_EQ(VuvTableSetBlob(hdl_, kJegyzet, value.data(), static_cast<std::int32_t>(value.size())), 0)
        << lastError();
    ASSERT_EQ(VuvTableAppendConfirm(hdl_), 0) << lastError();
  }
  // The order M0, M1, M70000 matches the order of sizes, as the loop below needs.
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
  int i = 0;
  for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1), ++i) {
    std::uint16_t type = 0;
    const std::int32_t size = VuvTableInitGetBlob(hdl_, kJegyzet, 0, type);
    // The size counts the characters alone, neither a prefix nor a terminator.
    ASSERT_EQ(size, static_cast<std::int32_t>(sizes[i])) << lastError();
    std::string back(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
      EXPECT_EQ(VuvTablePerformGetBlob(hdl_, back.data(), size), 0);
    }
    EXPECT_EQ(back, text(sizes[i])) << sizes[i];
  }
  EXPECT_EQ(i, 3);
}

// A memo column holds text: its value ends at the first 0 or 26 byte, so bytes that begin
// with one store an empty memo. Long texts go through whole, edited or appended, and read
// the same through another cursor.
TEST_F(FlatTables, AMemoKeepsItsTextUpToTheFirstTerminatorByte) {
  hdl_ = filled(1);
  struct Case {
    std::size_t terminatorAt;  // where a terminator byte stands; the size for none
    std::uint8_t terminator;
  };
  const std::size_t size = 70000;
  // The first two leave nothing, the third keeps 1000 characters, the fourth loses only the last
  // one and keeps 69999. The fifth has no terminator and keeps all 70000.
  const Case cases[] = {{0, 0}, {0, 26}, {1000, 0}, {69999, 26}, {size, 0}};
  // A second cursor on the same relation, to show that the stored value is cut and not just the
  // editing cursor's view of it.
  const std::int16_t other = VuvTableCreate(rltn_, u"masik");
  ASSERT_GT(other, 0);
  for (const Case& c : cases) {
    std::string value(size, ' ');
    for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<char>('A' + i % 26);
    if (c.terminatorAt < size) value[c.terminatorAt] = static_cast<char>(c.terminator);
    ASSERT_EQ(VuvTableFirst(hdl_), 1);
    ASSERT_EQ(VuvTableEdit(hdl_), 0);
    ASSERT_EQ(VuvTableSetBlob(hdl_, kJegyzet, value.data(), static_cast<std::int32_t>(size)), 0);
    ASSERT_EQ(VuvTableEditConfirm(hdl_), 0) << lastError();
    // For the case without a terminator the position equals the size, so substr returns the whole
    // text and one expression serves all five cases.
    const std::string kept = value.substr(0, c.terminatorAt);
    // The second cursor has to be refreshed after each edit before it is read.
    ASSERT_GE(VuvTableRefresh(other, true), 0);
    ASSERT_EQ(VuvTableFirst(other), 1);
    for (std::int16_t h : {hdl_, other}) {
      std::uint16_t type = 0;
      const std::int32_t n = VuvTableInitGetBlob(h, kJegyzet, 0, type);
      ASSERT_EQ(n, static_cast<std::int32_t>(kept.size())) << c.terminatorAt << " " << int(c.terminator);
      std::string back(static_cast<std::size_t>(n), '\0');
      if (n > 0) {
        ASSERT_EQ(VuvTablePerformGetBlob(h, back.data(), n), 0);
      }
      EXPECT_EQ(back, kept);
    }
  }
}

TEST_F(FlatTables, CompareBookmarksInRecordIndexAndMarksOrder) {
  hdl_ = filled(4);  // Alma 10, Korte 20, Alma 30, Korte 40
  ASSERT_EQ(add(hdl_, "K5", "Alma", 10), 0);  // the same name and number as record 1
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 3), 3);
  struct Case {
    // The order the cursor itself is set to before the comparison.
    const char16_t* order;  // nullptr: record numbers
    // An empty name means the cursor's own order. A name given here takes precedence over it for
    // this one call.
    const char16_t* index;  // the index named in the call
    std::int32_t first, second;
    // 0 when the first record comes before the second, 1 when they are level, 2 when it comes
    // after; a negative value is an error.
    std::int16_t expected;
  };
  // By name and number, record 3 (Alma 30) comes before record 2 (Korte 20), but by BySzam 30
  // comes after 20, so the index named in the call decides. Records 1 and 5 have equal keys and
  // are level. Record 99 does not exist and counts as standing before the existing one, from
  // either side.
  const Case cases[] = {
      {nullptr, u"", 1, 2, 0},           {nullptr, u"", 2, 2, 1},           {nullptr, u"", 3, 1, 2},
      {u"ByNevSzam", u"", 3, 2, 0},      {u"ByNevSzam", u"", 2, 3, 2},      {u"ByNevSzam", u"", 1, 5, 1},
      {u"ByNevSzam", u"BySzam", 3, 2, 2}, {u"ByNevSzam", u"BySzam", 5, 1, 1}, {u"ByNevSzam", u"Nincs", 1, 2, -16},
      {u"ByNevSzam", u"", 99, 1, 0},     {u"ByNevSzam", u"", 1, 99, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VuvTableSetIndex(hdl_, c.order ? c.order : u"", false), 0);
    // Comparing has to look at two other records, so the position is noted to show that the cursor
    // is not left on one of them.
    const std::int32_t at = VuvTableGetRecNo(hdl_);
    EXPECT_EQ(VuvTableCompareBookmarks(hdl_, c.index, c.first, c.second), c.expected)
        << (c.order ? rtl::toUtf8(c.order) : "records") << " " << c.first << " " << c.second;
    EXPECT_EQ(VuvTableGetRecNo(hdl_), at) << "the cursor stays on its record";
  }
  char16_t name[32];
  ASSERT_EQ(VuvTableGetAccess(hdl_, name, 31), 0);
  EXPECT_EQ(String(name), u"ByNevSzam");
  // An empty index name goes back to the order of record numbers, which has a name of its own; a
  // maximum of 3 lets just its first three characters through.
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"", false), 0);
  ASSERT_EQ(VuvTableGetAccess(hdl_, name, 3), 0);
  EXPECT_EQ(String(name), u"Num") << "cut at the maximum";
  // In the order of the marks, their places in the list count.
  ASSERT_EQ(VuvTableAddMark(hdl_, 4), 0);
  ASSERT_EQ(VuvTableAddMark(hdl_, 2), 0);
  ASSERT_EQ(TableCursors(hdl_)->SetAccess(u"Markierung", true), 0);
  ASSERT_EQ(VuvTableGetAccess(hdl_, name, 31), 0);
  EXPECT_EQ(String(name), u"Markierung");
  // The test does not assume that the list keeps the order of marking. It asks for the places of 4
  // and 2 and derives the expected answer from them.
  const TVuvBookmarkList& marks = *TableCursors(hdl_)->Accessor()->Bookmarks();
  const std::int16_t fourBeforeTwo = marks.Find(4) < marks.Find(2) ? 0 : 2;
  EXPECT_EQ(VuvTableCompareBookmarks(hdl_, u"", 4, 2), fourBeforeTwo);
  // Exchanging the two records turns 0 into 2 and 2 into 0, which the subtraction expresses.
  EXPECT_EQ(VuvTableCompareBookmarks(hdl_, u"", 2, 4), 2 - fourBeforeTwo);
  EXPECT_EQ(VuvTableCompareBookmarks(hdl_, u"", 2, 2), 1);
  EXPECT_EQ(VuvTableCompareBookmarks(0, u"", 1, 2), flat::errInvalidTableHandle);
}

TEST_F(FlatTables, LocateByTheKeyOfARecordBufferExactAndNearest) {
  hdl_ = filled(5);  // Alma 10, Korte 20, Alma 30, Korte 40, Alma 50
  TVuvRelation* rel = TableCursors(hdl_)->Relation();
  std::vector<std::uint8_t> key(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  auto locate = [&](const std::string& Nev, int Szam, std::int32_t Count, bool& Exact) {
    // Only the two columns of the index are filled in, since the search takes its key from them
    // and not from the rest of the record.
    rel->SetAsStringA(key.data(), kNev, Nev, false);
    rel->SetAsStringA(key.data(), kSzam, std::to_string(Szam), false);
    // Count says how many columns of the key are compared. Exact goes in as the wish for an exact
    // match and may be changed by the call, so the test sets it anew before each search that wants
    // an exact match.
    return VuvTableLocateRec2(hdl_, u"ByNevSzam", key.data(), Count, Exact);
  };
  bool exact = true;
  EXPECT_EQ(locate("Korte", 40, 2, exact), 4);
  EXPECT_EQ(VuvTableGetRecNo(hdl_), 4);
  exact = true;
  EXPECT_EQ(locate("Korte", 40, 9, exact), 4) << "a count above the key's levels uses all of them";
  exact = true;
  EXPECT_LE(locate("Korte", 35, 2, exact), 0) << "no such key";
  // With Exact false the search may settle for a neighbour: Korte 35 does not exist, and the next
  // key in the index is Korte 40, which is record 4.
  exact = false;
  EXPECT_EQ(locate("Korte", 35, 2, exact), 4) << "the nearest key";
  EXPECT_FALSE(exact);
  exact = true;
  // With one column compared, the number 0 in the buffer plays no part. Of Korte 20 and Korte 40
  // the first in index order is found, record 2.
  EXPECT_EQ(locate("Korte", 0, 1, exact), 2) << "the first Korte by the name alone";
  EXPECT_EQ(VuvTableLocateRec2(hdl_, u"Nincs", key.data(), 1, exact), flat::errIndexDoesNotExist);
}

TEST_F(FlatTables, LocateFindsTheIndexItNamesAfterTheIndexListChangesAndOnAnotherTable) {
  hdl_ = filled(5);  // K1 Alma 10, K2 Korte 20, K3 Alma 30, K4 Korte 40, K5 Alma 50
  // The code of the record found (its number checked against the cursor's), or the answer.
  auto locate = [&](std::int16_t Hdl, const char16_t* Index, const std::string& Nev, int Szam, std::int32_t Count) {
    TVuvRelation* rel = TableCursors(Hdl)->Relation();
    // A fresh buffer for each search, so no column holds a value from an earlier key or from the
    // other table.
    std::vector<std::uint8_t> key(static_cast<std::size_t>(VuvTableGetRecordSize(Hdl)));
    rel->SetAsStringA(key.data(), kNev, Nev, false);
    rel->SetAsStringA(key.data(), kSzam, std::to_string(Szam), false);
    bool exact = true;
    const std::int32_t r = VuvTableLocateRec2(Hdl, Index, key.data(), Count, exact);
    // Zero and error codes come back as text, so the expectations can compare a found code and a
    // failure in the same way.
    if (r <= 0) return std::to_string(r);
    EXPECT_EQ(VuvTableGetRecNo(Hdl), r);
    return kod(Hdl);
  };
  const std::string missing = std::to_string(flat::errIndexDoesNotExist);
  // Asked twice each: the second search names the index as the first did.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 0, 1), "K2") << "the first Korte by the name alone";
    EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 40, 2), "K4");
    EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 35, 2), "0") << "no such key";
    EXPECT_EQ(locate(hdl_, u"BYNEVSZAM", "Alma", 30, 2), "K3") << "the name in other letters";
  }
  // Leaves ByNevSzam as the index named last before the list changes, so the next search with that
  // name cannot rest on what was found here.
  EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 0, 1), "K2");
  // The index list changes under the open cursor: the name now stands for another index
  // (ordered by the number alone, in another place of the list), the other name for none.
  ASSERT_EQ(VuvRltnDeleteIndex(rltn_, u"BySzam"), 0) << lastError();
  ASSERT_EQ(VuvRltnDeleteIndex(rltn_, u"ByNevSzam"), 0) << lastError();
  ASSERT_EQ(VuvRltnCreateIndex(rltn_, u"ByNevSzam", u"Szam", false, 10, nullptr), 0) << lastError();
  // With the former index the name Korte alone would lead to K2. The new one has the number as its
  // first column, so 30 leads to K3, whose name is Alma.
  EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 30, 1), "K3") << "by the number alone";
  EXPECT_EQ(locate(hdl_, u"BySzam", "", 30, 1), missing);
  EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Korte", 30, 1), "K3");
  // A second table, whose index of that name stands in another place and orders by the name:
  // searches on the two tables take turns.
  const std::int16_t other = makeTable(u"Masik");
  const std::int16_t h2 = VuvTableCreate(other, u"masik");
  ASSERT_GT(h2, 0);
  ASSERT_EQ(add(h2, "M1", "Szilva", 7), 0) << lastError();
  ASSERT_EQ(add(h2, "M2", "Alma", 8), 0) << lastError();
  // The name stands for name order on one table and number order on the other. Taking turns shows
  // that a search on one does not change what the name means on the other: Alma finds M2 by its
  // name, and 50 finds K5 by its number.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(locate(h2, u"ByNevSzam", "Alma", 0, 1), "M2");
    EXPECT_EQ(locate(hdl_, u"ByNevSzam", "Alma", 50, 1), "K5");
    EXPECT_EQ(locate(h2, u"ByNevSzam", "Szilva", 7, 2), "M1");
    EXPECT_EQ(locate(hdl_, u"ByNevSzam", "", 20, 1), "K2");
  }
  EXPECT_EQ(VuvTableDelete(h2), 0);
}

TEST_F(FlatTables, RecordIdsNamesUsageAndTheChangeCallback) {
  hdl_ = filled(2);
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  std::int32_t stored = 0;
  TableCursors(hdl_)->Relation()->GetRecordId(TableCursors(hdl_)->GetRecordPtr(), stored);
  EXPECT_EQ(VuvTableGetAutoNo(hdl_), stored);
  EXPECT_GT(stored, 0);
  // The id 100 is taken by the next record appended and leaves the existing ones as they are.
  ASSERT_EQ(VuvTableSetNextRecordId(hdl_, 1, 100), 0) << lastError();
  ASSERT_EQ(add(hdl_, "K3", "Szilva", 30), 0);
  EXPECT_EQ(VuvTableGetAutoNo(hdl_), 100) << "the next id given";
  ASSERT_EQ(VuvTableAppend(hdl_), 0);
  // The id can also be set by hand while an append is open. It is read back from the open record,
  // which is then cancelled and never stored.
  ASSERT_EQ(VuvTableSetAutoNo(hdl_, 500), 0);
  EXPECT_EQ(VuvTableGetAutoNo(hdl_), 500);
  EXPECT_EQ(VuvTableAppendCancel(hdl_), 0);

  char16_t name[300];
  ASSERT_EQ(VuvTableGetRltnName(hdl_, name, 299, false), 0);
  EXPECT_EQ(String(name), u"Irat");
  ASSERT_EQ(VuvTableGetRltnName(hdl_, name, 299, true), 0);
  EXPECT_EQ(String(name), TableCursors(hdl_)->Relation()->FullName());
  EXPECT_NE(String(name), u"Irat") << "the full name holds the file's";
  // The maximum counts characters without the terminator: 2 cuts Irat to Ir.
  ASSERT_EQ(VuvTableGetRltnName(hdl_, name, 2, false), 0);
  EXPECT_EQ(String(name), u"Ir");

  auto usage = std::make_unique<TVuvTableUsage>();
  ASSERT_EQ(VuvTableGetUsage(hdl_, *usage), 0);
  EXPECT_GE(usage->UserCount, 1);

  std::vector<std::int32_t> deleted;
  // Set after the appends above, so the list gathers only what the deletion below reports. The
  // callback gets the cursor's handle and the number of the deleted record.
  ASSERT_EQ(VuvTableSetOnChange(hdl_, [&](std::int16_t, std::int16_t T, std::int32_t RecNo, std::int32_t) {
              EXPECT_EQ(T, hdl_);
              deleted.push_back(RecNo);
            }),
            0);
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 1), 1);
  ASSERT_EQ(VuvTableDeleteRecord(hdl_), 0);
  EXPECT_EQ(deleted, std::vector<std::int32_t>{1});
  // Neither 300 nor 0 names a table here, and passing no callback does not get round the handle
  // check.
  EXPECT_EQ(VuvTableSetOnChange(300, nullptr), flat::errInvalidTableHandle);
  EXPECT_EQ(VuvTableSetOnChange(0, nullptr), flat::errInvalidTableHandle);
}

TEST_F(FlatTables, DeletingTheMarkedRecords) {
  hdl_ = filled(4);
  ASSERT_EQ(VuvTableAddMark(hdl_, 1), 0);
  ASSERT_EQ(VuvTableAddMark(hdl_, 3), 0);
  // The marks select records 1 and 3, whatever record the cursor stands on.
  EXPECT_GE(VuvTableDeleteMarkedRecs(hdl_, nullptr, true), 0) << lastError();
  // Reading in code order makes the expected list independent of where the remaining records
  // stand.
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K2", "K4"}));
}

TEST_F(FlatTables, ReplaceLinkAndLinkedRecordIdsAnswerThroughTheCursor) {
  hdl_ = filled(5);  // Alma 10, Korte 20, Alma 30, Korte 40, Alma 50
  std::int16_t code = 0;
  char16_t msg[256];
  // Replacing: the number of records changed; a block that cannot run is -60 with the
  // engine's error recorded.
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  // The condition picks the three Alma records, and their numbers go from 10, 30 and 50 to 11, 31
  // and 51. The answer is the number of records changed.
  EXPECT_EQ(VuvTableReplace(hdl_, u"Nev = 'Alma'", u"Szam := Szam + 1;",
                            [&](std::int32_t P, std::int32_t T) {
                              calls.emplace_back(P, T);
                              return std::int16_t(0);
                            },
                            false),
            3)
      << lastError();
  // Progress is reported a single time for so few records, with both values at 10000.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{10000, 10000}}));
  // Checks the new numbers through a filter. K2 keeps its 20 and matches, while K4 with 40 must
  // stay out.
  ASSERT_EQ(VuvTableSetSQLFilter(hdl_, u"Szam = 11 or Szam = 31 or Szam = 51 or Szam = 20", 1, false), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K3", "K5"}));
  EXPECT_EQ(VuvTableReplace(hdl_, u"", u"Szam := ;", nullptr, false), flat::errCannotExecuteSql);
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  EXPECT_LT(code, 0);
  // Linking a table to itself on equal names: the records named like the master's record 2.
  ASSERT_EQ(VuvTableActivateFilter(hdl_, false), 0);
  const std::int16_t detail = VuvTableCreate(rltn_, u"reszlet");
  ASSERT_GT(detail, 0);
  // The master's record is named by its number, wherever the master cursor stands. Record 2 is a
  // Korte, so the detail shows K2 and K4, ordered by the code.
  EXPECT_EQ(VuvTableLink(detail, hdl_, 2, u"Irat[Nev]=Irat[Nev]", u"Kod"), 0) << lastError();
  EXPECT_EQ(walk(detail), (std::vector<std::string>{"K2", "K4"}));
  EXPECT_EQ(VuvTableLink(detail, hdl_, 2, u"Irat[Nincs]=Irat[Nev]", u""), flat::errInvalidEquateJoin);
  // Linking to handle 0 takes the link away, and the detail shows the whole table again.
  EXPECT_EQ(VuvTableLink(detail, 0, 0, u"", u""), 0);
  EXPECT_EQ(walk(detail).size(), 5u);
  EXPECT_EQ(VuvTableDelete(detail), 0);
  // A column that is neither a link nor a relation column.
  std::int16_t matchKind = 9;
  EXPECT_EQ(VuvTableFindLinkedRecordId(hdl_, kKod, u"K1", matchKind), flat::errUnknownColumn);
  EXPECT_EQ(matchKind, 0);
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  // The call answers with a code of the flat interface, while the session keeps the engine's own
  // code with a negative sign.
  EXPECT_EQ(code, -engine::errInvalidParameterValue);
  EXPECT_EQ(VuvTableCheckReplacement(hdl_, u"barmi"), 0);
  EXPECT_EQ(VuvTableAppendLinked(hdl_, 250), flat::errWrongContext);
  EXPECT_EQ(VuvTableReplace(0, u"", u"", nullptr, false), flat::errInvalidTableHandle);
}

TEST_F(FlatTables, WordFiltersWithoutAFullTextIndexAnswerMinus44) {
  hdl_ = filled(2);
  // A word search needs a full-text index, which this table lacks, so the call is refused instead
  // of giving an empty result.
  EXPECT_EQ(VuvTableSetWordFilter(hdl_, u"", u"alma", 1), flat::errInvalidSearchCondition);
  std::int16_t code = 0;
  char16_t msg[256];
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  EXPECT_LT(code, 0) << "the engine's error is the last error";
  // Zeroed first, so the fields that are not set below have a defined value.
  TVuvFullTextSearch search{};
  flat::CopyText(u"alma", search.Expression, 255);
  EXPECT_EQ(VuvTableMarkFullText(hdl_, search, 0, nullptr), flat::errInvalidSearchCondition);
}

TEST_F(FlatTables, SqlFilterTextsAndLocatingByACondition) {
  hdl_ = filled(5);  // Alma 10, Korte 20, Alma 30, Korte 40, Alma 50
  ASSERT_EQ(VuvTableSetSQLFilter(hdl_, u"Szam >= 30", 15, false), 0) << lastError();
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K3", "K4", "K5"}));
  // The last argument only prepares the filter: the earlier one stays in force until
  // ActivateFilter exchanges them.
  ASSERT_EQ(VuvTableSetSQLFilter(hdl_, u"Nev = 'Korte'", 1, true), 0) << lastError();
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K3", "K4", "K5"})) << "prepared, not yet in force";
  ASSERT_EQ(VuvTableActivateFilter(hdl_, true), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K2", "K4"}));
  // Switching the filter off brings the hidden records back; nothing was removed.
  ASSERT_EQ(VuvTableActivateFilter(hdl_, false), 0);
  EXPECT_EQ(walk(hdl_).size(), 5u);
  // The text is refused while it is parsed, before the cursor's state is touched, so the walk
  // below still sees five records.
  EXPECT_EQ(VuvTableSetSQLFilter(hdl_, u"Szam >>= 1", 15, false), flat::errInvalidSearchCondition);
  std::int16_t code = 0;
  char16_t msg[256];
  ASSERT_EQ(VuvSessGetLastError(sess_, code, msg, 255), 0);
  EXPECT_LT(code, 0) << "the parser's error is the last error";
  EXPECT_EQ(walk(hdl_).size(), 5u) << "a refused text changes no filter";

  ASSERT_EQ(VuvTableFirst(hdl_), 1);
  // The answer 1 means found and is not a record number: the match is K4, record 4. K2 is also a
  // Korte, but its number is exactly 20 and fails the second condition.
  EXPECT_EQ(VuvTableLocateRec3(hdl_, u"Nev = 'Korte' AND Szam > 20", 5), 1);
  EXPECT_EQ(kod(hdl_), "K4") << "mode 5 stays on the record found";
  // Not found is 0 and no error, and the cursor stays where the last search left it; an incomplete
  // condition gives an error code instead.
  EXPECT_EQ(VuvTableLocateRec3(hdl_, u"Szam = 99", 5), 0);
  EXPECT_EQ(kod(hdl_), "K4");
  EXPECT_EQ(VuvTableLocateRec3(hdl_, u"Szam =", 5), flat::errInvalidSearchCondition);
  EXPECT_EQ(VuvTableLocateRec3(0, u"Szam = 1", 5), flat::errInvalidTableHandle);
}
