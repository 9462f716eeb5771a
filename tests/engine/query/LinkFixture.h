#pragma once
// Tables for the tests of cursor links, search and replace and export, on the folder database
// of the cursor fixture: partners with contact persons, documents with labels (a link column
// and a relation column with its pair table), cursors registered in the handle slots so that
// links can name them, and a second session on the same database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/query/CursorFixture.h"

namespace cursortest {

// Columns of the contact table.
constexpr std::int16_t kPartnerSzam = 2, kKapcsNev = 3, kPartnerKod = 4, kPartnerNagy = 5, kWKod = 6;
// Columns of the document table of the label tests.
constexpr std::int16_t kIratSzam = 2, kFoCimke = 3, kCimkek = 4;

struct ColumnSpec {
  String Name;
  std::int8_t Type;
  std::int32_t Size;
  String Text;
  // Column options (kNullableColumn: the column keeps a null byte).
  std::uint16_t Options = 0;
};
constexpr std::uint16_t kNullableColumn = 0x20;

// The text of a column of the cursor's current record (its edit buffer while appending).
inline std::string fieldText(TVuvCursor& C, std::int16_t Column) {
  String s;
  C.Relation()->GetAsStringW(C.GetRecordPtr(), Column, s);
  return rtl::toUtf8(s);
}

// The texts of one column of the records the cursor shows, from First on.
inline std::vector<std::string> columnTexts(TVuvCursor& C, std::int16_t Column) {
  std::vector<std::string> out;
  for (std::int16_t r = C.First(); r == 1 || r == 0; r = C.Next()) out.push_back(fieldText(C, Column));
  return out;
}

// Registers a cursor of Session on relation Idx in the handle slots.
inline TVuvCursor* registerCursor(TVuvLocalSession* Session, TVuvRltnIdx Idx) {
  auto c = std::make_unique<TVuvCursor>(0, Session, Idx, u"teszt");
  EXPECT_EQ(c->Open(), 0);
  TVuvCursor* p = c.get();
  EXPECT_GT(TVuvCursor::RegisterHandle(c), 0);
  return p;
}

inline void unregisterCursor(TVuvCursor* C) {
  std::unique_ptr<TVuvCursor> own = C->UnregisterHandle();
  if (own) own->Close();
}

// Another session of this process on the same database.
class SecondSession {
 public:
  explicit SecondSession(const std::filesystem::path& Db) {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    EXPECT_EQ(session_->Initialize(handle_), 0);
    session_->Catalog()->SetLocation(String(Db.u16string()));
    EXPECT_EQ(session_->OpenDb(), 0);
  }
  ~SecondSession() {
    for (TVuvCursor* c : cursors_) unregisterCursor(c);
    session_->CloseDb();
    SessionList().DeleteSession(handle_);
  }
  SecondSession(const SecondSession&) = delete;
  SecondSession& operator=(const SecondSession&) = delete;

  TVuvCursor& openRegistered(const String& Table) {
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Table, u"", 15, true, false, false);
    EXPECT_GT(idx, 0);
    cursors_.push_back(registerCursor(session_, idx));
    return *cursors_.back();
  }
  void close(TVuvCursor& C) {
    unregisterCursor(&C);
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), &C));
  }
  TVuvLocalSession* session() const { return session_; }

 private:
  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  std::vector<TVuvCursor*> cursors_;
};

class LinkFixture : public CursorFixture {
 protected:
  void TearDown() override {
    for (TVuvCursor* c : registered_) unregisterCursor(c);
    registered_.clear();
    CursorFixture::TearDown();
  }

