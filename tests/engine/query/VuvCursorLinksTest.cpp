// The table cursor's master/detail links, linked appends, appends by record-id text and the
// record id behind a link text: partners with their contact persons, documents with labels
// through a relation column, a document table linked to itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "engine/storage/VuvIndexFile.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/query/LinkFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/IdleLocks.h"

using namespace cursortest;

namespace {

using Names = std::vector<std::string>;

std::set<std::string> asSet(const Names& N) { return {N.begin(), N.end()}; }

}  // namespace

TEST_F(LinkFixture, ADetailShowsTheRecordsOfItsMastersRecord) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const Snapshot before = snapshot();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  struct Case {
    std::int32_t master;
    const char16_t* sortBy;
    Names shown;
    bool ordered;
  };
  const Case cases[] = {
      {1, u"", {"Cecil", "Aladar", "Bea"}, false},
      {1, u"Nev", {"Aladar", "Bea", "Cecil"}, true},
      {2, u"Nev", {"Bela"}, true},
      {3, u"", {}, true},  // a partner without contacts
      {0, u"Nev", {}, true},  // no master record: an empty detail
  };
  for (const Case& c : cases) {
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), c.master, link, c.sortBy), 0) << lastError();
    const Names shown = names(contact);
    if (c.ordered) EXPECT_EQ(shown, c.shown) << c.master;
    else EXPECT_EQ(asSet(shown), asSet(c.shown)) << c.master;
    EXPECT_EQ(static_cast<std::size_t>(contact.GetRecordCount()), c.shown.size()) << c.master;
    expectUnchanged(before);
  }
  // The master is the detail's direct parent.
  EXPECT_EQ(contact.PrimaryTableHdl(), partner.TableHdl());
  // Without the link the whole table again.
  ASSERT_EQ(contact.SetLink(0, 0, u"", u""), 0) << lastError();
  EXPECT_EQ(names(contact).size(), 4u);
  expectUnchanged(before);
}

TEST_F(LinkFixture, SortedLinksOneAfterAnotherEachListTheirOwnRecordsInOrder) {
  // Long and short names under different masters: each sorted list is made from keys of its
  // own records only, whatever the links before it sorted.
  partnersAndContacts();
  {
    TVuvCursor* k = registerCursor(session_, contact_);
    for (auto [partner, name] : {std::pair{3, u"Zoltan Hosszu Nevu Kapcsolat"}, {3, u"Ede"}, {3, u"Ida Kis"},
                                 {2, u"Ab"}, {3, u"Edit Hosszabb"}, {2, u"Bea Zold Hosszu Nevvel"}})
      ASSERT_EQ(addRow(*k, {{kPartnerSzam, IntToStr(partner)}, {kKapcsNev, name}}), 0) << lastError();
    unregisterCursor(k);
  }
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  const struct {
    std::int32_t master;
    Names shown;
  } cases[] = {
      {3, {"Ede", "Edit Hosszabb", "Ida Kis", "Zoltan Hosszu Nevu Kapcsolat"}},
      {2, {"Ab", "Bea Zold Hosszu Nevvel", "Bela"}},
      {1, {"Aladar", "Bea", "Cecil"}},
      {3, {"Ede", "Edit Hosszabb", "Ida Kis", "Zoltan Hosszu Nevu Kapcsolat"}},
      {2, {"Ab", "Bea Zold Hosszu Nevvel", "Bela"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), c.master, link, u"Nev"), 0) << lastError();
    EXPECT_EQ(names(contact), c.shown) << c.master;
  }
}

TEST_F(LinkFixture, ADetailWalkedOnAnIndexOfItsSortOrderComesInTheSortedOrder) {
  // The detail's only index orders by partner and name; its rows of partner 1 come in an
  // order of their own, two names twice. Each row is known by its PartnerKod "r<record>".
  partner_ = makeTableWith(u"Partner", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Szam", 16, 0, u""}},
                           {{u"BySzam", u"Szam"}});
  contact_ = makeTableWith(u"Kapcsolat",
                           {{u"Azon", 9, 1, u""}, {u"PartnerSzam", 16, 0, u""}, {u"Nev", 1, 30, u""},
                            {u"PartnerKod", 1, 30, u""}},
                           {{u"ByPartnerNev", u"PartnerSzam,Nev"}});
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(addRow(partner, {{2, u"P" + IntToStr(i)}, {3, IntToStr(i)}}), 0) << lastError();
  struct Row {
    int Partner;
    std::string Name;
    std::string Id;
  };
  std::vector<Row> rows;
  int record = 0;
  for (auto [p, name] : {std::pair{1, "Cecil"}, {1, "Aladar"}, {1, "Bea"}, {1, "Aladar"}, {1, "Dora"}, {1, "Bea"},
                         {2, "Bela"}, {1, "Anna"}}) {
    rows.push_back({p, name, "r" + std::to_string(++record)});
    ASSERT_EQ(addRow(contact, {{kPartnerSzam, IntToStr(p)},
                               {kKapcsNev, rtl::fromUtf8(name)},
                               {kPartnerKod, rtl::fromUtf8(rows.back().Id)}}),
              0)
        << lastError();
  }
  // Partner 1's rows in record order, and ordered by name with ties in record order.
  Names byRecord, byName;
  std::vector<Row> own;
  for (const Row& r : rows)
    if (r.Partner == 1) own.push_back(r);
  for (const Row& r : own) byRecord.push_back(r.Id);
  std::stable_sort(own.begin(), own.end(), [](const Row& A, const Row& B) { return A.Name < B.Name; });
  for (const Row& r : own) byName.push_back(r.Id);
  ASSERT_NE(byRecord, byName);

  const Snapshot before = snapshot();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  struct Case {
    const char16_t* sortBy;
    const Names& shown;
  };
  // The first walks the index of its own order; the others need the sort: one level of that
  // index (ties by record number), and the name alone.
  const Case cases[] = {{u"PartnerSzam,Nev", byName}, {u"PartnerSzam", byRecord}, {u"Nev", byName}};
  for (const Case& c : cases) {
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, c.sortBy), 0) << lastError();
    EXPECT_EQ(columnTexts(contact, kPartnerKod), c.shown) << rtl::toUtf8(c.sortBy);
    expectUnchanged(before);
  }
}

