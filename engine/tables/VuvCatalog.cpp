#include "engine/tables/VuvCatalog.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvQueryServices.h"
#include "engine/storage/VuvRedoLog.h"
#include "engine/storage/VuvValues.h"
#include "engine/storage/ZazNameLook.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvRelationNames.h"
#include "engine/tables/VuvRuleGeneration.h"
#include "engine/tables/VuvSessions.h"
#include "engine/tables/VuvSortDefMemo.h"
#include "engine/tables/VuvVirtualRelation.h"
#include "platform/os/OsError.h"
#include "platform/os/OsNames.h"
#include "platform/rtl/RtlCast.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr std::uint16_t kAccessBits = 0x0F;
// Made once: a tag this long would otherwise be a new text for every default accessor.
const String kDefaultAccessorTag = u"Session_Default";

// The built-in collation's reading of a character below 128 when case does not count: "a" to
// "z" as "A" to "Z", "^" as a blank, every other character as itself.
unsigned collatedAscii(unsigned c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  return c == '^' ? unsigned{' '} : c;
}

// The names of the system tables that describe an unmanaged database.
const std::array<const char16_t*, 8> kSystemTableNames = {
    u"sys_UserTables",      u"sys_UserColumns",  u"sys_UserTableConstraints",      u"sys_UserKeyColumns",
    u"sys_UserCheckConstraints", u"sys_UserReferentialConstraints", u"sys_UserIndexes", u"sys_UserIndexColumns"};

// The catalog whose Close is closing all of its relations on this thread. After each of
// them closes, the link bindings of those still open are left as they are instead of being
// worked out again over every open relation: all of them go, no relation opens meanwhile, and
// a binding left on a relation that closed names a freed index, which the in-use test of a
// relation still open never matches (it is what a fresh binding would leave: none).
thread_local const TVuvCatalog* tClosingEveryRelation = nullptr;
// Meanwhile, the relations that may keep another one in use: the aliases and those with a
// relation column, found once when the closing starts. No relation opens and no column
// changes until it ends, so the in-use test of each closing relation asks only these.
// A relation registered meanwhile all the same joins them.
thread_local TVuvRltnIdxSet* tPossibleUsers = nullptr;

// For each relation index, the definition serial of a relation last seen there without a column
// of either link type. A definition serial names one state of one relation's columns (no two
// definitions share one, and every change of the columns takes a new one), so a relation
// whose serial is kept here has no link or relation column still: the link binding walk and
// the in-use test pass it over without looking at its columns. Every opening and closing
// walks the link bindings of every open relation, and most relations have no link at all.
thread_local std::array<std::uint64_t, ::MaxRltnIdx + 1> tLinklessDefinitions{};

// Whether the relation at RltnIdx is known to have no column of either link type.
bool knownLinkless(TVuvRltnIdx RltnIdx, const TVuvRelation& Relation) {
  return tLinklessDefinitions[static_cast<std::size_t>(RltnIdx)] == Relation.DefinitionSerial();
}

// Marks the catalog as closing all of its relations for a scope; Users are the relations
// that may keep another in use (see tPossibleUsers).
class ClosingEveryRelation {
 public:
  ClosingEveryRelation(const TVuvCatalog* Catalog, const TVuvRltnIdxSet& Users)
      : FBefore(tClosingEveryRelation), FUsersBefore(tPossibleUsers), FUsers(Users) {
    tClosingEveryRelation = Catalog;
    tPossibleUsers = &FUsers;
  }
  ~ClosingEveryRelation() {
    tClosingEveryRelation = FBefore;
    tPossibleUsers = FUsersBefore;
  }
  ClosingEveryRelation(const ClosingEveryRelation&) = delete;
  ClosingEveryRelation& operator=(const ClosingEveryRelation&) = delete;

 private:
  const TVuvCatalog* FBefore;
  TVuvRltnIdxSet* FUsersBefore;
  TVuvRltnIdxSet FUsers;
};

std::atomic<std::uint64_t> gRelationNamesStamp{1};

// The relations (or none: 0) the last names searched on this thread found in one catalog,
// under the names' stamp read before the searches, with the hashes of the names, up to the
// catalog's registration numbered Registrations. Statements search the same few table names
// and qualifiers several times in one preparation and again at the next one. A registration
// or freeing since then (the catalog keeps the last of them) spoils only the answers it can
// change: a name of the hash of a relation registered is searched again (by its kept hash),
// and a name that found a relation freed is forgotten. The texts keep their room from one
// search to the next.
struct FoundRelations {
  static constexpr int kSize = 8;
  // The length of an empty place: no text is that long.
  static constexpr std::size_t kEmpty = ~std::size_t{0};
  const TVuvCatalog* Catalog = nullptr;
  std::uint64_t Stamp = 0;
  std::uint64_t Registrations = 0;
  int Next = 0;
  std::array<std::size_t, kSize> Sizes = filled(kEmpty);
  std::array<String, kSize> Names;
  // The hash of the name's standard name; Whole: the name is its own standard name.
  std::array<std::uint64_t, kSize> Hashes{};
  std::array<TVuvRltnIdx, kSize> RltnIdxs{};
  std::array<bool, kSize> Stale{};
  std::array<bool, kSize> Whole{};

  static constexpr std::array<std::size_t, kSize> filled(std::size_t Value) {
    std::array<std::size_t, kSize> a{};
    a.fill(Value);
    return a;
  }
  // The place of the text, or -1.
  int find(const char16_t* Text, std::size_t Size) const {
    for (int k = 0; k < kSize; ++k) {
      const auto at = static_cast<std::size_t>(k);
      // Temporary names of one stem differ mostly in their last digits: those are looked at first.
      if (Sizes[at] == Size && (Size == 0 || (Names[at][Size - 1] == Text[Size - 1] &&
                                              std::memcmp(Names[at].data(), Text, Size * sizeof(char16_t)) == 0)))
        return k;
    }
    return -1;
  }
};
thread_local FoundRelations tFoundRelations;

// The first relation of the catalog the name finds (0: none), each relation asked in turn.
TVuvRltnIdx searchRltnIdx(const TVuvCatalog& Catalog, const String& RelationName) {
  // Every relation's own test begins with the standard names: the searched one is cut out of
  // the name once, in place, and a relation whose name differs is passed over without its
  // test.
  const std::u16string_view stdName = TVuvRelation::StdTableNameView(RelationName);
  // A name without folder and without any dot is its own standard name, and the relations'
  // own tests then ask no more than the standard names' equality: it decides alone.
  const bool plain = stdName.size() == RelationName.size() && RelationName.find(u'.') == String::npos;
  // Under the built-in collation a character below 128 reads as one mapped character of its
  // own and the first characters are compared first: a relation whose standard name begins
  // with such a character mapping otherwise than the searched name's first one differs, and
  // is passed over without the whole comparison.
  // The same holds for the last characters: every character reads as one mapped character
  // (a sharp s as two, and it lies above 127), so names the collation finds equal end with
  // the same mapped character, and names that end with characters below 128 mapping
  // otherwise differ (numbered tables of one stem mostly differ there).
  const unsigned first = stdName.empty() ? 128u : static_cast<unsigned>(stdName[0]);
  const unsigned mapped = first < 128 ? collatedAscii(first) : 0u;
  const unsigned last = stdName.empty() ? 128u : static_cast<unsigned>(stdName.back());
  const unsigned mappedLast = last < 128 ? collatedAscii(last) : 0u;
  for (TVuvRltnIdx i = MinRltnIdx; i <= Catalog.MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(Catalog.LegalFiles(), i)) continue;
    TVuvRelation* r = Catalog.GetRelation(i);
    if (!r) continue;
    const String& name = r->StdName();
    if (first < 128 && !name.empty() && static_cast<unsigned>(name[0]) < 128 &&
        collatedAscii(static_cast<unsigned>(name[0])) != mapped)
      continue;
    if (last < 128 && !name.empty() && static_cast<unsigned>(name.back()) < 128 &&
        collatedAscii(static_cast<unsigned>(name.back())) != mappedLast)
      continue;
    if (CollateCompareW(name.data(), static_cast<int>(name.size()), stdName.data(), static_cast<int>(stdName.size()),
                        0) == 0 &&
        (plain || r->IsSameTableName(RelationName)))
      return i;
  }
  return 0;
}

// The place of the first dot of Text (npos: none), looked for four characters at a time while
// none of them is one: qualified column names are cut at their dot at every preparation.
std::size_t findDot(const String& Text) {
  constexpr std::uint64_t kOnes = 0x0001000100010001ULL;
  constexpr std::uint64_t kHigh = 0x8000800080008000ULL;
  const char16_t* const s = Text.data();
  const std::size_t n = Text.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, s + i, sizeof w);
    // A lane that held a dot is zero after the exclusive or.
    const std::uint64_t x = w ^ (kOnes * u'.');
    if (((x - kOnes) & ~x & kHigh) != 0) break;
  }
  for (; i < n; ++i)
    if (s[i] == u'.') return i;
  return String::npos;
}

