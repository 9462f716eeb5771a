// The helper's bank commands: a workstation moving amounts between the accounts of a database's
// tables through SQL inside transactions, or one reading the tables' sums, until it is killed.
// A bank table has the columns Szamla (the account, unique), Egyenleg (the balance), Valt (the
// number of changes the row has had), Nev (a name) and Megj (a memo); the tests make them.
//   bankopen <location> <tables>: opens the database and the comma-separated tables; "ok"
//   banktransfers <seed> <accounts>: transactions for ever. Each takes one or two of the tables
//     (in their order) and moves an amount between two accounts of each, raising both rows'
//     Valt by one: by two UPDATEs, or by copying the receiving row under a spare account number
//     (INSERT ... SELECT), deleting it and renumbering the copy. It says "c <n> <tables>
//     <moves>" once transaction n is committed (<tables> the numbers, from 1, of the tables it
//     changed, joined by ","; each move <table>:<from>:<to>:<u for an update, r for a rewrite>),
//     "a <n> <code>" when it was refused and undone (a new one is drawn), and ends
//     with "x <n> <text>" when a statement answered what it should not have
//   banksums: for ever, one SELECT of SUM(Egyenleg), SUM(Valt) and COUNT(*) per table, saying
//     "s <table number> <sum> <changes> <rows>" for each, "b <table number> <code>" when the
//     table stayed locked by the writers (it is tried again), or "x <text>" when a select failed
//   banksql <statement>: executes the rest of the line; answers "ok <result>" and, for a
//     statement with a result, "|" and each column of each of its first 50 rows joined by ";"
//     ("NULL" for null), "err <code> <message>", or "err row <n> <code> <message>" when row n of
//     the result could not be calculated
//   bankclose: closes the database

#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvValues.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/helper/HelperCommands.h"