TEST_F(LinkFixture, ALinkAfterARestructureReadsItsTextsOnTheNewColumns) {
  // The same link and sort texts before and after a restructure that swaps the names of two
  // pairs of columns, the data staying in place: after it, "PartnerSzam" and "Nev" name the
  // other columns, and the link follows the new names.
  partner_ = makeTableWith(u"Partner", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Szam", 16, 0, u""}},
                           {{u"BySzam", u"Szam"}});
  contact_ = makeTableWith(u"Kapcsolat",
                           {{u"Azon", 9, 1, u""}, {u"PartnerSzam", 16, 0, u""}, {u"Masik", 16, 0, u""},
                            {u"Nev", 1, 30, u""}, {u"Becenev", 1, 30, u""}},
                           {});
  TVuvCursor& partner = openRegistered(partner_);
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(addRow(partner, {{2, u"P" + IntToStr(i)}, {3, IntToStr(i)}}), 0) << lastError();
  TVuvCursor* contact = registerCursor(session_, contact_);
  for (auto [own, other, name, nick] : {std::tuple{1, 2, u"Cecil", u"Adam"}, {1, 2, u"Aladar", u"Zeno"},
                                        {1, 2, u"Bea", u"Mia"}, {2, 1, u"Dora", u"Pal"}, {2, 1, u"Bela", u"Ede"},
                                        {2, 1, u"Anna", u"Kati"}})
    ASSERT_EQ(addRow(*contact, {{2, IntToStr(own)}, {3, IntToStr(other)}, {4, name}, {5, nick}}), 0) << lastError();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  ASSERT_EQ(contact->SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  EXPECT_EQ(columnTexts(*contact, 4), (Names{"Aladar", "Bea", "Cecil"}));
  unregisterCursor(contact);

  TVuvCatalog* cat = session_->Catalog();
  TVuvRelation* rel = cat->GetRelation(contact_);
  const std::uint64_t serial = rel->DefinitionSerial();
  TVuvColumnDefs defs;
  for (int i = 0; i < rel->ColumnCount(); ++i) defs.Add(rel->ColumnDefs()[i]->Clone());
  std::swap(defs[1]->Name, defs[2]->Name);
  std::swap(defs[3]->Name, defs[4]->Name);
  TVuvTransferVector same;
  for (std::int16_t c = 1; c <= 5; ++c) {
    same.FieldNos[0][same.Size] = c;
    same.FieldNos[1][same.Size] = c;
    ++same.Size;
  }
  ASSERT_EQ(cat->AlterTable(contact_, String(), temDefault, String(), 6, 100, defs, nullptr, nullptr, nullptr, same,
                            nullptr),
            0)
      << lastError();
  // The same relation, so that only its definitions tell the old texts from the new.
  ASSERT_EQ(cat->GetRelation(contact_), rel);
  ASSERT_NE(rel->DefinitionSerial(), serial);
  ASSERT_EQ(rel->GetFieldName(3), u"PartnerSzam");
  ASSERT_EQ(rel->GetFieldName(5), u"Nev");

  contact = registerCursor(session_, contact_);
  ASSERT_EQ(contact->SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  // Partner 1's records by the new PartnerSzam (column 3), ordered by the new Nev (column 5).
  EXPECT_EQ(columnTexts(*contact, 5), (Names{"Ede", "Kati", "Pal"}));
  EXPECT_EQ(columnTexts(*contact, 4), (Names{"Bela", "Anna", "Dora"}));
  unregisterCursor(contact);
}

TEST_F(LinkFixture, OneLinkTextReadsItsMasterSideOnTheMastersTableOrOnAnAliasOfItsOwn) {
  // The same text with a partner as the master, then with a contact of the same table (read
  // through an alias of the table), then with the partner again: each evaluation links the
  // master it is given.
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  TVuvCursor& other = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Azon]";
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (Names{"Aladar", "Bea", "Cecil"}));
  // Contact 2 (Bela, Azon 2): the contacts whose PartnerSzam is 2.
  ASSERT_EQ(contact.SetLink(other.TableHdl(), 2, link, u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (Names{"Bela"}));
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (Names{"Aladar", "Bea", "Cecil"}));
}

TEST_F(LinkFixture, TheLinkModelsOwnLinkServesWithoutALinkText) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  // The same link set in the model for good: an empty link text uses it.
  ASSERT_EQ(session_->Catalog()->AdlModel()->SetStaticLink(u"Kapcsolat[PartnerSzam]=Partner[Szam]", false), 0);
  const Snapshot before = snapshot();
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 2, u"", u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (Names{"Bela"}));
  expectUnchanged(before);
}

TEST_F(LinkFixture, WithoutAParentInTheModelTheDetailShowsItsWholeTableInSortByOrder) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const Snapshot before = snapshot();
  // No link text and no link between the two tables in the model.
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, u"", u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (Names{"Aladar", "Bea", "Bela", "Cecil"}));
  EXPECT_EQ(contact.PrimaryTableHdl(), 0);
  expectUnchanged(before);
}

TEST_F(LinkFixture, ATableLinkedToItselfReadsItsMasterThroughAnAliasThatIsClosedAfter) {
  const TVuvRltnIdx irat = makeTable();
  TVuvCursor& master = openRegistered(irat);
  for (auto [kod, szam] : {std::pair{"K1", 10}, {"K2", 20}, {"K3", 10}, {"K4", 10}})
    ASSERT_EQ(add(master, kod, "N", szam), 0) << lastError();
  TVuvCursor& detail = openRegistered(irat);
  const Snapshot before = snapshot();
  ASSERT_EQ(detail.SetLink(master.TableHdl(), 3, u"Irat[Szam]=Irat[Szam]", u"Kod"), 0) << lastError();
  EXPECT_EQ(walk(detail), (Names{"K1", "K3", "K4"}));
  ASSERT_EQ(detail.SetLink(master.TableHdl(), 2, u"Irat[Szam]=Irat[Szam]", u""), 0) << lastError();
  EXPECT_EQ(walk(detail), (Names{"K2"}));
  expectUnchanged(before);
}

