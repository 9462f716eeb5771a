// Search and replace with a procedural statement block over a cursor's table, and the export
// of a cursor's records into another table's accessor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/query/TplInterpreter.h"
#include "engine/storage/VuvDates.h"
#include "engine/tables/VuvLocalSession.h"
#include "platform/rtl/DateUtils.h"
#include "tests/engine/query/LinkFixture.h"

using namespace cursortest;

namespace {

using Calls = std::vector<std::pair<std::int32_t, std::int32_t>>;

class ReplaceTest : public LinkFixture {
 protected:
  // A document table of Count rows: K1.. with Szam 1..Count.
  TVuvCursor& rows(int Count) {
    idx_ = makeTable();
    TVuvCursor& c = openRegistered(idx_);
    for (int i = 1; i <= Count; ++i) EXPECT_EQ(add(c, "K" + std::to_string(i), "N", i), 0) << lastError();
    return c;
  }
  // Szam of every record, in record order.
  std::vector<int> szams() {
    std::vector<int> out;
    TVuvRelation* r = session_->Catalog()->GetRelation(idx_);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    EXPECT_EQ(r->BeginRead(true), 0);
    for (std::int32_t n = 1; n <= r->RecordCount(); ++n) {
      EXPECT_EQ(r->ReadRecord(n, rec.data()), 0);
      out.push_back(szamOf(*r, rec.data()));
    }
    r->EndRead();
    return out;
  }
  TVuvRltnIdx idx_ = 0;
};

}  // namespace

TEST_F(ReplaceTest, WithoutAConditionEveryRecordChangesAndProgressComesEveryThousand) {
  TVuvCursor& c = rows(3500);
  Calls calls;
  const std::int32_t n = c.SearchAndReplace(u"", u"Szam := Szam + 1;", [&](std::int32_t P, std::int32_t T) {
    calls.emplace_back(P, T);
    return std::int16_t(0);
  }, false);
  EXPECT_EQ(n, 3500);
  EXPECT_EQ(calls, (Calls{{1000, 10000}, {2000, 10000}, {3000, 10000}, {10000, 10000}}));
  const std::vector<int> after = szams();
  ASSERT_EQ(after.size(), 3500u);
  for (int i = 0; i < 3500; ++i) ASSERT_EQ(after[static_cast<std::size_t>(i)], i + 2) << i;
  EXPECT_TRUE(c.Dirty());
}

TEST_F(ReplaceTest, ABlockThatChangesWhatTheConditionReadsChangesEachRecordOnce) {
  TVuvCursor& c = rows(20);
  // The block moves every matching record further along the condition's own column.
  EXPECT_EQ(c.SearchAndReplace(u"Szam > 5", u"Szam := Szam + 100;", nullptr, false), 15);
  const std::vector<int> after = szams();
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i - 1)], i > 5 ? i + 100 : i) << i;
}

TEST_F(ReplaceTest, ANonZeroProgressAnswerStopsBeforeTheNextRecord) {
  TVuvCursor& c = rows(2500);
  Calls calls;
  const std::int32_t n = c.SearchAndReplace(u"", u"Szam := 0;", [&](std::int32_t P, std::int32_t T) {
    calls.emplace_back(P, T);
    return std::int16_t(P == 1000 ? 1 : 0);
  }, false);
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(calls, (Calls{{1000, 10000}, {10000, 10000}}));
  const std::vector<int> after = szams();
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), 1000);
  EXPECT_FALSE(session_->CtrlU) << "the cancel flag is cleared at the end";
}

TEST_F(ReplaceTest, AFailingPostRaisesAfterTheWriteLockIsReleasedAndEarlierChangesStay) {
  TVuvCursor& c = rows(3);
  TVuvRelation* rel = c.Relation();
  // The code index is unique: the second record cannot take the first one's new code.
  EXPECT_THROW(c.SearchAndReplace(u"", u"Kod := 'X';", nullptr, false), EVuvEngine);
  EXPECT_EQ(rel->CountWriteLocks(), 0);
  EXPECT_EQ(session_->Catalog()->GetAccessor(idx_)->EditState(), esBrowse);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"X", "K2", "K3"}));
  // A block that compiles but fails while running raises its own error, and the table can be
  // written again.
  try {
    c.SearchAndReplace(u"", u"Szam := Szam / 0;", nullptr, false);
    ADD_FAILURE() << "a division by zero while replacing did not raise";
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errDivisionByZero) << rtl::toUtf8(e.Message());
  }
  EXPECT_EQ(rel->CountWriteLocks(), 0);
  EXPECT_EQ(c.SearchAndReplace(u"Kod = 'K3'", u"Szam := 33;", nullptr, false), 1);
  EXPECT_EQ(szams(), (std::vector<int>{1, 2, 33}));
  // Texts that do not compile raise before anything is locked.
  EXPECT_THROW(c.SearchAndReplace(u"", u"Szam := ;", nullptr, false), EVuvEngine);
  EXPECT_THROW(c.SearchAndReplace(u"Nincs > 1", u"Szam := 1;", nullptr, false), EVuvEngine);
  EXPECT_EQ(rel->CountWriteLocks(), 0);
}

