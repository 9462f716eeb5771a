/*
 * Exercises an index file over both of its trees, the B-tree for items of fixed size and the
 * B+-tree for items of variable size, and compares each outcome with a sorted set kept in memory.
 * The fixture hands out closed index files that share one page manager, one file system with
 * injectable faults and one list of reported errors. A test sets a definition, creates the
 * storage, adds items and flushes before it closes the file and reads its bytes or opens it
 * through a second object. Items come from a deterministic generator, so model and file can be
 * filled independently with the same data. Other tests patch bytes on disk, make reads or writes
 * fail, or change the file from a second process.
 */
#include "engine/storage/VuvIndexFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "tests/engine/storage/TestExpressions.h"
#include "tests/support/TestWorkDir.h"
#include "tests/support/FaultFileSystem.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Index items of the tests: the record number, then the key. Fixed-size keys are text padded
// with zeros to the key size; variable-size keys are a length byte and the text. Keys compare
// bytewise, equal keys by record number. The compare parameter is the index definition.
bool itemLess(const void* X, const void* Y, const void* Z, const void*, bool&) {
  // The last parameter, the equality flag, is left unwritten: two items count as equal when
  // neither is less than the other.
  const auto* def = static_cast<const TVuvSortDef*>(Z);
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  int c;
  if (def->IsVarSize) {
    const int nx = x[4], ny = y[4];
    // Only the common length is compared, then the shorter key sorts first: for "12" and "123" two
    // bytes match and c becomes 2 - 3 = -1. Bytes behind the text are never looked at, so
    // leftovers in a buffer cannot change the order.
    c = std::memcmp(x + 5, y + 5, static_cast<std::size_t>(std::min(nx, ny)));
    if (c == 0) c = nx - ny;
  } else {
    // All bytes behind the record number take part, 13 for an item of 17. The descending flag of a
    // level is not consulted, so the order is plainly bytewise whatever the levels say.
    c = std::memcmp(x + 4, y + 4, static_cast<std::size_t>(def->Size() - 4));
  }
  if (c != 0) return c < 0;
  return ZazMemory::ReadInt32(x, 0) < ZazMemory::ReadInt32(y, 0);
}

// The bytes an item really occupies in a buffer of item size.
Bytes trimItem(const std::uint8_t* Item, const TVuvSortDef& Def) {
  // A variable-size item takes four bytes of record number, the length byte and the text: key
  // "7919" gives 5 + 4 = 9 bytes. Without the cut, stale bytes behind the text would make a walked
  // item differ from the model's copy.
  const std::size_t n = Def.IsVarSize ? 5u + Item[4] : static_cast<std::size_t>(Def.Size());
  return Bytes(Item, Item + n);
}

// Builds exactly the bytes an item occupies, so the vector's size can be passed on as the item
// length. A variable key may have at most 255 bytes because its length is stored in one byte; a
// fixed key longer than the key area is cut, a shorter one is followed by zeros.
Bytes makeItem(std::int32_t RecNo, const std::string& Key, const TVuvSortDef& Def) {
  Bytes b;
  if (Def.IsVarSize) {
    b.assign(5 + Key.size(), 0);
    b[4] = static_cast<std::uint8_t>(Key.size());
    std::memcpy(b.data() + 5, Key.data(), Key.size());
  } else {
    b.assign(static_cast<std::size_t>(Def.Size()), 0);
    std::memcpy(b.data() + 4, Key.data(), std::min<std::size_t>(Key.size(), b.size() - 4));
  }
  ZazMemory::WriteInt32(b.data(), 0, RecNo);
  return b;
}

// Item n: record n + 1; keys repeat every 1,700 items, in a scrambled order.
Bytes nthItem(std::int32_t N, const TVuvSortDef& Def) {
  // N = 1 gives record 2 with key "7919"; N = 2 gives 15838 % 10007, so record 3 with key "5831".
  // N = 1701 has the key of N = 1 again but record 1702, so it is a different item. 10007 is
  // prime, so the 1,700 keys of one round are all different.
  return makeItem(N + 1, std::to_string((N % 1700) * 7919 % 10007), Def);
}

// Lets a std::set sort with the same itemLess the trees use, so that walking the set gives the
// expected order of the file. It holds the definition by pointer, and the definition must outlive
// the set; tests therefore usually point it at a clone, since the file may replace or drop its
// own.
struct ModelLess {
  const TVuvSortDef* def;
  bool operator()(const Bytes& a, const Bytes& b) const {
    bool e = false;
    return itemLess(a.data(), b.data(), def, nullptr, e);
  }
};
using Model = std::set<Bytes, ModelLess>;

// Two levels: a 9-byte string and a descending integer; item size 17.
std::unique_ptr<TVuvSortDef> fixedDef() {
  // The 17 bytes are 4 for the record number, 9 for the string and 4 for the integer. The
  // generated keys have at most five digits, so for them the integer part stays zero.
  auto d = std::make_unique<TVuvSortDef>(u"ByTown");
  d->LevelCount = 2;
  d->Items[0] = TVuvSortLevel{1, 3, 9, false};
  d->Items[1] = TVuvSortLevel{16, 5, 4, true};
  d->SetSize(4 + 9 + 4);
  return d;
}

// One string level stored with its actual length; items up to 25 bytes.
std::unique_ptr<TVuvSortDef> varDef() {
  // The 21 bytes of the level include the length byte, so a key has at most 20 characters and the
  // largest item is 4 + 1 + 20 = 25 bytes. The unique flag does not make the tests expect a
  // refusal: they add items with equal keys and different record numbers and require 0.
  auto d = std::make_unique<TVuvSortDef>(u"ByName");
  d->LevelCount = 1;
  d->Items[0] = TVuvSortLevel{1, 2, 21, false};
  d->IsVarSize = true;
  d->IsUnique = true;
  d->SetSize(4 + 21);
  return d;
}

// One call of the error callback: the positive error code and the first format argument, or an
// empty string if there was none. Methods return the same code negated, so a result of -37 goes
// with code 37 here.
struct Reported {
  std::int16_t code;
  String argument;
};

