/*
 * Builds and searches a full-text index made of two tables: one holds keywords with their ids, the
 * other pairs those ids with records of the main table. A build reads the chosen fields character
 * by character into a balanced tree of words, writes the collected pairs whenever the memory tally
 * passes its limit, and writes the keywords last. A search parses an expression by recursive
 * descent, looks its words up in the keyword index and combines bit arrays that have one bit for
 * each record. Both work through the scanner's shared record buffers, modes and counters, so one
 * scanner can do one job at a time.
 */
#include "engine/tables/FullTextScanner.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "engine/storage/VuvBTree.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Deeper nesting of parentheses than this is refused like a missing ")".
constexpr int kMaxNesting = 200;
// The page order used for loading a B+-tree index, which has no fixed order.
constexpr std::int32_t kDefaultLoadOrder = 32;

// Ends every lock it took when it goes, last taken first, on every path of a build or search.
class HeldTableLocks {
 public:
  HeldTableLocks() = default;
  // A copy would end the same locks a second time, so the object cannot be copied.
  HeldTableLocks(const HeldTableLocks&) = delete;
  HeldTableLocks& operator=(const HeldTableLocks&) = delete;
  ~HeldTableLocks() {
    for (auto it = FHeld.rbegin(); it != FHeld.rend(); ++it) {
      if (it->second) it->first->EndWrite();
      else it->first->EndRead();
    }
  }
  // Notes a lock only when the wait gave 0 or more, so the destructor never ends a lock that was
  // not granted. On a negative code the caller just returns, and the locks taken earlier end on
  // the way out.
  std::int16_t Take(TVuvRelation* Relation, bool Write) {
    const std::int16_t r = Write ? Relation->WaitWrite() : Relation->WaitRead();
    if (r >= 0) FHeld.emplace_back(Relation, Write);
    return r;
  }

 private:
  std::vector<std::pair<TVuvRelation*, bool>> FHeld;
};

// Gives null for an index of 0 or less and for a relation that is no TVuvBaseTable, so one null
// test covers both. SearchRelationFullText relies on this when it passes 0 for the pair table.
TVuvBaseTable* sessionTable(std::int16_t Session, TVuvRltnIdx RltnIdx) {
  if (RltnIdx <= 0) return nullptr;
  return dynamic_cast<TVuvBaseTable*>(RelationList().GetSessionRelation(Session, RltnIdx));
}

std::int32_t recordError(TVuvRelation* Relation, std::int16_t Code, std::initializer_list<FormatArg> Args) {
  return Relation->Services()->SetLastError(Code, Args);
}

// The link column of a pair table (1 or 2) whose linked table is Table; 0 when none.
std::int16_t linkColumnTo(TVuvRelation* Pair, TVuvRelation* Table) {
  for (std::int16_t c = 1; c <= std::min<std::int16_t>(2, Pair->ColumnCount()); ++c) {
    auto* adl = dynamic_cast<TVuvAdlColumnDef*>(Pair->GetColumnDef(c));
    if (!adl || adl->ColumnType() != ctLink) continue;
    // The table index decides when the link has one that fits; otherwise the names are compared,
    // so a link whose index is not set is still found.
    if ((adl->LinkedRltnIdx > 0 && adl->LinkedRltnIdx == Table->RltnIdx()) ||
        CollateCompareNames(adl->LinkedTable, Table->Name()) == 0)
      return c;
  }
  return 0;
}

// Visits the words in collation order. It recurses only to the left and loops to the right, so its
// depth is bounded by the height of the balanced tree. A visitor cannot stop the walk, so the
// visitors below note a failure and skip their writing from then on.
template <typename Visit>
void inOrder(TWordEntry* Node, Visit& visit) {
  while (Node) {
    inOrder(Node->L.get(), visit);
    visit(*Node);
    Node = Node->R.get();
  }
}

// Inserts a new word below Node keeping the tree balanced; true when the subtree grew.
// Created receives the new node.
bool insertBalanced(TWordTree& Node, std::unique_ptr<TWordEntry>& NewNode, TWordEntry*& Created) {
  if (!Node) {
    Created = NewNode.get();
    Node = std::move(NewNode);
    return true;
  }
  // An equal word would go to the right and stand in the tree twice, so both callers look the word
  // up first.
  const bool left = CollateCompareText(NewNode->Word, Node->Word) < 0;
  TWordTree& child = left ? Node->L : Node->R;
  if (!insertBalanced(child, NewNode, Created)) return false;
  // The factor is the height of the right side minus that of the left, and it changes only where
  // the child grew. At 0 the shorter side has caught up and the ancestors need no change; at -1 or
  // 1 this subtree is one level taller and the caller must adjust its own factor.
  Node->BalanceFactor = static_cast<std::int8_t>(Node->BalanceFactor + (left ? -1 : 1));
  if (Node->BalanceFactor == 0) return false;
  if (Node->BalanceFactor == -1 || Node->BalanceFactor == 1) return true;
  // |balance| = 2: rotate.
  if (left) {
    TWordTree a = std::move(Node);
    TWordTree b = std::move(a->L);
    if (b->BalanceFactor == -1) {  // single right rotation
      // Inserting pear, fig, apple leaves pear (a) at -2 and fig (b) at -1, so fig becomes the
      // root above apple and pear. The right subtree of b must move to a before b->R receives a,
      // because assigning to a unique_ptr deletes what it still owns.
      a->L = std::move(b->R);
      a->BalanceFactor = 0;
      b->BalanceFactor = 0;
      b->R = std::move(a);
      Node = std::move(b);
    } else {  // double rotation: left on b, right on a
      // The new word went into the right side of b: pear, apple, fig leaves pear (a) at -2 and
      // apple (b) at 1, and fig (c) rises between them. c hands its left subtree to b and its
      // right one to a before it takes both as children.
      TWordTree c = std::move(b->R);
      b->R = std::move(c->L);
      a->L = std::move(c->R);
      // If c leaned left, its shorter right subtree now hangs on the left of a, so a leans right
      // with 1. If c leaned right, b gets the shorter subtree on its right and -1. If c is the new
      // node itself its factor is 0, and all three end at 0.
      a->BalanceFactor = c->BalanceFactor == -1 ? 1 : 0;
      b->BalanceFactor = c->BalanceFactor == 1 ? -1 : 0;
      c->BalanceFactor = 0;
      c->L = std::move(b);
      c->R = std::move(a);
      Node = std::move(c);
    }
  } else {
    // The mirror image of the left case, with sides and signs swapped.
    TWordTree a = std::move(Node);
    TWordTree b = std::move(a->R);
    if (b->BalanceFactor == 1) {  // single left rotation
      a->R = std::move(b->L);
      a->BalanceFactor = 0;
      b->BalanceFactor = 0;
      b->L = std::move(a);
      Node = std::move(b);
    } else {
      TWordTree c = std::move(b->L);
      b->L = std::move(c->R);
      a->R = std::move(c->L);
      a->BalanceFactor = c->BalanceFactor == 1 ? -1 : 0;
      b->BalanceFactor = c->BalanceFactor == -1 ? 1 : 0;
      c->BalanceFactor = 0;
      c->R = std::move(b);
      c->L = std::move(a);
      Node = std::move(c);
    }
  }
  // A rotation gives the subtree back the height it had before the insertion, so the ancestors
  // keep their factors.
  return false;
}

}  // namespace

// ---- Bulk load ------------------------------------------------------------------------------