// A name that is its own standard name (no folder, no dot): the search finds the first
// relation, by index, whose standard name equals it under the collation, and asks nothing
// else of the relations.
bool isPlainRelationName(const String& Name) {
  return TVuvRelation::StdTableNameView(Name).size() == Name.size() && Name.find(u'.') == String::npos;
}

// The relations the plain link names of the last walk over the link bindings found on this
// thread, beside the index and standard name of every relation there was then. While each of
// those relations is still there under the same standard name, a name's answer can move only
// to a relation registered since, at a lower index (or from none to one): those alone are
// compared with it. Opening a table binds the links of every open relation again, which
// would otherwise search every relation's name for every link.
struct LinkNames {
  static constexpr std::size_t kMaxNames = 1024;
  // Hashes the name's units like the standard hash of a string, as a hasher of its own: the
  // map then goes to the name's bucket at any size, where the standard string hash has small
  // maps (up to 20 names, most catalogs) compared with every name kept one by one.
  struct NameHash {
    std::size_t operator()(const String& Name) const noexcept { return std::hash<std::u16string_view>{}(Name); }
  };
  std::vector<std::pair<TVuvRltnIdx, String>> Seen;  // ascending by index
  std::unordered_map<String, TVuvRltnIdx, NameHash> Found;
};
thread_local LinkNames tLinkNames;

// Finds relations by name for one walk over the link bindings, through tLinkNames. The kept
// answers are brought up to date at the first name asked for, so that a walk that meets no
// link asks nothing of them.
class LinkNameFinder {
 public:
  explicit LinkNameFinder(const TVuvCatalog& Catalog) : FCatalog(Catalog), FNames(tLinkNames) {}

  TVuvRltnIdx find(const String& Name) {
    if (!FCurrent) bringUpToDate();
    // Only plain names are kept: a name found among them needs no look at its form.
    if (const auto hit = FNames.Found.find(Name); hit != FNames.Found.end()) return hit->second;
    if (!isPlainRelationName(Name)) return FCatalog.FindRltnIdx(Name);
    const TVuvRltnIdx idx = FCatalog.FindRltnIdx(Name);
    if (FNames.Found.size() < LinkNames::kMaxNames) FNames.Found.emplace(Name, idx);
    return idx;
  }

 private:
  void bringUpToDate() {
    FCurrent = true;
    std::vector<std::pair<TVuvRltnIdx, String>>& seen = FNames.Seen;
    std::vector<TVuvRltnIdx> added;
    bool same = true;
    std::size_t k = 0;
    for (TVuvRltnIdx i = MinRltnIdx; i <= FCatalog.MaxRltnIdx(); ++i) {
      if (!RltnIdxInSet(FCatalog.LegalFiles(), i)) continue;
      const TVuvRelation* r = FCatalog.GetRelation(i);
      if (!r) continue;
      for (; k < seen.size() && seen[k].first < i; ++k) same = false;  // gone
      if (k < seen.size() && seen[k].first == i) {
        if (seen[k].second != r->StdName()) same = false;
        ++k;
      } else {
        added.push_back(i);
      }
    }
    if (k < seen.size()) same = false;
    if (!same) {
      FNames.Found.clear();
      seen.clear();
      for (TVuvRltnIdx i = MinRltnIdx; i <= FCatalog.MaxRltnIdx(); ++i)
        if (RltnIdxInSet(FCatalog.LegalFiles(), i))
          if (const TVuvRelation* r = FCatalog.GetRelation(i)) seen.emplace_back(i, r->StdName());
      return;
    }
    for (auto& [name, idx] : FNames.Found)
      for (const TVuvRltnIdx j : added) {
        if (idx != 0 && j > idx) break;
        const String& stdName = FCatalog.GetRelation(j)->StdName();
        const int n1 = static_cast<int>(stdName.size()), n2 = static_cast<int>(name.size());
        if (CollateCompareW(stdName.data(), n1, name.data(), n2, 0) == 0) {
          idx = j;
          break;
        }
      }
    for (const TVuvRltnIdx j : added) {
      const auto at = std::lower_bound(seen.begin(), seen.end(), j,
                                       [](const std::pair<TVuvRltnIdx, String>& e, TVuvRltnIdx v) { return e.first < v; });
      seen.emplace(at, j, FCatalog.GetRelation(j)->StdName());
    }
  }

  const TVuvCatalog& FCatalog;
  LinkNames& FNames;
  bool FCurrent = false;
};

// The name begins with "sys_" under the engine's default collation.
bool beginsWithSys(const String& Name) { return CollateCompareNames(Name.substr(0, 4), u"sys_") == 0; }

// The relation's link and relation columns.
TVuvAdlColumnDef* adlColumn(TVuvRelation* Relation, int Index) {
  return dynamic_cast<TVuvAdlColumnDef*>(Relation->ColumnDefs()[Index]);
}

// A link or relation column of the model, else null. The type is looked at before the class:
// the walks over every column of every open relation (after each open and close) meet mostly
// plain columns, which then cost no type test of their class.
TVuvAdlColumnDef* linkColumn(TVuvRelation* Relation, int Index) {
  TVuvColumnDef* c = Relation->ColumnDefs()[Index];
  if (c == nullptr || c->DataType == nullptr) return nullptr;
  const std::int16_t type = c->ColumnType();
  if (type != ctLink && type != ctRelation) return nullptr;
  // Such a column is made of the model's column class itself: known by its type
  // information alone, without the search through the class tree.
  if (typeid(*c) == typeid(TVuvAdlColumnDef)) return static_cast<TVuvAdlColumnDef*>(c);
  return dynamic_cast<TVuvAdlColumnDef*>(c);
}

// The relations of Catalog that may keep another one in use (see CheckRelationInUse): its
// aliases and those with a relation column.
TVuvRltnIdxSet possibleUsers(const TVuvCatalog& Catalog) {
  TVuvRltnIdxSet users{};
  for (TVuvRltnIdx i = MinRltnIdx; i <= Catalog.MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(Catalog.LegalFiles(), i)) continue;
    TVuvRelation* r = Catalog.GetRelation(i);
    if (!r) continue;
    if (TVuvVirtualRelation::From(r)) {
      IncludeRltnIdx(users, i);
      continue;
    }
    for (int c = 0; c < r->ColumnDefs().Count(); ++c) {
      TVuvAdlColumnDef* col = linkColumn(r, c);
      if (col && col->ColumnType() == ctRelation) {
        IncludeRltnIdx(users, i);
        break;
      }
    }
  }
  return users;
}

// ---- Link texts ------------------------------------------------------------------------------
//
// A link text "Left[spec]=Right[spec]" is read here with the procedural language's lexical rules
// for the few things it holds, so that links work without the query layer:
//   - blanks and line breaks separate tokens; ".." starts a comment to the end of the line;
//   - a name begins with a letter (A-Z, a-z, ÄÖÜäöü) and goes on with letters, digits, "-", "_"
//     and "ß"; "{any text}" on one line and "$name" are names too (token text without the braces
//     or the "$");
//   - "text" and 'text' are literals (a doubled quote stands for one; token text without quotes);
//   - a number is digits with "." and ":" inside (dates and times are one token);
//   - the symbols ( ) [ ] , . ; + - * / = # : := < <= <> > >=.
// Every word is a name here, whatever it spells: a table may be called "Date" or "Record".
// Errors raise the compiler's exception: 56 ("X" expected but "Y" found) or 25 for a literal
// without its closing quote.

enum class LinkToken { End, Name, LeftBracket, RightBracket, Equal, Other };

