// The full-text predicate of the syntax tree on a real table with a full-text index, and the
// table-name test that commands and references use.

#include <gtest/gtest.h>

#include <set>

#include "engine/query/VuvSqlCommand.h"
#include "engine/tables/VuvBaseTable.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

// Builds full-text predicates by hand and checks three things: how table names compare, how a
// predicate prints and copies, and what it answers on a table with a full-text index. On the table
// the order of calls matters. Prepare binds the predicate to an accessor and sizes its result,
// SearchFullText then marks the matching record numbers in that result, and EvaluateLogic answers
// for the record the accessor stands on. The fixture compares those answers with a plain scan of
// the column texts, so the index is checked against the data itself.
std::unique_ptr<TVuvSqlFulltextPredicate> contains(const String& Words,
                                                   std::vector<std::pair<String, String>> Columns) {
  auto p = std::make_unique<TVuvSqlFulltextPredicate>();
  p->SetExpressionLeft(str(Words));
  for (const auto& [table, column] : Columns) p->AddSearchColumn(table, column);
  return p;
}

}  // namespace

// ---- Table names -------------------------------------------------------------------------------

TEST(SqlTableNames, CompareInAnyCaseAfterTheStandardName) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // A directory and an extension do not count: data/Adat.dat is compared as Adat and IKTKONYV.tdbt
  // as IKTKONYV, both ignoring case. A longer name with the same beginning is a different table,
  // and so is an empty one.
  const Case cases[] = {{u"Adat", u"Adat", true},          {u"Adat", u"ADAT", true},
                        {u"iktkonyv", u"IKTKONYV.tdbt", true}, {u"data/Adat.dat", u"adat", true},
                        {u"Adat", u"Adatok", false},        {u"Adat", u"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(TVuvCatalog::IsTableNameEqual(c.a, c.b), c.equal) << u8(c.a) << " / " << u8(c.b);
    // The comparison must be symmetric, because callers may pass the stored name or the typed one
    // first.
    EXPECT_EQ(TVuvCatalog::IsTableNameEqual(c.b, c.a), c.equal) << u8(c.b) << " / " << u8(c.a);
  }

  TVuvSqlDeleteCommand del(nullptr);
  del.SetTableName(u"Partner");
  EXPECT_TRUE(del.ContainsTable(u"PARTNER"));
  EXPECT_FALSE(del.ContainsTable(u"Partnerek"));

  auto j = TVuvSqlTableReference::CreateJoin(std::make_unique<TVuvSqlTableReference>(u"Irat"), tjtInnerJoin,
                                             std::make_unique<TVuvSqlTableReference>(u"Partner"),
                                             cond(cmp(col(u"Irat.p"), tcoEqual, col(u"Partner.p"))));
  // The alias is set through the finished join, which now owns both sides. The P looked for below
  // can match only this alias, as neither table has that name.
  j->Right()->SetTableAlias(u"p");
  EXPECT_TRUE(j->ContainsTableName(u"irat"));
  EXPECT_TRUE(j->ContainsTableName(u"P"));
  EXPECT_FALSE(j->ContainsTableName(u"Iratok"));

  auto s = std::make_unique<TVuvSqlSelectExpression>(nullptr);
  s->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(col(u"x")));
  s->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"Irat"));
  // The query takes over the select expression, so s is empty from here on and the table has to be
  // found through the query.
  TVuvSqlQuery q(nullptr, TVuvSqlTableExpression::CreatePrimitive(std::move(s)));
  EXPECT_TRUE(q.ContainsTable(u"IRAT"));
}

// ---- Texts and copies --------------------------------------------------------------------------

