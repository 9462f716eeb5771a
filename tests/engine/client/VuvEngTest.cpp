// The frame of the flat interface: the error texts, the module procedures, the classification
// of the four kinds of handle and the limits of the slot tables.

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/client/FlatFixture.h"

using namespace flattest;

namespace {

// Checks the engine's flat calls from the caller's side: error texts, version numbers, text
// copying, and how valid handles are told from invalid ones. The handle tests run on a fixture
// that supplies a session in sess_ and a relation handle from makeTable, and create table handles
// from that relation. Tables hang on the relation and the relation on the open database, so the
// tests close or delete one level and expect the handles above it to be refused.
std::u16string errorMsg(std::int32_t Code, std::int32_t MaxLen) {
  // Room for MaxLen characters, the terminator and one guard unit. With MaxLen 5 the buffer has 7
  // units: text and terminator may use indexes 0 to 5, and index 6 must still hold '#'.
  std::vector<char16_t> buf(static_cast<std::size_t>(MaxLen) + 2, u'#');
  EXPECT_EQ(VuvGetErrorMsg(Code, buf.data(), MaxLen), 0);
  EXPECT_EQ(buf[static_cast<std::size_t>(MaxLen) + 1], u'#') << "written past the maximum";
  return std::u16string(buf.data());
}

}  // namespace

TEST(FlatFrame, ErrorTextsByCodeWithTheBufferRule) {
  struct Case {
    std::int32_t code;
    std::int32_t maxLen;
    const char16_t* text;
  } cases[] = {
      {3, 100, u"Unknown error"},
      {3, 5, u"Unkno"},
      {1, 100, u"Unknown error"},
      {0, 100, u"No error"},
      {-101, 100, u"The table handle is invalid"},
      {-102, 200, u"An error occured in the database engine. Please save your work and re-start the application"},
      {-59, 100, u"The SQL command has an error at row %d, column %d"},
      {-205, 100, u"Import failed"},
      {-205, 0, u""},
      // Only the low 16 bits of the code count.
      {0x10000 - 101, 100, u"The table handle is invalid"},
      {-300, 100, u"Unknown error"},
  };
  // The code 0x10000 - 101 is 65435, or 0xFF9B; its low 16 bits read as a signed number give -101,
  // hence the same text as the plain -101 row.
  for (const Case& c : cases)
    EXPECT_EQ(errorMsg(c.code, c.maxLen), c.text) << c.code << " max " << c.maxLen;
}

TEST(FlatFrame, VersionAndDefaultLevel) {
  EXPECT_EQ(VuvGetVersion(), 8102);
  EXPECT_EQ(VuvGetDefaultTableLevel(), 6);
}

