// Full-text indexing and search of 10^5 short Hungarian texts beside SQLite's FTS5 on the same
// texts in the same run, both on disk: each side stores the texts in a table first, then
// builds its full-text index over them (timed as indexing) and searches 40 words and 40
// prefixes (timed as searching, every hit consumed). Each iteration runs both sides; which
// runs first alternates. Counters: the median seconds of each side and of the per-pair ratios.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

const char16_t* const kWords[] = {
    u"iktatás",  u"irat",     u"ügyirat",  u"határidő", u"kérelem",  u"válasz",   u"osztály",  u"hivatal",
    u"levél",    u"beérkező", u"kimenő",   u"szerződés", u"számla",  u"jegyzőkönyv", u"melléklet", u"ügyfél",
    u"dátum",    u"aláírás",  u"igazgató", u"vezető",   u"tárgy",    u"előzmény", u"utóirat",  u"fellebbezés",
    u"döntés",   u"határozat", u"végzés",  u"értesítés", u"meghívó", u"pályázat", u"támogatás", u"költségvetés",
    u"beszámoló", u"jelentés", u"könyvelés", u"pénzügy", u"személyzet", u"munkaügy", u"bérszámfejtés", u"leltár",
};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Corpus {
  std::vector<String> Texts;
  std::vector<std::string> Utf8;
  std::vector<String> Queries;
  std::vector<std::string> QueriesUtf8;
};

std::string utf8(const String& S) {
  std::string R;
  for (char16_t C : S) {
    if (C < 0x80) {
      R.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      R.push_back(static_cast<char>(0xC0 | (C >> 6)));
      R.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      R.push_back(static_cast<char>(0xE0 | (C >> 12)));
      R.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      R.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return R;
}

String number(std::uint32_t N) {
  String S;
  do S.insert(S.begin(), static_cast<char16_t>(u'0' + N % 10));
  while (N /= 10);
  return S;
}

const Corpus& corpus() {
  static const Corpus C = [] {
    Corpus R;
    std::uint32_t X = 12345;
    auto Next = [&X] { return X = X * 1103515245u + 12345u, (X >> 8); };
    for (int I = 0; I < 100000; ++I) {
      String T;
      const int N = 6 + static_cast<int>(Next() % 5);
      for (int W = 0; W < N; ++W) {
        if (W) T += u' ';
        if (Next() % 4 == 0)
          T += u"ügy" + number(Next() % 50000);  // a file number: many distinct words
        else
          T += kWords[Next() % kWordCount];
      }
      R.Texts.push_back(T);
      R.Utf8.push_back(utf8(T));
    }
    for (int I = 0; I < 40; ++I) R.Queries.push_back(kWords[I % kWordCount]);
    for (int I = 0; I < 40; ++I) R.Queries.push_back(String(kWords[I % kWordCount]).substr(0, 3) + u"*");
    for (const String& Q : R.Queries) R.QueriesUtf8.push_back("\"" + utf8(Q.substr(0, Q.find(u'*'))) + "\"" +
                                                              (Q.back() == u'*' ? "*" : ""));
    return R;
  }();
  return C;
}

struct Timing {
  double Index = 0, Search = 0;
  std::int64_t Hits = 0;
};

// A fresh folder for one side's files, under a folder of this process's own, so that runs at
// the same time do not empty each other's files.
std::filesystem::path benchRoot() {
  return std::filesystem::temp_directory_path() / ("velorin_bench_ft_" + std::to_string(getpid()));
}
std::filesystem::path benchDir(const char* Name) {
  const auto Dir = benchRoot() / Name;
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  return Dir;
}

// Our side: a directory database with the documents table (a record id and a wide subject)
// and the dictionary table (a wide keyword with an index, and a record id). The texts are
// stored first; indexing is the creation of the full-text index over them (its file beside
// the table, filled in batches of 10,000 words); searching goes through the table.
Timing runOurs(const Corpus& C) {
  Timing T;
  std::unique_ptr<TVuvSession> Owned = std::make_unique<TVuvLocalSession>();
  auto* S = static_cast<TVuvLocalSession*>(Owned.get());
  const std::int16_t Handle = SessionList().AddSession(Owned);
  S->Initialize(Handle);
  const auto Db = benchDir("ours") / "Iktato";
  S->CreateDatabase(dbtDbDirectory, String(Db.u16string()), tmlUnmanaged, temNone, u"");
  S->Catalog()->SetLocation(String(Db.u16string()));
  S->OpenDb();
  {
    TVuvBaseTable D(S->Services());
    D.SetFileName(u"Szotar.tdbt");
    D.SetLevel(6);
    D.AddColumn(u"Szo", 18, 60, 0, u"", u"");
    D.AddColumn(u"Azon", 9, 1, 0, u"", u"");
    D.NewFile(S->Services()->DataFileSystem(), nullptr, nullptr, nullptr);
    D.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr);
    D.Close();
    TVuvBaseTable I(S->Services());
    I.SetFileName(u"Irat.tdbt");
    I.SetLevel(6);
    I.AddColumn(u"Azon", 9, 1, 0, u"", u"");
    I.AddColumn(u"Targy", 18, 120, 0, u"", u"");
    I.NewFile(S->Services()->DataFileSystem(), nullptr, nullptr, nullptr);
    I.Close();
  }
  const TVuvRltnIdx Idx = S->Catalog()->OpenTable(u"Irat", u"", 15, true, false, false);
  auto* Table = dynamic_cast<TVuvBaseTable*>(S->Catalog()->GetRelation(Idx));
  TVuvAccessor* A = S->Catalog()->GetAccessor(Idx);
  Table->BeginWrite(true);
  for (const String& Text : C.Texts) {
    A->Append();
    A->SetAsStringW(2, Text, false);
    if (A->Post() != 0) std::abort();
  }
  Table->EndWrite();
  Table->Flush(1);
  auto Start = std::chrono::steady_clock::now();
  if (Table->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr) != 0) std::abort();
  Table->Flush(1);
  T.Index = secondsSince(Start);
  Start = std::chrono::steady_clock::now();
  TVuvFulltextResult Result(1);
  for (const String& Q : C.Queries) {
    if (Table->SearchFullText({}, Q, &Result, 0, nullptr) != 0) std::abort();
    const std::int32_t N = Result.MaxRecordCount();
    for (std::int32_t R = 1; R <= N; ++R) T.Hits += Result.IsIncluded(R);
  }
  T.Search = secondsSince(Start);
  S->CloseDb();
  SessionList().DeleteSession(Handle);
  return T;
}

