// Encoding and decoding a record of 20 columns, in values per second: through the record
// field codec directly, and through the value types (values that refer into the record
// buffer and values that hold their data). SQLite is the peer: binding the same 20 values
// to a prepared statement and reading them back as its result columns.
//
// The "allocs" counter gives the heap allocations per record, counted by the malloc
// wrappers below while a loop runs; the fixed-size columns must not allocate at all.
// AddressSanitizer owns malloc in a sanitized build, so there the wrappers are left out and
// the counter is not reported.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"

namespace {
// Thread-local, so the wrappers count only what the benchmark's own thread requests inside a
// counted loop; a thread that never sets the flag reads its own false and adds nothing. The flag
// must be off outside the loops, or set-up and reporting would be counted too.
thread_local bool gCounting = false;
thread_local long gAllocations = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountAllocations = false;
#else
constexpr bool kCountAllocations = true;
extern "C" {
// These are glibc's own entry points. The wrappers have to forward to them, because calling malloc
// from here would call the wrapper again without end. Since the blocks still come from glibc's
// allocator, free needs no wrapper.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  if (gCounting) ++gAllocations;
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (gCounting) ++gAllocations;
  return __libc_calloc(n, size);
}
// Each call counts as one allocation, even when the block could grow in place.
void* realloc(void* p, size_t size) {
  if (gCounting) ++gAllocations;
  return __libc_realloc(p, size);
}
}
#endif

