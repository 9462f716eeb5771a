// Damaged-file runs over the storage files: valid files are made by the engine itself, damaged by
// seeded mutations and then opened, walked both ways, searched, checked and changed. Every
// outcome must be a value or an engine error (EVuvEngine, or a file operation's negative code).
// Anything else (another exception, a sanitizer report, a crash, a hang) prints a reproducer
// (seed, kind, mutations) and fails the run.
//
//   fuzz_storage [--kind NAME|all] [--files N] [--seconds S] [--seed BASE] [--case SEED] [--list]
//
// Each file of a kind has its own seed (BASE + file number); --case runs the one file of that
// seed again and prints its mutations.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/storage/VuvBPlusDataFile.h"
#include "engine/storage/VuvBlobFile.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvRedoLog.h"
#include "engine/storage/dwCompoundFile.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "platform/rtl/CodePages.h"
#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzMutator.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

using fuzz::Bytes;
using fuzz::Failure;
using fuzz::setReproducer;
using fuzz::Mutator;
using fuzz::Rng;

// ---- Counts and sanitizer options ---------------------------------------------------------

// Files that opened in spite of their damage (and so were walked, searched and changed).
long gOpened = 0;

// A sanitizer report ends the run through abort(), so that the reproducer is written too.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:abort_on_error=1:print_stacktrace=1"; }
extern "C" const char* __asan_default_options() { return "halt_on_error=1:abort_on_error=1"; }


// ---- The engine's surroundings --------------------------------------------------------------


struct World {
  fs::path dir;
  ZazOSFileSystem fsys;
  // Replaced by reset(). Storages are handed its raw address, so they must not be used once it has
  // been replaced.
  std::unique_ptr<TVuvPageManager> manager;
  TVuvServices services{1};