namespace {

TVuvLocalSession* session = nullptr;
std::int16_t sessionHandle = 0;
std::vector<std::string> tables;

void say(const std::string& Line) { std::cout << Line << std::endl; }

void closeBank() {
  if (!session) return;
  session->CloseDb();
  SessionList().DeleteSession(sessionHandle);
  session = nullptr;
  tables.clear();
}

std::string failure(std::int32_t Result) {
  return std::to_string(Result) + " " + rtl::toUtf8(session->Services()->LastErrorMsg());
}

// Sets, prepares and executes one statement: its answer (rows changed, or a negative code).
std::int32_t execute(TVuvStatement& S, const std::string& Text) {
  std::int32_t r = S.SetText(rtl::fromUtf8(Text));
  if (r >= 0) r = S.Prepare();
  if (r >= 0) r = S.Execute();
  return r;
}

// A memo text of the given length with the letters this program's users write.
std::string memoText(std::mt19937& Rng) {
  static const std::string kLetters[] = {"á", "é", "í", "ó", "ö", "ő", "ú", "ü", "ű", "Ő", "a", "z", " ", "7"};
  const std::size_t length = Rng() % 4 == 0 ? Rng() % 3000 : Rng() % 40;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += kLetters[Rng() % std::size(kLetters)];
  return text;
}

// One move of Amount from account From to account To of Table, both rows' Valt raised: the
// statements' failure ("" when each changed the one row it should, else why not) and the code
// of a refusal (0 when the statements were only wrong, not refused).
std::string moveAmount(const std::string& Table, int From, int To, int Amount, std::mt19937& Rng, std::int32_t& Code,
                       std::string& Moves) {
  const std::string memo = memoText(Rng);
  Moves += " " + Table + ":" + std::to_string(From) + ":" + std::to_string(To);
  std::vector<std::string> steps{"UPDATE " + Table + " SET Egyenleg = Egyenleg - " + std::to_string(Amount) +
                                 ", Valt = Valt + 1 WHERE Szamla = " + std::to_string(From)};
  if (Rng() % 3 != 0) {
    steps.push_back("UPDATE " + Table + " SET Egyenleg = Egyenleg + " + std::to_string(Amount) +
                    ", Valt = Valt + 1, Megj = '" + memo + "' WHERE Szamla = " + std::to_string(To));
    Moves += ":u";
  } else {
    Moves += ":r";
    // The receiving row is written anew: its copy under a spare number, the row deleted, the
    // copy given the row's number back.
    const std::string spare = std::to_string(To + 1000000);
    steps.push_back("INSERT INTO " + Table + " (Szamla, Egyenleg, Valt, Nev, Megj) SELECT " + spare +
                    ", Egyenleg + " + std::to_string(Amount) + ", Valt + 1, Nev, '" + memo + "' FROM " + Table +
                    " WHERE Szamla = " + std::to_string(To));
    steps.push_back("DELETE FROM " + Table + " WHERE Szamla = " + std::to_string(To));
    steps.push_back("UPDATE " + Table + " SET Szamla = " + std::to_string(To) + " WHERE Szamla = " + spare);
  }
  for (const std::string& step : steps) {
    TVuvStatement s(session->Catalog());
    const std::int32_t r = execute(s, step);
    if (r < 0) {
      Code = r;
      return failure(r) + " in " + step.substr(0, 60);
    }
    if (r != 1) return std::to_string(r) + " rows in " + step.substr(0, 60);
  }
  return "";
}

std::string transfers(std::istringstream& In) {
  unsigned seed = 0;
  int accounts = 0;
  In >> seed >> accounts;
  if (accounts < 2 || tables.empty()) return "err 0 no accounts";
  std::mt19937 rng(seed);
  TVuvCatalog& c = *session->Catalog();
  for (long long n = 0;; ++n) {
    // One table, or two in their order (the order every writer locks them in).
    std::vector<std::size_t> chosen{rng() % tables.size()};
    if (tables.size() > 1 && rng() % 3 == 0) {
      const std::size_t other = rng() % tables.size();
      if (other > chosen[0]) chosen.push_back(other);
      else if (other < chosen[0]) chosen.insert(chosen.begin(), other);
    }
    std::int32_t code = c.BeginTransaction();
    std::string wrong = code < 0 ? failure(code) : "", moves;
    for (std::size_t t : chosen) {
      if (!wrong.empty()) break;
      const int from = 1 + static_cast<int>(rng() % static_cast<unsigned>(accounts));
      const int to = 1 + static_cast<int>((from + rng() % static_cast<unsigned>(accounts - 1)) % static_cast<unsigned>(accounts));
      wrong = moveAmount(tables[t], from, to, 1 + static_cast<int>(rng() % 500), rng, code, moves);
    }
    if (wrong.empty()) {
      code = c.EndTransaction(true);
      if (code >= 0) {
        std::string which;
        for (std::size_t t : chosen) which += (which.empty() ? "" : ",") + std::to_string(t + 1);
        say("c " + std::to_string(n) + " " + which + moves);
        continue;
      }
      wrong = failure(code);
    }
    if (code >= 0) return "x " + std::to_string(n) + " " + wrong;
    c.EndTransaction(false);
    say("a " + std::to_string(n) + " " + std::to_string(-code));
  }
}

// The first row of the statement's result, each column as a whole number.
bool firstRow(TVuvStatement& S, std::vector<long long>& Values) {
  TVuvRelation* r = S.Catalog()->GetRelation(S.ResultRltnIdx());
  if (r == nullptr || r->BeginRead(true) < 0) return false;
  TVuvAccessor reader(r, u"bank");
  const bool found = reader.First() == 0;
  for (std::int16_t column = 1; found && column <= r->ColumnCount(); ++column) {
    String text;
    reader.GetAsString(column, text);
    Values.push_back(text.empty() ? -1 : std::stoll(rtl::toUtf8(text)));
  }
  r->EndRead();
  return found;
}

std::string sums() {
  for (;;) {
    for (std::size_t t = 0; t < tables.size(); ++t) {
      TVuvStatement s(session->Catalog());
      const std::int32_t r =
          execute(s, "SELECT SUM(Egyenleg), SUM(Valt), COUNT(*) FROM " + tables[t]);
      std::vector<long long> row;
      if (r == flat::errTableLocked) {
        say("b " + std::to_string(t + 1) + " " + std::to_string(-r));
        continue;
      }
      if (r < 0) return "x " + failure(r);
      if (!firstRow(s, row) || row.size() != 3) return "x no row of sums from " + tables[t];
      say("s " + std::to_string(t + 1) + " " + std::to_string(row[0]) + " " + std::to_string(row[1]) + " " +
          std::to_string(row[2]));
    }
  }
}

std::string statement(std::istringstream& In) {
  std::string text;
  std::getline(In, text);
  TVuvStatement s(session->Catalog());
  const std::int32_t r = execute(s, text.empty() ? text : text.substr(1));
  if (r < 0) return "err " + failure(r);
  std::string answer = "ok " + std::to_string(r);
  TVuvRelation* result = s.ResultRltnIdx() > 0 ? s.Catalog()->GetRelation(s.ResultRltnIdx()) : nullptr;
  if (result == nullptr || result->BeginRead(true) < 0) return answer;
  TVuvAccessor reader(result, u"bank");
  if (s.ResultIndexNo() >= 0) reader.SetAccess(static_cast<TVuvSortNo>(s.ResultIndexNo()), false);
  int rows = 0;
  try {
    for (std::int16_t step = reader.First(); step == 0 && rows < 50; step = reader.Next(), ++rows) {
      answer += " |";
      for (std::int16_t column = 1; column <= result->ColumnCount(); ++column) {
        const TVuvDataType* type = TVuvDataType::GetVariableType(result->GetColumnDef(column)->DataType);
        TVuvDataValue v;
        TVuvDataType::InitValue(v);
        reader.GetValue(column, v, type);
        String value = u"NULL";
        if (!type->IsNull(v)) type->ConvertToString(v, value);
        type->DoneValue(v);
        answer += (column > 1 ? ";" : "") + rtl::toUtf8(value);
      }
    }
  } catch (const EVuvEngine& e) {
    // A row that cannot be calculated ends the reading (its lock let go) with its error.
    answer = "err row " + std::to_string(rows + 1) + " " + std::to_string(e.Code()) + " " + rtl::toUtf8(e.Message());
  }
  result->EndRead();
  return answer;
}

std::string run(const std::string& Command, std::istringstream& In) {
  if (Command == "bankopen") {
    std::string location, names;
    In >> location >> names;
    closeBank();
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session = static_cast<TVuvLocalSession*>(owned.get());
    sessionHandle = SessionList().AddSession(owned);
    session->Initialize(sessionHandle);
    session->Catalog()->SetLocation(rtl::fromUtf8(location));
    const std::int16_t r = session->OpenDb();
    if (r < 0) return "err " + failure(r);
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      TVuvRltnIdx idx = session->Catalog()->FindRltnIdx(rtl::fromUtf8(name));
      if (idx <= 0) idx = session->Catalog()->TryOpenTable(rtl::fromUtf8(name), u"", 15, true, false);
      if (idx <= 0) return "err " + failure(idx);
      tables.push_back(name);
    }
    return "ok";
  }
  if (!session) return "err 0 no database";
  if (Command == "banktransfers") return transfers(In);
  if (Command == "banksums") return sums();
  if (Command == "banksql") return statement(In);
  if (Command == "bankclose") {
    closeBank();
    return "ok";
  }
  return "err 0 unknown command " + Command;
}

[[maybe_unused]] const bool registered = registerHelperCommands({"bank", run, closeBank});

}  // namespace