// Splits Text; each index specification comes back as its tokens, each followed by one blank.
void readLinkText(const String& Text, String& LeftTable, String& RightTable, String& LeftSpec, String& RightSpec) {
  constexpr char16_t kCR = 13, kLF = 10;
  const std::size_t size = Text.size();
  std::size_t pos = 0;         // 0-based position of the next unread character
  std::size_t lineStart = 0;   // 0-based position where the current line begins
  std::int32_t lineNo = 1;
  std::size_t tokenStart = 0;  // 0-based position of the current token
  LinkToken token = LinkToken::End;
  String tokenText;

  auto at = [&](std::size_t p) -> char16_t { return p < size ? Text[p] : char16_t(0); };
  auto isLineBreak = [](char16_t c) { return c == kCR || c == kLF; };
  auto isLetter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' ||
           c == u'ä' || c == u'ö' || c == u'ü';
  };
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  auto isNameChar = [&](char16_t c) { return isLetter(c) || isDigit(c) || c == u'-' || c == u'_' || c == u'ß'; };
  auto currentLine = [&] {
    std::size_t end = lineStart;
    while (end < size && !isLineBreak(Text[end])) ++end;
    return Text.substr(std::min(lineStart, size), end - std::min(lineStart, end));
  };
  auto fail = [&](std::size_t at, const String& Expected, const String& Found) {
    throw EVuvCompilerError(engine::errExpected, String(), currentLine(), lineNo,
                            static_cast<std::int32_t>(at - lineStart + 1), {Expected, Found});
  };
  auto next = [&] {
    // Blanks, line breaks and comments.
    while (pos < size) {
      const char16_t c = Text[pos];
      if (isLineBreak(c)) {
        pos += c == kCR && at(pos + 1) == kLF ? 2 : 1;
        ++lineNo;
        lineStart = pos;
      } else if (c <= 32) {
        ++pos;
      } else if (c == u'.' && at(pos + 1) == u'.') {
        while (pos < size && !isLineBreak(Text[pos])) ++pos;
      } else {
        break;
      }
    }
    tokenStart = pos;
    tokenText.clear();
    token = LinkToken::Other;
    if (pos >= size) {
      token = LinkToken::End;
      return;
    }
    const char16_t c = Text[pos];
    auto symbol = [&](std::size_t length, LinkToken kind = LinkToken::Other) {
      tokenText.assign(Text, pos, length);
      pos += length;
      token = kind;
    };
    auto plainName = [&] {
      if (!isLetter(at(pos)))
        fail(pos, u"Identifier", pos >= size || isLineBreak(at(pos)) ? String(u"EOL") : String(1, at(pos)));
      const std::size_t start = pos;
      while (isNameChar(at(pos))) ++pos;
      tokenText.assign(Text, start, pos - start);
      token = LinkToken::Name;
    };
    switch (c) {
      case u'[': return symbol(1, LinkToken::LeftBracket);
      case u']': return symbol(1, LinkToken::RightBracket);
      case u'=': return symbol(1, LinkToken::Equal);
      case u'(': case u')': case u',': case u'.': case u';': case u'+': case u'-': case u'*': case u'/':
      case u'#':
        return symbol(1);
      case u':': return symbol(at(pos + 1) == u'=' ? 2 : 1);
      case u'<': return symbol(at(pos + 1) == u'=' || at(pos + 1) == u'>' ? 2 : 1);
      case u'>': return symbol(at(pos + 1) == u'=' ? 2 : 1);
      case u'"':
      case u'\'':
        for (++pos;; ++pos) {
          if (pos >= size || isLineBreak(Text[pos]))
            throw EVuvCompilerError(engine::errExpressionSyntax, String(), currentLine(), lineNo,
                                    static_cast<std::int32_t>(tokenStart - lineStart + 1), {u"Unterminated string"});
          if (Text[pos] == c) {
            if (at(pos + 1) != c) break;
            ++pos;
          }
          tokenText += Text[pos];
        }
        ++pos;
        return;
      case u'{': {
        const std::size_t start = ++pos;
        while (pos < size && Text[pos] != u'}' && !isLineBreak(Text[pos])) ++pos;
        if (at(pos) != u'}') fail(pos, u"}", u"EOL");
        tokenText.assign(Text, start, pos - start);
        ++pos;
        token = LinkToken::Name;
        return;
      }
      case u'$':
        ++pos;
        return plainName();
      default: break;
    }
    if (isDigit(c)) {
      const std::size_t start = pos;
      while (isDigit(at(pos)) || at(pos) == u':' || (at(pos) == u'.' && at(pos + 1) != u'.')) ++pos;
      tokenText.assign(Text, start, pos - start);
      return;
    }
    plainName();
  };
  auto expect = [&](LinkToken Kind, const char16_t* Expected) {
    if (token != Kind) fail(tokenStart, Expected, tokenText);
  };
  auto side = [&](String& Table, String& Spec) {
    expect(LinkToken::Name, u"Identifier");
    Table = tokenText;
    next();
    expect(LinkToken::LeftBracket, u"[");
    next();
    Spec.clear();
    while (token != LinkToken::RightBracket && token != LinkToken::End) {
      Spec += tokenText;
      Spec += u' ';
      next();
    }
    expect(LinkToken::RightBracket, u"]");
    next();
  };
  next();
  side(LeftTable, LeftSpec);
  expect(LinkToken::Equal, u"=");
  next();
  side(RightTable, RightSpec);
}

}  // namespace

// ---- The unlock thread --------------------------------------------------------------------

// The process's unlock thread and the catalogs that take part in it. It is made with the first
// catalog's Start and lives as long as the process; the thread ends (and is joined) when the
// process exits. A forked child has a copy of it without its thread: the copy is left as it is
// (another thread of the parent may have held its mutex at the fork) and the child's first
// catalog makes a new one.
class TVuvUnlockThread::Shared {
 public:
  // The process's: made on first use, and made anew in a forked child.
  static Shared& current();
  // Whether this is the process's own (not a parent's, copied by a fork).
  bool ours() const { return FGeneration == gForks.load(std::memory_order_acquire); }

  void join(TVuvUnlockThread* Member);
  void leave(TVuvUnlockThread* Member);
  void waitFor(TVuvUnlockThread* Member);

 private:
  explicit Shared(Shared* Before) : FBefore(Before), FGeneration(gForks.load(std::memory_order_acquire)) {}
  void run();
  void stop();

  // Forks that made this process (or a parent of it) a child.
  static inline std::atomic<std::uint64_t> gForks{0};
  static inline std::atomic<Shared*> gCurrent{nullptr};

  // The one a fork copied into this process: kept, never used again.
  Shared* const FBefore;
  const std::uint64_t FGeneration;
  std::mutex FMutex;
  // The thread waits here while no catalog takes part, and sleeps here on the system clock.
  std::condition_variable FWake;
  // Told when a sweep or a sleep on a test's clock ends.
  std::condition_variable FDone;
  std::vector<TVuvUnlockThread*> FMembers;
  // The member whose catalog is being swept, and the number of the round of sweeps.
  TVuvUnlockThread* FSweeping = nullptr;
  std::uint64_t FRound = 0;
  // Sleeps on a test's clock begun and ended.
  std::uint64_t FTestSleeps = 0, FTestSleepsEnded = 0;
  bool FIdle = false, FStop = false;
  std::thread FThread;
};

TVuvUnlockThread::Shared& TVuvUnlockThread::Shared::current() {
  static const bool watched = [] {
    ::pthread_atfork(nullptr, nullptr, [] { gForks.fetch_add(1, std::memory_order_acq_rel); });
    // The clocks the thread uses are made first, so that they go after the thread has ended.
    (void)rtl::systemClockInForce();
    (void)rtl::clock();
    return true;
  }();
  (void)watched;
  // Ends the process's thread as the process exits (before the statics made before it go).
  static const struct Stopper {
    ~Stopper() {
      if (Shared* s = gCurrent.load(std::memory_order_acquire); s && s->ours()) s->stop();
    }
  } stopper;
  (void)stopper;
  Shared* s = gCurrent.load(std::memory_order_acquire);
  while (!s || !s->ours()) {
    auto* made = new Shared(s);  // lives as long as the process
    if (gCurrent.compare_exchange_strong(s, made, std::memory_order_acq_rel)) return *made;
    delete made;
  }
  return *s;
}

void TVuvUnlockThread::Shared::join(TVuvUnlockThread* Member) {
  std::unique_lock<std::mutex> lock(FMutex);
  FMembers.push_back(Member);
  if (FStop) return;  // the process is ending
  if (!FThread.joinable()) {
    FThread = std::thread([this] { run(); });
    return;
  }
  const bool wake = FIdle;
  lock.unlock();
  if (wake) FWake.notify_one();
}

void TVuvUnlockThread::Shared::leave(TVuvUnlockThread* Member) {
  std::lock_guard<std::mutex> lock(FMutex);
  FMembers.erase(std::remove(FMembers.begin(), FMembers.end(), Member), FMembers.end());
}

void TVuvUnlockThread::Shared::waitFor(TVuvUnlockThread* Member) {
  std::unique_lock<std::mutex> lock(FMutex);
  // A sleep on a test's clock that began before this is waited out too: the thread makes no
  // call on that clock for the catalog afterwards (a test counts them, or ends its clock).
  const std::uint64_t sleeps = FTestSleeps;
  FDone.wait(lock, [&] { return FSweeping != Member && FTestSleepsEnded >= sleeps; });
}

void TVuvUnlockThread::Shared::stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TVuvUnlockThread::Shared::run() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    if (FMembers.empty() && !FStop) {
      FIdle = true;
      FWake.wait(lock, [&] { return !FMembers.empty() || FStop; });
      FIdle = false;
    }
    if (FStop) return;
    // On the system clock the sleep waits on a condition that the process's end signals; a
    // test's clock sleeps as it does everywhere, counted so that a catalog's closing can wait
    // for it.
    if (rtl::systemClockInForce()) {
      FWake.wait_for(lock, std::chrono::milliseconds(kSweepInterval), [&] { return FStop; });
    } else {
      ++FTestSleeps;
      lock.unlock();
      rtl::clock().sleep(kSweepInterval);
      lock.lock();
      ++FTestSleepsEnded;
      FDone.notify_all();
    }
    if (FStop) return;
    // Every catalog taking part now is swept once, one at a time, without the mutex: one
    // that leaves meanwhile is passed over, and one whose sweep is under way ends it at its
    // next table.
    ++FRound;
    for (;;) {
      TVuvUnlockThread* next = nullptr;
      for (TVuvUnlockThread* m : FMembers) {
        if (m->FRound != FRound) {
          m->FRound = FRound;
          next = m;
          break;
        }
      }
      if (!next) break;
      FSweeping = next;
      lock.unlock();
      try {
        next->Sweep();
      } catch (...) {
        // The next sweep tries again; the thread must go on.
      }
      lock.lock();
      FSweeping = nullptr;
      FDone.notify_all();
    }
  }
}

