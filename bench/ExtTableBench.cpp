// External tables: writing and reading 100,000 rows of a delimited text file and of a dBase
// table with a memo column. No peer: SQLite's library reads neither format, so these are the
// program's own figures (median of 5 runs), as rows per second and bytes of file per second.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/PeerRun.h"
#include "engine/client/VuvExtTable.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "platform/rtl/RtlString.h"

namespace {

// Four benchmarks move one set of rows between memory and a scratch directory. The write ones time
// a complete write of the table; the read ones write it once before the timed loop and then time
// reading every field back. The rows are built once and shared, and fields are addressed by
// position, so the order of values in a row has to match the columns each writer declares. Sizes
// on disk are taken after the loop, when a finished table is in place.
constexpr int kRows = 100000;

// The values of row I: a registry number, a subject with Hungarian letters, an amount, a date
// and a note of about 200 characters.
std::vector<String> rowValues(int I) {
  const String no = IntToStr(I);
  // The filler is 23 characters long and is added until the note has at least 200. Row 0 starts
  // with 28 characters and takes eight fillers, giving 212; row 99999 starts with 32 and ends at
  // 216.
  String note = u"Megjegyzés a(z) " + no + u". iratról: ";
  while (note.size() < 200) note += u"árvíztűrő tükörfúrógép ";
  // The month is the single digit 1 + I % 9 behind a fixed zero, so it stays between 01 and 09:
  // row 10 gives 15.02.2014. None of the values contains the semicolon or the quote used by the
  // text file.
  return {u"2014/" + no, u"Tárgy: kérelem elbírálása " + no, IntToStr(I % 100000) + u".25",
          u"15.0" + IntToStr(1 + I % 9) + u".2014", note};
}

// Built on the first call and kept for the life of the process, so later repetitions reuse it. A
// benchmark that times writing has to call this before its loop, or the first pass would also pay
// for making the strings.
const std::vector<std::vector<String>>& rows() {
  static const std::vector<std::vector<String>> all = [] {
    std::vector<std::vector<String>> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) out.push_back(rowValues(i));
    return out;
  }();
  return all;
}

// The engine relation the dBase table takes its columns from (never opened: only its columns
// are read).
class ColumnsOnly : public TVuvBaseTable {
 public:
  // The five definitions stand in the order of rowValues, because writeDBase stores value i into
  // field i. Moving one here without moving the other would put values under the wrong column.
  explicit ColumnsOnly(TVuvServices* Services) : TVuvBaseTable(Services) {
    FColumnDefs.Add(TVuvColumnDef::CreateStringColumnDef(u"Iktatoszam", TVuvDataType::GetStringType(1, false, 20, u"", 6), 0, u""));
    FColumnDefs.Add(TVuvColumnDef::CreateStringColumnDef(u"Targy", TVuvDataType::GetStringType(1, false, 60, u"", 6), 0, u""));
    FColumnDefs.Add(u"Osszeg", TVuvDataType::GetFloatType(3, false, 2, 6), 0);
    FColumnDefs.Add(u"Datum", TVuvDataType::GetDataType(6, false, 6), 0);
    FColumnDefs.Add(u"Megjegyzes", TVuvDataType::GetDataType(7, false, 6), 0);
  }
};

