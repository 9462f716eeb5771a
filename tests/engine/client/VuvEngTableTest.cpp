// The table-cursor procedures of the flat interface: navigation, editing, blobs, order,
// ranges, emptying and table locks, within this process and beside a second session in the
// table helper process.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace flattest;

namespace {

class FlatTables : public FlatFixture {
 protected:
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
    auto* t = dynamic_cast<TVuvBaseTable*>(TableCursors(hdl_)->Relation());
    t->CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  }
  // The blob column's value: its 16-bit type word, then the bytes; read back as the bytes,
  // with the type word apart.
  std::vector<std::uint8_t> readBlob(std::int16_t Hdl, std::uint16_t& Type) {
    const std::int32_t size = VuvTableInitGetBlob(Hdl, kAdat, 0, Type);
    EXPECT_GE(size, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(size, 0)));
    if (size > 0) {
      EXPECT_EQ(VuvTablePerformGetBlob(Hdl, out.data(), size), 0);
    }
    return out;
  }
  std::int16_t rltn_ = 0;
  std::int16_t hdl_ = 0;
};

}  // namespace

TEST_F(FlatTables, FirstOnAnEmptyAndAFilledTable) {
  hdl_ = filled(0);
  EXPECT_EQ(VuvTableFirst(hdl_), flat::errRecordDoesNotExist);
  ASSERT_EQ(add(hdl_, "K1", "a", 1), 0);
  EXPECT_EQ(VuvTableFirst(hdl_), 1);
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 1);
}

TEST_F(FlatTables, AppendEditCancelAndDelete) {
  hdl_ = filled(3);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K3"}));
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kKod, "X2", false);
  ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditCancel(hdl_), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K3"}));
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  ASSERT_EQ(VuvTableEdit(hdl_), 0);
  ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
  ASSERT_EQ(VuvTableEditConfirm(hdl_), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "X2", "K3"}));
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 1), 1);
  ASSERT_EQ(VuvTableDeleteRecord(hdl_), 0);
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 2);
  EXPECT_EQ(add(hdl_, "K3", "dupla", 5), flat::errCannotWriteRecord) << "the code is unique";
  EXPECT_EQ(VuvTableGetRecordCount(hdl_), 2);
}

TEST_F(FlatTables, BlobsOfZeroOneAndSeventyThousandBytes) {
  hdl_ = filled(0);
  const std::size_t sizes[] = {0, 1, 70000};
  auto payload = [](std::size_t Size) {
    std::vector<std::uint8_t> data(Size);
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(Size % 7 + 1));
    return data;
  };
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(size % 5 + 1), 0};
    const std::vector<std::uint8_t> data = payload(size);
    value.insert(value.end(), data.begin(), data.end());
    ASSERT_EQ(VuvTableAppend(hdl_), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
    ASSERT_EQ(VuvTableGetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    TableCursors(hdl_)->Relation()->SetAsStringA(rec.data(), kKod, "B" + std::to_string(size), false);
    ASSERT_EQ(VuvTableSetRecord(hdl_, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    ASSERT_EQ(VuvTableSetBlob(hdl_, kAdat, value.data(), static_cast<std::int32_t>(value.size())), 0) << lastError();
    ASSERT_EQ(VuvTableAppendConfirm(hdl_), 0) << lastError();
  }
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
  ASSERT_EQ(walk(hdl_), (std::vector<std::string>{"B0", "B1", "B70000"}));
  int i = 0;
  for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1), ++i) {
    std::uint16_t type = 0;
    EXPECT_EQ(readBlob(hdl_, type), payload(sizes[i])) << sizes[i];
    EXPECT_EQ(type, sizes[i] % 5 + 1) << sizes[i];
  }
  EXPECT_EQ(i, 3);
}

