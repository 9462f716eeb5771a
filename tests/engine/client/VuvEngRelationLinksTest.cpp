// The relation procedures of the flat interface that read the catalog's link model (the
// parent of a relation, the link to a master) and those of both kinds of full-text index.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/client/FlatFixture.h"
#include "tests/support/TableMaker.h"

using namespace flattest;

namespace {

class FlatLinkModel : public FlatFixture {
 protected:
  void create(const std::string& FileName, std::int16_t Level, const std::vector<testsupport::TableColumn>& Columns,
              const std::vector<testsupport::TableIndex>& Indexes = {}) {
    TVuvServices* s = session()->Services();
    testsupport::createTable(*s, s->DataFileSystem(), db_ / FileName, Level, Columns, Indexes);
  }
  std::int16_t hdl(const char16_t* Name) {
    const std::int16_t h = VuvSessFindRltnHdl(sess_, Name);
    EXPECT_GT(h, 0) << rtl::toUtf8(Name);
    return h;
  }
  TVuvAdlModel* model() const { return session()->Catalog()->AdlModel(); }

  // A document linking a partner, with a relation column to labels (through its relation
  // table); an attachment linking the document; a table linking nothing.
  void makeLinkedTables() {
    create("Partner.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Nev", 1, 30, u""}});
    create("Cimke.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
    create("Irat.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Kuldo", 10, 4, u"Partner"}, {u"Cimkek", 12, 4, u"Cimke"}});
    create("Irat!rel_Cimkek.tdbt", 6, {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
    create("Melleklet.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Irat", 10, 4, u"Irat"}});
    create("Magany.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Nev", 1, 30, u""}});
    for (const char16_t* t : {u"Irat", u"Melleklet", u"Magany"})
      ASSERT_GT(VuvSessOpenTable(sess_, t, u"", 15, true, false), 0) << lastError();
    irat_ = hdl(u"Irat");
    partner_ = hdl(u"Partner");
    cimke_ = hdl(u"Cimke");
    pairs_ = hdl(u"Irat!rel_Cimkek");
    mell_ = hdl(u"Melleklet");
    magany_ = hdl(u"Magany");
  }
  void setPrimary(std::int16_t RltnHdl) { ASSERT_EQ(model()->SetPrimaryRltnIdx(RltnHdl & 0xFF), 0); }

  struct Parent {
    std::int16_t Result;
    std::string ParentFields, ChildFields;
  };
  Parent parentOf(std::int16_t RltnHdl) {
    char16_t parent[256] = u"x", child[256] = u"x";
    Parent p;
    p.Result = VuvRltnGetParentRltn(RltnHdl, parent, child, 255, 255);
    p.ParentFields = rtl::toUtf8(parent);
    p.ChildFields = rtl::toUtf8(child);
    return p;
  }

  std::int16_t irat_ = 0, partner_ = 0, cimke_ = 0, pairs_ = 0, mell_ = 0, magany_ = 0;
};

TEST_F(FlatLinkModel, TheParentOfARelationWithTheFieldsThatLinkThem) {
  makeLinkedTables();
  setPrimary(irat_);
  // The attachment links the document by its link column: both index descriptions.
  String childDesc, parentDesc;
  ASSERT_EQ(model()->GetChildIndexDesc(mell_ & 0xFF, irat_ & 0xFF, childDesc), 1);
  ASSERT_EQ(model()->GetParentIndexDesc(mell_ & 0xFF, irat_ & 0xFF, parentDesc), 1);
  ASSERT_FALSE(childDesc.empty());
  Parent p = parentOf(mell_);
  EXPECT_EQ(p.Result, irat_);
  EXPECT_EQ(p.ChildFields, rtl::toUtf8(childDesc));
  EXPECT_EQ(p.ParentFields, rtl::toUtf8(parentDesc));
  // The labels hang below the relation table of the document's relation column: the parent
  // is the document, named by its relation column.
  p = parentOf(cimke_);
  EXPECT_EQ(p.Result, irat_);
  EXPECT_EQ(p.ParentFields, "Cimkek");
  EXPECT_EQ(p.ChildFields, "");
  // The primary relation and an unlinked table have no parent.
  EXPECT_EQ(parentOf(irat_).Result, 0);
  EXPECT_EQ(parentOf(magany_).Result, 0);

  // From the labels: the document hangs below the relation table, which its own relation
  // column names.
  setPrimary(cimke_);
  p = parentOf(irat_);
  EXPECT_EQ(p.Result, cimke_);
  EXPECT_EQ(p.ParentFields, "");
  EXPECT_EQ(p.ChildFields, "Cimkek");
  // The child's text of six characters does not fit a maximum of five.
  char16_t parent[8], child[8];
  EXPECT_EQ(VuvRltnGetParentRltn(irat_, parent, child, 7, 5), -103);
  EXPECT_EQ(VuvRltnGetParentRltn(irat_, parent, child, 7, 6), cimke_);

  EXPECT_EQ(VuvRltnGetParentRltn(-3, nullptr, nullptr, 0, 0), -17);
}