// Bytes is the size of one finished table, since each iteration writes or reads the whole of it;
// the totals are therefore multiplied by the iteration count. Call it after the timed loop, when
// that count is final.
void finish(benchmark::State& State, std::int64_t Bytes) {
  State.SetItemsProcessed(State.iterations() * kRows);
  State.SetBytesProcessed(State.iterations() * Bytes);
  State.counters["rows/s"] = benchmark::Counter(static_cast<double>(State.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

// The name, format and columns are all set before Open, and BM_TextRead has to repeat the same
// separator, quote and column row settings to get the same rows back.
void writeText(const std::filesystem::path& File) {
  TPlainTextTable t;
  t.SetTableName(rtl::fromUtf8(File.string()));
  t.SetSeparator(';');
  t.SetQuote('"');
  t.SetColumnRow(true);
  for (const char16_t* name : {u"Iktatoszam", u"Targy", u"Osszeg", u"Datum", u"Megjegyzes"}) t.AddColumn(name, 1, 200);
  t.SetWriting(true);
  t.Open();
  int n = 0;
  for (const auto& row : rows()) {
    t.Append();
    for (int i = 0; i < 5; ++i) t.SetFieldString(i, row[static_cast<std::size_t>(i)]);
    t.Post();
    // Flushes after rows 100, 200 and so on, 1,000 times in all, the last one directly after the
    // final row.
    if (++n % 100 == 0) t.Flush();
  }
  t.Close();
}

void BM_TextWrite(benchmark::State& State) {
  peer::ScratchDir dir("ext_text_write");
  const auto file = dir.path / "rows.txt";
  rows();
  for (auto _ : State) writeText(file);
  finish(State, static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void BM_TextRead(benchmark::State& State) {
  peer::ScratchDir dir("ext_text_read");
  const auto file = dir.path / "rows.txt";
  writeText(file);
  // Adding up the field lengths, and handing the sum to DoNotOptimize after the loop, keeps the
  // compiler from dropping the reads as unused.
  std::size_t chars = 0;
  for (auto _ : State) {
    TPlainTextTable t;
    t.SetTableName(rtl::fromUtf8(file.string()));
    t.SetSeparator(';');
    t.SetQuote('"');
    t.SetColumnRow(true);
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      for (int i = 0; i < t.ColumnCount(); ++i) chars += t.GetFieldString(i).size();
      ++n;
    }
    t.Close();
    // A short or long read would make the rates meaningless, since finish assumes kRows rows for
    // each iteration.
    if (n != kRows) State.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(chars);
  finish(State, static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void writeDBase(ZazOSFileSystem& Files, TVuvServices& Services, const String& Name) {
  ColumnsOnly columns(&Services);
  TDBaseTable t(&Files);
  t.SetTableName(Name);
  t.CopyVuvStructure(&columns, 0);
  t.SetWriting(true);
  t.Open();
  for (const auto& row : rows()) {
    t.Append();
    for (int i = 0; i < 5; ++i) t.SetFieldString(i, row[static_cast<std::size_t>(i)]);
    t.Post();
  }
  t.Close();
}

// Both files count, as the memo column has its own beside the table. The name is fixed here and
// must agree with the one the two dBase benchmarks pass; file_size throws if either file is
// absent.
std::int64_t dbaseBytes(const std::filesystem::path& Dir) {
  return static_cast<std::int64_t>(std::filesystem::file_size(Dir / "rows.dbf") +
                                   std::filesystem::file_size(Dir / "rows.dbt"));
}

void BM_DBaseWrite(benchmark::State& State) {
  peer::ScratchDir dir("ext_dbf_write");
  ZazOSFileSystem files;
  files.SetBaseDirectory(rtl::fromUtf8(dir.path.string()) + u"/");
  TVuvServices services(1);
  rows();
  for (auto _ : State) writeDBase(files, services, u"rows");
  finish(State, dbaseBytes(dir.path));
}

void BM_DBaseRead(benchmark::State& State) {
  peer::ScratchDir dir("ext_dbf_read");
  ZazOSFileSystem files;
  files.SetBaseDirectory(rtl::fromUtf8(dir.path.string()) + u"/");
  TVuvServices services(1);
  writeDBase(files, services, u"rows");
  std::size_t chars = 0;
  for (auto _ : State) {
    TDBaseTable t(&files);
    t.SetTableName(u"rows");
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      for (int i = 0; i < t.ColumnCount(); ++i) chars += t.GetFieldString(i).size();
      ++n;
    }
    t.Close();
    if (n != kRows) State.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(chars);
  finish(State, dbaseBytes(dir.path));
}

}  // namespace

// Each of the five repetitions calls the function afresh, with its own set-up, and times a single
// pass; only the aggregates over the five, the median among them, are printed.
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1);
BENCHMARK(BM_TextRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1);
BENCHMARK(BM_DBaseWrite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1);
BENCHMARK(BM_DBaseRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1);
