#include "engine/storage/ZazCryptor.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <bit>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <stdexcept>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace storage {

namespace {

// The cryptographic library in a context of our own: the "legacy" provider brings Blowfish,
// the "default" provider AES and MD5 (loading only "legacy" would lose the latter two).
class CryptoLibrary {
 public:
  CryptoLibrary() {
    FContext = OSSL_LIB_CTX_new();
    if (FContext) {
      FDefault = OSSL_PROVIDER_load(FContext, "default");
      FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
      FMd5 = EVP_MD_fetch(FContext, "MD5", nullptr);
      FBlowfish = EVP_CIPHER_fetch(FContext, "BF-ECB", nullptr);
      FAes = EVP_CIPHER_fetch(FContext, "AES-128-ECB", nullptr);
      FBlowfishCbc = EVP_CIPHER_fetch(FContext, "BF-CBC", nullptr);
      FAesCbc = EVP_CIPHER_fetch(FContext, "AES-128-CBC", nullptr);
    }
  }
  ~CryptoLibrary() {
    EVP_CIPHER_free(FAesCbc);
    EVP_CIPHER_free(FBlowfishCbc);
    EVP_CIPHER_free(FAes);
    EVP_CIPHER_free(FBlowfish);
    EVP_MD_free(FMd5);
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    OSSL_LIB_CTX_free(FContext);
  }
  CryptoLibrary(const CryptoLibrary&) = delete;
  CryptoLibrary& operator=(const CryptoLibrary&) = delete;

  const EVP_MD* md5() const { return require(FMd5, "MD5"); }
  const EVP_CIPHER* cipher(const char* name) const {
    if (std::strcmp(name, "BF-ECB") == 0) return require(FBlowfish, name);
    return require(FAes, name);
  }
  // The same algorithm in cipher-block-chaining mode, which chains whole runs of blocks in one
  // library call.
  const EVP_CIPHER* chained(const char* name) const {
    if (std::strcmp(name, "BF-ECB") == 0) return require(FBlowfishCbc, "BF-CBC");
    return require(FAesCbc, "AES-128-CBC");
  }

 private:
  template <typename T>
  static T* require(T* p, const char* name) {
    if (!p) throw Exception(rtl::fromUtf8(std::string("The cryptographic library does not offer ") + name + "."));
    return p;
  }

  OSSL_LIB_CTX* FContext = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
  OSSL_PROVIDER* FLegacy = nullptr;
  EVP_MD* FMd5 = nullptr;
  EVP_CIPHER* FBlowfish = nullptr;
  EVP_CIPHER* FAes = nullptr;
  EVP_CIPHER* FBlowfishCbc = nullptr;
  EVP_CIPHER* FAesCbc = nullptr;
};

CryptoLibrary& cryptoLibrary() {
  static CryptoLibrary library;
  return library;
}

}  // namespace