  // The base directory lets the bare names given to storage() and the paths of read() and write()
  // mean the same files.
  explicit World(const fs::path& Dir) : dir(Dir) {
    fs::create_directories(dir);
    fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
    reset();
  }
  // Starts with a fresh page manager, so that no case works on pages held for an earlier one. File
  // objects made through storage() must be destroyed first, which is why the makers below call
  // f.reset() before W.reset(). Client 1 is the number that storage() passes too.
  void reset() {
    manager = std::make_unique<TVuvPageManager>();
    manager->RegisterClient(1, 4 * 1024);
  }
  // The cipher is passed as a raw pointer and stays the caller's. Callers declare it before the
  // file object, so that it is destroyed after the file.
  std::unique_ptr<TVuvClientStorage> storage(const String& Name, ZazCryptor* Cryptor = nullptr) {
    auto s = std::make_unique<TVuvClientStorage>(manager.get(), &fsys, 1, Cryptor);
    s->SetName(Name);
    return s;
  }
  fs::path path(const std::string& Name) const { return dir / Name; }
  // A file that cannot be opened gives an empty vector and no error.
  Bytes read(const std::string& Name) const {
    std::ifstream in(path(Name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Truncation matters because the damaged file keeps one name per kind: a shorter case must not
  // end in the tail of a longer one.
  void write(const std::string& Name, const Bytes& B) const {
    std::ofstream out(path(Name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
  }
};

// Runs one engine step: its value, or the engine's error; any other exception is a fault.
template <typename Step>
void engineStep(const char* Name, Step&& S) {
  // An engine error ends this step alone; the caller goes on with the next step on the same
  // object, in whatever state the error left it. Calls that must not depend on each other's
  // success therefore belong in separate steps. What neither handler matches passes through to
  // runCase, which reports it as escaped.
  try {
    S();
  } catch (const EVuvEngine&) {
  } catch (const Exception& e) {
    // The exception is caught by reference, so typeid names its real class and not the base named
    // in the handler.
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + rtl::toUtf8(e.Message()));
  } catch (const std::exception& e) {
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + e.what());
  }
}

// ---- Data files -----------------------------------------------------------------------------

// The table's cipher: none, or the method with a fixed key.
std::unique_ptr<ZazCryptor> cryptorFor(ZazEncryptionMethod Method) {
  // The key depends on the method alone, so the maker of a template and the exerciser of its
  // damaged copy get matching ciphers without sharing an object. With emNone the result is still
  // an object, not null; the index functions pass null in its place.
  auto c = std::make_unique<ZazCryptor>();
  c->SetEncryptionMethod(Method);
  c->SetKey(Method == emNone ? u"" : u"titok");
  if (!c->Initialize()) throw Failure("cannot set up a cipher");
  return c;
}

// Builds the columns that a file of this level gets. Level 2 has five of them, from level 3 on
// Count makes six, and from level 4 on Name may be null, which has to be said both in its type and
// in its options.
std::unique_ptr<TVuvColumnDefs> tableColumns(std::int16_t Level) {
  auto d = std::make_unique<TVuvColumnDefs>();
  auto add = [&](const String& Name, const TVuvDataType* Type, std::uint32_t Options) {
    d->Add(TVuvColumnDef::CreateColumnDef(Name, Type, Options));
  };
  // Made by hand instead of through add(), because StartValue must be set while the concrete type
  // is still known, before the list takes ownership.
  auto id = std::make_unique<TVuvRecordIdColumnDef>(u"_XXX", TVuvDataType::GetDataType(ctRecordId, false, Level), 0,
                                                    u"$1");
  id->StartValue = 1;
  d->Add(std::move(id));
  add(u"Name", TVuvDataType::GetStringType(ctString, Level >= 4, 30, String(), Level), Level >= 4 ? coNullable : 0);
  add(u"Small", TVuvDataType::GetDataType(ctSmallInt, true, Level), coNullable);
  add(u"Price", TVuvDataType::GetFloatType(ctFloat, true, 2, Level), coNullable);
  add(u"Note", TVuvDataType::GetStringType(ctMemo, true, 0, String(), Level), coNullable);
  if (Level >= 3) add(u"Count", TVuvDataType::GetDataType(ctInteger, true, Level), coNullable);
  return d;
}

// Fills a buffer with a pattern that can be computed again from Id, then puts Id itself into the
// first four bytes. For Id 2 and Size 6 the last two bytes are 30 and 31 (2 * 13 + 4 and + 5).
// Under four bytes the pattern stays as it is. The unsigned product wraps without undefined
// behaviour, which matters because callers also pass random numbers.
Bytes recordOf(std::int32_t Id, std::size_t Size) {
  Bytes r(Size);
  for (std::size_t i = 0; i < Size; ++i) r[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(Id) * 13u + i);
  if (Size >= 4) std::memcpy(r.data(), &Id, 4);
  return r;
}

// Makes a data file of Records records (some deleted again in a B+-tree file).
Bytes makeDataFile(World& W, bool BPlus, std::int16_t Level, int Records, ZazEncryptionMethod Method) {
  // The template name is used again for every data file, so the one before is removed first. The
  // bytes are read back after Close, when the engine has finished writing.
  const std::string name = "template.tdbt";
  fs::remove(W.path(name));
  auto cryptor = cryptorFor(Method);
  auto columns = tableColumns(Level);
  std::unique_ptr<TVuvDataFile> f;
  if (BPlus)
    f = std::make_unique<TVuvBPlusDataFile>(&W.services, W.storage(rtl::fromUtf8(name)));
  else
    f = std::make_unique<TVuvHeapDataFile>(&W.services, W.storage(rtl::fromUtf8(name)));
  if (f->NewFile(Level, cryptor.get(), 100, u"ZuzudEV", nullptr, columns.get(), nullptr, nullptr, nullptr) != 0)
    throw Failure("cannot make a data file of level " + std::to_string(Level));
  f->IndexNames().Add(u"ByName");
  f->IndexNames().Add(u"BySmall");
  f->WriteIndexNames();
  // RecordSize() is the engine's answer for the columns given above, so the buffer fits whatever
  // the level makes of them.
  for (int i = 0; i < Records; ++i) {
    Bytes r = recordOf(f->ObtainNewRecordId(), f->RecordSize());
    f->InsertRecord(r.data());
  }
  if (BPlus)
    for (int i = 3; i <= Records; i += 3) f->DeleteRecord(i);
  f->Flush();
  f->Close();
  // The file goes before the page manager whose address its storage was given.
  f.reset();
  W.reset();
  return W.read(name);
}

// Runs the operations on one damaged file in a fixed order: reads first, then changes, then reads
// of what was changed. Random choices come from R, which continues the stream that damaged the
// file, so adding or removing a draw changes the later steps of every seed.
void exerciseDataFile(World& W, bool BPlus, ZazEncryptionMethod Method, const std::string& Name, Rng& R) {
  auto cryptor = cryptorFor(Method);
  std::unique_ptr<TVuvDataFile> f;
  if (BPlus)
    f = std::make_unique<TVuvBPlusDataFile>(&W.services, W.storage(rtl::fromUtf8(Name)));
  else
    f = std::make_unique<TVuvHeapDataFile>(&W.services, W.storage(rtl::fromUtf8(Name)));
  std::int32_t capacity = 0;
  String collation;
  TVuvNamedDefs types, checks, keys, foreignKeys;
  TVuvColumnDefs columns;
  bool open = false;
  // open stays false when Open raises, so a refusal by exception and one by code both end the case
  // here as a correct outcome.
  engineStep("Open", [&] {
    open = f->Open(false, false, cryptor.get(), capacity, collation, &types, &columns, &checks, &keys, &foreignKeys) == 0;
  });
  if (!open || !f->IsOpen()) return;
  ++gOpened;
  // These two calls are outside engineStep: an exception from them, even an engine error, reaches
  // runCase and counts as a fault. The size is what the opened file reports, which damage may have
  // changed.
  Bytes buffer(f->RecordSize());
  const std::int32_t count = f->RecordCount();
  // Damage can turn the record order into a loop. The largest template has 400 records, so 3000
  // steps cover any undamaged walk and still end a circular one.
  const int limit = 3000;
  engineStep("walk forward", [&] {
    std::int32_t r = f->GetFirstRecordNo();
    for (int i = 0; r > 0 && i < limit; ++i) {
      f->ReadRecord(r, buffer.data());
      r = f->GetNextRecordNo(r);
    }
  });
  engineStep("walk backward", [&] {
    std::int32_t r = f->GetLastRecordNo();
    for (int i = 0; r > 0 && i < limit; ++i) {
      f->ReadRecord(r, buffer.data());
      r = f->GetPrevRecordNo(r);
    }
  });
  // Avoids signed overflow when the damaged count is already INT_MAX.
  const std::int32_t beyond = count < INT_MAX ? count + 1 : count;
  // Takes the edges of the valid range, both extremes and one random number up to 599, which can
  // lie past the largest template. Each number is a step of its own, so an error for one does not
  // skip the rest.
  for (const std::int32_t no : {0, 1, -1, count, beyond, INT_MAX, INT_MIN, static_cast<std::int32_t>(R() % 600)})
    engineStep("ReadRecord", [&] { f->ReadRecord(no, buffer.data()); });
  engineStep("ReadIndexNames", [&] { f->ReadIndexNames(); });
  engineStep("WriteIndexNames", [&] { f->WriteIndexNames(); });
  // The first round takes the file's next record id when it has a usable one. The others use 1 to
  // 1000, which may repeat an id already present.
  for (int i = 0; i < 3; ++i) {
    engineStep("append", [&] {
      std::int32_t id = static_cast<std::int32_t>(R() % 1000) + 1;
      if (f->NextRecordId() >= 0 && i == 0) id = f->ObtainNewRecordId();
      Bytes r = recordOf(id, buffer.size());
      if (f->CanAppend()) f->InsertRecord(r.data());
    });
  }
  // Rewrites the first record, then a number from -50 to 649, so that negative, zero, existing and
  // absent records all occur as targets. If the first write raises, the second is skipped.
  engineStep("replace", [&] {
    const std::int32_t first = f->GetFirstRecordNo();
    Bytes r = recordOf(first, buffer.size());
    if (first > 0) f->WriteRecord(first, r.data());
    f->WriteRecord(static_cast<std::int32_t>(R() % 700) - 50, r.data());
  });
  // Deletes the last record, then a number from 0 to 699 that may be absent or just deleted.
  engineStep("delete", [&] {
    const std::int32_t last = f->GetLastRecordNo();
    if (last > 0) f->DeleteRecord(last);
    f->DeleteRecord(static_cast<std::int32_t>(R() % 700));
  });
  engineStep("Flush", [&] { f->Flush(); });
  // Walks again after the changes, without reading the records, so that the order left by the
  // inserts and deletes is followed once more.
  engineStep("Invalidate", [&] {
    f->Invalidate();
    std::int32_t r = f->GetFirstRecordNo();
    for (int i = 0; r > 0 && i < limit; ++i) r = f->GetNextRecordNo(r);
  });
  // Done in one case of four; in the others Close meets the file with its changes. The insert
  // shows whether an emptied file can be filled again.
  engineStep("Clear", [&] {
    if (R() % 4 == 0) {
      f->Clear();
      Bytes r = recordOf(1, buffer.size());
      f->InsertRecord(r.data());
    }
  });
  engineStep("Close", [&] { f->Close(); });
}

// ---- Index files ----------------------------------------------------------------------------

// Items: the record number, then the key. Fixed-size keys are text padded with zeros;
// variable-size keys are a length byte and the text, read by that length.
bool itemLess(const void* X, const void* Y, const void* Z, const void*, bool&) {
  const auto* def = static_cast<const TVuvSortDef*>(Z);
  const auto* x = static_cast<const std::uint8_t*>(X);
  const auto* y = static_cast<const std::uint8_t*>(Y);
  int c;
  if (def->IsVarSize) {
    // Compares the common length first; on a tie the shorter key comes first, so "k1" sorts before
    // "k12". Without the second line such keys would count as equal.
    c = std::memcmp(x + 5, y + 5, std::min(x[4], y[4]));
    if (c == 0) c = x[4] - y[4];
  } else {
    // A damaged definition can give a size under 4; without the max the negative length would
    // become a huge unsigned one. The normal size of 25 compares 21 bytes.
    c = std::memcmp(x + 4, y + 4, static_cast<std::size_t>(std::max(def->Size() - 4, 0)));
  }
  if (c != 0) return c < 0;
  // Equal keys are ordered by record number, so two items are equal only when both parts agree.
  return ZazMemory::ReadInt32(x, 0) < ZazMemory::ReadInt32(y, 0);
}

// With fewer than 5 bytes the length byte at offset 4 is not touched and the smallest item size is
// answered. A key of five characters gives 10.
std::int32_t varItemSize(const std::uint8_t* Item, std::int32_t Size) { return Size < 5 ? 5 : 5 + Item[4]; }

std::unique_ptr<TVuvSortDef> indexDef(bool VarSize) {
  auto d = std::make_unique<TVuvSortDef>(u"ByName");
  d->LevelCount = 1;
  d->Items[0] = TVuvSortLevel{1, 2, 21, false};
  d->IsVarSize = VarSize;
  // Four bytes of record number and 21 of key; indexItem() never makes a buffer smaller than this
  // sum.
  d->SetSize(4 + 21);
  return d;
}

// Builds the same item for the same number each time, which is how deletes and searches find what
// an earlier loop added. The product scatters the keys, so ascending numbers do not arrive in key
// order: 1 gives k7919, 2 gives k15838 and 13 gives k2944. A key has at most seven characters, so
// the 25 byte minimum holds it even when a damaged definition reports a tiny size.
Bytes indexItem(std::int32_t RecNo, std::int32_t Size, bool VarSize) {
  const std::string key = "k" + std::to_string(RecNo * 7919 % 100003);
  Bytes b(static_cast<std::size_t>(std::max(Size, 25)), 0);
  ZazMemory::WriteInt32(b.data(), 0, RecNo);
  if (VarSize) {
    b[4] = static_cast<std::uint8_t>(key.size());
    std::memcpy(b.data() + 5, key.data(), key.size());
  } else {
    std::memcpy(b.data() + 4, key.data(), std::min<std::size_t>(key.size(), b.size() - 4));
  }
  return b;
}

// Sets up what makeIndexFile() and exerciseIndexFile() have in common, before the file is created
// or opened. Both must use the same compare function, since the order of the items in the file
// depends on it.
std::unique_ptr<TVuvIndexFile> indexFile(World& W, std::uint16_t Version, const std::string& Name,
                                         ZazCryptor* Cryptor) {
  auto f = std::make_unique<TVuvIndexFile>(&W.services, Version, W.storage(rtl::fromUtf8(Name), Cryptor));
  f->SetName(u"ByName");
  f->SetFileName(rtl::fromUtf8(Name));
  f->SetCompareFunction(itemLess);
  // Fixed-size items are read whole; variable-size ones by their length byte.
  f->SetItemSizeFunction([p = f.get()](const std::uint8_t* Item, std::int32_t Size) {
    // The definition is looked up at every call because it does not exist yet when this function
    // is set: makeIndexFile() supplies it later, and on an existing file it is there after Open.
    // Until then the length byte decides.
    return p->IndexDef() && !p->IndexDef()->IsVarSize ? Size : varItemSize(Item, Size);
  });
  f->SetOnError([](std::int16_t, const FormatArgs&) -> std::int16_t { return 0; });
  return f;
}

// Returns the bytes of an index of the given version after adding Items items and deleting every
// third. Of 7 items, 3 and 6 are deleted again.
Bytes makeIndexFile(World& W, std::uint16_t Version, bool VarSize, int Items, ZazEncryptionMethod Method) {
  const std::string name = "template.tdbi";
  fs::remove(W.path(name));
  auto cryptor = cryptorFor(Method);
  auto f = indexFile(W, Version, name, Method == emNone ? nullptr : cryptor.get());
  f->SetIndexDefinition(indexDef(VarSize));
  if (f->NewStorage(Version, VarSize ? 512 : 1024) != 0) throw Failure("cannot make an index file");
  for (int i = 1; i <= Items; ++i) {
    Bytes item = indexItem(i, f->IndSize(), VarSize);
    // A variable-size item is passed with its real length, 5 plus the key, not with the length of
    // its padded buffer.
    f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), VarSize ? 5 + item[4] : f->IndSize());
  }
  // Deleting every third item frees pages and merges nodes.
  for (int i = 3; i <= Items; i += 3) {
    Bytes item = indexItem(i, f->IndSize(), VarSize);
    f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data()));
  }
  f->Flush();
  f->Close(false);
  f.reset();
  W.reset();
  return W.read(name);
}