namespace {

// The string columns sit at indices 16 to 18, so the first 16 columns can be measured without
// them; the fixed-size column 19 stays out of that shorter run.
constexpr int kColumns = 20;
constexpr int16_t kLevel = 6;

// The column types with the byte offset of each field in the record; size is the sum of all the
// field sizes.
struct Layout {
  const TVuvDataType* type[kColumns];
  int32_t offset[kColumns];
  int32_t size = 0;
};

// Built on the first call and then shared. The counted benchmarks call it before they switch
// counting on, so what the type look-ups allocate does not appear in their figures.
const Layout& layout() {
  static const Layout l = [] {
    Layout l{};
    // The order is a contract: encode() and decode() choose the field function for each index by
    // hand, and the SQLite peer binds its values in the same order. A type changed or moved here
    // has to be changed in all three.
    const TVuvDataType* t[kColumns] = {
        TVuvDataType::GetDataType(2, true, kLevel),
        TVuvDataType::GetDataType(16, true, kLevel),
        TVuvDataType::GetDataType(20, true, kLevel),
        TVuvDataType::GetDataType(3, true, kLevel),
        TVuvDataType::GetDataType(4, true, kLevel),
        TVuvDataType::GetDataType(5, true, kLevel),
        TVuvDataType::GetDataType(6, true, kLevel),
        TVuvDataType::GetDataType(17, true, kLevel),
        TVuvDataType::GetDateTimeType(13, true, 3, kLevel),
        TVuvDataType::GetDataType(10, true, kLevel),
        TVuvDataType::GetDataType(9, false, kLevel),
        TVuvDataType::GetEnumType(true, false, u"low,mid,high", u',', 0, kLevel),
        TVuvDataType::GetDataType(21, true, kLevel),
        TVuvDataType::GetDataType(0, true, kLevel),
        TVuvDataType::GetDataType(16, false, kLevel),
        TVuvDataType::GetDataType(3, false, kLevel),
        TVuvDataType::GetStringType(1, true, 20, String(), kLevel),
        TVuvDataType::GetStringType(1, true, 40, String(), kLevel),
        TVuvDataType::GetStringType(18, true, 10, String(), kLevel),
        TVuvDataType::GetDataType(20, false, kLevel),
    };
    // Fields are packed without padding: each starts where the one before ends, so offset[1]
    // equals the DataSize of column 0. A field may therefore lie at an address that is not aligned
    // for its type.
    for (int i = 0; i < kColumns; ++i) {
      l.type[i] = t[i];
      l.offset[i] = l.size;
      l.size += t[i]->DataSize();
    }
    return l;
  }();
  return l;
}

const TGUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const int32_t kDate = EncodePackedDate(2014, 4, 1);
// In UTF-8 the two narrow texts take 17 and 34 bytes, and the wide one has 5 UTF-16 units, each
// below the 20, 40 and 10 passed to GetStringType in layout(). None is empty, which decode()
// relies on when it reads the first character.
const char kName[] = "Kovács Erzsébet";
const char kTown[] = "Hódmezővásárhely, Fő utca 12.";
const char16_t kWide[] = u"Győző";

// Writes one record through the codec; i varies the numbers.
void encode(uint8_t* r, int64_t i) {
  const Layout& l = layout();
  const int32_t* o = l.offset;
  auto sz = [&](int c) { return l.type[c]->DataSize(); };
  // The casts and masks here and below keep a growing i within each field's type. For i = 12345
  // the byte in column 4 becomes 57 (12345 modulo 256) and column 5 becomes 1.
  WriteInt16Field(r, o[0], sz(0), kLevel, true, false, static_cast<int16_t>(i));
  WriteInt32Field(r, o[1], sz(1), kLevel, true, false, static_cast<int32_t>(i));
  WriteInt64Field(r, o[2], sz(2), kLevel, true, false, i * 1000003);
  WriteDoubleField(r, o[3], sz(3), kLevel, true, false, static_cast<double>(i) * 0.5);
  WriteByteField(r, o[4], sz(4), kLevel, true, false, static_cast<uint8_t>(i));
  WriteByteField(r, o[5], sz(5), kLevel, true, false, static_cast<uint8_t>(i & 1));
  WriteInt32Field(r, o[6], sz(6), kLevel, false, false, kDate);
  WriteTimeStampField(r, o[7], sz(7), kLevel, false, false, {kDate, static_cast<int32_t>(i & 0xFFFFFF)});
  WriteTimeField(r, o[8], sz(8), kLevel, true, false, (i & 0xFFFF) * 10000);
  WriteLinkField(r, o[9], false, static_cast<int32_t>(i & 0x7FFF));
  WriteInt32Field(r, o[10], sz(10), kLevel, false, false, static_cast<int32_t>(i & 0x7FFFFFFF));
  // The enum column has three names, and this gives 1, 2, 3, 1 and so on, so the value stays
  // within 1 to 3 for every i that is not negative.
  WriteByteField(r, o[11], sz(11), kLevel, false, false, static_cast<uint8_t>(1 + (i % 3)));
  WriteGuidField(r, o[12], sz(12), kLevel, true, false, kGuid);
  WriteCharField(r, o[13], sz(13), kLevel, true, false, 'x');
  // Columns 14 and 19 carry negative numbers, so both signs pass through the integer fields.
  WriteInt32Field(r, o[14], sz(14), kLevel, false, false, static_cast<int32_t>(-i));
  WriteDoubleField(r, o[15], sz(15), kLevel, false, false, 1.25);
  WriteAnsiStringField(r, o[16], sz(16), kLevel, true, false, kName);
  WriteAnsiStringField(r, o[17], sz(17), kLevel, true, false, kTown);
  WriteWideStringField(r, o[18], sz(18), kLevel, true, false, kWide);
  WriteInt64Field(r, o[19], sz(19), kLevel, false, false, -i);
}

// Reads one record through the codec into locals; answers a checksum.
int64_t decode(const uint8_t* r) {
  const Layout& l = layout();
  const int32_t* o = l.offset;
  auto sz = [&](int c) { return l.type[c]->DataSize(); };
  // Adding every value to one sum makes each read's result needed, so the compiler cannot drop a
  // read. A reader that answers false leaves its output out of the sum and adds 0.
  int64_t sum = 0;
  int16_t a16;
  int32_t a32;
  int64_t a64;
  double d;
  uint8_t b;
  int8_t e;
  char c;
  TVuvTimeStamp ts;
  TGUID g;
  const char* chars;
  const char16_t* wchars;
  int32_t len;
  sum += ReadInt16Field(r, o[0], sz(0), kLevel, true, a16) ? a16 : 0;
  sum += ReadInt32Field(r, o[1], sz(1), kLevel, true, a32) ? a32 : 0;
  sum += ReadInt64Field(r, o[2], sz(2), kLevel, true, a64) ? a64 : 0;
  // The fraction is cut off: for i = 12345 the field holds 6172.5 and adds 6172.
  sum += ReadDoubleField(r, o[3], sz(3), kLevel, true, d) ? static_cast<int64_t>(d) : 0;
  sum += ReadByteField(r, o[4], sz(4), kLevel, true, b) ? b : 0;
  sum += ReadByteField(r, o[5], sz(5), kLevel, true, b) ? b : 0;
  sum += ReadInt32Field(r, o[6], sz(6), kLevel, false, a32) ? a32 : 0;
  sum += ReadTimeStampField(r, o[7], sz(7), kLevel, false, ts) ? ts.Time : 0;
  sum += ReadTimeField(r, o[8], sz(8), kLevel, true, a64) ? a64 : 0;
  sum += ReadLinkField(r, o[9], true, a32) ? a32 : 0;
  sum += ReadInt32Field(r, o[10], sz(10), kLevel, false, a32) ? a32 : 0;
  // Written as an unsigned byte but read back as a signed one; the values 1 to 3 are the same in
  // both.
  sum += ReadEnumField(r, o[11], sz(11), kLevel, false, e) ? e : 0;
  sum += ReadGuidField(r, o[12], sz(12), kLevel, true, g) ? g.D2 : 0;
  sum += ReadCharField(r, o[13], sz(13), kLevel, true, c) ? c : 0;
  sum += ReadInt32Field(r, o[14], sz(14), kLevel, false, a32) ? a32 : 0;
  sum += ReadDoubleField(r, o[15], sz(15), kLevel, false, d) ? static_cast<int64_t>(d) : 0;
  // The string readers hand back a pointer and a length instead of a copy, so the pointer is good
  // only as long as the record buffer. Adding the first character makes the loop touch the text
  // itself and not just its length.
  sum += ReadAnsiStringFieldRef(r, o[16], sz(16), kLevel, true, chars, len) ? len + chars[0] : 0;
  sum += ReadAnsiStringFieldRef(r, o[17], sz(17), kLevel, true, chars, len) ? len + chars[0] : 0;
  sum += ReadWideStringFieldRef(r, o[18], sz(18), kLevel, true, wchars, len) ? len : 0;
  sum += ReadInt64Field(r, o[19], sz(19), kLevel, false, a64) ? a64 : 0;
  return sum;
}

// Called after the loop, when counting is off, so the counter entry made here is not counted.
// Items are single values, 20 for each record; the lower bound of 1 keeps the division valid when
// no record was processed.
void finish(benchmark::State& state, long records) {
  state.SetItemsProcessed(records * kColumns);
  if (kCountAllocations) state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(gAllocations) / std::max(records, 1L));
}