// The peer: the same texts in a table on a file (page size 4096, the same cache, no journal,
// no sync), indexed by an FTS5 index over that table built in one step; prepared statements,
// every row consumed.
Timing runSqlite(const Corpus& C) {
  Timing T;
  sqlite3* Db = nullptr;
  sqlite3_open((benchDir("sqlite") / "iktato.db").string().c_str(), &Db);
  sqlite3_exec(Db, "PRAGMA page_size=4096; PRAGMA cache_size=-40960; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;",
               nullptr, nullptr, nullptr);
  sqlite3_exec(Db, "CREATE TABLE irat(id INTEGER PRIMARY KEY, targy TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO irat(id, targy) VALUES(?, ?)", -1, &Ins, nullptr);
  for (std::size_t I = 0; I < C.Utf8.size(); ++I) {
    sqlite3_bind_int64(Ins, 1, static_cast<sqlite3_int64>(I + 1));
    sqlite3_bind_text(Ins, 2, C.Utf8[I].data(), static_cast<int>(C.Utf8[I].size()), SQLITE_STATIC);
    sqlite3_step(Ins);
    sqlite3_reset(Ins);
  }
  sqlite3_finalize(Ins);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  auto Start = std::chrono::steady_clock::now();
  sqlite3_exec(Db,
               "BEGIN; CREATE VIRTUAL TABLE f USING fts5(targy, content='irat', content_rowid='id'); "
               "INSERT INTO f(f) VALUES('rebuild'); COMMIT",
               nullptr, nullptr, nullptr);
  T.Index = secondsSince(Start);
  Start = std::chrono::steady_clock::now();
  sqlite3_stmt* Sel = nullptr;
  sqlite3_prepare_v2(Db, "SELECT rowid FROM f WHERE f MATCH ?", -1, &Sel, nullptr);
  for (const std::string& Q : C.QueriesUtf8) {
    sqlite3_bind_text(Sel, 1, Q.data(), static_cast<int>(Q.size()), SQLITE_STATIC);
    while (sqlite3_step(Sel) == SQLITE_ROW) T.Hits += sqlite3_column_int64(Sel, 0) > 0;
    sqlite3_reset(Sel);
  }
  sqlite3_finalize(Sel);
  T.Search = secondsSince(Start);
  sqlite3_close(Db);
  return T;
}

void BM_FulltextIndexAndSearch(benchmark::State& State) {
  const Corpus& C = corpus();
  peer::Pairs Pairs;
  double OursHits = 0, PeerHits = 0;
  for (auto _ : State) {
    Timing A, B;
    peer::runPair(Pairs, [&] { A = runOurs(C); }, [&] { B = runSqlite(C); });
    Pairs.add("index_s", A.Index, B.Index);
    Pairs.add("search_s", A.Search, B.Search);
    Pairs.next();
    OursHits = static_cast<double>(A.Hits);
    PeerHits = static_cast<double>(B.Hits);
  }
  std::error_code Ignored;
  std::filesystem::remove_all(benchRoot(), Ignored);
  Pairs.report(State);
  State.counters["ours_hits"] = OursHits;
  State.counters["sqlite_hits"] = PeerHits;
}
BENCHMARK(BM_FulltextIndexAndSearch)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