std::int16_t TBulkIndexLoad::InitIndex(TVuvIndexFile* File) {
  // Starts in the writing state, so the first gOrdnung items go straight into the index. A tree
  // without a usable order, or an index that is no TVuvBTree, gets the default order. The file is
  // only borrowed, until ExitIndex lets go of it.
  FFile = File;
  auto* btree = dynamic_cast<TVuvBTree*>(File->BTree.get());
  gOrdnung = btree && btree->FOrder > 0 ? btree->FOrder : kDefaultLoadOrder;
  gLast = gOrdnung;
  gJ = 0;
  gIndSize = File->IndSize();
  gIndexState = Schreiben;
  FHeld.clear();
  FAdded = 0;
  return 0;
}

// Alternates between writing items at once and holding them back. With an order of 2, items 1 and
// 2 are written, 3 and 4 are held, 5, 6 and 7 are written, then the held ones follow as 4 and 3,
// and the cycle goes on by holding 8 and 9. A held item is not in the index yet, so each load has
// to end with ExitIndex.
std::int16_t TBulkIndexLoad::DoAddIndex(const TVuvLongIndexInfo* IndexInfo) {
  if (gIndexState == Schreiben) {
    const std::int16_t r = FFile->Add_Index(IndexInfo, gIndSize);
    if (r < 0) return r;
    ++FAdded;
    if (--gLast == 0) {
      const std::int16_t f = PufferLeeren();
      if (f < 0) return f;
      gIndexState = Speichern;
    }
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(IndexInfo);
  // The item is copied byte for byte because WriteKeywordTable fills the same item again for its
  // next word. gIndSize is also the stride by which PufferLeeren finds the held items.
  FHeld.insert(FHeld.end(), bytes, bytes + gIndSize);
  if (++gJ == gOrdnung) {
    gLast = gOrdnung + 1;
    gIndexState = Schreiben;
  }
  return 0;
}

// Writes the held items, the last one first. After a failure the rest is dropped, so a later
// ExitIndex does not try to write them again.
std::int16_t TBulkIndexLoad::PufferLeeren() {
  while (gJ > 0) {
    --gJ;
    const auto* item = reinterpret_cast<const TVuvLongIndexInfo*>(FHeld.data() + static_cast<std::size_t>(gJ) * gIndSize);
    const std::int16_t r = FFile->Add_Index(item, gIndSize);
    if (r < 0) {
      gJ = 0;
      FHeld.clear();
      return r;
    }
    ++FAdded;
  }
  FHeld.clear();
  return 0;
}

// Ends a load, including one that failed halfway. The flush is tried even when writing the held
// items failed, but that first error is the one returned. A second call finds nothing held and no
// file, and returns 0.
std::int16_t TBulkIndexLoad::ExitIndex() {
  const std::int16_t r = PufferLeeren();
  const std::int16_t f = FFile ? FFile->Flush() : 0;
  FFile = nullptr;
  return r < 0 ? r : f;
}

// ---- Scanner --------------------------------------------------------------------------------

TFullTextScanner::TFullTextScanner(std::int16_t Session, TVuvRltnIdx TblRltnIdx, TVuvRltnIdx RelRltnIdx,
                                   TVuvRltnIdx IdxRltnIdx)
    : FSession(Session) {
  // Tables that cannot be resolved stay null here; Build and Search test for that before they use
  // them. The buffers have at least one byte and keep their size, so the raw pointers taken from
  // them stay valid during a job.
  FMainTable = sessionTable(Session, TblRltnIdx);
  FRelTable = sessionTable(Session, RelRltnIdx);
  FIndexTable = sessionTable(Session, IdxRltnIdx);
  if (FMainTable) FTableRecBuf.assign(static_cast<std::size_t>(std::max(FMainTable->RecordSize(), 1)), 0);
  if (FIndexTable) FIndexRecBuf.assign(static_cast<std::size_t>(std::max(FIndexTable->RecordSize(), 1)), 0);
}

TFullTextScanner::~TFullTextScanner() = default;

// Everything above 255 counts as a letter, so only the 8-bit range is told apart. Digits are no
// letters: they split words unless they are given as extended characters. The gaps at 215 and 247
// are the multiplication and division signs.
bool TFullTextScanner::IsLetter(char16_t C) {
  if (C > 255) return true;
  if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z')) return true;
  switch (C) {
    case 138:
    case 140:
    case 154:
    case 156:
    case 159:
    case 181: return true;
    default: break;
  }
  return (C >= 192 && C <= 214) || (C >= 216 && C <= 246) || C >= 248;
}

// The extended characters of a search have to match those of the build. If digits were allowed in
// the build alone, "mp3" would be stored whole, while the expression "mp3" would be read as "mp"
// and find nothing under "mp3".
bool TFullTextScanner::IsWordChar(char16_t C) const {
  return IsLetter(C) || FExtendedChars.find(C) != String::npos;
}

// Takes the name without the ampersand and the semicolon. Letters and Codes of a form run in
// parallel: "auml" has its letter at position 3 of "AOUaou" and so gives the code at position 3. A
// letter that is not listed comes back without its accent, so "Euml" gives a plain E.
char16_t TFullTextScanner::DecodeHtmlEntity(const String& Name) {
  struct Form {
    const char16_t* Suffix;
    const char16_t* Letters;
    const char16_t* Codes;
  };
  static const Form kForms[] = {
      {u"uml", u"AOUaou", u"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC"},
      {u"ring", u"Aa", u"\u00C5\u00E5"},
      {u"slash", u"Oco", u"\u00D8\u00A2\u00F8"},
      {u"tilde", u"Nn", u"\u00D1\u00F1"},
      {u"acute", u"AEIOUaeiou", u"\u00C1\u00C9\u00CD\u00D3\u00DA\u00E1\u00E9\u00ED\u00F3\u00FA"},
      {u"grave", u"AEIOUaeiou", u"\u00C0\u00C8\u00CC\u00D2\u00D9\u00E0\u00E8\u00EC\u00F2\u00F9"},
      {u"circ", u"AEIOUaeiou", u"\u00C2\u00CA\u00CE\u00D4\u00DB\u00E2\u00EA\u00EE\u00F4\u00FB"},
  };
  for (const Form& f : kForms) {
    const String suffix(f.Suffix);
    if (Name.size() == suffix.size() + 1 && MatchSimpleWildcard(Name, u"?" + suffix)) {
      const String letters(f.Letters);
      const std::size_t at = letters.find(Name[0]);
      return at == String::npos ? Name[0] : f.Codes[at];
    }
  }
  // Ligatures: "AElig", "aelig", "szlig".
  if (Name.size() >= 4 && Name.size() <= 5 && MatchSimpleWildcard(Name.substr(Name.size() - 3), u"lig")) {
    // Only three pairs have a code of their own. Other pairs are reduced to their first letter, so
    // "OElig" gives O, but pairs starting with A, a or s give 0, which makes ScanLine end the
    // word.
    const String pair = Name.substr(0, Name.size() - 3);
    if (pair == u"AE") return 198;
    if (pair == u"ae") return 230;
    if (pair == u"sz") return 223;
    if (pair[0] == u'A' || pair[0] == u'a' || pair[0] == u's') return 0;
    return pair[0];
  }
  static const struct {
    const char16_t* Name;
    char16_t Code;
  } kNames[] = {{u"copy", 169}, {u"amp", 38},  {u"quot", 34},    {u"lt", 60},
                {u"gt", 62},    {u"reg", 174}, {u"trade", 8482}, {u"nbsp", 32}};
  for (const auto& n : kNames)
    if (MatchSimpleWildcard(Name, n.Name)) return n.Code;
  // An unknown name gives a question mark, which ends the current word unless it is an extended
  // character.
  return 63;
}

// ScanWord may be empty, as when a text ends between two words; then nothing is added.
void TFullTextScanner::EndWord(TWordTree& Tree, std::int32_t rn, std::int32_t an) {
  if (!ScanWord.empty()) AddWord(Tree, ScanWord, rn, an);
  ScanWord.clear();
}

// Runs a state machine whose state, current word and entity name are members, so a text could be
// fed in several pieces with LastLine set on the last. In s_skip it looks for the start of a word,
// in s_read it collects one, in s_html it waits for the end of a tag, and in s_getss it collects
// an entity name up to the semicolon. Tags and entities are recognised only with ftmMarkup;
// otherwise their characters are plain text.
void TFullTextScanner::ScanLine(TWordTree& Tree, const String& Line, std::int32_t rn, std::int32_t an, bool LastLine) {
  const bool markup = (GlobalModus & ftmMarkup) != 0;
  for (const char16_t c : Line) {
    switch (ScanState) {
      case s_skip:
        if (markup && c == u'<') {
          ScanState = s_html;
        } else if (IsWordChar(c)) {
          ScanWord.assign(1, c);
          ScanState = s_read;
        } else if (markup && c == u'&') {
          EntityName.clear();
          ScanState = s_getss;
        }
        break;
      case s_read:
        if (IsWordChar(c)) {
          ScanWord += c;
        } else if (markup && c == u'&') {
          EntityName.clear();
          ScanState = s_getss;
        } else {
          EndWord(Tree, rn, an);
          ScanState = markup && c == u'<' ? s_html : s_skip;
        }
        break;
      case s_html:
        if (c == u'>') ScanState = s_skip;
        break;
      case s_getss:
        if (c == u';') {
          const char16_t decoded = DecodeHtmlEntity(EntityName);
          EntityName.clear();
          if (decoded != 0 && IsWordChar(decoded)) {
            // ScanWord still holds the letters in front of the entity, so an entity for a letter
            // continues the word: "M", "uuml" and "ller" become one word. When the entity came
            // between words, ScanWord is empty and the letter starts a new one.
            ScanWord += decoded;
            ScanState = s_read;
          } else {
            EndWord(Tree, rn, an);
            ScanState = s_skip;
          }
        } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
          // Entity names are short; a runaway one is cut rather than grown without end.
          if (EntityName.size() < 16) EntityName += c;
        }
        break;
    }
  }
  if (LastLine) {
    EndWord(Tree, rn, an);
    EntityName.clear();
    // Each field starts between words: a tag left open in one field never swallows the
    // text of the next field or record.
    ScanState = s_skip;
  }
}