  // Makes and opens a table of the given columns and indexes (name, index text).
  TVuvRltnIdx makeTableWith(const String& Name, const std::vector<ColumnSpec>& Columns,
                            const std::vector<std::pair<String, String>>& Indexes, bool Open = true) {
    {
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      for (const ColumnSpec& c : Columns)
        EXPECT_EQ(t.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Text, u""), 0) << rtl::toUtf8(c.Name) << lastError();
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      for (const auto& [name, text] : Indexes) EXPECT_GE(t.CreateIndex(name, text, false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    if (!Open) return 0;
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }

  TVuvCursor& openRegistered(TVuvRltnIdx Idx) {
    registered_.push_back(registerCursor(session_, Idx));
    return *registered_.back();
  }

  // Appends a record through the cursor with column texts (column number, text).
  std::int16_t addRow(TVuvCursor& C, const std::vector<std::pair<std::int16_t, String>>& Values) {
    std::int16_t r = C.Append();
    for (const auto& [column, text] : Values)
      if (r == 0 && C.Relation()->SetAsStringW(C.GetRecordPtr(), column, text, false) < 0) r = -1;
    if (r != 0) {
      C.AppendCancel();
      return r;
    }
    return C.AppendConfirm();
  }

  // Partners 1 to 3 (Szam = record number, Kod "P1".., wide names) and four contact persons:
  // Cecil, Aladar and Bea of partner 1, Bela of partner 2.
  void partnersAndContacts() {
    partner_ = makeTableWith(u"Partner",
                             {{u"Azon", 9, 1, u""}, {u"Kod", 1, 10, u""}, {u"Szam", 16, 0, u""}, {u"WNev", 18, 30, u""}},
                             {{u"BySzam", u"Szam"}});
    contact_ = makeTableWith(u"Kapcsolat",
                             {{u"Azon", 9, 1, u""},
                              {u"PartnerSzam", 16, 0, u""},
                              {u"Nev", 1, 30, u""},
                              {u"PartnerKod", 1, 30, u""},
                              {u"PartnerNagy", 20, 0, u""},
                              {u"WKod", 18, 10, u""}},
                             {{u"ByPartner", u"PartnerSzam"}});
    TVuvCursor* p = registerCursor(session_, partner_);
    const char16_t* wide[] = {u"Nagy Ernő", u"Kovács Ödön", u"Szűcs Ilona"};
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(addRow(*p, {{2, u"P" + IntToStr(i)}, {3, IntToStr(i)}, {4, wide[i - 1]}}), 0) << lastError();
    unregisterCursor(p);
    TVuvCursor* k = registerCursor(session_, contact_);
    for (auto [partner, name] : {std::pair{1, u"Cecil"}, {2, u"Bela"}, {1, u"Aladar"}, {1, u"Bea"}})
      EXPECT_EQ(addRow(*k, {{kPartnerSzam, IntToStr(partner)}, {kKapcsNev, name}}), 0) << lastError();
    unregisterCursor(k);
  }

  // Labels Kek, Piros, Zold (ids 1 to 3, identified by their text); documents 1 to 3 with a
  // link column to a label and a relation column of labels: document 1 carries Piros and
  // Zold, document 2 Kek through two pairs, document 3 none.
  void documentsAndLabels() {
    makeTableWith(u"Cimke", {{u"Azon", 9, 1, u"Szoveg"}, {u"Szoveg", 1, 20, u""}}, {}, false);
    makeTableWith(u"Irat",
                  {{u"Azon", 9, 1, u""}, {u"Szam", 16, 0, u""}, {u"FoCimke", 10, 4, u"Cimke"}, {u"Cimkek", 12, 4, u"Cimke"}},
                  {}, false);
    makeTableWith(u"Irat!rel_Cimkek", {{u"OIrat", 10, 4, u"Irat"}, {u"RCimke", 10, 4, u"Cimke"}}, {}, false);
    TVuvCatalog* cat = session_->Catalog();
    doc_ = cat->OpenTable(u"Irat", u"", 15, true, false, false);
    EXPECT_GT(doc_, 0) << lastError();
    label_ = cat->FindRltnIdx(u"Cimke");
    pairs_ = cat->FindRltnIdx(u"Irat!rel_Cimkek");
    EXPECT_GT(label_, 0);
    EXPECT_GT(pairs_, 0);
    TVuvCursor* l = registerCursor(session_, label_);
    for (const char16_t* text : {u"Kek", u"Piros", u"Zold"}) EXPECT_EQ(addRow(*l, {{2, text}}), 0) << lastError();
    unregisterCursor(l);
    TVuvCursor* d = registerCursor(session_, doc_);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(addRow(*d, {{kIratSzam, IntToStr(i * 10)}}), 0) << lastError();
    unregisterCursor(d);
    TVuvCursor* pc = registerCursor(session_, pairs_);
    TVuvRelation* pr = pc->Relation();
    for (auto [doc, label] : {std::pair{1, 2}, {1, 3}, {2, 1}, {2, 1}}) {
      ASSERT_EQ(pc->Append(), 0);
      pr->SetLink(pc->GetRecordPtr(), 1, doc, false);
      pr->SetLink(pc->GetRecordPtr(), 2, label, false);
      ASSERT_EQ(pc->AppendConfirm(), 0) << lastError();
    }
    unregisterCursor(pc);
  }

  std::vector<std::string> names(TVuvCursor& C) { return columnTexts(C, kKapcsNev); }
  std::vector<std::string> labels(TVuvCursor& C) { return columnTexts(C, 2); }

  // What a link evaluation must leave as it found it.
  struct Snapshot {
    int Links;
    TVuvRltnIdx Primary;
    std::int32_t Relations;
    int ReadLocks;
  };
  Snapshot snapshot() {
    TVuvCatalog* cat = session_->Catalog();
    int locks = 0;
    for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx; ++i)
      if (TVuvRelation* r = cat->GetRelation(i)) locks += r->CountReadLocks();
    return {cat->AdlModel()->StaticLinkCount(), cat->AdlModel()->PrimaryRltnIdx(), cat->RelationCount(), locks};
  }
  void expectUnchanged(const Snapshot& Before) {
    const Snapshot now = snapshot();
    EXPECT_EQ(now.Links, Before.Links) << "temporary links left";
    EXPECT_EQ(now.Primary, Before.Primary) << "primary relation not restored";
    EXPECT_EQ(now.Relations, Before.Relations) << "an alias left open";
    EXPECT_EQ(now.ReadLocks, Before.ReadLocks) << "read locks left";
  }

  std::vector<TVuvCursor*> registered_;
  TVuvRltnIdx partner_ = 0, contact_ = 0, doc_ = 0, label_ = 0, pairs_ = 0;
};

}  // namespace cursortest
