/*
 * Damages a byte vector in place, driven by a random generator that the caller owns. A call of
 * one() draws the kind of damage; the byte and integer kinds ask offset() for a place that fits
 * the width they write, edgeValue() supplies the integers and put() stores them. Vector, generator
 * and growing log are shared by these methods, so the order of draws matters: one more draw
 * anywhere changes what later calls do for the same seed.
 */
#pragma once
// The seeded damage of the fuzz runs: a few mutations of a file's bytes near the places where
// headers, page heads and page tails lie (bit flips, edge values, truncation, extension, a
// page copied over another), each written to a log that reproduces the case.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;
using Rng = std::mt19937_64;

// ---- Mutations ------------------------------------------------------------------------------

struct Mutator {
  // Both references must outlive the Mutator. The vector is resized as well as overwritten, so
  // pointers into it may not survive a call of one().
  Rng& rng;
  Bytes& file;
  std::string log;

  // An N of 0 answers 0 without a draw, which avoids the division by zero; otherwise the result is
  // 0 to N - 1.
  std::uint64_t below(std::uint64_t N) { return N == 0 ? 0 : rng() % N; }

  // Offsets near the places where headers, page heads and page tails lie.
  std::int64_t offset(int Width) {
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    // No place fits the write; callers must test for -1 before they index with it.
    if (size < Width) return -1;
    static const std::int64_t pages[] = {256, 512, 1024, 4096, 8192};
    const std::int64_t page = pages[below(5)];
    // Counting at least one page lets short files take part: with 100 bytes and pages of 4096 a
    // page tail lands near 4095, and the clamp below moves it to 96 for a width of 4.
    const std::int64_t pageCount = std::max<std::int64_t>(1, size / page);
    std::int64_t at;
    switch (below(6)) {
      case 0:
      case 1:
        at = static_cast<std::int64_t>(below(96));  // file header
        break;
      case 2:
        at = static_cast<std::int64_t>(below(pageCount)) * page + static_cast<std::int64_t>(below(16));  // page head
        break;
      case 3:
        at = (static_cast<std::int64_t>(below(pageCount)) + 1) * page - 1 - static_cast<std::int64_t>(below(16));
        break;
      case 4:
        at = 4525 + static_cast<std::int64_t>(below(64));  // definition block of data files
        break;
      default:
        at = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(size)));
    }
    // Keeps the whole write inside the file, at + Width never passing size; put() relies on this.
    return std::clamp<std::int64_t>(at, 0, size - Width);
  }

  std::int64_t edgeValue() {
    static const std::int64_t values[] = {0,    -1,    1,     2,     INT_MIN, INT_MAX, SHRT_MIN, SHRT_MAX, 255,
                                          256,  4095,  4096,  8192,  16384,   16640,   32767,    32768,    65535,
                                          65536, 3000, -2,    1000,  31,      30,      -32768,   100000};
    // One time in four the value lies around the file's own page count: 8192 bytes in pages of
    // 4096 give 1, 2 or 3.
    if (below(4) == 0) return static_cast<std::int64_t>(file.size() / (below(2) ? 4096 : 256)) + below(3) - 1;
    // Callers narrow the value to their width: as int16, 65535 becomes -1 and 100000 becomes
    // -31072.
    return values[below(sizeof values / sizeof values[0])];
  }

  template <typename T>
  void put(std::int64_t At, T Value) {
    // memcpy also works at unaligned offsets; the bytes are stored in the host's order.
    std::memcpy(file.data() + At, &Value, sizeof Value);
  }

  // Does one mutation or none: when the file is too small for the drawn kind it returns early and
  // logs nothing, so the log can have fewer lines than there were calls. Two case labels on one
  // body double that kind's weight.
  void one() {
    const std::int64_t size = static_cast<std::int64_t>(file.size());
    switch (below(10)) {
      case 0:
      case 1: {
        const std::int64_t at = offset(1);
        if (at < 0) return;
        const int bit = static_cast<int>(below(8));
        file[static_cast<std::size_t>(at)] ^= static_cast<std::uint8_t>(1u << bit);
        log += "  flip bit " + std::to_string(bit) + " at " + std::to_string(at) + "\n";
        return;
      }
      case 2: {
        const std::int64_t at = offset(1);
        if (at < 0) return;
        static const std::uint8_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 26, 13};
        const std::uint8_t v = values[below(7)];
        file[static_cast<std::size_t>(at)] = v;
        log += "  byte " + std::to_string(v) + " at " + std::to_string(at) + "\n";
        return;
      }
      case 3:
      case 4: {
        const std::int64_t at = offset(2);
        if (at < 0) return;
        const auto v = static_cast<std::int16_t>(edgeValue());
        put(at, v);
        log += "  int16 " + std::to_string(v) + " at " + std::to_string(at) + "\n";
        return;
      }
      case 5:
      case 6: {
        const std::int64_t at = offset(4);
        if (at < 0) return;
        const auto v = static_cast<std::int32_t>(edgeValue());
        put(at, v);
        log += "  int32 " + std::to_string(v) + " at " + std::to_string(at) + "\n";
        return;
      }
      case 7: {
        // Truncation, often at a page boundary.
        std::int64_t to = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(size) + 1));
        // Rounds down, so 10000 becomes 8192 and anything under 4096 becomes an empty file.
        if (below(2)) to = to / 4096 * 4096;
        file.resize(static_cast<std::size_t>(to));
        log += "  truncate to " + std::to_string(to) + "\n";
        return;
      }
      case 8: {
        const std::int64_t by = below(2) ? 4096 * static_cast<std::int64_t>(1 + below(3)) : static_cast<std::int64_t>(1 + below(700));
        const bool random = below(2);
        // Random bytes cost one draw each and the log gives just their number, so such a case is
        // repeated through its seed, not from the log alone.
        for (std::int64_t i = 0; i < by; ++i) file.push_back(random ? static_cast<std::uint8_t>(rng()) : 0);
        log += "  extend by " + std::to_string(by) + (random ? " random bytes\n" : " zero bytes\n");
        return;
      }
      default: {
        static const std::int64_t pages[] = {256, 512, 1024, 4096, 8192};
        const std::int64_t page = pages[below(5)];
        const std::int64_t count = size / page;
        // Whole pages are counted, so a partial last page is neither source nor target. The two
        // draws below may give the same page, which memmove allows.
        if (count < 2) return;
        const std::int64_t from = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(count)));
        const std::int64_t to = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(count)));
        std::memmove(file.data() + to * page, file.data() + from * page, static_cast<std::size_t>(page));
        log += "  copy page " + std::to_string(from) + " over " + std::to_string(to) + " (pages of " +
               std::to_string(page) + ")\n";
        return;
      }
    }
  }
};

}  // namespace fuzz
