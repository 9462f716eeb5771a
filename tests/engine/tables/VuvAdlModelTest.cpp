/*
 * Exercises links between tables: texts are split and checked for matching column types, kept as
 * numbered links, and combined with link columns into a tree around a primary relation. Most tests
 * write table files to a work folder, open a catalog over it, open the tables by name and then
 * drive the catalog's model, reading back parents, link types and index numbers. The catalog must
 * exist before a table is opened or the model is asked for. The tree depends on the primary, so
 * its checks follow the call that sets the primary.
 */
#include "engine/tables/VuvAdlModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/TplScanner.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

// Holds what one test needs: the folder, the file system, the services and the catalog. Members
// are destroyed in reverse order, so the catalog would go before the services and the file system
// it was built on.
class AdlModelTest : public ::testing::Test {
 protected:
  // The folder is bound to the services here, before a test creates tables or a catalog through
  // them.
  void SetUp() override {
    dir_ = testsupport::testDir("adl_");
    testsupport::useFolderDatabase(services_, dir_, &files_);
  }
  // Closes the catalog while the services are still alive. A test that never called open() has a
  // null pointer here, hence the check.
  void TearDown() override {
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  void create(const std::string& FileName, const std::vector<testsupport::TableColumn>& Columns) {
    testsupport::createTable(services_, &files_, dir_ / FileName, 6, Columns);
  }
  // The reference returned stays valid until the next open() or TearDown(), since the fixture owns
  // the catalog.
  TVuvCatalog& open() {
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    return *catalog_;
  }
  // Needs open() first, because it goes through catalog_. A failure is recorded with the engine's
  // message, but the test runs on with an index that is not positive.
  TVuvRltnIdx table(const char16_t* Name) {
    const TVuvRltnIdx i = catalog_->TryOpenTable(Name, u"", 15, true, false);
    EXPECT_GT(i, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return i;
  }
  // Two plain tables with columns of several kinds.
  void createPlain() {
    // Columns are numbered from 1 in this order, so x is column 1 and y column 2; later checks of
    // ColumnNo rely on it. The second value is the column type, which decides what may be linked:
    // x (16) goes with u (16) and v (2), but not with g (3).
    create("A.tdbt", {{u"x", 16, 0, u""}, {u"y", 1, 20, u""}, {u"f", 3, 0, u""}});
    create("B.tdbt", {{u"u", 16, 0, u""}, {u"v", 2, 0, u""}, {u"s", 1, 20, u""}, {u"g", 3, 0, u""}});
  }

  fs::path dir_;
  ZazOSFileSystem files_;
  TVuvServices services_{1};
  std::unique_ptr<TVuvCatalog> catalog_;
};

// ---- Link texts ----------------------------------------------------------------------------------

TEST(AdlLinkCompatibility, PairsOnlyTypesCompatibleBothWays) {
  // The order of a and b matters for oneWay: 3 to 16 is accepted while 16 to 3 is not, so bothWays
  // is false for either order. Equal types are no guarantee either, as 12 with 12 is refused.
  struct Case {
    std::int16_t a, b;
    bool oneWay, bothWays;
  } cases[] = {
      {16, 2, true, true},  {1, 19, true, true},  {0, 7, true, true},    {3, 16, true, false},
      {16, 3, false, false}, {3, 3, true, true},  {5, 5, true, true},    {5, 6, false, false},
      {17, 17, true, true}, {12, 12, false, false}, {14, 14, false, false}, {1, 16, false, false},
      {10, 9, true, true},  {21, 21, true, true}, {22, 22, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLinkCompatible(c.a, c.b), c.oneWay) << c.a << "," << c.b;
    EXPECT_EQ(AreLinkCompatible(c.a, c.b), c.bothWays) << c.a << "," << c.b;
  }
}

TEST_F(AdlModelTest, ComposesAndSplitsLinkTexts) {
  TVuvCatalog& c = open();
  EXPECT_EQ(TVuvCatalog::ComposeLink(u"Orders", u"Customers", u"CustNo", u"No"), u"Orders[CustNo]=Customers[No]");
  String lt, rt, ls, rs;
  ASSERT_EQ(c.SplitLink(u"A[x, y]=B[u, v]", lt, rt, ls, rs), 0);
  EXPECT_EQ(lt, u"A");
  EXPECT_EQ(rt, u"B");
  // The level lists come back rebuilt from tokens, each followed by one space, so "x, y" turns
  // into "x , y " with a space before the comma and one at the end.
  EXPECT_EQ(ls, u"x , y ");
  EXPECT_EQ(rs, u"u , v ");
  // Malformed texts answer the scanner's recorded error.
  for (const char16_t* bad : {u"A[x=B[u]", u"A x]=B[u]", u"A[x]B[u]", u"[x]=B[u]", u""}) {
    // Cleared for each text, so that the code compared below cannot be left over from the text
    // before.
    services_.ClearLastError();
    const std::int16_t r = c.SplitLink(bad, lt, rt, ls, rs);
    EXPECT_LT(r, 0) << rtl::toUtf8(bad);
    EXPECT_EQ(r, -services_.LastErrorCode()) << rtl::toUtf8(bad);
  }
}

TEST_F(AdlModelTest, StaticLinksAreCheckedForRegisteredTablesAndCompatibleLevels) {
  createPlain();
  TVuvCatalog& c = open();
  table(u"A");
  table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  // A result of -1 stands for any negative answer; the other values must match exactly. Two levels
  // against one, as in A[x, y]=B[u], give the same -146 as types that do not fit.
  struct Case {
    const char16_t* link;
    std::int16_t result;
  } cases[] = {
      {u"A[x]=B[v]", 0},       {u"A[f]=B[g]", 0},       {u"A[y]=B[s]", 0},        {u"A[x, y]=B[u, s]", 0},
      {u"A[x]=B[g]", -146},    {u"A[f]=B[u]", -146},    {u"A[y]=B[u]", -146},     {u"A[x, y]=B[u]", -146},
      {u"A[x]=Nincs[u]", -88}, {u"Nincs[x]=B[u]", -88}, {u"A[nincs]=B[u]", -1},
  };
  for (const Case& k : cases) {
    services_.ClearLastError();
    const std::int16_t r = m.SetStaticLink(k.link, true);
    if (k.result == -1) {
      EXPECT_LT(r, 0) << rtl::toUtf8(k.link);
    } else {
      EXPECT_EQ(r, k.result) << rtl::toUtf8(k.link);
    }
    // Whichever error it is, the code recorded in the services must be the returned value with its
    // sign turned.
    if (r < 0) {
      EXPECT_EQ(services_.LastErrorCode(), -r) << rtl::toUtf8(k.link);
    }
  }
  services_.ClearLastError();
  m.SetStaticLink(u"A[x]=Nincs[u]", true);
  EXPECT_EQ(services_.LastErrorCode(), engine::errTableNotFound);
  EXPECT_EQ(services_.LastErrorMsg(), u"Table \"Nincs\" not found");
  // Testing adds nothing.
  EXPECT_EQ(m.StaticLinkCount(), 0);
  // A failed link leaves the links unchanged.
  ASSERT_EQ(m.SetStaticLink(u"A[x]=B[u]", false), 0);
  EXPECT_EQ(m.SetStaticLink(u"A[x]=B[g]", false), -146);
  EXPECT_EQ(m.StaticLinkCount(), 1);
}

TEST_F(AdlModelTest, LinkTextsRoundTrip) {
  createPlain();
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = table(u"A");
  const TVuvRltnIdx b = table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  ASSERT_EQ(m.SetStaticLink(u"A[x, y]=B[u, s]", false), 0);
  // Links are numbered from 1, so with one link stored both 0 and 2 are out of range and give an
  // empty text. The text returned has a $ before each table name, which the text passed in did not
  // have; ParseLink and SetStaticLink must accept that form too.
  const String text = m.GetStaticLinkStr(1);
  EXPECT_EQ(text.substr(0, 3), u"$A[");
  EXPECT_NE(text.find(u"]=$B["), String::npos);
  EXPECT_EQ(m.GetStaticLinkStr(0), u"");
  EXPECT_EQ(m.GetStaticLinkStr(2), u"");

  TVuvRltnIdx l = 0, r = 0;
  // ParseLink fills these two, and the test owns the definitions afterwards; the link keeps its
  // own pair, so they are compared by content.
  std::unique_ptr<TVuvSortDef> ld, rd;
  ASSERT_EQ(c.ParseLink(text, l, r, ld, rd), 0) << rtl::toUtf8(text);
  EXPECT_EQ(l, a);
  EXPECT_EQ(r, b);
  const TStaticLink* first = m.GetStaticLink(1);
  EXPECT_EQ(first->LeftRltnIdx, a);
  EXPECT_EQ(first->RightRltnIdx, b);
  EXPECT_TRUE(SameSortDefs(ld.get(), first->LeftIndexDef.get()));
  EXPECT_TRUE(SameSortDefs(rd.get(), first->RightIndexDef.get()));
  ASSERT_EQ(first->LeftIndexDef->LevelCount, 2);
  EXPECT_EQ(first->LeftIndexDef->Items[0].ColumnNo, 1);
  EXPECT_EQ(first->LeftIndexDef->Items[1].ColumnNo, 2);
  // The text sets the same link again and reads back the same.
  ASSERT_EQ(m.SetStaticLink(text, false), 0);
  // Setting an equal link again does not replace the first: it is stored once more, as number 2.
  EXPECT_EQ(m.GetStaticLinkStr(2), text);
}

TEST_F(AdlModelTest, ReleasingToAMarkRemovesExactlyTheAppendedLinksAboveIt) {
  createPlain();
  TVuvCatalog& c = open();
  table(u"A");
  table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  ASSERT_EQ(m.SetStaticLink(u"A[x]=B[u]", false), 0);
  ASSERT_EQ(m.AppendStaticLink(u"A[y]=B[s]"), 0);
  // The mark is the number of appended links so far, not a position in the list: one link set and
  // one appended give 1.
  const std::int32_t mark = m.MarkStaticLinks();
  EXPECT_EQ(mark, 1);
  ASSERT_EQ(m.AppendStaticLink(u"A[x]=B[v]"), 0);
  EXPECT_EQ(m.AppendStaticLink(u"A[x]=B[g]"), -146);  // not added, not counted
  ASSERT_EQ(m.AppendStaticLink(u"A[f]=B[g]"), 0);
  // A link set in between is not appended and stays.
  ASSERT_EQ(m.SetStaticLink(u"A[y]=B[s]", false), 0);
  EXPECT_EQ(m.MarkStaticLinks(), 3);
  // The list is now set, appended, appended, appended, set. Releasing to mark 1 drops numbers 3
  // and 4, so number 5 moves down to 3; the texts are taken beforehand because the numbers shift.
  const String kept[] = {m.GetStaticLinkStr(1), m.GetStaticLinkStr(2), m.GetStaticLinkStr(5)};
  m.ReleaseLinks(mark);
  ASSERT_EQ(m.StaticLinkCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.GetStaticLinkStr(i + 1), kept[i]);
  EXPECT_EQ(m.MarkStaticLinks(), 1);
  // Mark 0 drops the last appended link as well and leaves the two that were set.
  m.ReleaseLinks(0);
  EXPECT_EQ(m.StaticLinkCount(), 2);
  EXPECT_FALSE(m.GetStaticLink(1)->Appended);
  EXPECT_FALSE(m.GetStaticLink(2)->Appended);
  m.ClearStaticLinks();
  EXPECT_EQ(m.StaticLinkCount(), 0);
}

TEST_F(AdlModelTest, EveryChangeGivesTheModelANewStampAndReadingKeepsIt) {
  createPlain();
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = table(u"A");
  const TVuvRltnIdx b = table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  // Holds every stamp met so far. A new one is compared with all of them, so returning to an
  // earlier value fails just as staying at the last one does. Each changing step must be followed
  // by changes(), or the next keeps() would compare with an outdated stamp.
  std::vector<std::uint64_t> seen{m.ChangeStamp()};
  // Each step changes the model: its stamp is one not seen before.
  const auto changes = [&](const char* Step) {
    const std::uint64_t s = m.ChangeStamp();
    for (std::uint64_t old : seen) EXPECT_NE(s, old) << Step;
    seen.push_back(s);
  };
  // Each step only reads or is refused: the stamp stays.
  const auto keeps = [&](const char* Step) { EXPECT_EQ(m.ChangeStamp(), seen.back()) << Step; };

  m.SetPrimaryRltnIdx(a);
  changes("primary");
  ASSERT_EQ(m.SetStaticLink(u"A[x]=B[u]", true), 0);
  keeps("tested link");
  EXPECT_EQ(m.SetStaticLink(u"A[x]=B[g]", false), -146);
  keeps("refused link");
  ASSERT_EQ(m.SetStaticLink(u"A[x]=B[u]", false), 0);
  changes("link");
  EXPECT_EQ(m.GetParentRltnIdx(b), a);
  (void)m.GetStaticLinkStr(1);
  (void)m.GetOwnLinkIndexNo(b);
  String spec;
  (void)m.GetChildIndexDesc(b, a, spec);
  keeps("reads");
  const std::int32_t mark = m.MarkStaticLinks();
  ASSERT_EQ(m.AppendStaticLink(u"A[y]=B[s]"), 0);
  changes("appended link");
  m.ReleaseLinks(mark);
  changes("release");
  m.ReleaseLinks(mark);
  keeps("release with nothing to release");
  TVuvRltnIdxSet outer{};
  IncludeRltnIdx(outer, b);
  m.SetOuterRelations(outer);
  changes("outer relations");
  // No link is altered here, yet recalculating counts as a change and must give a new stamp.
  m.Recalc();
  changes("recalculation");
  m.DeleteStaticLinks(b);
  changes("links of a table deleted");
  EXPECT_EQ(m.StaticLinkCount(), 0);
  // The list is already empty at this point, and clearing still gives a new stamp, unlike a
  // release that finds nothing to remove.
  m.ClearStaticLinks();
  changes("links cleared");
  // Another model never shares a stamp with this one.
  TVuvAdlModel other(&c);
  for (std::uint64_t old : seen) EXPECT_NE(other.ChangeStamp(), old);
}

TEST_F(AdlModelTest, AtMostTwoHundredFiftyFourLinksAndClosedTablesTakeTheirLinksAlong) {
  createPlain();
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = table(u"A");
  const TVuvRltnIdx b = table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  m.SetPrimaryRltnIdx(a);
  // Even steps set a link and odd steps append one, so half of the links count as appended when
  // the limit is reached.
  for (int i = 0; i < TVuvAdlModel::kMaxStaticLinks; ++i)
    ASSERT_EQ(i % 2 ? m.AppendStaticLink(u"A[x]=B[u]") : m.SetStaticLink(u"A[x]=B[u]", false), 0) << i;
  // The limit applies to a mere test of a link as well, although that would add nothing.
  EXPECT_EQ(m.SetStaticLink(u"A[x]=B[u]", true), -engine::errNotEnoughMemory);
  EXPECT_EQ(m.AppendStaticLink(u"A[x]=B[u]"), -engine::errNotEnoughMemory);
  EXPECT_EQ(m.StaticLinkCount(), TVuvAdlModel::kMaxStaticLinks);
  EXPECT_EQ(m.MarkStaticLinks(), TVuvAdlModel::kMaxStaticLinks / 2);
  // Closing B removes every link touching it, appended ones counted off too.
  ASSERT_EQ(c.CloseRelation(b, false, true), 0);
  EXPECT_EQ(m.StaticLinkCount(), 0);
  EXPECT_EQ(m.MarkStaticLinks(), 0);
  // Deleting by relation removes exactly that relation's links and recomputes.
  const TVuvRltnIdx b2 = table(u"B");
  // The primary set earlier is still in force after B was closed, so this one link is enough to
  // place the reopened B under A.
  ASSERT_EQ(m.SetStaticLink(u"B[u]=A[x]", false), 0);
  EXPECT_EQ(m.GetParentRltnIdx(b2), a);
  m.DeleteStaticLinks(b2);
  EXPECT_EQ(m.StaticLinkCount(), 0);
  EXPECT_EQ(m.GetParentRltnIdx(b2), 0);
  EXPECT_FALSE(RltnIdxInSet(m.ActiveRelations(), b2));
}

// ---- The tree ------------------------------------------------------------------------------------

TEST_F(AdlModelTest, AStaticLinkJoinsATableToThePrimaryWhicheverSideItNames) {
  createPlain();
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = table(u"A");
  const TVuvRltnIdx b = table(u"B");
  TVuvAdlModel& m = *c.AdlModel();
  ASSERT_EQ(m.SetPrimaryRltnIdx(a), 0);
  EXPECT_EQ(m.GetLinkType(b), ltNone);
  EXPECT_FALSE(RltnIdxInSet(m.ActiveRelations(), b));
  // Both spellings must give the same tree. The links are cleared in each round so that the link
  // is number 1 again, which is what GetLinkData answers for a join.
  for (const char16_t* link : {u"B[u]=A[x]", u"A[x]=B[u]"}) {
    m.ClearStaticLinks();
    ASSERT_EQ(m.SetStaticLink(link, false), 0) << rtl::toUtf8(link);
    EXPECT_EQ(m.GetParentRltnIdx(b), a) << rtl::toUtf8(link);
    EXPECT_EQ(m.GetLinkType(b), ltJoin);
    EXPECT_EQ(m.GetLinkData(b), 1);
    EXPECT_EQ(m.GetParentRltnIdx(a), 0);
    EXPECT_EQ(m.GetLinkType(a), ltNone);
    EXPECT_TRUE(RltnIdxInSet(m.ActiveRelations(), b));
    // B got an index on u for the join.
    const TVuvIndexNo own = m.GetOwnLinkIndexNo(b);
    ASSERT_GE(own, 0);
    EXPECT_EQ(c.GetRelation(b)->GetIndexFile(own)->IndexDef()->Items[0].ColumnNo, 1);
    String spec;
    EXPECT_EQ(m.GetChildIndexDesc(b, a, spec), 1);
    EXPECT_EQ(spec, u"u");
    EXPECT_EQ(m.GetParentIndexDesc(b, a, spec), 1);
    EXPECT_EQ(spec, u"x");
    // Asked the wrong way round, with the parent as the child, the answer is no levels and an
    // empty text.
    EXPECT_EQ(m.GetChildIndexDesc(a, b, spec), 0);
    EXPECT_EQ(spec, u"");
    // The child comes first in the join text, even when the link was written with A on the left.
    EXPECT_EQ(m.GetEquateJoinStr(b, a, spec), 0);
    EXPECT_EQ(spec, u" B[u]= A[x]");
  }
  // With no primary nothing is placed.
  ASSERT_EQ(m.SetPrimaryRltnIdx(0), 0);
  EXPECT_EQ(m.GetLinkType(b), ltNone);
}

TEST_F(AdlModelTest, AliasRelationsAreJoinedAfterTheTablesButNeverArePrimary) {
  createPlain();
  TVuvCatalog& c = open();
  const TVuvRltnIdx a = table(u"A");
  const TVuvRltnIdx b = table(u"B");
  const TVuvRltnIdx alias = c.OpenVirtualRelation(u"Masik", c.GetRelation(b));
  ASSERT_GT(alias, 0);
  TVuvAdlModel& m = *c.AdlModel();
  // B's only link leads to the alias, so B can be placed only after the alias has been. The link
  // data, 1 for the alias and 2 for B, are the numbers of the links that joined them.
  ASSERT_EQ(m.SetStaticLink(u"Masik[u]=A[x]", false), 0);
  ASSERT_EQ(m.SetStaticLink(u"B[v]=Masik[u]", false), 0);
  ASSERT_EQ(m.SetPrimaryRltnIdx(a), 0);
  EXPECT_EQ(m.GetParentRltnIdx(alias), a);
  EXPECT_EQ(m.GetLinkType(alias), ltJoin);
  EXPECT_EQ(m.GetLinkData(alias), 1);
  EXPECT_EQ(m.GetParentRltnIdx(b), alias);
  EXPECT_EQ(m.GetLinkData(b), 2);
  // An alias as the primary places nothing beyond the joins.
  ASSERT_EQ(m.SetPrimaryRltnIdx(alias), 0);
  EXPECT_EQ(m.GetParentRltnIdx(a), alias);
  EXPECT_EQ(m.GetParentRltnIdx(b), alias);
}

TEST_F(AdlModelTest, LinkColumnsPlaceTablesAroundThePrimary) {
  // The last entry of a column names the table it points to. Irat points to Partner directly and
  // to Cimke through the pair table, whose two columns lead back to Irat and on to Cimke.
  create("Partner.tdbt", {{u"_XXX", 9, 1, u""}, {u"Nev", 1, 30, u""}});
  create("Cimke.tdbt", {{u"_XXX", 9, 1, u""}, {u"Szoveg", 1, 30, u""}});
  create("Irat.tdbt", {{u"_XXX", 9, 1, u""}, {u"Kuldo", 10, 4, u"Partner"}, {u"Cimkek", 12, 4, u"Cimke"}});
  create("Irat!rel_Cimkek.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Cimke", 10, 4, u"Cimke"}});
  create("Melleklet.tdbt", {{u"_XXX", 9, 1, u""}, {u"Irat", 10, 4, u"Irat"}});
  TVuvCatalog& c = open();
  const TVuvRltnIdx irat = table(u"Irat");
  const TVuvRltnIdx mell = table(u"Melleklet");
  // These three are not opened by name; they must be registered already once Irat and Melleklet
  // are open.
  const TVuvRltnIdx partner = c.FindRltnIdx(u"Partner");
  const TVuvRltnIdx pairs = c.FindRltnIdx(u"Irat!rel_Cimkek");
  const TVuvRltnIdx cimke = c.FindRltnIdx(u"Cimke");
  ASSERT_GT(partner, 0);
  ASSERT_GT(pairs, 0);
  ASSERT_GT(cimke, 0);
  TVuvAdlModel& m = *c.AdlModel();