TWordEntry* TFullTextScanner::FindWord(const String& Word) const {
  TWordEntry* n = FWords.get();
  while (n) {
    const int c = CollateCompareText(Word, n->Word);
    if (c == 0) return n;
    n = c < 0 ? n->L.get() : n->R.get();
  }
  return nullptr;
}

// Adds a keyword that already has an id. If the tree holds an equal word under the collation, the
// first one stays with its id and count, and the result is false.
bool TFullTextScanner::InsertKeyword(const String& Word, std::int32_t A02, std::int32_t Count) {
  if (FindWord(Word)) return false;
  auto node = std::make_unique<TWordEntry>();
  node->Word = Word;
  node->A02 = A02;
  node->Anzahl = Count;
  TWordEntry* created = nullptr;
  insertBalanced(FWords, node, created);
  return true;
}

// Records that Word occurs in record RecNo, creating the word with the next free id if needed. The
// tree keeps the id and count of a word for the whole build, while its Keys are emptied each time
// the pairs are written.
void TFullTextScanner::AddWord(TWordTree& Tree, const String& Word, std::int32_t RecNo, std::int32_t RecId) {
  // Build keeps the stop words in upper case and sorted by plain string order, which is the order
  // binary_search compares by; a list sorted by collation would miss entries.
  if (!FStopWords.empty() && std::binary_search(FStopWords.begin(), FStopWords.end(), AnsiUpperCase(Word))) return;
  TWordEntry* e = Tree.get();
  while (e) {
    const int c = CollateCompareText(Word, e->Word);
    if (c == 0) break;
    e = c < 0 ? e->L.get() : e->R.get();
  }
  if (!e) {
    if (GlobalModus & ftmNoNewWords) return;
    auto node = std::make_unique<TWordEntry>();
    node->Word = Word;
    node->A02 = gIndexAutoNum++;
    // The insertion sets e to the new node. Rotations move only the owning pointers and not the
    // nodes, so e stays valid afterwards.
    insertBalanced(Tree, node, e);
    IndexFileModified = true;
  }
  // A word this frequent needs no more keys. With a limit of 3, the count still climbs to 4, and
  // the next occurrence drops the keys and leaves the count there. Both writers skip words whose
  // count has reached the limit.
  if (e->Anzahl > GlobalCut) {
    e->Keys.clear();
    e->Keys.shrink_to_fit();
    return;
  }
  if (gDoCount) IndexFileModified = true;
  // Records are scanned one after the other, so a repeated word in the same record can only match
  // the last key. Each record is thus counted once for a word, however many of its fields contain
  // it.
  if (!e->Keys.empty() && e->Keys.back().RecNo == RecNo) return;
  e->Keys.push_back(KeyEntry{RecNo, RecId, static_cast<std::uint16_t>(gMaskField)});
  ++e->Anzahl;
  // A rough tally of 16 for each key. Words are not counted, and keys dropped for frequent words
  // are not subtracted.
  gMem += 16;
}

// Fetches the field as text by its column type and scans it as a complete text. Only a negative
// result stops the build; an empty memo is scanned as an empty text and adds no words.
std::int16_t TFullTextScanner::ScanField(TVuvRelation* Relation, const std::uint8_t* RecordBuf, std::int16_t FieldNo,
                                         TWordTree& Tree, std::int32_t RecNo, std::int32_t RecId) {
  String text;
  const std::int16_t type = Relation->GetDataType(FieldNo);
  std::int16_t r = 0;
  if (type == ctMemo) {
    const std::int32_t length = Relation->GetMemoLength(RecordBuf, FieldNo);
    if (length > 0) {
      AnsiString memo;
      r = Relation->ReadMemoString(RecordBuf, FieldNo, memo, length, false);
      text = rtl::ansiToString(memo);
    }
  } else if (type == ctWideMemo) {
    r = Relation->ReadBlobDataWide(RecordBuf, FieldNo, text);
  } else {
    r = Relation->GetAsStringW(RecordBuf, FieldNo, text);
  }
  if (r < 0) return r;
  ScanLine(Tree, text, RecNo, RecId, true);
  return 0;
}

std::int16_t TFullTextScanner::ScanFields(std::int32_t RecNo, const std::uint8_t* TableRecBuf,
                                          const std::vector<std::int16_t>& Fields, TWordTree& WordTree) {
  std::int32_t id = 0;
  // Without a readable record id the keys carry 0. The fast mode does not use that id, since its
  // index items hold the record number; for the other mode Build insists on a record id column.
  if (FMainTable->GetRecordId(TableRecBuf, id) < 0) id = 0;
  for (const std::int16_t f : Fields) {
    const std::int16_t r = ScanField(FMainTable, TableRecBuf, f, WordTree, RecNo, id);
    if (r < 0) return r;
  }
  return 0;
}

// ---- Keyword table --------------------------------------------------------------------------

bool TFullTextScanner::HasWordIdIndex(TVuvBaseTable* Table) {
  // True if the id index starts with column 1 at its full field size, followed by the record id.
  // Such an item holds the word uncut together with its id, so keywords can be read from the index
  // without touching the records.
  const TVuvIndexNo n = Table->IdIndexNo();
  if (n < 0 || !Table->HasRecordId() || Table->ColumnCount() < 1 || !Table->CheckIndexOpen(n, true)) return false;
  const TVuvSortDef* def = Table->GetIndexFile(n)->IndexDef();
  if (!def || def->IsCalculated || def->LevelCount < 2) return false;
  return def->Items[0].ColumnNo == 1 && def->Items[0].Size == Table->GetFieldSize(1) &&
         def->Items[1].ColumnNo == Table->RecordIdFieldNo();
}

