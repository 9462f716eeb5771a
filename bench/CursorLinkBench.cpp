// Detail lists through a master/detail link: 1,000 partners with ten contact persons each
// (10^4 contacts in shuffled order), and for every partner its contacts listed in the order of
// their names through a detail cursor linked to the partner cursor (SetLink with the link text
// and the sort), each listed record copied out with GetRecord and one column read; beside
// SQLite stepping "SELECT ... FROM kapcsolat WHERE partner = ? ORDER BY nev" once per partner
// with the same index on the partner column. Each side runs the 1,000 lists under one read lock
// (one read transaction on SQLite's side); pages of 4096 bytes, the same cache, no journal and
// no sync, prepared statements, every listed row consumed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvCursor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace {

namespace fs = std::filesystem;

// Loads the same generated partners and contacts into an engine database and a SQLite file, then
// times how long each side takes to list the contacts of one partner after another. The
// constructors do the loading outside the timing and leave the outcome in ok_, which has to be
// checked before lists() is called. lists() adds up the values it reads and returns -1 on a wrong
// row count, so the benchmark judges a run by comparing one number with kExpected.
constexpr int kMasters = 1000;
constexpr int kPerMaster = 10;
constexpr int kDetails = kMasters * kPerMaster;
constexpr std::int32_t kCacheKB = 64 * 1024;

// Columns: partners (number, name); contacts (partner number, name, value).
constexpr std::int16_t kPSzam = 1, kPNev = 2;
// The numbers follow the order of the column lists given to make() in OurLinks, counted from 1; a
// column inserted there shifts them.
constexpr std::int16_t kKPartner = 1, kKNev = 2, kKErtek = 3;

// Contact i belongs to partner owners[i] and carries name names[i]; shuffled so that neither
// record order nor name order follows the partners.
struct Rows {
  std::vector<int> owners;
  std::vector<std::string> names;
  // order is a permutation of 0 to 9999, so the remainder by 1000 gives each partner exactly ten
  // contacts. The seed is fixed, so repeated runs of one build load the same rows.
  Rows() {
    std::vector<int> order(kDetails);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i = 0; i < kDetails; ++i) {
      owners.push_back(order[static_cast<std::size_t>(i)] % kMasters + 1);
      // 7919 shares no factor with 100000, so the names are all distinct and a list has no ties.
      // An order value of 13 gives owner 14 and 13 * 7919 = 102947, thus the name "Nev 2947".
      names.push_back("Nev " + std::to_string((order[static_cast<std::size_t>(i)] * 7919) % 100000));
    }
  }
};

// The expected sum of every listed value: each contact is listed once, its value is its index.
constexpr std::int64_t kExpected = static_cast<std::int64_t>(kDetails) * (kDetails - 1) / 2;

