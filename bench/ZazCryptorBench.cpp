// Enciphering and deciphering 8 KB tiles, as the page cache does on the way to and from
// the disk, with each of the table ciphers.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/storage/ZazCryptor.h"

namespace {

constexpr int kTile = 8192;

std::unique_ptr<TVuvEncryption> makeCipher(int which) {
  switch (which) {
    case 0: return std::make_unique<TVuvFastEncryption>(HashPassphrase(u"benchmark"));
    case 1: return std::make_unique<TVuvBlowfishEncryption>(u"benchmark");
    default: return std::make_unique<TVuvRijndaelEncryption>(u"benchmark");
  }
}

void BM_EncryptTile(benchmark::State& state) {
  auto cipher = makeCipher(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> tile(kTile);
  for (int i = 0; i < kTile; ++i) tile[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    cipher->EncryptBlock(tile.data(), kTile);
    benchmark::DoNotOptimize(tile.data());
  }
  state.SetBytesProcessed(state.iterations() * kTile);
}

void BM_DecryptTile(benchmark::State& state) {
  auto cipher = makeCipher(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> tile(kTile);
  for (int i = 0; i < kTile; ++i) tile[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    cipher->DecryptBlock(tile.data(), kTile);
    benchmark::DoNotOptimize(tile.data());
  }
  state.SetBytesProcessed(state.iterations() * kTile);
}

// 0 Fast, 1 Blowfish, 2 AES-128.
BENCHMARK(BM_EncryptTile)->ArgName("cipher")->DenseRange(0, 2);
BENCHMARK(BM_DecryptTile)->ArgName("cipher")->DenseRange(0, 2);

}  // namespace