// ---- Export ----------------------------------------------------------------------------------------------

namespace {

class ExportTest : public LinkFixture {
 protected:
  // A source with every kind of value the copy must keep, and a destination of other column
  // types: destination columns 1 Azon (record id), 2 Szoveg (wide text), 3 Ertek (float),
  // 4 Ido (date-time), 5 Adat (blob), 6 Ures (text), 7 Szam (text).
  void SetUp() override {
    LinkFixture::SetUp();
    source_ = makeTableWith(u"Forras",
                            {{u"Azon", 9, 1, u""}, {u"Nev", 1, 20, u""}, {u"Ertek", 3, 0, u""}, {u"Ido", 17, 0, u""},
                             {u"Adat", 11, 0, u""}, {u"Szam", 16, 0, u""}},
                            {});
    target_ = makeTableWith(u"Cel",
                            {{u"Azon", 9, 1, u""}, {u"Szoveg", 18, 20, u""}, {u"Ertek", 3, 0, u""}, {u"Ido", 17, 0, u""},
                             {u"Adat", 11, 0, u""}, {u"Ures", 1, 10, u""}, {u"Szam", 1, 10, u""}},
                            {});
    src_ = &openRegistered(source_);
    dst_ = &openRegistered(target_);
    for (int i = 0; i < 256; ++i) blob_.push_back(static_cast<char>(i));
  }
  void addSource(const String& Nev, double Ertek, double Ido, int Szam) {
    TVuvRelation* r = src_->Relation();
    ASSERT_EQ(src_->Append(), 0);
    std::uint8_t* rec = src_->GetRecordPtr();
    r->SetAsStringW(rec, 2, Nev, false);
    r->SetDouble(rec, 3, Ertek, false);
    r->SetAsStringW(rec, 6, IntToStr(Szam), false);
    TVuvTimeStamp ts{};
    ts = DateTimeToVuvTimeStamp(Ido);
    r->SetTimeStamp(rec, 4, ts, false);
    // A blob value is its 16-bit type word and then its bytes.
    const std::string value = std::string("\x07\x00", 2) + blob_;
    ASSERT_EQ(src_->SetBlob(5, value.data(), static_cast<std::int32_t>(value.size())), 0);
    ASSERT_EQ(src_->AppendConfirm(), 0) << lastError();
  }
  // Every destination column's source: Nev, Ertek, Ido, Adat, none, Szam; the record id
  // column's entry names a source column too, which must not be copied.
  TColumnList columns() const { return {6, 2, 3, 4, 5, 0, 6}; }

  TVuvRltnIdx source_ = 0, target_ = 0;
  TVuvCursor* src_ = nullptr;
  TVuvCursor* dst_ = nullptr;
  std::string blob_;
};

}  // namespace

TEST_F(ExportTest, ValuesArriveThroughTheDestinationsTypesWithBlobsWhole) {
  const double when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250);
  addSource(u"őű Árvíztűrő", 3.25, when, 42);
  addSource(u"második", -0.5, when + 1, 7);
  Calls calls;
  const std::int32_t n = src_->ExportInto(dst_->Accessor(), u"", columns(), 1, false, [&](std::int32_t P, std::int32_t T) {
    calls.emplace_back(P, T);
    return std::int16_t(0);
  });
  ASSERT_EQ(n, 2) << lastError();
  EXPECT_EQ(calls, (Calls{{0, 2}, {100, 100}}));
  TVuvRelation* d = dst_->Relation();
  ASSERT_EQ(dst_->First(), 1);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(d->RecordSize()));
  ASSERT_EQ(dst_->GetRecord(rec.data()), 0);
  String text;
  d->GetAsStringW(rec.data(), 2, text);
  EXPECT_EQ(text, u"őű Árvíztűrő");
  double ertek = 0;
  EXPECT_TRUE(d->GetDouble(rec.data(), 3, ertek));
  EXPECT_EQ(ertek, 3.25);
  TVuvTimeStamp ts{};
  EXPECT_TRUE(d->GetTimeStamp(rec.data(), 4, ts));
  EXPECT_DOUBLE_EQ(VuvTimeStampToDateTime(ts), when);
  std::uint16_t type = 0;
  const std::int32_t size = dst_->InitGetBlob(5, 0, type);
  ASSERT_EQ(size, 256);
  EXPECT_EQ(type, 7);
  std::string back(256, '\0');
  ASSERT_EQ(dst_->PerformGetBlob(back.data(), size), 0);
  EXPECT_EQ(back, blob_);
  // Entry 0 leaves the column empty; the integer arrives as text; the record id is the
  // destination's own.
  d->GetAsStringW(rec.data(), 6, text);
  EXPECT_EQ(text, u"");
  d->GetAsStringW(rec.data(), 7, text);
  EXPECT_EQ(text, u"42");
  std::int32_t id = 0;
  d->GetRecordId(rec.data(), id);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(dst_->GetRecordCount(), 2);
}

