// Index definitions, items and key order of relations.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvNodeSearch.h"
#include "engine/storage/VuvStringTypes.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/storage/ZazUtils.h"
#include "platform/rtl/CodePages.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/support/TestRelation.h"
#include "tests/support/TestWorkDir.h"

namespace {

using tabletest::TestRelation;
using Bytes = std::vector<std::uint8_t>;

// ---- Key order: the engine's key comparison equals a comparison of the column values ----

// A column value decoded from a record, compared without looking at any key.
struct RefValue {
  bool null = false;
  std::variant<std::int64_t, double, AnsiString, String, TGUID, std::pair<std::int32_t, std::int32_t>> v;
};

struct TypeCase {
  const char* name;
  std::function<const TVuvDataType*(std::int16_t level)> type;
  // Writes a random value (or null) into the record's column 1.
  std::function<void(TestRelation&, std::uint8_t*, std::mt19937&, bool null)> write;
  // Reads column 1 back as a reference value.
  std::function<RefValue(TestRelation&, const std::uint8_t*)> read;
};

// Texts compare under the column's collation and options.
int refCompare(const RefValue& a, const RefValue& b, std::uint32_t locale, TStrCmpOptions options) {
  if (a.null || b.null) return (a.null ? 0 : 1) - (b.null ? 0 : 1);
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, AnsiString>) {
          return CompareLocaleStrA(x.data(), int(x.size()), y.data(), int(y.size()), options, locale);
        } else if constexpr (std::is_same_v<T, String>) {
          return CompareLocaleStrW(x.data(), int(x.size()), y.data(), int(y.size()), options, locale);
        } else if constexpr (std::is_same_v<T, TGUID>) {
          return CompareGuids(x, y);
        } else {
          return x < y ? -1 : (y < x ? 1 : 0);
        }
      },
      a.v);
}

// Random texts over letters that sort in interesting ways under the collation.
String randomText(std::mt19937& rng, int maxLen) {
  static const String letters = u"aAáÁbeEéÉiíoóöőÖŐuúüűzZ 0";
  std::uniform_int_distribution<int> len(0, maxLen), pick(0, int(letters.size()) - 1);
  String s;
  for (int n = len(rng); n > 0; --n) s.push_back(letters[static_cast<std::size_t>(pick(rng))]);
  return s;
}

