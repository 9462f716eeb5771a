// The components' exceptions chosen from flat results and the session's last error, the
// conversions between column kinds, field types and column type codes, the definition
// collections, the progress callbacks and the texts of index keys.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvQuery.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "tests/engine/client/FlatFixture.h"

using namespace client;
using namespace flattest;

namespace {

// A dataset with no records of its own: owner of definition collections and target of
// progress reports.
class BareDataSet : public TVuvDataSet {
 public:
  // An owner can be passed on to the component base; the tests below leave it null and keep their
  // datasets on the stack.
  explicit BareDataSet(TComponent* AOwner = nullptr) : TVuvDataSet(AOwner) {}
  // Closing has to happen in this destructor. Once it has finished, virtual calls from the base
  // class no longer reach the overrides below, which are what give this class its answers.
  ~BareDataSet() override {
    Destroying();
    Close();
  }

 protected:
  // There is no record storage, so a null buffer stands for a record and freeing one just resets
  // the caller's pointer.
  TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(TRecordBuffer& Buffer) override { Buffer = nullptr; }
  void GetBookmarkData(TRecordBuffer, void*) override {}
  void SetBookmarkData(TRecordBuffer, const void*) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) override {}
  // Every read reports the end of the data, whatever mode is asked for, which makes the dataset
  // look empty to the base class.
  TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  void InternalClose() override {}
  void InternalDelete() override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalGotoBookmark(const void*) override {}
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(TRecordBuffer) override {}
  void InternalOpen() override {}
  void InternalSetToRecord(TRecordBuffer) override {}
  // The cursor counts as closed even after InternalOpen, because the tests need the dataset as an
  // owner and a callback target and not as a source of rows.
  bool IsCursorOpen() const override { return false; }
};

// ---- Errors ------------------------------------------------------------------------------------------------

class ComponentErrors : public FlatFixture {
 protected:
  // The last error is written through this object, while the functions under test get the session
  // handle sess_. Both must lead to the same session, or the errors recorded here would not show
  // up in the exceptions.
  TVuvServices* services() const { return session()->Services(); }
};

// Tells which of the two catch branches a case has to end in.
enum class Raised { DatabaseError, EngineError };

// One call of RaiseEngineError: the code passed in, the state of the session's last error before
// it, and the exception and text that must come out.
struct ErrorCase {
  std::int32_t Code;
  bool WithLastError;  // the engine's "Unknown identifier" recorded before
  Raised Kind;
  const char16_t* Message;  // "%s" stands for the last error's message
};

// Runs codes with and without a recorded last error. For -101 the text is the same both times, for
// -100 the recorded message replaces the general one, and for -11 it is appended after the code's
// own text.
TEST_F(ComponentErrors, TheExceptionFollowsTheCodeAndTheSessionsLastError) {
  // The message is fetched once, before the loop, because the cases without a last error clear it
  // from the session. The lambda keeps recording and reading together.
  const String engineMsg = [&] {
    services()->SetLastError(engine::errUnknownIdentifier, {String(u"Kod")});
    return services()->LastErrorMsg();
  }();
  ASSERT_FALSE(engineMsg.empty());
  // The joined form is the code's text, then ". ", then the last error's message. The text of -103
  // already ends in a full stop, which is why two stand in a row there. A code without a text of
  // its own, such as -3000, reads as "Unknown error".
  const ErrorCase cases[] = {
      {-101, true, Raised::DatabaseError, u"ctx: The table handle is invalid"},
      {-101, false, Raised::DatabaseError, u"ctx: The table handle is invalid"},
      {-105, true, Raised::DatabaseError, u"ctx: The session handle is invalid"},
      {-100, false, Raised::EngineError, u"ctx: Error in ZuzudEV Engine"},
      {-100, true, Raised::EngineError, u"ctx: %s"},
      {-11, true, Raised::EngineError, u"ctx: The record does not exist. %s"},
      {-11, false, Raised::EngineError, u"ctx: The record does not exist"},
      {-103, true, Raised::EngineError, u"ctx: The passed buffer is too small for the data.. %s"},
      {-3000, true, Raised::EngineError, u"ctx: Unknown error. %s"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Code);
    // Each case sets or clears the last error itself, so no case depends on what the one before it
    // left in the session.
    if (c.WithLastError)
      services()->SetLastError(engine::errUnknownIdentifier, {String(u"Kod")});
    else
      services()->ClearLastError();
    // The engine's message is passed for every case; texts without "%s" simply have no place for
    // it.
    const String expected = Format(c.Message, {engineMsg});
    try {
      RaiseEngineError(sess_, u"ctx", c.Code);
      ADD_FAILURE() << "nothing raised";
    } catch (const EZuzudEVError& e) {
      // The handler for engine errors stands first, so an engine error cannot be taken by the more
      // general database handler and counted as the wrong kind.
      EXPECT_EQ(c.Kind, Raised::EngineError);
      EXPECT_EQ(e.VuvError(), c.Code == -3000 ? static_cast<std::int16_t>(-3000) : c.Code);
      // The reason is the last error's number with its sign turned, or 0 when nothing was
      // recorded.
      EXPECT_EQ(e.Reason(), c.WithLastError ? -engine::errUnknownIdentifier : 0);
      EXPECT_EQ(rtl::toUtf8(e.Message()), rtl::toUtf8(expected));
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(c.Kind, Raised::DatabaseError);
      EXPECT_EQ(rtl::toUtf8(e.Message()), rtl::toUtf8(expected));
    }
  }
}