TEST_F(ExportTest, ABreakStopsBeforeTheNextRecordAndAnswersTheNumberCopied) {
  for (int i = 0; i < 5; ++i) addSource(u"r" + IntToStr(i), i, 1000 + i, i);
  int asked = 0;
  // The user break is asked before every record: it answers yes the fourth time.
  tables::UserBreakHook was = tables::setUserBreakHook([&] { return ++asked == 4; });
  const std::int32_t n = src_->ExportInto(dst_->Accessor(), u"", columns(), 1, false, nullptr);
  tables::setUserBreakHook(was);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(services()->LastErrorCode(), engine::errOperationCanceled);
  EXPECT_EQ(lastError(), "Operation canceled");
  EXPECT_EQ(dst_->GetRecordCount(), 3);
  EXPECT_FALSE(session_->CtrlU);
  // A progress function that asks to stop at the start copies nothing.
  EXPECT_EQ(src_->ExportInto(dst_->Accessor(), u"", columns(), 1, false,
                             [](std::int32_t, std::int32_t) { return std::int16_t(1); }),
            0);
  EXPECT_EQ(dst_->GetRecordCount(), 3);
}

TEST_F(ExportTest, OtherModesAreNotSupportedAndAFailedPostEndsTheWalk) {
  addSource(u"a", 1, 1, 1);
  EXPECT_THROW(src_->ExportInto(dst_->Accessor(), u"", columns(), 2, false, nullptr), EVuvEngine);
  EXPECT_EQ(services()->LastErrorCode(), 0);
  try {
    src_->ExportInto(dst_->Accessor(), u"", columns(), 0, false, nullptr);
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errNotSupported);
  }
  // A unique index on the destination refuses the second copy of the same name.
  ASSERT_GE(dst_->Relation()->CreateIndex(u"BySzoveg", u"Szoveg", true, 0, nullptr), 0) << lastError();
  addSource(u"a", 2, 2, 2);
  addSource(u"b", 3, 3, 3);
  const std::int32_t n = src_->ExportInto(dst_->Accessor(), u"", columns(), 1, false, nullptr);
  EXPECT_LT(n, 0);
  EXPECT_EQ(dst_->GetRecordCount(), 1);
  EXPECT_EQ(dst_->Accessor()->EditState(), esBrowse);
  EXPECT_EQ(dst_->Relation()->CountWriteLocks(), 0);
  EXPECT_EQ(src_->Relation()->CountReadLocks(), 0);
}