class OurLinks {
 public:
  // Works in stages, each run only if the one before succeeded: session and database, the two
  // table files, opening them, the records, the indexes, the cursors.
  OurLinks(const fs::path& Dir, const Rows& R) {
    query::RegisterQueryLanguages();
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    // The raw pointer is taken first, because AddSession gets the owner by reference; the
    // destructor later deletes the session by its handle.
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    const String db = rtl::fromUtf8((Dir / "Linkek").string());
    ok_ = handle_ > 0 && session_->Initialize(handle_) == 0 &&
          session_->CreateDatabase(dbtDbDirectory, db, tmlUnmanaged, temNone, u"") == 0;
    if (!ok_) return;
    session_->Catalog()->SetLocation(db);
    session_->Catalog()->SetCacheSize(kCacheKB);
    ok_ = session_->OpenDb() == 0;
    if (!ok_) return;
    TVuvServices* services = session_->Services();
    ok_ = make(services, u"Partner.tdbt", {{u"Szam", 16, 0}, {u"Nev", 1, 30}}, kMasters) &&
          make(services, u"Kapcsolat.tdbt", {{u"PartnerSzam", 16, 0}, {u"Nev", 1, 30}, {u"Ertek", 16, 0}}, kDetails);
    if (!ok_) return;
    partner_ = session_->Catalog()->OpenTable(u"Partner", u"", 15, true, false, false);
    contact_ = session_->Catalog()->OpenTable(u"Kapcsolat", u"", 15, true, false, false);
    ok_ = partner_ > 0 && contact_ > 0;
    if (!ok_) return;
    auto* p = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(partner_));
    auto* k = dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(contact_));
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(p->RecordSize()));
    for (int i = 1; i <= kMasters && ok_; ++i) {
      p->InitRecord(rec.data(), false);
      p->SetInt32(rec.data(), kPSzam, i, false);
      p->SetAsStringA(rec.data(), kPNev, "Partner " + std::to_string(i), false);
      TVuvBlobDataList blobs;
      ok_ = p->AppendRecord(rec.data(), blobs) > 0;
    }
    // The buffer is reused for contacts, whose record size differs from the partners'.
    rec.assign(static_cast<std::size_t>(k->RecordSize()), 0);
    for (int i = 0; i < kDetails && ok_; ++i) {
      k->InitRecord(rec.data(), false);
      k->SetInt32(rec.data(), kKPartner, R.owners[static_cast<std::size_t>(i)], false);
      k->SetAsStringA(rec.data(), kKNev, R.names[static_cast<std::size_t>(i)], false);
      k->SetInt32(rec.data(), kKErtek, i, false);
      TVuvBlobDataList blobs;
      ok_ = k->AppendRecord(rec.data(), blobs) > 0;
    }
    ok_ = ok_ && p->CreateIndex(u"BySzam", u"Szam", true, kMasters, nullptr) >= 0 &&
          k->CreateIndex(u"ByPartner", u"PartnerSzam", false, kDetails, nullptr) >= 0;
    p->CheckUnlock(TickCount() + 1000);
    k->CheckUnlock(TickCount() + 1000);
    auto master = std::make_unique<TVuvCursor>(0, session_, partner_, u"bench");
    auto detail = std::make_unique<TVuvCursor>(0, session_, contact_, u"bench");
    ok_ = ok_ && master->Open() == 0 && detail->Open() == 0;
    master_ = master.get();
    detail_ = detail.get();
    // Registering takes the owning pointers by reference, hence the raw ones kept above;
    // UnregisterHandle in the destructor hands an owner back.
    ok_ = ok_ && TVuvCursor::RegisterHandle(master) > 0 && TVuvCursor::RegisterHandle(detail) > 0;
    record_.resize(static_cast<std::size_t>(k->RecordSize()));
  }
  ~OurLinks() {
    // The detail goes before the master it is linked to, and both before the database is closed
    // and the session deleted.
    for (TVuvCursor* c : {detail_, master_})
      if (c)
        if (auto own = c->UnregisterHandle()) own->Close();
    if (session_) session_->CloseDb();
    if (handle_ > 0) SessionList().DeleteSession(handle_);
  }
  bool ok() const { return ok_; }

  // The sum of the values of every listed contact; -1 when a list was out of order or short.
  std::int64_t lists() {
    TVuvRelation* p = master_->Relation();
    TVuvRelation* k = detail_->Relation();
    if (p->BeginRead(true) < 0) return -1;
    // Both tables stay locked for the whole run, so a failure on the second has to release the
    // first.
    if (k->BeginRead(true) < 0) {
      p->EndRead();
      return -1;
    }
    std::int64_t sum = 0, n = 0;
    bool ordered = true;
    AnsiString last, name;
    for (std::int32_t m = 1; m <= kMasters && ordered; ++m) {
      // Partners were written with the numbers 1 to 1000 in that order, so m walks the same
      // partners as the number bound on SQLite's side.
      if (detail_->SetLink(master_->TableHdl(), m, u"Kapcsolat[PartnerSzam]=Partner[Szam]", u"Nev") != 0) {
        ordered = false;
        break;
      }
      // Names start over with each partner; the empty string sorts before any of them, so the
      // first record passes the order check.
      last.clear();
      for (std::int16_t step = detail_->First(); step >= 0; step = detail_->Next()) {
        // A failed read ends this list early; the count then falls short of kDetails and the run
        // returns -1.
        if (detail_->GetRecord(record_.data()) != 0) break;
        std::int32_t v = 0;
        k->GetInt32(record_.data(), kKErtek, v);
        k->GetAnsiString(record_.data(), kKNev, name);
        if (name < last) ordered = false;
        last = name;
        sum += v;
        ++n;
      }
    }
    k->EndRead();
    p->EndRead();
    return ordered && n == kDetails ? sum : -1;
  }

 private:
  // In the lists above, Type 16 goes with columns filled through SetInt32, and Type 1 with text
  // columns, where Size is 30.
  struct Col {
    const char16_t* Name;
    std::int8_t Type;
    std::int32_t Size;
  };
  // Creates one empty table file and closes it again whether or not a step failed; the constructor
  // then opens the table through the catalog, by its name without the extension.
  static bool make(TVuvServices* Services, const String& File, std::initializer_list<Col> Columns, int Capacity) {
    TVuvBaseTable t(Services);
    t.SetFileName(File);
    t.SetLevel(6);
    t.SetCapacity(Capacity);
    bool ok = true;
    for (const Col& c : Columns) ok = ok && t.AddColumn(c.Name, c.Type, c.Size, 0, u"", u"") == 0;
    ok = ok && t.NewFile(Services->DataFileSystem(), nullptr, nullptr, nullptr) == 0;
    t.Close();
    return ok;
  }

  TVuvLocalSession* session_ = nullptr;
  std::int16_t handle_ = 0;
  TVuvRltnIdx partner_ = 0, contact_ = 0;
  TVuvCursor* master_ = nullptr;
  TVuvCursor* detail_ = nullptr;
  std::vector<std::uint8_t> record_;
  bool ok_ = false;
};