TVuvUnlockThread::~TVuvUnlockThread() {
  Terminate();
  WaitFor();
}

void TVuvUnlockThread::Start() {
  if (FShared || Terminated()) return;
  FShared = &Shared::current();
  FShared->join(this);
}

void TVuvUnlockThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  if (FShared && FShared->ours()) FShared->leave(this);
}

void TVuvUnlockThread::WaitFor() {
  if (FShared && FShared->ours()) FShared->waitFor(this);
}

void TVuvUnlockThread::Sweep() {
  const std::uint32_t ticks = rtl::clock().tickCount();
  // The relation list is held for one table at a time (which keeps that table from being
  // freed while its lock is lowered), so that a table opening or closing on the session's
  // thread waits for one table's lowering at most, not for the whole sweep. A catalog that
  // is closing ends the sweep at the next table: its closing lowers every lock itself.
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx && !Terminated(); ++i) {
    FCatalog->LockRelationList();
    if (i > FCatalog->MaxRltnIdx()) {
      FCatalog->UnlockRelationList();
      break;
    }
    if (auto* table = dynamic_cast<TVuvBaseTable*>(FCatalog->GetRelation(i))) {
      try {
        // One try only: a table whose locking is busy is used right now and is not idle.
        table->CheckUnlock(ticks, 1);
      } catch (...) {
        // The next sweep tries again; the thread must go on.
      }
    }
    FCatalog->UnlockRelationList();
  }
  FSweeps.fetch_add(1, std::memory_order_acq_rel);
}

// ---- Construction and state ---------------------------------------------------------------

TVuvCatalog::TVuvCatalog(TVuvServices* Services)
    : FServices(Services), FAccessorSet(std::make_unique<TVuvAccessorSet>(this, true)),
      FAdlModel(std::make_unique<TVuvAdlModel>(this)) {
  for (int i = 0; i < 256; ++i) FRelations.Add(static_cast<TVuvRelation*>(nullptr));
  // A catalog made where another one was finds none of that one's relations.
  RelationNamesChanged();
}

TVuvCatalog::~TVuvCatalog() {
  // A catalog destroyed while still open stops its thread first, so it never sweeps a
  // catalog that is gone.
  if (FUnlockThread) {
    FUnlockThread->Terminate();
    FUnlockThread->WaitFor();
    FUnlockThread.reset();
  }
  ClearDefaultAccessors();
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i)
    if (FRelations.GetItem(i - 1)) RelationList().RemoveRelation(CalcRltnHdl(i));
  RelationNamesChanged();
}

void TVuvCatalog::Open() {
  if (IsOpen()) return;
  FRelationListSync = std::make_unique<ZazCriticalSection>();
  FManagementLevel = tmlUnmanaged;
  ZazFileSystem* fs = FServices->DataFileSystem();
  bool registry = false;
  if (fs) {
    registry = fs->FileExists(u"sys_UserTables.tdbt") && fs->FileExists(u"sys_UserColumns.tdbt");
    if (!registry) registry = fs->FileExists(u"sys_UserTables.dat") && fs->FileExists(u"sys_UserColumns.dat");
  }
  if (registry) {
    if (TryOpenTable(u"sys_UserTables", FKey, 15, true, false) < 0) throw EVuvEngine(kNonCriticalError);
    FManagementLevel = tmlManaged;
    if (OpenTable(u"sys_UserColumns", Key(), 15, true, false, false) < 0) throw EVuvEngine(kNonCriticalError);
    OpenAllTables();
  }
  GetPageManager()->RegisterClient(Handle(), FCacheSize);
  FUnlockThread = std::make_unique<TVuvUnlockThread>(this);
  FUnlockThread->Start();
}

void TVuvCatalog::Close() {
  if (!IsOpen()) return;
  {
    // The catalog leaves the unlock thread's sweeps first, and a sweep of it that was under
    // way then is waited for once the relations are closed, so that it ends while the tables
    // close instead of before. Until then it lowers at most the lock of the table it is at,
    // under the relation list as while the catalog is open (a table's closing turns its idle
    // lowering off under the table's locking first), and it sees every relation either
    // registered or freed. It is waited for in any case before the relation list's mutex goes.
    struct StoppedAtEnd {
      std::unique_ptr<TVuvUnlockThread>& thread;
      ~StoppedAtEnd() {
        if (!thread) return;
        thread->WaitFor();
        thread.reset();
      }
    } stopped{FUnlockThread};
    if (FUnlockThread) FUnlockThread->Terminate();
    FAdlModel->ClearStaticLinks();
    ClosingEveryRelation closing(this, possibleUsers(*this));
    CloseRelations(AllRltnIdxSet());
  }
  if (FServices->DataFileSystem()) GetPageManager()->UnregisterClient(Handle(), FCacheSize);
  FRelationListSync.reset();
  ClearDefaultAccessors();
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
    if (!FRelations.GetItem(i - 1)) continue;
    RelationList().RemoveRelation(CalcRltnHdl(i));
    FRelations.SetItem(i - 1, static_cast<TVuvRelation*>(nullptr));
  }
  FHighestRltnIdx = 0;
  ClearRltnIdxSet(FLegalFiles);
  RelationNamesChanged();
}

String TVuvCatalog::Key() {
  if (!IsOpen()) return FKey;
  if (FManagementLevel == tmlManaged)
    if (auto* registry = dynamic_cast<TVuvBaseTable*>(GetRelation(1))) return registry->Key();
  return String();
}

std::int32_t TVuvCatalog::RelationCount() {
  std::int32_t n = 0;
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx(); ++i)
    if (RltnIdxInSet(FLegalFiles, i) && RelationList().IsValidRltnHdl(CalcRltnHdl(i))) ++n;
  return n;
}

TVuvEncryptionMethod TVuvCatalog::DbEncryptionMethod() {
  if (FManagementLevel == tmlUnmanaged) return temNone;
  auto* registry = dynamic_cast<TVuvBaseTable*>(GetRelation(1));
  if (!registry) return temNone;
  const TVuvEncryptionMethod m = registry->EncryptionMethod();
  return m == temDefault ? temNone : m;
}

// ---- Lookups ------------------------------------------------------------------------------

bool TVuvCatalog::IsActiveRltnIdx(TVuvRltnIdx RltnIdx) const {
  TVuvRelation* r = GetRelation(RltnIdx);
  return r && r->Active();
}

TVuvRltnIdx TVuvCatalog::GetFreeRltnIdx() const {
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i)
    if (!FRelations.GetItem(i - 1)) return i;
  return 0;
}

std::uint64_t RelationNamesStamp() noexcept { return gRelationNamesStamp.load(std::memory_order_acquire); }

void RelationNamesChanged() noexcept { gRelationNamesStamp.fetch_add(1, std::memory_order_acq_rel); }

TVuvRltnIdx TVuvCatalog::FindRltnIdx(const String& RelationName) const {
  // The same text finds the same relation while the stamp stands and nothing registered since
  // spoils the answer: the search's answer depends only on the catalog's relations, their
  // standard names and the built-in collation.
  FoundRelations& found = tFoundRelations;
  const std::uint64_t stamp = RelationNamesStamp();
  if (found.Catalog != this || found.Stamp != stamp || FRegistrations - found.Registrations > kNameEventCount) {
    found.Catalog = this;
    found.Stamp = stamp;
    found.Registrations = FRegistrations;
    found.Next = 0;
    found.Sizes.fill(FoundRelations::kEmpty);
  } else if (found.Registrations != FRegistrations) {
    for (std::uint64_t n = found.Registrations + 1; n <= FRegistrations; ++n) {
      const TNameEvent& e = FNameEvents[n % kNameEventCount];
      for (std::size_t k = 0; k < FoundRelations::kSize; ++k) {
        if (found.Sizes[k] == FoundRelations::kEmpty) continue;
        // A name that found the relation at the index is forgotten, and so is one of the hash of
        // a relation freed (it may have found it since); one of the hash of a relation
        // registered is searched again when it is asked for.
        if (found.RltnIdxs[k] == e.RltnIdx || (e.Freed && found.Hashes[k] == e.Hash))
          found.Sizes[k] = FoundRelations::kEmpty;
        else if (found.Hashes[k] == e.Hash)
          found.Stale[k] = true;
      }
    }
    found.Registrations = FRegistrations;
  }
  // The relations whose names hash as the searched one's standard name, in the order of their
  // indexes: while the hashes are those of the names as they are, no other relation's name can
  // be equal to it, and the first of them that is equal is the one the search through every
  // relation would find. A plain name is its own standard name and decides alone (see
  // searchRltnIdx).
  const auto search = [&](std::u16string_view StdName, std::uint64_t Hash) -> TVuvRltnIdx {
    if (FNameHashesStamp != stamp) return searchRltnIdx(*this, RelationName);
    for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx(); ++i) {
      if (FNameHashes[static_cast<std::size_t>(i)] != Hash || !RltnIdxInSet(FLegalFiles, i)) continue;
      TVuvRelation* r = GetRelation(i);
      if (!r) continue;
      const String& name = r->StdName();
      if (CollateCompareW(name.data(), static_cast<int>(name.size()), StdName.data(), static_cast<int>(StdName.size()),
                          0) != 0)
        continue;
      const bool plain = StdName.size() == RelationName.size() && RelationName.find(u'.') == String::npos;
      if (plain || r->IsSameTableName(RelationName)) return i;
    }
    return 0;
  };
  // Equal texts, told by their bytes (the texts' own comparison goes character by character).
  if (const int k = found.find(RelationName.data(), RelationName.size()); k >= 0) {
    const auto at = static_cast<std::size_t>(k);
    if (found.Stale[at]) {
      found.RltnIdxs[at] = search(TVuvRelation::StdTableNameView(RelationName), found.Hashes[at]);
      found.Stale[at] = false;
    }
    return found.RltnIdxs[at];
  }
  const std::u16string_view stdName = TVuvRelation::StdTableNameView(RelationName);
  const bool whole = stdName.size() == RelationName.size();
  std::uint64_t hash;
  if (whole) {
    hash = CollateNameHash(RelationName);
  } else {
    thread_local String part;
    part.assign(stdName);
    hash = CollateNameHash(part);
  }
  const TVuvRltnIdx idx = search(stdName, hash);
  // A place left empty is taken first, else the places are taken in turn.
  auto slot = static_cast<std::size_t>(found.Next);
  bool empty = false;
  for (std::size_t k = 0; k < FoundRelations::kSize && !empty; ++k)
    if (found.Sizes[k] == FoundRelations::kEmpty) {
      slot = k;
      empty = true;
    }
  if (!empty) found.Next = (found.Next + 1) % FoundRelations::kSize;
  found.Names[slot].assign(RelationName);
  found.Sizes[slot] = RelationName.size();
  found.Hashes[slot] = hash;
  found.RltnIdxs[slot] = idx;
  found.Stale[slot] = false;
  found.Whole[slot] = whole;
  return idx;
}

