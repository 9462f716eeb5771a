// Random and damaged SQL texts through every entry point of the SQL parser: statements, a
// calculation's expression, a filter's condition, a factor, a data type and a column
// definition; the SQL text of each tree (and of a copy) is taken too. Every text must end in a
// tree or in a parse error (ESqlParser) or another engine error; any other exception, a crash
// or a sanitizer report is a fault. The texts are random
// token and character soups, valid texts with a few mutations, and deeply nested ones.
//
//   fuzz_sql [--cases N] [--seconds S] [--seed BASE] [--case SEED]
//
// The ctest entry runs 10,000 cases; VELORIN_FUZZ_SECONDS or --seconds runs longer. --case SEED
// runs one case and prints its text. The run prints the longest time one case took and the
// longest single parse (one text through one entry point).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvExpression.h"
#include "engine/query/VuvSqlCommand.h"
#include "engine/query/VuvSqlParser.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/query/SqlTextGenerator.h"
#include "tests/fuzz/FuzzHarness.h"

namespace {

using Rng = std::mt19937_64;

const char16_t* const kPieces[] = {
    u"SELECT", u"FROM", u"WHERE", u"AND", u"OR", u"NOT", u"(", u")", u",", u";", u"*", u".", u"=", u"<>", u"<=",
    u">", u"+", u"-", u"/", u"%", u"||", u"|", u"!", u"!=", u"?", u":p", u":", u"'x'", u"''", u"'", u"\"", u"\"N\"",
    u"[a]", u"[", u"]", u"$", u"$x", u"1", u"1.5", u"1e", u"1e+", u"01.04.2014", u"12:30", u"1_2", u"3-1",
    u"99999999999999999999", u"CASE", u"WHEN", u"THEN", u"ELSE", u"END", u"IN", u"BETWEEN", u"LIKE", u"ESCAPE",
    u"IS", u"NULL", u"EXISTS", u"ANY", u"ALL", u"CONTAINS", u"COUNT", u"TRIM", u"LEADING", u"BOTH", u"SUBSTRING",
    u"FOR", u"EXTRACT", u"year", u"CAST", u"AS", u"VARCHAR", u"AUTOINC", u"ENUM", u"LINK", u"CURRENTRECORDID",
    u"NOW", u"ABS", u"ROUND", u"STR", u"Year", u"LeftStr", u"NewGuid", u"DATE", u"TIME", u"TIMESTAMP", u"TRUE",
    u"DAT", u"TOP", u"DISTINCT", u"GROUP", u"BY", u"HAVING", u"ORDER", u"DESC", u"UNION", u"INTERSECT", u"EXCEPT",
    u"CORRESPONDING", u"JOIN", u"LEFT", u"ON", u"INSERT", u"INTO", u"VALUES", u"UPDATE", u"SET", u"DELETE",
    u"CREATE", u"TABLE", u"INDEX", u"UNIQUE", u"ALTER", u"ADD", u"DROP", u"RENAME", u"TO", u"MODIFY", u"COLUMN",
    u"CONSTRAINT", u"PRIMARY", u"KEY", u"FOREIGN", u"REFERENCES", u"CHECK", u"LEVEL", u"ENCRYPTION", u"PASSWORD",
    u"COLLATE", u"FULLTEXTINDEX", u"DICTIONARY", u"--", u"/*", u"*/", u"//", u"\n", u"\r\n", u"ő", u"õ", u"Ω",
    u"N", u"NEV", u"T", u"T.a", u"\t", u"\xD800", u"\x00"};

std::uint64_t below(Rng& R, std::uint64_t N) { return N == 0 ? 0 : R() % N; }

String randomText(Rng& R) {
  String s;
  for (int n = static_cast<int>(1 + below(R, 40)); n > 0; --n) {
    if (below(R, 6) == 0) s += static_cast<char16_t>(below(R, 2) ? below(R, 128) : below(R, 0x10000));
    else s += kPieces[below(R, std::size(kPieces))];
    if (below(R, 3)) s += u' ';
  }
  return s;
}

String validText(Rng& R) {
  sqltest::TextGenerator g(static_cast<std::uint32_t>(R()));
  switch (below(R, 3)) {
    case 0: return g.condition();
    case 1: return g.expression();
    default: return g.statement();
  }
}

String mutate(Rng& R, String s) {
  for (int n = static_cast<int>(1 + below(R, 4)); n > 0; --n) {
    const std::size_t at = s.empty() ? 0 : below(R, s.size() + 1);
    switch (below(R, 4)) {
      case 0:
        if (!s.empty() && at < s.size()) s.erase(at, 1 + below(R, 3));
        break;
      case 1: s.insert(at, kPieces[below(R, std::size(kPieces))]); break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char16_t>(below(R, 128));
        break;
      default: s = s.substr(0, at); break;
    }
  }
  return s;
}

String nestedText(Rng& R) {
  const char16_t* const openers[] = {u"(", u"(CASE WHEN (", u"ABS(", u"NOT (", u"(SELECT * FROM T WHERE ",
                                     u"a IN (SELECT b FROM T WHERE ", u"((", u"CASE WHEN "};
  const char16_t* const closers[] = {u")", u") THEN 1 END + 1) > 0", u")", u")", u")", u")", u"))", u" THEN 1 END = 1"};
  const std::size_t kind = below(R, std::size(openers));
  // Mostly moderate depths; now and then one near the limit of 256 levels (the slowest kind of
  // text) or far beyond it.
  const std::uint64_t band = below(R, 100);
  const int depth = static_cast<int>(band < 94 ? 1 + below(R, 24) : band < 97 ? 24 + below(R, 240) : 256 + below(R, 2000));
  String s;
  for (int i = 0; i < depth; ++i) s += openers[kind];
  s += below(R, 2) ? u"a = 1" : u"1";
  for (int i = 0; i < depth; ++i) s += closers[kind];
  return below(R, 3) == 0 ? mutate(R, s) : s;
}

String caseText(std::uint64_t Seed) {
  Rng r(Seed);
  switch (below(r, 10)) {
    case 0:
    case 1:
    case 2:
    case 3: return randomText(r);
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: return mutate(r, validText(r));
    default: return nestedText(r);
  }
}

// One entry point over the text; the tree's texts and a copy are taken too.
void runEntry(int Entry, const String& Text, bool Odbc) {
  TSqlParser p;
  p.SetIsOdbcCompatible(Odbc);
  p.SetStatementText(Text);
  switch (Entry) {
    case 0:
      for (auto c = p.ParseFirstStatement(nullptr); c; c = p.ParseNextStatement(nullptr)) (void)c->SqlText();
      break;
    case 1: {
      p.InitParsing(nullptr);
      auto e = p.ParseExpression();
      p.ParseEnd();
      (void)e->Clone()->SqlText();
      break;
    }
    case 2: {
      auto c = p.ParseCondition(nullptr);
      p.ParseFilterEnd();
      (void)c->Clone()->SqlText();
      break;
    }
    case 3: (void)p.ParseParameter()->SqlText(); break;
    case 4:
      p.InitParsing(nullptr);
      (void)p.ParseDataType();
      break;
    default:
      p.InitParsing(nullptr);
      (void)p.ParseColumnDefinition();
      break;
  }
}

constexpr int kEntries = 6;

// The longest single parse (one text through one entry point) of the run.
double longestParse = 0;
std::uint64_t longestParseSeed = 0;
int longestParseEntry = 0;

// Runs one case through every entry point; answers the fault, or empty.
std::string runCase(std::uint64_t Seed, const String& Text, bool Report = false) {
  for (int entry = 0; entry < kEntries; ++entry) {
    const auto t0 = std::chrono::steady_clock::now();
    struct Timing {
      bool report;
      int entry;
      std::uint64_t seed;
      std::chrono::steady_clock::time_point t0;
      ~Timing() {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took > longestParse) {
          longestParse = took;
          longestParseSeed = seed;
          longestParseEntry = entry;
        }
        if (report) std::cout << "entry " << entry << ": " << took * 1000 << " ms\n";
      }
    } timing{Report, entry, Seed, t0};
    try {
      runEntry(entry, Text, (Seed >> entry) & 1);
    } catch (const EVuvEngine&) {
      // A parse error or another engine error: the text's own answer.
    } catch (const Exception& e) {
      return "entry " + std::to_string(entry) + ": " + rtl::toUtf8(e.Message());
    } catch (const std::exception& e) {
      return "entry " + std::to_string(entry) + ": " + e.what();
    } catch (...) {
      return "entry " + std::to_string(entry) + ": an unknown exception";
    }
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  long cases = 10000;
  double seconds = 0;
  std::uint64_t base = 1;
  long long single = -1;
  if (const char* env = std::getenv("VELORIN_FUZZ_SECONDS"); env && *env) seconds = std::stod(env);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--cases")
      cases = std::stol(next());
    else if (a == "--seconds")
      seconds = std::stod(next());
    else if (a == "--seed")
      base = std::stoull(next());
    else if (a == "--case")
      single = std::stoll(next());
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }
  query::RegisterQueryLanguages();
  fuzz::installFaultHandlers("sql fuzz", "no case under way\n");
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  double longest = 0;
  std::uint64_t longestSeed = 0;
  long done = 0;
  int faults = 0;
  for (long n = 0;; ++n) {
    if (single >= 0 && n > 0) break;
    if (single < 0 && seconds <= 0 && n >= cases) break;
    if (single < 0 && seconds > 0 && elapsed() >= seconds) break;
    const std::uint64_t seed = single >= 0 ? static_cast<std::uint64_t>(single) : base + static_cast<std::uint64_t>(n);
    const String text = caseText(seed);
    const std::string reproducer = "fuzz_sql --case " + std::to_string(seed) + "\ntext: " + rtl::toUtf8(text) + "\n";
    fuzz::setReproducer(reproducer);
    if (single >= 0) std::cout << reproducer;
    // A case that hangs is a fault too; the guard is far beyond any case's time.
    alarm(120);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string fault = runCase(seed, text, single >= 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    alarm(0);
    if (took > longest) {
      longest = took;
      longestSeed = seed;
    }
    ++done;
    if (!fault.empty()) {
      ++faults;
      std::cerr << "\n*** sql fuzz: fault: " << fault << "\n" << reproducer;
    }
  }
  fuzz::setReproducer("finished\n");
  std::cout << "sql fuzz: " << done << " cases through " << kEntries << " entry points in "
            << static_cast<long>(elapsed()) << " s, longest case " << longest * 1000 << " ms (--case " << longestSeed
            << "), longest parse " << longestParse * 1000 << " ms (--case " << longestParseSeed << ", entry "
            << longestParseEntry << "), " << faults << " faults\n";
  return faults == 0 ? 0 : 1;
}