TEST_F(LinkFixture, ALinkThroughARelationColumn) {
  documentsAndLabels();
  TVuvCursor& doc = openRegistered(doc_);
  TVuvCursor& label = openRegistered(label_);
  const Snapshot before = snapshot();
  // Document 1 carries labels 2 and 3, document 2 label 1, twice (two pairs), document 3 none.
  struct Case {
    std::int32_t master;
    const char16_t* link;
    Names shown;
  };
  const Case cases[] = {
      {1, u"Cimke[]=Irat[Cimkek]", {"Piros", "Zold"}},
      {1, u"Cimke[]=Irat[$Cimkek]", {"Piros", "Zold"}},
      {2, u"Cimke[]=Irat[Cimkek]", {"Kek"}},
      {3, u"Cimke[]=Irat[Cimkek]", {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(label.SetLink(doc.TableHdl(), c.master, c.link, u"Szoveg"), 0) << lastError();
    EXPECT_EQ(labels(label), c.shown) << rtl::toUtf8(c.link) << " " << c.master;
    expectUnchanged(before);
  }
  // Without a sort the pairs that lead twice to one label still show it once.
  ASSERT_EQ(label.SetLink(doc.TableHdl(), 2, u"Cimke[]=Irat[Cimkek]", u""), 0) << lastError();
  EXPECT_EQ(labels(label), (Names{"Kek"}));
  expectUnchanged(before);
}

TEST_F(LinkFixture, AColumnThatIsNoRelationColumnIsError154NamingItAsWritten) {
  documentsAndLabels();
  TVuvCursor& doc = openRegistered(doc_);
  TVuvCursor& label = openRegistered(label_);
  const Snapshot before = snapshot();
  for (const char16_t* column : {u"$x", u"Szam", u"$Szam"}) {
    const String link = u"Cimke[]=Irat[" + String(column) + u"]";
    EXPECT_EQ(label.SetLink(doc.TableHdl(), 1, link, u""), -engine::errRelationTableNotOpened);
    EXPECT_EQ(lastError(), "Relation table for \"" + rtl::toUtf8(column) + "\" could not be opened");
    expectUnchanged(before);
  }
}

TEST_F(LinkFixture, LinkingToACursorOfAnotherSessionIsError16) {
  partnersAndContacts();
  TVuvCursor& contact = openRegistered(contact_);
  SecondSession other(db_);
  TVuvCursor& foreign = other.openRegistered(u"Partner");
  const Snapshot before = snapshot();
  EXPECT_EQ(contact.SetLink(foreign.TableHdl(), 1, u"Kapcsolat[PartnerSzam]=Partner[Szam]", u""),
            -engine::errLinkAcrossDatabases);
  EXPECT_EQ(lastError(), "Cannot link tables in different databases");
  EXPECT_EQ(rtl::toUtf8(services()->LastErrorLine()), "Kapcsolat<->Partner");
  expectUnchanged(before);
  other.close(foreign);
}

TEST_F(LinkFixture, IncompatibleLinkColumnsAreRefusedAndLeaveNothingBehind) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const Snapshot before = snapshot();
  // A text column cannot be linked to an integer one.
  EXPECT_EQ(contact.SetLink(partner.TableHdl(), 1, u"Kapcsolat[PartnerKod]=Partner[Szam]", u""),
            -engine::errIncompatibleJoinFields);
  expectUnchanged(before);
  // A link text that does not parse.
  EXPECT_LT(contact.SetLink(partner.TableHdl(), 1, u"Kapcsolat[PartnerSzam]", u""), 0);
  expectUnchanged(before);
}

// ---- Appends ------------------------------------------------------------------------------------------

TEST_F(LinkFixture, AppendLinkedFillsTheLinkColumnsFromTheMastersRecordConvertingTheirTypes) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  ASSERT_EQ(partner.SetRecordNo(2), 2);  // Szam 2, Kod "P2", wide name "Kovács Ödön"
  const Snapshot before = snapshot();
  struct Case {
    const char16_t* link;
    std::int16_t column;
    std::string value;
  };
  const Case cases[] = {
      // an integer master key into a big-integer link column
      {u"Kapcsolat[PartnerNagy]=Partner[Szam]", kPartnerNagy, "2"},
      // a wide text into an ANSI text column (through code page 1250) and an ANSI text into a wide one
      {u"Kapcsolat[PartnerKod]=Partner[WNev]", kPartnerKod, "Kovács Ödön"},
      {u"Kapcsolat[WKod]=Partner[Kod]", kWKod, "P2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), 2, c.link, u""), 0) << lastError();
    ASSERT_EQ(contact.AppendLinked(partner.TableHdl()), 0) << lastError();
    EXPECT_EQ(fieldText(contact, c.column), c.value) << rtl::toUtf8(c.link);
    ASSERT_EQ(contact.AppendCancel(), 0);
    expectUnchanged(before);
  }
  // A handle without a cursor appends nothing.
  EXPECT_EQ(contact.AppendLinked(200), flat::errWrongContext);
  EXPECT_EQ(contact.Accessor()->EditState(), esBrowse);
}

TEST_F(LinkFixture, AppendWithIdInfoFillsEveryLevelOfTheRecordIdIndex) {
  const TVuvRltnIdx t = makeTableWith(u"Ugyirat", {{u"Azon", 9, 1, u"Ev, Sorszam"}, {u"Ev", 16, 0, u""},
                                                    {u"Sorszam", 16, 0, u""}, {u"Targy", 1, 20, u""}},
                                      {});
  TVuvCursor& c = openRegistered(t);
  ASSERT_EQ(c.AppendWithIdInfo(u"2024,17"), 0) << lastError();
  EXPECT_EQ(fieldText(c, 2), "2024");
  EXPECT_EQ(fieldText(c, 3), "17");
  ASSERT_EQ(c.AppendConfirm(), 0) << lastError();
  std::int16_t match = 0;
  EXPECT_EQ(c.Relation()->FindIdInfo(u"2024,17", match), 1);
  EXPECT_EQ(match, 2);
  // A table without a record id refuses and leaves no record in append.
  const TVuvRltnIdx plain = makeTableWith(u"Jegyzek", {{u"Szam", 16, 0, u""}, {u"Nev", 1, 20, u""}}, {});
  TVuvCursor& p = openRegistered(plain);
  EXPECT_EQ(p.AppendWithIdInfo(u"1,2"), flat::errCannotWriteRecord);
  EXPECT_EQ(p.Accessor()->EditState(), esBrowse);
}

TEST_F(LinkFixture, FindLinkedRecordIdLooksTheTextUpInTheLinkedTable) {
  documentsAndLabels();
  TVuvCursor& doc = openRegistered(doc_);
  std::int16_t match = -1;
  // The link column's table (its identification index is the label text).
  EXPECT_EQ(doc.FindLinkedRecordId(kFoCimke, u"Zold", match), 3);
  EXPECT_EQ(match, 2);
  // The relation column's related table.
  EXPECT_EQ(doc.FindLinkedRecordId(kCimkek, u"Kek", match), 1);
  EXPECT_EQ(match, 2);
  // A text beyond every key.
  EXPECT_EQ(doc.FindLinkedRecordId(kFoCimke, u"Zzz", match), flat::errRecordDoesNotExist);
  // A column that is neither: -10 with error 49 naming the field number.
  EXPECT_EQ(doc.FindLinkedRecordId(kIratSzam, u"Kek", match), flat::errUnknownColumn);
  EXPECT_EQ(lastError(), "Parameter \"#" + std::to_string(kIratSzam) + "\" has an invalid value");
  EXPECT_EQ(match, 0);
  // A target that is not open: -1 with error 88 naming the linked table.
  TVuvCatalog* cat = session_->Catalog();
  auto* column = dynamic_cast<TVuvAdlColumnDef*>(doc.Relation()->GetColumnDef(kFoCimke));
  const TVuvRltnIdx was = column->LinkedRltnIdx;
  column->LinkedRltnIdx = 0;
  EXPECT_EQ(doc.FindLinkedRecordId(kFoCimke, u"Kek", match), flat::errCannotOpenTable);
  EXPECT_EQ(lastError(), "Table \"Cimke\" not found");
  column->LinkedRltnIdx = was;
  (void)cat;
}

// ---- Failures: another process's lock, an injected read error -------------------------------------------

namespace {

class LinkFailures : public LinkFixture {
 protected:
  // The tables' idle locks go, so that another session can have them.
  void lowerLocks() {
    for (TVuvRltnIdx idx : {partner_, contact_})
      if (auto* t = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(idx))) testsupport::lowerIdleLocks(*t);
  }
  // This session's tables read through a file system that can make reads fail.
  testsupport::FaultFileSystem* faultFiles() {
    auto owned = std::make_unique<testsupport::FaultFileSystem>();
    testsupport::FaultFileSystem* files = owned.get();
    files->SetBaseDirectory(rtl::fromUtf8(db_.string()) + u"/");
    services()->SetDataFileSystem(std::move(owned));
    return files;
  }
  // Another process adds a contact (the words of its "dbappend" line), so that the next read
  // lock of this session reads the contacts from their file.
  void anotherProcessAddsAContact(const std::string& Values) {
    lowerLocks();
    HelperProcess other;
    ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
    ASSERT_EQ(other.call("cursor Kapcsolat"), "ok 0");
    ASSERT_EQ(other.call("dbappend Kapcsolat " + Values), "ok 0");
    ASSERT_EQ(other.call("cursorunlock"), "ok");
    EXPECT_EQ(other.call("dbclose"), "ok");
  }
  // Links Detail to record MasterRecord of Master while every later read of File fails: the
  // link fails with the error it records, and a read was made to fail.
  void expectLinkFailsWhileReadsOf(const String& File, TVuvCursor& Detail, TVuvCursor& Master,
                                   std::int32_t MasterRecord, const String& Link, const String& SortBy,
                                   testsupport::FaultFileSystem& Files) {
    const int readsBefore = Files.hits(testsupport::FaultOp::Read);
    Files.addFault(testsupport::FaultOp::Read).times(testsupport::kEveryLater).onFile(File);
    const std::int16_t r = Detail.SetLink(Master.TableHdl(), MasterRecord, Link, SortBy);
    Files.clearFaults();
    EXPECT_GT(Files.hits(testsupport::FaultOp::Read), readsBefore) << "no read was made to fail";
    EXPECT_LT(r, 0);
    EXPECT_EQ(r, -services()->LastErrorCode());
  }
};

}  // namespace