bool TVuvCatalog::IsTableNameEqual(const String& TableName1, const String& TableName2) {
  // Table names are file names, which name one table in any case (as the relation's own test).
  return CollateCompareNames(TVuvRelation::CalcStdTableName(TableName1), TVuvRelation::CalcStdTableName(TableName2)) == 0;
}

std::int16_t TVuvCatalog::CalcRltnHdl(TVuvRltnIdx RltnIdx) const {
  return TRelationList::CalcRltnHdl(Handle(), RltnIdx);
}

TVuvRltnIdx TVuvCatalog::GetRltnIdx(std::int16_t RltnHdl) { return TRelationList::GetRltnIdx(RltnHdl); }

bool TVuvCatalog::FindField(const String& FieldName, const TVuvRltnIdxSet& RltnIdxSet, bool CaseSensitive,
                            TVuvRltnIdx& RltnIdx, std::int16_t& FieldNo) {
  const std::size_t dot = findDot(FieldName);
  if (dot == String::npos) {
    for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
      if (!RltnIdxInSet(RltnIdxSet, i) || !RltnIdxInSet(FLegalFiles, i)) continue;
      TVuvRelation* r = GetRelation(i);
      if (!r) continue;
      const std::int16_t no = r->FindColumn(FieldName, CaseSensitive);
      if (no > 0) {
        RltnIdx = i;
        FieldNo = no;
        return true;
      }
    }
    return false;
  }
  // The qualifier and the column name are cut into texts kept for the thread: statements ask
  // this for every qualified column of every preparation, and a new text each time would be
  // an allocation each time. Neither look-up comes back here.
  thread_local String qualifier, column;
  qualifier.assign(FieldName, 0, dot);
  const TVuvRltnIdx idx = FindRltnIdx(qualifier);
  if (idx <= 0 || !RltnIdxInSet(RltnIdxSet, idx)) return false;
  column.assign(FieldName, dot + 1, String::npos);
  const std::int16_t no = GetRelation(idx)->FindColumn(column, CaseSensitive);
  if (no <= 0) return false;
  RltnIdx = idx;
  FieldNo = no;
  return true;
}

std::int32_t TVuvCatalog::GetEnumValue(const String& Name, const TVuvRltnIdxSet& AllowedRltnIdxs,
                                       TVuvRltnIdx PrimaryRltnIdx) {
  auto search = [&](TVuvRelation* r, std::int32_t& Value) {
    for (int c = 0; c < r->ColumnDefs().Count(); ++c) {
      const TVuvColumnDef* col = r->ColumnDefs()[c];
      if (col->ColumnType() != ctEnum) continue;
      auto* type = dynamic_cast<const TVuvEnumType*>(col->DataType);
      if (!type) continue;
      if (type->TryFindEnumValue(Name, Value)) return true;
    }
    return false;
  };
  std::int32_t value = 0;
  if (TVuvRelation* primary = GetRelation(PrimaryRltnIdx); primary && search(primary, value)) return value;
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
    if (!RltnIdxInSet(AllowedRltnIdxs, i)) continue;
    if (TVuvRelation* r = GetRelation(i); r && search(r, value)) return value;
  }
  return 0;
}

// Raises EVuvEngine errReadFile when the database's files could not be searched.
void TVuvCatalog::GetTableNames(TStringList& TableNames) {
  if (FManagementLevel == tmlManaged) {
    // The registry's rows in the order of its default accessor.
    TVuvAccessor* registry = GetAccessor(1);
    if (!registry) return;
    for (std::int16_t r = registry->First(); r == 0; r = registry->Next()) {
      String name;
      if (registry->GetAsString(1, name) >= 0) TableNames.Add(name);
    }
    return;
  }
  ZazFileSystem* fs = FServices->DataFileSystem();
  if (!fs) return;
  ZazFindFileRec rec;
  fs->SetLastErrorCode(0);
  if (fs->FindFirstFile(u"*.*", 0, rec)) {
    do {
      const String ext = ExtractFileExt(rec.Name);
      if (beginsWithSys(rec.Name)) continue;
      if (SameText(ext, u".dat") || SameText(ext, u".tdbt") || SameText(ext, u".rel"))
        TableNames.Add(TVuvRelation::CalcStdTableName(rec.Name));
    } while (fs->FindNextFile(rec));
  }
  const std::int32_t error = fs->GetLastError();
  fs->FindFileClose(rec);
  // A search the file system was too busy to make (a container whose lock another process
  // kept for all the tries) found no empty database.
  if (error == os::errLockViolation) throw EVuvEngine(engine::errReadFile, {FLocation});
}

std::int32_t TVuvCatalog::findColumn(TVuvRltnIdx RltnIdx, const String& Name, bool CaseSensitive,
                                     const TVuvDataType*& ColumnType) {
  TVuvRelation* r = GetRelation(RltnIdx);
  if (!r) return 0;
  const std::int16_t no = r->FindColumn(Name, CaseSensitive);
  if (no > 0) ColumnType = r->ColumnDefs()[no - 1]->DataType;
  return no;
}

bool TVuvCatalog::findField(const String& Name, const TVuvRltnIdxSet& Available, bool CaseSensitive,
                            std::int32_t& ColumnNo, TVuvRltnIdx& RltnIdx, const TVuvDataType*& ColumnType) {
  std::int16_t no = 0;
  if (!FindField(Name, Available, CaseSensitive, RltnIdx, no)) return false;
  ColumnNo = no;
  ColumnType = GetRelation(RltnIdx)->ColumnDefs()[no - 1]->DataType;
  return true;
}

// ---- Registration -------------------------------------------------------------------------

void TVuvCatalog::LockRelationList() {
  if (FRelationListSync) FRelationListSync->Enter();
}

void TVuvCatalog::UnlockRelationList() {
  if (FRelationListSync) FRelationListSync->Leave();
}

TVuvRltnIdx TVuvCatalog::AddRelation(std::unique_ptr<TVuvRelation>& Relation) {
  LockRelationList();
  TVuvRltnIdx idx = GetFreeRltnIdx();
  if (idx == 0) {
    CloseUnneededTables(true, false);
    idx = GetFreeRltnIdx();
  }
  if (idx == 0) {
    CloseUnneededTables(false, false);
    idx = GetFreeRltnIdx();
  }
  if (idx == 0) {
    UnlockRelationList();
    return FServices->SetLastError(engine::errTooManyTables);
  }
  RegisterRelation(idx, std::move(Relation));
  CheckFiles(1);
  AddDefaultAccessor(idx, false);
  UnlockRelationList();
  return idx;
}

void TVuvCatalog::RegisterRelation(TVuvRltnIdx RltnIdx, std::unique_ptr<TVuvRelation> Relation) {
  LockRelationList();
  Relation->SetRltnIdx(RltnIdx);
  TVuvRelation* r = Relation.get();
  BindIntegrityRules(r);
  FRelations.SetItem(RltnIdx - 1, std::move(Relation));
  if (RltnIdx > FHighestRltnIdx && RltnIdx <= ::MaxRltnIdx) FHighestRltnIdx = RltnIdx;
  IncludeRltnIdx(FLegalFiles, RltnIdx);
  if (tClosingEveryRelation == this && tPossibleUsers) IncludeRltnIdx(*tPossibleUsers, RltnIdx);
  RelationList().SetRelation(CalcRltnHdl(RltnIdx), r);
  NoteRelationName(RltnIdx);
  // The relation's rules now count among the catalog's.
  vuv_rules::RulesMayHaveChanged();
  UnlockRelationList();
}