// Prefers the index that holds word and id, and otherwise takes the first usable one that starts
// with the word column. The result is -1 if there is none, and MarkPattern then marks nothing.
TVuvIndexNo TFullTextScanner::WordIndexNo(TVuvBaseTable* Table) {
  if (HasWordIdIndex(Table)) return Table->IdIndexNo();
  for (TVuvIndexNo n = Table->FirstIndexNo(); n <= Table->LastIndexNo(); ++n) {
    if (!Table->GetIndexFile(n) || !Table->CheckIndexOpen(n, true)) continue;
    const TVuvSortDef* def = Table->GetIndexFile(n)->IndexDef();
    if (def && !def->IsCalculated && def->LevelCount >= 1 && def->Items[0].ColumnNo == 1) return n;
  }
  return -1;
}

// Turns an index item into word and id, either from the item itself or from the record it points
// to. gMode and FWordIndexNo must be set before. It overwrites FIndexRecBuf, so anything still
// needed from that buffer has to be taken out first.
bool TFullTextScanner::KeywordOf(const TVuvLongIndexInfo* Item, String& Word, std::int32_t& Id) {
  std::uint8_t* buf = FIndexRecBuf.data();
  std::fill(FIndexRecBuf.begin(), FIndexRecBuf.end(), 0);
  if (gMode == FromIndex) {
    FIndexTable->WriteIndexInfo(FWordIndexNo, Item, buf);
  } else if (FIndexTable->ReadRecord(Item->DateiVerweis, buf) != 0) {
    return false;
  }
  FIndexTable->GetAsStringW(buf, 1, Word);
  return FIndexTable->GetRecordId(buf, Id) >= 0;
}

// Fills the tree with the stored keywords so that they keep their ids. The words are collected in
// a list first and inserted afterwards in an order that needs little rotating.
std::int16_t TFullTextScanner::ReadExistingIndex() {
  struct Existing {
    String Word;
    std::int32_t Id;
    std::int32_t Count;
  };
  std::vector<Existing> words;
  // Counts are kept only when no scan follows: a scan counts every record again.
  const bool keepCounts = gDoCount && (GlobalModus & ftmKeywordsOnly) != 0;
  std::uint8_t* buf = FIndexRecBuf.data();
  if (HasWordIdIndex(FIndexTable)) {
    gMode = FromIndex;
    FWordIndexNo = FIndexTable->IdIndexNo();
    TVuvIndexFile* f = FIndexTable->GetIndexFile(FWordIndexNo);
    storage::IndexInfoPtr item = storage::newIndexInfo(f->IndSize());
    for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
      Existing e{String(), 0, 0};
      if (!KeywordOf(item.get(), e.Word, e.Id)) continue;
      // The keyword may exist in the index alone, so the record is checked before its count is
      // read. Word and id have been copied already, because ReadRecord reuses the buffer that
      // KeywordOf filled.
      if (keepCounts && FIndexTable->RecordExists(item->DateiVerweis) &&
          FIndexTable->ReadRecord(item->DateiVerweis, buf) == 0) {
        std::int16_t n = 0;
        if (FIndexTable->GetInt16(buf, 2, n)) e.Count = n;
      }
      words.push_back(std::move(e));
    }
  } else {
    gMode = FromDat;
    for (std::int32_t n = FIndexTable->GetFirstRecordNo(); n > 0; n = FIndexTable->GetNextRecordNo(n)) {
      const std::int16_t r = FIndexTable->ReadRecord(n, buf);
      if (r > 0) return static_cast<std::int16_t>(recordError(FIndexTable, r, {FIndexTable->Name()}));
      Existing e{String(), 0, 0};
      FIndexTable->GetAsStringW(buf, 1, e.Word);
      FIndexTable->GetRecordId(buf, e.Id);
      std::int16_t count = 0;
      if (keepCounts && FIndexTable->GetInt16(buf, 2, count)) e.Count = count;
      words.push_back(std::move(e));
    }
    // Records come in record order, so they are sorted by the collation of the tree. The index
    // path needs no sorting, as its items arrive in index order.
    std::stable_sort(words.begin(), words.end(),
                     [](const Existing& a, const Existing& b) { return CollateCompareText(a.Word, b.Word) < 0; });
  }
  // The middle first, then each half: the tree is balanced from the start.
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, words.size()}};
  while (!ranges.empty()) {
    const auto [lo, hi] = ranges.back();
    ranges.pop_back();
    if (lo >= hi) continue;
    // With seven words the insertion order is 3, 5, 6, 4, 1, 2, 0, since the range pushed last is
    // taken first. Halving this way also avoids the overflow that adding lo and hi could cause.
    const std::size_t mid = lo + (hi - lo) / 2;
    InsertKeyword(words[mid].Word, words[mid].Id, words[mid].Count);
    // New words must get ids above all kept ones: kept ids 1, 2 and 7 make 8 the next. This also
    // counts the id of a duplicate that InsertKeyword refused.
    gIndexAutoNum = std::max(gIndexAutoNum, words[mid].Id + 1);
    ranges.emplace_back(lo, mid);
    ranges.emplace_back(mid + 1, hi);
  }
  return 0;
}

// Replaces the whole content of the keyword table with the words of the tree and returns how many
// were written, or a negative code. Kept keywords have to be in the tree by now, because the table
// is emptied first.
std::int32_t TFullTextScanner::WriteKeywordTable() {
  std::int32_t r = FIndexTable->ClearDat();
  if (r < 0) return r;
  // Puts the table's id counter above the ids handed out in the tree, so that keywords added later
  // do not reuse one of them.
  r = FIndexTable->SetNextRecordId(gIndexAutoNum);
  if (r < 0) return r;
  auto* wordColumn = dynamic_cast<TVuvTextColumnDef*>(FIndexTable->GetColumnDef(1));
  const std::int32_t maxLen = wordColumn ? wordColumn->MaxLen() : 0;
  std::uint8_t* buf = FIndexRecBuf.data();
  // Makes the keyword record of a word in the work buffer.
  auto fill = [&](const TWordEntry& e) {
    std::fill(FIndexRecBuf.begin(), FIndexRecBuf.end(), 0);
    FIndexTable->InitRecord(buf, false);
    String word = e.Word;
    if (maxLen > 0 && static_cast<std::int32_t>(word.size()) > maxLen) word.resize(static_cast<std::size_t>(maxLen));
    FIndexTable->SetAsStringW(buf, 1, word, false);
    // The count column is a 16-bit integer, so 40000 records are stored as 32767.
    if (gDoCount) FIndexTable->SetInt16(buf, 2, static_cast<std::int16_t>(std::min(e.Anzahl, 32767)), false);
    // The id from the tree must be kept, because the pairs written earlier refer to the word by
    // it.
    FIndexTable->SetRecordId(buf, e.A02);
  };
  std::int32_t written = 0;
  std::int32_t failure = 0;
  if (WriteIndexFile) {
    TVuvBlobDataList blobs;
    auto visit = [&](const TWordEntry& e) {
      // A kept keyword that occurs nowhere has a count of 0, stays below the limit and is written
      // again. After a failure the remaining words are passed over.
      if (failure < 0 || e.Anzahl >= GlobalCut) return;
      fill(e);
      const std::int32_t n = FIndexTable->AppendRecord(buf, blobs);
      if (n < 0) failure = n;
      else ++written;
    };
    inOrder(FWords.get(), visit);
    return failure < 0 ? failure : written;
  }
  // The keyword table keeps its words in its word index alone, numbered 1, 2, 3 ...
  const TVuvIndexNo idx = FIndexTable->IdIndexNo();
  if (!FIndexTable->CheckIndexOpen(idx, true)) return -kNonCriticalError;
  TVuvIndexFile* f = FIndexTable->GetIndexFile(idx);
  const TVuvSortDef* def = f->IndexDef();
  storage::IndexInfoPtr item = storage::newIndexInfo(f->IndSize());
  TBulkIndexLoad load;
  load.InitIndex(f);
  auto visit = [&](const TWordEntry& e) {
    if (failure < 0 || e.Anzahl >= GlobalCut) return;
    fill(e);
    // No record stands behind these items; the running number takes the place of a record number.
    // It grows only after a successful add, so the numbers have no gaps.
    const std::int32_t k = FIndexTable->CalcIndexInfo(buf, def, written + 1, item.get());
    if (k < 0) {
      failure = k;
      return;
    }
    const std::int16_t a = load.DoAddIndex(item.get());
    if (a < 0) failure = a;
    else ++written;
  };
  inOrder(FWords.get(), visit);
  // Called even after a failure, so the load is always closed; the earlier failure is then the one
  // returned.
  const std::int16_t e = load.ExitIndex();
  if (failure < 0) return failure;
  return e < 0 ? e : written;
}