TEST_F(LinkFailures, ALinkRefusedByAnotherProcesssWriteLockFailsAndLeavesNothingBehind) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  services()->SetLockingTimeout(0);
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Kapcsolat"), "ok 0");
  ASSERT_EQ(other.call("cursorwrite"), "ok 0");
  const Snapshot before = snapshot();
  std::int16_t r;
  {
    // The lock's retries wait on a clock of the test's own.
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    r = contact.SetLink(partner.TableHdl(), 2, link, u"Nev");
    EXPECT_GT(clock.sleepCalls(), 0u);
  }
  EXPECT_LT(r, 0);
  EXPECT_EQ(r, -services()->LastErrorCode());
  expectUnchanged(before);
  // A refused lock is a failure, not an empty detail: once the lock is gone the link works.
  ASSERT_EQ(other.call("cursorendwrite"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 2, link, u"Nev"), 0) << lastError();
  EXPECT_EQ(names(contact), (std::vector<std::string>{"Bela"}));
  expectUnchanged(before);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(LinkFailures, ALinkWhoseDetailCannotBeReadFailsAndLeavesNothingBehind) {
  testsupport::FaultFileSystem* files = faultFiles();
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  ASSERT_NO_FATAL_FAILURE(anotherProcessAddsAContact("2 1 Dezso"));
  const Snapshot before = snapshot();
  expectLinkFailsWhileReadsOf(u"Kapcsolat.tdbt", contact, partner, 1, link, u"Nev", *files);
  expectUnchanged(before);
}

TEST_F(LinkFailures, ALinkWhoseLinkIndexCannotBeReadAtALaterMoveFailsAndLeavesNothingBehind) {
  // The detail is sorted as its link index orders it; after another process added a contact,
  // the next move of the master reads that index from its file, and every read of it fails.
  testsupport::FaultFileSystem* files = faultFiles();
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"PartnerSzam"), 0) << lastError();
  ASSERT_EQ(names(contact), (std::vector<std::string>{"Cecil", "Aladar", "Bea"}));
  ASSERT_NO_FATAL_FAILURE(anotherProcessAddsAContact("2 2 Dezso"));
  const Snapshot before = snapshot();
  expectLinkFailsWhileReadsOf(u"Kapcsolat!ByPartner.tdbi", contact, partner, 2, link, u"PartnerSzam", *files);
  expectUnchanged(before);
  // With the file readable again the moves list the contacts.
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 2, link, u"PartnerSzam"), 0) << lastError();
  EXPECT_EQ(names(contact), (std::vector<std::string>{"Bela", "Dezso"}));
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"PartnerSzam"), 0) << lastError();
  EXPECT_EQ(names(contact), (std::vector<std::string>{"Cecil", "Aladar", "Bea"}));
  expectUnchanged(before);
}