std::vector<TypeCase> typeCases() {
  auto intCase = [](const char* name, std::int16_t code, std::int64_t lo, std::int64_t hi) {
    return TypeCase{
        name, [code](std::int16_t l) { return TVuvDataType::GetDataType(code, true, l); },
        [lo, hi](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
          std::uniform_int_distribution<std::int64_t> d(lo, hi);
          // Few distinct values, so that equal keys are frequent.
          const std::int64_t v = d(rng) / 16 * 16 + (d(rng) & 1);
          const std::int64_t clamped = std::clamp(v, lo, hi);
          const TVuvDataType* t = r.GetColumnDef(1)->DataType;
          TVuvDataValue val;
          TVuvDataType::InitValue(val);
          if (null) t->SetNull(val);
          else t->SetInteger(val, clamped);
          ASSERT_EQ(r.SetValue(b, 1, val, t), 0);
        },
        [](TestRelation& r, const std::uint8_t* b) {
          RefValue rv;
          const TVuvColumnDef* c = r.GetColumnDef(1);
          TVuvDataValue ref;
          TVuvDataType::InitValue(ref);
          c->DataType->SetReference(ref, const_cast<std::uint8_t*>(b) + c->Position);
          rv.null = c->DataType->IsNull(ref);
          rv.v = rv.null ? 0 : c->DataType->GetInteger(ref);
          return rv;
        }};
  };
  std::vector<TypeCase> cases{
      intCase("SmallInt", ctSmallInt, -32768, 32767), intCase("Byte", ctByte, 0, 255),
      intCase("Boolean", ctBoolean, 0, 1),           intCase("Integer", ctInteger, -2147483647 - 1, 2147483647),
      intCase("BigInt", ctBigInt, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
      intCase("RecordId", ctRecordId, 0, 2147483647)};
  cases.push_back(TypeCase{
      "Float", [](std::int16_t l) { return TVuvDataType::GetFloatType(ctFloat, true, 2, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> d(-400, 400);
        r.SetDouble(b, 1, d(rng) / 8.0 * (d(rng) % 3 == 0 ? 1e30 : 1.0), null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        double d = 0;
        rv.null = !r.GetDouble(b, 1, d);
        rv.v = d;
        return rv;
      }});
  auto int32Getter = [](TestRelation& r, const std::uint8_t* b) {
    RefValue rv;
    std::int32_t v = 0;
    r.GetInt32(b, 1, v);
    rv.null = v == 0;  // date, link: the value 0 stands for none
    rv.v = std::int64_t(v);
    return rv;
  };
  cases.push_back(TypeCase{
      "Date", [](std::int16_t l) { return TVuvDataType::GetDateTimeType(ctDate, true, 0, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> y(1, 2400), m(1, 12), d(1, 28);
        r.SetInt32(b, 1, null ? 0 : EncodePackedDate(y(rng) / 100 * 100, m(rng), d(rng)), null);
      },
      int32Getter});
  cases.push_back(TypeCase{
      "Link", [](std::int16_t l) { return TVuvDataType::GetDataType(ctLink, true, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> d(1, 50);
        r.SetLink(b, 1, null ? 0 : d(rng) * (d(rng) % 2 ? 1 : -1), null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        std::int32_t v = 0;
        r.GetLink(b, 1, v);
        rv.null = false;  // stored as a plain number: 0 sorts between the negative and positive ids
        rv.v = std::int64_t(v);
        return rv;
      }});
  cases.push_back(TypeCase{
      "Enum", [](std::int16_t l) -> const TVuvDataType* { return TVuvDataType::GetEnumType(true, false, u"A,B,C,D", u',', u'"', l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> d(1, 4);
        r.SetUInt8(b, 1, null ? 0 : static_cast<std::uint8_t>(d(rng)), null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        std::uint8_t v = 0;
        rv.null = !r.GetUInt8(b, 1, v);
        rv.v = std::int64_t(v);
        return rv;
      }});
  for (std::int16_t precision : {2, 3}) {
    cases.push_back(TypeCase{
        precision == 2 ? "Time(minutes)" : "Time(ms)",
        [precision](std::int16_t l) { return TVuvDataType::GetDateTimeType(ctTime, true, precision, l); },
        [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
          std::uniform_int_distribution<std::int64_t> d(0, 24 * 60 - 1), ms(0, 59999);
          r.SetTicks(b, 1, d(rng) * TicksPerMinute + ms(rng) * TicksPerMillisecond, null);
        },
        [](TestRelation& r, const std::uint8_t* b) {
          RefValue rv;
          std::int64_t t = 0;
          rv.null = !r.GetTicks(b, 1, t);
          rv.v = t;
          return rv;
        }});
  }
  cases.push_back(TypeCase{
      "TimeStamp", [](std::int16_t l) { return TVuvDataType::GetDateTimeType(ctTimeStamp, true, 0, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> y(1990, 1993), t(0, 3);
        r.SetTimeStamp(b, 1, TVuvTimeStamp{EncodePackedDate(y(rng), 1 + t(rng), 1), t(rng) * 1000 * 3600}, null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        TVuvTimeStamp t;
        rv.null = !r.GetTimeStamp(b, 1, t);
        rv.v = std::make_pair(t.Date, t.Time);
        return rv;
      }});
  cases.push_back(TypeCase{
      "Guid", [](std::int16_t l) { return TVuvDataType::GetDataType(ctGuid, true, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> d(0, 3);
        TGUID g{};
        g.D1 = static_cast<std::uint32_t>(d(rng)) << 30;
        g.D4[7] = static_cast<std::uint8_t>(d(rng));
        r.SetGuid(b, 1, g, null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        TGUID g{};
        rv.null = !r.GetGuid(b, 1, g);
        rv.v = g;
        return rv;
      }});
  cases.push_back(TypeCase{
      "Char", [](std::int16_t l) { return TVuvDataType::GetDataType(ctChar, true, l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        std::uniform_int_distribution<int> d(0, 5);
        r.SetAnsiString(b, 1, AnsiString(1, static_cast<char>("aAbBzZ"[d(rng)])), null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        AnsiString s;
        rv.null = !r.GetAnsiString(b, 1, s);
        // One character compares as its byte.
        rv.v = std::int64_t(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
        return rv;
      }});
  for (int maxLen : {12, 300}) {
    cases.push_back(TypeCase{
        maxLen == 12 ? "String" : "LongString",
        [maxLen](std::int16_t l) { return TVuvDataType::GetStringType(ctString, true, maxLen, u"ZuzudEV", l); },
        [maxLen](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
          r.SetAnsiString(b, 1, rtl::stringToAnsi(randomText(rng, maxLen == 12 ? 12 : 20)), null);
        },
        [](TestRelation& r, const std::uint8_t* b) {
          RefValue rv;
          AnsiString s;
          rv.null = !r.GetAnsiString(b, 1, s);
          rv.v = s;
          return rv;
        }});
  }
  cases.push_back(TypeCase{
      "WideString", [](std::int16_t l) { return TVuvDataType::GetStringType(ctWideString, true, 12, u"ZuzudEV", l); },
      [](TestRelation& r, std::uint8_t* b, std::mt19937& rng, bool null) {
        r.SetWideString(b, 1, randomText(rng, 12), null);
      },
      [](TestRelation& r, const std::uint8_t* b) {
        RefValue rv;
        String s;
        rv.null = !r.GetWideString(b, 1, s);
        rv.v = s;
        return rv;
      }});
  return cases;
}

// The byte prefixes an index build sorts by agree with IndexLess wherever two of them differ;
// answers how many items had one and whether no two of those were equal.
struct PrefixCheck {
  int prefixed = 0;
  bool allDistinct = true;
  int sameKeys = 0;  // pairs of prefixed items with one key
};
PrefixCheck checkSortPrefixes(TestRelation& rel, const std::vector<Bytes>& items, const TVuvSortDef* def) {
  constexpr int kBytes = TVuvKeySearch::kSortPrefixBytes;
  std::vector<std::array<std::uint8_t, kBytes>> prefixes(items.size());
  std::vector<bool> has(items.size());
  PrefixCheck result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    has[i] = rel.IndexSortPrefix(reinterpret_cast<const TVuvLongIndexInfo*>(items[i].data()), def, prefixes[i].data());
    result.prefixed += has[i] ? 1 : 0;
  }
  // Each item beside the next few in both orders (the items are random, so these are random pairs).
  for (std::size_t a = 0; a < items.size(); ++a) {
    for (std::size_t b = a >= 24 ? a - 24 : 0; b < std::min(items.size(), a + 25); ++b) {
      if (a == b || !has[a] || !has[b]) continue;
      // Items of one key have equal prefixes but for the record number a one-level prefix may
      // end with (its last four bytes): a unique build passes over neighbours whose differ.
      if (rel.IsSameIndexKey(reinterpret_cast<const TVuvLongIndexInfo*>(items[a].data()),
                             reinterpret_cast<const TVuvLongIndexInfo*>(items[b].data()), def)) {
        ++result.sameKeys;
        EXPECT_EQ(std::memcmp(prefixes[a].data(), prefixes[b].data(), kBytes - 4), 0) << "items " << a << ", " << b;
      }
      const int p = std::memcmp(prefixes[a].data(), prefixes[b].data(), kBytes);
      if (p == 0) {
        result.allDistinct = false;
        continue;
      }
      bool unique = true;
      EXPECT_EQ(rel.IndexLess(items[a].data(), items[b].data(), def, 0, unique), p < 0) << "items " << a << ", " << b;
    }
  }
  return result;
}

// An order that node searches compare in place: the in-place search of a node answers as a
// search through IndexLess, for nodes of several sizes (items sorted, every def->Size() bytes,
// as a tree node holds them) and probes that are items of the node, items between them and
// the same keys under other record numbers (equal keys decide by the record number).
void expectNodeSearchAgrees(TestRelation& rel, const storage::TVuvInPlaceKeyOrder& order,
                            const std::vector<Bytes>& items, const TVuvSortDef* def) {
  const auto stride = static_cast<std::size_t>(def->Size());
  auto general = [&](const void* X, const void* Y, bool& Unique) { return rel.IndexLess(X, Y, def, 0, Unique); };
  std::vector<Bytes> sorted = items;
  for (Bytes& b : sorted) b.resize(stride, 0);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Bytes& a, const Bytes& b) {
    bool unique = true;
    return general(a.data(), b.data(), unique);
  });
  std::vector<Bytes> probes;
  for (const Bytes& b : sorted) {
    for (const std::int32_t delta : {0, -1, 1, 1000}) {
      Bytes p = b;
      std::int32_t no;
      std::memcpy(&no, p.data(), 4);
      no += delta;
      std::memcpy(p.data(), &no, 4);
      probes.push_back(p);
    }
  }
  int wrong = 0;
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{41},
                                  sorted.size()}) {
    if (count > sorted.size()) continue;
    // Every (size / count)-th item, so that small nodes spread over the whole order.
    Bytes node;
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes& b = sorted[i * sorted.size() / count];
      node.insert(node.end(), b.begin(), b.end());
    }
    const auto n = static_cast<std::int32_t>(count);
    const auto s = static_cast<std::int32_t>(stride);
    auto at = [&](std::int32_t K) { return node.data() + static_cast<std::ptrdiff_t>(K - 1) * s; };
    for (std::size_t p = 0; p < probes.size() && wrong < 5; ++p) {
      bool generalEqual = false, generalUnique = true;
      const std::int32_t byGeneral = storage::searchItems(
          n, probes[p].data(), generalEqual, at, [&](const void* X, const void* Y) { return general(X, Y, generalUnique); });
      bool inPlaceEqual = false, tied = false;
      const std::int32_t inPlace = storage::searchInt32Items(order.Kind, order.Descending, node.data(), s, n,
                                                             probes[p].data(), inPlaceEqual, tied);
      if (byGeneral != inPlace || generalEqual != inPlaceEqual || generalUnique == tied) {
        ++wrong;
        ADD_FAILURE() << "node of " << count << ", probe " << p << ": general " << byGeneral << "/" << generalEqual
                      << "/" << generalUnique << ", in place " << inPlace << "/" << inPlaceEqual << "/" << !tied;
      }
    }
  }
}

// The order bound once for an index answers as IndexLess for every pair of items, both ways,
// with the same mark for equal keys, which marks exactly the pairs IsSameIndexKey calls equal.
void expectBoundOrderAgrees(TestRelation& rel, const std::vector<Bytes>& items, const TVuvSortDef* def) {
  const std::unique_ptr<TVuvKeyOrder> order = rel.BindKeyOrder(def);
  ASSERT_NE(order, nullptr);
  const std::size_t n = std::min<std::size_t>(items.size(), 150);
  int wrong = 0;
  for (std::size_t a = 0; a < n && wrong < 5; ++a) {
    for (std::size_t b = 0; b < n && wrong < 5; ++b) {
      bool generalUnique = true, boundUnique = true;
      const bool general = rel.IndexLess(items[a].data(), items[b].data(), def, 0, generalUnique);
      const bool bound = order->Less(*order, items[a].data(), items[b].data(), boundUnique);
      const bool sameKey = rel.IsSameIndexKey(reinterpret_cast<const TVuvLongIndexInfo*>(items[a].data()),
                                              reinterpret_cast<const TVuvLongIndexInfo*>(items[b].data()), def);
      if (general != bound || generalUnique != boundUnique || sameKey == boundUnique) {
        ++wrong;
        ADD_FAILURE() << "items " << a << ", " << b << ": general " << general << "/" << generalUnique << ", bound "
                      << bound << "/" << boundUnique;
      }
    }
  }
  if (const auto* inPlace = storage::TVuvInPlaceKeyOrder::Of(order.get())) expectNodeSearchAgrees(rel, *inPlace, items, def);
}

class KeyOrder : public ::testing::TestWithParam<std::int16_t> {};

TEST_P(KeyOrder, EngineOrderEqualsReferenceOrderForEveryType) {
  const std::int16_t level = GetParam();
  std::mt19937 rng(20240521u + static_cast<unsigned>(level));
  for (const TypeCase& tc : typeCases()) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(tc.name) + (descending ? " descending" : " ascending") + " level " +
                   std::to_string(level));
      TVuvServices services{1};
      TestRelation rel(&services, level);
      const TVuvDataType* type = tc.type(level);
      if (auto* textType = dynamic_cast<const TVuvStringType*>(type))
        rel.addColumn(TVuvColumnDef::CreateStringColumnDef(u"V", type, coNullable, textType->CollationName()));
      else if (type->ColumnType() == ctEnum)
        rel.addColumn(std::make_unique<TVuvEnumColumnDef>(u"V", u"A,B,C,D", coNullable, level));
      else
        rel.addColumn(u"V", type, TVuvColumnDef::MayBeNullable(type->ColumnType(), level) ? coNullable : 0);
      ASSERT_EQ(rel.openOver(), 0);
      std::unique_ptr<TVuvSortDef> def;
      ASSERT_EQ(rel.CalcIndexDefinition(descending ? u"-V" : u"V", false, def), 0);
      // Below level 4 nulls are not ordered apart from the stored values; leave them out there.
      const bool nulls = level >= 4;
      constexpr int kCount = 300;
      std::vector<Bytes> items;
      std::vector<RefValue> values;
      for (int i = 1; i <= kCount; ++i) {
        Bytes rec = rel.newBuffer();
        std::uniform_int_distribution<int> nullDie(0, 9);
        tc.write(rel, rec.data(), rng, nulls && nullDie(rng) == 0);
        // Stale bytes behind a null must not decide the order.
        values.push_back(tc.read(rel, rec.data()));
        Bytes item(static_cast<std::size_t>(def->Size()), 0xEE);
        const std::int32_t n = rel.CalcIndexInfo(rec.data(), def.get(), i, reinterpret_cast<PVuvLongIndexInfo>(item.data()));
        ASSERT_GT(n, 0);
        ASSERT_LE(n + 4, def->Size());
        item.resize(static_cast<std::size_t>(n + 4));
        items.push_back(item);
      }
      std::vector<int> engine(kCount), reference(kCount);
      for (int i = 0; i < kCount; ++i) engine[i] = reference[i] = i;
      std::stable_sort(engine.begin(), engine.end(), [&](int a, int b) {
        bool unique = true;
        return rel.IndexLess(items[a].data(), items[b].data(), def.get(), 0, unique);
      });
      std::stable_sort(reference.begin(), reference.end(), [&](int a, int b) {
        int c = refCompare(values[a], values[b], rel.GetColumnDef(1)->LocaleId(), rel.GetColumnDef(1)->StrCmpOptions());
        if (descending) c = -c;
        return c != 0 ? c < 0 : a < b;  // ties by record number
      });
      ASSERT_EQ(engine, reference);
      expectBoundOrderAgrees(rel, items, def.get());
      // The prefixes of index builds: made at level 6 for numbers and texts of the built-in
      // collation, and for a one-level key of a number they order every item.
      const std::string name = tc.name;
      const bool number = name == "SmallInt" || name == "Integer" || name == "BigInt" || name == "RecordId" ||
                          name == "Date" || name == "Link" || name == "Float";
      const PrefixCheck prefixes = checkSortPrefixes(rel, items, def.get());
      if (level >= 6 && (number || name == "String" || name == "LongString")) {
        EXPECT_EQ(prefixes.prefixed, kCount);
      }
      if (prefixes.prefixed == kCount && number) {
        EXPECT_TRUE(prefixes.allDistinct);
      }
      // Keys of one 32-bit integer with a leading null byte or none are searched in place.
      if (level >= 6 && (name == "Integer" || name == "RecordId" || name == "Date" || name == "Link")) {
        EXPECT_NE(storage::TVuvInPlaceKeyOrder::Of(rel.BindKeyOrder(def.get()).get()), nullptr);
      }
      // An item is never less than itself, and comparing it marks the key as not unique.
      bool unique = true;
      EXPECT_FALSE(rel.IndexLess(items[0].data(), items[0].data(), def.get(), 0, unique));
      EXPECT_FALSE(unique);
    }
  }
}

TEST_P(KeyOrder, TwoLevelKeysOrderLevelByLevel) {
  const std::int16_t level = GetParam();
  TVuvServices services{1};
  TestRelation rel(&services, level);
  rel.addColumn(TVuvColumnDef::CreateStringColumnDef(
      u"Town", TVuvDataType::GetStringType(ctString, true, 10, u"ZuzudEV", level), coNullable, String()));
  rel.addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
  ASSERT_EQ(rel.openOver(), 0);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(rel.CalcIndexDefinition(u"Town,-Qty", false, def), 0);
  EXPECT_EQ(def->IsVarSize, level >= 6);
  std::mt19937 rng(7);
  std::vector<Bytes> items;
  std::vector<std::pair<AnsiString, std::int32_t>> values;
  for (int i = 1; i <= 500; ++i) {
    Bytes rec = rel.newBuffer();
    const AnsiString town = rtl::stringToAnsi(randomText(rng, 3));
    const std::int32_t qty = static_cast<std::int32_t>(rng() % 7);
    rel.SetAnsiString(rec.data(), 1, town, false);
    rel.SetInt32(rec.data(), 2, qty, false);
    values.emplace_back(town, qty);
    Bytes item(static_cast<std::size_t>(def->Size()), 0);
    rel.CalcIndexInfo(rec.data(), def.get(), i, reinterpret_cast<PVuvLongIndexInfo>(item.data()));
    items.push_back(item);
  }
  std::vector<int> engine(items.size()), reference(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) engine[i] = reference[i] = static_cast<int>(i);
  std::sort(engine.begin(), engine.end(), [&](int a, int b) {
    bool u = true;
    return rel.IndexLess(items[a].data(), items[b].data(), def.get(), 0, u);
  });
  std::sort(reference.begin(), reference.end(), [&](int a, int b) {
    const AnsiString &x = values[a].first, &y = values[b].first;
    const int c = CompareLocaleStrA(x.data(), int(x.size()), y.data(), int(y.size()), rel.GetColumnDef(1)->StrCmpOptions(),
                                    rel.GetColumnDef(1)->LocaleId());
    if (c != 0) return c < 0;
    if (values[a].second != values[b].second) return values[a].second > values[b].second;
    return a < b;
  });
  EXPECT_EQ(engine, reference);
  expectBoundOrderAgrees(rel, items, def.get());
  const PrefixCheck prefixes = checkSortPrefixes(rel, items, def.get());
  if (level >= 6) {
    EXPECT_EQ(prefixes.prefixed, static_cast<int>(items.size()));
  }
}

// A text of a locale's collation: from level 6 every item has a sort prefix (the start of the
// collation's sort key), prefixes that differ order as IndexLess does, and a sort by prefix
// first (as an index build sorts) gives IndexLess's order, ascending and descending.
TEST_P(KeyOrder, LocaleTextKeysSortByPrefixAsByComparison) {
  const std::int16_t level = GetParam();
  for (const char16_t* collation : {u"Hungarian", u"Hungarian_CI_AI"}) {
    for (const char16_t* text : {u"Name", u"-Name", u"Name,Qty"}) {
      SCOPED_TRACE(rtl::toUtf8(String(collation) + u" " + text));
      TVuvServices services{1};
      TestRelation rel(&services, level);
      rel.addColumn(TVuvColumnDef::CreateStringColumnDef(
          u"Name", TVuvDataType::GetStringType(ctString, true, 16, collation, level), coNullable, collation));
      rel.addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
      ASSERT_EQ(rel.openOver(), 0);
      std::unique_ptr<TVuvSortDef> def;
      ASSERT_EQ(rel.CalcIndexDefinition(text, false, def), 0);
      // Hungarian digraphs and accents, long shared beginnings and repeats.
      static const char* const pieces[] = {"c", "cs", "Cs", "d", "dzs", "gy", "l", "ly", "o", "\xF6", "\xF5",
                                           "\xD6", "sz", "s", "z", "zs", "a", "\xE1", "1", " "};
      std::mt19937 rng(4110u + static_cast<unsigned>(level));
      std::vector<Bytes> items;
      for (int i = 1; i <= 400; ++i) {
        Bytes rec = rel.newBuffer();
        AnsiString name = i % 3 == 0 ? AnsiString("kozos") : AnsiString();
        for (int n = static_cast<int>(rng() % 6); n > 0; --n) name += pieces[rng() % std::size(pieces)];
        if (name.size() > 15) name.resize(15);
        rel.SetAnsiString(rec.data(), 1, name, level >= 4 && rng() % 20 == 0);
        rel.SetInt32(rec.data(), 2, static_cast<std::int32_t>(rng() % 5), false);
        Bytes item(static_cast<std::size_t>(def->Size()), 0);
        const std::int32_t n = rel.CalcIndexInfo(rec.data(), def.get(), i, reinterpret_cast<PVuvLongIndexInfo>(item.data()));
        ASSERT_GT(n, 0);
        items.push_back(item);
      }
      expectBoundOrderAgrees(rel, items, def.get());
      const PrefixCheck prefixes = checkSortPrefixes(rel, items, def.get());
      if (level >= 6) {
        EXPECT_EQ(prefixes.prefixed, static_cast<int>(items.size()));
        // Repeated names (without the quantity level) lie among the pairs checked.
        if (String(text) != u"Name,Qty") {
          EXPECT_GT(prefixes.sameKeys, 0);
        }
      }
      constexpr int kBytes = TVuvKeySearch::kSortPrefixBytes;
      std::vector<std::array<std::uint8_t, kBytes>> prefix(items.size());
      std::vector<bool> has(items.size());
      for (std::size_t i = 0; i < items.size(); ++i)
        has[i] = rel.IndexSortPrefix(reinterpret_cast<const TVuvLongIndexInfo*>(items[i].data()), def.get(), prefix[i].data());
      std::vector<int> byPrefix(items.size()), byComparison(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) byPrefix[i] = byComparison[i] = static_cast<int>(i);
      std::stable_sort(byPrefix.begin(), byPrefix.end(), [&](int a, int b) {
        if (has[a] && has[b]) {
          const int p = std::memcmp(prefix[a].data(), prefix[b].data(), kBytes);
          if (p != 0) return p < 0;
        }
        bool u = true;
        return rel.IndexLess(items[a].data(), items[b].data(), def.get(), 0, u);
      });
      std::stable_sort(byComparison.begin(), byComparison.end(), [&](int a, int b) {
        bool u = true;
        return rel.IndexLess(items[a].data(), items[b].data(), def.get(), 0, u);
      });
      EXPECT_EQ(byPrefix, byComparison);
    }
  }
}

// Floating-point keys sort by their prefixes as by comparison: minus zero beside zero, the
// infinities, the smallest and largest magnitudes, repeats and nulls, one level (the record
// number in the prefix) and two. A value that is not a number has no prefix and is compared.
TEST_P(KeyOrder, FloatKeysSortByPrefixAsByComparison) {
  const std::int16_t level = GetParam();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-inf, -1e300, -2.5, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, 2.5, 1e300, inf, std::nan("")};
  for (const char16_t* text : {u"Amount", u"-Amount", u"Amount,Qty"}) {
    SCOPED_TRACE(rtl::toUtf8(String(text)) + " level " + std::to_string(level));
    TVuvServices services{1};
    TestRelation rel(&services, level);
    rel.addColumn(u"Amount", TVuvDataType::GetFloatType(ctFloat, true, 2, level),
                  TVuvColumnDef::MayBeNullable(ctFloat, level) ? coNullable : 0);
    rel.addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
    ASSERT_EQ(rel.openOver(), 0);
    std::unique_ptr<TVuvSortDef> def;
    ASSERT_EQ(rel.CalcIndexDefinition(text, false, def), 0);
    std::mt19937 rng(5813u + static_cast<unsigned>(level));
    std::vector<Bytes> items;
    std::vector<bool> notANumber;
    for (int i = 1; i <= 400; ++i) {
      Bytes rec = rel.newBuffer();
      const double v = values[rng() % std::size(values)];
      const bool null = level >= 4 && rng() % 15 == 0;
      rel.SetDouble(rec.data(), 1, v, null);
      rel.SetInt32(rec.data(), 2, static_cast<std::int32_t>(rng() % 3), false);
      Bytes item(static_cast<std::size_t>(def->Size()), 0);
      const std::int32_t n = rel.CalcIndexInfo(rec.data(), def.get(), i, reinterpret_cast<PVuvLongIndexInfo>(item.data()));
      ASSERT_GT(n, 0);
      items.push_back(item);
      notANumber.push_back(!null && std::isnan(v));
    }
    constexpr int kBytes = TVuvKeySearch::kSortPrefixBytes;
    std::vector<std::array<std::uint8_t, kBytes>> prefix(items.size());
    std::vector<bool> has(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      has[i] = rel.IndexSortPrefix(reinterpret_cast<const TVuvLongIndexInfo*>(items[i].data()), def.get(), prefix[i].data());
      if (level >= 6) {
        EXPECT_EQ(has[i], !notANumber[i]) << "item " << i;
      }
    }
    // The items that are numbers, each against every other: equal keys (minus zero and zero
    // among them) have equal key bytes, and unequal prefixes order as IndexLess.
    std::vector<Bytes> numbers;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!notANumber[i]) numbers.push_back(items[i]);
    const PrefixCheck check = checkSortPrefixes(rel, numbers, def.get());
    if (level >= 6) {
      EXPECT_EQ(check.prefixed, static_cast<int>(numbers.size()));
      EXPECT_GT(check.sameKeys, 0);
    }
    std::vector<int> byPrefix, byComparison;
    for (std::size_t i = 0; i < numbers.size(); ++i) byPrefix.push_back(static_cast<int>(i));
    byComparison = byPrefix;
    std::vector<std::array<std::uint8_t, kBytes>> numberPrefix(numbers.size());
    std::vector<bool> numberHas(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
      numberHas[i] = rel.IndexSortPrefix(reinterpret_cast<const TVuvLongIndexInfo*>(numbers[i].data()), def.get(),
                                         numberPrefix[i].data());
    std::stable_sort(byPrefix.begin(), byPrefix.end(), [&](int a, int b) {
      if (numberHas[a] && numberHas[b]) {
        const int p = std::memcmp(numberPrefix[a].data(), numberPrefix[b].data(), kBytes);
        if (p != 0) return p < 0;
      }
      bool u = true;
      return rel.IndexLess(numbers[a].data(), numbers[b].data(), def.get(), 0, u);
    });
    std::stable_sort(byComparison.begin(), byComparison.end(), [&](int a, int b) {
      bool u = true;
      return rel.IndexLess(numbers[a].data(), numbers[b].data(), def.get(), 0, u);
    });
    EXPECT_EQ(byPrefix, byComparison);
  }
}

// Texts of the built-in collation that end in a zero byte compare by their own rule (the text
// before the zero byte as a beginning of the other): the order bound for a one-text key answers
// as IndexLess for them too, beside texts without one, short and long, ascending and descending.
TEST_P(KeyOrder, TextsEndingInAZeroByteOrderAsIndexLess) {
  const std::int16_t level = GetParam();
  for (int maxLen : {10, 300}) {
    for (const char16_t* text : {u"Name", u"-Name"}) {
      SCOPED_TRACE(std::to_string(maxLen) + " " + rtl::toUtf8(text));
      TVuvServices services{1};
      TestRelation rel(&services, level);
      rel.addColumn(TVuvColumnDef::CreateStringColumnDef(
          u"Name", TVuvDataType::GetStringType(ctString, true, maxLen, u"ZuzudEV", level), coNullable, String()));
      ASSERT_EQ(rel.openOver(), 0);
      std::unique_ptr<TVuvSortDef> def;
      ASSERT_EQ(rel.CalcIndexDefinition(text, false, def), 0);
      static const char* const pieces[] = {"a", "b", "ab", "\xE1", "B", "ss", "\xDF", " "};
      std::mt19937 rng(9170u + static_cast<unsigned>(level));
      std::vector<Bytes> items;
      int zeroEnded = 0;
      for (int i = 1; i <= 120; ++i) {
        Bytes rec = rel.newBuffer();
        AnsiString name;
        for (int n = static_cast<int>(rng() % 4); n > 0; --n) name += pieces[rng() % std::size(pieces)];
        if (name.size() > 8) name.resize(8);
        if (rng() % 3 == 0) {
          name.push_back('\0');
          ++zeroEnded;
        }
        rel.SetAnsiString(rec.data(), 1, name, level >= 4 && rng() % 25 == 0);
        Bytes item(static_cast<std::size_t>(def->Size()), 0);
        const std::int32_t n = rel.CalcIndexInfo(rec.data(), def.get(), i, reinterpret_cast<PVuvLongIndexInfo>(item.data()));
        ASSERT_GT(n, 0);
        items.push_back(item);
      }
      ASSERT_GT(zeroEnded, 20);
      expectBoundOrderAgrees(rel, items, def.get());
    }
  }
}

// A one-text key of a locale collation is ordered by the first differing character only where
// the collation reads every character before it, and the two there, alone: texts that part at a
// letter after the first letter of a digraph (one sorting after the digraph's second letter
// among them, or a letter sorting before it: "ch" after "h"), at a digraph's first letter, at
// accents and case,
// one a beginning of the other, and numbered registrations. The bound order answers as
// IndexLess for every pair, with and without the null byte, ascending and descending.
TEST_P(KeyOrder, LocaleOneTextKeysOrderAsIndexLessWhereDigraphsBeginOrAccentsDiffer) {
  const std::int16_t level = GetParam();
  for (const char16_t* collation : {u"Hungarian", u"Hungarian_CI_AI", u"Czech"}) {
    for (const char16_t* text : {u"Isz", u"-Isz"}) {
      SCOPED_TRACE(rtl::toUtf8(String(collation) + u" " + text));
      TVuvServices services{1};
      TestRelation rel(&services, level);
      rel.addColumn(TVuvColumnDef::CreateStringColumnDef(
          u"Isz", TVuvDataType::GetStringType(ctString, true, 27, collation, level), coNullable, collation));
      ASSERT_EQ(rel.openOver(), 0);
      std::unique_ptr<TVuvSortDef> def;
      ASSERT_EQ(rel.CalcIndexDefinition(text, false, def), 0);
      std::vector<AnsiString> names;
      for (const char* n : {"cz", "csa", "cs", "c", "ca", "ba", "b", "d", "dz", "dzs", "dzsa", "dza", "gy", "gz", "ga",
                            "ly", "lz", "ny", "nz", "sz", "sa", "s", "zs", "za", "ty", "tz", "ccs", "cscs", "ssz",
                            "sszs", "nny", "kozoscz", "kozoscsa", "kozosd", "kozos", "o", "\xF6", "\xF5", "O", "\xD6",
                            "a", "\xE1", "A", "\xC1", "ab", "\xE1" "b", "a b", "a-b", "a/b", "1", "10", "1/", "1a", "",
                            "\xF6z", "oz", "\xF5z", "Cz", "CSa", "Csa", "g\x9E", "n\x9E", "t\x9F", "l\xBF", "dz\x9E",
                            "gy\x9E", "z\x9E", "ch", "chb", "ci", "h", "hz", "i", "cha"})
        names.emplace_back(n);
      for (int i : {1, 2, 9, 10, 11, 19, 20, 99, 100, 101, 389, 999, 1000})
        names.push_back(AnsiString(std::to_string(i) + "/2026"));
      std::vector<Bytes> items;
      int no = 0;
      for (const AnsiString& name : names) {
        Bytes rec = rel.newBuffer();
        rel.SetAnsiString(rec.data(), 1, name, level >= 4 && ++no % 17 == 0);
        Bytes item(static_cast<std::size_t>(def->Size()), 0);
        const std::int32_t n =
            rel.CalcIndexInfo(rec.data(), def.get(), static_cast<std::int32_t>(items.size() + 1),
                              reinterpret_cast<PVuvLongIndexInfo>(item.data()));
        ASSERT_GT(n, 0);
        items.push_back(item);
      }
      expectBoundOrderAgrees(rel, items, def.get());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, KeyOrder, ::testing::Values(3, 5, 6));

}  // namespace

namespace {

// ---- Definitions and items ------------------------------------------------------------

class IndexItems : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::testDir("keys_");
    fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
    manager.RegisterClient(1, 1 << 20);
    rel = make(6);
  }
  std::unique_ptr<TestRelation> make(std::int16_t level) {
    auto r = std::make_unique<TestRelation>(&services, level, u"Orders.tdbt");
    r->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Name", TVuvDataType::GetStringType(ctString, true, 20, u"ZuzudEV", level), coNullable, String()));
    r->addColumn(u"Note", TVuvDataType::GetStringType(ctMemo, true, 0, u"ZuzudEV", level), coNullable);
    r->addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
    r->useIndexStorage(&manager, &fsys, 1, String());
    EXPECT_EQ(r->openOver(), 0);
    return r;
  }
  Bytes record(const AnsiString& name, std::int32_t qty, bool nullName = false) {
    Bytes b = rel->newBuffer();
    rel->SetAnsiString(b.data(), 1, name, nullName);
    rel->SetInt32(b.data(), 3, qty, false);
    return b;
  }
  std::filesystem::path dir;
  ZazOSFileSystem fsys;
  TVuvPageManager manager;
  TVuvServices services{1};
  std::unique_ptr<TestRelation> rel;
};

TEST_F(IndexItems, DefinitionsFromText) {
  std::unique_ptr<TVuvSortDef> def;
  EXPECT_EQ(rel->CalcIndexDefinition(u"-Name,3", false, def), 0);
  ASSERT_TRUE(def);
  ASSERT_EQ(def->LevelCount, 2);
  EXPECT_EQ(def->Items[0].ColumnNo, 1);
  EXPECT_TRUE(def->Items[0].Descending);
  EXPECT_EQ(def->Items[1].ColumnNo, 3);
  EXPECT_EQ(def->Items[1].ColumnType, ctInteger);
  EXPECT_FALSE(def->Items[1].Descending);
  EXPECT_TRUE(def->IsVarSize);
  EXPECT_EQ(def->Size(), 4 + rel->GetFieldSize(1) + rel->GetFieldSize(3));
  struct Bad {
    const char16_t* text;
    std::int16_t code;
  };
  for (const Bad& b : {Bad{u"Name,(Qty", -98}, Bad{u"Nobody", -98}, Bad{u"", -98}, Bad{u"Name,,Qty", -98},
                       Bad{u"(Qty", -98}, Bad{u"4", -98}}) {
    SCOPED_TRACE(rtl::toUtf8(b.text));
    services.ClearLastError();
    EXPECT_EQ(rel->CalcIndexDefinition(b.text, false, def), b.code);
    EXPECT_FALSE(def);
    EXPECT_EQ(services.LastErrorCode(), -b.code);
  }
  // 257 levels are one too many from level 4 on; 10 below.
  String many;
  for (int i = 0; i < 257; ++i) many += (i ? u"," : u"") + String(u"Qty");
  EXPECT_EQ(rel->CalcIndexDefinition(many, false, def), -61);
  EXPECT_FALSE(def);
  auto old = make(3);
  String eleven;
  for (int i = 0; i < 11; ++i) eleven += (i ? u"," : u"") + String(u"Qty");
  EXPECT_EQ(old->CalcIndexDefinition(eleven, false, def), -61);
  EXPECT_EQ(old->CalcIndexDefinition(u"Name:5,Qty", false, def), 0);
  EXPECT_FALSE(def->IsVarSize);
  EXPECT_EQ(def->Items[0].Size, old->GetFieldSize(1));
  // A memo cannot be indexed.
  ASSERT_EQ(rel->CalcIndexDefinition(u"Note", false, def), 0);
  EXPECT_FALSE(rel->CheckIndexDefinition(def.get()));
  EXPECT_EQ(services.LastErrorCode(), 98);
  // A variable size needs level 6.
  ASSERT_EQ(old->CalcIndexDefinition(u"Name", false, def), 0);
  def->IsVarSize = true;
  EXPECT_FALSE(old->CheckIndexDefinition(def.get()));
  EXPECT_EQ(services.LastErrorCode(), 117);
}

TEST_F(IndexItems, CalculatedDefinitions) {
  services.FOnCreateCalculation = [this](TVuvExpressionSyntax Kind, const String& Source) -> std::unique_ptr<TVuvCalculation> {
    return std::make_unique<testexpr::CopyColumnCalculation>(Kind, Source,
                                                             [this](TVuvRltnIdx) { return &rel->ColumnDefs(); });
  };
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"(Qty)", false, def), 0);
  EXPECT_TRUE(def->IsCalculated);
  EXPECT_EQ(def->Items[0].ColumnType, ctInteger);
  EXPECT_FALSE(def->IsVarSize);
  EXPECT_TRUE(rel->CheckIndexDefinition(def.get()));
  def->Calculation()->Prepare(0, 0);
  Bytes a = record("x", 5), b = record("y", -5);
  auto ia = storage::newIndexInfo(def->Size()), ib = storage::newIndexInfo(def->Size());
  EXPECT_EQ(rel->CalcIndexInfo(a.data(), def.get(), 1, ia.get()), rel->GetFieldSize(3));
  rel->CalcIndexInfo(b.data(), def.get(), 2, ib.get());
  bool unique = true;
  EXPECT_TRUE(rel->IndexLess(ib.get(), ia.get(), def.get(), 0, unique));
  ASSERT_EQ(rel->CalcIndexDefinition(u"(Name)", false, def), 0);
  EXPECT_TRUE(def->IsVarSize);
  // A memo result is indexed as a text of 255 characters.
  ASSERT_EQ(rel->CalcIndexDefinition(u"(Note)", false, def), 0);
  EXPECT_EQ(def->Items[0].ColumnType, ctString);
  EXPECT_EQ(rel->CalcIndexDefinition(u"(Nobody)", false, def), -50);
}

TEST_F(IndexItems, NullStringsInVariableSizeKeysTakeOneByte) {
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"Name,Qty", false, def), 0);
  auto item = storage::newIndexInfo(def->Size());
  Bytes r = record("", 7, true);
  EXPECT_EQ(rel->CalcIndexInfo(r.data(), def.get(), 3, item.get()), 1 + rel->GetFieldSize(3));
  EXPECT_EQ(item->Key[0], 0);
  r = record("abc", 7);
  EXPECT_EQ(rel->CalcIndexInfo(r.data(), def.get(), 3, item.get()), 1 + 1 + 3 + rel->GetFieldSize(3));
  // The value of a level behind a variable-size level is found by walking the key.
  const std::int16_t no = rel->CreateIndex(u"ByName", u"Name,Qty", false, 0, nullptr);
  ASSERT_GE(no, 0);
  std::int32_t pos = -1;
  EXPECT_EQ(rel->FindIndexField(3, no, pos, item.get()), 2);
  EXPECT_EQ(pos, 5);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  ASSERT_TRUE(rel->GetValueFromIndex(no, item.get(), 3, v));
  EXPECT_EQ(rel->GetColumnDef(3)->DataType->GetInteger(v), 7);
  EXPECT_EQ(rel->FindIndexField(2, no, pos), -1);
}

TEST_F(IndexItems, EqualKeysOrderByRecordNumberBothWays) {
  for (const char16_t* spec : {u"Qty", u"-Qty"}) {
    std::unique_ptr<TVuvSortDef> def;
    ASSERT_EQ(rel->CalcIndexDefinition(spec, false, def), 0);
    auto i5 = storage::newIndexInfo(def->Size()), i9 = storage::newIndexInfo(def->Size());
    Bytes r = record("a", 1);
    rel->CalcIndexInfo(r.data(), def.get(), 5, i5.get());
    rel->CalcIndexInfo(r.data(), def.get(), 9, i9.get());
    bool unique = true;
    EXPECT_TRUE(rel->IndexLess(i5.get(), i9.get(), def.get(), 0, unique));
    EXPECT_FALSE(unique);
    EXPECT_FALSE(rel->IndexLess(i9.get(), i5.get(), def.get(), 0, unique));
    EXPECT_TRUE(rel->IsSameIndexKey(i5.get(), i9.get(), def.get()));
    EXPECT_TRUE(rel->IsSameIndexInfo(i5.get(), i9.get(), def.get()));
    i9->DateiVerweis = 0;
    EXPECT_FALSE(rel->IsSameIndexInfo(i5.get(), i9.get(), def.get()));
  }
}

TEST_F(IndexItems, NullsFirstAtLevelFive) {
  auto r5 = make(5);
  rel = std::move(r5);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"Qty", false, def), 0);
  Bytes a = rel->newBuffer(), b = rel->newBuffer(), c = rel->newBuffer();
  rel->SetInt32(a.data(), 3, -100, false);
  rel->SetInt32(b.data(), 3, 0, true);
  rel->SetInt32(c.data(), 3, 5, true);
  auto ia = storage::newIndexInfo(def->Size()), ib = storage::newIndexInfo(def->Size()), ic = storage::newIndexInfo(def->Size());
  rel->CalcIndexInfo(a.data(), def.get(), 1, ia.get());
  rel->CalcIndexInfo(b.data(), def.get(), 2, ib.get());
  rel->CalcIndexInfo(c.data(), def.get(), 3, ic.get());
  bool unique = true;
  EXPECT_TRUE(rel->IndexLess(ib.get(), ia.get(), def.get(), 0, unique));
  EXPECT_TRUE(rel->IsSameIndexKey(ib.get(), ic.get(), def.get()));
}