TEST_F(FlatLinkModel, ADescriptionLongerThanItsBufferAnswersMinus103) {
  makeLinkedTables();
  setPrimary(irat_);
  String childDesc, parentDesc;
  ASSERT_EQ(model()->GetChildIndexDesc(mell_ & 0xFF, irat_ & 0xFF, childDesc), 1);
  ASSERT_EQ(model()->GetParentIndexDesc(mell_ & 0xFF, irat_ & 0xFF, parentDesc), 1);
  const auto childLen = static_cast<std::int32_t>(childDesc.size());
  const auto parentLen = static_cast<std::int32_t>(parentDesc.size());
  char16_t parent[256] = u"", child[256] = u"";
  EXPECT_EQ(VuvRltnGetParentRltn(mell_, parent, child, parentLen, childLen - 1), -103);
  EXPECT_EQ(VuvRltnGetParentRltn(mell_, parent, child, parentLen - 1, childLen), -103);
  EXPECT_EQ(parent[0], u'\0');  // nothing copied
  EXPECT_EQ(VuvRltnGetParentRltn(mell_, parent, child, parentLen, childLen), irat_);
  EXPECT_EQ(String(child), childDesc);
  // A relation column's name of six characters does not fit in five.
  EXPECT_EQ(VuvRltnGetParentRltn(cimke_, parent, child, 5, 255), -103);
  EXPECT_EQ(VuvRltnGetParentRltn(cimke_, parent, child, 6, 255), irat_);
}

TEST_F(FlatLinkModel, TheLinkToAMasterIsTwoOneOrNoneAndThePrimaryRelationComesBack) {
  makeLinkedTables();
  setPrimary(magany_);
  char16_t parent[256], child[256];
  struct Case {
    std::int16_t Rltn, Master;
    std::int16_t Result;
  };
  const Case cases[] = {
      {mell_, irat_, 2},      // linked to the master itself
      {cimke_, irat_, 2},     // through the master's relation table
      {partner_, irat_, 2},   // the master links it
      {mell_, partner_, 1},   // its parent is the document, not the master
      {magany_, irat_, 0},    // linked to nothing
      {irat_, irat_, 0},      // the master has no parent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rltn) + " " + std::to_string(c.Master));
    EXPECT_EQ(VuvRltnGetMasterLink(c.Rltn, c.Master, parent, child, 255, 255), c.Result);
    EXPECT_EQ(model()->PrimaryRltnIdx(), magany_ & 0xFF);
  }
  // A failing search and handles that name nothing leave the primary relation as well.
  EXPECT_EQ(VuvRltnGetMasterLink(mell_, irat_, parent, child, 0, 0), -103);
  EXPECT_EQ(model()->PrimaryRltnIdx(), magany_ & 0xFF);
  EXPECT_EQ(VuvRltnGetMasterLink(mell_, -4, parent, child, 255, 255), -105);
  EXPECT_EQ(VuvRltnGetMasterLink(-4, irat_, parent, child, 255, 255), -105);
  EXPECT_EQ(model()->PrimaryRltnIdx(), magany_ & 0xFF);
  EXPECT_EQ(model()->GetParentRltnIdx(mell_ & 0xFF), 0);  // the model was recomputed from the old primary
}

