#pragma once
// The binary search over the items of a tree node. The general search asks a compare
// function at every probe. For the key most indexes have, one 32-bit integer, the comparison is
// written into the search: the items are read where they lie, without a call per probe. Both
// searches probe the same items in the same order, so they answer alike for any order that
// the in-place comparison matches.
//
// An item is laid out as an index item: its record reference (32 bits) and then the key.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/storage/VuvBTree.h"

namespace storage {

// Asks the processor to bring the Size bytes at P into its caches before a binary search of a
// page touches them in an order it cannot foresee: the lines then arrive together instead of
// one miss after another. Spans beyond 8 KB are left to be fetched as they are touched.
// (Written as instructions of their own: the compiler may drop a loop of built-in prefetches
// as work without effect. Four lines a round: a page of 4 KB takes 16 rounds rather than 64,
// whose own steps would cost more instructions than the prefetches.)
inline void prefetchNode(const void* P, std::int32_t Size) {
  if (Size <= 0 || Size > 8192) return;
  const auto* p = static_cast<const char*>(P);
#if defined(__x86_64__) || defined(__i386__)
  std::int32_t at = 0;
  for (; at + 192 < Size; at += 256)
    asm volatile("prefetcht0 %0\n\tprefetcht0 %1\n\tprefetcht0 %2\n\tprefetcht0 %3"
                 :
                 : "m"(p[at]), "m"(p[at + 64]), "m"(p[at + 128]), "m"(p[at + 192]));
  for (; at < Size; at += 64) asm volatile("prefetcht0 %0" : : "m"(p[at]));
  asm volatile("prefetcht0 %0" : : "m"(p[Size - 1]));
#else
  // Other processors: the built-in prefetch, which the compiler may or may not keep.
  for (std::int32_t at = 0; at < Size; at += 64) __builtin_prefetch(p + at);
  __builtin_prefetch(p + Size - 1);
#endif
}

// The kinds of key the node search compares in place.
enum class TVuvKeyKind : std::uint8_t {
  // One 32-bit integer, the whole key.
  Int32,
  // A null byte (0: null, sorting before any value) and behind it a 32-bit integer, which
  // decides only when neither value is null.
  NullByteInt32,
};

// The search of a node of Count items, At(K) giving the address of item K (1 to Count): the
// last item not greater than Probe (0 when Probe precedes all), Equal telling a match.
// Less(X, Y) answers whether X sorts before Y. More than 100 halvings (an order that
// contradicts itself) answer -1.
template <typename AtFn, typename LessFn>
std::int32_t searchItems(std::int32_t Count, const void* Probe, bool& Equal, AtFn At, LessFn Less) {
  std::int32_t lo = 1, hi = Count;
  int steps = 0;
  while (lo < hi) {
    if (++steps > 100) return -1;
    const std::int32_t mid = (lo + hi) / 2;
    if (Less(At(mid), Probe))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (Less(Probe, At(hi))) return hi - 1;
  Equal = !Less(At(hi), Probe);
  return hi;
}

// The order of items of a 32-bit integer key of kind Kind, as the tables bind it: the keys
// compared (negated when Descending), equal keys by their record reference. Tied becomes true
// when a comparison met equal keys, where the bound order clears its unique mark.
template <TVuvKeyKind Kind, bool Descending>
struct Int32KeyLess {
  bool& Tied;
  static std::int32_t int32At(const std::uint8_t* P) {
    std::int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  bool operator()(const void* X, const void* Y) const {
    const auto* x = static_cast<const std::uint8_t*>(X);
    const auto* y = static_cast<const std::uint8_t*>(Y);
    const std::uint8_t* a = x + 4;
    const std::uint8_t* b = y + 4;
    int c;
    if constexpr (Kind == TVuvKeyKind::NullByteInt32) {
      if (a[0] == 0 || b[0] == 0) {
        c = int(a[0]) - int(b[0]);
      } else {
        const std::int32_t va = int32At(a + 1), vb = int32At(b + 1);
        c = va < vb ? -1 : va > vb ? 1 : 0;
      }
    } else {
      const std::int32_t va = int32At(a), vb = int32At(b);
      c = va < vb ? -1 : va > vb ? 1 : 0;
    }
    if constexpr (Descending) c = -c;
    if (c != 0) return c < 0;
    Tied = true;
    return int32At(x) < int32At(y);
  }
};

// searchItems over the Count items lying one after another every Stride bytes from First,
// under Int32KeyLess<Kind, Descending>: the same items probed in the same order, so the same
// answer and the same Tied. The probe's record reference, null byte and value are read once
// instead of at every probe, and no halving count is kept: an integer order never contradicts
// itself, so the halvings end after at most log2(Count) + 1 steps.
template <TVuvKeyKind Kind, bool Descending>
[[gnu::always_inline]] inline std::int32_t searchInt32Node(const std::uint8_t* First, std::int32_t Stride, std::int32_t Count, const void* Probe,
                             bool& Equal, bool& Tied) {
  const auto* probe = static_cast<const std::uint8_t*>(Probe);
  constexpr int kValueAt = Kind == TVuvKeyKind::NullByteInt32 ? 5 : 4;
  const std::int32_t probeRef = Int32KeyLess<Kind, Descending>::int32At(probe);
  const std::int32_t probeValue = Int32KeyLess<Kind, Descending>::int32At(probe + kValueAt);
  const int probeByte = probe[4];
  // Whether item X sorts before the probe (Before) or after it (!Before), as Int32KeyLess
  // answers with X first (second): the keys decide, equal keys their record references.
  bool tied = false;
  auto compare = [&]<bool Before>(const std::uint8_t* X) -> bool {
    if constexpr (Kind == TVuvKeyKind::NullByteInt32) {
      const int b = X[4];
      if (b == 0 || probeByte == 0) {
        if (b != probeByte) return (Descending ? b > probeByte : b < probeByte) == Before;
      } else {
        const std::int32_t v = Int32KeyLess<Kind, Descending>::int32At(X + kValueAt);
        if (v != probeValue) return (Descending ? v > probeValue : v < probeValue) == Before;
      }
    } else {
      const std::int32_t v = Int32KeyLess<Kind, Descending>::int32At(X + kValueAt);
      if (v != probeValue) return (Descending ? v > probeValue : v < probeValue) == Before;
    }
    tied = true;
    const std::int32_t ref = Int32KeyLess<Kind, Descending>::int32At(X);
    return Before ? ref < probeRef : probeRef < ref;
  };
  auto itemBefore = [&](const std::uint8_t* X) { return compare.template operator()<true>(X); };
  auto probeBefore = [&](const std::uint8_t* X) { return compare.template operator()<false>(X); };
  auto at = [First, Stride](std::int32_t K) { return First + static_cast<std::ptrdiff_t>(K - 1) * Stride; };
  std::int32_t lo = 1, hi = Count;
  while (lo < hi) {
    const std::int32_t mid = static_cast<std::int32_t>(static_cast<std::uint32_t>(lo + hi) >> 1);
    if (itemBefore(at(mid)))
      lo = mid + 1;
    else
      hi = mid;
  }
  std::int32_t found;
  if (probeBefore(at(hi))) {
    found = hi - 1;
  } else {
    Equal = !itemBefore(at(hi));
    found = hi;
  }
  if (tied) Tied = true;
  return found;
}

// searchItems over Count items lying one after another every Stride bytes from First, compared
// in place as a key of kind Kind in the direction Descending. Tied as for Int32KeyLess.
inline std::int32_t searchInt32Items(TVuvKeyKind Kind, bool Descending, const std::uint8_t* First,
                                     std::int32_t Stride, std::int32_t Count, const void* Probe, bool& Equal,
                                     bool& Tied) {
  if (Kind == TVuvKeyKind::NullByteInt32) {
    return Descending ? searchInt32Node<TVuvKeyKind::NullByteInt32, true>(First, Stride, Count, Probe, Equal, Tied)
                      : searchInt32Node<TVuvKeyKind::NullByteInt32, false>(First, Stride, Count, Probe, Equal, Tied);
  }
  return Descending ? searchInt32Node<TVuvKeyKind::Int32, true>(First, Stride, Count, Probe, Equal, Tied)
                    : searchInt32Node<TVuvKeyKind::Int32, false>(First, Stride, Count, Probe, Equal, Tied);
}

// An order of a 32-bit integer key (of kind Kind) that a tree's node search compares in place.
// Its Less compares in place too, while the order is current: while the number at LiveStamp
// still equals Stamp, the one of the moment the order was bound. A stale order (its key's
// columns changed since) compares through Stale.
class TVuvInPlaceKeyOrder : public TVuvKeyOrder {
 public:
  TVuvInPlaceKeyOrder(TVuvKeyKind AKind, bool ADescending, LessFunction AStale, const std::uint32_t* ALiveStamp)
      : TVuvKeyOrder(&inPlaceLess), Kind(AKind), Descending(ADescending), Stale(AStale), LiveStamp(ALiveStamp),
        Stamp(*ALiveStamp) {}
  // The order as an in-place order; none for any other order.
  static const TVuvInPlaceKeyOrder* Of(const TVuvKeyOrder* Order) {
    return Order != nullptr && Order->Less == &inPlaceLess ? static_cast<const TVuvInPlaceKeyOrder*>(Order) : nullptr;
  }
  bool Current() const { return *LiveStamp == Stamp; }

  const TVuvKeyKind Kind;
  const bool Descending;
  const LessFunction Stale;
  const std::uint32_t* const LiveStamp;
  const std::uint32_t Stamp;

 private:
  static bool inPlaceLess(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal) {
    const auto& o = static_cast<const TVuvInPlaceKeyOrder&>(Order);
    if (!o.Current()) return o.Stale(Order, X, Y, Equal);
    bool tied = false;
    bool less;
    if (o.Kind == TVuvKeyKind::NullByteInt32)
      less = o.Descending ? Int32KeyLess<TVuvKeyKind::NullByteInt32, true>{tied}(X, Y)
                          : Int32KeyLess<TVuvKeyKind::NullByteInt32, false>{tied}(X, Y);
    else
      less = o.Descending ? Int32KeyLess<TVuvKeyKind::Int32, true>{tied}(X, Y)
                          : Int32KeyLess<TVuvKeyKind::Int32, false>{tied}(X, Y);
    if (tied) Equal = false;
    return less;
  }
};

}  // namespace storage