void TVuvCatalog::FreeRelation(TVuvRltnIdx RltnIdx) {
  if (!GetRelation(RltnIdx)) return;
  LockRelationList();
  RelationList().RemoveRelation(CalcRltnHdl(RltnIdx));
  DeleteDefaultAccessor(RltnIdx);
  ExcludeRltnIdx(FLegalFiles, RltnIdx);
  FRelations.SetItem(RltnIdx - 1, static_cast<TVuvRelation*>(nullptr));
  while (FHighestRltnIdx >= MinRltnIdx && !FRelations.GetItem(FHighestRltnIdx - 1)) --FHighestRltnIdx;
  NoteRelationName(RltnIdx);
  UnlockRelationList();
  FAdlModel->RemoveDeadStaticLinks();
}

void TVuvCatalog::NoteRelationName(TVuvRltnIdx RltnIdx) {
  ++FRegistrations;
  const bool inRange = RltnIdx >= MinRltnIdx && RltnIdx <= ::MaxRltnIdx;
  // The hash the name of a relation freed had.
  const std::uint64_t before = inRange ? FNameHashes[static_cast<std::size_t>(RltnIdx)] : 0;
  const std::uint64_t stamp = RelationNamesStamp();
  if (FNameHashesStamp != stamp) {
    // A name may have changed since the hashes were taken: all of them are taken again. An
    // entry above the highest relation is taken when a relation comes there.
    for (TVuvRltnIdx i = MinRltnIdx; i <= FHighestRltnIdx; ++i) {
      const TVuvRelation* r = GetRelation(i);
      FNameHashes[static_cast<std::size_t>(i)] = r ? CollateNameHash(r->StdName()) : 0;
    }
    FNameHashesStamp = stamp;
  }
  const TVuvRelation* r = GetRelation(RltnIdx);
  std::uint64_t hash = 0;
  if (r) {
    // A name searched on this thread a moment ago (a temporary name made free) has its hash
    // there already: the hash of a text depends on the text alone.
    const String& name = r->StdName();
    const FoundRelations& found = tFoundRelations;
    const int k = found.find(name.data(), name.size());
    hash = k >= 0 && found.Whole[static_cast<std::size_t>(k)] ? found.Hashes[static_cast<std::size_t>(k)]
                                                              : CollateNameHash(name);
  }
  if (inRange) FNameHashes[static_cast<std::size_t>(RltnIdx)] = hash;
  FNameEvents[FRegistrations % kNameEventCount] = TNameEvent{r ? hash : before, RltnIdx, r == nullptr};
}

// The name of a table's alteration note (VuvCatalogAlter.cpp).
String alterNoteName(const String& Dir, const String& Stem);

// ---- Opening relations ----------------------------------------------------------------------

String TVuvCatalog::FindTableFile(const String& StoragePath, ZazFileSystem*& FileSystem) {
  FileSystem = FServices->DetermineFileSystem(ExtractFilePath(StoragePath));
  if (!FileSystem) return String();
  if (!ExtractFileExt(ExtractFileName(StoragePath)).empty())
    return FileSystem->FileExists(StoragePath) ? StoragePath : String();
  for (const char16_t* ext : {u".dat", u".tdbt"}) {
    const String candidate = StoragePath + ext;
    if (FileSystem->FileExists(candidate)) return candidate;
  }
  return String();
}

void TVuvCatalog::CloseRegisteredSince(const TVuvRltnIdxSet& Before) {
  TVuvRltnIdxSet added{};
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i)
    if (RltnIdxInSet(FLegalFiles, i) && !RltnIdxInSet(Before, i)) IncludeRltnIdx(added, i);
  CloseRelations(added);
}

TVuvRltnIdx TVuvCatalog::OpenTable(const String& StoragePath, const String& Key, std::uint16_t Rights,
                                   bool WithRelTables, bool Force, bool Internal) {
  // The table's folder is looked at here, again as its lock file is opened and once more
  // after the log-in: which folder its path names is asked once for all of them.
  const os::FolderHold folderHeld;
  const TVuvRltnIdxSet before = GetCurrentRltnSet();
  TVuvRltnIdx idx = GetFreeRltnIdx();
  if (idx == 0) {
    CloseUnneededTables(false, false);
    idx = GetFreeRltnIdx();
  }
  if (idx == 0) return FServices->SetLastError(engine::errTooManyTables);

  const String baseName = ExtractFileBaseName(ExtractFileName(StoragePath));
  if (FindRltnIdx(baseName) > 0) return FServices->SetLastError(engine::errTableAlreadyOpen, {baseName});

  // One look into the folder tells which of the table's alteration note and its file (as given,
  // else with ".dat" or ".tdbt") are surely missing, and which are surely there as regular
  // files spelt as asked; only the others are asked for one by one. Usually the note and
  // ".dat" are missing and the file found is there as spelled: nothing is asked. The same
  // look tells whether a redo log of the table's name (of any level) is there, which the
  // set-up would otherwise ask the folder again.
  const String dir = ExtractFilePath(StoragePath);
  ZazFileSystem* fs = FServices->DetermineFileSystem(dir);
  const bool hasExt = !ExtractFileExt(ExtractFileName(StoragePath)).empty();
  const String logBase = dir + baseName;
  const std::array<String, 6> names{alterNoteName(dir, baseName),
                                    hasExt ? StoragePath : StoragePath + u".dat",
                                    TVuvRedoLog::FileNameOf(logBase, 6, false),
                                    TVuvRedoLog::FileNameOf(logBase, 2, false),
                                    TVuvRedoLog::FileNameOf(logBase, 2, true),
                                    hasExt ? String() : StoragePath + u".tdbt"};
  std::array<bool, 6> absent{}, present{};
  if (fs) ZazNamesSurelyAbsent(*fs, names.data(), hasExt ? 5 : 6, absent.data(), present.data());
  const bool logAbsent = absent[2] && absent[3] && absent[4];
  bool altered = false;
  String fileName;
  if (!absent[0]) {
    // A recovery moves files back: the table's file is looked for afresh after it.
    altered = RecoverAlteredTable(StoragePath, false);
    fileName = FindTableFile(StoragePath, fs);
  } else {
    // As FindTableFile, a name surely missing or surely there answered without asking (and
    // with the error FileExists leaves).
    auto exists = [&](std::size_t i) {
      if (present[i]) {
        fs->SetLastErrorCode(os::errSuccess);
        return true;
      }
      if (!absent[i]) return fs->FileExists(names[i]);
      fs->SetLastErrorCode(os::errFileNotFound);
      return false;
    };
    if (hasExt)
      fileName = exists(1) ? StoragePath : String();
    else if (exists(1))
      fileName = names[1];
    else if (exists(5))
      fileName = names[5];
  }
  if (fileName.empty()) {
    if (!beginsWithSys(StoragePath) || FManagementLevel == tmlManaged)
      return FServices->SetLastError(engine::errFileNotFoundOrAccessDenied, {baseName});
    for (const char16_t* name : kSystemTableNames)
      if (CollateCompareNames(StoragePath, name) == 0) return OpenSystemTable(name);
    return FServices->SetLastError(engine::errFileNotFoundOrAccessDenied, {baseName});
  }

  auto owned = std::make_unique<TVuvBaseTable>(FServices);
  TVuvBaseTable* table = owned.get();
  RegisterRelation(idx, std::move(owned));

  std::uint16_t rights = Rights;
  if (!Internal) {
    if (FReadOnly) rights &= static_cast<std::uint16_t>(~kAccessBits);
    if (FExclusive) rights |= kRightExclusive;
    if (FSharedReadOnly && (rights & kAccessBits) == 0)
      rights |= kRightNoLockFile;
    else
      rights &= static_cast<std::uint16_t>(~kRightNoLockFile);
  }
  table->SetRights(rights);
  table->SetFileName(fileName);
  table->SetKey(Key.empty() ? this->Key() : Key);
  // Parent tables of its foreign keys are opened beside it, with its rights and Force.
  const String folder = ExtractFilePath(fileName);
  table->setParentTableOpener([this, folder, rights, Force](const String& ParentTableName) -> TVuvRltnIdx {
    if (const TVuvRltnIdx open = FindRltnIdx(ParentTableName); open > 0) return open;
    return OpenTable(folder + ParentTableName, String(), rights, true, Force, true);
  });

  // The set-up follows the opening (or the table is freed): the opening's read lock serves it.
  table->SetSetupFollows(true);
  table->SetFileJustFound(true);
  // A recovery moved files about after the look into the folder: the set-up looks again.
  table->SetLogAbsentAtOpen(logAbsent && !altered);
  std::int16_t result = table->Open(Force);
  if (result == -engine::errNoWriteAccess && (rights & kAccessBits) != 0) {
    table->SetRights(rights & static_cast<std::uint16_t>(~kAccessBits));
    table->SetSetupFollows(true);
    result = table->Open(Force);
  }
  if (result < 0) {
    FreeRelation(idx);
    return result;
  }
  if (WithRelTables) {
    result = OpenRelTables(idx);
    if (result < 0 && !Force) {
      CloseRegisteredSince(before);
      return result;
    }
  }
  AddDefaultAccessor(idx, true);
  result = table->Setup(Force);
  if (result < 0 && !Force) {
    CloseRegisteredSince(before);
    return result;
  }
  CheckFiles(1);
  if (result >= 0 && altered) RecoverAlteredTable(fileName, true);
  return idx;
}