// The one-block primitive of a block cipher (ECB, no padding) with its key and the
// initial vector of the engine's scheme.
class BlockCipher {
 public:
  BlockCipher(const char* name, const std::uint8_t (&key)[16]) {
    const EVP_CIPHER* algorithm = cryptoLibrary().cipher(name);
    FBlockSize = EVP_CIPHER_get_block_size(algorithm);
    FEncrypt = EVP_CIPHER_CTX_new();
    FDecrypt = EVP_CIPHER_CTX_new();
    FEncryptChained = EVP_CIPHER_CTX_new();
    FDecryptChained = EVP_CIPHER_CTX_new();
    if (!FEncrypt || !FDecrypt || !FEncryptChained || FBlockSize <= 0 || FBlockSize > 16 ||
        EVP_EncryptInit_ex2(FEncrypt, algorithm, key, nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(FDecrypt, algorithm, key, nullptr, nullptr) != 1) {
      free();
      throw Exception(rtl::fromUtf8(std::string("Cannot set up the cipher ") + name + "."));
    }
    EVP_CIPHER_CTX_set_padding(FEncrypt, 0);
    EVP_CIPHER_CTX_set_padding(FDecrypt, 0);
    std::memset(FIv, 0, sizeof FIv);
    encrypt(FIv, FIv, 1);
    const EVP_CIPHER* chainedAlgorithm = cryptoLibrary().chained(name);
    if (!FDecryptChained || EVP_CIPHER_get_block_size(chainedAlgorithm) != FBlockSize ||
        EVP_EncryptInit_ex2(FEncryptChained, chainedAlgorithm, key, FIv, nullptr) != 1 ||
        EVP_DecryptInit_ex2(FDecryptChained, chainedAlgorithm, key, FIv, nullptr) != 1) {
      free();
      throw Exception(rtl::fromUtf8(std::string("Cannot set up the cipher ") + name + "."));
    }
    EVP_CIPHER_CTX_set_padding(FEncryptChained, 0);
    EVP_CIPHER_CTX_set_padding(FDecryptChained, 0);
    std::memcpy(FEncryptChain, FIv, sizeof FIv);
    std::memcpy(FDecryptChain, FIv, sizeof FIv);
  }
  ~BlockCipher() { free(); }
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  int blockSize() const { return FBlockSize; }
  const std::uint8_t* iv() const { return FIv; }

  // Enciphers or deciphers Count whole blocks, each on its own.
  void encrypt(const std::uint8_t* in, std::uint8_t* out, int count) { run(FEncrypt, in, out, count); }
  void decrypt(const std::uint8_t* in, std::uint8_t* out, int count) { run(FDecrypt, in, out, count); }
  // Enciphers Count whole blocks in place, each block combined with the previous ciphertext
  // block (the first with Chain) before it is enciphered. The library's chaining context
  // carries on from its last call; folding the difference between its chaining value and
  // Chain into the first block makes it start from Chain without setting it up again.
  void encryptChained(std::uint8_t* data, int count, const std::uint8_t* chain) {
    for (int j = 0; j < FBlockSize; ++j) data[j] ^= FEncryptChain[j] ^ chain[j];
    run(FEncryptChained, data, data, count);
    std::memcpy(FEncryptChain, data + (count - 1) * FBlockSize, static_cast<std::size_t>(FBlockSize));
  }
  // Deciphers Count whole blocks in place, each deciphered block combined with the previous
  // ciphertext block (the first with Chain), in one library call; the first block is folded
  // as above, after the call.
  void decryptChained(std::uint8_t* data, int count, const std::uint8_t* chain) {
    std::uint8_t last[16];
    std::memcpy(last, data + (count - 1) * FBlockSize, static_cast<std::size_t>(FBlockSize));
    run(FDecryptChained, data, data, count);
    for (int j = 0; j < FBlockSize; ++j) data[j] ^= FDecryptChain[j] ^ chain[j];
    std::memcpy(FDecryptChain, last, static_cast<std::size_t>(FBlockSize));
  }

 private:
  void run(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, int count) {
    int outLength = 0;
    if (EVP_CipherUpdate(ctx, out, &outLength, in, count * FBlockSize) != 1 || outLength != count * FBlockSize)
      throw Exception(u"The cipher failed.");
  }
  void free() {
    EVP_CIPHER_CTX_free(FEncrypt);
    EVP_CIPHER_CTX_free(FDecrypt);
    EVP_CIPHER_CTX_free(FEncryptChained);
    EVP_CIPHER_CTX_free(FDecryptChained);
    FEncrypt = FDecrypt = FEncryptChained = FDecryptChained = nullptr;
  }

  EVP_CIPHER_CTX* FEncrypt = nullptr;
  EVP_CIPHER_CTX* FDecrypt = nullptr;
  EVP_CIPHER_CTX* FEncryptChained = nullptr;
  EVP_CIPHER_CTX* FDecryptChained = nullptr;
  int FBlockSize = 0;
  std::uint8_t FIv[16];
  // The chaining values the two chained contexts hold: their last ciphertext block.
  std::uint8_t FEncryptChain[16];
  std::uint8_t FDecryptChain[16];
};

}  // namespace storage