TEST(SqlFulltextPredicate, TextsNameTheColumnsSearched) {
  struct Case {
    std::vector<std::pair<String, String>> columns;
    bool isNot;
    const char* text;
  };
  // An empty column list and a pair of empty names both print as a star. A table without a column
  // becomes Adat.*, and a name containing a space is put in brackets.
  const Case cases[] = {
      {{{u"", u""}}, false, "CONTAINS('szerződés' IN *)"},
      {{}, false, "CONTAINS('szerződés' IN *)"},
      {{{u"", u"NEV"}}, false, "CONTAINS('szerződés' IN NEV)"},
      {{{u"Adat", u"NEV"}, {u"Adat", u"ISZ"}}, false, "CONTAINS('szerződés' IN Adat.NEV, Adat.ISZ)"},
      {{{u"Adat", u""}}, true, "NOT CONTAINS('szerződés' IN Adat.*)"},
      {{{u"", u"Tárgy szöveg"}}, false, "CONTAINS('szerződés' IN [Tárgy szöveg])"},
  };
  for (const Case& c : cases) {
    auto p = contains(u"szerződés", c.columns);
    p->SetIsNot(c.isNot);
    EXPECT_EQ(u8(p->SqlText()), c.text);
    // The readable text is a fixed placeholder, the same for all these column lists.
    EXPECT_EQ(u8(p->EasyText()), "<Not yet implemented>");
    EXPECT_TRUE(p->IsFullText());
    // The clone is printed to show that the column list and the NOT flag are both copied.
    EXPECT_EQ(u8(p->Clone()->SqlText()), c.text);
  }
  // The last entry's table counts.
  auto p = contains(u"x", {{u"A", u"a"}, {u"B", u"b"}});
  EXPECT_EQ(u8(p->FullTextTableName()), "B");
  // The alias b matches the stored table B in spite of its case, so the name becomes Irat. The
  // later call for Other matches nothing and must leave Irat in place.
  p->ReplaceAlias(u"b", u"Irat");
  EXPECT_EQ(u8(p->FullTextTableName()), "Irat");
  p->ReplaceAlias(u"Other", u"Else");
  EXPECT_EQ(u8(p->FullTextTableName()), "Irat");
}

// ---- On a real table ---------------------------------------------------------------------------

class SqlFulltextFixture : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so this one has to stop
    // by itself before using a table that may not exist.
    if (HasFatalFailure()) return;
    testsupport::findRelationsIn(services_, catalog_);
    // The rows go in before the full-text index is created, so creating the index has to take in
    // records that already exist.
    for (const auto& [nev, isz] : rows_) add({{u"N", u"1"}, {u"NEV", nev}, {u"ISZ", isz}});
    // The index's words live in a dictionary table with an index over them.
    makeTable(u"Szotar", {{u"Szo", 18, 60, u""}, {u"Azon", 9, 1, u""}});
    const TVuvRltnIdx dictionary = openTable(u"Szotar");
    ASSERT_GT(dictionary, 0) << u8(services_.LastErrorMsg());
    ASSERT_GE(relation(dictionary)->CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0);
    // The fixture hands out a general relation, while the full-text index is created through the
    // base table class, hence the checked cast.
    auto* base = dynamic_cast<TVuvBaseTable*>(relation());
    ASSERT_NE(base, nullptr);
    // The index covers NEV and ISZ and names Szotar as its dictionary, so that table and its index
    // must be in place first. Zero means success here.
    ASSERT_EQ(base->CreateFullTextIndex(u"Szoveg", u"NEV,ISZ", u"Szotar", u"", nullptr), 0)
        << u8(services_.LastErrorMsg());
  }

  // The records (by number) for which the prepared predicate is true after its search ran,
  // as a statement's plan runs it.
  std::set<std::int32_t> hits(TVuvSqlFulltextPredicate& P) {
    // The locks are held until the function returns, so the search and the scan after it run under
    // the same locks.
    ReadLocks locks(*catalog_);
    TVuvAccessor* a = accessor();
    // The search writes into the predicate's own result, which EvaluateLogic reads below. P must
    // therefore be prepared before it is passed in.
    EXPECT_EQ(relation()->SearchFullText(P.FullTextSearchColumns(), P.FulltextExpression(), P.FulltextResult(), 1,
                                         nullptr),
              0)
        << u8(services_.LastErrorMsg());
    std::set<std::int32_t> out;
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      // The set starts empty for each record, so the check below proves that this very evaluation
      // reported its table. The truth value starts as unknown, which does not count as a hit.
      TVuvRltnIdxSet used{};
      TVuvTruthValue t = tvUnknown;
      P.EvaluateLogic(used, t);
      EXPECT_TRUE(RltnIdxInSet(used, rltn_));
      if (t == tvTrue) out.insert(a->RecordNo());
    }
    return out;
  }

  // The records whose texts in the named columns hold the word, read from the table.
  std::set<std::int32_t> expected(const String& Word, const std::vector<String>& Columns) {
    ReadLocks locks(*catalog_);
    TVuvAccessor* a = accessor();
    std::set<std::int32_t> out;
    for (std::int16_t r = a->First(); r == 0; r = a->Next()) {
      for (const String& column : Columns) {
        String text;
        a->GetAsString(relation()->FindColumn(column, false), text);
        // This looks for a substring, not a whole word. The two agree here because no word in the
        // rows contains a searched word as a mere part. A record with the word in both columns
        // enters the set once.
        if (text.find(Word) != String::npos) out.insert(a->RecordNo());
      }
    }
    return out;
  }

  // On a fresh table these become records 1 to 5. The word alma is in NEV of record 1 and in ISZ
  // of records 2 and 5, so searching one column or both gives different sets. Record 4 has körte
  // in both columns. Changing a row can upset the tests that count on these numbers.
  const std::vector<std::pair<String, String>> rows_{{u"alma körte", u"szilva"},
                                                     {u"szilva barack", u"alma"},
                                                     {u"meggy", u"cseresznye"},
                                                     {u"körte", u"körte"},
                                                     {u"dió", u"mogyoró alma"}};
};

