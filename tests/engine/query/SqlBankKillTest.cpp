// Workstations moving amounts between accounts through SQL transactions, killed (SIGKILL) at
// random moments while others go on: every table keeps the sum of its balances and its number
// of accounts, the committed transactions stay, and the tables check clean. Three writers and a
// reader of sums (the helper's bank commands) work on two tables of one database, a heap table
// and a B+-tree table, each with unique, plain and Hungarian-collated indexes and a memo; a
// transaction changes one table or both. Each killed station is started again at once; the
// round ends with every station killed together, and a fresh session checks the tables.
//
// A soak run, minutes long in a Debug build: it runs only when VELORIN_KILL_ROUNDS gives its
// number of rounds. VELORIN_KILL_SEED replays a run's choices (its seed is in the failure's
// trace); the kills still land wherever the stations are at that moment.

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/LocalSession.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAccounts = 40;
constexpr long long kOpening = 1000;
const std::vector<std::string> kTables{"Penztar", "Szamlak"};

// The rounds asked for by VELORIN_KILL_ROUNDS; 0 when it is not set.
int killRounds() {
  const char* env = std::getenv("VELORIN_KILL_ROUNDS");
  return env && std::atoi(env) > 0 ? std::atoi(env) : 0;
}

// The seed of the run's random choices: VELORIN_KILL_SEED when set, a fresh one otherwise.
unsigned killSeed() {
  const char* env = std::getenv("VELORIN_KILL_SEED");
  return env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
}

using Session = testsupport::LocalSession;

// A bank table: the record id (named so that the table's records live in a B+ tree when Tree),
// Szamla under a unique key, Egyenleg and Valt indexed, Nev under the Hungarian collation and
// the memo Megj.
void createBankTable(Session& S, const std::string& Name, bool Tree) {
  TVuvCatalog& c = *S->Catalog();
  TVuvColumnDefs columns;
  auto id = std::make_unique<TVuvRecordIdColumnDef>(Tree ? u"_XXX" : u"Azon", TVuvDataType::GetDataType(9, false, 6), 0,
                                                   u"");
  id->StartValue = 1;
  columns.Add(std::move(id));
  columns.Add(u"Szamla", TVuvDataType::GetDataType(16, false, 6), 0);
  columns.Add(u"Egyenleg", TVuvDataType::GetDataType(16, false, 6), 0);
  columns.Add(u"Valt", TVuvDataType::GetDataType(16, false, 6), 0);
  columns.Add(TVuvColumnDef::CreateStringColumnDef(
      u"Nev", TVuvDataType::GetStringType(1, true, 30, u"Hungarian", 6), coNullable, u"Hungarian"));
  columns.Add(TVuvColumnDef::CreateStringColumnDef(u"Megj", TVuvDataType::GetStringType(7, true, 0, u"", 6),
                                                   coNullable, u""));
  TVuvNamedDefs keys;
  auto primary = std::make_unique<TVuvCandidateKeyDef>(u"", u"", true);
  primary->AddColumnName(u"Szamla");
  keys.Add(std::move(primary));
  const String name = rtl::fromUtf8(Name);
  ASSERT_EQ(c.CreateTable(name, u"", temNone, u"", 6, 1000, columns, &keys, nullptr, nullptr, nullptr, rfmAll), 0)
      << S.error();
  const TVuvRltnIdx idx = c.AddTable(name, u"", 15, false);
  ASSERT_GT(idx, 0) << S.error();
  auto* table = dynamic_cast<TVuvBaseTable*>(c.GetRelation(idx));
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->CreateUserIndex(u"ByEgyenleg", u"Egyenleg", false, 0, nullptr), 0) << S.error();
  ASSERT_GE(table->CreateUserIndex(u"ByValt", u"Valt", false, 0, nullptr), 0) << S.error();
  ASSERT_GE(table->CreateUserIndex(u"ByNev", u"Nev", false, 0, nullptr), 0) << S.error();
  for (int account = 1; account <= kAccounts; ++account) {
    TVuvStatement insert(&c);
    const std::string text = "INSERT INTO " + Name + " (Szamla, Egyenleg, Valt, Nev) VALUES (" +
                             std::to_string(account) + ", " + std::to_string(kOpening) + ", 0, 'Ügyfél " +
                             std::to_string(account) + " Őrsé')";
    std::int32_t r = insert.SetText(rtl::fromUtf8(text));
    if (r >= 0) r = insert.Prepare();
    if (r >= 0) r = insert.Execute();
    ASSERT_EQ(r, 1) << text << ": " << S.error();
  }
}