// Index files receive raw pointers to the file system, the page manager and the services held
// here. This works because objects local to a test body are destroyed before TearDown runs and
// before the fixture's members go away.
class VuvIndexFileTest : public ::testing::Test {
 protected:
  // With the base directory set, tests can use bare file names and each stays inside its own work
  // directory. The client number 1 registered here is the one passed to every TVuvClientStorage
  // below. The calculation callback matters for reopening calculated indexes, whose file holds
  // only the source text.
  void SetUp() override {
    dir_ = testsupport::testDir("ix_");
    fsys_.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
    manager_.RegisterClient(1, 64 * 1024);
    services_.FOnCreateCalculation = [](TVuvExpressionSyntax Kind,
                                        const String& Source) -> std::unique_ptr<TVuvCalculation> {
      return std::make_unique<testexpr::CopyColumnCalculation>(Kind, Source, nullptr);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns a closed index file without a definition. The caller either sets a definition and
  // calls NewStorage, or calls Open, which reads the definition from page 0. The index name is
  // ByTown in every case, so a report that names the index can be told from one that names the
  // file.
  std::unique_ptr<TVuvIndexFile> indexFile(std::uint16_t version, const String& fileName,
                                           ZazCryptor* cryptor = nullptr) {
    auto f = std::make_unique<TVuvIndexFile>(&services_, version,
                                             std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1, cryptor));
    f->SetName(u"ByTown");
    f->SetFileName(fileName);
    f->SetKind(tikUser);
    f->SetCompareFunction(itemLess);
    f->SetOnError([this](std::int16_t Code, const FormatArgs& Args) -> std::int16_t {
      reported_.push_back({Code, Args.empty() ? String() : String(Args[0].asText())});
      return 0;
    });
    return f;
  }

  // The same buffer goes from call to call, so each step continues from the item found last and
  // the buffer must not be altered in between. Result 1 is the regular end; an error such as -91
  // also ends the loop but then fails the expectation instead of passing as a short index.
  std::vector<Bytes> walkForward(TVuvIndexFile& f) {
    std::vector<Bytes> out;
    auto key = f.CreateLongIndexInfo();
    auto* k = reinterpret_cast<std::uint8_t*>(key.get());
    std::int16_t r = f.Erster_Index(key.get());
    while (r == 0) {
      out.push_back(trimItem(k, *f.IndexDef()));
      r = f.Naechster_Index(key.get());
    }
    EXPECT_EQ(r, 1);
    return out;
  }
  // Mirror of walkForward, starting at the last item. It follows the links in the other direction,
  // so it can reveal a broken backward link that a forward walk would not touch.
  std::vector<Bytes> walkBackward(TVuvIndexFile& f) {
    std::vector<Bytes> out;
    auto key = f.CreateLongIndexInfo();
    auto* k = reinterpret_cast<std::uint8_t*>(key.get());
    std::int16_t r = f.Letzter_Index(key.get());
    while (r == 0) {
      out.push_back(trimItem(k, *f.IndexDef()));
      r = f.Vorheriger_Index(key.get());
    }
    EXPECT_EQ(r, 1);
    return out;
  }
  // Compares walks, searches and the count with the model.
  void expectSame(TVuvIndexFile& f, const Model& model) {
    // Both walks prove the order and completeness, the count proves the number kept beside the
    // tree, and the probes below prove the descent from the root.
    EXPECT_EQ(f.ItemCount(), static_cast<std::int32_t>(model.size()));
    EXPECT_EQ(walkForward(f), std::vector<Bytes>(model.begin(), model.end()));
    EXPECT_EQ(walkBackward(f), std::vector<Bytes>(model.rbegin(), model.rend()));
    auto key = f.CreateLongIndexInfo();
    auto* k = reinterpret_cast<std::uint8_t*>(key.get());
    // Steps of 97 give 104 probes from 0 to 9991. Many of these numbers are not stored keys, so
    // the search must also deliver the next greater item, just as lower_bound does on the model.
    for (int probe = 0; probe < 10007; probe += 97) {
      // Record number 0 sorts before every stored record of the key.
      Bytes p = makeItem(0, std::to_string(probe), *f.IndexDef());
      // A variable-size probe is shorter than the buffer, and the previous search left its result
      // there. Clearing the full item size first keeps old bytes from following the new key.
      std::memset(k, 0, static_cast<std::size_t>(f.IndSize()));
      std::memcpy(k, p.data(), p.size());
      const std::int16_t r = f.Suche_Index(key.get());
      auto it = model.lower_bound(p);
      if (it == model.end()) {
        // The probe lies behind the last item. Only success is ruled out here; which nonzero
        // result comes back is left open.
        EXPECT_NE(r, 0) << probe;
      } else {
        // An assertion, because after a failed search the buffer holds no found item to compare
        // with.
        ASSERT_EQ(r, 0) << probe;
        EXPECT_EQ(trimItem(k, *f.IndexDef()), *it) << probe;
      }
    }
  }
  // Reads straight from disk, past the page cache and the fault injection, so the index file must
  // have flushed before the call. A file that cannot be opened gives an empty vector.
  Bytes fileBytes(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Replaces the whole file; empty content leaves a file of zero bytes, which one of the damage
  // cases uses.
  void writeFile(const std::string& name, const Bytes& content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }

  fs::path dir_;
  testsupport::FaultFileSystem fsys_;
  TVuvPageManager manager_;
  TVuvServices services_{1};
  std::vector<Reported> reported_;
};

// One way to build a file together with the layout expected on its page 0. Tests add defOffset to
// relative positions, so one set of checks serves the layouts with a magic number although their
// definition sections start at different places.
struct VersionCase {
  std::uint16_t version;
  bool varSize;
  bool bulk;
  std::uint32_t magic;       // 0: none
  std::int32_t defOffset;    // where the definition section lies
  std::uint16_t reopenedAs;  // the version the reopened file reports
};

// Without a magic number the tree header starts at 0 and the definition at 14. With one, six bytes
// of magic and version come first, then the tree header: 30 - 6 leaves 24 bytes for the B-tree and
// 28 - 6 leaves 22 for the B+-tree. Files built as version 2 or 3 are expected to reopen as 1.
const VersionCase kVersionCases[] = {
    {1, false, false, 0, 14, 1},
    {2, false, true, 0, 14, 1},
    {3, false, false, 0, 14, 1},
    {3, false, true, 0, 14, 1},
    {4, false, false, 0x00E537AF, 30, 4},
    {5, false, true, 0x00E537AF, 30, 5},
    {6, false, false, 0x00E537AF, 30, 6},
    {6, false, true, 0x00E537AF, 30, 6},
    {6, true, false, 0xA66678C9, 28, 6},
    {6, true, true, 0xA66678C9, 28, 6},
};

// An order bound by the owner: counts its calls and compares as itemLess under the definition
// it was bound for.
struct CountingKeyOrder : TVuvKeyOrder {
  // Passes its static function to the base, which has no virtual comparison here. The definition
  // is kept by pointer, so the order is usable only as long as that definition lives.
  explicit CountingKeyOrder(const TVuvSortDef* Def) : TVuvKeyOrder(&less), def(Def) {}
  // The cast holds because this function is handed to the base only by the constructor above, so
  // the order it receives is a CountingKeyOrder.
  static bool less(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
    const auto& o = static_cast<const CountingKeyOrder&>(Order);
    ++o.calls;
    return itemLess(X, Y, o.def, nullptr, Equal);
  }
  const TVuvSortDef* def;
  // Mutable because the comparison receives the order as const and still has to count.
  mutable long calls = 0;
};

// Both trees search, add and delete through the bound order (the compare function then only
// serves what the order does not), and keep the items of the model; a new definition, a
// reopening and closing drop the order, so that no tree compares by a definition it outlived.
TEST_F(VuvIndexFileTest, TreesCompareThroughTheBoundOrderUntilTheDefinitionChanges) {
  for (bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+-tree" : "B-tree");
    const String name = varSize ? u"bound_v.ind" : u"bound_f.ind";
    std::unique_ptr<TVuvSortDef> def = varSize ? varDef() : fixedDef();
    // SetIndexDefinition takes ownership of the definition, and later steps replace the file's
    // copy. The clone stays unchanged for the whole round and serves the model as well as the
    // second definition.
    const std::unique_ptr<TVuvSortDef> expected = def->CloneSortDef();
    auto f = indexFile(6, name);
    long callbacks = 0;
    // Counts the comparisons that still go through the general function, so that the test can tell
    // which of the two ways the tree used.
    f->SetCompareFunction([&](const void* X, const void* Y, const void* Z, const void* O, bool& E) {
      ++callbacks;
      return itemLess(X, Y, Z, O, E);
    });
    ASSERT_EQ(f->SetIndexDefinition(std::move(def)), 0);
    // Bound to the file's own definition, not to the clone: that object goes away with a new
    // definition, which is why the order has to go with it.
    auto order = std::make_unique<CountingKeyOrder>(f->IndexDef());
    // A plain pointer into an object the file owns from the next line on. It may be read only
    // until the definition changes below.
    const CountingKeyOrder* bound = order.get();
    f->SetKeyOrder(std::move(order));
    ASSERT_EQ(f->KeyOrder(), bound);
    ASSERT_EQ(f->NewStorage(6, f->CalcPageSizeForCapacity(3000)), 0);
    Model model{ModelLess{expected.get()}};
    const int n = 2600;
    for (int i = 0; i < n; ++i) {
      Bytes b = nthItem(i, *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
      model.insert(b);
    }
    auto key = f->CreateLongIndexInfo();
    // Removes items 0, 3, 6 and so on up to 2598, which is 867 of the 2,600, and leaves 1,733.
    for (int i = 0; i < n; i += 3) {
      Bytes b = nthItem(i, *f->IndexDef());
      std::memcpy(key.get(), b.data(), b.size());
      ASSERT_EQ(f->Loesche_Index(key.get()), 0);
      model.erase(b);
    }
    // Ensures that the tree has inner pages; with a single page the comparisons would never
    // include a descent.
    ASSERT_GT(f->BTree->Height(), 1);
    expectSame(*f, model);
    // Thousands of comparisons, nearly all through the order.
    EXPECT_GT(bound->calls, 10 * n);
    EXPECT_LT(callbacks, bound->calls / 100);

    // A new definition drops the order: the tree compares through the compare function again.
    ASSERT_EQ(f->SetIndexDefinition(expected->CloneSortDef()), 0);
    EXPECT_EQ(f->KeyOrder(), nullptr);
    const long before = callbacks;
    expectSame(*f, model);
    EXPECT_GT(callbacks, before);

    // Reopening reads the definition anew and drops an order bound before.
    f->SetKeyOrder(std::make_unique<CountingKeyOrder>(f->IndexDef()));
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
    EXPECT_EQ(f->KeyOrder(), nullptr);
    // This order is bound while the file is closed. Open reads a definition from disk, so it must
    // drop even an order that was set just before.
    f->SetKeyOrder(std::make_unique<CountingKeyOrder>(expected.get()));
    ASSERT_EQ(f->Open(), 0);
    EXPECT_EQ(f->KeyOrder(), nullptr);
    expectSame(*f, model);
    ASSERT_EQ(f->Close(true), 0);
  }
}

// Every version is built, searched, walked both ways, deleted from, flushed, closed and
// reopened with the same definition, items and count; page 0 holds the layout of its version.
TEST_F(VuvIndexFileTest, EveryVersionBuildsReopensAndKeepsItsItems) {
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + (c.varSize ? " variable" : " fixed") +
                 (c.bulk ? " bulk" : " add"));
    // Gives each row its own file, for example t3fa.ind for version 3, fixed size, single adds and
    // t6vb.ind for version 6, variable size, bulk.
    const String name = u"t" + IntToStr(c.version) + (c.varSize ? u"v" : u"f") + (c.bulk ? u"b" : u"a") + u".ind";
    std::unique_ptr<TVuvSortDef> def = c.varSize ? varDef() : fixedDef();
    // The model and the checks of page 0 need the definition after the file has taken it over and
    // been closed.
    const std::unique_ptr<TVuvSortDef> expected = def->CloneSortDef();
    auto f = indexFile(c.version, name);
    ASSERT_EQ(f->SetIndexDefinition(std::move(def)), 0);
    // Kept in a variable because the layouts without a magic number are checked below for this
    // very page size.
    const std::int32_t pageSize = f->CalcPageSizeForCapacity(3000);
    ASSERT_EQ(f->NewStorage(c.version, pageSize), 0);
    EXPECT_TRUE(f->IsOpen);
    EXPECT_FALSE(f->IsLost);
    EXPECT_EQ(f->ItemCount(), 0);

    Model model{ModelLess{expected.get()}};
    const int n = 2600;
    if (c.bulk) {
      int next = 0;
      // The source fills one item per call and ends the load by returning false. Ordered is set to
      // false because nthItem yields its keys out of order: "0", "7919", "5831".
      auto source = [&](void*, PVuvLongIndexInfo Item, std::int32_t& Size, bool& Ordered) {
        if (next == n) return false;
        Bytes b = nthItem(next++, *f->IndexDef());
        std::memcpy(Item, b.data(), b.size());
        Size = static_cast<std::int32_t>(b.size());
        Ordered = false;
        return true;
      };
      ASSERT_EQ(f->BulkInsert(nullptr, n, source, nullptr), 0);
      // The model is filled from fresh calls rather than by the source, so an item that the load
      // skipped or took twice shows up as a difference.
      for (int i = 0; i < n; ++i) model.insert(nthItem(i, *f->IndexDef()));
    } else {
      for (int i = 0; i < n; ++i) {
        Bytes b = nthItem(i, *f->IndexDef());
        ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
        model.insert(b);
      }
    }
    ASSERT_GT(f->BTree->Height(), 1);
    expectSame(*f, model);

    // Delete every third item, and one item that is not stored (the count stays).
    auto key = f->CreateLongIndexInfo();
    for (int i = 0; i < n; i += 3) {
      Bytes b = nthItem(i, *f->IndexDef());
      std::memcpy(key.get(), b.data(), b.size());
      ASSERT_EQ(f->Loesche_Index(key.get()), 0);
      model.erase(b);
    }
    // Neither the record number nor the key occurs in the index. Deleting it still returns 0, so
    // only the unchanged count and walks show that nothing else was removed.
    Bytes absent = makeItem(999999, "absent", *f->IndexDef());
    std::memcpy(key.get(), absent.data(), absent.size());
    EXPECT_EQ(f->Loesche_Index(key.get()), 0);
    expectSame(*f, model);

    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
    EXPECT_FALSE(f->IsOpen);

    // Page 0 on disk: magic, version and the definition section where the version keeps them.
    const Bytes disk = fileBytes(rtl::toUtf8(name));
    ASSERT_GE(disk.size(), 64u);
    const std::int32_t d = c.defOffset;
    if (c.magic != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(ZazMemory::ReadInt32(disk.data(), 0)), c.magic);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), 4), c.version);
      // The section starts with the item count, followed by the calculated flag at 5, the unique
      // flag at 6, the level count at 7 and five bytes per level from 9, each with its size two
      // bytes in. The item size comes after the levels: with two levels at offset 30 it lies at 30
      // + 9 + 10 = 49.
      EXPECT_EQ(ZazMemory::ReadInt32(disk.data(), d), static_cast<std::int32_t>(model.size()));
      EXPECT_EQ(disk[static_cast<std::size_t>(d + 5)], 0);  // not calculated
      EXPECT_EQ(disk[static_cast<std::size_t>(d + 6)], expected->IsUnique ? 1 : 0);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 7), expected->LevelCount);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 9 + 2), expected->Items[0].Size);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 9 + 5 * expected->LevelCount), expected->Size());
      if (!c.varSize) {
        EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), 6 + 4), expected->Size());  // B-tree key size
      }
    } else {
      // The 16-bit B-tree header at 0: page size and key size; the vector form at 14.
      EXPECT_EQ(static_cast<std::uint16_t>(ZazMemory::ReadInt16(disk.data(), 0)), pageSize);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), 2), expected->Size());
      std::uint8_t vector[kSortVectorSize];
      expected->GetVectorData(vector);
      EXPECT_EQ(Bytes(disk.begin() + d, disk.begin() + d + kSortVectorSize), Bytes(vector, vector + kSortVectorSize));
      // The item count and item size lie at fixed distances from the vector, at 14 + 51 = 65 and
      // 14 + 55 = 69.
      EXPECT_EQ(ZazMemory::ReadInt32(disk.data(), d + 51), static_cast<std::int32_t>(model.size()));
      EXPECT_EQ(ZazMemory::ReadInt32(disk.data(), d + 55), expected->Size());
    }

    // A second object that was never given a definition, so everything compared below must come
    // from the file.
    auto g = indexFile(c.version, name);
    ASSERT_EQ(g->Open(), 0);
    EXPECT_TRUE(g->IsOpen);
    EXPECT_EQ(g->Version(), c.reopenedAs);
    ASSERT_NE(g->IndexDef(), nullptr);
    EXPECT_TRUE(SameSortDefs(g->IndexDef(), expected.get()));
    EXPECT_EQ(g->IndexDef()->IsVarSize, c.varSize);
    // Holds for the variable-size rows too, although their definition was created as ByName: after
    // opening, the definition carries the name set on the index file.
    EXPECT_EQ(g->IndexDef()->Name(), u"ByTown");
    EXPECT_EQ(g->IndSize(), expected->Size());
    // The tree begins behind magic and version, 4 + 2 bytes, or at the start of the page when
    // there is no magic number.
    EXPECT_EQ(g->BTree->Offset(), c.magic != 0 ? 6 : 0);
    expectSame(*g, model);
    EXPECT_EQ(g->Close(false), 0);
  }
  // Covers all rows, including the deletion of the item that was not stored: that is no error and
  // must not be reported.
  EXPECT_TRUE(reported_.empty());
}