TEST_F(SqlFulltextFixture, SearchesAllColumnsOrTheNamedOnes) {
  struct Case {
    const char16_t* word;
    std::vector<std::pair<String, String>> columns;
    std::vector<String> searched;
  };
  // The third member lists the columns the plain scan must read to match the search. The word eper
  // occurs in no row, so both sides must come out empty.
  const Case cases[] = {{u"alma", {{u"", u""}}, {u"NEV", u"ISZ"}},
                        {u"alma", {{u"", u"NEV"}}, {u"NEV"}},
                        {u"alma", {{u"Adat", u"ISZ"}}, {u"ISZ"}},
                        {u"körte", {{u"", u"NEV"}, {u"", u"ISZ"}}, {u"NEV", u"ISZ"}},
                        {u"eper", {{u"", u""}}, {u"NEV", u"ISZ"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.word));
    auto p = contains(c.word, c.columns);
    p->Prepare(context_.get(), 0);
    EXPECT_EQ(p->Accessor(), accessor());
    EXPECT_EQ(p->RltnIdx(), rltn_);
    // A search of all columns is passed on as an empty column list, whereas named columns appear
    // one for one.
    EXPECT_EQ(p->FullTextSearchColumns().size(), c.columns[0].second.empty() ? 0u : c.columns.size());
    EXPECT_EQ(u8(p->FulltextExpression()), u8(c.word));
    EXPECT_EQ(hits(*p), expected(c.word, c.searched));
  }
  // NOT CONTAINS keeps the other records.
  auto p = contains(u"alma", {{u"", u""}});
  p->SetIsNot(true);
  p->Prepare(context_.get(), 0);
  const auto found = hits(*p);
  const auto with = expected(u"alma", {u"NEV", u"ISZ"});
  // The two sizes must add up to five and the sets must not overlap. Together this proves that NOT
  // gives the exact complement: records 3 and 4 against 1, 2 and 5.
  EXPECT_EQ(found.size() + with.size(), rows_.size());
  for (std::int32_t n : with) EXPECT_EQ(found.count(n), 0u);
}