TEST_F(FlatTables, IndexOrderUnknownIndexAndARange) {
  hdl_ = filled(5);
  EXPECT_EQ(VuvTableSetIndex(hdl_, u"Nincs", false), flat::errIndexDoesNotExist);
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"BySzam", true), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K5", "K4", "K3", "K2", "K1"}));
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"BySzam", false), 0);
  TVuvRelation* rel = TableCursors(hdl_)->Relation();
  std::vector<std::uint8_t> lo(static_cast<std::size_t>(VuvTableGetRecordSize(hdl_)));
  std::vector<std::uint8_t> hi(lo.size());
  rel->SetAsStringA(lo.data(), kSzam, "20", false);
  rel->SetAsStringA(hi.data(), kSzam, "40", false);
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
  EXPECT_EQ(VuvTableGetFieldNo(hdl_, u"Irat.Szam"), 0);
  EXPECT_EQ(VuvTableGetFieldNo(hdl_, u"Nincs"), 0);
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
  ASSERT_EQ(VuvSessOpenDb(reader, u16(db_).c_str(), u"", u"", 0, 1), 0);
  const std::int16_t rr = VuvSessOpenTable(reader, u"Irat", u"", 15, true, false);
  ASSERT_GT(rr, 0);
  const std::int16_t ro = VuvTableCreate(rr, u"olvaso");
  ASSERT_GT(ro, 0);
  EXPECT_EQ(VuvTableCanModify(ro), 0);
  EXPECT_EQ(VuvTableEmpty(ro), flat::errTableReadOnly);
  EXPECT_EQ(VuvTableGetRecordCount(ro), 3);
  EXPECT_EQ(VuvSessDelete(reader), 0);
  EXPECT_EQ(VuvTableFirst(ro), flat::errInvalidTableHandle) << "the session's handles go with it";
  EXPECT_EQ(VuvTableEmpty(hdl_), 0) << lastError();
  EXPECT_EQ(VuvTableFirst(hdl_), flat::errRecordDoesNotExist);
}

TEST_F(FlatTables, LockAndUnlockWithinTheProcess) {
  hdl_ = filled(1);
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0) << "nothing held, nothing changes";
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0);
  EXPECT_EQ(VuvTableLock(hdl_, 1, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 1), 0);
}

TEST_F(FlatTables, AnotherProcessesReadLockRefusesAWriteLockAtOnce) {
  hdl_ = filled(2);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursorread"), "ok 0");
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), flat::errTableLocked);
  EXPECT_EQ(VuvTableLock(hdl_, 1, 0), 0) << "reading together is allowed";
  EXPECT_EQ(VuvTableUnlock(hdl_, 1), 0);
  lowerLocks();
  ASSERT_EQ(other.call("cursorendread"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_EQ(VuvTableLock(hdl_, 2, 0), 0);
  EXPECT_EQ(VuvTableUnlock(hdl_, 2), 0);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatTables, AnotherProcessesEditLockFailsTheEditWithTheCursorsCode) {
  hdl_ = filled(3);
  session()->Services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Irat"), "ok 0");
  ASSERT_EQ(other.call("cursoredit 2"), "ok 0");
  ASSERT_EQ(VuvTableSetRecNo(hdl_, 2), 2);
  EXPECT_EQ(VuvTableEdit(hdl_), flat::errTableNotAccessible);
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
  ASSERT_EQ(other.call("dbappend Irat 2 K7 Szilva 70"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  EXPECT_GE(VuvTableRefresh(hdl_, true), 0);
  EXPECT_EQ(walk(hdl_), (std::vector<std::string>{"K1", "K2", "K7"}));
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(FlatTables, MemosOfZeroOneAndSeventyThousandCharacters) {
  hdl_ = filled(0);
  const std::size_t sizes[] = {0, 1, 70000};
  auto text = [](std::size_t Size) {
    std::string s(Size, ' ');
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
    ASSERT_EQ(VuvTableSetBlob(hdl_, kJegyzet, value.data(), static_cast<std::int32_t>(value.size())), 0)
        << lastError();
    ASSERT_EQ(VuvTableAppendConfirm(hdl_), 0) << lastError();
  }
  ASSERT_EQ(VuvTableSetIndex(hdl_, u"ByKod", false), 0);
  int i = 0;
  for (std::int32_t r = VuvTableFirst(hdl_); r == 0 || r == 1; r = VuvTableMoveBy(hdl_, 1), ++i) {
    std::uint16_t type = 0;
    const std::int32_t size = VuvTableInitGetBlob(hdl_, kJegyzet, 0, type);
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
  const Case cases[] = {{0, 0}, {0, 26}, {1000, 0}, {69999, 26}, {size, 0}};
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
    const std::string kept = value.substr(0, c.terminatorAt);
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