// Works through one damaged index in the same manner as exerciseDataFile(): walks and searches,
// then changes, then another walk.
void exerciseIndexFile(World& W, std::uint16_t Version, ZazEncryptionMethod Method, const std::string& Name,
                       Rng& R) {
  auto cryptor = cryptorFor(Method);
  auto f = indexFile(W, Version, Name, Method == emNone ? nullptr : cryptor.get());
  // Open runs outside engineStep, so here damage has to be answered by a code; an exception would
  // be reported as escaped.
  if (f->Open() != 0) return;
  ++gOpened;
  // Taken from the opened file and not from the kind, since damage may have changed it. The items
  // built below must follow the layout that itemLess() will assume for this file.
  const bool var = f->IndexDef()->IsVarSize;
  // Keeps room for the record number when the damaged size is smaller or negative.
  const std::int32_t size = std::max(f->IndSize(), 4);
  // A key buffer as large as the item size and room for what the compare reads of it.
  Bytes key(static_cast<std::size_t>(std::max(size, 4 + 256)), 0);
  auto* k = reinterpret_cast<PVuvLongIndexInfo>(key.data());
  const int limit = 3000;
  // A result of 0 means that k holds an item and the walk can go on; any other ends it. The limit
  // stops a walk in a damaged tree that leads back to itself.
  engineStep("walk forward", [&] {
    std::int16_t r = f->Erster_Index(k);
    for (int i = 0; r == 0 && i < limit; ++i) r = f->Naechster_Index(k);
  });
  engineStep("walk backward", [&] {
    std::int16_t r = f->Letzter_Index(k);
    for (int i = 0; r == 0 && i < limit; ++i) r = f->Vorheriger_Index(k);
  });
  for (int i = 0; i < 8; ++i) {
    engineStep("search", [&] {
      // Numbers 0 to 399 give hits and misses: number 0 and every third item are absent from the
      // templates, and the small templates lack nearly all.
      Bytes probe = indexItem(static_cast<std::int32_t>(R() % 400), size, var);
      std::memcpy(key.data(), probe.data(), std::min(probe.size(), key.size()));
      f->Suche_Index(k);
    });
  }
  // The counts are not compared with anything, because a damaged tree may well be inconsistent.
  // What is tested is that the check ends in a value or an engine error.
  engineStep("check", [&] {
    std::int32_t count = 0, wrong = 0;
    f->BTree->Check(count, wrong);
    f->BTree->CalcItemSequenceNo(indexItem(5, size, var).data());
  });
  // The numbers start at 1000, away from the templates' 1 to 500, so these are new keys unless a
  // draw repeats. The loop is one step: the first engine error ends the adding.
  engineStep("add", [&] {
    for (int i = 0; i < 40; ++i) {
      Bytes item = indexItem(1000 + static_cast<std::int32_t>(R() % 5000), size, var);
      f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), var ? 5 + item[4] : size);
    }
  });
  // Sixty draws from 400 numbers can include items that are missing or already deleted.
  engineStep("delete", [&] {
    for (int i = 0; i < 60; ++i) {
      Bytes item = indexItem(static_cast<std::int32_t>(R() % 400), size, var);
      f->Loesche_Index(reinterpret_cast<PVuvLongIndexInfo>(item.data()));
    }
  });
  engineStep("Flush", [&] { f->Flush(); });
  // Walks the tree once more after the adds and deletes have rearranged it.
  engineStep("Update", [&] {
    f->Update();
    std::int16_t r = f->Erster_Index(k);
    for (int i = 0; r == 0 && i < limit; ++i) r = f->Naechster_Index(k);
  });
  engineStep("Clear", [&] {
    if (R() % 4 == 0) {
      f->Clear_Index();
      Bytes item = indexItem(1, size, var);
      f->Add_Index(reinterpret_cast<const TVuvLongIndexInfo*>(item.data()), var ? 5 + item[4] : size);
    }
  });
  engineStep("Close", [&] { f->Close(false); });
}