// A B+-tree page addresses its items with 16-bit offsets. Items of up to 3,000 bytes make
// the capacity rule ask for pages of 128 KB; the file still keeps and finds every item.
TEST_F(VuvIndexFileTest, VariableSizeIndexOfLargeItemsKeepsItsItems) {
  auto def = varDef();
  // The level takes the 3,000 bytes less the record number. This is only the permitted size; the
  // keys added below stay within what the length byte can express.
  def->Items[0].Size = 2996;
  def->SetSize(3000);
  const std::unique_ptr<TVuvSortDef> expected = def->CloneSortDef();
  auto f = indexFile(6, u"large.tdbi");
  ASSERT_EQ(f->SetIndexDefinition(std::move(def)), 0);
  const std::int32_t pageSize = f->CalcPageSizeForCapacity(1000);
  // Makes sure the case is really reached: a page size of 65536 or less would not go beyond what
  // 16-bit offsets can address.
  ASSERT_GT(pageSize, 65536);
  ASSERT_EQ(f->NewStorage(6, pageSize), 0);
  Model model{ModelLess{expected.get()}};
  // The number at the end makes every key different. The longest key arises where i % 51 is 50 and
  // i has four digits, such as 1019: 250 + 4 = 254 bytes, just within the length byte.
  for (int i = 0; i < 1500; ++i) {
    // Keys of 200 to 250 bytes: a page of 64 KB holds a few hundred of them.
    Bytes b = makeItem(i + 1, std::string(200 + i % 51, static_cast<char>('a' + i * 7 % 26)) + std::to_string(i),
                       *expected);
    ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
    model.insert(b);
  }
  const std::vector<Bytes> ascending(model.begin(), model.end());
  EXPECT_EQ(f->ItemCount(), 1500);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 1,500 long items.
  EXPECT_TRUE(walkForward(*f) == ascending);
  ASSERT_EQ(f->Flush(), 0);
  ASSERT_EQ(f->Close(true), 0);
  auto g = indexFile(6, u"large.tdbi");
  ASSERT_EQ(g->Open(), 0);
  EXPECT_TRUE(walkForward(*g) == ascending);
  EXPECT_TRUE(walkBackward(*g) == std::vector<Bytes>(model.rbegin(), model.rend()));
  EXPECT_TRUE(reported_.empty());

  // A page too small for the tree's header and the definition is refused.
  auto h = indexFile(6, u"tiny.tdbi");
  ASSERT_EQ(h->SetIndexDefinition(varDef()), 0);
  // In this layout the definition alone starts at byte 28, so a page of 16 bytes cannot hold it.
  EXPECT_EQ(h->NewStorage(6, 16), -4);
  EXPECT_FALSE(h->IsOpen);
}