void BM_RecordCodecEncode(benchmark::State& state) {
  // The buffer is allocated before counting starts, so only the codec's own requests can reach the
  // counter.
  std::vector<uint8_t> record(static_cast<size_t>(layout().size), 0);
  int64_t i = 0;
  // The library may call this function several times with growing iteration counts, and other
  // benchmarks use the same counter, so it has to start from zero each time.
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    encode(record.data(), i++);
    // These two lines make the compiler treat the record as read by someone; otherwise it could
    // remove writes whose result is never used.
    benchmark::DoNotOptimize(record.data());
    benchmark::ClobberMemory();
  }
  gCounting = false;
  finish(state, static_cast<long>(i));
}
BENCHMARK(BM_RecordCodecEncode);

void BM_RecordCodecDecode(benchmark::State& state) {
  std::vector<uint8_t> record(static_cast<size_t>(layout().size), 0);
  // Decoding repeats on this one record, so the time holds no encoding work.
  encode(record.data(), 12345);
  long n = 0;
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(record.data()));
    ++n;
  }
  gCounting = false;
  finish(state, n);
}
BENCHMARK(BM_RecordCodecDecode);

// Through the value types: 20 held values are written into values that refer to the
// record's fields (encoding), and read back from them into held values (decoding). The
// held string values own buffers that only grow, so after the first record nothing is
// allocated. Argument 0: every column; 1: only the 16 fixed-size columns.
void BM_RecordValuesEncodeDecode(benchmark::State& state) {
  const Layout& l = layout();
  // Argument 1 stops before index 16, where the strings begin.
  const int columns = state.range(0) == 0 ? kColumns : 16;
  std::vector<uint8_t> record(static_cast<size_t>(l.size), 0);
  // Gives the fields valid content before any value refers to them; the held values then take
  // their data from this record.
  encode(record.data(), 777);
  TVuvDataValue held[kColumns], ref[kColumns];
  for (int c = 0; c < kColumns; ++c) {
    TVuvDataType::InitValue(held[c]);
    TVuvDataType::InitValue(ref[c]);
    l.type[c]->SetReference(ref[c], record.data() + l.offset[c]);
    // The destination comes first in Assign. This first read fills the held values before counting
    // starts, so the string buffers already have their size when the loop begins.
    l.type[c]->Assign(held[c], ref[c], l.type[c]);
  }
  long n = 0;
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    // Encoding goes from held to ref, that is, into the record's bytes; the second loop goes back
    // the same way. The memory barrier between them forces the second loop to load the fields from
    // the record again.
    for (int c = 0; c < columns; ++c) l.type[c]->Assign(ref[c], held[c], l.type[c]);
    benchmark::ClobberMemory();
    for (int c = 0; c < columns; ++c) l.type[c]->Assign(held[c], ref[c], l.type[c]);
    benchmark::DoNotOptimize(held);
    ++n;
  }
  gCounting = false;
  // Each value is written once and read once, so a record counts as 40 items for argument 0 and 32
  // for argument 1.
  state.SetItemsProcessed(n * columns * 2);
  if (kCountAllocations)
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(gAllocations) / std::max(n, 1L));
  // Runs over all 20 columns even when the loop used 16, because all of them were initialised and
  // assigned above.
  for (int c = 0; c < kColumns; ++c) {
    l.type[c]->DoneValue(held[c]);
    l.type[c]->DoneValue(ref[c]);
  }
}
BENCHMARK(BM_RecordValuesEncodeDecode)->Arg(0)->Arg(1);

