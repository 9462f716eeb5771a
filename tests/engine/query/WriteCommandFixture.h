#pragma once
// Tables for the INSERT, UPDATE and DELETE tests in a folder database of a local session:
// "Tetel" (or another name of the same layout) with a record id Azon, Kod String(10) under the unique index ByKod, A Integer under
// the index ByA, B Integer and NEV String(30), all but the id nullable; "Ot", five nullable
// columns and no record id: A Integer, NEV String(20), B and C Integer, D Date. Statements run
// on the session's catalog.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "tests/engine/query/SqlConditionFixture.h"

namespace writetest {

using sqlcondtest::u8;

class WriteCommandFixture : public sqlcondtest::SqlConditionFixture {
 protected:
  enum : std::int16_t { kAzon = 1, kKod, kA, kB, kNev };

  TVuvRltnIdx makeTetel(const String& Name = u"Tetel") {
    {
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Kod", 1, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"A", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"B", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"NEV", 1, 30, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByKod", u"Kod", true, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByA", u"A", false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }

  TVuvRltnIdx makeOt() {
    {
      TVuvBaseTable t(services());
      t.SetFileName(u"Ot.tdbt");
      t.SetLevel(6);
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"A", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"NEV", 1, 20, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"B", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"C", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"D", 6, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = catalog()->OpenTable(u"Ot", u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }

  // Sets the text, prepares and executes once: the execution's result, or the first failing
  // step's.
  std::int32_t run(TVuvStatement& S, const String& Text) {
    std::int32_t r = S.SetText(Text);
    if (r == 0) r = S.Prepare();
    if (r == 0) r = S.Execute();
    return r;
  }
  std::int32_t run(const String& Text) {
    TVuvStatement s(catalog());
    return run(s, Text);
  }

  // Every record in record order, each column from FirstField on as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(TVuvRltnIdx Idx, std::int16_t FirstField = 1) {
    TVuvRelation* r = relation(Idx);
    std::vector<std::vector<std::string>> out;
    TVuvAccessor a(r, u"test");
    EXPECT_EQ(r->BeginRead(true), 0);
    for (std::int16_t s = a.First(); s == 0; s = a.Next()) {
      std::vector<std::string> row;
      for (std::int16_t c = FirstField; c <= r->ColumnCount(); ++c) row.push_back(u8(text(r, a.RecordPtrExc(), c)));
      out.push_back(row);
    }
    r->EndRead();
    return out;
  }
};

}  // namespace writetest