// The stored item count follows the items the tree really holds: a B-tree leaves an item
// equal to a stored one out and must not count it; a B+-tree keeps it and counts it.
TEST_F(VuvIndexFileTest, ItemCountFollowsTheItemsTheTreeStores) {
  struct Case {
    std::uint16_t version;
    bool varSize;
    bool bulk;
    bool keepsEqualItems;
  } cases[] = {
      {3, false, false, false}, {3, false, true, false}, {6, false, false, false},
      {6, false, true, false},  {6, true, false, true},  {6, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + (c.varSize ? " variable" : " fixed") +
                 (c.bulk ? " bulk" : " add"));
    const String name = u"eq" + IntToStr(c.version) + (c.varSize ? u"v" : u"f") + (c.bulk ? u"b" : u"a") + u".ind";
    auto f = indexFile(c.version, name);
    ASSERT_EQ(f->SetIndexDefinition(c.varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(c.version, f->CalcPageSizeForCapacity(1000)), 0);
    // 600 items, every third one delivered a second time (equal record number and key),
    // enough to split pages.
    std::vector<Bytes> delivered;
    // Every i divisible by 3 is delivered twice: 600 + 200 = 800 deliveries of 600 different
    // items. A tree that drops equal items must hold 600, one that keeps them 800.
    for (int i = 0; i < 600; ++i) {
      delivered.push_back(nthItem(i, *f->IndexDef()));
      if (i % 3 == 0) delivered.push_back(nthItem(i, *f->IndexDef()));
    }
    if (c.bulk) {
      std::size_t next = 0;
      auto source = [&](void*, PVuvLongIndexInfo Item, std::int32_t& Size, bool&) {
        if (next == delivered.size()) return false;
        const Bytes& b = delivered[next++];
        std::memcpy(Item, b.data(), b.size());
        Size = static_cast<std::int32_t>(b.size());
        return true;
      };
      ASSERT_EQ(f->BulkInsert(nullptr, static_cast<std::int32_t>(delivered.size()), source, nullptr), 0);
    } else {
      for (const Bytes& b : delivered)
        ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
    }
    // The set drops items that are equal in key and record number, which is the behaviour expected
    // of the B-tree. It uses the file's own definition and is needed only for the next line.
    const Model distinct(delivered.begin(), delivered.end(), ModelLess{f->IndexDef()});
    const std::size_t expected = c.keepsEqualItems ? delivered.size() : distinct.size();
    // The tree's own walk over its pages tells what it holds.
    std::int32_t held = 0, wrong = 0;
    // The count is taken from the pages themselves, so it is independent of the stored number that
    // ItemCount returns. The second result is not examined here.
    f->BTree->Check(held, wrong);
    EXPECT_EQ(held, static_cast<std::int32_t>(expected));
    EXPECT_EQ(f->ItemCount(), held);
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);

    auto g = indexFile(c.version, name);
    ASSERT_EQ(g->Open(), 0);
    // This number comes from page 0, so the correct count must have been written and not only kept
    // in memory.
    EXPECT_EQ(g->ItemCount(), held);
    EXPECT_EQ(g->Close(false), 0);
  }
  EXPECT_TRUE(reported_.empty());
}

// Progress is reported once before the first item, after each full thousand and once at the end.
// The last call repeats the announced total, not the number delivered: with 1,500 items of an
// announced 4,000 it is (4000, 4000), while the item count is 1,500. An empty load still makes
// both outer calls.
TEST_F(VuvIndexFileTest, BulkInsertReportsProgressAtStartEveryThousandAndEnd) {
  struct Case {
    int delivered;
    std::int32_t count;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  } cases[] = {
      {2500, 2500, {{0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}}},
      {1500, 4000, {{0, 4000}, {1000, 4000}, {4000, 4000}}},
      {0, 0, {{0, 0}, {0, 0}}},
  };
  int fileNo = 0;
  for (const Case& c : cases) {
    auto f = indexFile(6, u"bulk" + IntToStr(++fileNo) + u".tdbi");
    ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    int next = 0;
    auto source = [&](void* Param, PVuvLongIndexInfo Item, std::int32_t& Size, bool&) {
      // The first argument of BulkInsert must reach the source unchanged; the address of the local
      // list serves as a recognizable value.
      EXPECT_EQ(Param, &calls);
      if (next == c.delivered) return false;
      Bytes b = nthItem(next++, *f->IndexDef());
      std::memcpy(Item, b.data(), b.size());
      Size = static_cast<std::int32_t>(b.size());
      return true;
    };
    auto progress = [&](std::int32_t Achieved, std::int32_t Total) -> std::int16_t {
      calls.emplace_back(Achieved, Total);
      return 0;
    };
    EXPECT_EQ(f->BulkInsert(&calls, c.count, source, progress), 0);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(f->ItemCount(), c.delivered);
  }
}

// In each case the source delivers three good items and fails on the fourth call. BulkInsert must
// turn the failure into a negative result, leave the matching positive code as the last error of
// the services, and keep the three items already stored.
TEST_F(VuvIndexFileTest, BulkInsertRecordsFailuresAsTheSessionsLastError) {
  struct Case {
    const char* what;
    bool varSize;
    std::int16_t result;
    const char16_t* message;
  } cases[] = {
      {"item larger than the item size", true, -11, u"Index data too large: 26"},
      {"engine error from the source", false, -19, nullptr},
      {"other exception from the source", false, -52, u"Unknown error: source broke"},
  };
  int fileNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, an error left by the previous case could satisfy the checks of the next one.
    services_.ClearLastError();
    auto f = indexFile(6, u"fail" + IntToStr(++fileNo) + u".tdbi");
    ASSERT_EQ(f->SetIndexDefinition(c.varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    int next = 0;
    auto source = [&](void*, PVuvLongIndexInfo Item, std::int32_t& Size, bool&) -> bool {
      if (next == 3) {
        // An engine exception passes its own code through, so 19 becomes -19. Any other exception
        // becomes -52 with its text appended to the message.
        if (c.result == -19) throw EVuvEngine(19, u"x");
        if (c.result == -52) throw Exception(u"source broke");
        // Only the item size, 25 bytes, is written into the buffer, although the size announced
        // next is 26.
        std::memset(Item, 'a', static_cast<std::size_t>(f->IndSize()));
        Size = f->IndSize() + 1;  // one byte more than an item may have
        // The length byte agrees with the announced size: 5 + 21 = 26, the number expected in the
        // message.
        Item->Key[0] = 21;
        return true;
      }
      Bytes b = nthItem(next++, *f->IndexDef());
      std::memcpy(Item, b.data(), b.size());
      Size = static_cast<std::int32_t>(b.size());
      return true;
    };
    EXPECT_EQ(f->BulkInsert(nullptr, 10, source, nullptr), c.result);
    EXPECT_EQ(services_.LastErrorCode(), -c.result);
    // The engine error has no expected text in the table, so only its code is compared.
    if (c.message) {
      EXPECT_EQ(services_.LastErrorMsg(), c.message);
    }
    EXPECT_EQ(f->ItemCount(), 3);
  }
}

// Failures to open name the file in their report, whereas errors of an open tree name the index,
// ByTown. There must be exactly one report, and the lost mark must be set even though no page was
// ever read.
TEST_F(VuvIndexFileTest, MissingFileIsLostWithError37NamingTheFile) {
  auto f = indexFile(6, u"nothere.tdbi");
  EXPECT_EQ(f->Open(), -37);
  EXPECT_TRUE(f->IsLost);
  EXPECT_FALSE(f->IsOpen);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].code, 37);
  EXPECT_EQ(reported_[0].argument, u"nothere.tdbi");
}