// The codec's encode and decode of one record, for the ratio against the peer below.
void BM_RecordCodecEncodeDecode(benchmark::State& state) {
  std::vector<uint8_t> record(static_cast<size_t>(layout().size), 0);
  int64_t i = 0;
  for (auto _ : state) {
    encode(record.data(), i++);
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(decode(record.data()));
  }
  // Counts 40 items per record, as the SQLite peer does, so the two rates can be divided directly.
  state.SetItemsProcessed(i * kColumns * 2);
}
BENCHMARK(BM_RecordCodecEncodeDecode);

// The peer: the same 20 values bound to a prepared statement and read back as columns.
void BM_SQLiteBindColumnPeer(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string sql = "SELECT ?1";
  // The statement becomes SELECT ?1,?2 up to ?20: it reads no table, and each step returns one row
  // made of the bound values.
  for (int c = 2; c <= kColumns; ++c) sql += ",?" + std::to_string(c);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  // Lives outside the loop because SQLITE_STATIC tells SQLite to keep the pointer without copying
  // the text.
  const std::string wideUtf8 = "Győző";
  int64_t i = 0;
  for (auto _ : state) {
    // Parameters are numbered from 1 but result columns from 0, so ?1 comes back as column 0.
    sqlite3_bind_int(st, 1, static_cast<int16_t>(i));
    sqlite3_bind_int(st, 2, static_cast<int32_t>(i));
    sqlite3_bind_int64(st, 3, i * 1000003);
    sqlite3_bind_double(st, 4, static_cast<double>(i) * 0.5);
    sqlite3_bind_int(st, 5, static_cast<uint8_t>(i));
    sqlite3_bind_int(st, 6, static_cast<int>(i & 1));
    sqlite3_bind_int(st, 7, kDate);
    // The date and time travel as one integer, with the date in the upper 32 bits and the time in
    // the low 24.
    sqlite3_bind_int64(st, 8, (int64_t{kDate} << 32) | (i & 0xFFFFFF));
    sqlite3_bind_int64(st, 9, (i & 0xFFFF) * 10000);
    sqlite3_bind_int(st, 10, static_cast<int>(i & 0x7FFF));
    sqlite3_bind_int(st, 11, static_cast<int>(i & 0x7FFFFFFF));
    sqlite3_bind_int(st, 12, static_cast<int>(1 + i % 3));
    sqlite3_bind_blob(st, 13, &kGuid, sizeof kGuid, SQLITE_STATIC);
    sqlite3_bind_text(st, 14, "x", 1, SQLITE_STATIC);
    sqlite3_bind_int(st, 15, static_cast<int>(-i));
    sqlite3_bind_double(st, 16, 1.25);
    sqlite3_bind_text(st, 17, kName, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 18, kTown, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 19, wideUtf8.c_str(), static_cast<int>(wideUtf8.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 20, -i);
    sqlite3_step(st);
    int64_t sum = 0;
    for (int c = 0; c < kColumns; ++c) {
      // Every column is fetched by its storage class and summed, as decode() does. The GUID is the
      // one blob and adds only its length.
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: sum += sqlite3_column_int64(st, c); break;
        case SQLITE_FLOAT: sum += static_cast<int64_t>(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT: sum += sqlite3_column_bytes(st, c) + sqlite3_column_text(st, c)[0]; break;
        default: sum += sqlite3_column_bytes(st, c); break;
      }
    }
    benchmark::DoNotOptimize(sum);
    // The statement must be reset before the next round, as SQLite refuses to bind to a statement
    // that has been stepped and not reset.
    sqlite3_reset(st);
    ++i;
  }
  state.SetItemsProcessed(i * kColumns * 2);
  // The statement goes first: sqlite3_close fails with SQLITE_BUSY while a statement is still
  // open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SQLiteBindColumnPeer);

}  // namespace