TEST_F(IndexItems, ItemsFromTextsRangeBoundsAndCompletion) {
  const std::int16_t no = rel->CreateIndex(u"ByNameQty", u"Name,-Qty", false, 0, nullptr);
  ASSERT_GE(no, 0);
  ASSERT_TRUE(rel->CheckIndexOpen(no, true));
  const TVuvSortDef* def = rel->GetIndexFile(no)->IndexDef();
  std::vector<storage::IndexInfoPtr> items;
  const char* names[] = {"A", "B", "C"};
  for (int n = 0; n < 3; ++n)
    for (std::int32_t q : {-2147483647, -5, 0, 5, 2147483647}) {
      Bytes r = record(names[n], q);
      items.push_back(storage::newIndexInfo(def->Size()));
      rel->CalcIndexInfo(r.data(), def, static_cast<std::int32_t>(items.size()), items.back().get());
    }
  auto lower = storage::newIndexInfo(def->Size()), upper = storage::newIndexInfo(def->Size());
  ASSERT_EQ(rel->CalcRangeInfo(tatIndex, no, u"B", lower.get(), u',', true), 0);
  EXPECT_EQ(lower->DateiVerweis, 1);
  ASSERT_EQ(rel->CalcRangeInfo(tatIndex, no, u"B", upper.get(), u',', false), 0);
  EXPECT_EQ(upper->DateiVerweis, 2147483647);
  bool unique = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool inB = i >= 5 && i < 10;
    const bool outside = rel->TestFilterRange(no, lower.get(), upper.get(), items[i].get(), 0) == 1;
    EXPECT_EQ(outside, !inB) << i;
    if (inB) {
      EXPECT_TRUE(rel->IndexLess(lower.get(), items[i].get(), def, 0, unique)) << i;
      EXPECT_TRUE(rel->IndexLess(items[i].get(), upper.get(), def, 0, unique)) << i;
    }
  }
  // Both values given: a bound on the exact key.
  ASSERT_EQ(rel->StringToIndex(no, u"C,5", 1, u',', lower.get()), 0);
  EXPECT_EQ(rel->FindSortKeyDiff(lower.get(), items[13].get(), def), 2);
  EXPECT_EQ(rel->FindSortKeyDiff(lower.get(), items[12].get(), def), 1);
  EXPECT_EQ(rel->FindSortKeyDiff(lower.get(), items[0].get(), def), 0);
  // Record-number ranges take the text as a number.
  services.ClearLastError();
  EXPECT_EQ(rel->CalcRangeInfo(tatRecordNo, no, u"17", lower.get(), u',', true), 0);
  EXPECT_EQ(lower->DateiVerweis, 17);
  EXPECT_EQ(rel->CalcRangeInfo(tatRecordNo, no, u"x17", lower.get(), u',', true), 46);
  EXPECT_EQ(services.LastErrorCode(), 0);
  // Completing the first level: the lowest and highest items of "B".
  ASSERT_EQ(rel->StringToIndex(no, u"B,0", 7, u',', lower.get()), 0);
  CopyIndexInfo(upper.get(), lower.get(), def->Size());
  rel->CompleteIndexInfo(lower.get(), no, 1, false);
  rel->CompleteIndexInfo(upper.get(), no, 1, true);
  for (std::size_t i = 5; i < 10; ++i) {
    EXPECT_FALSE(rel->IndexLess(items[i].get(), lower.get(), def, 0, unique)) << i;
    EXPECT_FALSE(rel->IndexLess(upper.get(), items[i].get(), def, 0, unique)) << i;
  }
  EXPECT_TRUE(rel->IndexLess(items[4].get(), lower.get(), def, 0, unique));
  EXPECT_TRUE(rel->IndexLess(upper.get(), items[10].get(), def, 0, unique));
  // An item written back gives the record's values, and its readable text.
  Bytes back = rel->newBuffer();
  rel->WriteIndexInfo(no, items[8].get(), back.data());
  AnsiString name;
  std::int32_t qty = 0;
  EXPECT_TRUE(rel->GetAnsiString(back.data(), 1, name));
  EXPECT_TRUE(rel->GetInt32(back.data(), 3, qty));
  EXPECT_EQ(name, "B");
  EXPECT_EQ(qty, 5);
  String text;
  rel->IndString(back.data(), no, text);
  EXPECT_EQ(text, u"B, 5");
  // A text never writes beyond the item.
  auto exact = storage::newIndexInfo(def->Size() + 16);
  std::memset(exact.get(), 0x5A, static_cast<std::size_t>(def->Size() + 16));
  ASSERT_EQ(rel->StringToIndex(no, String(60, u'W') + u",3", 1, u',', exact.get()), 0);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(exact.get());
  for (int i = def->Size(); i < def->Size() + 16; ++i) EXPECT_EQ(raw[i], 0x5A) << i;
}