// Page 0 that no index file wrote is refused with -28 and the file is marked lost.
TEST_F(VuvIndexFileTest, UnreadablePageZeroIsLostWithError28NamingTheFile) {
  // A genuine version-4 file to damage.
  {
    auto f = indexFile(4, u"good.ind");
    ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(4, 4096), 0);
    Bytes b = nthItem(1, *f->IndexDef());
    // 17 is the full size of an item of fixedDef.
    ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), 17), 0);
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
  }
  const Bytes good = fileBytes("good.ind");
  // And a genuine variable-size one of two levels. Its B+-tree header at 6: page count,
  // height at 10, root at 12, page size at 20.
  {
    auto f = indexFile(6, u"goodv.tdbi");
    ASSERT_EQ(f->SetIndexDefinition(varDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    // 400 items need more than one page, so height, root and page count in the header have real
    // values that can be damaged one at a time.
    for (int i = 0; i < 400; ++i) {
      Bytes b = nthItem(i, *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
    }
    ASSERT_GT(f->BTree->Height(), 1);
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
  }
  const Bytes goodVar = fileBytes("goodv.tdbi");
  // Works on a copy, so each case has exactly one damaged field and the good bytes stay available.
  // Wide selects a 32-bit field, otherwise 16 bits are written.
  auto damagedVar = [&goodVar](std::int32_t At, std::int32_t Value, bool Wide) {
    Bytes b = goodVar;
    if (Wide)
      ZazMemory::WriteInt32(b.data(), At, Value);
    else
      ZazMemory::WriteInt16(b.data(), At, static_cast<std::int16_t>(Value));
    return b;
  };
  struct Case {
    const char* what;
    std::function<Bytes()> content;
  } cases[] = {
      {"all bytes 0xFF", [] { return Bytes(8192, 0xFF); }},
      {"empty file", [] { return Bytes(); }},
      {"B-tree magic with version 9",
       [&] {
         // The version stands directly behind the four bytes of the magic number.
         Bytes b = good;
         ZazMemory::WriteInt16(b.data(), 4, 9);
         return b;
       }},
      {"B+-tree magic with page size 0",
       [] {
         // Apart from magic and version everything is zero, including the page size at 6 + 14 =
         // 20, which must be rejected before anything is computed with it.
         Bytes b(8192, 0);
         ZazMemory::WriteInt32(b.data(), 0, static_cast<std::int32_t>(0xA66678C9));
         ZazMemory::WriteInt16(b.data(), 4, 6);
         return b;
       }},
      {"300 levels",
       [&] {
         // The level count lies at 30 + 7. With 300 levels of five bytes each, the item size would
         // be looked for 1,500 bytes further on.
         Bytes b = good;
         ZazMemory::WriteInt16(b.data(), 30 + 7, 300);
         return b;
       }},
      {"item size differs from the key size",
       [&] {
         // This is the item size behind the two levels, at byte 49. It now says 40, while the key
         // size in the tree header still says 17.
         Bytes b = good;
         ZazMemory::WriteInt16(b.data(), 30 + 9 + 10, 40);
         return b;
       }},
      {"tree header names more pages than the file has",
       [&] {
         Bytes b = good;
         ZazMemory::WriteInt32(b.data(), 6 + 10, 50);
         return b;
       }},
      {"B-tree page capacity beyond the page",
       [&] {
         // Both 16-bit fields are changed together, to 4000 and 2000, so they keep a plausible
         // ratio. 4,000 keys of 17 bytes would need 68,000 bytes, far more than the page of 4,096.
         Bytes b = good;
         ZazMemory::WriteInt16(b.data(), 6 + 16, 4000);
         ZazMemory::WriteInt16(b.data(), 6 + 14, 2000);
         return b;
       }},
      {"B-tree item size other than key and link",
       [&] {
         Bytes b = good;
         ZazMemory::WriteInt16(b.data(), 6 + 6, 400);
         return b;
       }},
      // Pages of a B+-tree address their items with 16-bit offsets.
      {"B+-tree page size 131072", [&] { return damagedVar(6 + 14, 131072, true); }},
      {"B+-tree root on page 0", [&] { return damagedVar(6 + 6, 0, true); }},
      {"B+-tree root past its pages", [&] { return damagedVar(6 + 6, 5000, true); }},
      {"B+-tree higher than its pages", [&] { return damagedVar(6 + 4, 30000, false); }},
      {"B+-tree page count past the file", [&] { return damagedVar(6, 5000, true); }},
  };
  int fileNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reported_.clear();
    const std::string file = "bad" + std::to_string(++fileNo) + ".ind";
    // Each case writes a new file under its own name, so no page cached for an earlier case can
    // stand in for the damaged one.
    writeFile(file, c.content());
    auto f = indexFile(4, rtl::fromUtf8(file));
    // Set before opening so that the check further down can show that a failed Open does not
    // discard it.
    ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
    EXPECT_EQ(f->Open(), -28);
    EXPECT_TRUE(f->IsLost);
    EXPECT_FALSE(f->IsOpen);
    ASSERT_NE(f->IndexDef(), nullptr);  // the definition set before stays for a rebuild
    // Exactly one report is expected, although several fields may be checked while page 0 is read.
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].code, 28);
    EXPECT_EQ(reported_[0].argument, rtl::fromUtf8(file));
    // A refused file must not stay open in the storage, otherwise it could not be replaced by a
    // rebuild.
    EXPECT_FALSE(f->Storage()->IsOpen());
  }
  // The undamaged files still open.
  auto f = indexFile(4, u"good.ind");
  EXPECT_EQ(f->Open(), 0);
  EXPECT_EQ(f->ItemCount(), 1);
  auto v = indexFile(6, u"goodv.tdbi");
  EXPECT_EQ(v->Open(), 0);
  EXPECT_EQ(walkForward(*v).size(), 400u);
}

// Node pages that no tree wrote, in both trees: the searches answer -91 with their report and
// never address bytes outside a page.
TEST_F(VuvIndexFileTest, DamagedNodePagesAreReportedNotFollowed) {
  // One change to the file: a byte offset from its start, the new value, and whether it covers
  // four bytes or two.
  struct Patch {
    std::int32_t at;
    std::int32_t value;
    bool wide;
  };
  struct Case {
    std::string what;
    std::vector<Patch> patches;
  };
  // A genuine two-level file of 400 items.
  auto build = [this](const String& Name, bool VarSize) {
    // Uses expectations throughout because the lambda returns a value, and the ASSERT macros of
    // GoogleTest work only in functions returning void.
    auto f = indexFile(6, Name);
    EXPECT_EQ(f->SetIndexDefinition(VarSize ? varDef() : fixedDef()), 0);
    EXPECT_EQ(f->NewStorage(6, 4096), 0);
    for (int i = 0; i < 400; ++i) {
      Bytes b = nthItem(i, *f->IndexDef());
      EXPECT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
    }
    EXPECT_EQ(f->BTree->Height(), 2);
    EXPECT_EQ(f->Flush(), 0);
    EXPECT_EQ(f->Close(true), 0);
    return fileBytes(rtl::toUtf8(Name));
  };
  // Holds copies of the name, the good bytes and the case, as the arrays they come from end with
  // their blocks before the loop runs.
  std::vector<std::tuple<String, Bytes, Case>> runs;
  {
    // B+-tree: the root (an inner page: leftmost child at 0) and its leftmost child, the first
    // leaf (previous and next leaf at 0 and 4, item count in the last two bytes, item ends below).
    const Bytes good = build(u"nodes.tdbi", true);
    // Page numbers become file offsets by multiplying with the page size of 4096. The root's
    // number lies at 6 + 6 = 12 in the tree header.
    const std::int32_t root = ZazMemory::ReadInt32(good.data(), 6 + 6) * 4096;
    // The first four bytes of the root are its leftmost child, which in a tree of height 2 is
    // already the first leaf.
    const std::int32_t leaf = ZazMemory::ReadInt32(good.data(), root) * 4096;
    const Case cases[] = {
        {"leftmost child on the header page", {{root, 0, true}}},
        {"leftmost child past the tree", {{root, 900, true}}},
        {"leaf item count past the page", {{leaf + 4094, 30000, false}}},
        {"leaf item count negative", {{leaf + 4094, -3, false}}},
        {"leaf item ending past the page", {{leaf + 4092, 0xFFFF, false}}},
        {"inner item ending before it begins", {{root + 4092, 2, false}}},
        {"next leaf past the tree", {{leaf + 4, 900, true}}},
        {"empty leaf that is its own next leaf", {{leaf + 4094, 0, false}, {leaf + 4, leaf / 4096, true}}},
    };
    for (const Case& c : cases) runs.emplace_back(u"nodes.tdbi", good, c);
  }
  {
    // B-tree: the root is page 1 (leftmost child at 0, item count at 4).
    const Bytes good = build(u"nodes_f.tdbi", false);
    const Case cases[] = {
        {"B-tree root item count past its capacity", {{4096 + 4, 30000, false}}},
        {"B-tree root item count negative", {{4096 + 4, -2, false}}},
        {"B-tree leftmost child on the header page", {{4096, 0, true}}},
        {"B-tree leftmost child past the tree", {{4096, 9000, true}}},
    };
    for (const Case& c : cases) runs.emplace_back(u"nodes_f.tdbi", good, c);
  }
  for (const auto& [name, good, c] : runs) {
    SCOPED_TRACE(c.what);
    reported_.clear();
    Bytes b = good;
    for (const Patch& p : c.patches) {
      if (p.wide)
        ZazMemory::WriteInt32(b.data(), p.at, p.value);
      else
        ZazMemory::WriteInt16(b.data(), p.at, static_cast<std::int16_t>(p.value));
    }
    writeFile(rtl::toUtf8(name), b);
    auto f = indexFile(6, name);
    // Opening succeeds because page 0 is intact; damage to a node page shows only when that page
    // is read.
    ASSERT_EQ(f->Open(), 0);
    // A walk from the first item steps onto the damaged page at some point.
    auto key = f->CreateLongIndexInfo();
    std::int16_t r = f->Erster_Index(key.get());
    // The limit exceeds the 400 items. It ends the test even if the leaf that is its own successor
    // were followed round and round.
    for (int steps = 0; r == 0 && steps < 1000; ++steps) r = f->Naechster_Index(key.get());
    EXPECT_EQ(r, -91);
    // Only the last report is examined, so the number of reports is left open.
    ASSERT_FALSE(reported_.empty());
    EXPECT_EQ(reported_.back().code, 91);
    EXPECT_EQ(reported_.back().argument, u"ByTown");
    // So does a search for the smallest key, which descends to the first leaf.
    Bytes probe = makeItem(0, "", *f->IndexDef());
    std::memset(key.get(), 0, static_cast<std::size_t>(f->IndSize()));
    std::memcpy(key.get(), probe.data(), probe.size());
    // The case that changes only the first leaf's next link expects -91 here as well, although the
    // smallest item lies on that very leaf.
    EXPECT_EQ(f->Suche_Index(key.get()), -91);
  }
}