class PeerLinks {
 public:
  PeerLinks(const fs::path& File, const Rows& R) {
    db_ = peer::openMatched(File, kCacheKB);
    peer::exec(db_, "CREATE TABLE partner(szam INTEGER, nev TEXT)");
    peer::exec(db_, "CREATE TABLE kapcsolat(partner INTEGER, nev TEXT, ertek INTEGER)");
    // One transaction spans the inserts into both tables, so there is a single commit instead of
    // one per row.
    peer::exec(db_, "BEGIN");
    sqlite3_stmt* insP = peer::prepare(db_, "INSERT INTO partner VALUES(?, ?)");
    for (int i = 1; i <= kMasters; ++i) {
      const std::string nev = "Partner " + std::to_string(i);
      sqlite3_bind_int(insP, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text; nev is gone at the end of this pass while the
      // binding remains.
      sqlite3_bind_text(insP, 2, nev.c_str(), -1, SQLITE_TRANSIENT);
      ok_ = ok_ && sqlite3_step(insP) == SQLITE_DONE;
      sqlite3_reset(insP);
    }
    sqlite3_finalize(insP);
    sqlite3_stmt* insK = peer::prepare(db_, "INSERT INTO kapcsolat VALUES(?, ?, ?)");
    for (int i = 0; i < kDetails; ++i) {
      sqlite3_bind_int(insK, 1, R.owners[static_cast<std::size_t>(i)]);
      sqlite3_bind_text(insK, 2, R.names[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insK, 3, i);
      ok_ = ok_ && sqlite3_step(insK) == SQLITE_DONE;
      sqlite3_reset(insK);
    }
    sqlite3_finalize(insK);
    peer::exec(db_, "COMMIT");
    // Unique here, but not on the contacts below, where ten rows share each partner number.
    peer::exec(db_, "CREATE UNIQUE INDEX byszam ON partner(szam)");
    peer::exec(db_, "CREATE INDEX bypartner ON kapcsolat(partner)");
    // The index holds the partner only, so SQLite sorts the ten rows of each list by name while
    // stepping.
    list_ = peer::prepare(db_, "SELECT nev, ertek FROM kapcsolat WHERE partner = ? ORDER BY nev");
    ok_ = ok_ && list_;
  }
  ~PeerLinks() {
    // The statement has to be finalized first: sqlite3_close refuses a connection that still has
    // one.
    sqlite3_finalize(list_);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }

  std::int64_t lists() {
    peer::exec(db_, "BEGIN");
    std::int64_t sum = 0, n = 0, bytes = 0;
    for (int m = 1; m <= kMasters; ++m) {
      sqlite3_bind_int(list_, 1, m);
      while (sqlite3_step(list_) == SQLITE_ROW) {
        bytes += sqlite3_column_bytes(list_, 0);
        sum += sqlite3_column_int(list_, 1);
        ++n;
      }
      // A statement must be reset before its parameter can be bound again for the next partner.
      sqlite3_reset(list_);
    }
    peer::exec(db_, "COMMIT");
    // Keeps the reading of the name column from being optimised away, as bytes takes no part in
    // the result.
    benchmark::DoNotOptimize(bytes);
    return n == kDetails ? sum : -1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  bool ok_ = true;
};

void BM_CursorLinkDetailLists(benchmark::State& state) {
  // Declared first and so destroyed last, after both sides have closed their databases in it.
  const peer::ScratchDir dir("cursor_link_bench");
  const Rows rows;
  OurLinks ours(dir.path, rows);
  PeerLinks sqlite(dir.path / "linkek.db", rows);
  if (!ours.ok() || !sqlite.ok()) {
    state.SkipWithError("setting up the tables failed");
    return;
  }
  peer::Pairs pairs;
  for (auto _ : state) {
    double o = 0, p = 0;
    bool okOurs = false, okPeer = false;
    // kExpected is 10000 * 9999 / 2 = 49995000, so a contact missed, or listed twice in place of
    // another, shows up as a wrong sum or count.
    peer::timePair(pairs, o, p,
                   [&] { okOurs = ours.lists() == kExpected; },
                   [&] { okPeer = sqlite.lists() == kExpected; });
    if (!okOurs || !okPeer) {
      state.SkipWithError(okOurs ? "the SQLite side listed wrong rows" : "our side listed wrong rows");
      return;
    }
    pairs.add("detail_lists_1000_s", o, p);
    pairs.next();
  }
  pairs.report(state);
}

BENCHMARK(BM_CursorLinkDetailLists)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
