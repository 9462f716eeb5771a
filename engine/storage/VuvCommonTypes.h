#pragma once
// Small value types that the table, catalog and query layers pass between each other:
// relation indexes with their sets and vectors, the memo and blob data waiting beside a
// record, column-number lists, location texts and the two encryption-method codes.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/rtl/RtlString.h"

// The index of an open relation within a session: 1 to 254 are valid; 0 and negative
// values mean none, and a negative value ends a vector.
using TVuvRltnIdx = std::int16_t;

constexpr TVuvRltnIdx MinRltnIdx = 1;
constexpr TVuvRltnIdx MaxRltnIdx = 254;

inline bool IsValidRltnIdx(int Idx) { return Idx >= MinRltnIdx && Idx <= MaxRltnIdx; }

// A set of relation indexes: a 256-bit map, bit n of byte n div 8. Only the valid
// indexes 1 to 254 are ever members.
struct TVuvRltnIdxSet {
  std::array<std::uint8_t, 32> Bits{};

  friend bool operator==(const TVuvRltnIdxSet&, const TVuvRltnIdxSet&) = default;
};

// 254 relation indexes; the valid entries are those before the first negative one.
constexpr int RltnIdxVectorSize = 254;
using TVuvRltnIdxVector = std::array<TVuvRltnIdx, RltnIdxVectorSize>;

// Set operations. An index outside 1 to 254 is ignored by the changing operations and
// is never a member.
// (Those that every evaluated row meets are inline.)
inline void IncludeRltnIdx(TVuvRltnIdxSet& Set, int Idx) {
  if (IsValidRltnIdx(Idx)) Set.Bits[static_cast<std::size_t>(Idx >> 3)] |= static_cast<std::uint8_t>(1u << (Idx & 7));
}
void ExcludeRltnIdx(TVuvRltnIdxSet& Set, int Idx);
inline bool RltnIdxInSet(const TVuvRltnIdxSet& Set, int Idx) {
  return IsValidRltnIdx(Idx) && (Set.Bits[static_cast<std::size_t>(Idx >> 3)] >> (Idx & 7)) & 1;
}
inline void UniteRltnIdxSets(TVuvRltnIdxSet& Dest, const TVuvRltnIdxSet& Src) {
  for (std::size_t i = 0; i < Dest.Bits.size(); ++i) Dest.Bits[i] |= Src.Bits[i];
}
bool RltnIdxSetNotEmpty(const TVuvRltnIdxSet& Set);
// The lowest member of Set from From on, 0 when there is none: walks the members in ascending
// order without testing each of the 254 indexes.
int NextRltnIdxInSet(const TVuvRltnIdxSet& Set, int From);
void FillRltnIdxSet(TVuvRltnIdxSet& Set);
inline void ClearRltnIdxSet(TVuvRltnIdxSet& Set) { Set.Bits.fill(0); }
TVuvRltnIdxSet MakeRltnIdxSet(int Idx);
TVuvRltnIdxSet ComplementRltnIdxSet(const TVuvRltnIdxSet& Set);
bool IsRltnIdxSubset(const TVuvRltnIdxSet& A, const TVuvRltnIdxSet& B);

// The set of all relations, 1 to 254.
const TVuvRltnIdxSet& AllRltnIdxSet();
// Start-up: fills the set of all relation indexes (1 to 254) that AllRltnIdxSet answers.
void InitAllRelationsSet();

// Vector operations.
// The 0-based position of Idx among the valid entries, -1 when absent (or not valid).
int IndexOfRltnIdx(const TVuvRltnIdxVector& Vector, int Idx);
// Stores Idx at position Count and increments Count when Idx is a valid index not yet
// among the valid entries. Raises EListError when Count is outside 0 to 253 and Idx
// would have to be stored, instead of writing past the vector.
void AddUniqueRltnIdx(TVuvRltnIdxVector& Vector, int& Count, int Idx);
// The highest position whose entry is in Set; 0 when none is.
int LastVectorPosInSet(const TVuvRltnIdxVector& Vector, const TVuvRltnIdxSet& Set);

// Memo or blob content waiting to be written with a record (FieldNo 0 = empty entry).
struct TVuvBlobData {
  std::int32_t FieldNo = 0;
  AnsiString AnsiData;
  String WideData;
};
using TVuvBlobDataList = std::vector<TVuvBlobData>;

// Empties every entry; the list keeps its length.
void ClearBlobDataList(TVuvBlobDataList& List);

// A growable list of 16-bit column numbers.
using TVuvColumnNoList = std::vector<std::int16_t>;

// Location texts: "database@server" names the database of a remote session.
bool IsRemoteLocation(const String& Location);
// The text after the first "@", empty without one.
String ExtractServerPart(const String& Location);
// The text before the first "@", the whole text without one.
String ExtractDatabasePart(const String& Location);

// The cipher code stored in table files (bit 7 of the stored byte belongs to the file layer).
enum TVuvEncryptionMethod : std::uint8_t {
  temDefault = 0,
  temNone = 1,
  temProtection = 2,
  temClassic = 3,
  temFastEncrypt = 4,
  temBlowfish = 5,
  temRijndael = 6,
};

// The ciphers' own code.
enum ZazEncryptionMethod : std::uint8_t {
  emNone = 0,
  emProtection = 1,
  emClassic1 = 2,
  emClassic5 = 3,
  emFast = 4,
  emBlowfish = 5,
  emRijndael = 6,
};

// Cipher code to table-file code, bit 7 of the argument ignored.
TVuvEncryptionMethod EncryptionMethodToVuv(std::uint8_t Method);
// Table-file code to cipher code, bit 7 ignored (both classic variants give emClassic5).
ZazEncryptionMethod EncryptionMethodFromVuv(std::uint8_t Code);

// The lock a session holds on a table, or waits for, in the table's lock file.
enum TVuvTableLockType : std::uint8_t { tltNone = 0, tltRead = 1, tltUpgrade = 2, tltWrite = 3 };

// One session of a table's usage record: the connection name as a length-prefixed byte
// string, the low half of the station number, whether the slot is used, the lock (0 none,
// 1 read, 2 upgrade, -1 write), a reserved 0 and the record the session edits.
struct TVuvUserInfo {
  std::array<std::uint8_t, 256> Name{};
  std::int32_t SessionId = 0;
  bool InUse = false;
  std::int32_t Lock = 0;
  std::int32_t Reserved = 0;
  std::int32_t EditRecNo = 0;
};
static_assert(sizeof(TVuvUserInfo) == 276);

// The usage of a table as its lock file tells it: counts, then one entry per slot.
struct TVuvTableUsage {
  std::int32_t ItemCount = 0;
  std::int32_t UserCount = 0;
  std::int32_t ReadCount = 0;
  std::int32_t UpgradeCount = 0;
  std::int32_t WriteCount = 0;
  std::int32_t WaitCount = 0;
  std::int32_t WaitWriteCount = 0;
  std::int32_t UpdateCount = 0;
  std::array<TVuvUserInfo, 1000> UserInfo{};
};
static_assert(sizeof(TVuvTableUsage) == 276032);