// A last error is recorded on purpose, so that any leak of it into the exception's class or text
// would show. The expected text is the context, ": " and the code's own message, with nothing
// after it.
TEST_F(ComponentErrors, TheInterfacesOwnFailuresNeverReadTheLastError) {
  services()->SetLastError(engine::errUnknownIdentifier, {String(u"Kod")});
  // The codes -100 and -103 are not in this list: they raise engine errors, as the cases of the
  // test before show.
  for (std::int32_t code : {-101, -102, -104, -105, -106, -107, -108, -203}) {
    SCOPED_TRACE(code);
    char16_t text[256];
    VuvGetErrorMsg(code, text, 255);
    try {
      RaiseEngineError(sess_, u"Opening", code);
    } catch (const EZuzudEVError&) {
      ADD_FAILURE() << "an engine error for an interface failure";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"Opening: " + String(text));
    }
  }
}

// Results of zero and above are successes, so both 0 and a positive value such as 7 must pass
// without an exception. A negative one is raised with the context's arguments filled in first:
// "Opening %s" with "Irat" becomes "Opening Irat".
TEST_F(ComponentErrors, CheckingAResultRaisesOnlyBelowZeroWithItsContextFormatted) {
  // With a last error left in the session its message would be appended, and the exact texts below
  // would not match.
  services()->ClearLastError();
  EXPECT_NO_THROW(CheckEngineResult(0, sess_, u"Opening %s", {String(u"Irat")}));
  EXPECT_NO_THROW(CheckEngineResult(7, sess_, u"Opening %s", {String(u"Irat")}));
  try {
    CheckEngineResult(-16, sess_, u"Opening %s", {String(u"Irat")});
    ADD_FAILURE() << "nothing raised";
  } catch (const EZuzudEVError& e) {
    EXPECT_EQ(e.Message(), u"Opening Irat: The index does not exist");
  }
  // Without arguments a "%" of the context is text.
  try {
    CheckEngineResult(-16, sess_, u"100% done");
    ADD_FAILURE() << "nothing raised";
  } catch (const EZuzudEVError& e) {
    EXPECT_EQ(e.Message(), u"100% done: The index does not exist");
  }
}

// The exception carries the failed expression, the line up to the error's position and the
// engine's message, each on its own and all together in the message text.
TEST_F(ComponentErrors, AnExpressionErrorShowsTheLineCutAfterTheErrorsPosition) {
  services()->SetLastErrorPos(engine::errUnknownIdentifier, u"Kod2", 5, u"Kod2 + Nev", false);
  const String engineMsg = services()->LastErrorMsg();
  try {
    RaiseExpressionError(sess_, u"Kod2 + Nev", -7);
    ADD_FAILURE() << "nothing raised";
  } catch (const EZuzudEVExpressionError& e) {
    // The expected parts are read back from the interface inside the handler. That works because
    // raising the exception leaves the session's last error and its position in place.
    char16_t text[256];
    VuvGetErrorMsg(-7, text, 255);
    char16_t line[256];
    const std::int16_t pos = VuvSessGetLastErrorPos(sess_, line, 255);
    // The position is used as a length on the next line. Zero would make the cut empty and a
    // negative value would turn into a huge unsigned one, so the test stops here unless it is
    // positive.
    ASSERT_GT(pos, 0);
    const String cut = String(line).substr(0, static_cast<std::size_t>(pos));
    EXPECT_EQ(e.VuvError(), -7);
    EXPECT_EQ(e.Reason(), -engine::errUnknownIdentifier);
    EXPECT_EQ(e.Expression(), u"Kod2 + Nev");
    EXPECT_EQ(e.ErrorLine(), cut);
    EXPECT_EQ(e.ErrorReason(), engineMsg);
    // The order is fixed: the code's text, the expression, the "Hinter" line, the cut line and the
    // engine's message, joined by "\r\n".
    EXPECT_EQ(e.Message(), String(text) + u"\r\nKod2 + Nev\r\nHinter\r\n" + cut + u"\r\n" + engineMsg);
  }
}

// The position is given directly, so no statement has to be prepared. Rows and columns count from
// 1, and the column's own character belongs to the part shown.
TEST_F(ComponentErrors, AnSqlErrorCutsItsTextFromTheLinesStartToTheColumn) {
  struct Case {
    const char16_t* Sql;
    std::int32_t Row, Col;
    const char16_t* Part;
  };
  // "\r\n", "\n" and "\r" each end one row. In the first case column 23 is the last letter of
  // "WHER", so the cut keeps the whole word. Column 40 on the four characters of "FROM" yields the
  // full row, and a row beyond the text yields an empty part.
  const Case cases[] = {
      {u"SELECT * FROM Irat WHER Kod = 1", 1, 23, u"SELECT * FROM Irat WHER"},
      {u"SELECT *\r\nFROM Irat\r\nWHER Kod = 1", 3, 4, u"WHER"},
      {u"SELECT *\nFROM Irat\nWHER Kod = 1", 2, 9, u"FROM Irat"},
      {u"SELECT *\rFROM Irat\rWHER Kod = 1", 3, 1, u"W"},
      {u"SELECT *\r\nFROM", 2, 40, u"FROM"},
      {u"SELECT", 5, 1, u""},
  };
  services()->SetLastError(engine::errUnknownIdentifier, {String(u"WHER")});
  const String engineMsg = services()->LastErrorMsg();
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.Sql));
    try {
      raiseSqlErrorAt(sess_, c.Row, c.Col, c.Sql);
      ADD_FAILURE() << "nothing raised";
    } catch (const EVudavIRAError& e) {
      EXPECT_EQ(e.VuvError(), -59);
      EXPECT_EQ(e.Reason(), -engine::errUnknownIdentifier);
      // Row and column come back as they were passed, even when they lie outside the text; the
      // limits apply to the cut and not to the stored position.
      EXPECT_EQ(e.ErrorRow(), c.Row);
      EXPECT_EQ(e.ErrorCol(), c.Col);
      EXPECT_EQ(rtl::toUtf8(e.Message()),
                rtl::toUtf8(Format(u"The SQL command has an error at row %d, column %d: \r\n%s\r\n%s.",
                                   {c.Row, c.Col, String(c.Part), engineMsg})));
    }
  }
}