TEST_F(ExportTest, ColumnsStoredAlikeArriveWithTheirValuesAndNullsInOtherPositions) {
  // The same column types in both tables, the destination's in the opposite order, and one
  // shorter text column the value has to be cut for.
  const TVuvRltnIdx from = makeTableWith(u"Tipusok",
                                         {{u"Kis", 2, 0, u""}, {u"Tort", 3, 0, u""}, {u"Bajt", 4, 0, u""},
                                          {u"Igen", 5, 0, u""}, {u"Egesz", 16, 0, u""}, {u"Nagy", 20, 0, u""},
                                          {u"Nev", 1, 12, u""}},
                                         {});
  const TVuvRltnIdx to = makeTableWith(u"Tipusok2",
                                       {{u"Nev", 1, 12, u""}, {u"Nagy", 20, 0, u""}, {u"Egesz", 16, 0, u""},
                                        {u"Igen", 5, 0, u""}, {u"Bajt", 4, 0, u""}, {u"Tort", 3, 0, u""},
                                        {u"Kis", 2, 0, u""}, {u"Rovid", 1, 4, u""}},
                                       {});
  TVuvCursor& s = openRegistered(from);
  TVuvCursor& d = openRegistered(to);
  TVuvRelation* sr = s.Relation();
  struct Row {
    bool Set;
    std::int16_t Kis;
    double Tort;
    std::uint8_t Bajt;
    bool Igen;
    std::int32_t Egesz;
    std::int64_t Nagy;
    const char* Nev;
  };
  // A row of values, a row of nulls, a row of zeros (assigned, not null) with a short text.
  const std::vector<Row> rows = {{true, -123, 2.5, 200, true, -7654321, 1234567890123LL, "Hosszu nev"},
                                 {false, 0, 0, 0, false, 0, 0, ""},
                                 {true, 0, 0, 0, false, 0, 0, "ab"}};
  for (const Row& r : rows) {
    ASSERT_EQ(s.Append(), 0);
    std::uint8_t* rec = s.GetRecordPtr();
    // The row of nulls stores every column as undefined.
    const bool null = !r.Set;
    sr->SetInt16(rec, 1, r.Kis, null);
    sr->SetDouble(rec, 2, r.Tort, null);
    sr->SetUInt8(rec, 3, r.Bajt, null);
    sr->SetBoolean(rec, 4, r.Igen, null);
    sr->SetInt32(rec, 5, r.Egesz, null);
    sr->SetInt64(rec, 6, r.Nagy, null);
    sr->SetAsStringA(rec, 7, r.Nev, null);
    ASSERT_EQ(s.AppendConfirm(), 0) << lastError();
  }
  ASSERT_EQ(s.ExportInto(d.Accessor(), u"", {7, 6, 5, 4, 3, 2, 1, 7}, 1, false, nullptr), 3) << lastError();

  // Each destination column is defined exactly when its source column is, with its value.
  TVuvRelation* dr = d.Relation();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(dr->RecordSize()));
  std::vector<std::uint8_t> src(static_cast<std::size_t>(sr->RecordSize()));
  ASSERT_EQ(dr->BeginRead(true), 0);
  ASSERT_EQ(sr->BeginRead(true), 0);
  ASSERT_EQ(dr->RecordCount(), 3);
  for (std::int32_t n = 1; n <= 3; ++n) {
    const Row& want = rows[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(dr->ReadRecord(n, rec.data()), 0);
    ASSERT_EQ(sr->ReadRecord(n, src.data()), 0);
    AnsiString nev, rovid, srcNev;
    std::int64_t nagy = -1, srcNagy = -2;
    std::int32_t egesz = -1, srcEgesz = -2;
    bool igen = !want.Igen, srcIgen = want.Igen;
    std::uint8_t bajt = 1, srcBajt = 2;
    double tort = -1, srcTort = -2;
    std::int16_t kis = -1, srcKis = -2;
    EXPECT_EQ(dr->GetAnsiString(rec.data(), 1, nev), sr->GetAnsiString(src.data(), 7, srcNev)) << n;
    EXPECT_EQ(dr->GetInt64(rec.data(), 2, nagy), sr->GetInt64(src.data(), 6, srcNagy)) << n;
    EXPECT_EQ(dr->GetInt32(rec.data(), 3, egesz), sr->GetInt32(src.data(), 5, srcEgesz)) << n;
    EXPECT_EQ(dr->GetBoolean(rec.data(), 4, igen), sr->GetBoolean(src.data(), 4, srcIgen)) << n;
    EXPECT_EQ(dr->GetUInt8(rec.data(), 5, bajt), sr->GetUInt8(src.data(), 3, srcBajt)) << n;
    EXPECT_EQ(dr->GetDouble(rec.data(), 6, tort), sr->GetDouble(src.data(), 2, srcTort)) << n;
    EXPECT_EQ(dr->GetInt16(rec.data(), 7, kis), sr->GetInt16(src.data(), 1, srcKis)) << n;
    dr->GetAnsiString(rec.data(), 8, rovid);
    EXPECT_EQ(nev, srcNev) << n;
    EXPECT_EQ(nagy, srcNagy) << n;
    EXPECT_EQ(egesz, srcEgesz) << n;
    EXPECT_EQ(igen, srcIgen) << n;
    EXPECT_EQ(bajt, srcBajt) << n;
    EXPECT_EQ(tort, srcTort) << n;
    EXPECT_EQ(kis, srcKis) << n;
    EXPECT_EQ(rovid, srcNev.substr(0, 4)) << n;
    if (!want.Set) continue;
    EXPECT_EQ(nev, want.Nev);
    EXPECT_EQ(nagy, want.Nagy);
    EXPECT_EQ(egesz, want.Egesz);
    EXPECT_EQ(igen, want.Igen);
    EXPECT_EQ(bajt, want.Bajt);
    EXPECT_EQ(tort, want.Tort);
    EXPECT_EQ(kis, want.Kis);
  }
  sr->EndRead();
  dr->EndRead();
}