TVuvRltnIdx TVuvCatalog::TryOpenTable(const String& TableName, const String& Key, std::uint16_t Rights,
                                      bool WithRelTables, bool MustBeWritable) {
  if (const TVuvRltnIdx existing = FindRltnIdx(TableName); existing > 0) return existing;
  if (FDeepFlush) Rights |= kRightWriteDirectory;
  TVuvRltnIdx result = OpenTable(TableName, Key, Rights, WithRelTables, false, false);
  if (result == -engine::errFileNotFoundOrAccessDenied && !MustBeWritable) {
    Rights &= static_cast<std::uint16_t>(~kAccessBits);
    result = OpenTable(TableName, Key, Rights, WithRelTables, false, false);
  }
  constexpr std::int32_t kKeySize = 256;
  while (result == -engine::errInvalidCredentials && FServices->FPasswordCallback) {
    std::array<char16_t, kKeySize> buffer;
    buffer.fill(u'X');
    buffer[kKeySize - 1] = 0;
    if (FServices->FPasswordCallback(Handle(), TableName, buffer.data(), kKeySize) != 0) break;
    // Whatever the callback wrote, the key ends inside the buffer.
    buffer[kKeySize - 1] = 0;
    const String key(buffer.data());
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  return result;
}

std::int16_t TVuvCatalog::OpenRelTables(TVuvRltnIdx RltnIdx) {
  TVuvRelation* r = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TVuvBaseTable*>(r);
  if (!table) return 0;
  const String dir = ExtractFilePath(table->FileName());
  for (int c = 0; c < r->ColumnDefs().Count(); ++c) {
    TVuvAdlColumnDef* col = linkColumn(r, c);
    if (!col) continue;
    if (col->ColumnType() == ctLink) {
      if (col->LinkedTable.empty() || col->LinkedTable == u"@") continue;
      if (FindRltnIdx(col->LinkedTable) == 0) OpenTable(dir + col->LinkedTable, String(), r->Rights(), true, false, false);
    } else if (col->ColumnType() == ctRelation) {
      const String relTable = r->CalcRelTableFileName(col->Name);
      if (FindRltnIdx(relTable) != 0) continue;
      const TVuvRltnIdx opened = OpenTable(dir + relTable, String(), r->Rights(), true, false, false);
      if (opened < 0) return opened;
    }
  }
  return 0;
}

void TVuvCatalog::OpenAllTables() {
  TStringList names;
  GetTableNames(names);
  for (int i = 0; i < names.Count(); ++i) TryOpenTable(names[i], String(), 15, true, false);
}

TVuvRltnIdx TVuvCatalog::OpenVirtualRelation(const String& Name, TVuvRelation* Base) {
  const TVuvRltnIdx idx = GetFreeRltnIdx();
  if (idx == 0) return FServices->SetLastError(engine::errTooManyTables);
  auto alias = std::make_unique<TVuvVirtualRelation>(FServices, Name, Base);
  const std::int16_t result = alias->Open(false);
  if (result != 0) return result;
  RegisterRelation(idx, std::move(alias));
  AddDefaultAccessor(idx, false);
  CheckFiles(1);
  return idx;
}

// ---- Closing relations ------------------------------------------------------------------------

std::int16_t TVuvCatalog::CheckRelationInUse(TVuvRltnIdx RltnIdx) {
  TVuvRelation* r = GetRelation(RltnIdx);
  if (!r) return 0;
  if (r->GetCountAccessors() >= 2) return -engine::errTableStillAccessed;
  // While every relation closes, only those that could keep one in use are asked.
  const TVuvRltnIdxSet* users = tClosingEveryRelation == this ? tPossibleUsers : nullptr;
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(FLegalFiles, i)) continue;
    if (users && !RltnIdxInSet(*users, i)) continue;
    TVuvRelation* other = GetRelation(i);
    if (!other) continue;
    if (auto* alias = TVuvVirtualRelation::From(other); alias && alias->BaseRelation() == r)
      return -engine::errTableStillAccessed;
    // Only a relation column of the model bound to the relation keeps it: a column's type is
    // looked at before its class, and most columns are of other types.
    if (knownLinkless(i, *other)) continue;
    const TVuvColumnDefs& defs = other->ColumnDefs();
    for (int c = 0, n = defs.Count(); c < n; ++c) {
      TVuvColumnDef* col = defs[c];
      if (col == nullptr || col->DataType == nullptr || col->ColumnType() != ctRelation) continue;
      auto* adl = typeid(*col) == typeid(TVuvAdlColumnDef) ? static_cast<TVuvAdlColumnDef*>(col)
                                                           : dynamic_cast<TVuvAdlColumnDef*>(col);
      if (adl && adl->LinkedRltnIdx == RltnIdx) return -engine::errTableStillAccessed;
    }
  }
  return 0;
}

std::int16_t TVuvCatalog::TryCloseRelation(TVuvRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  if (CheckRelationInUse(RltnIdx) < 0) {
    CloseUnneededTables(true, false);
    if (CheckRelationInUse(RltnIdx) < 0) {
      TVuvRelation* r = GetRelation(RltnIdx);
      return FServices->SetLastError(engine::errTableStillAccessed, {r ? r->StdName() : String()});
    }
  }
  return CloseRelation(RltnIdx, WithRelFields, Remove);
}

std::int16_t TVuvCatalog::CloseRelation(TVuvRltnIdx RltnIdx, bool WithRelFields, bool Remove) {
  TVuvRelation* r = GetRelation(RltnIdx);
  if (!r) return 0;
  // A temporary table goes with its files.
  if (r->Temporary && !TVuvVirtualRelation::From(r) && rtl::castByClass<TVuvBaseTable>(r)) return DeleteTable(RltnIdx, WithRelFields ? rfmAll : rfmNone, {}, true);
  r->Close();
  if (Remove) FreeRelation(RltnIdx);
  if (tClosingEveryRelation != this) CheckFiles(1);
  return 0;
}

void TVuvCatalog::CloseRelations(const TVuvRltnIdxSet& Relations) {
  TVuvRltnIdxSet rest = Relations;
  for (int pass = 0; pass < ::MaxRltnIdx && RltnIdxSetNotEmpty(rest); ++pass) {
    for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
      if (!RltnIdxInSet(rest, i)) continue;
      if (RltnIdxInSet(FLegalFiles, i))
        TryCloseRelation(i, false, true);
      else
        ExcludeRltnIdx(rest, i);
    }
  }
}

void TVuvCatalog::CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem) {
  for (bool closed = true; closed;) {
    closed = false;
    for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx(); ++i) {
      TVuvRelation* r = GetRelation(i);
      if (!r) continue;
      if (TemporaryOnly && !r->Temporary) continue;
      if (!IncludeSystem && beginsWithSys(r->StdName())) continue;
      if (CheckRelationInUse(i) < 0) continue;
      TryCloseRelation(i, true, true);
      closed = closed || GetRelation(i) != r;
    }
  }
}

std::int32_t TVuvCatalog::CountVirtualRelations(TVuvRltnIdx RltnIdx) {
  TVuvRelation* base = GetRelation(RltnIdx);
  std::int32_t n = 0;
  if (!base) return 0;
  for (TVuvRltnIdx i = MinRltnIdx; i <= MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(FLegalFiles, i)) continue;
    if (auto* alias = TVuvVirtualRelation::From(GetRelation(i)); alias && alias->BaseRelation() == base) ++n;
  }
  return n;
}

// ---- Link bindings ------------------------------------------------------------------------------