// With a handle that names no statement the SQL error is still raised, but at row 0, column 0 and
// with an empty text part.
TEST_F(ComponentErrors, AnSqlErrorOfAStatementHandleThatNamesNothingHasNoPosition) {
  // The nonzero start values make sure that the zeros checked below were written by the call and
  // did not just stay from the initialization.
  std::int32_t row = 9, col = 9;
  EXPECT_EQ(VuvStmtGetErrorPos(5, row, col), -104);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  // Without a last error the final part of the message is empty too, which leaves the two line
  // breaks followed directly by the full stop.
  services()->ClearLastError();
  try {
    RaiseSqlError(sess_, 5, u"SELECT");
    ADD_FAILURE() << "nothing raised";
  } catch (const EVudavIRAError& e) {
    EXPECT_EQ(e.ErrorRow(), 0);
    EXPECT_EQ(e.ErrorCol(), 0);
    EXPECT_EQ(e.Reason(), 0);
    EXPECT_EQ(e.Message(), u"The SQL command has an error at row 0, column 0: \r\n\r\n.");
  }
}

TEST(ComponentExceptions, FormattingConstructorsAndTheNoResultSetError) {
  // The two leading numbers go into the exception as they are and take no part in formatting; the
  // list at the end fills the text.
  const EZuzudEVError e = EZuzudEVError::CreateFmt(-11, -50, u"Reading %s row %d", {String(u"Irat"), 3});
  EXPECT_EQ(e.Message(), u"Reading Irat row 3");
  EXPECT_EQ(e.VuvError(), -11);
  EXPECT_EQ(e.Reason(), -50);
  const EVudavIRAError q = EVudavIRAError::CreateFmt(-59, -50, 2, 7, u"at %d:%d", {2, 7});
  EXPECT_EQ(q.Message(), u"at 2:7");
  EXPECT_EQ(q.ErrorRow(), 2);
  EXPECT_EQ(q.ErrorCol(), 7);
  const ENoResultSet n(u"no rows");
  // Binding to the base reference compiles because the class derives from EDatabaseError, so a
  // handler for database errors catches this one as well.
  const EDatabaseError& base = n;
  EXPECT_EQ(base.Message(), u"no rows");
}

// ---- Types -------------------------------------------------------------------------------------------------

TEST(ComponentTypes, EveryKindThroughColumnCodeAndFieldTypeAndBack) {
  // A row follows one kind in both directions. The way back from the field type has a column of
  // its own because several kinds share a field type: dtByte becomes ftSmallint and returns as
  // dtSmallInt, while dtEnum, dtLink and dtRelation return as dtWideString.
  struct Row {
    client::TVuvDataType Kind;
    std::int16_t Column;
    TFieldType Field;
    client::TVuvDataType FromField;  // the kind the field type is read back as
  };
  const Row rows[] = {
      {dtUnknown, -1, ftUnknown, dtUnknown},          {dtString, ctString, ftString, dtString},
      {dtInteger, ctInteger, ftInteger, dtInteger},   {dtSmallInt, ctSmallInt, ftSmallint, dtSmallInt},
      {dtFloat, ctFloat, ftFloat, dtFloat},           {dtByte, ctByte, ftSmallint, dtSmallInt},
      {dtBoolean, ctBoolean, ftBoolean, dtBoolean},   {dtDate, ctDate, ftDate, dtDate},
      {dtMemo, ctMemo, ftMemo, dtMemo},               {dtEnum, ctEnum, ftWideString, dtWideString},
      {dtAutoInc, ctRecordId, ftAutoInc, dtAutoInc},  {dtLink, ctLink, ftWideString, dtWideString},
      {dtBlob, ctBlob, ftBlob, dtBlob},               {dtTime, ctTime, ftTime, dtTime},
      {dtRelation, ctRelation, ftWideString, dtWideString}, {dtDateTime, ctTimeStamp, ftDateTime, dtDateTime},
      {dtWideString, ctWideString, ftWideString, dtWideString}, {dtWideMemo, ctWideMemo, ftWideMemo, dtWideMemo},
      {dtLargeInt, ctBigInt, ftLargeint, dtLargeInt}, {dtGuid, ctGuid, ftGuid, dtGuid},
  };
  // A kind added to the enumeration without a row here makes this check fail, so the table cannot
  // silently fall behind.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kVuvDataTypeCount));
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.Kind));
    EXPECT_EQ(DataTypeToColumnType(r.Kind), r.Column);
    EXPECT_EQ(DataTypeToFieldType(r.Kind), r.Field);
    // The column code leads back to exactly the kind it came from, so it can carry a kind that the
    // field type would lose.
    EXPECT_EQ(ColumnTypeToDataType(r.Column), r.Kind);
    EXPECT_EQ(FieldTypeToDataType(r.Field), r.FromField);
  }
}