std::int32_t TFullTextScanner::GenIndexIDEntries() { return WriteKeywordTable(); }

// ---- Pair table -------------------------------------------------------------------------------

std::int32_t TFullTextScanner::WriteRelEntries(TWordTree& Tree) {
  // Writes the keys collected so far as pairs and empties them; words, ids and counts stay for the
  // records still to come. In fast mode the pairs become items of the system index and no pair
  // records are written, otherwise each pair is appended as a record.
  const bool fast = (GlobalModus & ftmFastRelIndex) != 0;
  std::int32_t failure = 0;
  TVuvIndexFile* f = nullptr;
  if (fast) {
    const TVuvIndexNo n = FRelTable->GetSysIndexNo(2);
    if (!FRelTable->CheckIndexOpen(n, true)) return -kNonCriticalError;
    f = FRelTable->GetIndexFile(n);
  }
  std::vector<std::uint8_t> pair(static_cast<std::size_t>(std::max(FRelTable->RecordSize(), 8)), 0);
  const std::int32_t itemSize = f ? f->IndSize() : 0;
  const bool withMask = f && f->IndexDef()->LevelCount >= 3;
  std::vector<std::uint8_t> items;
  TVuvBlobDataList blobs;
  auto visit = [&](TWordEntry& e) {
    if (failure >= 0 && e.Anzahl < GlobalCut) {
      for (const KeyEntry& k : e.Keys) {
        if (fast) {
          const std::size_t at = items.size();
          // The resize may move the whole block, so the item pointer is taken afterwards and used
          // for this one item only.
          items.resize(at + static_cast<std::size_t>(itemSize), 0);
          auto* item = reinterpret_cast<TVuvLongIndexInfo*>(items.data() + at);
          // The counter belongs to the scanner and runs on over several calls in one build, so a
          // later batch does not repeat the numbers of an earlier one.
          item->SetAdlRecNo(++FRelRecordCount);
          item->SetADL_Nr(e.A02);
          item->SetRec_Nr(k.RecNo);
          if (withMask) item->SetMask(k.Mask);
        } else {
          std::fill(pair.begin(), pair.end(), 0);
          // The first link holds the record id of the main table, not its record number, and the
          // second the id of the keyword.
          FRelTable->SetLink(pair.data(), 1, k.AutoNo, false);
          FRelTable->SetLink(pair.data(), 2, e.A02, false);
          const std::int32_t n = FRelTable->AppendRecord(pair.data(), blobs);
          if (n < 0) {
            failure = n;
            break;
          }
        }
      }
    }
    // Done for words over the limit and after a failure too, because this is what frees the
    // memory.
    e.Keys.clear();
    e.Keys.shrink_to_fit();
  };
  inOrder(Tree.get(), visit);
  if (failure < 0 || !fast || items.empty()) return failure;
  // Sorted into the index's order, then loaded.
  const std::size_t count = items.size() / static_cast<std::size_t>(itemSize);
  // The sort moves pointers instead of items of varying size. They point into items, which must
  // not grow from here on.
  std::vector<const TVuvLongIndexInfo*> order(count);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = reinterpret_cast<const TVuvLongIndexInfo*>(items.data() + i * static_cast<std::size_t>(itemSize));
  const TVuvSortDef* def = f->IndexDef();
  std::sort(order.begin(), order.end(), [&](const TVuvLongIndexInfo* a, const TVuvLongIndexInfo* b) {
    bool unique = true;
    return FRelTable->IndexLess(a, b, def, 0, unique);
  });
  TBulkIndexLoad load;
  load.InitIndex(f);
  for (const TVuvLongIndexInfo* item : order) {
    const std::int16_t r = load.DoAddIndex(item);
    if (r < 0) {
      // The load is closed here as well, but its result is ignored in favour of the error that
      // stopped it.
      load.ExitIndex();
      return r;
    }
  }
  return load.ExitIndex();
}

// ---- Building ---------------------------------------------------------------------------------