TEST_F(SqlFulltextFixture, UnknownTablesAndColumnsAreRefusedAtPreparation) {
  std::string message;
  auto column = contains(u"alma", {{u"", u"Nincs"}});
  // The refusal comes from Prepare, before any search runs, and the message has to name the
  // identifier that was not found.
  EXPECT_EQ(engineError([&] { column->Prepare(context_.get(), 0); }, &message), engine::errUnknownIdentifier);
  EXPECT_NE(message.find("Nincs"), std::string::npos) << message;
  auto table = contains(u"alma", {{u"Sehol", u"NEV"}});
  EXPECT_EQ(engineError([&] { table->Prepare(context_.get(), 0); }, &message), engine::errUnknownIdentifier);
  EXPECT_NE(message.find("Sehol"), std::string::npos) << message;
  // The table is found in any case.
  auto lower = contains(u"alma", {{u"adat", u"nev"}});
  EXPECT_EQ(engineError([&] { lower->Prepare(context_.get(), 0); }), 0);
}

TEST_F(SqlFulltextFixture, TheResultHoldsEveryRecordNumberAfterDeletions) {
  // Records of this table are numbered by their ids: deleting the first two leaves numbers
  // 3 to 5, more than the count of three.
  for (int i = 0; i < 2; ++i) {
    // The accessor must stand on a record before DeleteRecord, which removes the current one.
    ASSERT_EQ(accessor()->GotoRecord(1 + i), 0);
    ASSERT_EQ(accessor()->DeleteRecord(), 0) << u8(services_.LastErrorMsg());
  }
  ASSERT_EQ(relation()->RecordCount(), 3);
  ASSERT_EQ(relation()->GetLastRecordNo(), 5);

  auto p = contains(u"alma", {{u"", u""}});
  p->Prepare(context_.get(), 0);
  // The result is sized by the last record number, not by the record count. With room for three,
  // record 5 could not be marked.
  EXPECT_EQ(p->FulltextResult()->MaxRecordCount(), 5);
  ASSERT_NE(accessor()->FullTextResult(), nullptr);
  EXPECT_EQ(accessor()->FullTextResult()->MaxRecordCount(), 5);
  // The plan marks record 5 ("mogyoró alma"); the predicate answers for it.
  p->FulltextResult()->AppendReference(5, 0);
  ASSERT_EQ(accessor()->GotoRecord(5), 0);
  TVuvRltnIdxSet used{};
  TVuvTruthValue t = tvUnknown;
  p->EvaluateLogic(used, t);
  EXPECT_EQ(t, tvTrue);
  // The real search now fills the same result. Of the three records with alma only number 5 is
  // left, so the mark set by hand above does not change the expected set.
  EXPECT_EQ(hits(*p), expected(u"alma", {u"NEV", u"ISZ"}));
}

TEST_F(SqlFulltextFixture, CopiesShareTheAccessorAndOwnTheirResult) {
  auto p = contains(u"alma", {{u"", u"NEV"}});
  p->Prepare(context_.get(), 0);
  // Record 1 is marked before cloning, so the copy has something to carry over.
  p->FulltextResult()->AppendReference(1, 0);
  auto copy = p->Clone();
  auto* c = dynamic_cast<TVuvSqlFulltextPredicate*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Accessor(), p->Accessor());
  EXPECT_EQ(c->FullTextSearchColumns(), p->FullTextSearchColumns());
  ASSERT_NE(c->FulltextResult(), p->FulltextResult());
  EXPECT_TRUE(c->FulltextResult()->IsIncluded(1));
  // Removing the mark from the copy must leave the original's mark alone, which shows that the
  // contents were copied and not shared.
  c->FulltextResult()->RemoveReference(1);
  EXPECT_TRUE(p->FulltextResult()->IsIncluded(1));
}

TEST_F(SqlFulltextFixture, AProceduralTableRefusesAFullTextCheck) {
  auto check = std::make_unique<TVuvSqlCheckConstraint>(nullptr, u"Szavak");
  check->SetSearchCondition(cond(contains(u"alma", {{u"", u""}})));
  EXPECT_EQ(engineError([&] { check->CreateCheckDef(&services_, 4); }), engine::errFeatureNotSupportedByLevel);
  // The same check object is used again after the refusal at level 4, so a failed attempt must
  // leave it usable.
  EXPECT_EQ(engineError([&] { check->CreateCheckDef(&services_, 6); }), 0);
}