// ---- Memo and blob files --------------------------------------------------------------------

AnsiString textOf(int N, std::size_t Length) {
  AnsiString s;
  // Every sixtieth character is a carriage return, the first at index 59; the others run through
  // the alphabet from a letter chosen by N. N = 1 begins "bcd".
  for (std::size_t i = 0; i < Length; ++i) s += static_cast<char>(i % 60 == 59 ? '\r' : 'a' + (N + i) % 26);
  return s;
}

std::unique_ptr<TVuvBlockedBinaryFile> blockedFile(World& W, bool Memo, const std::string& Name, std::int16_t Level,
                                                   ZazCryptor& Cryptor) {
  std::unique_ptr<TVuvBlockedBinaryFile> f;
  if (Memo)
    f = std::make_unique<TVuvMemoFile>(W.storage(rtl::fromUtf8(Name)));
  else
    f = std::make_unique<TVuvBlobFile>(W.storage(rtl::fromUtf8(Name)));
  // Version and encryption are set here so that both are in place before either caller creates or
  // opens the file. They must match between the two, as the exerciser does not take them from the
  // template's maker.
  f->SetVersion(Level);
  f->SetEncryption(Cryptor.Encryption());
  return f;
}

// Returns the bytes of a memo or blob file with Values texts, some of them rewritten shorter, so
// that the template is not just one value after another.
Bytes makeBlockedFile(World& W, bool Memo, std::int16_t Level, int Values, ZazEncryptionMethod Method) {
  const std::string name = "template.blk";
  fs::remove(W.path(name));
  auto cryptor = cryptorFor(Method);
  auto f = blockedFile(W, Memo, name, Level, *cryptor);
  if (!Memo) f->SetBlockSize(512);
  if (f->NewFile() != 0) throw Failure("cannot make a memo or blob file");
  std::vector<std::int32_t> first;
  // The lengths rise by 97 and wrap at 1500: 0, 97, 194 up to 1455, then 52. The first value is
  // thus empty and later ones need several blocks at the blob size of 512. The answer is kept
  // because it is how a value is addressed afterwards.
  for (int i = 0; i < Values; ++i) first.push_back(f->WriteString(0, textOf(i, static_cast<std::size_t>(i * 97 % 1500))));
  // Rewrites values 1, 4, 7 and so on with 30 characters; value 4 shrinks from 388.
  for (std::size_t i = 1; i < first.size(); i += 3) f->WriteString(first[i], textOf(7, 30));
  f->Flush();
  f->Close();
  f.reset();
  W.reset();
  return W.read(name);
}