std::int32_t TFullTextScanner::Build(const std::vector<std::int16_t>& Fields, const TVuvProgressFunc& ProgressFunc,
                                     std::int32_t MemoryLimit, std::uint16_t Modus, TStringList* StopWords,
                                     std::int32_t Cut, std::int16_t MaskColumn, const String& ExtendedChars) {
  // Resets the state of the previous build, checks the tables, takes the locks, loads kept
  // keywords, scans the records and then writes the keywords. The result is the number of pairs or
  // a negative code. A Cut of 0 or less means no limit.
  GlobalModus = Modus;
  GlobalCut = Cut > 0 ? Cut : std::numeric_limits<std::int32_t>::max();
  ContraIndex = StopWords;
  FStopWords.clear();
  if (StopWords)
    for (int i = 0; i < StopWords->Count(); ++i) FStopWords.push_back(AnsiUpperCase((*StopWords)[i]));
  std::sort(FStopWords.begin(), FStopWords.end());
  ScanState = s_skip;
  ScanWord.clear();
  FExtendedChars = ExtendedChars;
  FWords.reset();
  FRecordsRead = 0;
  FRelRecordCount = 0;
  gMem = 0;
  IndexFileModified = false;
  const bool scan = (Modus & ftmKeywordsOnly) == 0;
  const bool fast = (Modus & ftmFastRelIndex) != 0;
  if (!FMainTable || !FIndexTable || !FRelTable) return -engine::errTableNotFound;

  if (!FIndexTable->HasRecordId())
    return recordError(FIndexTable, engine::errNoRecordIdColumn, {FIndexTable->Name()});
  // Only the slower mode stores record ids in the pairs; the fast one works with record numbers
  // and needs no such column.
  if (scan && !fast && !FMainTable->HasRecordId())
    return recordError(FMainTable, engine::errNoRecordIdColumn, {FMainTable->Name()});
  if (scan && (!FRelTable->IsRelFile || FRelTable->ColumnCount() < 2 || FRelTable->GetDataType(1) != ctLink ||
               FRelTable->GetDataType(2) != ctLink))
    return recordError(FRelTable, engine::errInvalidRelationTable, {});
  // Keywords go into the index alone only if that index can give back both word and id. In every
  // other case real records are written.
  WriteIndexFile = !(fast && scan && HasWordIdIndex(FIndexTable));
  // Counts are kept if column 2 is a small integer and further columns exist. That makes
  // IndexFileModified true as soon as a word is counted, so the keyword table is then written
  // again.
  gDoCount = FIndexTable->ColumnCount() > 2 && FIndexTable->GetDataType(2) == ctSmallInt;

  HeldTableLocks locks;
  // Search also takes the keyword table first and the relation tables after it, so both follow the
  // same order. The main table is only read here, and a build of the keywords alone leaves it and
  // the pair table unlocked.
  std::int32_t r = locks.Take(FIndexTable, true);
  if (r >= 0 && scan) r = locks.Take(FRelTable, true);
  if (r >= 0 && scan) r = locks.Take(FMainTable, false);
  if (r < 0) return r;

  gIndexAutoNum = 1;
  if (Modus & ftmKeepKeywords) {
    r = ReadExistingIndex();
    if (r < 0) return r;
    // The counter of the table may be higher than its largest id, for instance when the last
    // keywords were deleted. Taking the larger value keeps such ids from being used again.
    gIndexAutoNum = std::max(gIndexAutoNum, FIndexTable->ReadNextRecordId());
  }

  std::int32_t total = 0;
  if (scan) {
    gMaskNr = 0;
    if (MaskColumn >= 1 && MaskColumn <= FMainTable->ColumnCount() && FMainTable->GetDataType(MaskColumn) == ctSmallInt)
      gMaskNr = static_cast<std::uint16_t>(MaskColumn);
    r = FRelTable->ClearDat();
    if (r < 0) return r;
    r = FRelTable->CreateFastRelIndex(FRelTable->GetSysIndexNo(2), gMaskNr);
    if (r < 0) return r;
    const std::int32_t count = FMainTable->RecordCount();
    const std::int32_t interval = std::max(count / 100, 1);
    // Progress is reported about a hundred times. With 2500 records the interval is 25 and the
    // total 2550, so the scan ends at 2500 and the rest is reported only once the keywords are
    // written. With fewer than 200 records the interval is 1.
    total = count + 2 * interval;
    if (ProgressFunc) ProgressFunc(0, total);
    const std::int32_t limit = MemoryLimit > 0 ? MemoryLimit : kFtDefaultMemoryLimit;
    std::uint8_t* buf = FTableRecBuf.data();
    for (std::int32_t n = FMainTable->GetFirstRecordNo(); n > 0; n = FMainTable->GetNextRecordNo(n)) {
      const std::int16_t read = FMainTable->ReadRecord(n, buf);
      if (read > 0) return recordError(FMainTable, read, {FMainTable->Name()});
      ++FRecordsRead;
      if (ProgressFunc && FRecordsRead % interval == 0) ProgressFunc(FRecordsRead, total);
      gMaskField = 0;
      if (gMaskNr) {
        std::int16_t mask = 0;
        // If no value can be read, the mask stays 0, and a search with a non-zero mask does not
        // find the record. The sign is dropped by the cast, so -1 becomes 65535 with all 16 bits
        // set.
        if (FMainTable->GetInt16(buf, static_cast<std::int16_t>(gMaskNr), mask)) gMaskField = static_cast<std::uint16_t>(mask);
      }
      r = ScanFields(n, buf, Fields, FWords);
      if (r < 0) return r;
      // Checked only between records, because AddWord needs the last key to see that a word was
      // already counted for the current record. With a limit of 1600000 the pairs are written once
      // more than 100000 keys have been tallied.
      if (gMem > limit) {
        r = WriteRelEntries(FWords);
        if (r < 0) return r;
        gMem = 0;
      }
    }
    r = WriteRelEntries(FWords);
    if (r < 0) return r;
  }
  // Nothing new for the keyword table (no new word, no count to store): it stays as it is.
  if (IndexFileModified || !scan) {
    r = WriteKeywordTable();
    if (r < 0) return r;
  }
  if (ProgressFunc && scan) ProgressFunc(total, total);
  FWords.reset();
  if (!scan) return FRelTable && FRelTable->Active() ? FRelTable->RecordCount() : 0;
  if (fast) {
    // The fast mode wrote index items and no records, so the items are counted. If the index
    // cannot be opened, the scanner's own counter is used.
    TVuvIndexFile* f = FRelTable->GetIndexFile(FRelTable->GetSysIndexNo(2));
    return f && FRelTable->CheckIndexOpen(FRelTable->GetSysIndexNo(2), true) ? f->ItemCount() : FRelRecordCount;
  }
  return FRelTable->RecordCount();
}

// ---- Searching ----------------------------------------------------------------------------------

bool TFullTextScanner::IsOperator(const String& Expr, std::size_t Pos, char16_t Op) const {
  // An operator needs at least one character after it. In "cat" followed by a single operator the
  // last character is therefore no operator, and Search tolerates it as the rest of the
  // expression.
  return Pos + 1 < Expr.size() && Expr[Pos] == Op;
}

namespace {
void skipBlanks(const String& Expr, std::size_t& Pos) {
  while (Pos < Expr.size() && (Expr[Pos] == u' ' || Expr[Pos] == u'\t')) ++Pos;
}
}  // namespace

// Parses terms joined by OrOp and leaves Pos at the first character it cannot use. Since each term
// is read completely by M_Term first, AND and NOT bind more tightly than OR: a OR b AND c is read
// as a OR (b AND c).
void TFullTextScanner::M_Ausdruck(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks) {
  M_Term(Expr, Pos, Marks);
  for (;;) {
    skipBlanks(Expr, Pos);
    if (!IsOperator(Expr, Pos, OrOp)) return;
    ++Pos;
    TVuvBitArray term(Marks.Length());
    M_Term(Expr, Pos, term);
    TVuvBitArray::OrBitArray(Marks, term);
  }
}

// Combines factors from left to right. NotOp may follow AndOp or stand alone between two factors,
// and both forms remove the records of the right factor from the left result. An expression that
// begins with NotOp therefore finds nothing, as its first factor is empty.
void TFullTextScanner::M_Term(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks) {
  M_Faktor(Expr, Pos, Marks);
  for (;;) {
    skipBlanks(Expr, Pos);
    bool without = false;
    if (IsOperator(Expr, Pos, AndOp)) {
      ++Pos;
      skipBlanks(Expr, Pos);
      if (IsOperator(Expr, Pos, NotOp)) {
        ++Pos;
        without = true;
      }
    } else if (IsOperator(Expr, Pos, NotOp)) {
      ++Pos;
      without = true;
    } else {
      return;
    }
    TVuvBitArray factor(Marks.Length());
    M_Faktor(Expr, Pos, factor);
    if (without) TVuvBitArray::AndNotBitArray(Marks, factor);
    else TVuvBitArray::AndBitArray(Marks, factor);
  }
}

// Reads a word pattern or an expression in parentheses into Marks, which is cleared first.
// Anything else leaves Marks empty and Pos unmoved, and the callers decide what to do with that
// character.
void TFullTextScanner::M_Faktor(const String& Expr, std::size_t& Pos, TVuvBitArray& Marks) {
  skipBlanks(Expr, Pos);
  Marks.Clear();
  if (Pos >= Expr.size()) return;
  const char16_t c = Expr[Pos];
  // Word characters are tested before any operator. A hyphen given as an extended character thus
  // belongs to the word in "a-b", even if it is also an operator.
  if (IsWordChar(c) || c == u'*' || c == u'?') {
    const std::size_t start = Pos;
    while (Pos < Expr.size() && IsWordChar(Expr[Pos])) ++Pos;
    const String prefix = Expr.substr(start, Pos - start);
    const std::size_t tailStart = Pos;
    while (Pos < Expr.size() && (IsWordChar(Expr[Pos]) || Expr[Pos] == u'*' || Expr[Pos] == u'?')) ++Pos;
    // The part before the first wildcard is used to search the index, the rest only to compare:
    // "hou*e" gives the prefix "hou" and the tail "*e". A pattern starting with a wildcard has no
    // prefix and makes the search walk the whole word index.
    MarkPattern(prefix, Expr.substr(tailStart, Pos - tailStart), Marks);
    return;
  }
  if (c == u'(') {
    ++Pos;
    // Each parenthesis nests three more calls, so the depth is limited to protect the stack.
    // Moving Pos to the end makes the outer levels stop parsing at once.
    if (++FDepth > kMaxNesting) {
      if (gFC == 0) gFC = kFtMissingParenthesis;
      Pos = Expr.size();
      --FDepth;
      return;
    }
    M_Ausdruck(Expr, Pos, Marks);
    --FDepth;
    skipBlanks(Expr, Pos);
    if (Pos < Expr.size() && Expr[Pos] == u')') ++Pos;
    else if (gFC == 0) gFC = kFtMissingParenthesis;
  }
}

