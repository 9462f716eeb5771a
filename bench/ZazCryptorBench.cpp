// Enciphering and deciphering 8 KB tiles, as the page cache does on the way to and from
// the disk, with each of the table ciphers; beside them the cryptographic library's own
// AES-128 CBC deciphering the same 8 KB in place in one call from a fresh initial vector per tile,
// the floor for our AES-128 (whole blocks of a tile are plain CBC in our scheme).
#include <openssl/evp.h>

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

void BM_DecryptTileLibraryCbc(benchmark::State& state) {
  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::uint8_t iv[16] = {};
  std::vector<std::uint8_t> tile(kTile);
  for (int i = 0; i < kTile; ++i) tile[i] = static_cast<std::uint8_t>(i * 31);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, EVP_aes_128_cbc(), key, iv, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n = 0;
    EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
    EVP_DecryptUpdate(ctx, tile.data(), &n, tile.data(), kTile);
    benchmark::DoNotOptimize(tile.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * kTile);
}
BENCHMARK(BM_DecryptTileLibraryCbc);

// 0 Fast, 1 Blowfish, 2 AES-128.
BENCHMARK(BM_EncryptTile)->ArgName("cipher")->DenseRange(0, 2);
BENCHMARK(BM_DecryptTile)->ArgName("cipher")->DenseRange(0, 2);

}  // namespace