void exerciseBlockedFile(World& W, bool Memo, std::int16_t Level, ZazEncryptionMethod Method,
                         const std::string& Name, Rng& R) {
  auto cryptor = cryptorFor(Method);
  auto f = blockedFile(W, Memo, Name, Level, *cryptor);
  std::int16_t opened = -1;
  // opened starts at -1, so an Open that raises is treated like one that answers a failure code.
  engineStep("Open", [&] { opened = f->Open(false, false); });
  if (opened != 0) return;
  ++gOpened;
  const std::int32_t last = f->LastBlock();
  const std::int32_t beyond = last < INT_MAX ? last + 1 : last;
  std::vector<std::int32_t> blocks = {0, 1, 2, -1, INT_MIN, INT_MAX, last, beyond};
  // Draws from 0 to one past the last block: a last of 10 gives 0 to 11. The max keeps a negative
  // last from becoming a huge unsigned range, and the 64-bit sum cannot overflow at INT_MAX.
  for (int i = 0; i < 12; ++i)
    blocks.push_back(static_cast<std::int32_t>(R() % (static_cast<std::uint64_t>(std::max(last, 1)) + 2)));
  for (const std::int32_t b : blocks) {
    // The calls for one block share a step, so an error in ReadString skips the more specific
    // calls for that block, but the next block is still tried.
    engineStep("read", [&] {
      AnsiString s;
      f->ReadString(b, s);
      if (auto* m = dynamic_cast<TVuvMemoFile*>(f.get())) {
        m->ReadMemo(b, s, 100, true);
        m->CalcMemoLength(b);
      } else if (auto* bl = dynamic_cast<TVuvBlobFile*>(f.get())) {
        bl->CalcBlobLength(b);
        bl->ReadBlobType(b);
      }
    });
  }
  engineStep("block list", [&] {
    std::vector<TBlobBlockListItem> list;
    std::int32_t count = 0, firstFree = 0;
    f->CreateBlockList(list, count, firstFree);
    f->Check();
  });
  // Even rounds write a new value with block 0; odd rounds write over one of the numbers collected
  // above, which include negative ones and one past the end.
  engineStep("write", [&] {
    for (int i = 0; i < 6; ++i) {
      const std::int32_t at = i % 2 ? blocks[static_cast<std::size_t>(R() % blocks.size())] : 0;
      f->WriteString(at, textOf(i, static_cast<std::size_t>(R() % 2000)));
    }
  });
  engineStep("Flush", [&] { f->Flush(); });
  // Block 1 is read again after Update, when the writes above may have changed it.
  engineStep("Update", [&] {
    f->Update();
    AnsiString s;
    f->ReadString(1, s);
  });
  engineStep("Close", [&] { f->Close(); });
}

// ---- Redo logs ------------------------------------------------------------------------------

constexpr std::int32_t kLogRecordSize = 37;

Bytes makeRedoLog(World& W, int Actions) {
  // The log takes the table's name without an extension; its file is template.tdbr, as the read at
  // the end shows.
  TVuvRedoLog log(W.fsys, u"template", 6, false, kLogRecordSize);
  if (log.NewFile() != 0) throw Failure("cannot make a redo log");
  // Actions go round insert, update and delete: four actions are insert 0, update 1, delete 2 and
  // insert 3. Zero actions leave a log that was just created.
  for (int i = 0; i < Actions; ++i) {
    Bytes rec = recordOf(i, kLogRecordSize);
    switch (i % 3) {
      case 0:
        log.LogInsert(i);
        break;
      // The update carries one narrow and one wide text, so the log holds both forms of blob data.
      case 1: {
        TVuvBlobDataList blobs(2);
        blobs[0].FieldNo = 2;
        blobs[0].AnsiData = textOf(i, 40);
        blobs[1].FieldNo = 5;
        blobs[1].WideData = u"széles";
        log.LogUpdate(i, rec.data(), blobs);
        break;
      }
      default:
        log.LogDelete(i, rec.data(), {});
    }
  }
  log.Close();
  return W.read("template.tdbr");
}