// --- No encryption -------------------------------------------------------------------------

void TVuvNoEncryption::EncryptBlock(void*, std::int32_t) {}
void TVuvNoEncryption::DecryptBlock(void*, std::int32_t) {}

// --- Fast cipher ---------------------------------------------------------------------------

namespace {

// The constants of the Fast cipher's three passes: a and b drive the two state words,
// x and y scramble them when the low byte of L has even parity.
struct FastPass {
  std::uint16_t a, b, x, y;
};
constexpr FastPass kFastPassA{0x80B5, 0xA14D, 0x7583, 0xC941};
constexpr FastPass kFastPassB{0x6831, 0xE397, 0x59A7, 0x36D1};
constexpr FastPass kFastPassC{0x2F59, 0x82C3, 0x309D, 0x26B8};

template <bool Encipher, bool Backwards>
void fastPass(std::uint8_t* data, std::int64_t size, std::uint32_t key, const FastPass& k) {
  // The two 16-bit state words live in 32-bit registers; every step keeps them below 2^16.
  std::uint32_t L = key & 0xFFFF;
  std::uint32_t H = key >> 16;
  // Local copies: the byte stores could alias the constants, which would reload them.
  const std::uint32_t a = k.a, b = k.b, x = k.x, y = k.y;
  for (std::int64_t n = 0; n < size; ++n) {
    std::uint8_t& byte = data[Backwards ? size - 1 - n : n];
    H += a;
    const std::uint32_t c1 = H >> 16;  // carry out of H + a
    H &= 0xFFFF;
    L = (L + b + c1) & 0xFFFF;
    const std::uint32_t c2 = L >> 15;  // bit shifted out of L
    const std::uint32_t c3 = H & 1;    // bit shifted out of H
    // L shifted left has a clear lowest bit, so adding c3 to its low byte never carries.
    L = ((L << 1) & 0xFFFF) | c3;
    H = (H >> 1) | (c2 << 15);
    if (!__builtin_parity(L & 0xFF)) {
      // Even parity: scramble with x and y, exchange the low byte of H with the high byte of
      // L, rotate H right by one bit.
      L ^= x;
      H ^= y;
      const std::uint32_t hLow = H & 0xFF;
      H = (H & 0xFF00) | (L >> 8);
      L = (L & 0x00FF) | (hLow << 8);
      H = ((H >> 1) | (H << 15)) & 0xFFFF;
    }
    std::uint32_t hh = H >> 8;
    std::uint32_t ll = L & 0xFF;
    if (Encipher) {
      byte = static_cast<std::uint8_t>(byte + hh);
      ll ^= byte;
    } else {
      ll ^= byte;
      byte = static_cast<std::uint8_t>(byte - hh);
    }
    hh ^= ll;
    L = (L & 0xFF00) | ll;
    H = (H & 0x00FF) | (hh << 8);
  }
}

}  // namespace

// The whole buffer is processed, whatever its size (never only the size modulo 65536, which
// would leave the rest of a large buffer in plain text).
void TVuvFastEncryption::EncryptBlock(void* Data, std::int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<std::uint8_t*>(Data);
  const auto key = static_cast<std::uint32_t>(FKey);
  fastPass<true, false>(p, Size, key, kFastPassA);
  fastPass<true, true>(p, Size, key, kFastPassB);
  fastPass<true, false>(p, Size, key, kFastPassC);
}

void TVuvFastEncryption::DecryptBlock(void* Data, std::int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<std::uint8_t*>(Data);
  const auto key = static_cast<std::uint32_t>(FKey);
  fastPass<false, false>(p, Size, key, kFastPassC);
  fastPass<false, true>(p, Size, key, kFastPassB);
  fastPass<false, false>(p, Size, key, kFastPassA);
}

// --- Block ciphers ---------------------------------------------------------------------------

