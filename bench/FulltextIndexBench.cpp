// Full-text indexing and search of 10^5 short Hungarian texts beside SQLite's FTS5 on the same
// texts in the same run. Both sides hold their index in memory (our items are kept in an
// ordered in-memory store; SQLite runs on an in-memory database, one transaction, prepared
// statements, every row consumed). Each iteration runs both sides; which runs first alternates.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvFulltextIndex.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlString.h"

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

Timing runOurs(const Corpus& C) {
  Timing T;
  static ZazOSFileSystem Files;
  GetPageManager()->RegisterClient(1, 40960);
  const auto Dir = std::filesystem::temp_directory_path() / "velorin_bench_ft";
  std::filesystem::create_directories(Dir);
  TVuvMemoryDictionary Dict;
  TVuvFulltextIndex Index(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &Files, 1), 6);
  Index.SetFileName(rtl::fromUtf8((Dir / "Szoveg!ft.tdbf").string()));
  Index.SetColumns({1});
  Index.SetDictionary(&Dict);
  Index.NewFile();
  auto Start = std::chrono::steady_clock::now();
  const auto N = static_cast<std::int32_t>(C.Texts.size());
  Index.Refresh(
      N,
      [&](std::int32_t R, TVuvBlobDataList& L) {
        TVuvBlobData D;
        D.FieldNo = 1;
        D.WideData = C.Texts[static_cast<std::size_t>(R - 1)];
        L.push_back(std::move(D));
        return true;
      },
      true);
  T.Index = secondsSince(Start);
  Start = std::chrono::steady_clock::now();
  for (const String& Q : C.Queries) {
    TVuvFulltextResult Result(N);
    Index.Search(Q, -1, Result);
    for (std::int32_t R = 1; R <= N; ++R) T.Hits += Result.IsIncluded(R);
  }
  T.Search = secondsSince(Start);
  Index.Close();
  GetPageManager()->UnregisterClient(1, 40960);
  return T;
}

Timing runSqlite(const Corpus& C) {
  Timing T;
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
               nullptr);
  auto Start = std::chrono::steady_clock::now();
  sqlite3_exec(Db, "CREATE VIRTUAL TABLE f USING fts5(t); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Ins = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO f(rowid, t) VALUES(?, ?)", -1, &Ins, nullptr);
  for (std::size_t I = 0; I < C.Utf8.size(); ++I) {
    sqlite3_bind_int64(Ins, 1, static_cast<sqlite3_int64>(I + 1));
    sqlite3_bind_text(Ins, 2, C.Utf8[I].data(), static_cast<int>(C.Utf8[I].size()), SQLITE_STATIC);
    sqlite3_step(Ins);
    sqlite3_reset(Ins);
  }
  sqlite3_finalize(Ins);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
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
  Timing Ours, Peer;
  int Iter = 0;
  for (auto _ : State) {
    Timing A, B;
    if (Iter++ % 2 == 0) {
      A = runOurs(C);
      B = runSqlite(C);
    } else {
      B = runSqlite(C);
      A = runOurs(C);
    }
    Ours.Index += A.Index;
    Ours.Search += A.Search;
    Ours.Hits = A.Hits;
    Peer.Index += B.Index;
    Peer.Search += B.Search;
    Peer.Hits = B.Hits;
  }
  State.counters["ours_index_s"] = Ours.Index / Iter;
  State.counters["sqlite_index_s"] = Peer.Index / Iter;
  State.counters["ours_search_s"] = Ours.Search / Iter;
  State.counters["sqlite_search_s"] = Peer.Search / Iter;
  State.counters["index_ratio"] = Ours.Index / Peer.Index;
  State.counters["search_ratio"] = Ours.Search / Peer.Search;
  State.counters["ours_hits"] = static_cast<double>(Ours.Hits);
  State.counters["sqlite_hits"] = static_cast<double>(Peer.Hits);
}
BENCHMARK(BM_FulltextIndexAndSearch)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