// One extension, .tdbi or .ind, is ignored at the end of the given name, and the rest must equal
// the index name without regard to case. Only one is removed, so Name.ind.ind leaves Name.ind and
// does not match. Directories are not cut off, and an extension in the middle, as in x.ind/Name,
// has no effect.
TEST_F(VuvIndexFileTest, IsSameNameIgnoresIndexExtensionsAndCase) {
  auto f = indexFile(6, u"x.tdbi");
  f->SetName(u"Name");
  struct Case {
    const char16_t* name;
    bool same;
  } cases[] = {{u"Name.tdbi", true}, {u"Name.ind", true}, {u"NAME", true},   {u"Name.TDBI", true},
               {u"Name.txt", false}, {u"Names", false},   {u"Name.ind.ind", false},
               {u"Name.Ind", true},  {u"Name.tdb", false}, {u"x.ind/Name", false}, {u"x.ind\\Name", false},
               {u"N.ind", false},    {u".ind", false}};
  for (const Case& c : cases) EXPECT_EQ(f->IsSameName(c.name), c.same) << rtl::toUtf8(c.name);
}

// The table marks the limits: version 3 takes 10 levels and refuses 11, version 4 takes 11,
// version 6 takes 256 and refuses 257. The refusal comes from SetIndexDefinition alone, before any
// file exists, and reaches the caller only as a result.
TEST_F(VuvIndexFileTest, TooManyLevelsGive61WithoutReport) {
  struct Case {
    std::uint16_t version;
    int levels;
    std::int16_t result;
  } cases[] = {{3, 10, 0}, {3, 11, -61}, {4, 11, 0}, {6, 256, 0}, {6, 257, -61}};
  for (const Case& c : cases) {
    auto f = indexFile(c.version, u"levels.ind");
    auto d = std::make_unique<TVuvSortDef>(u"Wide");
    d->LevelCount = static_cast<std::int16_t>(c.levels);
    // The level count may exceed the array, as with 257, so only the entries that exist are
    // filled.
    for (int i = 0; i < std::min(c.levels, kMaxSortLevels); ++i) d->Items[i] = TVuvSortLevel{2, static_cast<std::int16_t>(i + 1), 2, false};
    EXPECT_EQ(f->SetIndexDefinition(std::move(d)), c.result) << c.version << " " << c.levels;
    // A refused definition must not be kept, not even partly.
    EXPECT_EQ(f->IndexDef() != nullptr, c.result == 0);
  }
  EXPECT_TRUE(reported_.empty());
}

// A calculated index keeps its calculation: the vector form below version 4, the UTF-16 source
// from version 4, with "@" before a procedural source from version 5.
TEST_F(VuvIndexFileTest, CalculatedIndexReopensThroughTheCalculationFactory) {
  // From version 5 the "@" in the stored text tells the two kinds apart on reopening. The rows for
  // versions 3 and 4, which store no such mark, use tesRezivUZ only.
  struct Case {
    std::uint16_t version;
    TVuvExpressionSyntax kind;
    const char16_t* stored;
    TVuvExpressionSyntax reopenedKind;
  } cases[] = {
      {3, tesRezivUZ, u"Town", tesRezivUZ},
      {4, tesRezivUZ, u"Town", tesRezivUZ},
      {5, tesRezivUZ, u"@Town", tesRezivUZ},
      {5, tesVudavIRA, u"Town", tesVudavIRA},
      {6, tesRezivUZ, u"@Town", tesRezivUZ},
      {6, tesVudavIRA, u"Town", tesVudavIRA},
  };
  int fileNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " kind " + std::to_string(c.kind));
    const String name = u"calc" + IntToStr(++fileNo) + u".ind";
    auto def = std::make_unique<TVuvSortDef>(u"ByCalc",
                                             std::make_unique<testexpr::CopyColumnCalculation>(c.kind, u"Town", nullptr),
                                             true);
    def->LevelCount = 1;
    def->Items[0] = TVuvSortLevel{1, 0, 12, false};
    // The item size is computed from the level and the version instead of being fixed, as the size
    // depends on the version passed in.
    def->SetSize(CalcIndexInfoSize(def.get(), static_cast<std::int16_t>(c.version)));
    // Read here because the definition is handed over two lines further down.
    const std::int32_t itemSize = def->Size();
    auto f = indexFile(c.version, name);
    ASSERT_EQ(f->SetIndexDefinition(std::move(def)), 0);
    ASSERT_EQ(f->NewStorage(c.version, 4096), 0);
    EXPECT_TRUE(f->Calculated());
    const std::unique_ptr<TVuvSortDef> kept = f->IndexDef()->CloneSortDef();
    Model model{ModelLess{kept.get()}};
    for (int i = 0; i < 40; ++i) {
      Bytes b = nthItem(i, *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), itemSize), 0);
      model.insert(b);
    }
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
    // Closing lets go of the definition, so the index no longer counts as calculated. The model
    // relies on the clone for that reason.
    EXPECT_FALSE(f->Calculated());

    const Bytes disk = fileBytes(rtl::toUtf8(name));
    if (c.version >= 4) {
      const std::int32_t d = 30;
      EXPECT_EQ(disk[d + 5], 1);
      EXPECT_EQ(disk[d + 9], 1);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 10), 12);
      const String stored(c.stored);
      // The length counts UTF-16 units, not bytes. For "@Town" it is 5, so the text takes 10 bytes
      // and the item size follows at 30 + 14 + 10 = 54.
      ASSERT_EQ(ZazMemory::ReadInt16(disk.data(), d + 12), static_cast<std::int16_t>(stored.size()));
      for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 14 + 2 * static_cast<std::int32_t>(i)), stored[i]);
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), d + 14 + 2 * static_cast<std::int32_t>(stored.size())), itemSize);
    } else {
      // In the vector form a calculated index has -1 in its first two bytes. The source follows as
      // a length byte at 19 and single-byte characters from 20 to 23.
      EXPECT_EQ(ZazMemory::ReadInt16(disk.data(), 14), -1);
      EXPECT_EQ(disk[14 + 5], 4);
      EXPECT_EQ(std::string(disk.begin() + 14 + 6, disk.begin() + 14 + 10), "Town");
    }

    auto g = indexFile(c.version, name);
    ASSERT_EQ(g->Open(), 0);
    EXPECT_TRUE(g->Calculated());
    ASSERT_NE(g->IndexDef()->Calculation(), nullptr);
    // The "@" belongs to the file format only and must be gone from the source once the kind has
    // been restored.
    EXPECT_EQ(g->IndexDef()->Calculation()->Source(), u"Town");
    EXPECT_EQ(g->IndexDef()->Calculation()->Kind(), c.reopenedKind);
    EXPECT_EQ(g->IndexDef()->Items[0].Size, 12);
    EXPECT_EQ(g->IndexDef()->Items[0].ColumnType, 1);
    EXPECT_EQ(g->IndSize(), itemSize);
    expectSame(*g, model);
  }
}