TEST_F(LinkFailures, ALinkedDetailShowsAnotherProcesssNewDetailRecordAtTheNextFirst) {
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, u"Nev"), 0) << lastError();
  ASSERT_EQ(names(contact), (std::vector<std::string>{"Aladar", "Bea", "Cecil"}));
  const Snapshot before = snapshot();
  lowerLocks();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Kapcsolat"), "ok 0");
  ASSERT_EQ(other.call("dbappend Kapcsolat 2 1 Berta"), "ok 0");
  ASSERT_EQ(other.call("dbappend Kapcsolat 2 2 Zoltan"), "ok 0");
  // Its changes reach the files when its write lock is lowered.
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  // The detail is rebuilt for its master: the new contact of partner 1 in its place by name.
  EXPECT_EQ(names(contact), (std::vector<std::string>{"Aladar", "Bea", "Berta", "Cecil"}));
  expectUnchanged(before);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(LinkFailures, ADetailFollowingItsMasterOnItsLinkIndexListsAsAFreshEvaluationWhateverAnotherProcessChanged) {
  // The detail is sorted as its link index orders it (ties in record order), so that each
  // move of the master reads that index's range for the master's value. Between the moves
  // another process adds, moves and deletes contacts, gives a partner another number and adds
  // an index to the contacts; each list is the expected one and that of a cursor evaluating
  // the link for the first time.
  partnersAndContacts();
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  const Snapshot before = snapshot();
  TVuvAccessorSet* set = session_->Catalog()->AccessorSet();
  std::vector<std::int32_t> placed;
  for (TVuvRltnIdx t : {partner_, contact_}) placed.push_back(set->GetAccessor(t)->RecordNo());
  auto listed = [&](std::int32_t Record) {
    EXPECT_EQ(contact.SetLink(partner.TableHdl(), Record, link, u"PartnerSzam"), 0) << lastError();
    const Names shown = names(contact);
    EXPECT_EQ(static_cast<std::size_t>(contact.GetRecordCount()), shown.size()) << Record;
    TVuvCursor* fresh = registerCursor(session_, contact_);
    EXPECT_EQ(fresh->SetLink(partner.TableHdl(), Record, link, u"PartnerSzam"), 0) << lastError();
    EXPECT_EQ(shown, names(*fresh)) << Record;
    unregisterCursor(fresh);
    expectUnchanged(before);
    return shown;
  };
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Partner"), "ok 0");
  ASSERT_EQ(other.call("cursor Kapcsolat"), "ok 0");
  // The other process's changes, its locks lowered after them.
  auto change = [&](const std::vector<std::string>& Commands) {
    lowerLocks();
    for (const std::string& c : Commands) EXPECT_EQ(other.call(c).substr(0, 2), "ok") << c;
    ASSERT_EQ(other.call("dbunlock"), "ok");
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(listed(1), (Names{"Cecil", "Aladar", "Bea"})) << round;
    EXPECT_EQ(listed(2), (Names{"Bela"})) << round;
    EXPECT_EQ(listed(3), (Names{})) << round;
  }
  change({"dbappend Kapcsolat 2 1 Berta", "dbappend Kapcsolat 2 3 Zoltan"});
  EXPECT_EQ(listed(1), (Names{"Cecil", "Aladar", "Bea", "Berta"}));
  EXPECT_EQ(listed(3), (Names{"Zoltan"}));
  EXPECT_EQ(listed(1), (Names{"Cecil", "Aladar", "Bea", "Berta"}));
  // Aladar goes over to partner 2, Cecil is deleted, partner 2 is numbered 9 (no contacts).
  change({"dbedit Kapcsolat 3 Aladar 2 2", "dbdelete Kapcsolat 3 Cecil", "dbedit Partner 3 2 3 9"});
  EXPECT_EQ(listed(1), (Names{"Bea", "Berta"}));
  EXPECT_EQ(listed(2), (Names{}));
  EXPECT_EQ(listed(3), (Names{"Zoltan"}));
  // Partner 3 takes number 2: Bela and Aladar are its contacts now.
  change({"dbedit Partner 3 3 3 2"});
  EXPECT_EQ(listed(3), (Names{"Bela", "Aladar"}));
  EXPECT_EQ(listed(1), (Names{"Bea", "Berta"}));
  // Another index of the contacts, by partner and name.
  change({"dbindex Kapcsolat ByPartnerNev PartnerSzam,Nev"});
  EXPECT_EQ(listed(3), (Names{"Bela", "Aladar"}));
  EXPECT_EQ(listed(1), (Names{"Bea", "Berta"}));
  // Partner 4 and a contact both appended without a number: they hold the same value.
  change({"dbappend Kapcsolat 2 1 Anna", "dbappend Partner 2 P4", "dbappend Kapcsolat 3 Senki"});
  EXPECT_EQ(listed(1), (Names{"Bea", "Berta", "Anna"}));
  EXPECT_EQ(listed(4), (Names{"Senki"}));
  EXPECT_EQ(listed(5), (Names{}));  // no such partner record
  EXPECT_EQ(listed(3), (Names{"Bela", "Aladar"}));
  // Partner 4 numbered 1 in this session: it shows partner 1's contacts.
  ASSERT_EQ(partner.SetRecordNo(4), 4);
  ASSERT_EQ(partner.Edit(), 0) << lastError();
  ASSERT_GE(partner.Relation()->SetAsStringW(partner.GetRecordPtr(), 3, u"1", false), 0);
  ASSERT_EQ(partner.EditConfirm(), 0) << lastError();
  EXPECT_EQ(listed(4), (Names{"Bea", "Berta", "Anna"}));
  EXPECT_EQ(listed(2), (Names{}));
  // The catalog's accessors of both tables stand where they stood.
  std::vector<std::int32_t> now;
  for (TVuvRltnIdx t : {partner_, contact_}) now.push_back(set->GetAccessor(t)->RecordNo());
  EXPECT_EQ(now, placed);
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(LinkFixture, ADetailFollowingItsMasterOnATextLinkIndexListsAsAFreshEvaluationWhereKeysDifferInCase) {
  // Heads and items linked by texts that differ in case only, or extend one another; the items
  // sorted as their link index orders them, so that each move of the head reads that index's
  // range, mostly where the range before ended. The heads are taken in their own index's order,
  // backwards and in record order; each list is that of a cursor evaluating the link anew.
  const TVuvRltnIdx heads =
      makeTableWith(u"Fej", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u"", kNullableColumn}}, {{u"ByKod", u"Kod"}});
  const TVuvRltnIdx items = makeTableWith(
      u"Tetel", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u"", kNullableColumn}, {u"Nev", 1, 10, u"", kNullableColumn}},
      {{u"ByKod", u"Kod"}});
  {
    TVuvCursor* h = registerCursor(session_, heads);
    for (const char16_t* code : {u"ab", u"AB", u"Ab", u"abc", u"b", u"B", u"a", u"c", u"ab"})
      ASSERT_EQ(addRow(*h, {{2, code}}), 0) << lastError();
    unregisterCursor(h);
    TVuvCursor* t = registerCursor(session_, items);
    const std::pair<const char16_t*, const char16_t*> rows[] = {
        {u"ab", u"t1"}, {u"B", u"t2"},  {u"AB", u"t3"}, {u"abc", u"t4"}, {u"aB", u"t5"}, {u"b", u"t6"},
        {u"ab", u"t7"}, {u"a", u"t8"},  {u"Abc", u"t9"}, {u"ABC", u"t10"}, {u"Ab", u"t11"}, {u"c", u"t12"}};
    for (const auto& [code, name] : rows) ASSERT_EQ(addRow(*t, {{2, code}, {3, name}}), 0) << lastError();
    unregisterCursor(t);
  }
  TVuvCursor& head = openRegistered(heads);
  TVuvCursor& item = openRegistered(items);
  const String link = u"Tetel[Kod]=Fej[Kod]";
  const Snapshot before = snapshot();
  std::size_t shown = 0;
  auto walkHeads = [&](const char* How) {
    for (std::int16_t r = head.First(); r == 1 || r == 0; r = head.Next()) {
      const std::int32_t rec = head.GetRecordNo();
      ASSERT_EQ(item.SetLink(head.TableHdl(), rec, link, u"Kod"), 0) << lastError();
      const Names listed = columnTexts(item, 3);
      TVuvCursor* fresh = registerCursor(session_, items);
      EXPECT_EQ(fresh->SetLink(head.TableHdl(), rec, link, u"Kod"), 0) << lastError();
      EXPECT_EQ(listed, columnTexts(*fresh, 3)) << How << " head " << rec;
      unregisterCursor(fresh);
      shown += listed.size();
      expectUnchanged(before);
    }
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(head.SetIndex(u"ByKod", false), 0) << lastError();
    walkHeads("in the index's order");
    ASSERT_EQ(head.SetIndex(u"ByKod", true), 0) << lastError();
    walkHeads("backwards");
    ASSERT_EQ(head.SetIndex(u"", false), 0) << lastError();
    walkHeads("in record order");
  }
  // Every head but none lists items: the walks listed some.
  EXPECT_GT(shown, 0u);
}

