/*
 * Implements bit-map sets and negative-terminated vectors of relation indexes, together with small
 * helpers for blob lists, location texts and the two cipher codes. An index outside 1 to 254 is
 * turned away before a bit or entry is touched, and the full and complemented sets keep bits 0 and
 * 255 clear, so the bit-wise operations need no range test of their own. The one piece of state
 * kept here is the set of all relations, built at its first use.
 */
#include "engine/storage/VuvCommonTypes.h"

#include <bit>
#include <cstring>

#include "platform/rtl/SysUtils.h"

void ExcludeRltnIdx(TVuvRltnIdxSet& Set, int Idx) {
  if (IsValidRltnIdx(Idx)) Set.Bits[Idx >> 3] &= static_cast<std::uint8_t>(~(1u << (Idx & 7)));
}

int NextRltnIdxInSet(const TVuvRltnIdxSet& Set, int From) {
  if (From < MinRltnIdx) From = MinRltnIdx;
  // Eight bytes of the map at a time: on a little-endian machine bit n of byte n div 8 is bit
  // n mod 64 of word n div 64, so a word's lowest set bit is its lowest member.
  static_assert(std::endian::native == std::endian::little && sizeof Set.Bits % 8 == 0);
  constexpr int kWords = static_cast<int>(sizeof Set.Bits / 8);
  for (int word = From >> 6; word < kWords; ++word) {
    std::uint64_t bits;
    std::memcpy(&bits, Set.Bits.data() + word * 8, 8);
    // Drops the members below From in the first word: From 70 gives word 1 and a shift by 6, so 64
    // to 69 go and 70 stays.
    if (word == From >> 6) bits &= ~std::uint64_t(0) << (From & 63);
    if (bits == 0) continue;
    const int idx = word * 64 + __builtin_ctzll(bits);
    return idx <= MaxRltnIdx ? idx : 0;
  }
  return 0;
}

bool RltnIdxSetNotEmpty(const TVuvRltnIdxSet& Set) {
  for (std::uint8_t b : Set.Bits) {
    if (b) return true;
  }
  return false;
}

void FillRltnIdxSet(TVuvRltnIdxSet& Set) {
  Set.Bits.fill(0xFF);
  Set.Bits[0] &= 0xFE;   // 0 is no relation
  Set.Bits[31] &= 0x7F;  // nor is 255
}

TVuvRltnIdxSet MakeRltnIdxSet(int Idx) {
  TVuvRltnIdxSet set;
  IncludeRltnIdx(set, Idx);
  return set;
}

// Takes Set's members out of the full set; inverting the bytes of Set alone would make 0 and 255
// members.
TVuvRltnIdxSet ComplementRltnIdxSet(const TVuvRltnIdxSet& Set) {
  TVuvRltnIdxSet result;
  FillRltnIdxSet(result);
  for (std::size_t i = 0; i < result.Bits.size(); ++i) result.Bits[i] &= static_cast<std::uint8_t>(~Set.Bits[i]);
  return result;
}

bool IsRltnIdxSubset(const TVuvRltnIdxSet& A, const TVuvRltnIdxSet& B) {
  for (std::size_t i = 0; i < A.Bits.size(); ++i) {
    if (A.Bits[i] & ~B.Bits[i]) return false;
  }
  return true;
}

const TVuvRltnIdxSet& AllRltnIdxSet() {
  static const TVuvRltnIdxSet all = [] {
    TVuvRltnIdxSet s;
    FillRltnIdxSet(s);
    return s;
  }();
  return all;
}

// Calling this early builds the static set at start-up; a later call changes nothing.
void InitAllRelationsSet() { (void)AllRltnIdxSet(); }

int IndexOfRltnIdx(const TVuvRltnIdxVector& Vector, int Idx) {
  if (!IsValidRltnIdx(Idx)) return -1;
  for (int i = 0; i < RltnIdxVectorSize && Vector[i] >= 0; ++i) {
    if (Vector[i] == Idx) return i;
  }
  return -1;
}

void AddUniqueRltnIdx(TVuvRltnIdxVector& Vector, int& Count, int Idx) {
  // A duplicate returns before the bound check, so a full vector raises only for a new index. No
  // end mark is written behind the new entry: the next entry must already be negative for searches
  // to stop there.
  if (!IsValidRltnIdx(Idx) || IndexOfRltnIdx(Vector, Idx) >= 0) return;
  if (Count < 0 || Count >= RltnIdxVectorSize) {
    throw EListError(u"Relation index vector position out of bounds (" + rtl::fromUtf8(std::to_string(Count)) + u")");
  }
  Vector[Count] = static_cast<TVuvRltnIdx>(Idx);
  ++Count;
}

int LastVectorPosInSet(const TVuvRltnIdxVector& Vector, const TVuvRltnIdxSet& Set) {
  // Searches the whole array from its end; negative entries are never members and are passed over.
  // An answer of 0 means position 0 or no match.
  for (int i = RltnIdxVectorSize - 1; i >= 0; --i) {
    if (RltnIdxInSet(Set, Vector[i])) return i;
  }
  return 0;
}

void ClearBlobDataList(TVuvBlobDataList& List) {
  for (TVuvBlobData& d : List) {
    d.FieldNo = 0;
    d.AnsiData.clear();
    d.WideData.clear();
  }
}

bool IsRemoteLocation(const String& Location) { return Location.find(u'@') != String::npos; }

String ExtractServerPart(const String& Location) {
  // The first "@" splits the text, so "a@b@c" gives the server part "b@c".
  const std::size_t at = Location.find(u'@');
  return at == String::npos ? String() : Location.substr(at + 1);
}

String ExtractDatabasePart(const String& Location) {
  const std::size_t at = Location.find(u'@');
  return at == String::npos ? Location : Location.substr(0, at);
}

TVuvEncryptionMethod EncryptionMethodToVuv(std::uint8_t Method) {
  // With bit 7 masked away 0x82 is read as 2, emClassic1, and gives temClassic.
  switch (Method & 0x7F) {
    case emNone:
      return temNone;
    case emProtection:
      return temProtection;
    case emClassic1:
    case emClassic5:
      return temClassic;
    case emFast:
      return temFastEncrypt;
    case emBlowfish:
      return temBlowfish;
    case emRijndael:
      return temRijndael;
    default:
      return temNone;
  }
}

ZazEncryptionMethod EncryptionMethodFromVuv(std::uint8_t Code) {
  switch (Code & 0x7F) {
    case temProtection:
      return emProtection;
    case temClassic:
      return emClassic5;
    case temFastEncrypt:
      return emFast;
    case temBlowfish:
      return emBlowfish;
    case temRijndael:
      return emRijndael;
    // temDefault, temNone and unknown codes all end here.
    default:
      return emNone;
  }
}