TEST(ComponentTypes, CodesWithoutAKindReadAsUnknownAndFlagsTravelApart) {
  // The code -1 has all its bits set, so its low seven bits read as 127, which must be without a
  // kind as well.
  for (std::int16_t code : {0, 14, 15, 22, 23, 99, 127, -1})
    EXPECT_EQ(ColumnTypeToDataType(code), dtUnknown) << code;
  // Flag bits above the low seven do not change the kind, and are given back on their own.
  const auto flagged = static_cast<std::int16_t>(0x0100 | ctString);
  EXPECT_EQ(ColumnTypeToDataType(flagged), dtString);
  // The flags keep their place in the value: 0x0100 comes back as 0x0100 and is not shifted down.
  EXPECT_EQ(ColumnTypeFlags(flagged), 0x0100);
  EXPECT_EQ(ColumnTypeFlags(ctString), 0);
  EXPECT_EQ(ColumnTypeToDataType(static_cast<std::int16_t>(0x0200 | ctDate)), dtDate);
}

TEST(ComponentTypes, FieldTypesOfTheOtherPlatformKinds) {
  // The kind and the column code of a field type are separate mappings and need not agree. ftWord
  // is read as dtInteger but sent as ctSmallInt, ftFmtMemo is dtMemo but ctBlob, and ftFixedChar
  // has a kind but no column code. One cannot be derived from the other.
  struct Row {
    TFieldType Field;
    client::TVuvDataType Kind;
    std::int16_t Column;  // as a query parameter
  };
  const Row rows[] = {
      {ftString, dtString, ctString},       {ftFixedChar, dtString, kNoColumnType},
      {ftSmallint, dtSmallInt, ctSmallInt}, {ftWord, dtInteger, ctSmallInt},
      {ftInteger, dtInteger, ctInteger},    {ftBoolean, dtBoolean, ctBoolean},
      {ftFloat, dtFloat, ctFloat},          {ftCurrency, dtFloat, ctFloat},
      {ftBCD, dtFloat, ctFloat},            {ftDate, dtDate, ctDate},
      {ftTime, dtTime, ctTime},             {ftDateTime, dtDateTime, ctTimeStamp},
      {ftBytes, dtBlob, ctBlob},            {ftVarBytes, dtBlob, ctBlob},
      {ftBlob, dtBlob, ctBlob},             {ftGraphic, dtBlob, ctBlob},
      {ftTypedBinary, dtBlob, kNoColumnType}, {ftFmtMemo, dtMemo, ctBlob},
      {ftParadoxOle, dtUnknown, ctBlob},    {ftAutoInc, dtAutoInc, ctRecordId},
      {ftMemo, dtMemo, ctMemo},             {ftWideString, dtWideString, ctWideString},
      {ftFixedWideChar, dtWideString, kNoColumnType}, {ftLargeint, dtLargeInt, ctBigInt},
      {ftGuid, dtGuid, ctGuid},             {ftWideMemo, dtWideMemo, ctWideMemo},
      {ftUnknown, dtUnknown, kNoColumnType}, {ftOleObject, dtUnknown, kNoColumnType},
      {ftCursor, dtUnknown, kNoColumnType}, {ftVariant, dtUnknown, kNoColumnType},
      {ftTimeStamp, dtUnknown, kNoColumnType}, {ftFMTBcd, dtUnknown, kNoColumnType},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(rtl::toUtf8(FieldTypeName(r.Field)));
    EXPECT_EQ(FieldTypeToDataType(r.Field), r.Kind);
    EXPECT_EQ(FieldTypeToColumnType(r.Field), r.Column);
  }
  // The value differs from the -1 that dtUnknown gives as its column code, so the two answers can
  // be told apart.
  EXPECT_EQ(kNoColumnType, -99);
}

// ---- Index key texts ---------------------------------------------------------------------------------------

TEST(IndexKeyTexts, FieldListsAndIndexSpecifications) {
  // Semicolons become commas and the blank after one is dropped, so "Kod;Nev; Szam" gives
  // "Kod,Nev,Szam". Empty text and an expression in parentheses pass through unchanged.
  EXPECT_EQ(FieldListToCommaText(u""), u"");
  EXPECT_EQ(FieldListToCommaText(u"(Kod + Nev)"), u"(Kod + Nev)");
  EXPECT_EQ(FieldListToCommaText(u"Kod;Nev; Szam"), u"Kod,Nev,Szam");
  EXPECT_EQ(FieldListToCommaText(u"Kod"), u"Kod");

  // Desc names the descending fields; in Spec each of these gets a "-" before its "${name}".
  struct Case {
    const char16_t* Fields;
    TIndexOptions Options;
    const char16_t* Desc;
    const char16_t* Spec;
  };
  // Descending names match without regard to case, accented letters included: "év" finds "Év". A
  // semicolon inside quotes belongs to the name and the quotes are dropped. With ixExpression the
  // whole text is put in parentheses and the descending list has no effect.
  const Case cases[] = {
      {u"A;B", {}, u"b", u"${A},-${B}"},
      {u"A;B", {}, u"", u"${A},${B}"},
      {u"Kod", {ixUnique}, u"KOD", u"-${Kod}"},
      {u"\"Nev; teljes\";Szam", {}, u"Szam", u"${Nev; teljes},-${Szam}"},
      {u"Ügyfél;Év", {}, u"év", u"${Ügyfél},-${Év}"},
      {u"Kod + Nev", {ixExpression}, u"Kod", u"(Kod + Nev)"},
  };
  for (const Case& c : cases) EXPECT_EQ(IndexFieldsToSpec(c.Fields, c.Options, c.Desc), c.Spec) << rtl::toUtf8(c.Fields);
}

