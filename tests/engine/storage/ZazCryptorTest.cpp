/*
 * Checks the ciphers for stored data and the class that picks one from a method and a key. A
 * passphrase is turned into a key by an MD5 digest for the block ciphers or a 32-bit hash for the
 * fast cipher, and a cipher object then changes a buffer in place without changing its length.
 * Fixed vectors pin the bytes, a reference built directly on OpenSSL confirms them for many sizes,
 * and round trips cover deciphering. A change that breaks the pinned bytes would make data
 * enciphered earlier unreadable. The last tests cover key parsing, cipher comparison and password
 * scrambling.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "engine/storage/ZazCryptor.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Reads two digits per byte, so a stray last digit is dropped without notice; the expected strings
// must have an even length.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The pattern gives 3, 10, 17 and so on, wrapping at 256. The fixed ciphertexts below were made
// from these bytes, so changing the formula invalidates them.
std::vector<std::uint8_t> samplePlain(size_t n) {
  std::vector<std::uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return p;
}

TEST(ZazCryptor, HashPassphraseGivesThePublishedValues) {
  EXPECT_EQ(static_cast<std::uint32_t>(HashPassphrase(u"")), 0x3C0570EAu);
  EXPECT_EQ(static_cast<std::uint32_t>(HashPassphrase(u"abc")), 0x66D34D3Cu);
}

// The digest covers the UTF-16 code units with the low byte first: "abc" goes in as the six bytes
// 61 00 62 00 63 00, so the result differs from the MD5 of the three ASCII letters.
TEST(ZazCryptor, Md5OfPassphraseDigestsUtf16LittleEndian) {
  std::uint8_t d[16];
  Md5OfPassphrase(u"abc", d);
  EXPECT_EQ(std::vector<std::uint8_t>(d, d + 16), fromHex("ce1473cf80c6b3fda8e3dfc006adc315"));
  Md5OfPassphrase(u"", d);
  EXPECT_EQ(std::vector<std::uint8_t>(d, d + 16), fromHex("d41d8cd98f00b204e9800998ecf8427e"));
}

// Vectors computed once with the command-line tool of the cryptographic library: standard
// CBC over the whole blocks with the encryption of a zero block as initial vector, and the
// tail XORed with the encryption of the last ciphertext block. Key: MD5 of the passphrase's
// UTF-16LE code units (cf12e67ec7a9336f0bc43239b472d9e0 for "Titok-123 ő").
TEST(ZazCryptor, BlockCiphersMatchKnownAnswers) {
  const String phrase = u"Titok-123 ő";
  // The sizes reach the different paths. 5 is shorter than a block of either cipher, so it is all
  // tail. 20 is one AES block or two Blowfish blocks plus 4 bytes, and 37 leaves 5 bytes over for
  // both. The first 16 bytes of the longer two agree, as whole blocks do not depend on the total
  // size.
  const struct {
    size_t size;
    const char* aes;
    const char* blowfish;
  } cases[] = {
      {5, "75e165e2f0", "41ec717648"},
      {20, "dc2d24df015e7ac2ee8c3269319d91f9add7e22f", "eb0c2f45623e3a64978e006666bfd2b31a29798b"},
      {37, "dc2d24df015e7ac2ee8c3269319d91f99381f081d99e2153ac3e1b155e26fde70b633638a6",
       "eb0c2f45623e3a64978e006666bfd2b35af165c1f4c4e80a79c6a5d39f4d2190101915b910"},
  };
  TVuvRijndaelEncryption aes(phrase);
  TVuvBlowfishEncryption blowfish(phrase);
  for (const auto& c : cases) {
    for (auto [cipher, expected] : {std::pair<TVuvEncryption*, const char*>{&aes, c.aes}, {&blowfish, c.blowfish}}) {
      const auto plain = samplePlain(c.size);
      auto data = plain;
      cipher->EncryptBlock(data.data(), static_cast<std::int32_t>(data.size()));
      EXPECT_EQ(data, fromHex(expected)) << c.size;
      // A second call starts again from the initial vector.
      auto again = plain;
      cipher->EncryptBlock(again.data(), static_cast<std::int32_t>(again.size()));
      EXPECT_EQ(again, data);
      // Deciphering follows two encipherings on the same object, so it would fail if either had
      // left chaining state behind.
      cipher->DecryptBlock(data.data(), static_cast<std::int32_t>(data.size()));
      EXPECT_EQ(data, plain) << c.size;
    }
  }
}

// The block-cipher scheme computed from scratch for one buffer with fresh library contexts:
// the initial vector is the encryption of a zero block, the whole blocks are the library's
// CBC from it, a tail is XORed with the encryption of the last ciphertext block.
std::vector<std::uint8_t> referenceCiphertext(const char* Ecb, const char* Cbc, const String& Phrase,
                                              std::vector<std::uint8_t> Data) {
  // A private library context keeps the reference apart from whatever the tested classes have set
  // up. Blowfish lives in OpenSSL's legacy provider, and once a provider is loaded explicitly the
  // default one is no longer loaded by itself, so both are named.
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
  EVP_CIPHER* ecb = EVP_CIPHER_fetch(lib, Ecb, nullptr);
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(lib, Cbc, nullptr);
  std::uint8_t key[16];
  Md5OfPassphrase(Phrase, key);
  // 16 for AES and 8 for Blowfish. The buffers below have 16 bytes to suit either, and Blowfish
  // uses the first half.
  const int bs = EVP_CIPHER_get_block_size(ecb);
  // Enciphers exactly one block with a new context. Input and output may be the same buffer, which
  // the call for the initial vector makes use of.
  auto block = [&](const std::uint8_t* in, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, ecb, key, nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, out, &n, in, bs);
    EVP_CIPHER_CTX_free(ctx);
  };
  std::uint8_t iv[16] = {}, chain[16];
  block(iv, iv);
  // Covers buffers shorter than one block: with no ciphertext block to chain from, the tail is
  // masked with the encryption of the initial vector.
  std::memcpy(chain, iv, sizeof chain);
  // The division drops the remainder, so 37 bytes give 32 for either block size and leave a tail
  // of 5.
  const int whole = static_cast<int>(Data.size()) / bs * bs;
  if (whole > 0) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cbc, key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, Data.data(), &n, Data.data(), whole);
    EVP_CIPHER_CTX_free(ctx);
    // Keeps the last ciphertext block as the source of the tail's mask. For 37 bytes under AES
    // these are bytes 16 to 31.
    std::memcpy(chain, Data.data() + whole - bs, static_cast<std::size_t>(bs));
  }
  std::uint8_t stream[16];
  block(chain, stream);
  // The tail is shorter than a block, so the index into stream stays below the block size. When
  // the size is an exact multiple the loop does nothing.
  for (std::size_t j = static_cast<std::size_t>(whole); j < Data.size(); ++j) Data[j] ^= stream[j - whole];
  // Release runs from the inside out: the fetched ciphers, then the providers they came from, then
  // the library context that owns both.
  EVP_CIPHER_free(cbc);
  EVP_CIPHER_free(ecb);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(def);
  OSSL_LIB_CTX_free(lib);
  return Data;
}

// One cipher object serves calls of every size in any order (tiles, records, buffers longer
// than one library run, tails of a block): each call gives what the scheme gives for that
// buffer alone, enciphering and deciphering alike.
TEST(ZazCryptor, BlockCiphersGiveTheSchemesBytesForEveryCallInAnyOrder) {
  const String phrase = u"Titok-123 ő";
  TVuvRijndaelEncryption aes(phrase);
  TVuvBlowfishEncryption blowfish(phrase);
  const struct {
    TVuvEncryption* cipher;
    const char *ecb, *cbc;
  } ciphers[] = {{&aes, "AES-128-ECB", "AES-128-CBC"}, {&blowfish, "BF-ECB", "BF-CBC"}};
  // A fixed seed makes the buffers the same in each run, so a failure can be repeated.
  std::mt19937 rng(33);
  for (const auto& k : ciphers) {
    SCOPED_TRACE(k.cbc);
    // 8192 comes twice so that the same size is tried again after others have used the object.
    // 2100007 is just over two mebibytes and ends in a 7-byte tail for both ciphers; 1048576 + 24
    // leaves 8 bytes over for AES but none for Blowfish.
    for (const int size : {8192, 200, 37, 2100007, 16, 5, 8192, 196, 1048576 + 24}) {
      std::vector<std::uint8_t> plain(static_cast<std::size_t>(size));
      for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
      const auto expected = referenceCiphertext(k.ecb, k.cbc, phrase, plain);
      auto data = plain;
      k.cipher->EncryptBlock(data.data(), size);
      EXPECT_EQ(data, expected) << size;
      k.cipher->DecryptBlock(data.data(), size);
      EXPECT_EQ(data, plain) << size;
      // Deciphering twice in a row (the page cache reads tile after tile).
      auto again = expected;
      k.cipher->DecryptBlock(again.data(), size);
      EXPECT_EQ(again, plain) << size;
    }
  }
}

TEST(ZazCryptor, BlockCiphersRoundTripTilesAndOddSizes) {
  TVuvRijndaelEncryption aes(u"jelszó");
  TVuvBlowfishEncryption blowfish(u"jelszó");
  std::mt19937 rng(7);
  for (int size : {1, 7, 8, 15, 16, 17, 4000, 8192, 8195, 20000, 2100007}) {
    std::vector<std::uint8_t> plain(static_cast<size_t>(size));
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    for (TVuvEncryption* cipher : {static_cast<TVuvEncryption*>(&aes), static_cast<TVuvEncryption*>(&blowfish)}) {
      auto data = plain;
      cipher->EncryptBlock(data.data(), size);
      // Holds for one byte too, because that byte's mask depends on the passphrase alone. Another
      // passphrase could have a mask starting with 0, a chance of 1 in 256, and then size 1 would
      // fail here.
      EXPECT_NE(data, plain) << size;
      cipher->DecryptBlock(data.data(), size);
      EXPECT_EQ(data, plain) << size;
    }
  }
}

TEST(ZazCryptor, FastCipherRoundTripsRandomSizesAndKeys) {
  std::mt19937 rng(12345);
  // The sizes cluster around 65536 and its double, where a buffer just fits, or spills over by a
  // single byte.
  std::vector<int> sizes = {1, 2, 65535, 65536, 65537, 131072, 200000};
  for (int i = 0; i < 25; ++i) sizes.push_back(1 + static_cast<int>(rng() % 200000));
  for (int size : sizes) {
    // The cast uses the full 32 bits, so negative keys are tried as well.
    TVuvFastEncryption fast(static_cast<std::int32_t>(rng()));
    std::vector<std::uint8_t> plain(static_cast<size_t>(size));
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    auto data = plain;
    fast.EncryptBlock(data.data(), size);
    // A very short buffer can come out unchanged by chance under a random key, so the difference
    // is asked for just above 8 bytes.
    if (size > 8) {
      EXPECT_NE(data, plain) << size;
    }
    fast.DecryptBlock(data.data(), size);
    ASSERT_EQ(data, plain) << size;
  }
}

TEST(ZazCryptor, FastCipherEnciphersTheWholeOfALargeBuffer) {
  // Bytes beyond the first 65536 are enciphered too, never left in plain text.
  std::vector<std::uint8_t> data(70000, 0);
  TVuvFastEncryption fast(0x1234567);
  fast.EncryptBlock(data.data(), static_cast<std::int32_t>(data.size()));
  // The range checked has 70000 - 65536 = 4464 bytes. Random output would hold about 17 zeros, an
  // untouched tail 4464, so the limit of 100 separates the two clearly.
  int zeros = 0;
  for (size_t i = 65536; i < data.size(); ++i) zeros += data[i] == 0;
  EXPECT_LT(zeros, 100);  // about 1 in 256 by chance, never the whole tail
}

TEST(ZazCryptor, FastCipherFormatIsPinned) {
  // Generated once with the cipher's constants; a change of them or of the passes shows here.
  auto data = samplePlain(16);
  // The hash of this passphrase is pinned by its own test, so a failure here alone points to the
  // cipher rather than to the key.
  TVuvFastEncryption fast(HashPassphrase(u"abc"));
  fast.EncryptBlock(data.data(), 16);
  EXPECT_EQ(data, fromHex("12c772cd485f356abc80b4f98d90e9ad"));
  fast.DecryptBlock(data.data(), 16);
  EXPECT_EQ(data, samplePlain(16));
}

// Initialize is left to the caller. CreateEncryption and Password work without it, while the
// comparison tests call it first.
ZazCryptor makeCryptor(ZazEncryptionMethod method, const String& key) {
  ZazCryptor c;
  c.SetEncryptionMethod(method);
  c.SetKey(key);
  return c;
}

// The method decides how the key text is read. emClassic1 takes the number after the last
// semicolon, or the whole text if there is none, and makes no cipher when it is not a number, as
// with 12x. emClassic5 hashes the part after the semicolon, and emFast hashes the whole text,
// semicolon included.
TEST(ZazCryptor, CreateEncryptionByMethod) {
  struct Case {
    ZazEncryptionMethod method;
    String key;
    bool made;
    std::int32_t fastKey;  // for the Fast cipher, else 0
  };
  const Case cases[] = {
      {emNone, u"", true, 0},
      {emProtection, u"", false, 0},
      {emProtection, u"pw", true, 0},
      {emClassic1, u"pass;12345", true, 12345},
      {emClassic1, u"a;b;-77", true, -77},
      {emClassic1, u"pass;12x", false, 0},
      {emClassic1, u"99", true, 99},
      {emClassic5, u"pass;secret", true, HashPassphrase(u"secret")},
      {emClassic5, u"secret", true, HashPassphrase(u"secret")},
      {emFast, u"pass;secret", true, HashPassphrase(u"pass;secret")},
      {emBlowfish, u"x", true, 0},
      {emRijndael, u"", false, 0},
  };
  for (const auto& c : cases) {
    ZazCryptor cryptor = makeCryptor(c.method, c.key);
    auto e = cryptor.CreateEncryption();
    EXPECT_EQ(e != nullptr, c.made) << int(c.method) << " " << rtl::toUtf8(c.key);
    // Initialize must report success in exactly the cases where a cipher can be made.
    EXPECT_EQ(cryptor.Initialize(), c.made);
    if (c.fastKey != 0) {
      auto* fast = dynamic_cast<TVuvFastEncryption*>(e.get());
      // An assertion that stops the test, since the next line uses the pointer.
      ASSERT_NE(fast, nullptr);
      EXPECT_EQ(fast->Key(), c.fastKey);
    }
  }
  EXPECT_NE(dynamic_cast<TVuvBlowfishEncryption*>(makeCryptor(emBlowfish, u"k").CreateEncryption().get()), nullptr);
  EXPECT_NE(dynamic_cast<TVuvRijndaelEncryption*>(makeCryptor(emRijndael, u"k").CreateEncryption().get()), nullptr);
  // emProtection requires a key but builds TVuvNoEncryption: the key serves as the password and
  // does not encipher anything.
  EXPECT_NE(dynamic_cast<TVuvNoEncryption*>(makeCryptor(emProtection, u"k").CreateEncryption().get()), nullptr);
}

// Classic keys hold the password before the last semicolon; it is put in upper case and cut to 10
// characters, so "jelszó;hosszú" becomes "JELSZÓ;HOS". emProtection uses the key itself with the
// same limit and keeps its case. A classic key without a semicolon raises an error here, although
// emClassic1 accepts "99" for making a cipher.
TEST(ZazCryptor, PasswordAndClassicKeys) {
  EXPECT_EQ(makeCryptor(emClassic1, u"jelszó;hosszú;42").Password(), u"JELSZÓ;HOS");
  EXPECT_EQ(makeCryptor(emClassic1, u"ab;1").Password(), u"AB");
  EXPECT_EQ(makeCryptor(emProtection, u"abcdefghijklm").Password(), u"abcdefghij");
  EXPECT_EQ(makeCryptor(emFast, u"abc;1").Password(), u"");
  try {
    (void)makeCryptor(emClassic1, u"nosemicolon").Password();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid Key");
  }
  // The answer depends on the semicolon in the key and not on the method, which is emNone in both
  // checks.
  EXPECT_TRUE(makeCryptor(emNone, u"a;b").CanBeClassic());
  EXPECT_FALSE(makeCryptor(emNone, u"ab").CanBeClassic());
}

TEST(ZazCryptor, IsCorrectEncryptionComparesCiphers) {
  ZazCryptor mine = makeCryptor(emFast, u"titok");
  ASSERT_TRUE(mine.Initialize());
  // The two ciphers are separate objects, so a match means the same kind and the same key, not the
  // same pointer.
  EXPECT_TRUE(mine.IsCorrectEncryption(makeCryptor(emFast, u"titok").CreateEncryption().get()));
  EXPECT_FALSE(mine.IsCorrectEncryption(makeCryptor(emFast, u"titok2").CreateEncryption().get()));
  EXPECT_FALSE(mine.IsCorrectEncryption(makeCryptor(emBlowfish, u"titok").CreateEncryption().get()));
  ZazCryptor aes = makeCryptor(emRijndael, u"titok");
  ASSERT_TRUE(aes.Initialize());
  EXPECT_TRUE(aes.IsCorrectEncryption(makeCryptor(emRijndael, u"titok").CreateEncryption().get()));
  EXPECT_FALSE(aes.IsCorrectEncryption(makeCryptor(emNone, u"").CreateEncryption().get()));
  aes.Reset();
  EXPECT_EQ(aes.Encryption(), nullptr);
}

// Scrambling reverses the text and inverts the bits of each character, so applying it twice
// restores the original. 'A' is 0x0041, becomes 0xFFBE and moves from first place to last.
TEST(ZazCryptor, ScrambledPasswordsRestoreThemselves) {
  EXPECT_EQ(ScramblePassword(u""), u"");
  const String s = ScramblePassword(u"Ab1ő");
  EXPECT_EQ(s.size(), 4u);
  // The inversion is done on an int after promotion, so the cast back to 16 bits is needed for the
  // comparison to match.
  EXPECT_EQ(s[0], static_cast<char16_t>(~u'ő'));
  EXPECT_EQ(s[3], static_cast<char16_t>(~u'A'));
  EXPECT_EQ(ScramblePassword(s), u"Ab1ő");
  const AnsiString a = ScrambleAnsiPassword("Abc");
  EXPECT_EQ(static_cast<unsigned char>(a[0]), 0xFFu - 'c');
  EXPECT_EQ(ScrambleAnsiPassword(a), "Abc");
}

}  // namespace

TEST(ZazCryptor, WarmingUpTheCiphersRunsTheFastCipherForwardAndBack) {
  EXPECT_TRUE(WarmUpCiphers());
  EXPECT_TRUE(WarmUpCiphers()) << "it keeps nothing, so it runs again the same";
}