// What a fresh session finds in a bank table: its rows by account, the check's findings, the
// accounts found twice and the rows counted through the account index.
struct Found {
  std::map<long long, std::pair<long long, long long>> accounts;  // Szamla -> Egyenleg, Valt
  std::vector<std::string> findings, twice;
  long long sum = 0, changes = 0, rows = 0, indexed = -1;
};

std::map<std::string, Found> openAndRead(const String& Location, TVuvDatabaseType Kind, const fs::path& Container) {
  std::map<std::string, Found> out;
  Session s;
  s->Catalog()->SetLocation(Location);
  EXPECT_EQ(s->OpenDb(), 0) << s.error();
  TVuvCatalog& c = *s->Catalog();
  for (const std::string& name : kTables) {
    Found& f = out[name];
    const TVuvRltnIdx idx = c.FindRltnIdx(rtl::fromUtf8(name));
    EXPECT_GT(idx, 0) << name << ": " << s.error();
    if (idx <= 0) continue;
    TVuvAccessor& a = *c.GetAccessor(idx);
    EXPECT_EQ(c.GetRelation(idx)->BeginRead(true), 0);
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
      AnsiString account, balance, changes;
      a.GetAsString(2, account);
      a.GetAsString(3, balance);
      a.GetAsString(4, changes);
      const long long key = std::stoll(account);
      const std::pair<long long, long long> row{std::stoll(balance), std::stoll(changes)};
      if (!f.accounts.emplace(key, row).second) f.twice.push_back(name + " " + account);
      f.sum += row.first;
      f.changes += row.second;
      ++f.rows;
    }
    c.GetRelation(idx)->EndRead();
    TVuvStatement count(&c);
    std::int32_t r = count.SetText(rtl::fromUtf8("SELECT COUNT(*) FROM " + name + " WHERE Szamla BETWEEN 1 AND " +
                                                 std::to_string(kAccounts)));
    if (r >= 0) r = count.Prepare();
    if (r >= 0) r = count.Execute();
    EXPECT_GE(r, 0) << s.error();
    if (TVuvRelation* result = c.GetRelation(count.ResultRltnIdx()); r >= 0 && result != nullptr) {
      TVuvAccessor reader(result, u"bank");
      EXPECT_EQ(result->BeginRead(true), 0);
      AnsiString text;
      if (reader.First() == 0) reader.GetAsString(1, text);
      result->EndRead();
      f.indexed = text.empty() ? -1 : std::stoll(text);
    }
    for (const std::string& each : testsupport::checkFindings(s, c, idx)) f.findings.push_back(name + " " + each);
  }
  EXPECT_EQ(s->CloseDb(), 0);
  if (Kind == dbtSingleFile) {
    ZazCompoundFileIntf container(String(Container.u16string()));
    EXPECT_EQ(container.PerformCheck(), 0) << "the container";
  }
  return out;
}

class SqlBankKill : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { query::RegisterQueryLanguages(); }
};

// One workstation of a round: its process, what it said and whether it still runs.
struct Station {
  std::unique_ptr<HelperProcess> p;
  bool writer = true, alive = true;
  int lines = 0, number = 0;
  char last = 0;
  std::map<std::string, long long> lastChanges;  // a reader's last Valt sum per table
};