// ---- Progress ------------------------------------------------------------------------------------------------

TEST(ComponentProgress, PercentagesReachTheDataSetAndItsStopAnswersOne) {
  BareDataSet ds;
  std::vector<int> seen;
  bool stopAt50 = false;
  // The handler assigns Stop on every call, so each answer depends on the current percentage and
  // on stopAt50 alone.
  ds.OnProgress = [&](TObject* Sender, std::uint8_t Percent, bool& Stop) {
    EXPECT_EQ(Sender, &ds);
    seen.push_back(Percent);
    Stop = stopAt50 && Percent >= 50;
  };
  // ThreadProgressCallback has no parameter for a dataset; it reports to the one set here for the
  // calling thread.
  SetProgressDataSet(&ds);
  // A total of zero or below counts as finished and reports 100, so the share is not computed from
  // such a total. The call with 1 of 4 reports 25.
  EXPECT_EQ(ThreadProgressCallback(5, 0), 0);
  EXPECT_EQ(ThreadProgressCallback(1, 4), 0);
  EXPECT_EQ(ThreadProgressCallback(3, -2), 0);
  stopAt50 = true;
  // 1 of 2 is 50, which reaches the handler's limit, and its Stop comes back as the answer 1.
  EXPECT_EQ(ThreadProgressCallback(1, 2), 1);
  // This callback takes its dataset as the last argument. 1 of 3 is reported as 33, below the
  // limit, so the answer is 0 although stopping is switched on.
  EXPECT_EQ(DataSetProgressCallback(1, 3, &ds), 0);
  EXPECT_EQ(DataSetProgressCallback(3, 3, &ds), 1);
  EXPECT_EQ(seen, (std::vector<int>{100, 25, 100, 50, 33, 100}));
  // The local dataset ends with this test while the thread goes on, so the reference is taken
  // back. The list staying at six entries shows that a later call reports nowhere.
  SetProgressDataSet(nullptr);
  EXPECT_EQ(ThreadProgressCallback(1, 2), 0);
  EXPECT_EQ(seen.size(), 6u);
  // A dataset without a handler and no dataset at all answer 0.
  BareDataSet silent;
  EXPECT_EQ(DataSetProgressCallback(1, 2, &silent), 0);
  EXPECT_EQ(DataSetProgressCallback(1, 2, nullptr), 0);
}

// The two handlers answer differently, so a report that reached the wrong dataset would show in
// the answers as well as in the recorded thread ids.
TEST(ComponentProgress, EachThreadReportsToItsOwnDataSet) {
  BareDataSet first, second;
  std::vector<std::thread::id> firstSeen, secondSeen;
  first.OnProgress = [&](TObject*, std::uint8_t, bool&) { firstSeen.push_back(std::this_thread::get_id()); };
  second.OnProgress = [&](TObject*, std::uint8_t, bool& Stop) {
    secondSeen.push_back(std::this_thread::get_id());
    Stop = true;
  };
  // Both threads set their dataset before either reports, so a shared reference would mix them.
  std::barrier bothSet(2);
  // The start value -1 is neither of the two valid answers, so a callback that never ran cannot
  // pass for one that answered.
  std::int16_t firstAnswer = -1, secondAnswer = -1;
  std::thread::id firstId, secondId;
  std::thread a([&] {
    firstId = std::this_thread::get_id();
    SetProgressDataSet(&first);
    bothSet.arrive_and_wait();
    firstAnswer = ThreadProgressCallback(1, 2);
  });
  std::thread b([&] {
    secondId = std::this_thread::get_id();
    SetProgressDataSet(&second);
    bothSet.arrive_and_wait();
    secondAnswer = ThreadProgressCallback(1, 2);
  });
  // The threads write these locals without a lock. Joining both first makes their results visible
  // here and ends all use of the captured references.
  a.join();
  b.join();
  EXPECT_EQ(firstAnswer, 0);
  EXPECT_EQ(secondAnswer, 1);
  // Comparing with a list of one id checks two things at once: exactly one report arrived, and it
  // came from the dataset's own thread.
  EXPECT_EQ(firstSeen, std::vector<std::thread::id>{firstId});
  EXPECT_EQ(secondSeen, std::vector<std::thread::id>{secondId});
  // The main thread set no dataset in this test, so null here means that the settings of the two
  // workers stayed with them.
  EXPECT_EQ(ProgressDataSet(), nullptr);
}

// ---- Field definitions -----------------------------------------------------------------------------------------