  // One expected node of the tree. The data value is compared only for placed relations, so the 0
  // given for the primary is just a filler.
  struct Expect {
    TVuvRltnIdx rel, parent;
    TVuvAdlLinkType type;
    std::int16_t data;
  };
  auto check = [&](const std::vector<Expect>& Tree) {
    for (const Expect& e : Tree) {
      EXPECT_EQ(m.GetParentRltnIdx(e.rel), e.parent) << e.rel;
      EXPECT_EQ(m.GetLinkType(e.rel), e.type) << e.rel;
      if (e.type != ltNone) {
        EXPECT_EQ(m.GetLinkData(e.rel), e.data) << e.rel;
      }
      EXPECT_TRUE(RltnIdxInSet(m.ActiveRelations(), e.rel)) << e.rel;
    }
  };
  // From the document: its link column's table and its relation column's pair and related
  // tables by back link and link, the attachment by its link column.
  ASSERT_EQ(m.SetPrimaryRltnIdx(irat), 0);
  // For links by column the data is a column number, and the type tells whose column it is. With
  // ltLink it is the child's: Melleklet's column 2 points to Irat. With ltBackLink it is the
  // parent's: Irat's column 2, Kuldo, points to Partner.
  check({{irat, 0, ltNone, 0},
         {partner, irat, ltBackLink, 2},
         {pairs, irat, ltLink, 1},
         {cimke, pairs, ltBackLink, 2},
         {mell, irat, ltLink, 2}});
  // From the partner: the document links to it (first column pass), the attachment only to
  // the document (second column pass); the document's relation column follows the document.
  ASSERT_EQ(m.SetPrimaryRltnIdx(partner), 0);
  check({{partner, 0, ltNone, 0},
         {irat, partner, ltLink, 2},
         {mell, irat, ltLink, 2},
         {pairs, irat, ltLink, 1},
         {cimke, pairs, ltBackLink, 2}});
  // A child placed by its own link column uses that column's index; ColumnDefs counts from 0, so
  // [1] is column 2, Kuldo. The primary hangs from nothing and answers -1, with a parent vector
  // that has no levels.
  EXPECT_EQ(m.GetOwnLinkIndexNo(irat), dynamic_cast<TVuvAdlColumnDef*>(c.GetRelation(irat)->ColumnDefs()[1])->LinkIndexNo);
  EXPECT_EQ(m.GetOwnLinkIndexNo(partner), -1);
  auto parentVector = m.GetParentLinkIndexVector(partner);
  EXPECT_EQ(parentVector->Name(), u"ParentLinkSortDef");
  EXPECT_EQ(parentVector->LevelCount, 0);