TVuvDCPEncryption::TVuvDCPEncryption(const char* Name, const String& PassPhrase) {
  std::uint8_t key[16];
  Md5OfPassphrase(PassPhrase, key);
  FCipher = std::make_unique<storage::BlockCipher>(Name, key);
}

TVuvDCPEncryption::~TVuvDCPEncryption() = default;

void TVuvDCPEncryption::EncryptBlock(void* Data, std::int32_t Size) {
  if (Size <= 0) return;
  storage::BlockCipher& c = *FCipher;
  const int bs = c.blockSize();
  auto* p = static_cast<std::uint8_t*>(Data);
  std::uint8_t chain[16];
  std::memcpy(chain, c.iv(), static_cast<std::size_t>(bs));
  // Whole blocks are chained by the library in runs of up to 1 MB (its length is an int).
  std::int32_t whole = Size / bs;
  while (whole > 0) {
    const int n = whole < (1 << 20) / bs ? whole : (1 << 20) / bs;
    c.encryptChained(p, n, chain);
    p += n * bs;
    std::memcpy(chain, p - bs, static_cast<std::size_t>(bs));
    whole -= n;
  }
  if (const int rest = Size % bs) {
    std::uint8_t stream[16];
    c.encrypt(chain, stream, 1);
    for (int j = 0; j < rest; ++j) p[j] ^= stream[j];
  }
}

void TVuvDCPEncryption::DecryptBlock(void* Data, std::int32_t Size) {
  if (Size <= 0) return;
  storage::BlockCipher& c = *FCipher;
  const int bs = c.blockSize();
  auto* p = static_cast<std::uint8_t*>(Data);
  std::uint8_t chain[16];
  std::memcpy(chain, c.iv(), static_cast<std::size_t>(bs));
  std::int32_t whole = Size / bs;
  while (whole > 0) {
    const int n = whole < (1 << 20) / bs ? whole : (1 << 20) / bs;
    std::uint8_t next[16];
    std::memcpy(next, p + (n - 1) * bs, static_cast<std::size_t>(bs));
    c.decryptChained(p, n, chain);
    std::memcpy(chain, next, static_cast<std::size_t>(bs));
    p += n * bs;
    whole -= n;
  }
  // A trailing part of a block: XOR with the encryption of the last ciphertext block.
  if (const int rest = Size % bs) {
    std::uint8_t stream[16];
    c.encrypt(chain, stream, 1);
    for (int j = 0; j < rest; ++j) p[j] ^= stream[j];
  }
}

TVuvBlowfishEncryption::TVuvBlowfishEncryption(const String& PassPhrase) : TVuvDCPEncryption("BF-ECB", PassPhrase) {}

TVuvRijndaelEncryption::TVuvRijndaelEncryption(const String& PassPhrase)
    : TVuvDCPEncryption("AES-128-ECB", PassPhrase) {}

// --- Shared routines ---------------------------------------------------------------------------

std::int32_t HashPassphrase(const String& Text) {
  std::uint32_t acc = 0x3C0570EA;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const std::uint32_t unit = Text[i];
    acc += (i % 2 == 0) ? (unit << 16) : unit;  // 1-based odd positions add the unit shifted
    acc = std::rotr(acc, 8);
  }
  return static_cast<std::int32_t>(acc);
}

bool WarmUpCiphers() {
  { TVuvBlowfishEncryption blowfish(u"warm-up"); }
  std::uint8_t digest[16];
  Md5OfPassphrase(u"warm-up", digest);
  std::array<std::uint8_t, 1000> data{}, original{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  original = data;
  TVuvFastEncryption fast(HashPassphrase(u"warm-up"));
  fast.EncryptBlock(data.data(), static_cast<std::int32_t>(data.size()));
  const bool changed = data != original;
  fast.DecryptBlock(data.data(), static_cast<std::int32_t>(data.size()));
  return changed && data == original;
}

void Md5OfPassphrase(const String& Text, std::uint8_t (&Digest)[16]) {
  std::string bytes;
  bytes.reserve(Text.size() * 2);
  for (char16_t u : Text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), Digest, &length, storage::cryptoLibrary().md5(), nullptr) != 1 ||
      length != 16)
    throw Exception(u"The MD5 digest failed.");
}