TEST(EngineFieldDefs, ACompanionFollowsItsPlatformDefinition) {
  // The dataset is declared before the companion collection and is therefore destroyed after it,
  // so the owner is there for the collection's whole life.
  BareDataSet ds;
  TVuvFieldDefs defs(&ds);
  // This is the dataset's own collection and not a copy; changes made through it happen behind the
  // companions, which is what later steps rely on.
  TFieldDefs& base = ds.FieldDefs();
  TVuvFieldDef* kod = defs.Add(u"Kod", dtString, 10, true, u"HUNGARIAN");
  TVuvFieldDef* tipus = defs.Add(u"Tipus", dtByte, 0);
  TVuvFieldDef* allapot = defs.Add(u"Allapot", dtEnum, 0);
  defs.Add(u"Ugyfel", dtLink, 0);
  defs.Add(u"Targyszavak", dtRelation, 0);
  ASSERT_EQ(defs.Count(), 5);
  ASSERT_EQ(base.Count(), 5);
  EXPECT_EQ(base.Items(0)->Name(), u"Kod");
  EXPECT_EQ(base.Items(0)->DataType(), ftString);
  EXPECT_EQ(base.Items(0)->Size(), 10);
  EXPECT_TRUE(base.Items(0)->Required());
  // Nullable is the opposite of the platform's Required, so adding the field as required makes it
  // false, and SetNullable(true) further down clears Required.
  EXPECT_FALSE(kod->Nullable());
  EXPECT_EQ(kod->Specification(), u"HUNGARIAN");
  EXPECT_EQ(base.Items(1)->DataType(), ftSmallint);
  EXPECT_EQ(tipus->DataTypeVuv(), dtByte);
  // Enumerations, links and relations all appear as wide strings to the platform; the difference
  // between them is kept in the companion's engine type.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(base.Items(i)->DataType(), ftWideString) << i;
  EXPECT_EQ(defs.GetFieldDef(3)->DataTypeVuv(), dtLink);
  EXPECT_EQ(defs.GetFieldDef(4)->DataTypeVuv(), dtRelation);
  EXPECT_EQ(allapot->Specification(), u"");  // only a collation for text kinds

  // Writing through the companion writes the platform definition.
  kod->SetSize(12);
  kod->SetNullable(true);
  EXPECT_EQ(base.Items(0)->Size(), 12);
  EXPECT_FALSE(base.Items(0)->Required());

  // The platform type changed behind the companion: the engine type follows it.
  base.Items(1)->SetDataType(ftInteger);
  // dtByte fitted the former ftSmallint but not ftInteger, so the companion takes the kind that
  // belongs to the new field type. It remains the same object, as the next line checks.
  EXPECT_EQ(tipus->DataTypeVuv(), dtInteger);
  EXPECT_EQ(defs.GetFieldDef(1), tipus);

  // Moving moves both.
  defs.MoveFieldDef(0, 3);
  // The order is now Tipus, Allapot, Ugyfel, Kod, Targyszavak. The index of Tipus has changed from
  // 1 to 0, which is why the deletion below asks the companion for it.
  EXPECT_EQ(base.Items(3)->Name(), u"Kod");
  EXPECT_EQ(defs.GetFieldDef(3), kod);
  EXPECT_EQ(defs.IndexOf(u"kod"), 3);

  // Deleting the companion deletes the platform definition.
  defs.Delete(tipus->Index());
  EXPECT_EQ(base.Count(), 4);
  EXPECT_EQ(base.Find(u"Tipus"), nullptr);
  EXPECT_EQ(defs.Find(u"Tipus"), nullptr);
  // Names are compared without regard to case. For a missing name Find answers null, while
  // FieldByName raises an error.
  EXPECT_EQ(defs.FieldByName(u"KOD"), kod);
  try {
    defs.FieldByName(u"Tipus");
    ADD_FAILURE() << "nothing raised";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field Tipus not found");
  }
}

TEST(EngineFieldDefs, PlatformDefinitionsWithoutCompanionsGetThemWhenAskedFor) {
  BareDataSet ds;
  TVuvFieldDefs defs(&ds);
  ds.FieldDefs().Add(u"Azon", ftAutoInc);
  ds.FieldDefs().Add(u"Datum", ftDate);
  // The count comes from the platform definitions, so both are counted before any companion has
  // been asked for.
  EXPECT_EQ(defs.Count(), 2);
  TVuvFieldDef* azon = defs.GetFieldDef(0);
  EXPECT_EQ(azon->DataTypeVuv(), dtAutoInc);
  EXPECT_EQ(azon->Specification(), u"$1");
  // The link is the definition's ID and not its position, so it survives moves within the
  // collection.
  EXPECT_EQ(azon->FieldDefId(), ds.FieldDefs().Items(0)->ID());
  EXPECT_EQ(defs.GetFieldDef(0), azon);  // made once
  EXPECT_EQ(defs.Find(u"datum")->DataTypeVuv(), dtDate);
  // A platform definition deleted behind its companion leaves it without one.
  ds.FieldDefs().Delete(0);
  // The companion object itself still exists and can be called; with its definition gone, reading
  // a property raises an error instead of returning old values.
  EXPECT_THROW(azon->Name(), EDatabaseError);
  try {
    azon->Size();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"FieldDef does not exist.");
  }
}

