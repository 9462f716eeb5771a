#pragma once
// Small blocks kept per thread for objects that are made and freed in bursts (syntax-tree
// nodes at every parse, clone and preparation). A class takes its blocks through its own
// operator new and delete from here: a block freed goes on its thread's list of blocks of its
// size class (sizes rounded up to 16 bytes, up to 512), and the next object of that class of
// size takes it back without the system allocator. A list holds at most 64 blocks; blocks past
// that, larger ones, and those freed while the thread ends go back to the system at once.
// Under the address sanitizer a kept block is poisoned: a read of a freed node is reported as
// for a block freed to the system.

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VUV_POOL_POISON(Block, Size) ASAN_POISON_MEMORY_REGION((Block), (Size))
#define VUV_POOL_UNPOISON(Block, Size) ASAN_UNPOISON_MEMORY_REGION((Block), (Size))
#else
#define VUV_POOL_POISON(Block, Size) static_cast<void>(0)
#define VUV_POOL_UNPOISON(Block, Size) static_cast<void>(0)
#endif

namespace storage {

namespace blockpool {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargest = 512;
constexpr int kKept = 64;
// Size class k holds blocks of k * kGrain bytes (class 0 unused).
constexpr std::size_t kClasses = kLargest / kGrain + 1;

struct Block {
  Block* Next;
};

// The thread's lists; set once they are given back (the thread ends).
inline thread_local bool tClosed = false;

struct Lists {
  Block* Head[kClasses] = {};
  int Count[kClasses] = {};
  ~Lists() {
    tClosed = true;
    for (std::size_t k = 0; k < kClasses; ++k) {
      while (Block* b = Head[k]) {
        VUV_POOL_UNPOISON(b, k * kGrain);
        Head[k] = b->Next;
        ::operator delete(b);
      }
      Count[k] = 0;
    }
  }
};

inline thread_local Lists tLists;

inline std::size_t classOf(std::size_t Size) { return (Size + kGrain - 1) / kGrain; }

}  // namespace blockpool

class TBlockPool {
 public:
  static void* Take(std::size_t Size) {
    using namespace blockpool;
    if (Size == 0 || Size > kLargest) return ::operator new(Size);
    const std::size_t k = classOf(Size);
    // A block made while the thread ends still has its class's whole size: another thread
    // may keep it when it frees the object, and hand it out for any size of the class.
    if (tClosed) return ::operator new(k * kGrain);
    Lists& lists = tLists;
    Block* b = lists.Head[k];
    if (b == nullptr) return ::operator new(k * kGrain);
    VUV_POOL_UNPOISON(b, k * kGrain);
    lists.Head[k] = b->Next;
    --lists.Count[k];
    return b;
  }

  static void Give(void* Pointer, std::size_t Size) noexcept {
    using namespace blockpool;
    if (Pointer == nullptr) return;
    if (Size == 0 || Size > kLargest || tClosed) {
      ::operator delete(Pointer);
      return;
    }
    const std::size_t k = classOf(Size);
    Lists& lists = tLists;
    if (lists.Count[k] >= kKept) {
      ::operator delete(Pointer);
      return;
    }
    auto* b = static_cast<Block*>(Pointer);
    b->Next = lists.Head[k];
    lists.Head[k] = b;
    ++lists.Count[k];
    VUV_POOL_POISON(b, k * kGrain);
  }

  // The blocks kept on this thread for objects of Size bytes.
  static int KeptFor(std::size_t Size) {
    using namespace blockpool;
    if (Size == 0 || Size > kLargest || tClosed) return 0;
    return tLists.Count[classOf(Size)];
  }
};

}  // namespace storage

// Declares a class's operator new and delete through the pool of small blocks.
#define VUV_POOLED_BLOCKS                                                                                 \
  static void* operator new(std::size_t Size) { return ::storage::TBlockPool::Take(Size); }               \
  static void operator delete(void* Pointer, std::size_t Size) noexcept {                                 \
    ::storage::TBlockPool::Give(Pointer, Size);                                                           \
  }