String ScramblePassword(const String& Text) {
  String r(Text.rbegin(), Text.rend());
  for (auto& c : r) c = static_cast<char16_t>(~c);
  return r;
}

AnsiString ScrambleAnsiPassword(const AnsiString& Text) {
  AnsiString r(Text.rbegin(), Text.rend());
  for (auto& c : r) c = static_cast<char>(~static_cast<unsigned char>(c));
  return r;
}

// --- ZazCryptor --------------------------------------------------------------------------------

namespace {

// The text after the last ";" (the whole text without one).
String afterLastSemicolon(const String& s) {
  const auto pos = s.rfind(u';');
  return pos == String::npos ? s : s.substr(pos + 1);
}

// A 32-bit integer in decimal (optionally signed, leading blanks allowed) or hexadecimal
// with "$" or "0x".
bool parseInt32(const String& s, std::int32_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    v = v * base + d;
    if (v > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return false;
  }
  if (base == 16) {
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (negative) value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    return true;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFLL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

String upperCase(const String& s) {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  String r(s);
  for (auto& c : r) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const wint_t u = loc ? towupper_l(c, loc) : static_cast<wint_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
    if (u <= 0xFFFF) c = static_cast<char16_t>(u);
  }
  return r;
}

}  // namespace

std::unique_ptr<TVuvEncryption> ZazCryptor::CreateEncryption() const {
  if (FEncryptionMethod != emNone && FKey.empty()) return nullptr;
  switch (FEncryptionMethod) {
    case emNone:
    case emProtection:
      return std::make_unique<TVuvNoEncryption>();
    case emClassic1: {
      std::int32_t key;
      if (!parseInt32(afterLastSemicolon(FKey), key)) return nullptr;
      return std::make_unique<TVuvFastEncryption>(key);
    }
    case emClassic5:
      return std::make_unique<TVuvFastEncryption>(HashPassphrase(afterLastSemicolon(FKey)));
    case emFast:
      return std::make_unique<TVuvFastEncryption>(HashPassphrase(FKey));
    case emBlowfish:
      return std::make_unique<TVuvBlowfishEncryption>(FKey);
    case emRijndael:
      return std::make_unique<TVuvRijndaelEncryption>(FKey);
  }
  return nullptr;
}

bool ZazCryptor::Initialize() {
  if (FEncryptionMethod != emNone && FKey.empty()) return false;
  FEncryption = CreateEncryption();
  return FEncryption != nullptr;
}

void ZazCryptor::Reset() { FEncryption.reset(); }

bool ZazCryptor::CanBeClassic() const { return FKey.find(u';') != String::npos; }

String ZazCryptor::Password() const {
  switch (FEncryptionMethod) {
    case emClassic1: {
      const auto pos = FKey.rfind(u';');
      if (pos == String::npos) throw Exception(u"Invalid Key");
      return upperCase(FKey.substr(0, pos)).substr(0, 10);
    }
    case emProtection:
      return FKey.substr(0, 10);
    default:
      return String();
  }
}

bool ZazCryptor::IsCorrectEncryption(TVuvEncryption* Encryption) const {
  if (!FEncryption || !Encryption) return false;
  std::int32_t values[1000];
  for (std::int32_t i = 0; i < 1000; ++i) values[i] = i;
  std::uint8_t buffer[4000];
  std::memcpy(buffer, values, sizeof buffer);  // little-endian Int32 values 0 to 999
  FEncryption->EncryptBlock(buffer, sizeof buffer);
  Encryption->DecryptBlock(buffer, sizeof buffer);
  return std::memcmp(buffer, values, sizeof buffer) == 0;
}