TEST_F(ExportTest, ColumnsWithoutNullByteGoOverAsStoredWithTheValuesTheyWouldTakeOneByOne) {
  // Columns that may not be null carry no null byte. The same columns twice more: not
  // nullable (the byte copy applies) and nullable (a null byte in front of each value: every
  // value goes through its type). Both destinations must show the source's values.
  struct Col {
    const char16_t* Name;
    std::int8_t Type;
    std::int32_t Size;
  };
  const std::vector<Col> cols = {{u"Kis", 2, 0},   {u"Tort", 3, 0},  {u"Bajt", 4, 0}, {u"Igen", 5, 0},
                                 {u"Egesz", 16, 0}, {u"Nagy", 20, 0}, {u"Nev", 1, 12}};
  auto make = [&](const String& Name, std::uint16_t Options) {
    TVuvBaseTable t(services());
    t.SetFileName(Name + u".tdbt");
    t.SetLevel(6);
    for (const Col& c : cols) EXPECT_EQ(t.AddColumn(c.Name, c.Type, c.Size, Options, u"", u""), 0) << lastError();
    EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    t.Close();
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  };
  TVuvCursor& s = openRegistered(make(u"Kotelezo", 0));
  TVuvCursor& alike = openRegistered(make(u"Kotelezo2", 0));
  TVuvCursor& nullable = openRegistered(make(u"Ures", static_cast<std::uint16_t>(coNullable)));
  TVuvRelation* sr = s.Relation();
  ASSERT_FALSE(sr->GetColumnDef(5)->HasNullByte());
  ASSERT_TRUE(nullable.Relation()->GetColumnDef(5)->HasNullByte());
  struct Row {
    std::int16_t Kis;
    double Tort;
    std::uint8_t Bajt;
    bool Igen;
    std::int32_t Egesz;
    std::int64_t Nagy;
    const char* Nev;
  };
  // Values whose first stored byte is 0 or 1 (what a null byte would read), extremes, an
  // empty text and one of the full width.
  const std::vector<Row> rows = {{256, 0.5, 255, true, 512, 1LL << 40, "Tizenegy be"},
                                 {-32768, -1e300, 0, false, -2147483647 - 1, -1, ""},
                                 {1, 0, 1, true, 0, 0, "\x01"},
                                 {0, 7.25, 128, false, 2147483647, 9223372036854775807LL, "Hosszu szovX"}};
  for (const Row& r : rows) {
    ASSERT_EQ(s.Append(), 0);
    std::uint8_t* rec = s.GetRecordPtr();
    sr->SetInt16(rec, 1, r.Kis, false);
    sr->SetDouble(rec, 2, r.Tort, false);
    sr->SetUInt8(rec, 3, r.Bajt, false);
    sr->SetBoolean(rec, 4, r.Igen, false);
    sr->SetInt32(rec, 5, r.Egesz, false);
    sr->SetInt64(rec, 6, r.Nagy, false);
    sr->SetAsStringA(rec, 7, r.Nev, false);
    ASSERT_EQ(s.AppendConfirm(), 0) << lastError();
  }
  const TColumnList all = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(s.ExportInto(alike.Accessor(), u"", all, 1, false, nullptr), 4) << lastError();
  ASSERT_EQ(s.ExportInto(nullable.Accessor(), u"", all, 1, false, nullptr), 4) << lastError();

  // Every column of every record, as text through its type, in the source and both copies.
  auto texts = [&](TVuvCursor& C) {
    std::vector<std::string> out;
    TVuvRelation* r = C.Relation();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
    EXPECT_EQ(r->BeginRead(true), 0);
    for (std::int32_t n = 1; n <= r->RecordCount(); ++n) {
      EXPECT_EQ(r->ReadRecord(n, rec.data()), 0);
      for (std::int16_t f = 1; f <= static_cast<std::int16_t>(cols.size()); ++f) {
        String text;
        r->GetAsStringW(rec.data(), f, text);
        out.push_back(std::to_string(n) + ":" + std::to_string(f) + "=" + rtl::toUtf8(text));
      }
    }
    r->EndRead();
    return out;
  };
  const std::vector<std::string> source = texts(s);
  ASSERT_EQ(source.size(), rows.size() * cols.size());
  EXPECT_EQ(texts(alike), source);
  EXPECT_EQ(texts(nullable), source);
  // The values themselves, not only their texts.
  TVuvRelation* ar = alike.Relation();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(ar->RecordSize()));
  ASSERT_EQ(ar->BeginRead(true), 0);
  for (std::int32_t n = 1; n <= 4; ++n) {
    const Row& want = rows[static_cast<std::size_t>(n - 1)];
    ASSERT_EQ(ar->ReadRecord(n, rec.data()), 0);
    std::int16_t kis = -1;
    double tort = -1;
    std::uint8_t bajt = 7;
    bool igen = !want.Igen;
    std::int32_t egesz = -1;
    std::int64_t nagy = -1;
    AnsiString nev;
    ar->GetInt16(rec.data(), 1, kis);
    ar->GetDouble(rec.data(), 2, tort);
    ar->GetUInt8(rec.data(), 3, bajt);
    ar->GetBoolean(rec.data(), 4, igen);
    ar->GetInt32(rec.data(), 5, egesz);
    ar->GetInt64(rec.data(), 6, nagy);
    ar->GetAnsiString(rec.data(), 7, nev);
    EXPECT_EQ(kis, want.Kis) << n;
    EXPECT_EQ(tort, want.Tort) << n;
    EXPECT_EQ(bajt, want.Bajt) << n;
    EXPECT_EQ(igen, want.Igen) << n;
    EXPECT_EQ(egesz, want.Egesz) << n;
    EXPECT_EQ(nagy, want.Nagy) << n;
    EXPECT_EQ(nev, want.Nev) << n;
  }
  ar->EndRead();
}