TEST(FlatFrame, CopyTextCutsAtTheMaximumAndNeverWritesPastIt) {
  // With a maximum of 4 the text takes indexes 0 to 3 and the terminator index 4, which leaves the
  // x at index 5 as the guard.
  char16_t buf[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  EXPECT_EQ(flat::CopyText(u"abcdefgh", buf, 4), 4);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  EXPECT_EQ(buf[5], u'x');
  EXPECT_EQ(flat::CopyText(u"ab", buf, 4), 2);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(flat::CopyText(u"ab", nullptr, 4), 0);
  EXPECT_EQ(flat::CopyText(u"ab", buf, -1), 0);
}

class FlatHandles : public FlatFixture {};

TEST_F(FlatHandles, InvalidHandlesOfEveryKindAnswerTheirGroupsCode) {
  const std::int16_t rltn = makeTable();
  const std::int16_t table = VuvTableCreate(rltn, u"teszt");
  ASSERT_GT(table, 0);
  const std::int16_t emptySlot = static_cast<std::int16_t>(table + 1);
  TVuvDatabaseInfo info{};
  // The calls run while the array is being filled, in row order and before the loop, so a row
  // added here must not disturb the state that later rows rely on.
  struct Case {
    const char* what;
    std::int32_t result;
    std::int32_t expected;
  } cases[] = {
      {"table handle 0", VuvTableFirst(0), flat::errInvalidTableHandle},
      {"negative table handle", VuvTableFirst(-3), flat::errInvalidTableHandle},
      {"empty slot", VuvTableFirst(emptySlot), flat::errInvalidTableHandle},
      {"table 256 without a remote session 1", VuvTableFirst(256), flat::errInvalidTableHandle},
      {"table handle on a 16-bit result", VuvTableAppend(emptySlot), flat::errInvalidTableHandle},
      {"session 0", VuvSessBeginTransaction(0), flat::errInvalidSessionHandle},
      {"session 101", VuvSessGetDbInfo(101, info), flat::errInvalidSessionHandle},
      {"unused session", VuvSessDelete(static_cast<std::int16_t>(sess_ + 1)), flat::errInvalidSessionHandle},
      {"table names of an unused session", VuvSessGetTableNames(static_cast<std::int16_t>(sess_ + 1), nullptr, 0),
       flat::errInvalidSessionHandle},
      {"relation index out of use", VuvTableCreate(static_cast<std::int16_t>(rltn + 1), u"x"),
       flat::errInvalidRelationHandle},
      {"negative relation handle", VuvTableCreate(-1, u"x"), flat::errInvalidRelationHandle},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(flat::ClassifyTableHdl(table), flat::THandleKind::Local);
  EXPECT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Local);
  EXPECT_EQ(flat::ClassifySessHdl(sess_), flat::THandleKind::Local);
  EXPECT_EQ(flat::ClassifyStmtHdl(1), flat::THandleKind::Invalid);
  EXPECT_EQ(flat::ClassifyStmtHdl(256), flat::THandleKind::Invalid);
  EXPECT_EQ(flat::SessionOfTableHdl(table), sess_);
  EXPECT_EQ(VuvTableGetRltnHdl(table), rltn);
  EXPECT_EQ(VuvTableDelete(table), 0);
  // The same number was accepted just before; the delete alone turns it invalid.
  EXPECT_EQ(VuvTableFirst(table), flat::errInvalidTableHandle);
}

TEST_F(FlatHandles, RelationHandleOfAClosedSessionIsInvalid) {
  const std::int16_t rltn = makeTable();
  ASSERT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Local);
  ASSERT_EQ(VuvSessCloseDb(sess_), 0);
  EXPECT_EQ(flat::ClassifyRltnHdl(rltn), flat::THandleKind::Invalid);
  EXPECT_EQ(VuvTableCreate(rltn, u"x"), flat::errInvalidRelationHandle);
  // The session handle outlives its database: the same sess_ opens it again.
  ASSERT_EQ(VuvSessOpenDb(sess_, u16(db_).c_str(), u"", u"", 0, 0), 0);
}

TEST_F(FlatHandles, ClosingTheDatabaseDeletesTheSessionsTableHandles) {
  const std::int16_t rltn = makeTable();
  const std::int16_t a = VuvTableCreate(rltn, u"a");
  const std::int16_t b = VuvTableCreate(rltn, u"b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // No table is deleted by hand, so the close has to invalidate both handles.
  ASSERT_EQ(VuvSessCloseDb(sess_), 0);
  EXPECT_EQ(VuvTableFirst(a), flat::errInvalidTableHandle);
  EXPECT_EQ(VuvTableFirst(b), flat::errInvalidTableHandle);
  ASSERT_EQ(VuvSessOpenDb(sess_, u16(db_).c_str(), u"", u"", 0, 0), 0);
}

TEST_F(FlatHandles, The256thTableCursorIsRefusedAndNothingIsLeftBehind) {
  const std::int16_t rltn = makeTable();
  std::vector<std::int16_t> handles;
  for (int i = 0; i < kMaxTableCursors; ++i) {
    const std::int16_t h = VuvTableCreate(rltn, u"sok");
    ASSERT_GT(h, 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(VuvTableCreate(rltn, u"egy tobb"), flat::errOutOfMemory);
  EXPECT_EQ(VuvTableDelete(handles.back()), 0);
  // The freed slot is handed out again under the same number, so the list still names exactly the
  // open tables and the last loop can delete them.
  const std::int16_t again = VuvTableCreate(rltn, u"ujra");
  EXPECT_EQ(again, handles.back());
  for (std::int16_t h : handles) EXPECT_EQ(VuvTableDelete(h), 0);
}