TEST_F(LinkFixture, SortedDetailListsFollowTheKeyComparisonOfTheirSort) {
  // Partner 1's contacts in names of accents, cases and ties, numbers and wide texts; each
  // sort of the link lists them as the relation's key comparison orders their keys (ties in
  // record order), computed here record by record.
  partnersAndContacts();
  {
    TVuvCursor* k = registerCursor(session_, contact_);
    const char16_t* names[] = {u"Ödön", u"odon", u"Oszkár", u"Éva", u"eva", u"Eva", u"Ágnes", u"agnes",
                               u"Zsófia", u"Zsuzsa", u"Csaba", u"Cecil", u"Aladar", u"Bea", u"Ödön"};
    int i = 0;
    for (const char16_t* name : names) {
      ++i;
      ASSERT_EQ(addRow(*k, {{kPartnerSzam, u"1"},
                            {kKapcsNev, name},
                            {kPartnerKod, u"r" + IntToStr(i)},
                            {kPartnerNagy, IntToStr((i * 7919) % 13 - 6)},
                            {kWKod, String(name).substr(0, 3)}}),
                0)
          << lastError();
    }
    unregisterCursor(k);
  }
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  TVuvRelation* rel = contact.Relation();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  for (const char16_t* sortBy : {u"Nev", u"WKod", u"PartnerNagy", u"Nev,PartnerNagy", u"PartnerNagy,Nev", u"WKod,PartnerKod"}) {
    std::unique_ptr<TVuvSortDef> def;
    ASSERT_GE(rel->CalcIndexDefinition(sortBy, false, def), 0) << lastError();
    // Partner 1's records with their keys, in record order, then sorted by the comparison.
    struct Keyed {
      std::string Id;
      storage::IndexInfoPtr Key;
    };
    std::vector<Keyed> expected;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(rel->RecordSize()));
    ASSERT_EQ(rel->BeginRead(true), 0);
    for (std::int32_t n = 1; n <= rel->RecordCount(); ++n) {
      ASSERT_EQ(rel->ReadRecord(n, rec.data()), 0);
      std::int32_t owner = 0;
      rel->GetInt32(rec.data(), kPartnerSzam, owner);
      if (owner != 1) continue;
      AnsiString id;
      rel->GetAnsiString(rec.data(), kPartnerKod, id);
      Keyed k{id, storage::newIndexInfo(4 + kMaxKeySize)};
      ASSERT_GE(rel->CalcIndexInfo(rec.data(), def.get(), n, k.Key.get()), 0);
      expected.push_back(std::move(k));
    }
    rel->EndRead();
    std::stable_sort(expected.begin(), expected.end(), [&](const Keyed& A, const Keyed& B) {
      bool unique = true;
      return rel->IndexLess(A.Key.get(), B.Key.get(), def.get(), 0, unique);
    });
    Names want;
    for (const Keyed& k : expected) want.push_back(k.Id);
    ASSERT_EQ(want.size(), 18u);
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), 1, link, sortBy), 0) << lastError();
    EXPECT_EQ(columnTexts(contact, kPartnerKod), want) << rtl::toUtf8(String(sortBy));
  }
}

