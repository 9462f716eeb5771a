#pragma once
// Statements run by the engine and by SQLite over the same rows, for the differential tests:
// SQLite's rows and ours as rows of texts written alike (numbers of float columns as "%.6g",
// dates as ISO texts), the texts of a statement for both sides, and a short listing of rows
// for failure messages.

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/query/SelectFixture.h"

namespace selecttest {

// A statement's text on both sides: the engine's and SQLite's.
struct Pair {
  std::string ours, lite;
};
inline Pair same(const std::string& S) { return {S, S}; }
inline Pair operator+(const Pair& A, const Pair& B) { return {A.ours + B.ours, A.lite + B.lite}; }
inline Pair operator+(const Pair& A, const std::string& B) { return {A.ours + B, A.lite + B}; }
inline Pair operator+(const std::string& A, const Pair& B) { return {A + B.ours, A + B.lite}; }

// An SQLite database in memory beside the engine's tables.
class SqliteOracle {
 public:
  SqliteOracle() { EXPECT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK); }
  ~SqliteOracle() { sqlite3_close(lite_); }
  SqliteOracle(const SqliteOracle&) = delete;
  SqliteOracle& operator=(const SqliteOracle&) = delete;

  // Runs SQL in SQLite, which must take it: the number of rows it changed.
  int lite(const std::string& Sql) {
    char* error = nullptr;
    const int r = sqlite3_exec(lite_, Sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    EXPECT_EQ(r, SQLITE_OK) << Sql << ": " << message;
    return sqlite3_changes(lite_);
  }

  // Whether SQLite refuses the statement.
  bool liteRefuses(const std::string& Sql) { return sqlite3_exec(lite_, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK; }

  // A number as "%.6g", a whole one below 2^53 in full (as a whole number's column writes it);
  // a negative zero is zero.
  static std::string number(double V) {
    if (V == 0) V = 0;
    char b[64];
    if (V == std::floor(V) && std::fabs(V) < 9007199254740992.0) std::snprintf(b, sizeof b, "%.0f", V);
    else std::snprintf(b, sizeof b, "%.6g", V);
    return b;
  }

  // A value for a named parameter of SQLite's statement (":a"): null, a whole number or a text.
  struct Bound {
    std::string name;
    std::optional<std::int64_t> number;
    std::optional<std::string> text;  // used when number is empty; null when both are
  };

  // SQLite's rows; a parameter :p1 in the text is bound to Param.
  Rows liteRows(const std::string& Sql, int Param = 0) { return liteRows(Sql, std::vector<Bound>{{":p1", Param, {}}}); }

  // SQLite's rows with the parameters the text names bound to Values (others are left null).
  Rows liteRows(const std::string& Sql, const std::vector<Bound>& Values) {
    Rows out;
    sqlite3_stmt* s = prepared(Sql, Values);
    if (s == nullptr) return out;
    int step = SQLITE_OK;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(s, c))); break;
          case SQLITE_FLOAT: row.push_back(number(sqlite3_column_double(s, c))); break;
          default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
        }
      }
      out.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) ADD_FAILURE() << "SQLite failed: " << Sql << ": " << sqlite3_errmsg(lite_);
    sqlite3_finalize(s);
    return out;
  }

  // Runs a write with its parameters bound, which SQLite must take: the number of rows it
  // changed.
  int lite(const std::string& Sql, const std::vector<Bound>& Values) {
    sqlite3_stmt* s = prepared(Sql, Values);
    if (s == nullptr) return -1;
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    const int r = sqlite3_finalize(s);
    EXPECT_EQ(r, SQLITE_OK) << Sql << ": " << sqlite3_errmsg(lite_);
    return r == SQLITE_OK ? sqlite3_changes(lite_) : -1;
  }

  // Our rows of the relation R with the numbers of float columns and the dates written as
  // SQLite's are.
  static Rows writtenAlike(Rows Ours, TVuvRelation* R) {
    if (R == nullptr) return Ours;
    for (auto& row : Ours)
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::int16_t type = R->GetColumnDef(static_cast<std::int16_t>(c + 1))->ColumnType();
        if (row[c] != "NULL" && type == ctFloat) {
          std::string t = row[c];
          std::replace(t.begin(), t.end(), ',', '.');
          row[c] = number(std::strtod(t.c_str(), nullptr));
        }
        if (row[c] != "NULL" && type == ctDate) row[c] = isoDate(row[c]);
      }
    return Ours;
  }

  // A date as this side writes it ("2021.01.04." or "04.01.2021"), as an ISO text.
  static std::string isoDate(const std::string& Text) {
    std::vector<std::string> parts(1);
    for (char ch : Text) {
      if (ch >= '0' && ch <= '9') parts.back() += ch;
      else if (!parts.back().empty()) parts.emplace_back();
    }
    if (parts.back().empty()) parts.pop_back();
    if (parts.size() != 3) return Text;
    if (parts[0].size() != 4) std::swap(parts[0], parts[2]);
    char b[64];
    std::snprintf(b, sizeof b, "%s-%02d-%02d", parts[0].c_str(), std::atoi(parts[1].c_str()), std::atoi(parts[2].c_str()));
    return b;
  }

  // The first rows, one a line, for a failure message.
  static std::string show(const Rows& R) {
    std::ostringstream o;
    for (std::size_t i = 0; i < R.size() && i < 12; ++i) {
      o << "  (";
      for (std::size_t c = 0; c < R[i].size(); ++c) o << (c ? ", " : "") << R[i][c];
      o << ")\n";
    }
    if (R.size() > 12) o << "  ... " << R.size() << " rows\n";
    return o.str();
  }

  static int envInt(const char* Name, int Default) {
    const char* v = std::getenv(Name);
    return v != nullptr && *v != 0 ? std::atoi(v) : Default;
  }

  sqlite3* lite_ = nullptr;

 private:
  // The statement prepared with Values bound, or nullptr (a failure recorded) when SQLite
  // refuses it.
  sqlite3_stmt* prepared(const std::string& Sql, const std::vector<Bound>& Values) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(lite_, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused: " << Sql << ": " << sqlite3_errmsg(lite_);
      sqlite3_finalize(s);
      return nullptr;
    }
    for (const Bound& v : Values) {
      const int p = sqlite3_bind_parameter_index(s, v.name.c_str());
      if (p <= 0) continue;
      if (v.number) sqlite3_bind_int64(s, p, *v.number);
      else if (v.text) sqlite3_bind_text(s, p, v.text->c_str(), static_cast<int>(v.text->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(s, p);
    }
    return s;
  }
};

}  // namespace selecttest