TEST_F(ReplaceTest, DecodedAssignmentsChangeTheRecordsAsTheInterpreterDoes) {
  // Each block runs on two tables of the same records: once by the interpreter alone, once
  // with the decoded form of a block of one integer assignment. The counts or errors and the
  // records afterwards agree; among the blocks are values a column refuses (beyond its range
  // on one record), an overflow, and blocks that are not decoded (two statements, a text).
  struct Case {
    const char16_t* Block;
    bool Decoded;  // whether the decoded form calculates it (on the records it accepts)
  };
  const std::vector<Case> cases = {{u"Szam := Szam + 1;", true},
                                   {u"Szam := Szam * 3 - 7;", true},
                                   {u"Szam := 5;", true},
                                   {u"Szam := Szam - Szam;", true},
                                   {u"Szam := Szam + 1000;", true},
                                   // refused by the first record already: nothing decoded is stored
                                   {u"Szam := 3000000000 - Szam;", false},
                                   {u"Szam := Szam * 4000000000 * 4000000000;", true},
                                   {u"Szam := Szam + 1; Szam := Szam * 2;", false},
                                   {u"Nev := Kod;", false}};
  const std::vector<int> values = {0, 1, -1, 7, 1000, -1000, 12345, 65536, 2147483000, -2147483000};
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  int table = 0;
  for (const Case& k : cases) {
    std::string outcome[2];
    std::vector<int> after[2];
    std::vector<std::string> names[2];
    std::int64_t decodedRuns[2] = {0, 0};
    for (int decoded = 0; decoded < 2; ++decoded) {
      idx_ = makeTable(u"Csere" + IntToStr(++table));
      TVuvCursor& c = openRegistered(idx_);
      for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(add(c, "K" + std::to_string(i), "N", values[i]), 0) << lastError();
      interpreter->SetDecodedRuns(decoded == 1);
      const std::int64_t before = interpreter->DecodedEvaluations();
      try {
        outcome[decoded] = "changed " + std::to_string(c.SearchAndReplace(u"", k.Block, nullptr, false));
      } catch (const EVuvEngine& e) {
        outcome[decoded] = "error " + std::to_string(e.Code());
      }
      decodedRuns[decoded] = interpreter->DecodedEvaluations() - before;
      interpreter->SetDecodedRuns(true);
      after[decoded] = szams();
      names[decoded] = columnTexts(c, 3);
    }
    const std::string block = rtl::toUtf8(String(k.Block));
    EXPECT_EQ(outcome[1], outcome[0]) << block;
    EXPECT_EQ(after[1], after[0]) << block;
    EXPECT_EQ(names[1], names[0]) << block;
    EXPECT_EQ(after[0].size(), values.size()) << block;
    EXPECT_EQ(decodedRuns[0], 0) << block;
    if (k.Decoded)
      EXPECT_GT(decodedRuns[1], 0) << block;
    else
      EXPECT_EQ(decodedRuns[1], 0) << block;
  }
}