TEST_F(LinkFixture, SortedDetailListsOfFewAndOfManyRecordsFollowTheKeyComparison) {
  // Partners 3 to 6 with 31, 32, 33 and 75 contacts of few distinct names (accents, cases,
  // many ties): the short lists are sorted apart from the sorter, the long ones hand what was
  // kept over to it. Each list comes as the relation's key comparison orders its keys.
  partnersAndContacts();
  const int counts[] = {31, 32, 33, 75};
  {
    TVuvCursor* p = registerCursor(session_, partner_);
    for (int n = 4; n <= 6; ++n) ASSERT_EQ(addRow(*p, {{2, u"P" + IntToStr(n)}, {3, IntToStr(n)}}), 0) << lastError();
    unregisterCursor(p);
    TVuvCursor* k = registerCursor(session_, contact_);
    const char16_t* names[] = {u"Ödön", u"odon", u"Éva", u"eva", u"Zsófia", u"Csaba", u"Aladar", u"Bea"};
    int i = 0;
    for (int round = 0; round < 75; ++round)
      for (int partner = 3; partner <= 6; ++partner) {
        if (round >= counts[partner - 3]) continue;
        ++i;
        ASSERT_EQ(addRow(*k, {{kPartnerSzam, IntToStr(partner)},
                              {kKapcsNev, names[(i * 5) % 8]},
                              {kPartnerKod, u"r" + IntToStr(i)},
                              {kPartnerNagy, IntToStr((i * 7919) % 5)}}),
                  0)
            << lastError();
      }
    unregisterCursor(k);
  }
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  TVuvRelation* rel = contact.Relation();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  for (const char16_t* sortBy : {u"Nev", u"PartnerNagy,Nev"}) {
    std::unique_ptr<TVuvSortDef> def;
    ASSERT_GE(rel->CalcIndexDefinition(sortBy, false, def), 0) << lastError();
    for (int master = 3; master <= 6; ++master) {
      struct Keyed {
        std::string Id;
        storage::IndexInfoPtr Key;
      };
      std::vector<Keyed> expected;
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(rel->RecordSize()));
      ASSERT_EQ(rel->BeginRead(true), 0);
      for (std::int32_t n = 1; n <= rel->RecordCount(); ++n) {
        ASSERT_EQ(rel->ReadRecord(n, rec.data()), 0);
        std::int32_t owner = 0;
        rel->GetInt32(rec.data(), kPartnerSzam, owner);
        if (owner != master) continue;
        AnsiString id;
        rel->GetAnsiString(rec.data(), kPartnerKod, id);
        Keyed k{id, storage::newIndexInfo(4 + kMaxKeySize)};
        ASSERT_GE(rel->CalcIndexInfo(rec.data(), def.get(), n, k.Key.get()), 0);
        expected.push_back(std::move(k));
      }
      rel->EndRead();
      std::stable_sort(expected.begin(), expected.end(), [&](const Keyed& A, const Keyed& B) {
        bool unique = true;
        return rel->IndexLess(A.Key.get(), B.Key.get(), def.get(), 0, unique);
      });
      Names want;
      for (const Keyed& k : expected) want.push_back(k.Id);
      ASSERT_EQ(want.size(), static_cast<std::size_t>(counts[master - 3]));
      ASSERT_EQ(contact.SetLink(partner.TableHdl(), master, link, sortBy), 0) << lastError();
      EXPECT_EQ(columnTexts(contact, kPartnerKod), want) << rtl::toUtf8(String(sortBy)) << " " << master;
    }
  }
}

TEST_F(LinkFixture, ADetailFollowingItsMasterListsAsAFreshEvaluationWhateverTheModelBecameMeanwhile) {
  // A detail evaluates the same link text at every move of its master; each list is compared
  // with that of a cursor evaluating the link for the first time. Between the moves the link
  // model changes: the link text joins the contacts to the partners, the master is a third
  // table, first with no link to the partners (the detail then shows its whole table), then
  // with a link set in the model for good, through which the partner and its contacts follow
  // the master's record.
  partnersAndContacts();
  const TVuvRltnIdx irat = makeTableWith(u"Irat", {{u"Azon", 9, 1, u""}, {u"Szam", 16, 0, u""}}, {{u"BySzam", u"Szam"}});
  TVuvCursor& master = openRegistered(irat);
  for (int szam : {2, 1, 3}) ASSERT_EQ(addRow(master, {{2, IntToStr(szam)}}), 0) << lastError();
  TVuvCursor& contact = openRegistered(contact_);
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  const Snapshot before = snapshot();
  auto listed = [&](std::int32_t Record) {
    EXPECT_EQ(contact.SetLink(master.TableHdl(), Record, link, u"Nev"), 0) << lastError();
    const Names shown = names(contact);
    TVuvCursor* fresh = registerCursor(session_, contact_);
    EXPECT_EQ(fresh->SetLink(master.TableHdl(), Record, link, u"Nev"), 0) << lastError();
    EXPECT_EQ(shown, names(*fresh)) << Record;
    unregisterCursor(fresh);
    return shown;
  };
  const Names whole{"Aladar", "Bea", "Bela", "Cecil"};
  for (int round = 0; round < 3; ++round)
    for (std::int32_t record : {1, 2}) EXPECT_EQ(listed(record), whole) << round;
  expectUnchanged(before);

  ASSERT_EQ(session_->Catalog()->AdlModel()->SetStaticLink(u"Partner[Szam]=Irat[Szam]", false), 0) << lastError();
  const Snapshot linked = snapshot();
  const struct {
    std::int32_t record;
    Names shown;
  } cases[] = {{1, {"Bela"}}, {2, {"Aladar", "Bea", "Cecil"}}, {3, {}}, {1, {"Bela"}}, {2, {"Aladar", "Bea", "Cecil"}}};
  for (const auto& c : cases) EXPECT_EQ(listed(c.record), c.shown) << c.record;
  expectUnchanged(linked);

  // The link of the model removed again: the whole table once more.
  session_->Catalog()->AdlModel()->DeleteStaticLinks(partner_);
  for (std::int32_t record : {1, 2}) EXPECT_EQ(listed(record), whole) << record;
  expectUnchanged(before);
}