void exerciseRedoLog(World& W, const std::string& Name, Rng& R) {
  // The log object wants the table name, so the extension of the damaged file is cut off;
  // damaged.tdbr becomes damaged.
  const String table = rtl::fromUtf8(fs::path(Name).stem().string());
  TVuvRedoLog log(W.fsys, table, 6, false, kLogRecordSize);
  std::int16_t opened = -1;
  engineStep("Open", [&] { opened = log.Open(); });
  if (opened != 0) return;
  ++gOpened;
  engineStep("read backwards", [&] {
    // The longest template has 90 actions, so 3000 reads are plenty for a valid log and end one
    // whose damaged lengths never reach its beginning.
    for (int i = 0; i < 3000 && log.ReadPriorAction(); ++i) {
    }
  });
  log.Close();
  // Adds to a log whose older part is damaged, then reads backwards, first over the new actions
  // and then into the damage.
  engineStep("append after a reopen", [&] {
    if (log.Open() != 0) return;
    Bytes rec = recordOf(static_cast<std::int32_t>(R()), kLogRecordSize);
    log.LogInsert(5);
    log.LogDelete(6, rec.data(), {});
    for (int i = 0; i < 3000 && log.ReadPriorAction(); ++i) {
    }
  });
  engineStep("Close", [&] { log.Close(); });
}

// ---- Single-file containers ------------------------------------------------------------------

// The container reports its conditions by its own error and by input-output errors.
template <typename Step>
void containerStep(const char* Name, Step&& S) {
  // Works like engineStep but accepts the container's own error and input-output errors; there is
  // no handler for EVuvEngine here.
  try {
    S();
  } catch (const EdwCompoundFileError&) {
  } catch (const EInOutError&) {
  } catch (const Exception& e) {
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + rtl::toUtf8(e.Message()));
  } catch (const std::exception& e) {
    throw Failure(std::string(Name) + " raised " + typeid(e).name() + ": " + e.what());
  }
}

Bytes makeContainer(World& W, int Files) {
  const String name = rtl::fromUtf8(W.path("template.tdbd").string());
  {
    // The inner scope ends the container object before its file is read back.
    ZazCompoundFileIntf c(name);
    c.NewFile();
    c.Open();
    if (Files > 0 && !c.CreateDir(u"dir")) throw Failure("cannot make a container directory");
    for (int i = 0; i < Files; ++i) {
      // Every third file goes into the directory: dir\f0.tdbt, t1.tdbt, t2.tdbt, dir\f3.tdbt.
      const String file = (i % 3 == 0 ? u"dir\\f" : u"t") + rtl::fromUtf8(std::to_string(i)) + u".tdbt";
      const std::int32_t h = c.CreateFile(file);
      // Sizes vary from file to file: file 0 has 100 bytes, file 9 has 27109 and file 10 is back
      // at 110.
      const Bytes data = recordOf(i, 100 + (i * 3001) % 30000);
      if (h < 0 || c.FileWrite(h, 0, data.data(), static_cast<std::int32_t>(data.size())) !=
                       static_cast<std::int32_t>(data.size()))
        throw Failure("cannot write a container file");
      c.CloseFile(h);
      if (i % 4 == 1) c.DeleteFile(file);  // freed tiles make a free list
    }
    c.Close();
  }
  return W.read("template.tdbd");
}

void exerciseContainer(World& W, const std::string& N, Rng& R) {
  const String name = rtl::fromUtf8(W.path(N).string());
  containerStep("IsCompoundFile", [&] { ZazCompoundFileIntf::IsCompoundFile(name); });
  // The check uses an object of its own that is gone before the container is opened for the work
  // below.
  containerStep("PerformCheck", [&] {
    ZazCompoundFileIntf c(name);
    c.PerformCheck([](const String&, const String&) {});
  });
  ZazCompoundFileIntf c(name);
  containerStep("Open", [&] { c.Open(); });
  if (!c.IsOpen()) return;
  ++gOpened;
  std::vector<String> files;
  containerStep("walk", [&] {
    // A std::function, so that the lambda can call itself. Damage can make a directory contain
    // itself, hence the bounds of depth 8 and 200 files.
    std::function<void(const String&, int)> walk = [&](const String& Dir, int Depth) {
      ZazFindFileRec rec;
      for (bool ok = c.FindFirstFile(Dir + u"\\*", os::faAnyFile, rec); ok && files.size() < 200;
           ok = c.FindNextFile(rec)) {
        const String path = Dir + u"\\" + rec.Name;
        if (rec.Attr & os::faDirectory) {
          if (Depth < 8) walk(path, Depth + 1);
        } else {
          files.push_back(path);
        }
      }
      c.FindFileClose(rec);
    };
    walk(String(), 0);
  });
  // Larger than the 65536 bytes requested at a time below.
  Bytes buffer(70000);
  for (const String& f : files) {
    containerStep("read", [&] {
      const std::int32_t h = c.OpenFile(f, 0);
      if (h < 0) return;
      // Closes the handle when a read or write raises. The destructor swallows exceptions because
      // one leaving it would end the program.
      struct Closer {
        ZazCompoundFileIntf& c;
        std::int32_t h;
        ~Closer() {
          try {
            c.CloseFile(h);
          } catch (...) {
          }
        }
      } closer{c, h};
      const std::int64_t size = c.GetFileSize(h);
      // The size comes from the damaged container and may be absurd; the cap of 1 MiB allows at
      // most 16 reads per file.
      for (std::int64_t pos = 0; pos < std::min<std::int64_t>(size, 1 << 20); pos += 65536)
        c.FileRead(h, pos, buffer.data(), 65536);
      // Asks for 10 bytes from the last one on, which crosses the end of the file; for an empty
      // file the position is -1.
      c.FileRead(h, size - 1, buffer.data(), 10);
      if (R() % 2) {
        const Bytes data = recordOf(static_cast<std::int32_t>(R()), 1 + static_cast<int>(R() % 20000));
        // Appends at the reported end or overwrites from the start, with 1 to 20000 bytes.
        c.FileWrite(h, R() % 2 ? size : 0, data.data(), static_cast<std::int32_t>(data.size()));
      }
      // Sets a length from 0 to 39999, which may shorten or lengthen the file.
      if (R() % 3 == 0) c.SetFileSize(h, static_cast<std::int64_t>(R() % 40000));
    });
  }
  containerStep("change", [&] {
    const std::int32_t h = c.CreateFile(u"new.tdbt");
    if (h >= 0) {
      const Bytes data = recordOf(7, 20000);
      c.FileWrite(h, 0, data.data(), static_cast<std::int32_t>(data.size()));
      c.CloseFile(h);
    }
    // The drawn file may also be files[0], in which case the rename below is given a name that was
    // just deleted.
    if (!files.empty()) c.DeleteFile(files[R() % files.size()]);
    c.CreateDir(u"made");
    if (files.size() > 1) c.RenameFile(files[0], files[0] + u"x");
  });
  containerStep("export", [&] {
    if (!files.empty()) c.ExportFile(files.back(), rtl::fromUtf8(W.path("exported.bin").string()));
  });
  containerStep("Close", [&] { c.Close(); });
  // Closing a closed container must also end without a foreign exception.
  containerStep("Close again", [&] { c.Close(); });
  // A new object examines the file that the changes left behind, after the first one has closed
  // it.
  containerStep("PerformCheck after", [&] {
    ZazCompoundFileIntf again(name);
    again.PerformCheck();
  });
  fs::remove(W.path("exported.bin"));
}