TEST_F(IndexItems, RecordSortNullsAndCallbacks) {
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"Name,Qty", false, def), 0);
  Bytes r = rel->newBuffer();
  rel->SetAnsiString(r.data(), 1, "", true);
  rel->SetInt32(r.data(), 3, 0, true);
  EXPECT_TRUE(rel->IsSortInfoNull(r.data(), def.get()));
  rel->SetInt32(r.data(), 3, 0, false);
  EXPECT_FALSE(rel->IsSortInfoNull(r.data(), def.get()));
  std::int32_t k1[2] = {0, -5}, k2[2] = {0, 3};
  EXPECT_EQ(TVuvRelation::DataFileOnCompareKeys(k1, 4, k2, 4, nullptr), -1);
  EXPECT_EQ(TVuvRelation::DataFileOnCompareKeys(k2, 4, k1, 4, nullptr), 1);
  EXPECT_EQ(TVuvRelation::DataFileOnCompareKeys(k1, 0, k2, 0, nullptr), 0);
  auto ftKey = [](const String& word, std::int32_t n) {
    Bytes b(2 + word.size() * 2 + 4);
    const auto len = static_cast<std::uint16_t>(word.size());
    std::memcpy(b.data(), &len, 2);
    std::memcpy(b.data() + 2, word.data(), word.size() * 2);
    std::memcpy(b.data() + 2 + word.size() * 2, &n, 4);
    return b;
  };
  Bytes a = ftKey(u"Alma", 2), b = ftKey(u"alma", 3), c = ftKey(u"Körte", 1);
  EXPECT_EQ(TVuvRelation::CompareFTKeys(a.data(), 0, b.data(), 0, nullptr), -1);
  EXPECT_EQ(TVuvRelation::CompareFTKeys(b.data(), 0, a.data(), 0, nullptr), 1);
  EXPECT_EQ(TVuvRelation::CompareFTKeys(c.data(), 0, a.data(), 0, nullptr), 1);
}

}  // namespace