// The B-tree keeps failures of its last step in its error field instead of raising: a write
// that fails while flushing, a page that cannot be read while searching, a page size it cannot
// use. Each is reported as the index file's own error and never passes as success.
TEST_F(VuvIndexFileTest, TreeErrorsAreReportedNotIgnored) {
  for (const bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+-tree" : "B-tree");
    reported_.clear();
    const String name = varSize ? u"werr_v.tdbi" : u"werr_f.tdbi";
    auto f = indexFile(6, name);
    ASSERT_EQ(f->SetIndexDefinition(varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 8192), 0);
    for (int i = 0; i < 800; ++i) {
      Bytes b = nthItem(i, *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
    }
    // Set only after all items were added, so that the failing writes belong to the flush.
    fsys_.addFault(testsupport::FaultOp::Write).times(testsupport::kEveryLater);
    EXPECT_EQ(f->Flush(), -90);
    fsys_.clearFaults();
    // Checked before the second flush, which adds another report in the case of the B-tree.
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].code, 90);
    EXPECT_EQ(reported_[0].argument, u"ByTown");
    // The retry writes the pages. The B-tree keeps its error pending until its next step
    // and leaves the file's length alone meanwhile, so the retry is reported too.
    EXPECT_EQ(f->Flush(), varSize ? 0 : -90);
    ASSERT_EQ(f->Close(true), 0);
    // A fresh object shows that the retry did write all pages, even where its result was still
    // -90.
    auto g = indexFile(6, name);
    ASSERT_EQ(g->Open(), 0);
    EXPECT_EQ(g->ItemCount(), 800);
    EXPECT_EQ(walkForward(*g).size(), 800u);
    EXPECT_EQ(g->Flush(), 0);
  }

  // Reading: page 0 stays cached, the node pages behind it cannot be read.
  reported_.clear();
  auto f = indexFile(6, u"rerr.tdbi");
  ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
  ASSERT_EQ(f->NewStorage(6, 8192), 0);
  for (int i = 0; i < 50; ++i) {
    Bytes b = nthItem(i, *f->IndexDef());
    ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), 17), 0);
  }
  ASSERT_EQ(f->Flush(), 0);
  // Discards the cached pages, so the searches below have to go to the file.
  f->Update();
  // The order matters: page 0 has to be back in the cache before reads start to fail, so that the
  // failure hits a node page and not the header.
  EXPECT_EQ(f->ItemCount(), 50);  // page 0 is read again
  fsys_.addFault(testsupport::FaultOp::Read).times(testsupport::kEveryLater);
  auto key = f->CreateLongIndexInfo();
  Bytes probe = nthItem(7, *f->IndexDef());
  std::memcpy(key.get(), probe.data(), probe.size());
  EXPECT_EQ(f->Suche_Index(key.get()), -91);
  EXPECT_EQ(f->Naechster_Index(key.get()), -91);
  fsys_.clearFaults();
  // Each of the two failed calls reports once.
  ASSERT_EQ(reported_.size(), 2u);
  EXPECT_EQ(reported_[0].code, 91);
  EXPECT_EQ(reported_[0].argument, u"ByTown");
  EXPECT_EQ(reported_[1].code, 91);
  // The same buffer finds its item again once reads work, so the failed calls neither altered the
  // key nor left an error that blocks the next search.
  EXPECT_EQ(f->Suche_Index(key.get()), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(key.get()), reinterpret_cast<std::uint8_t*>(key.get()) + 17), probe);

  // Creating: a page size the B-tree cannot use, and a file that cannot be created.
  struct Case {
    std::uint16_t version;
    std::int32_t pageSize;
    const char16_t* file;
  } cases[] = {{4, 255, u"small.ind"}, {3, 16385, u"large.ind"}, {6, 4096, u"no/such/dir/x.tdbi"}};
  for (const Case& c : cases) {
    reported_.clear();
    auto g = indexFile(c.version, c.file);
    ASSERT_EQ(g->SetIndexDefinition(fixedDef()), 0);
    // A useless page size and an impossible path must look the same to the caller: result -4, one
    // report naming the index, and a file that is not open.
    EXPECT_EQ(g->NewStorage(c.version, c.pageSize), -4) << c.pageSize;
    EXPECT_FALSE(g->IsOpen);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].code, 4);
    EXPECT_EQ(reported_[0].argument, u"ByTown");
  }
}

// Pages of a level-6 index file reach the disk enciphered by the storage's cipher.
TEST_F(VuvIndexFileTest, LevelSixIndexFileIsCiphertextOnDisk) {
  // Declared ahead of the index files because they receive only a pointer to it, and it must live
  // as long as they do.
  ZazCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"titok");
  ASSERT_TRUE(cryptor.Initialize());
  for (const bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+-tree" : "B-tree");
    const String name = varSize ? u"enc_v.tdbi" : u"enc_f.tdbi";
    auto f = indexFile(6, name, &cryptor);
    ASSERT_EQ(f->SetIndexDefinition(varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    EXPECT_NE(f->Encryption(), nullptr);
    const std::unique_ptr<TVuvSortDef> kept = f->IndexDef()->CloneSortDef();
    Model model{ModelLess{kept.get()}};
    for (int i = 0; i < 300; ++i) {
      // The ten characters exceed the string level of nine, so in the fixed form the digit falls
      // into the first byte of the next level. It still takes part in the comparison. Each key
      // occurs 30 times with different record numbers.
      Bytes b = makeItem(i + 1, "Kecskemet" + std::to_string(i % 10), *f->IndexDef());
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
      model.insert(b);
    }
    ASSERT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);

    const Bytes disk = fileBytes(rtl::toUtf8(name));
    // At least page 0 and one node page must be there, or the search for the plain text would
    // prove nothing about the items.
    ASSERT_GE(disk.size(), 8192u);
    const std::uint32_t magic = varSize ? 0xA66678C9 : 0x00E537AF;
    EXPECT_NE(static_cast<std::uint32_t>(ZazMemory::ReadInt32(disk.data(), 0)), magic);
    const std::string plain = "Kecskemet";
    EXPECT_EQ(std::search(disk.begin(), disk.end(), plain.begin(), plain.end()), disk.end());

    auto g = indexFile(6, name, &cryptor);
    ASSERT_EQ(g->Open(), 0);
    expectSame(*g, model);
    ASSERT_EQ(g->Close(false), 0);
    // Without the cipher the file is unreadable.
    auto h = indexFile(6, name);
    // Without deciphering, page 0 does not show a known layout, so the result is the same as for a
    // damaged file.
    EXPECT_EQ(h->Open(), -28);
    EXPECT_TRUE(h->IsLost);
  }
  // Lower levels are stored plain.
  auto f = indexFile(5, u"plain.ind");
  ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
  ASSERT_EQ(f->NewStorage(5, 4096), 0);
  EXPECT_EQ(f->Encryption(), nullptr);
  ASSERT_EQ(f->Flush(), 0);
  // The file is still open here, so Flush alone must have brought page 0 to the disk.
  EXPECT_EQ(static_cast<std::uint32_t>(ZazMemory::ReadInt32(fileBytes("plain.ind").data(), 0)), 0x00E537AFu);
}