TEST_P(SqlBankKill, KilledWorkstationsLeaveEveryTableBalancedWithItsCommittedTransfers) {
  const int rounds = killRounds();
  if (rounds == 0) GTEST_SKIP() << "a soak run: set VELORIN_KILL_ROUNDS to run it";
  const bool singleFile = GetParam();
  const fs::path dir = testsupport::testDir(singleFile ? "bank1_" : "bank_");
  const fs::path container = dir / "Bank.tdbd";
  const String location = singleFile ? String(container.u16string()) : String((dir / "Bank").u16string());
  const TVuvDatabaseType kind = singleFile ? dbtSingleFile : dbtDbDirectory;
  {
    Session s;
    ASSERT_EQ(s->CreateDatabase(kind, location, tmlManaged, temNone, u""), 0) << s.error();
    s->Catalog()->SetLocation(location);
    ASSERT_EQ(s->OpenDb(), 0) << s.error();
    createBankTable(s, kTables[0], false);
    if (HasFatalFailure()) return;
    createBankTable(s, kTables[1], true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(s->CloseDb(), 0);
  }
  const unsigned seed = killSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::map<std::string, long long> changes;  // the Valt sum of each table after the last round
  std::map<std::string, std::map<int, long long>> least;  // confirmed changes of each account
  std::vector<std::string> events;  // commits and kills in the order the test saw them
  long long committed = 0, refused = 0, sums = 0, busy = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<Station>> stations;
    std::map<std::string, long long> committedIn;  // transactions confirmed per table
    int writersKilled = 0, restartsLeft = 3 + static_cast<int>(rng() % 4);
    // A station logs in to the database; a log-in that found the tables locked by the others
    // for longer than the engine waits is tried again, as its user would.
    auto open = [&](bool Writer) -> Station* {
      auto st = std::make_unique<Station>();
      st->writer = Writer;
      st->number = static_cast<int>(stations.size()) + 1;
      for (int attempt = 1;; ++attempt) {
        st->p = std::make_unique<HelperProcess>();
        const std::string answer =
            st->p->call("bankopen " + rtl::toUtf8(location) + " " + kTables[0] + "," + kTables[1]);
        if (answer == "ok") break;
        if (answer.rfind("err -104 ", 0) != 0 || attempt == 3) {
          ADD_FAILURE() << "log-in: " << answer;
          return nullptr;
        }
        ++busy;
      }
      stations.push_back(std::move(st));
      return stations.back().get();
    };
    auto begin = [&](Station& St) {
      St.p->send(St.writer ? "banktransfers " + std::to_string(rng()) + " " + std::to_string(kAccounts) : "banksums");
    };
    for (int k = 0; k < 4; ++k)
      if (!open(k < 3)) return;
    for (auto& st : stations) begin(*st);
    auto take = [&](Station& St, const std::string& Line) {
      ++St.lines;
      St.last = Line[0];
      std::istringstream in(Line.substr(std::min<std::size_t>(2, Line.size())));
      if (St.writer && Line[0] == 'c') {
        long long n = 0;
        std::string which;
        in >> n >> which;
        std::istringstream list(which);
        for (std::string t; std::getline(list, t, ',');) ++committedIn[kTables[static_cast<std::size_t>(std::stoi(t) - 1)]];
        for (std::string move; in >> move;) {
          const std::size_t a = move.find(':'), b = move.find(':', a + 1), c = move.find(':', b + 1);
          ++least[move.substr(0, a)][std::stoi(move.substr(a + 1, b - a - 1))];
          ++least[move.substr(0, a)][std::stoi(move.substr(b + 1, c - b - 1))];
        }
        events.push_back("station " + std::to_string(St.number) + ": " + Line);
        ++committed;
      } else if (St.writer && Line[0] == 'a') {
        ++refused;
      } else if (!St.writer && Line[0] == 's') {
        std::size_t table = 0;
        long long sum = 0, valt = 0, rows = 0;
        in >> table >> sum >> valt >> rows;
        const std::string& name = kTables.at(table - 1);
        EXPECT_EQ(sum, kAccounts * kOpening) << name << ": " << Line;
        EXPECT_EQ(rows, kAccounts) << name << ": " << Line;
        EXPECT_GE(valt, St.lastChanges[name]) << name << ": the changes went back";
        St.lastChanges[name] = valt;
        ++sums;
      } else if (!St.writer && Line[0] == 'b') {
        ++busy;
      } else {
        ADD_FAILURE() << (St.writer ? "writer: " : "reader: ") << Line;
      }
    };
    auto kill = [&](Station& St) {
      St.p->kill();
      St.alive = false;
      for (std::string line; St.p->lineNow(line);)
        if (line.size() > 2 && line[1] == ' ') take(St, line);
      events.push_back("kill station " + std::to_string(St.number));
      if (St.writer) ++writersKilled;
      // A killed station is started again at once: its log-in clears the dead one's locks,
      // which the others would otherwise wait for until their lock waits run out.
      if (Station* again = open(St.writer)) begin(*again);
    };
    // Each kill comes after a random number of lines; after it, the stations left must go on
    // (a commit more when a writer is left) before the next one is killed.
    int nextKillAt = 1 + static_cast<int>(rng() % 30);
    long long commitsAtKill = committed;
    for (;;) {
      std::vector<pollfd> fds;
      for (auto& st : stations)
        if (st->alive) fds.push_back(pollfd{st->p->outputFd(), POLLIN, 0});
      if (fds.empty()) break;
      // A guard against a hung station, not a pause: lines arrive as the stations work.
      ASSERT_GT(::poll(fds.data(), fds.size(), 120000), 0) << "no station made progress";
      int lines = 0;
      bool writerAlive = false;
      for (auto& st : stations) {
        std::string line;
        while (st->alive && st->p->lineNow(line)) take(*st, line);
        if (st->alive && st->p->ended()) FAIL() << (st->writer ? "a writer" : "the reader") << " died by itself";
        lines += st->lines;
        writerAlive = writerAlive || (st->alive && st->writer);
      }
      if (HasFailure()) return;
      if (lines >= nextKillAt && (!writerAlive || committed > commitsAtKill)) {
        std::vector<Station*> alive;
        for (auto& st : stations)
          if (st->alive) alive.push_back(st.get());
        if (restartsLeft-- > 0) {
          kill(*alive[rng() % alive.size()]);
        } else {
          // The last kill takes every station at once.
          for (Station* st : alive) {
            st->p->kill();
            st->alive = false;
          }
          for (Station* st : alive) {
            for (std::string line; st->p->lineNow(line);)
              if (line.size() > 2 && line[1] == ' ') take(*st, line);
            if (st->writer) ++writersKilled;
          }
          events.push_back("kill all");
        }
        nextKillAt = lines + 1 + static_cast<int>(rng() % 30);
        commitsAtKill = committed;
      }
    }

    events.push_back("round " + std::to_string(round) + " checked");
    const std::map<std::string, Found> found = openAndRead(location, kind, container);
    for (const std::string& name : kTables) {
      SCOPED_TRACE(name);
      const Found& f = found.at(name);
      EXPECT_EQ(f.findings, std::vector<std::string>{});
      EXPECT_EQ(f.twice, std::vector<std::string>{});
      EXPECT_EQ(f.rows, kAccounts);
      EXPECT_EQ(f.indexed, kAccounts);
      EXPECT_EQ(f.sum, kAccounts * kOpening);
      for (int account = 1; account <= kAccounts; ++account) EXPECT_EQ(f.accounts.count(account), 1u) << account;
      // Each transaction raised two rows' Valt in each table it changed: every confirmed one
      // is there, and at most the one each killed writer was committing besides.
      const long long before = changes[name];
      EXPECT_GE(f.changes, before + 2 * committedIn[name]);
      EXPECT_LE(f.changes, before + 2 * (committedIn[name] + writersKilled));
      EXPECT_EQ(f.changes % 2, 0);
      for (const auto& [account, confirmed] : least[name]) {
        const auto row = f.accounts.find(account);
        if (row == f.accounts.end() || row->second.second >= confirmed) continue;
        std::string seen;
        for (const std::string& e : events)
          if (e.find(" " + name + ":" + std::to_string(account) + ":") != std::string::npos ||
              e.find(":" + std::to_string(account) + ":u") != std::string::npos ||
              e.find(":" + std::to_string(account) + ":r") != std::string::npos || e.rfind("kill", 0) == 0 || e.rfind("round", 0) == 0)
            seen += "\n  " + e;
        ADD_FAILURE() << "account " << account << " of " << name << " shows " << row->second.second << " changes of "
                      << confirmed << " confirmed" << seen;
      }
      changes[name] = f.changes;
    }
    std::fprintf(stderr, "[ bank ] round %d of %d done\n", round, rounds);
    if (HasFailure()) break;
  }
  std::printf("[ bank ] %d rounds: %lld transactions committed, %lld refused and undone, %lld sums read, %lld "
              "selects refused by the writers' locks\n",
              rounds, committed, refused, sums, busy);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlBankKill, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "SingleFile" : "Directory";
                         });

}  // namespace