// ---- Full-text indexes of the current kind ----------------------------------------------------------

class FlatFullText : public FlatLinkModel {
 protected:
  // A dictionary and documents with a subject and a note (both wide).
  std::int16_t makeDocuments() {
    create("Szotar.tdbt", 6, {{u"Szo", 18, 60, u""}, {u"Azon", 9, 1, u""}}, {{u"BySzo", u"Szo"}});
    create("Irat.tdbt", 6, {{u"Azon", 9, 1, u""}, {u"Targy", 18, 80, u""}, {u"Jegyzet", 19, 0, u""}});
    const std::int16_t rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    EXPECT_GT(rltn, 0) << lastError();
    const std::int16_t t = VuvTableCreate(rltn, u"Irodai");
    EXPECT_GT(t, 0);
    for (const char16_t* subject : {u"alma körte", u"szilva", u"körte barack", u"dió"}) {
      EXPECT_EQ(VuvTableAppend(t), 0);
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(t)));
      EXPECT_EQ(VuvTableGetRecord(t, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
      TableCursors(t)->Relation()->SetAsStringW(rec.data(), 2, subject, false);
      EXPECT_EQ(VuvTableSetRecord(t, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
      EXPECT_EQ(VuvTableAppendConfirm(t), 0) << lastError();
    }
    VuvTableDelete(t);
    return rltn;
  }
  // The record numbers a word filter on the index shows.
  std::set<std::int32_t> matches(std::int16_t Rltn, const char16_t* Words) {
    const std::int16_t t = VuvTableCreate(Rltn, u"Kereso");
    std::set<std::int32_t> out;
    EXPECT_EQ(VuvTableSetWordFilter(t, u"Szoveges", Words, 1), 0) << lastError();
    EXPECT_EQ(VuvTableActivateFilter(t, true), 0);
    for (std::int32_t r = VuvTableFirst(t); r == 0 || r == 1; r = VuvTableMoveBy(t, 1)) out.insert(VuvTableGetRecNo(t));
    VuvTableDelete(t);
    return out;
  }
};

TEST_F(FlatFullText, CreatingReadingRefillingAndDeletingAnIndex) {
  const std::int16_t rltn = makeDocuments();
  EXPECT_EQ(VuvRltnGetFullTextIndexCount(rltn), 0);
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
  int param = 7;
  const TVuvProgressFunc2 record = [&](std::int32_t Position, std::int32_t Total, void* Param) -> std::int16_t {
    EXPECT_EQ(Param, &param);
    progress.emplace_back(Position, Total);
    return 0;
  };
  ASSERT_EQ(VuvRltnCreateFullTextIndex2(rltn, u"Szoveges", u"Targy,Jegyzet", u"Szotar", u" ,.", record, &param), 0)
      << lastError();
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().second, 4);
  ASSERT_EQ(VuvRltnGetFullTextIndexCount(rltn), 1);
  EXPECT_TRUE(std::filesystem::exists(db_ / "Irat!Szoveges.tdbf"));
  TVuvFullTextIndexSpec spec{};
  ASSERT_EQ(VuvRltnGetFulltextIndexSpec(rltn, 1, spec), 0);
  EXPECT_EQ(String(spec.Name), u"Szoveges");
  EXPECT_EQ(String(spec.Fields), u"Targy,Jegyzet");
  EXPECT_EQ(String(spec.Dictionary), u"Szotar");
  EXPECT_EQ(String(spec.Separators), u" ,.");
  EXPECT_EQ(VuvRltnGetFulltextIndexSpec(rltn, 0, spec), -16);
  EXPECT_EQ(VuvRltnGetFulltextIndexSpec(rltn, 2, spec), -16);
  // The index finds through a cursor what was written before it was made.
  EXPECT_EQ(matches(rltn, u"körte"), (std::set<std::int32_t>{1, 3}));

  progress.clear();
  EXPECT_EQ(VuvRltnRefreshFullTextIndex(rltn, u"Szoveges", record, &param), 0) << lastError();
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(matches(rltn, u"barack"), (std::set<std::int32_t>{3}));
  EXPECT_EQ(VuvRltnRefreshFullTextIndex(rltn, u"Nincs", nullptr, nullptr), -16);

  EXPECT_EQ(VuvRltnDeleteFulltextIndex(rltn, u"Nincs"), -16);
  EXPECT_EQ(VuvRltnDeleteFulltextIndex(rltn, u"Szoveges"), 0) << lastError();
  EXPECT_EQ(VuvRltnGetFullTextIndexCount(rltn), 0);
  EXPECT_FALSE(std::filesystem::exists(db_ / "Irat!Szoveges.tdbf")) << "index file left behind";
  EXPECT_EQ(VuvRltnDeleteFulltextIndex(-3, u"Szoveges"), -105);
  EXPECT_EQ(VuvRltnGetFullTextIndexCount(-3), -17);
}

TEST_F(FlatFullText, AnIndexWhoseFileIsGoneGivesItsNameAndMinus32) {
  std::int16_t rltn = makeDocuments();
  ASSERT_EQ(VuvRltnCreateFullTextIndex2(rltn, u"Szoveges", u"Targy", u"Szotar", u"", nullptr, nullptr), 0)
      << lastError();
  TVuvFullTextIndexSpec spec{};
  ASSERT_EQ(VuvRltnGetFulltextIndexSpec(rltn, 1, spec), 0);
  ASSERT_EQ(VuvRltnClose(rltn), 0);
  ASSERT_TRUE(std::filesystem::remove(db_ / "Irat!Szoveges.tdbf"));
  rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
  ASSERT_GT(rltn, 0) << lastError();
  ASSERT_EQ(VuvRltnGetFullTextIndexCount(rltn), 1);
  spec = TVuvFullTextIndexSpec{};
  EXPECT_EQ(VuvRltnGetFulltextIndexSpec(rltn, 1, spec), -32);
  EXPECT_EQ(String(spec.Name), u"Szoveges");
  EXPECT_EQ(spec.Fields[0], u'\0');
  // A refill of it fails, and says so.
  EXPECT_EQ(VuvRltnRefreshFullTextIndex(rltn, u"Szoveges", nullptr, nullptr), -100);
}

// ---- Full-text indexes of the older kind (keyword and relation tables) --------------------------------------

class FlatKeywordIndex : public FlatLinkModel {
 protected:
  std::int16_t makeTables() {
    create("Irat.dat", 3,
           {{u"Nr", 9, 1, u""}, {u"Cim", 1, 60, u""}, {u"Szoveg", 7, 0, u""}, {u"Szavak", 12, 4, u"Szotar"}});
    create("Szotar.dat", 3, {{u"Szo", 1, 30, u""}, {u"Db", 2, 0, u""}, {u"Nr", 9, 1, u"Szo,Nr"}});
    create("Szavak.rel", 3, {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Szotar", 10, 4, u"Szotar"}});
    const std::int16_t rltn = VuvSessOpenTable(sess_, u"Irat", u"", 15, true, false);
    EXPECT_GT(rltn, 0) << lastError();
    const std::int16_t t = VuvTableCreate(rltn, u"Iro");
    for (const char* title : {"alma korte", "szilva", "korte barack"}) {
      EXPECT_EQ(VuvTableAppend(t), 0);
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(VuvTableGetRecordSize(t)));
      EXPECT_EQ(VuvTableGetRecord(t, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
      TableCursors(t)->Relation()->SetAsStringA(rec.data(), 2, title, false);
      EXPECT_EQ(VuvTableSetRecord(t, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
      EXPECT_EQ(VuvTableAppendConfirm(t), 0) << lastError();
    }
    VuvTableDelete(t);
    return rltn;
  }
  static TVuvFullTextDefinition definition(const char16_t* IndexTable, const char16_t* Relation) {
    TVuvFullTextDefinition def{};
    flat::CopyText(IndexTable, def.IndexTable, 44);
    flat::CopyText(Relation, def.Relation, 40);
    flat::CopyText(u"Cim;Szoveg", def.FieldList, 255);
    def.IncludeNewWords = true;
    return def;
  }
};

TEST_F(FlatKeywordIndex, BuildsTheKeywordsAndMovesTheKeywordCursorsToTheirFirst) {
  const std::int16_t rltn = makeTables();
  const std::int16_t keywords = hdl(u"Szotar");
  const std::int16_t cursor = VuvTableCreate(keywords, u"Szavak");
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(VuvTableFirst(cursor), -11);  // no keywords yet
  TVuvFullTextDefinition def = definition(u"Szotar", u"Szavak");
  int calls = 0;
  ASSERT_EQ(VuvRltnCreateFullTextIndex(rltn, def, [&](std::int32_t, std::int32_t) -> std::int16_t {
              ++calls;
              return 0;
            }),
            0)
      << lastError();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(def.RecordsRead, 3);
  EXPECT_EQ(def.SizeOfIndexTable, 4);  // alma, korte, szilva, barack
  EXPECT_EQ(def.SizeOfRelTable, 5);    // one link per record and word
  EXPECT_EQ(VuvTableGetRecordCount(cursor), 4);
  const std::int32_t shown = VuvTableGetRecNo(cursor);
  EXPECT_EQ(shown, VuvTableFirst(cursor) == 1 ? VuvTableGetRecNo(cursor) : -1);
  EXPECT_GT(shown, 0);

  // Which keyword tables the relation columns lead to, and which columns lead to one.
  char16_t names[64];
  ASSERT_EQ(VuvRltnFullTextIndexGetIndexNames(rltn, names, 63), 0);
  EXPECT_EQ(String(names, 8), String(u"Szotar\0\0", 8));
  ASSERT_EQ(VuvRltnFullTextIndexGetIndexNames(rltn, names, 4), 0);
  EXPECT_EQ(String(names, 4), String(u"Szo\0", 4));
  ASSERT_EQ(VuvRltnFullTextIndexGetRelationNames(rltn, keywords, names, 63), 0);
  EXPECT_EQ(String(names, 7), String(u"Szavak\0", 7));
  ASSERT_EQ(VuvRltnFullTextIndexGetRelationNames(rltn, rltn, names, 63), 0);
  EXPECT_EQ(names[0], u'\0');
  VuvTableDelete(cursor);
}

TEST_F(FlatKeywordIndex, AKeywordTableOrRelationColumnThatDoesNotFitIsRefused) {
  const std::int16_t rltn = makeTables();
  TVuvFullTextDefinition def = definition(u"Nincs", u"Szavak");
  EXPECT_EQ(VuvRltnCreateFullTextIndex(rltn, def, nullptr), -17);
  for (const char16_t* column : {u"Nincs", u"Cim"}) {
    def = definition(u"Szotar", column);
    EXPECT_EQ(VuvRltnCreateFullTextIndex(rltn, def, nullptr), -10);
    std::int16_t code = 0;
    char16_t msg[256];
    VuvSessGetLastError(sess_, code, msg, 255);
    EXPECT_EQ(code, -engine::errUnknownIdentifier);
    EXPECT_NE(String(msg).find(column), String::npos);
  }
  // The relation column leads to another table than the one named.
  def = definition(u"Irat", u"Szavak");
  EXPECT_EQ(VuvRltnCreateFullTextIndex(rltn, def, nullptr), -10);
  // An unknown field in the list: the build fails and says so.
  def = definition(u"Szotar", u"Szavak");
  flat::CopyText(u"Cim;Nincs", def.FieldList, 255);
  EXPECT_EQ(VuvRltnCreateFullTextIndex(rltn, def, nullptr), -100);
  EXPECT_NE(lastError().substr(0, 2), "0 ");
}

}  // namespace