TEST(EngineFieldDefs, CompanionsKeepTheirDefinitionsThroughMovesAndDeletionsBehindThem) {
  BareDataSet ds;
  TVuvFieldDefs defs(&ds);
  TFieldDefs& base = ds.FieldDefs();
  const char16_t* const names[] = {u"Azon", u"Nev", u"Kod", u"Datum", u"Megj"};
  // Keeps the companions in the order of creation, so an index into this list names the same field
  // however the collection is rearranged later.
  std::vector<TVuvFieldDef*> made;
  for (const char16_t* n : names) made.push_back(defs.Add(n, dtString, 5));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(made[static_cast<std::size_t>(i)]->Name(), names[i]);
  // A platform definition moved behind the companions: each still reaches its own.
  base.Items(0)->SetIndex(4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(made[static_cast<std::size_t>(i)]->Name(), names[i]) << i;
  // Azon went from the first place to the last: the order is Nev, Kod, Datum, Megj, Azon. Lookup
  // by position follows the platform's order and returns the existing companions.
  EXPECT_EQ(defs.GetFieldDef(4), made[0]);
  EXPECT_EQ(defs.GetFieldDef(0), made[1]);
  // One deleted in the middle behind them: the later ones stand one place earlier now.
  base.Delete(base.IndexOf(u"Kod"));
  EXPECT_THROW(made[2]->Size(), EDatabaseError);
  // Datum has slipped from place 2 to place 1, and Megj now stands at 2. A companion that
  // remembered its place would resize Megj here; the check below shows that Datum got the new
  // size.
  made[3]->SetSize(9);
  EXPECT_EQ(base.Find(u"Datum")->Size(), 9);
  EXPECT_EQ(made[4]->Name(), u"Megj");
  EXPECT_EQ(made[1]->Name(), u"Nev");
  EXPECT_EQ(defs.FieldByName(u"datum"), made[3]);
  // Deleting a companion deletes its own definition, wherever it stands now.
  defs.Delete(made[3]->Index());
  EXPECT_EQ(base.Find(u"Datum"), nullptr);
  ASSERT_EQ(base.Count(), 3);
  EXPECT_EQ(base.Items(0)->Name(), u"Nev");
  EXPECT_EQ(base.Items(1)->Name(), u"Megj");
  EXPECT_EQ(base.Items(2)->Name(), u"Azon");
}

TEST(EngineFieldDefs, AssigningCopiesEngineFactsAndPlatformDefinitions) {
  BareDataSet from, to;
  TVuvFieldDefs source(&from), target(&to);
  TVuvFieldDef* azon = source.Add(u"Azon", dtAutoInc, 0);
  // The value differs from the "$1" that an auto-increment definition gets by default, so finding
  // it in the target proves that it was copied.
  azon->SetSpecification(u"$100");
  azon->SetIsSpecial(true);
  azon->SetInitialFieldNo(1);
  TVuvFieldDef* nev = source.Add(u"Nev", dtWideString, 40, true, u"HUNGARIAN");
  nev->SetCalcExpression(u"Kod + 'x'");
  nev->SetOptions(TVuvFieldDef::kOptionCalculated | TVuvFieldDef::kOptionMayBeEmpty);
  // A definition already in the target: assigning replaces the contents and does not add to them,
  // so the count is 2 afterwards and not 3.
  target.Add(u"Regi", dtString, 5);

  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  ASSERT_EQ(to.FieldDefs().Count(), 2);
  TVuvFieldDef* a = target.GetFieldDef(0);
  EXPECT_EQ(a->Name(), u"Azon");
  EXPECT_EQ(a->DataTypeVuv(), dtAutoInc);
  EXPECT_EQ(a->DataType(), ftAutoInc);
  EXPECT_EQ(a->Specification(), u"$100");
  EXPECT_TRUE(a->IsSpecial());
  EXPECT_EQ(a->InitialFieldNo(), 1);
  TVuvFieldDef* n = target.FieldByName(u"Nev");
  EXPECT_EQ(n->Size(), 40);
  EXPECT_TRUE(n->Required());
  EXPECT_EQ(n->Specification(), u"HUNGARIAN");
  EXPECT_EQ(n->CalcExpression(), u"Kod + 'x'");
  EXPECT_EQ(n->Options(), TVuvFieldDef::kOptionCalculated | TVuvFieldDef::kOptionMayBeEmpty);
  // The flag was set on Azon alone; it must not spill over to the definition copied after it.
  EXPECT_FALSE(n->IsSpecial());

  // From platform definitions: the engine type that each field type stands for.
  BareDataSet plain;
  plain.FieldDefs().Add(u"Sorszam", ftAutoInc);
  plain.FieldDefs().Add(u"Osszeg", ftCurrency);
  plain.FieldDefs().Add(u"Kep", ftGraphic, 0, true);
  target.Assign(&plain.FieldDefs());
  ASSERT_EQ(target.Count(), 3);
  EXPECT_EQ(target.GetFieldDef(0)->DataTypeVuv(), dtAutoInc);
  EXPECT_EQ(target.GetFieldDef(0)->Specification(), u"$1");
  EXPECT_EQ(target.GetFieldDef(1)->DataTypeVuv(), dtFloat);
  EXPECT_EQ(target.GetFieldDef(2)->DataTypeVuv(), dtBlob);
  // Going through the engine type would lose this: ftGraphic maps to dtBlob, and dtBlob maps back
  // to ftBlob.
  EXPECT_EQ(target.GetFieldDef(2)->DataType(), ftGraphic);  // the field type as given
  EXPECT_TRUE(target.GetFieldDef(2)->Required());
  EXPECT_EQ(to.FieldDefs().Items(1)->Name(), u"Osszeg");

  // One definition assigned over another through the collection.
  target.SetFieldDef(1, nev);
  // Osszeg at place 1 has taken over name and type from a definition of another collection, and
  // the platform definition changed along with it.
  EXPECT_EQ(to.FieldDefs().Items(1)->Name(), u"Nev");
  EXPECT_EQ(target.GetFieldDef(1)->DataTypeVuv(), dtWideString);
}

// ---- Foreign keys and full-text indexes ------------------------------------------------------------------------

TEST(ComponentDefinitions, ForeignKeysAndFullTextIndexesAreCopiedAndFoundByName) {
  BareDataSet ds, other;
  TVuvForeignKeyDefs keys(&ds);
  client::TVuvForeignKeyDef* empty = keys.Add();
  // A key added without arguments refuses both updates and deletions of the parent until told
  // otherwise.
  EXPECT_EQ(empty->UpdateAction, tiaReject);
  EXPECT_EQ(empty->DeleteAction, tiaReject);
  empty->SetName(u"IratUgyfel");
  // The arguments are the parent table, the parent's fields, the child's fields, and then the
  // actions for update and for delete.
  client::TVuvForeignKeyDef* rule = keys.Add(u"Partner", u"Kod", u"PartnerKod", tiaCascade, tiaSetNull);
  rule->SetName(u"IratPartner");
  EXPECT_EQ(keys.IndexOf(u"iratpartner"), 1);
  EXPECT_EQ(keys.IndexOf(u"Nincs"), -1);
  EXPECT_EQ(keys.GetIntegrityRule(1)->ParentFields, u"Kod");

  TVuvForeignKeyDefs copy(&other);
  copy.Add()->SetName(u"Regi");
  copy.Assign(&keys);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetIntegrityRule(1)->Name(), u"IratPartner");
  EXPECT_EQ(copy.GetIntegrityRule(1)->ParentTableName, u"Partner");
  EXPECT_EQ(copy.GetIntegrityRule(1)->ChildFields, u"PartnerKod");
  EXPECT_EQ(copy.GetIntegrityRule(1)->UpdateAction, tiaCascade);
  EXPECT_EQ(copy.GetIntegrityRule(1)->DeleteAction, tiaSetNull);
  // Names stay unique within the collection.
  EXPECT_THROW(copy.SetIntegrityRule(0, rule), EDatabaseError);
  // The copy already holds IratPartner at place 1, so giving place 0 the same name was refused.
  // Renaming the holder frees the name and the same assignment then succeeds.
  copy.GetIntegrityRule(1)->SetName(u"Masik");
  copy.SetIntegrityRule(0, rule);
  EXPECT_EQ(copy.GetIntegrityRule(0)->Name(), u"IratPartner");
  EXPECT_EQ(copy.GetIntegrityRule(0)->ParentTableName, u"Partner");

  // The table's reader fills the definitions when they are out of date, once.
  int reads = 0;
  // The reader gets the collection itself and fills it in place. It clears it first, since the two
  // keys added above would otherwise stay beside the one it reads.
  keys.Reader = [&](TVuvForeignKeyDefs& Defs) {
    ++reads;
    Defs.Clear();
    Defs.Add(u"Ugyfel", u"Azon", u"UgyfelAzon", tiaSetDefault, tiaCascade)->SetName(u"Olvasott");
  };
  keys.Update();
  // The first call brought the definitions up to date, so this one must not run the reader again.
  keys.Update();
  EXPECT_EQ(reads, 1);
  ASSERT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.GetIntegrityRule(0)->Name(), u"Olvasott");

  TVuvFulltextIndexDefs texts(&ds);
  TVuvFulltextIndexDef* ft = texts.Add(u"Targy;Szoveg", u"Szotar", TVuvFulltextIndexOptions{tfoUpdateDictionary}, 3);
  ft->SetName(u"Szöveges");
  ft->Separators = u" ,.;";
  // Case is ignored for accented letters too, so "Ö" matches "ö". The accent itself counts, which
  // is why the plain "Szoveges" is not found.
  EXPECT_EQ(texts.IndexOf(u"SZÖVEGES"), 0);
  EXPECT_EQ(texts.IndexOf(u"Szoveges"), -1);
  TVuvFulltextIndexDefs textCopy(&other);
  textCopy.Assign(&texts);
  ASSERT_EQ(textCopy.Count(), 1);
  const TVuvFulltextIndexDef* c = textCopy.GetFulltextIndexDef(0);
  EXPECT_EQ(c->Name(), u"Szöveges");
  EXPECT_EQ(c->Fields, u"Targy;Szoveg");
  EXPECT_EQ(c->Dictionary, u"Szotar");
  // The separators were set on the field after the index was added, so this shows that assigning
  // copies the current state and not just the arguments of Add.
  EXPECT_EQ(c->Separators, u" ,.;");
  EXPECT_TRUE(c->Options.Contains(tfoUpdateDictionary));
  EXPECT_EQ(c->MinRelevance, 3);
}

}  // namespace