// Walks the range of keywords that begin with Prefix and marks the records of those that match the
// complete pattern. Without a usable word index it marks nothing.
void TFullTextScanner::MarkPattern(const String& Prefix, const String& Tail, TVuvBitArray& Marks) {
  if (FWordIndexNo < 0 || !FIndexTable->CheckIndexOpen(FWordIndexNo, true)) return;
  TVuvIndexFile* f = FIndexTable->GetIndexFile(FWordIndexNo);
  const TVuvSortDef* def = f->IndexDef();
  const std::int32_t size = f->IndSize();
  storage::IndexInfoPtr item = storage::newIndexInfo(size);
  storage::IndexInfoPtr before = storage::newIndexInfo(size);
  const String pattern = Prefix + Tail;
  // Keywords whose start equals the prefix (ignoring case and accents) lie together in the
  // word index.
  auto inRange = [&](const String& Word) {
    return Word.size() >= Prefix.size() && CollateCompareText(Word.substr(0, Prefix.size()), Prefix) == 0;
  };
  std::int16_t r;
  String word;
  std::int32_t id = 0;
  if (Prefix.empty()) {
    r = f->Erster_Index(item.get());
  } else {
    std::uint8_t* buf = FIndexRecBuf.data();
    std::fill(FIndexRecBuf.begin(), FIndexRecBuf.end(), 0);
    FIndexTable->InitRecord(buf, false);
    FIndexTable->SetAsStringW(buf, 1, Prefix, false);
    if (FIndexTable->CalcIndexInfo(buf, def, 0, item.get()) < 0) return;
    r = f->Suche_Index(item.get());
    // No entry at or after the key was delivered, so the walk back starts at the last item of the
    // index.
    if (r != 0) r = f->Letzter_Index(item.get());
    // Back to the first keyword of the range (the search may land inside it).
    while (r == 0) {
      // The step back is tried on a copy, because item has to keep the last good position when
      // there is no earlier keyword in the range.
      std::memcpy(before.get(), item.get(), static_cast<std::size_t>(size));
      if (f->Vorheriger_Index(before.get()) != 0 || !KeywordOf(before.get(), word, id) || !inRange(word)) break;
      std::memcpy(item.get(), before.get(), static_cast<std::size_t>(size));
    }
  }
  for (; r == 0; r = f->Naechster_Index(item.get())) {
    if (!KeywordOf(item.get(), word, id)) continue;
    if (!Prefix.empty() && !inRange(word)) {
      // Only after the range has begun does a keyword outside it end the walk.
      if (CollateCompareText(word.substr(0, std::min(word.size(), Prefix.size())), Prefix) > 0) break;
      continue;
    }
    // The range holds everything that starts with the prefix, so a search for "house" also meets
    // "household"; this comparison sorts it out.
    if (!MatchSimpleWildcard(word, pattern)) continue;
    for (const std::int16_t h : gRelFiles) {
      if (h == 0) continue;
      if (TVuvRelation* rel = RelationList().GetRelation(h)) MarkKeywordRecords(rel, id, Marks);
    }
  }
}

std::int16_t TFullTextScanner::MarkKeywordRecords(TVuvRelation* RelationTable, std::int32_t KeywordId,
                                                  TVuvBitArray& Marks) {
  // Marks the records that one relation table pairs with the keyword. The links may stand in
  // either order, so the column pointing to the keyword table is found first, and 3 - column gives
  // the other one.
  const std::int16_t column = linkColumnTo(RelationTable, FIndexTable);
  if (column == 0) return -engine::errInvalidIndexText;
  auto* other = dynamic_cast<TVuvAdlColumnDef*>(RelationTable->GetColumnDef(static_cast<std::int16_t>(3 - column)));
  if (!other || other->ColumnType() != ctLink) return -engine::errInvalidIndexText;
  TVuvIndexNo index = -1;
  // Looks for an index that starts with the keyword link and continues with a link level, because
  // the items of one keyword then lie together and carry the record numbers.
  for (TVuvIndexNo n = RelationTable->FirstIndexNo(); n <= RelationTable->LastIndexNo() && index < 0; ++n) {
    if (!RelationTable->GetIndexFile(n) || !RelationTable->CheckIndexOpen(n, true)) continue;
    const TVuvSortDef* def = RelationTable->GetIndexFile(n)->IndexDef();
    if (def && !def->IsCalculated && def->LevelCount >= 2 && def->Items[0].ColumnNo == column &&
        def->Items[1].ColumnType == kLinkLevelType)
      index = n;
  }
  if (index < 0) return -engine::errInvalidIndexText;
  TVuvIndexFile* f = RelationTable->GetIndexFile(index);
  const bool withMask = f->IndexDef()->LevelCount >= 3 && f->IndSize() >= 14;
  storage::IndexInfoPtr item = storage::newIndexInfo(f->IndSize());
  item->SetADL_Nr(KeywordId);
  // Record numbers start at 1, so a search with 0 lands in front of the first item of the keyword.
  item->SetRec_Nr(0);
  for (std::int16_t r = f->Suche_Index(item.get()); r == 0 && item->ADL_Nr() == KeywordId;
       r = f->Naechster_Index(item.get())) {
    // A search mask of 0 accepts every record. Otherwise item and search need one bit in common: 6
    // and 2 match, 4 and 2 do not. An index without masks then yields nothing.
    if (FMask != 0 && (!withMask || (item->Mask() & FMask) == 0)) continue;
    const std::int32_t recNo = item->Rec_Nr();
    // Record 1 is bit 0. Record numbers beyond the length of the caller's array are passed over.
    if (recNo >= 1 && recNo <= gFileSize) Marks.SetBit(recNo - 1);
  }
  return 0;
}