TEST_F(LinkFixture, ADetailFollowingItsMasterLeavesTheCatalogsAccessorsWhereTheyStood) {
  // Each evaluation of a detail's link walks the catalog's accessors of the tables it joins
  // and puts them back; an accessor of a table outside the link is left where it stood. The
  // first evaluation and the later ones on the kept plan alike.
  partnersAndContacts();
  const TVuvRltnIdx irat = makeTableWith(u"Irat", {{u"Azon", 9, 1, u""}, {u"Szam", 16, 0, u""}}, {{u"BySzam", u"Szam"}});
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  TVuvCursor& other = openRegistered(irat);
  for (int szam : {5, 6}) ASSERT_EQ(addRow(other, {{2, IntToStr(szam)}}), 0) << lastError();
  TVuvAccessorSet* set = session_->Catalog()->AccessorSet();
  const TVuvRltnIdx tables[] = {partner_, contact_, irat};
  const std::int32_t placed[] = {3, 2, 2};
  for (std::size_t i = 0; i < std::size(tables); ++i) ASSERT_EQ(set->GetAccessor(tables[i])->GotoRecord(placed[i]), 0);
  using Place = std::tuple<int, TVuvIndexNo, std::int32_t>;
  auto places = [&] {
    std::vector<Place> p;
    for (TVuvRltnIdx t : tables) {
      TVuvAccessor* a = set->GetAccessor(t);
      p.emplace_back(static_cast<int>(a->AccessType()), a->CurrentIndexNo(), a->RecordNo());
    }
    return p;
  };
  const std::vector<Place> before = places();
  const TVuvRltnIdxVector order = set->RltnIdxVector();
  const TVuvRltnIdx primary = set->PrimaryRltnIdx();
  const String link = u"Kapcsolat[PartnerSzam]=Partner[Szam]";
  const struct {
    std::int32_t master;
    Names shown;
  } cases[] = {{1, {"Aladar", "Bea", "Cecil"}}, {2, {"Bela"}}, {3, {}}, {1, {"Aladar", "Bea", "Cecil"}}, {2, {"Bela"}}};
  for (const auto& c : cases) {
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), c.master, link, u"Nev"), 0) << lastError();
    EXPECT_EQ(names(contact), c.shown) << c.master;
    EXPECT_EQ(places(), before) << c.master;
    EXPECT_TRUE(set->RltnIdxVector() == order) << c.master;
    EXPECT_EQ(set->PrimaryRltnIdx(), primary) << c.master;
  }
}

TEST_F(LinkFixture, ADetailFollowingItsMastersInAnyOrderOnItsTextLinkIndexListsEachMastersRecordsInIndexOrder) {
  // Forty partners known by a text code, each with a number of contacts of its own (none for
  // some, more than a hundred for others), the contacts added in an order that mixes the
  // partners. The detail is sorted as its link index orders it (code, then record number), so
  // each move lists the master's contacts in the order they were added. The master moves up
  // and down the codes, by strides, over every other code and to the same record twice;
  // between the walks this session adds contacts to partners met before. Each list is the
  // expected one and that of a cursor evaluating the link for the first time.
  partner_ = makeTableWith(u"Partner", {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u"", kNullableColumn}}, {{u"ByKod", u"Kod"}});
  contact_ = makeTableWith(
      u"Kapcsolat",
      {{u"Azon", 9, 1, u""}, {u"PartnerKod", 1, 10, u"", kNullableColumn}, {u"Nev", 1, 30, u"", kNullableColumn}},
      {{u"ByPartnerKod", u"PartnerKod"}});
  constexpr int kPartners = 40;
  auto code = [](int Partner) { return u"K" + IntToStr(1000 + Partner * 7); };
  TVuvCursor& partner = openRegistered(partner_);
  TVuvCursor& contact = openRegistered(contact_);
  // Partner records in an order other than their codes'.
  std::vector<int> partnerOfRecord;
  for (int i = 0; i < kPartners; ++i) {
    const int p = (i * 17) % kPartners;
    partnerOfRecord.push_back(p);
    ASSERT_EQ(addRow(partner, {{2, code(p)}}), 0) << lastError();
  }
  std::vector<Names> expected(kPartners);
  auto contactsPerPartner = [](int Partner) { return Partner % 5 == 0 ? 0 : (Partner * 37) % 131; };
  int added = 0;
  auto addContact = [&](int Partner) {
    const std::string name = "N" + std::to_string(++added);
    expected[static_cast<std::size_t>(Partner)].push_back(name);
    return addRow(contact, {{2, code(Partner)}, {3, rtl::fromUtf8(name)}});
  };
  std::vector<int> pending(kPartners);
  for (int p = 0; p < kPartners; ++p) pending[static_cast<std::size_t>(p)] = contactsPerPartner(p);
  for (bool more = true; more;) {
    more = false;
    for (int i = 0; i < kPartners; ++i) {
      const int p = (i * 13 + added) % kPartners;
      if (pending[static_cast<std::size_t>(p)] == 0) continue;
      --pending[static_cast<std::size_t>(p)];
      ASSERT_EQ(addContact(p), 0) << lastError();
      more = true;
    }
  }
  const String link = u"Kapcsolat[PartnerKod]=Partner[Kod]";
  auto record = [&](int Partner) {
    const auto at = std::find(partnerOfRecord.begin(), partnerOfRecord.end(), Partner);
    return static_cast<std::int32_t>(at - partnerOfRecord.begin()) + 1;
  };
  auto expectListed = [&](int Partner) {
    const std::int32_t rec = record(Partner);
    ASSERT_EQ(contact.SetLink(partner.TableHdl(), rec, link, u"PartnerKod"), 0) << lastError();
    const Names shown = names(contact);
    EXPECT_EQ(shown, expected[static_cast<std::size_t>(Partner)]) << Partner;
    EXPECT_EQ(static_cast<std::size_t>(contact.GetRecordCount()), shown.size()) << Partner;
    TVuvCursor* fresh = registerCursor(session_, contact_);
    EXPECT_EQ(fresh->SetLink(partner.TableHdl(), rec, link, u"PartnerKod"), 0) << lastError();
    EXPECT_EQ(names(*fresh), shown) << Partner;
    unregisterCursor(fresh);
  };
  std::vector<std::vector<int>> walks(5);
  for (int p = 0; p < kPartners; ++p) {
    walks[0].push_back(p);
    walks[1].push_back(kPartners - 1 - p);
    walks[2].push_back((p * 11) % kPartners);
    walks[3].push_back(p / 2 + (p % 2) * (kPartners / 2));
    // Every other code, then the ones skipped.
    walks[4].push_back(p < kPartners / 2 ? 2 * p : 2 * (p - kPartners / 2) + 1);
  }
  walks[0].insert(walks[0].begin() + 10, 9);
  for (std::size_t w = 0; w < walks.size(); ++w) {
    for (int p : walks[w]) ASSERT_NO_FATAL_FAILURE(expectListed(p)) << w;
    // New contacts of partners met before, for the next walk.
    for (int p : {1, 2, static_cast<int>(w) * 7 + 3, kPartners - 1}) ASSERT_EQ(addContact(p), 0) << lastError();
  }
  for (int p : walks[0]) ASSERT_NO_FATAL_FAILURE(expectListed(p));
}