// Covers what an index file answers without any storage: kind, uniqueness, work buffers and page
// size calculation need at most a definition.
TEST_F(VuvIndexFileTest, PropertiesAndBuffers) {
  auto f = indexFile(6, u"p.tdbi");
  struct KindCase {
    TVuvIndexKind kind;
    bool automatic;
  } kinds[] = {{tikUnknown, false}, {tikUser, false}, {tikTemporary, false}, {tikAdl, true}, {tikConstraint, true}};
  for (const KindCase& k : kinds) {
    f->SetKind(k.kind);
    EXPECT_EQ(f->IsAutomatic(), k.automatic) << static_cast<int>(k.kind);
  }
  // Without a definition the item size is unknown, so it is given as 0 and no work buffer can be
  // made.
  EXPECT_EQ(f->IndSize(), 0);
  EXPECT_EQ(f->GetWorkInfo(0), nullptr);
  ASSERT_EQ(f->SetIndexDefinition(fixedDef()), 0);
  EXPECT_FALSE(f->Unique());
  EXPECT_FALSE(f->MustBeUnique());
  // Unique and primary are not the same: SetUnique leaves the index non-primary, while SetPrimary
  // also makes it unique and sets MustBeUnique.
  f->SetUnique();
  EXPECT_TRUE(f->Unique());
  EXPECT_FALSE(f->IsPrimary());
  auto g = indexFile(6, u"q.tdbi");
  ASSERT_EQ(g->SetIndexDefinition(fixedDef()), 0);
  g->SetPrimary();
  EXPECT_TRUE(g->IsPrimary());
  EXPECT_TRUE(g->Unique());
  EXPECT_TRUE(g->MustBeUnique());

  std::set<PVuvLongIndexInfo> seen;
  // The valid numbers are 0 to 4. Each has a buffer of its own that is handed out again on later
  // calls, so two users of the same number would overwrite each other's item.
  for (int i = 0; i < 5; ++i) {
    PVuvLongIndexInfo w = f->GetWorkInfo(i);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(f->GetWorkInfo(i), w);  // made once
    std::memset(w, 0xAB, 17);        // item size bytes are usable
    seen.insert(w);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(f->GetWorkInfo(5), nullptr);
  EXPECT_EQ(f->GetWorkInfo(-1), nullptr);
  auto own = f->CreateLongIndexInfo();
  // CreateLongIndexInfo gives the caller a buffer of its own, separate from the shared ones, with
  // the record number set to zero.
  EXPECT_EQ(seen.count(own.get()), 0u);
  EXPECT_EQ(own->DateiVerweis, 0);

  // Page sizes for a capacity follow the B-tree's rule for the version and item size.
  struct PageCase {
    std::uint16_t version;
    std::int32_t keySize;
    std::int32_t capacity;
    std::int32_t pageSize;
  } pages[] = {{4, 10, 100000, 4096}, {4, 200, 100000, 8192}, {6, 200, 100000, 8192}};
  for (const PageCase& p : pages) {
    auto h = indexFile(p.version, u"c.ind");
    auto d = std::make_unique<TVuvSortDef>(u"C");
    // Only the item size is set; the calculation does not need any levels.
    d->SetSize(p.keySize);
    ASSERT_EQ(h->SetIndexDefinition(std::move(d)), 0);
    EXPECT_EQ(h->CalcPageSizeForCapacity(p.capacity), p.pageSize);
  }
}

// A copy carries name, file name, access mode and an own definition, and opens the file.
TEST_F(VuvIndexFileTest, CreateCopyOpensTheSameFile) {
  auto f = indexFile(6, u"copy.tdbi");
  ASSERT_EQ(f->SetIndexDefinition(varDef()), 0);
  ASSERT_EQ(f->NewStorage(6, 4096), 0);
  for (int i = 0; i < 100; ++i) {
    Bytes b = nthItem(i, *f->IndexDef());
    ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
  }
  ASSERT_EQ(f->Flush(), 0);
  f->SetExclusive(false);
  f->SetReadOnly(true);
  // The copy gets a storage object of its own, so opening and closing it is independent of the
  // source.
  auto c = TVuvIndexFile::CreateCopy(*f, std::make_unique<TVuvClientStorage>(&manager_, &fsys_, 1));
  EXPECT_EQ(c->Name(), f->Name());
  EXPECT_EQ(c->FileName(), f->FileName());
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_FALSE(c->Exclusive());
  EXPECT_FALSE(c->IsOpen);
  ASSERT_NE(c->IndexDef(), f->IndexDef());
  EXPECT_TRUE(SameSortDefs(c->IndexDef(), f->IndexDef()));
  ASSERT_NE(c->BTree, nullptr);
  EXPECT_EQ(c->BTree->Offset(), 6);
  // Until the copy is opened its tree has no pages: operations fail, nothing is touched.
  auto key = c->CreateLongIndexInfo();
  EXPECT_EQ(c->Erster_Index(key.get()), -91);
  EXPECT_EQ(c->Suche_Index(key.get()), -91);
  // Five bytes are the smallest variable-size item: the record number and a length byte of zero.
  EXPECT_EQ(c->Add_Index(key.get(), 5), -90);
  EXPECT_EQ(c->Flush(), 0);
  c->Update();
  c->Undo();
  // Two failed searches and one failed add are reported; Flush, Update and Undo on the unopened
  // copy do nothing and report nothing.
  ASSERT_EQ(reported_.size(), 3u);
  EXPECT_EQ(reported_[2].code, 90);
  const std::vector<Bytes> items = walkForward(*f);
  // The source was created in this test and still holds its file exclusively, so it has to close
  // before the copy can open it. Its items were collected just before.
  ASSERT_EQ(f->Close(true), 0);
  ASSERT_EQ(c->Open(), 0);
  EXPECT_EQ(c->ItemCount(), 100);
  EXPECT_EQ(walkForward(*c), items);
}

// Another process adds items and flushes; this process sees them after Update.
TEST_F(VuvIndexFileTest, UpdateShowsItemsAnotherProcessWrote) {
  for (const bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+-tree" : "B-tree");
    const String name = varSize ? u"shared_v.tdbi" : u"shared_f.tdbi";
    auto f = indexFile(6, name);
    ASSERT_EQ(f->SetIndexDefinition(varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    const std::unique_ptr<TVuvSortDef> kept = f->IndexDef()->CloneSortDef();
    Model model{ModelLess{kept.get()}};
    for (int i = 0; i < 10; ++i) {
      Bytes b = nthItem(i, *kept);
      ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
      model.insert(b);
    }
    ASSERT_EQ(f->Flush(), 0);
    // A file being created is held exclusively; it is shared once opened again.
    ASSERT_EQ(f->Close(true), 0);
    ASSERT_EQ(f->Open(), 0);
    EXPECT_EQ(f->ItemCount(), 10);
    EXPECT_EQ(walkForward(*f).size(), 10u);  // the pages are cached now

    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    // The child starts with a copy of the parent's memory, but builds its own page manager, file
    // system and index file. The two sides therefore meet only through the file on disk.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The code tells the parent how far the child got: 1 if opening failed or the count was not
      // 10, 2 for a failed add, 3 for a failed flush, 4 for an exception and 0 for success.
      int code = 1;
      try {
        TVuvPageManager manager;
        manager.RegisterClient(1, 4096);
        ZazOSFileSystem fsys;
        fsys.SetBaseDirectory(rtl::fromUtf8(dir_.string()));
        TVuvServices services(1);
        TVuvIndexFile other(&services, 6, std::make_unique<TVuvClientStorage>(&manager, &fsys, 1));
        other.SetName(u"ByTown");
        other.SetFileName(name);
        other.SetCompareFunction(itemLess);
        if (other.Open() == 0 && other.ItemCount() == 10) {
          code = 0;
          for (int i = 10; i < 1000 && code == 0; ++i) {
            Bytes b = nthItem(i, *other.IndexDef());
            if (other.Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()),
                                static_cast<std::int32_t>(b.size())) != 0)
              code = 2;
          }
          if (code == 0 && other.Flush() != 0) code = 3;
          other.Close(true);
        }
      } catch (...) {
        code = 4;
      }
      char c = static_cast<char>(code);
      (void)!write(toParent[1], &c, 1);
      // _exit ends the child at once. A normal return would carry on with the test run in a second
      // process and remove the work directory that the parent still needs.
      _exit(code);
    }
    char c = 1;
    // The read blocks until the child has sent its byte, so the parent goes on only after the
    // child's flush and close.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    int status = 0;
    // Collects the child so that it does not remain as a zombie; the outcome itself is taken from
    // the byte in the pipe.
    waitpid(pid, &status, 0);
    close(toParent[0]);
    close(toParent[1]);
    ASSERT_EQ(c, 0);
    EXPECT_EQ(f->ItemCount(), 10);  // the cache does not know yet
    f->Update();
    // The child's 990 items are generated here again, since its memory is not shared with the
    // parent.
    for (int i = 10; i < 1000; ++i) model.insert(nthItem(i, *kept));
    expectSame(*f, model);
  }
}

// Undo forgets what was not flushed; a read-only file is never written.
TEST_F(VuvIndexFileTest, UndoDiscardsUnflushedItemsAndReadOnlyFilesStayUnwritten) {
  for (const bool varSize : {false, true}) {
    SCOPED_TRACE(varSize ? "B+-tree" : "B-tree");
    const String name = varSize ? u"undo_v.tdbi" : u"undo_f.tdbi";
    auto f = indexFile(6, name);
    ASSERT_EQ(f->SetIndexDefinition(varSize ? varDef() : fixedDef()), 0);
    ASSERT_EQ(f->NewStorage(6, 4096), 0);
    const std::unique_ptr<TVuvSortDef> kept = f->IndexDef()->CloneSortDef();
    Model model{ModelLess{kept.get()}};
    // Returns nothing, so assertions are allowed inside; a failed one leaves only the lambda, not
    // the test.
    auto add = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        Bytes b = nthItem(i, *kept);
        ASSERT_EQ(f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(b.data()), static_cast<std::int32_t>(b.size())), 0);
      }
    };
    add(0, 300);
    for (int i = 0; i < 300; ++i) model.insert(nthItem(i, *kept));
    ASSERT_EQ(f->Flush(), 0);
    // These 600 items are enough to split pages of 4,096 bytes, so Undo has to take back changes
    // to the tree's structure and header as well as to single pages.
    add(300, 900);
    EXPECT_EQ(f->ItemCount(), 900);
    f->Undo();
    expectSame(*f, model);
    ASSERT_EQ(f->Close(true), 0);

    const Bytes before = fileBytes(rtl::toUtf8(name));
    // Set while the file is closed, so that Open takes it over for the storage.
    f->SetReadOnly(true);
    ASSERT_EQ(f->Open(), 0);
    EXPECT_TRUE(f->Storage()->ReadOnly());
    // Adding still succeeds on a read-only file and Flush returns 0, but the new items live only
    // in the cache. The comparison of all bytes proves that nothing reached the disk, neither
    // through Flush nor through Close.
    add(300, 400);
    EXPECT_EQ(f->Flush(), 0);
    ASSERT_EQ(f->Close(true), 0);
    EXPECT_EQ(fileBytes(rtl::toUtf8(name)), before);
  }
}

}  // namespace