// ---- Kinds ----------------------------------------------------------------------------------

struct Kind {
  // Selects the kind on the command line and is hashed into its random stream, so renaming a kind
  // changes what its seeds produce.
  std::string name;
  std::string fileName;  // the damaged file's name in the work folder
  // Makes the valid files once per run; the cases damage copies of them.
  std::function<std::vector<Bytes>(World&)> templates;
  std::function<void(World&, const std::string&, Rng&)> exercise;
};

std::vector<Kind> kinds() {
  std::vector<Kind> k;
  // This lambda refers to k directly, but the functions it stores capture by value, because they
  // run after kinds() has returned and its arguments are gone.
  auto data = [&](const std::string& Name, bool BPlus, std::int16_t Level, ZazEncryptionMethod Method,
                  std::vector<int> Records) {
    k.push_back({Name, "damaged.tdbt",
                 [=](World& W) {
                   std::vector<Bytes> t;
                   for (int n : Records) t.push_back(makeDataFile(W, BPlus, Level, n, Method));
                   return t;
                 },
                 [=](World& W, const std::string& N, Rng& R) { exerciseDataFile(W, BPlus, Method, N, R); }});
  };
  // The numbers in braces are record counts, one template each; 0 gives a file without records.
  for (std::int16_t level = 2; level <= 6; ++level) data("heap" + std::to_string(level), false, level, emNone, {0, 5, 150});
  data("heap6aes", false, 6, emRijndael, {4, 60});
  data("bplus", true, 6, emNone, {0, 6, 400});
  data("bplusbf", true, 6, emBlowfish, {5, 300});
  auto index = [&](const std::string& Name, std::uint16_t Version, bool VarSize, ZazEncryptionMethod Method) {
    k.push_back({Name, "damaged.tdbi",
                 [=](World& W) {
                   std::vector<Bytes> t;
                   for (int n : {0, 7, 500}) t.push_back(makeIndexFile(W, Version, VarSize, n, Method));
                   return t;
                 },
                 [=](World& W, const std::string& N, Rng& R) { exerciseIndexFile(W, Version, Method, N, R); }});
  };
  for (std::uint16_t version = 1; version <= 6; ++version) index("index" + std::to_string(version), version, false, emNone);
  index("index6var", 6, true, emNone);
  index("index6bf", 6, false, emBlowfish);
  index("index6varbf", 6, true, emBlowfish);
  auto blocked = [&](const std::string& Name, bool Memo, std::int16_t Level, ZazEncryptionMethod Method) {
    k.push_back({Name, "damaged.blk",
                 [=](World& W) {
                   std::vector<Bytes> t;
                   for (int n : {0, 4, 60}) t.push_back(makeBlockedFile(W, Memo, Level, n, Method));
                   return t;
                 },
                 [=](World& W, const std::string& N, Rng& R) { exerciseBlockedFile(W, Memo, Level, Method, N, R); }});
  };
  blocked("memo4", true, 4, emNone);
  blocked("memo6", true, 6, emNone);
  blocked("memo6bf", true, 6, emBlowfish);
  blocked("blob4", false, 4, emNone);
  blocked("blob6", false, 6, emNone);
  blocked("blob6aes", false, 6, emRijndael);
  k.push_back({"container", "damaged.tdbd",
               [](World& W) { return std::vector<Bytes>{makeContainer(W, 0), makeContainer(W, 6), makeContainer(W, 60)}; },
               [](World& W, const std::string& N, Rng& R) { exerciseContainer(W, N, R); }});
  k.push_back({"redo", "damaged.tdbr",
               [](World& W) { return std::vector<Bytes>{makeRedoLog(W, 0), makeRedoLog(W, 4), makeRedoLog(W, 90)}; },
               [](World& W, const std::string& N, Rng& R) { exerciseRedoLog(W, N, R); }});
  return k;
}