void TVuvCatalog::CheckFiles(TVuvRltnIdx Ab) {
  LinkNameFinder names(*this);
  // No relation lies above the highest entry in use: the loop stops there.
  for (TVuvRltnIdx i = std::max<TVuvRltnIdx>(Ab, MinRltnIdx); i <= MaxRltnIdx(); ++i) {
    if (!RltnIdxInSet(FLegalFiles, i)) continue;
    TVuvRelation* r = GetRelation(i);
    if (!r) continue;
    r->HasLinkField = false;
    if (knownLinkless(i, *r)) continue;
    const TVuvColumnDefs& defs = r->ColumnDefs();
    bool linkless = true;
    for (int c = 0; c < defs.Count(); ++c) {
      // Most columns are of neither link type: their type alone passes them over, here.
      // A column without a type yet is not taken for one of neither link type.
      const TVuvColumnDef* def = defs[c];
      if (def == nullptr || def->DataType == nullptr) {
        linkless = false;
        continue;
      }
      if (def->ColumnType() != ctLink && def->ColumnType() != ctRelation) continue;
      linkless = false;
      TVuvAdlColumnDef* col = linkColumn(r, c);
      if (!col) continue;
      if (col->ColumnType() == ctRelation) {
        col->LinkedRltnIdx = 0;
        col->RelatedRltnIdx = 0;
        col->LinkIndexNo = -1;
        col->LinkColumnNo = 0;
        const TVuvRltnIdx relIdx = names.find(r->CalcRelTableFileName(col->Name));
        if (relIdx <= 0) continue;
        TVuvRelation* rel = GetRelation(relIdx);
        col->LinkedRltnIdx = relIdx;
        if (rel->ColumnDefs().Count() >= 2)
          if (auto* second = adlColumn(rel, 1)) {
            col->RelatedRltnIdx = second->LinkedTable == u"@" ? relIdx : names.find(second->LinkedTable);
          }
        col->LinkIndexNo = rel->GetSysIndexNo(1);
        if (col->RelatedRltnIdx > 0) col->LinkedTable = GetRelation(col->RelatedRltnIdx)->Name();
        r->HasLinkField = true;
      } else if (col->ColumnType() == ctLink) {
        col->RelatedRltnIdx = 0;
        col->LinkColumnNo = 0;
        r->HasLinkField = true;
        col->LinkedRltnIdx = col->LinkedTable == u"@" ? i : names.find(col->LinkedTable);
        col->LinkIndexNo = -1;
        if (col->LinkedRltnIdx > 0) IncludeRltnIdx(r->DirectLinkSet, col->LinkedRltnIdx);
        for (TVuvIndexNo n = r->FirstIndexNo(); n <= r->LastIndexNo(); ++n) {
          TVuvIndexFile* f = r->GetIndexFile(n);
          // Index files open on demand (their definitions are read with them).
          if (!f || (!f->IsOpen && !r->CheckIndexOpen(n, false)) || !f->IndexDef()) continue;
          const TVuvSortDef* def = f->IndexDef();
          if (def->LevelCount < 1 || def->Items[0].ColumnNo != c + 1) continue;
          if (def->LevelCount == 1 || def->Items[1].ColumnType == kLinkLevelType) {
            col->LinkIndexNo = n;
            break;
          }
        }
      }
    }
    if (linkless) tLinklessDefinitions[static_cast<std::size_t>(i)] = r->DefinitionSerial();
  }
}

void TVuvCatalog::UncheckFiles(TVuvRltnIdx Ab) {
  for (TVuvRltnIdx i = std::max<TVuvRltnIdx>(Ab, MinRltnIdx); i <= ::MaxRltnIdx; ++i) {
    if (!RelationList().IsValidRltnHdl(CalcRltnHdl(i))) continue;
    TVuvRelation* r = GetRelation(i);
    if (!r) continue;
    for (int c = 0; c < r->ColumnDefs().Count(); ++c) {
      TVuvAdlColumnDef* col = linkColumn(r, c);
      if (!col || (col->ColumnType() != ctLink && col->ColumnType() != ctRelation)) continue;
      col->LinkedRltnIdx = 0;
      col->RelatedRltnIdx = 0;
    }
  }
}

// ---- Default accessors ------------------------------------------------------------------------

void TVuvCatalog::AddDefaultAccessor(TVuvRltnIdx RltnIdx, bool First) {
  auto accessor = std::make_unique<TVuvAccessor>(GetRelation(RltnIdx), kDefaultAccessorTag);
  if (First) accessor->First();
  FAccessorSet->AddAccessor(std::move(accessor));
}

void TVuvCatalog::DeleteDefaultAccessor(TVuvRltnIdx RltnIdx) { FAccessorSet->DeleteAccessor(RltnIdx); }

void TVuvCatalog::ClearDefaultAccessors() { FAccessorSet->Clear(); }

// ---- Link texts and relation sets --------------------------------------------------------------

String TVuvCatalog::ComposeLink(const String& LeftTableName, const String& RightTableName,
                                const String& LeftColumnName, const String& RightColumnName) {
  return LeftTableName + u"[" + LeftColumnName + u"]=" + RightTableName + u"[" + RightColumnName + u"]";
}

namespace {

// The parts of the link texts read last on this thread. A link text's parts follow from its
// characters alone, so a text met again (a detail following its master reads the same text at
// every move) takes its parts from here. Only texts read without an error are kept: a wrong
// text is read again and raises its error each time.
struct SplitLinkMemo {
  struct Item {
    String Text, LeftTable, RightTable, LeftSpec, RightSpec;
  };
  static constexpr std::size_t kItems = 16;
  std::array<Item, kItems> Items;
  std::size_t Used = 0, Next = 0;

  const Item* find(const String& Text) const {
    for (std::size_t i = 0; i < Used; ++i)
      if (Items[i].Text == Text) return &Items[i];
    return nullptr;
  }
  void keep(const String& Text, const String& L, const String& R, const String& LS, const String& RS) {
    Item& item = Items[Next];
    item.Text = Text;
    item.LeftTable = L;
    item.RightTable = R;
    item.LeftSpec = LS;
    item.RightSpec = RS;
    Next = (Next + 1) % kItems;
    Used = std::max(Used, Next == 0 ? kItems : Next);
  }
};

SplitLinkMemo& splitLinkMemo() {
  thread_local SplitLinkMemo memo;
  return memo;
}

}  // namespace

std::int16_t TVuvCatalog::SplitLink(const String& EquateJoin, String& LeftTableName, String& RightTableName,
                                    String& LeftIndexSpec, String& RightIndexSpec) {
  SplitLinkMemo& memo = splitLinkMemo();
  if (const SplitLinkMemo::Item* known = memo.find(EquateJoin)) {
    LeftTableName = known->LeftTable;
    RightTableName = known->RightTable;
    LeftIndexSpec = known->LeftSpec;
    RightIndexSpec = known->RightSpec;
    return 0;
  }
  try {
    readLinkText(EquateJoin, LeftTableName, RightTableName, LeftIndexSpec, RightIndexSpec);
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  memo.keep(EquateJoin, LeftTableName, RightTableName, LeftIndexSpec, RightIndexSpec);
  return 0;
}

std::int16_t TVuvCatalog::ParseLink(const String& EquateJoin, TVuvRltnIdx& LeftRltnIdx, TVuvRltnIdx& RightRltnIdx,
                                    std::unique_ptr<TVuvSortDef>& LeftIndexDef,
                                    std::unique_ptr<TVuvSortDef>& RightIndexDef) {
  String leftName, rightName, leftSpec, rightSpec;
  std::int16_t r = SplitLink(EquateJoin, leftName, rightName, leftSpec, rightSpec);
  if (r < 0) return r;
  auto side = [&](const String& Name, const String& Spec, TVuvRltnIdx& Idx, std::unique_ptr<TVuvSortDef>& Def) {
    Idx = FindRltnIdx(Name);
    TVuvRelation* rel = GetRelation(Idx);
    if (!rel) return FServices->SetLastError(engine::errTableNotFound, {Name});
    return KnownSortDefinition(*rel, Spec, Def);
  };
  r = side(leftName, leftSpec, LeftRltnIdx, LeftIndexDef);
  if (r < 0) return r;
  return side(rightName, rightSpec, RightRltnIdx, RightIndexDef);
}

TVuvRltnIdxSet TVuvCatalog::AllFiles(const TVuvAdlModel* AdlModel, const TVuvRltnIdxSet& FW) const {
  TVuvRltnIdxSet result = FW;
  for (int member = NextRltnIdxInSet(FW, 1); member != 0; member = NextRltnIdxInSet(FW, member + 1)) {
    const auto i = static_cast<TVuvRltnIdx>(member);
    TVuvRltnIdx a = AdlModel->GetParentRltnIdx(i);
    // Each ancestor up to, not including, the one whose parent is the root's 0.
    for (int guard = 0; ::IsValidRltnIdx(a) && AdlModel->GetParentRltnIdx(a) != 0 && guard < ::MaxRltnIdx; ++guard) {
      IncludeRltnIdx(result, a);
      a = AdlModel->GetParentRltnIdx(a);
    }
  }
  return result;
}

TVuvRltnIdxSet TVuvCatalog::LinkedRltnSet(const TVuvRltnIdxSet& RltnSet) const {
  TVuvRltnIdxSet result = RltnSet;
  for (TVuvRltnIdx i = MinRltnIdx; i <= ::MaxRltnIdx; ++i) {
    if (!RltnIdxInSet(RltnSet, i)) continue;
    TVuvRelation* r = GetRelation(i);
    if (!r) continue;
    for (std::int16_t f = 1; f <= r->ColumnCount(); ++f) {
      if (r->GetDataType(f) != ctLink) continue;
      auto* c = dynamic_cast<TVuvAdlColumnDef*>(r->ColumnDefs()[f - 1]);
      if (c && c->LinkedRltnIdx != 0) IncludeRltnIdx(result, c->LinkedRltnIdx);
    }
  }
  return result;
}