  // Outer relations take in their ancestors.
  ASSERT_EQ(m.SetOuterRelations(MakeRltnIdxSet(mell)), 0);
  TVuvRltnIdxSet outer = MakeRltnIdxSet(mell);
  IncludeRltnIdx(outer, irat);
  IncludeRltnIdx(outer, partner);
  EXPECT_EQ(m.OuterRelations(), outer);
  // Ancestors up to the one below the root; the tables link columns point to.
  TVuvRltnIdxSet all = MakeRltnIdxSet(mell);
  IncludeRltnIdx(all, irat);
  // Partner is the root here and is left out, whereas OuterRelations above includes it.
  EXPECT_EQ(c.AllFiles(&m, MakeRltnIdxSet(mell)), all);
  TVuvRltnIdxSet linked = MakeRltnIdxSet(mell);
  IncludeRltnIdx(linked, irat);
  // Goes one step only: Melleklet brings in Irat, but Irat's own link to Partner is not followed.
  EXPECT_EQ(c.LinkedRltnSet(MakeRltnIdxSet(mell)), linked);

  // A back link's parent vector is the parent's link column.
  ASSERT_EQ(m.SetPrimaryRltnIdx(irat), 0);
  auto back = m.GetParentLinkIndexVector(partner);
  EXPECT_EQ(back->Name(), u"ParentBackLinkSortDef");
  ASSERT_EQ(back->LevelCount, 1);
  EXPECT_EQ(back->Items[0].ColumnNo, 2);
  EXPECT_EQ(back->Items[0].ColumnType, 10);
  String join;
  EXPECT_EQ(m.GetEquateJoinStr(mell, irat, join), 0);
  EXPECT_EQ(join.substr(0, 11), u" Melleklet[");
}

}  // namespace