// Damages one template by the mutations of Seed and works on the result: empty when every
// outcome was a value or an engine error, else the fault.
std::string runCase(World& W, const Kind& K, const std::vector<Bytes>& Templates, std::uint64_t Seed,
                    std::string& Log) {
  // The name's hash gives every kind its own stream for the same seed. std::hash is defined by the
  // library, so a seed repeats its case with the same standard library.
  Rng rng(Seed * 0x9E3779B97F4A7C15ull + std::hash<std::string>()(K.name));
  const std::size_t which = rng() % Templates.size();
  // A copy, so that the template stays whole for the next case.
  Bytes file = Templates[which];
  // The mutator works on rng and file by reference: the damage appears in file, and the exerciser
  // later continues from where the mutations left rng.
  Mutator m{rng, file, {}};
  const int count = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < count; ++i) m.one();
  Log = "kind " + K.name + ", seed " + std::to_string(Seed) + ", template " + std::to_string(which) + " (" +
        std::to_string(Templates[which].size()) + " bytes)\nmutations:\n" + m.log +
        "again: fuzz_storage --kind " + K.name + " --case " + std::to_string(Seed) + "\n";
  // Must come before the engine touches the file, so that a crash or timeout writes this case and
  // not the one before. The harness keeps the first 8191 bytes.
  setReproducer(Log);
  W.reset();
  W.write(K.fileName, file);
  std::string fault;
  // Limits the exercise to 20 seconds. On expiry the harness's handler writes the reproducer and
  // ends the process, so a hang is not returned as a fault but stops the run.
  alarm(20);
  try {
    K.exercise(W, K.fileName, rng);
  } catch (const Failure& f) {
    // A Failure already names the step that raised it; the handlers below are for exceptions from
    // calls made outside a step.
    fault = f.what();
  } catch (const Exception& e) {
    fault = std::string("escaped ") + typeid(e).name() + ": " + rtl::toUtf8(e.Message());
  } catch (const std::exception& e) {
    fault = std::string("escaped ") + typeid(e).name() + ": " + e.what();
  } catch (...) {
    fault = "escaped an unknown exception";
  }
  // Cancels the timer, or it would strike in a later case.
  alarm(0);
  W.reset();
  fs::remove(W.path(K.fileName));
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kindName = "all";
  // Cases per kind; ignored when a time limit or a single case is given.
  long files = 100;
  double seconds = 0;
  std::uint64_t base = 1;
  // Negative means that no single case was asked for.
  long long single = -1;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the value after the current argument and moves i past it, so the loop does not read
    // the value as an option.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--kind")
      kindName = next();
    else if (a == "--files")
      files = std::stol(next());
    else if (a == "--seconds")
      seconds = std::stod(next());
    else if (a == "--seed")
      base = std::stoull(next());
    else if (a == "--case")
      single = std::stoll(next());
    else if (a == "--list")
      list = true;
    else {
      std::cerr << "unknown argument " << a << "\n";
      return 2;
    }
  }

  // Installed before the engine does any work, so that a crash while the templates are made is
  // reported too.
  fuzz::installFaultHandlers("storage fuzz", "no file under way\n");

  // The process number lets several runs work side by side without sharing files.
  const fs::path dir = testsupport::freshDir("storage_fuzz_" + std::to_string(getpid()));
  World world(dir);

  std::vector<Kind> all = kinds();
  if (list) {
    for (const Kind& k : all) std::cout << k.name << "\n";
    return 0;
  }
  // A comma-separated list of names; "all", or a name ending in "*" for every kind it begins.
  auto wanted = [&](const std::string& Name) {
    // Goes through the names between commas. With "heap*,redo" the first piece takes the kinds
    // whose names begin with heap and the second takes redo; a lone "*" matches nothing, since a
    // prefix needs at least one character.
    std::size_t from = 0;
    while (from <= kindName.size()) {
      std::size_t to = kindName.find(',', from);
      if (to == std::string::npos) to = kindName.size();
      const std::string w = kindName.substr(from, to - from);
      if (w == "all" || w == Name || (w.size() > 1 && w.back() == '*' && Name.rfind(w.substr(0, w.size() - 1), 0) == 0))
        return true;
      from = to + 1;
    }
    return false;
  };
  // Points into all, which must therefore stay unchanged until the run is over.
  std::vector<const Kind*> chosen;
  for (const Kind& k : all)
    if (wanted(k.name)) chosen.push_back(&k);
  if (chosen.empty()) {
    std::cerr << "no kind named " << kindName << " (--list names them)\n";
    return 2;
  }

  // The clock starts before the templates are made, so their making counts towards the time limit.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  int faults = 0;
  std::map<std::string, long> done;
  // With a time limit the kinds take turns file by file, so that each gets its share.
  std::vector<std::vector<Bytes>> templates;
  // Keeps templates[i] belonging to chosen[i]; the loop below relies on the equal order.
  for (const Kind* k : chosen) {
    setReproducer("making the valid files of kind " + k->name + "\n");
    templates.push_back(k->templates(world));
  }
  for (long n = 0;; ++n) {
    // A single case ends after one pass, a time limit replaces the file count, and otherwise the
    // count decides. Time is looked at between passes, so a pass over the chosen kinds is always
    // completed.
    if (single >= 0 && n > 0) break;
    if (single < 0 && seconds <= 0 && n >= files) break;
    if (single < 0 && seconds > 0 && elapsed() >= seconds) break;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      // Within a pass every kind gets the same seed number, which is why a reproducer needs the
      // kind as well as the seed.
      const std::uint64_t seed = single >= 0 ? static_cast<std::uint64_t>(single) : base + static_cast<std::uint64_t>(n);
      std::string log;
      const std::string fault = runCase(world, *chosen[i], templates[i], seed, log);
      ++done[chosen[i]->name];
      if (single >= 0) std::cout << log;
      if (!fault.empty()) {
        ++faults;
        std::cerr << "\n*** storage fuzz: fault: " << fault << "\n" << log;
      }
    }
  }
  // From here on a crash must not be blamed on the last case.
  setReproducer("finished\n");
  std::cout << "storage fuzz: ";
  long total = 0;
  for (const auto& [name, count] : done) {
    std::cout << name << " " << count << ", ";
    total += count;
  }
  std::cout << total << " files (" << gOpened << " opened) in " << static_cast<long>(elapsed()) << " s, " << faults
            << " faults\n";
  fs::remove_all(dir);
  // 1 stands for faults found; 2 is returned for bad arguments, and the fatal-signal handler exits
  // with 3.
  return faults == 0 ? 0 : 1;
}