namespace {

// A stored text length beyond its column is damage: a comparison reads only the text that fits,
// an item claiming more is measured as damaged, a record claiming more gives no key (error 2),
// and a damaged item in an index file is a read error of the index, never a read past a buffer.
TEST_F(IndexItems, TextLengthsBeyondTheColumnAreDamageNeverReadPastTheBuffer) {
  for (const std::int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    rel = make(level);
    // Level 5: a fixed-size key (null byte last); level 6: a variable-size key (null byte first).
    const std::int32_t lengthAt = level >= 6 ? 1 : 0;
    for (const char* name : {"abc", "abd", "abe"}) {
      Bytes r = record(name, 1);
      TVuvBlobDataList none;
      ASSERT_GT(rel->AppendRecord(r.data(), none), 0);
    }
    const std::int16_t no = rel->CreateIndex(u"ByName" + IntToStr(level), u"Name", false, 0, nullptr);
    ASSERT_GE(no, 0);
    ASSERT_TRUE(rel->CheckIndexOpen(no, true));
    const TVuvSortDef* def = rel->GetIndexFile(no)->IndexDef();
    const std::int32_t size = def->Size();

    // An item whose length byte says 155 in a column of 20 characters.
    auto damaged = storage::newIndexInfo(size), sound = storage::newIndexInfo(size);
    Bytes a = record("abc", 1), b = record("abd", 1);
    ASSERT_GT(rel->CalcIndexInfo(a.data(), def, 1, damaged.get()), 0);
    ASSERT_GT(rel->CalcIndexInfo(b.data(), def, 2, sound.get()), 0);
    EXPECT_LE(rel->IndexItemMeasure(reinterpret_cast<const std::uint8_t*>(sound.get()), size, def), size);
    damaged->Key[lengthAt] = 155;
    EXPECT_GT(rel->IndexItemMeasure(reinterpret_cast<const std::uint8_t*>(damaged.get()), size, def), size);
    bool unique = true;
    // Compared as the 20 bytes that fit ("abc" and zeros), which sorts after "abd" stops.
    EXPECT_NE(rel->IndexLess(damaged.get(), sound.get(), def, 0, unique),
              rel->IndexLess(sound.get(), damaged.get(), def, 0, unique));

    // A record whose length byte says 78.
    Bytes bad = record("abc", 1);
    const std::int32_t field = rel->GetColumnDef(1)->Position;
    bad[static_cast<std::size_t>(field + lengthAt)] = 78;
    services.ClearLastError();
    EXPECT_EQ(rel->CalcIndexInfo(bad.data(), def, 1, damaged.get()), -2);
    EXPECT_EQ(services.LastErrorCode(), 2);
    EXPECT_EQ(rel->LocateRecord(bad.data(), no), -2);

    // The index file with the item of "abd" saying 155.
    TVuvIndexFile* f = rel->GetIndexFile(no);
    const std::filesystem::path path = dir / rtl::toUtf8(f->FileName());
    f->Close(true);
    Bytes file;
    {
      std::ifstream in(path, std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string text = "\x03" "abd";
    auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    ASSERT_NE(at, file.end());
    *at = 155;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    ASSERT_TRUE(rel->CheckIndexOpen(no, true));
    auto key = storage::newIndexInfo(size);
    std::int16_t r = rel->FindFirstIndexInfo(no, key.get());
    for (int steps = 0; r == 0 && steps < 10; ++steps) r = rel->FindNextIndexInfo(no, key.get());
    EXPECT_EQ(r, -91);
    EXPECT_EQ(services.LastErrorCode(), 91);
  }
}

}  // namespace

namespace {

// The measure an index file checks the items of its pages with answers as IndexItemMeasure under
// the file's definition for every item: items of texts of every length and null texts, items cut
// short, stored lengths beyond the level or the item and bytes of no item at all, for one-level
// keys of an 8-bit text with one and two length bytes (a column above 256 characters), of a
// wide text, for a key of two levels and one of a number, at the levels of fixed-size (5) and
// variable-size (6) keys; again after the relation's columns were gathered anew.
TEST_F(IndexItems, AFilesItemMeasureAnswersAsTheMeasureOfItsDefinition) {
  std::mt19937 rng(20261215u);
  for (const std::int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    auto r = std::make_unique<TestRelation>(&services, level, u"Measures" + IntToStr(level) + u".tdbt");
    r->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Name", TVuvDataType::GetStringType(ctString, true, 20, u"ZuzudEV", level), coNullable, String()));
    r->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Long", TVuvDataType::GetStringType(ctString, true, 300, u"ZuzudEV", level), coNullable, String()));
    r->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Wide", TVuvDataType::GetStringType(ctWideString, true, 12, u"ZuzudEV", level), coNullable, String()));
    r->addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
    r->useIndexStorage(&manager, &fsys, 1, String());
    ASSERT_EQ(r->openOver(), 0);
    int made = 0;
    for (const char16_t* text : {u"Name", u"Long", u"Wide", u"Name,Qty", u"Qty"}) {
      SCOPED_TRACE(rtl::toUtf8(text));
      const std::int16_t no = r->CreateIndex(u"Key" + IntToStr(level) + u"_" + IntToStr(++made), text, false, 0, nullptr);
      ASSERT_GE(no, 0);
      ASSERT_TRUE(r->CheckIndexOpen(no, true));
      TVuvIndexFile* f = r->GetIndexFile(no);
      const TVuvSortDef* def = f->IndexDef();
      const std::int32_t size = f->IndSize();
      int sound = 0, damaged = 0;
      for (int round = 0; round < 2; ++round) {
        // The second round after the columns were gathered anew (a new stamp): the measure
        // looks its level up again.
        if (round == 1) r->ColumnDefChanged();
        const TVuvItemSizeFunc measure = r->IndexItemSizeFunction(f);
        EXPECT_EQ(measure(nullptr, size), r->IndexItemMeasure(nullptr, size, def));
        for (int i = 0; i < 3000; ++i) {
          Bytes rec = r->newBuffer();
          const bool null = rng() % 8 == 0;
          const String t = randomText(rng, static_cast<int>(rng() % 3 == 0 ? 300 : 20));
          r->SetAnsiString(rec.data(), 1, rtl::stringToAnsi(t.substr(0, 20)), null);
          r->SetAnsiString(rec.data(), 2, rtl::stringToAnsi(t), rng() % 8 == 0);
          r->SetWideString(rec.data(), 3, t.substr(0, 12), rng() % 8 == 0);
          r->SetInt32(rec.data(), 4, static_cast<std::int32_t>(rng()), rng() % 8 == 0);
          Bytes item(static_cast<std::size_t>(size) + 8, 0);
          if (rng() % 4 == 0) {
            for (auto& b : item) b = static_cast<std::uint8_t>(rng());
          } else {
            ASSERT_GT(r->CalcIndexInfo(rec.data(), def, i + 1, reinterpret_cast<PVuvLongIndexInfo>(item.data())), 0);
            // Now and then a stored length (or what lies where one may lie) changed.
            if (rng() % 3 == 0) item[4 + rng() % 3] = static_cast<std::uint8_t>(rng());
          }
          // Sizes around the item's own, down to none.
          const std::int32_t at = rng() % 4 == 0 ? static_cast<std::int32_t>(rng() % (size + 2))
                                                 : std::max<std::int32_t>(size - static_cast<std::int32_t>(rng() % 3), 0);
          const std::int32_t general = r->IndexItemMeasure(item.data(), at, def);
          ASSERT_EQ(measure(item.data(), at), general) << "item " << i << " of " << at << " bytes";
          (general > at ? damaged : sound) += 1;
        }
      }
      EXPECT_GT(sound, 500);
      EXPECT_GT(damaged, 100);
    }
  }
}

}  // namespace

namespace {

// A read-ahead run of index items is checked for damage as single steps check each item: item by
// item where the measure reads an item's text lengths, once for the run where it reads none (it
// is then every item's measure, asked without an item).
TEST_F(IndexItems, AReadAheadRunFindsADamagedItemWhereverItLies) {
  rel = make(5);  // fixed-size keys: runs are read ahead
  for (int i = 0; i < 10; ++i) {
    Bytes r = record(AnsiString("aa") + static_cast<char>('a' + i), 10 * i + 1);
    TVuvBlobDataList none;
    ASSERT_GT(rel->AppendRecord(r.data(), none), 0);
  }
  const std::int16_t byName = rel->CreateIndex(u"ByName5", u"Name", false, 0, nullptr);
  const std::int16_t byQty = rel->CreateIndex(u"ByQty5", u"Qty", false, 0, nullptr);
  ASSERT_GE(byName, 0);
  ASSERT_GE(byQty, 0);
  ASSERT_TRUE(rel->CheckIndexOpen(byName, true));
  ASSERT_TRUE(rel->CheckIndexOpen(byQty, true));
  TVuvIndexFile* names = rel->GetIndexFile(byName);
  TVuvIndexFile* numbers = rel->GetIndexFile(byQty);
  ASSERT_FALSE(names->IndexDef()->IsVarSize);
  ASSERT_FALSE(numbers->IndexDef()->IsVarSize);
  const std::int32_t nameSize = names->IndSize(), qtySize = numbers->IndSize();
  EXPECT_EQ(rel->IndexItemMeasure(nullptr, nameSize, names->IndexDef()), -1);
  // The number index's items all measure what the measure without an item answers.
  const std::int32_t every = rel->IndexItemMeasure(nullptr, qtySize, numbers->IndexDef());
  EXPECT_GE(every, 4);
  EXPECT_LE(every, qtySize);
  auto key = storage::newIndexInfo(qtySize);
  int items = 0;
  for (std::int16_t r = rel->FindFirstIndexInfo(byQty, key.get()); r == 0; r = rel->FindNextIndexInfo(byQty, key.get())) {
    EXPECT_EQ(rel->IndexItemMeasure(reinterpret_cast<const std::uint8_t*>(key.get()), qtySize, numbers->IndexDef()),
              every);
    ++items;
  }
  EXPECT_EQ(items, 10);
  std::vector<std::uint8_t> run(static_cast<std::size_t>(std::max(nameSize, qtySize)) * 16);
  ASSERT_EQ(rel->FindFirstIndexInfo(byQty, key.get()), 0);
  EXPECT_EQ(numbers->NextItemRun(key.get(), run.data(), 16), 9);

  // The item of "aag", the sixth of the run after "aaa", says 155 characters.
  const std::filesystem::path path = dir / rtl::toUtf8(names->FileName());
  names->Close(true);
  Bytes file;
  {
    std::ifstream in(path, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string text = "\x03" "aag";
  auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
  ASSERT_NE(at, file.end());
  *at = 155;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  ASSERT_TRUE(rel->CheckIndexOpen(byName, true));
  names = rel->GetIndexFile(byName);
  auto first = storage::newIndexInfo(nameSize);
  ASSERT_EQ(rel->FindFirstIndexInfo(byName, first.get()), 0);  // "aaa" is sound
  services.ClearLastError();
  EXPECT_EQ(names->NextItemRun(first.get(), run.data(), 16), -91);
  EXPECT_EQ(services.LastErrorCode(), 91);
}

// An index file whose stored item size is smaller than its levels take (a damaged header): an
// item built for it would be written past its buffer. Such an index does not open.
TEST_F(IndexItems, AnItemSizeSmallerThanTheLevelsIsAnInconsistentDefinition) {
  for (const std::int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    rel = make(level);
    for (const char* name : {"abc", "abd"}) {
      Bytes r = record(name, 1);
      TVuvBlobDataList none;
      ASSERT_GT(rel->AppendRecord(r.data(), none), 0);
    }
    const std::int16_t no = rel->CreateIndex(u"ByName" + IntToStr(level), u"Name", false, 0, nullptr);
    ASSERT_GE(no, 0);
    ASSERT_TRUE(rel->CheckIndexOpen(no, true));
    TVuvIndexFile* f = rel->GetIndexFile(no);
    const TVuvSortDef* def = f->IndexDef();
    ASSERT_EQ(def->LevelCount, 1);
    // The one level as stored (column, size, type) and the item size behind it.
    const TVuvSortLevel lv = def->Items[0];
    const auto size = static_cast<std::int16_t>(def->Size());
    ASSERT_GT(size, 10);
    std::uint8_t stored[7];
    std::memcpy(stored, &lv.ColumnNo, 2);
    std::memcpy(stored + 2, &lv.Size, 2);
    stored[4] = lv.ColumnType;
    std::memcpy(stored + 5, &size, 2);
    const std::filesystem::path path = dir / rtl::toUtf8(f->FileName());
    f->Close(true);
    Bytes file;
    {
      std::ifstream in(path, std::ios::binary);
      file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto at = std::search(file.begin(), file.end(), std::begin(stored), std::end(stored));
    ASSERT_NE(at, file.end());
    const std::int16_t smaller = 6;
    std::memcpy(&*(at + 5), &smaller, 2);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    services.ClearLastError();
    ASSERT_FALSE(rel->CheckIndexOpen(no, true)) << "an item of " << smaller << " bytes for a level of " << lv.Size;
    EXPECT_EQ(services.LastErrorCode(), engine::errInconsistentIndexDefinition);
  }
}

}  // namespace