// Returns the number of marked records or an error code. Marks must already have the length of the
// main table, since that length limits which records can be marked.
std::int32_t TFullTextScanner::Search(const String& Expression, TVuvBitArray& Marks, std::uint16_t Mask,
                                      const TRelFiles& RelationTables, const String& Operators,
                                      const String& ExtendedChars) {
  FExtendedChars = ExtendedChars;
  FMask = Mask;
  // The three characters stand for AND, OR and NOT in this order. With any other length the
  // current operators stay in force.
  if (Operators.size() == 3) {
    AndOp = Operators[0];
    OrOp = Operators[1];
    NotOp = Operators[2];
  }
  if (!FIndexTable || !FIndexTable->HasRecordId()) return kFtNoAutoIncrementColumn;
  // The keyword table and the relation tables are read under read locks, held until the
  // search ends: another session's writes are reloaded first and cannot change them midway,
  // and this session's own pending write locks are not lowered while their files are read.
  HeldTableLocks locks;
  std::int32_t locked = locks.Take(FIndexTable, false);
  if (locked < 0) return locked;
  gMode = HasWordIdIndex(FIndexTable) ? FromIndex : FromDat;
  FWordIndexNo = gMode == FromIndex ? FIndexTable->IdIndexNo() : WordIndexNo(FIndexTable);
  for (const std::int16_t h : RelationTables) {
    if (h == 0) continue;
    TVuvRelation* rel = RelationList().IsValidRltnHdl(h) ? RelationList().GetRelation(h) : nullptr;
    if (rel && rel != FIndexTable) {
      locked = locks.Take(rel, false);
      if (locked < 0) return locked;
    }
    // Each table is checked before the expression is parsed, because MarkPattern ignores the
    // result of MarkKeywordRecords and an unfit table would simply contribute nothing. An entry of
    // 0 is an empty slot.
    bool ok = rel && rel->IsRelFile && rel->CheckIndexOpen(1, true);
    if (ok) {
      const TVuvSortDef* def = rel->GetIndexFile(1)->IndexDef();
      ok = def && def->LevelCount >= 2 && def->Items[1].ColumnType == kLinkLevelType;
    }
    if (!ok) return recordError(FIndexTable, engine::errInvalidRelationTable, {});
  }
  gRelFiles = RelationTables;
  gFileSize = Marks.Length();
  gFC = 0;
  FDepth = 0;
  Marks.Clear();
  std::size_t pos = 0;
  M_Ausdruck(Expression, pos, Marks);
  // A single character left over is accepted, such as an operator typed last; two or more are
  // reported as text after the expression.
  if (gFC == 0 && pos < Expression.size() && Expression.size() - pos >= 2) gFC = kFtTextAfterExpression;
  return gFC != 0 ? gFC : Marks.nBits();
}

// ---- Entry points -------------------------------------------------------------------------------

std::unique_ptr<TStringList> ReadStopWordList(const String& FileName) {
  // Order and duplicate handling are set before the first word is added, so a word listed twice or
  // in another case is kept once. An empty name or a file that cannot be opened gives an empty
  // list, never null.
  auto list = std::make_unique<TStringList>();
  list->SetCaseSensitive(false);
  list->SetDuplicates(dupIgnore);
  list->SetSorted(true);
  if (FileName.empty()) return list;
  std::ifstream in(rtl::toUtf8(FileName), std::ios::binary);
  if (!in) return list;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Splits at either line break character. A pair of both yields an empty line in between, which
  // is skipped like any blank line, and the last word needs no line break after it.
  while (start <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    const String word = Trim(rtl::ansiToString(std::string_view(bytes).substr(start, end - start)));
    if (!word.empty()) list->Add(word);
    start = end + 1;
  }
  return list;
}

std::int32_t BuildRelationFullTextIndex(std::int16_t Session, TVuvRltnIdx MainTable, const TStringList& Fields,
                                        const TVuvProgressFunc& ProgressFunc, std::int32_t MemoryLimit,
                                        std::uint16_t Modus, TStringList* StopWords, std::int32_t Cut,
                                        std::int16_t MaskColumn, const String& ExtendedChars,
                                        TVuvRltnIdx KeywordTable, TVuvRltnIdx RelationTable,
                                        std::int32_t* RecordsRead) {
  // The constructor takes the pair table before the keyword table, the reverse of this function's
  // own parameters. Missing tables do no harm there and are reported below.
  TFullTextScanner scanner(Session, MainTable, RelationTable, KeywordTable);
  TVuvRelation* main = RelationList().GetSessionRelation(Session, MainTable);
  if (!main) return -engine::errTableNotFound;
  for (TVuvRltnIdx idx : {KeywordTable, RelationTable})
    if (!sessionTable(Session, idx)) return recordError(main, engine::errTableNotFound, {IntToStr(idx)});
  std::vector<std::int16_t> fields;
  for (int i = 0; i < Fields.Count(); ++i) {
    const std::int16_t no = main->FindColumn(Fields[i], false);
    if (no <= 0) return recordError(main, engine::errUnknownIdentifier, {Fields[i]});
    fields.push_back(no);
  }
  const std::int32_t r =
      scanner.Build(fields, ProgressFunc, MemoryLimit, Modus, StopWords, Cut, MaskColumn, ExtendedChars);
  // Set after a failed build too, so the caller can see how far the scan came.
  if (RecordsRead) *RecordsRead = scanner.RecordsRead();
  return r;
}

std::int16_t CreateRelationFullTextIndex(std::int16_t Session, TVuvRltnIdx MainTable, const String& RelationColumnName,
                                         std::int32_t& RelationCount, std::int32_t& KeywordCount,
                                         std::int32_t& RecordsRead, const TVuvProgressFunc& ProgressFunc,
                                         std::int32_t MemoryLimit, std::uint16_t Modus, std::int32_t Cut,
                                         TStringList* StopWords, const String& ExtendedChars,
                                         const TStringList& FieldNames, std::int16_t MaskColumn) {
  RelationCount = KeywordCount = RecordsRead = 0;
  TVuvRelation* main = RelationList().GetSessionRelation(Session, MainTable);
  if (!main) return -engine::errTableNotFound;
  const std::int16_t column = main->FindColumn(RelationColumnName, false);
  auto* adl = column > 0 ? dynamic_cast<TVuvAdlColumnDef*>(main->GetColumnDef(column)) : nullptr;
  if (!adl || adl->ColumnType() != ctRelation)
    return static_cast<std::int16_t>(recordError(main, engine::errUnknownIdentifier, {RelationColumnName}));
  // The relation column names both tables: the linked one holds the pairs, the related one the
  // keywords.
  TVuvRltnIdx pairs = adl->LinkedRltnIdx;
  TVuvRltnIdx keywords = adl->RelatedRltnIdx;
  if (!sessionTable(Session, pairs) || !sessionTable(Session, keywords))
    return static_cast<std::int16_t>(
        recordError(main, engine::errTableNotFound, {main->CalcRelTableFileName(RelationColumnName)}));
  const std::int32_t r = BuildRelationFullTextIndex(Session, MainTable, FieldNames, ProgressFunc, MemoryLimit, Modus,
                                                    StopWords, Cut, MaskColumn, ExtendedChars, keywords, pairs,
                                                    &RecordsRead);
  // The 32-bit result is limited to the smallest 16-bit value, so that narrowing cannot turn an
  // error into a positive number.
  if (r < 0) return static_cast<std::int16_t>(std::max<std::int32_t>(r, -32768));
  RelationCount = r;
  TVuvBaseTable* keywordTable = sessionTable(Session, keywords);
  KeywordCount = keywordTable->RecordCount();
  // A fast build may have stored the keywords in the index alone, leaving no records to count, so
  // the index items are counted instead.
  if (KeywordCount == 0 && keywordTable->IdIndexNo() >= 0 && keywordTable->CheckIndexOpen(keywordTable->IdIndexNo(), true))
    KeywordCount = keywordTable->GetIndexFile(keywordTable->IdIndexNo())->ItemCount();
  return 0;
}

std::int32_t SearchRelationFullText(std::int16_t MainTableHandle, std::int16_t KeywordTable, const String& Expression,
                                    TVuvBitArray& Marks, std::uint16_t Mask, const TRelFiles& RelationTables,
                                    const String& Operators, const String& ExtendedChars) {
  TVuvRelation* main = RelationList().GetRelation(MainTableHandle);
  TVuvRelation* keywords = RelationList().GetRelation(KeywordTable);
  if (!main || !keywords) return -engine::errTableNotFound;
  // The arguments are relation handles, while the scanner works with table indexes within a
  // session, so both are translated. The pair table is 0 because Search takes its tables from
  // RelationTables.
  TFullTextScanner scanner(main->Services()->SessionHdl(), main->RltnIdx(), 0, keywords->RltnIdx());
  return scanner.Search(Expression, Marks, Mask, RelationTables, Operators, ExtendedChars);
}