TEST_F(ReplaceTest, TheRecordsChangedAreThoseTheConditionAcceptsOverALentRecord) {
  // The walk asks the condition about the record its accessor stands on. Each condition is
  // also asked the general way, over a copy of every record lent to it; exactly the records
  // accepted there change. Among the conditions: integers the bound form reads, texts in the
  // table's collation (digraphs, case), a division (only the interpreter carries it out) and
  // an empty text.
  const std::vector<std::string> names = {"Alma", "alma", "Csaba", "Cukor", "cica", "Dzsungel",
                                          "Bela", "Zoltan", "", "Eva", "csiga", "Dora"};
  struct Case {
    const char16_t* Condition;
    int Known;  // the number of records it accepts where it is plain to see; else -1
  };
  const std::vector<Case> cases = {{u"Szam > 5", 7},
                                   {u"Szam * 2 < 15 and Kod <> 'K3'", 6},
                                   {u"Nev < 'Cz'", -1},
                                   {u"Nev = 'alma'", -1},
                                   {u"Szam / 4 > 2 or Nev >= 'D'", -1},
                                   {u"not (Szam = 7) and Nev <> ''", -1},
                                   {u"Szam > 100", 0}};
  int table = 0;
  for (const Case& k : cases) {
    idx_ = makeTable(u"Valaszt" + IntToStr(++table));
    TVuvCursor& c = openRegistered(idx_);
    for (std::size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(add(c, "K" + std::to_string(i + 1), names[i], static_cast<int>(i + 1)), 0) << lastError();
    TVuvRelation* r = session_->Catalog()->GetRelation(idx_);
    std::vector<std::vector<std::uint8_t>> records;
    ASSERT_EQ(r->BeginRead(true), 0);
    for (std::int32_t n = 1; n <= r->RecordCount(); ++n) {
      records.emplace_back(static_cast<std::size_t>(r->RecordSize()));
      ASSERT_EQ(r->ReadRecord(n, records.back().data()), 0);
    }
    r->EndRead();
    std::unique_ptr<TVuvCondition> general = session_->ConditionFactory(tesRezivUZ, k.Condition);
    ASSERT_NE(general, nullptr);
    general->Prepare(MakeRltnIdxSet(idx_), idx_, 0);
    std::vector<int> expected;
    for (const auto& record : records) {
      std::vector<std::uint8_t> lent = record;
      const int szam = szamOf(*r, record.data());
      expected.push_back(general->Evaluate(idx_, lent.data()) ? szam + 1000 : szam);
    }
    general.reset();
    const auto accepted =
        static_cast<std::int32_t>(std::count_if(expected.begin(), expected.end(), [](int v) { return v > 1000; }));
    const std::string label = rtl::toUtf8(String(k.Condition));
    if (k.Known >= 0) {
      EXPECT_EQ(accepted, k.Known) << label;
    }
    EXPECT_EQ(c.SearchAndReplace(k.Condition, u"Szam := Szam + 1000;", nullptr, false), accepted) << label;
    EXPECT_EQ(szams(), expected) << label;
  }
}

TEST_F(ReplaceTest, RecordsJudgedWhereTheyAreStoredChangeAsTheInterpreterChangesThem) {
  // Each condition runs on two tables of the same records over many pages: once by the
  // interpreter alone (every record read and asked through the accessor), once with the
  // decoded form judging records where the data file holds them. Every 11th record has the
  // number 0; the accessor edits one record whose edited copy the condition judges differently
  // from the stored one.
  constexpr int kCount = 700;
  constexpr int kEdited = 350;
  const std::vector<const char16_t*> conditions = {u"Szam > 500",
                                                   u"Szam + 1 > 500",
                                                   u"not (Szam + 1 > 500)",
                                                   u"Szam * 2 < 300 and Kod <> 'K3'",
                                                   u"Szam - 1 < 0 or Szam > 990"};
  TTplInterpreter* interpreter = session_->Interpreter();
  ASSERT_NE(interpreter, nullptr);
  int table = 0;
  for (const char16_t* condition : conditions) {
    const std::string label = rtl::toUtf8(String(condition));
    std::string outcome[2];
    std::vector<int> after[2];
    std::int64_t decodedRuns[2] = {0, 0};
    for (int decoded = 0; decoded < 2; ++decoded) {
      idx_ = makeTable(u"Helyben" + IntToStr(++table));
      TVuvCursor& c = openRegistered(idx_);
      for (int i = 1; i <= kCount; ++i) {
        ASSERT_EQ(add(c, "K" + std::to_string(i), "N", i % 11 == 0 ? 0 : (i * 37) % 1000), 0) << lastError();
      }
      TVuvRelation* r = c.Relation();
      TVuvAccessor* a = session_->Catalog()->GetAccessor(idx_);
      ASSERT_EQ(a->GotoRecord(kEdited), 0);
      ASSERT_EQ(a->Edit(), 0) << lastError();
      // Stored 950 (matched by "Szam > 500"), edited to 3 (matched by "Szam * 2 < 300").
      ASSERT_EQ(szamOf(*r, a->RecordPtr()), (kEdited * 37) % 1000);
      r->SetInt32(a->RecordPtr(), kSzam, 3, false);
      interpreter->SetDecodedRuns(decoded == 1);
      const std::int64_t before = interpreter->DecodedEvaluations();
      try {
        outcome[decoded] = "changed " + std::to_string(c.SearchAndReplace(condition, u"Szam := Szam + 2000;", nullptr, false));
      } catch (const EVuvEngine& e) {
        outcome[decoded] = "error " + std::to_string(e.Code());
      }
      decodedRuns[decoded] = interpreter->DecodedEvaluations() - before;
      interpreter->SetDecodedRuns(true);
      after[decoded] = szams();
    }
    EXPECT_EQ(outcome[1], outcome[0]) << label;
    EXPECT_EQ(after[1], after[0]) << label;
    ASSERT_EQ(after[0].size(), static_cast<std::size_t>(kCount)) << label;
    EXPECT_EQ(decodedRuns[0], 0) << label;
    // The condition (and each change's assignment) was decided by the decoded form on most
    // records.
    EXPECT_GT(decodedRuns[1], kCount / 2) << label;
  }
}

TEST_F(ExportTest, RecordsOfSeveralPagesArriveAsTheGeneralCopyGivesThemWithTheEditedRecordAsEdited) {
  // Columns stored alike only (copied from where the source's data file holds each record),
  // beside a destination with one more column of another type (every column through its
  // value): both must show the same rows. The source stands in the edit of one record whose
  // changed copy is not confirmed yet, so that the copies meet that record as the accessor
  // serves it.
  constexpr int kRows = 1000;
  constexpr int kEdited = 600;
  const TVuvRltnIdx from = makeTableWith(u"Sok", {{u"Nev", 1, 20, u""}, {u"Szam", 16, 0, u""}}, {});
  const TVuvRltnIdx fast = makeTableWith(u"Gyors", {{u"Nev", 1, 20, u""}, {u"Szam", 16, 0, u""}}, {});
  const TVuvRltnIdx general =
      makeTableWith(u"Altalanos", {{u"Nev", 1, 20, u""}, {u"Szam", 16, 0, u""}, {u"Szoveg", 18, 20, u""}}, {});
  TVuvCursor& s = openRegistered(from);
  TVuvCursor& f = openRegistered(fast);
  TVuvCursor& g = openRegistered(general);
  TVuvRelation* sr = s.Relation();
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_EQ(s.Append(), 0);
    std::uint8_t* rec = s.GetRecordPtr();
    sr->SetAsStringA(rec, 1, "Nev " + std::to_string(i), false);
    sr->SetInt32(rec, 2, i * 7, false);
    ASSERT_EQ(s.AppendConfirm(), 0) << lastError();
  }
  // More records than one page holds: the copy goes over several pages of the source.
  ASSERT_GT(static_cast<std::int64_t>(kRows) * sr->RecordSize(), 3 * 4096);
  ASSERT_GE(s.First(), 0);
  ASSERT_GE(s.MoveBy(kEdited - 1), 0);
  ASSERT_EQ(fieldText(s, 1), "Nev " + std::to_string(kEdited));
  ASSERT_EQ(s.Edit(), 0) << lastError();
  sr->SetAsStringA(s.GetRecordPtr(), 1, "Szerkesztett", false);
  sr->SetInt32(s.GetRecordPtr(), 2, -1, false);
  ASSERT_EQ(s.ExportInto(f.Accessor(), u"", {1, 2}, 1, false, nullptr), kRows) << lastError();
  ASSERT_EQ(s.ExportInto(g.Accessor(), u"", {1, 2, 1}, 1, false, nullptr), kRows) << lastError();
  EXPECT_EQ(s.EditCancel(), 0);

  const std::vector<std::string> names = columnTexts(f, 1), numbers = columnTexts(f, 2);
  EXPECT_EQ(names, columnTexts(g, 1));
  EXPECT_EQ(numbers, columnTexts(g, 2));
  EXPECT_EQ(columnTexts(g, 3), names);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(names[kEdited - 1], "Szerkesztett");
  EXPECT_EQ(numbers[kEdited - 1], "-1");
  for (int i = 1; i <= kRows; ++i) {
    if (i == kEdited) continue;
    EXPECT_EQ(names[static_cast<std::size_t>(i - 1)], "Nev " + std::to_string(i));
    EXPECT_EQ(numbers[static_cast<std::size_t>(i - 1)], std::to_string(i * 7));
  }
}
