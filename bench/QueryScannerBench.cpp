// Both scanners of the query languages over 1 MB of generated text each (procedural units and
// SQL statements), in tokens and lines per second, beside a plain pass over the same code
// units that only counts blanks and line breaks: the floor any scanner must stay above.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/query/TplScanner.h"
#include "engine/query/VuvSqlParser.h"

namespace {

// Builds two synthetic texts once per process and times a scanner and a plain counting pass over
// each. The text is fetched before the timed loop, so generating it stays out of the figures, and
// both benchmarks of a language read the same string. Each run counts the tokens of a single pass,
// and the rates are then scaled by the number of iterations.
constexpr size_t kTextUnits = 512 * 1024;  // 1 MB of UTF-16 code units

// The fixed seed gives the same sequence of lines on every run, so figures can be compared between
// builds. Line receives the generator by reference and must draw from it alone to keep that true.
template <class Line>
String generate(Line line) {
  std::mt19937 rng(7);
  String text;
  // The loop tests the size only before a line is added, so the text overshoots by at most one
  // line and its break; the 256 extra units leave room for that without reallocating.
  text.reserve(kTextUnits + 256);
  while (text.size() < kTextUnits) {
    text += line(rng);
    // About one break in three is a bare line feed, the others are CR LF, so both forms are
    // scanned.
    text += rng() % 3 == 0 ? u"\n" : u"\r\n";
  }
  return text;
}

// The list's array ends with the caller's full expression, but the returned pointer refers to a
// string literal and stays valid. An empty list would divide by zero.
const char16_t* pick(std::mt19937& rng, std::initializer_list<const char16_t*> words) {
  return words.begin()[rng() % words.size()];
}

// Gives an integer, a decimal or a dotted date such as 17.3.2014; days stop at 28.
String number(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0: return IntToStr(static_cast<int64_t>(rng() % 100000));
    case 1: return IntToStr(static_cast<int64_t>(rng() % 1000)) + u"." + IntToStr(static_cast<int64_t>(rng() % 100));
    default: return IntToStr(static_cast<int64_t>(1 + rng() % 28)) + u".3.2014";
  }
}

const String& procedureText() {
  static const String text = generate([](std::mt19937& rng) {
    String l = u"  ";
    switch (rng() % 6) {
      case 0:
        l += u"if ";
        l += pick(rng, {u"Betrag", u"Kunde-Nr", u"Übertrag_ß", u"{Order Date}", u"$Anzahl"});
        l += pick(rng, {u" > ", u" <= ", u" <> ", u" = "});
        l += number(rng);
        l += u" then";
        break;
      case 1:
        l += pick(rng, {u"Summe", u"Total", u"Zähler"});
        l += u" := Str(";
        l += pick(rng, {u"Betrag", u"Menge"});
        l += u" * ";
        l += number(rng);
        l += u", 10, 2) + 'Ft ''netto''';";
        break;
      case 2: l += u".. a comment line with words that the scanner skips"; break;
      case 3:
        l += u"for i := 1 to ";
        l += number(rng);
        l += u" do Print(\"Zeile \" + Str(i)); next;";
        break;
      case 4: l += u"procedure Berechne(Wert: real; var Ergebnis: real);"; break;
      default: l += u"end; endproc"; break;
    }
    return l;
  });
  return text;
}

const String& sqlText() {
  static const String text = generate([](std::mt19937& rng) {
    String l;
    switch (rng() % 5) {
      case 0:
        l += u"SELECT ISZ, FOSZ, \"Tárgy\", [Ügyfél neve], COUNT(*) FROM Iktkonyv_Ikt";
        break;
      case 1:
        l += u"  WHERE LEZVA = FALSE AND FOSZ >= ";
        l += number(rng);
        l += u" AND ELOT LIKE 'A''%' OR :Kezd <= DATUM";
        break;
      case 2: l += u"  -- a comment line that the scanner skips up to its end"; break;
      case 3: l += u"  /* block */ GROUP BY ISZ ORDER BY FOSZ DESC, ALSZ ASC;"; break;
      default:
        l += u"UPDATE Partner SET NEV = NEV || ' Kft.', IRSZ = ";
        l += number(rng);
        l += u" WHERE KOD <> $Kod;";
        break;
    }
    return l;
  });
  return text;
}

// Counts line feeds only, so a CR LF pair is one line.
int64_t lineCount(const String& text) {
  int64_t n = 0;
  for (char16_t c : text) n += c == u'\n';
  return n;
}

// Takes the tokens of one pass; kIsRate divides by the measured time, so 1000 tokens over 50
// iterations in 0.5 s give 100000 tokens/s.
void report(benchmark::State& state, const String& text, int64_t tokens) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens) * iterations, benchmark::Counter::kIsRate);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lineCount(text)) * iterations, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

void BM_ProceduralScanner(benchmark::State& state) {
  const String& text = procedureText();
  query::TplScanner s;
  int64_t tokens = 0;
  for (auto _ : state) {
    s.Initialize(text, u"Bench");
    // Reset on each pass, so the value left after the loop belongs to one pass, as report expects.
    tokens = 0;
    // The first read primes the loop, and the closing tptNone is not counted.
    for (s.ReadNextToken(false); s.TokenType() != tptNone; s.ReadNextToken(false)) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  report(state, text, tokens);
}

void BM_SqlScanner(benchmark::State& state) {
  const String& text = sqlText();
  int64_t tokens = 0;
  for (auto _ : state) {
    // Constructed inside the loop, so its setup is part of the measured time, unlike the scanner
    // object above, which is reused.
    TSqlParser p;
    p.SetStatementText(text);
    tokens = 0;
    for (p.InitParsing(nullptr); p.LastTokenType() != sqltEndOfStatement; p.NextToken()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  report(state, text, tokens);
}

// The floor: one pass over the same code units counting blanks and line breaks.
void plainPass(benchmark::State& state, const String& text) {
  int64_t blanks = 0, breaks = 0;
  for (auto _ : state) {
    blanks = breaks = 0;
    for (char16_t c : text) {
      blanks += c == u' ' || c == u'\t';
      breaks += c == u'\n' || c == u'\r';
    }
    // Keeps the compiler from dropping the counting as unused work.
    benchmark::DoNotOptimize(blanks);
    benchmark::DoNotOptimize(breaks);
  }
  // Uses lineCount because breaks counts a CR LF pair twice.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lineCount(text)) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size() * sizeof(char16_t)));
}

void BM_PlainPassProcedural(benchmark::State& state) { plainPass(state, procedureText()); }
void BM_PlainPassSql(benchmark::State& state) { plainPass(state, sqlText()); }

}  // namespace

BENCHMARK(BM_ProceduralScanner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPassProcedural)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlScanner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPassSql)->Unit(benchmark::kMillisecond);
