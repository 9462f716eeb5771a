#pragma once
// Table encryption: the cipher objects that encipher and decipher a block of bytes in place,
// and the cryptor that a table owns to choose the method and make its cipher from a
// passphrase.
//
// Four ciphers exist: none, the engine's own Fast cipher keyed by a 32-bit number, Blowfish
// and AES-128, the last two keyed by the MD5 digest of the passphrase's UTF-16LE code
// units. Every call enciphers its buffer on its own: the block ciphers start each call from
// the same initial vector (the encryption of a zero block), chain whole blocks in CBC mode
// and XOR a trailing partial block with the encryption of the last chaining value, so a
// tile, a block or a record deciphers alone and equal buffers give equal ciphertexts.

#include <cstdint>
#include <memory>

#include "engine/storage/VuvCommonTypes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/RtlString.h"

// Enciphers and deciphers blocks of bytes in place. One object serves one call at a time.
class TVuvEncryption : public TObject {
 public:
  virtual void EncryptBlock(void* Data, std::int32_t Size) = 0;
  virtual void DecryptBlock(void* Data, std::int32_t Size) = 0;
};

// Leaves the data as they are (no encryption, or password protection only).
class TVuvNoEncryption : public TVuvEncryption {
 public:
  void EncryptBlock(void* Data, std::int32_t Size) override;
  void DecryptBlock(void* Data, std::int32_t Size) override;
};

// The engine's own byte cipher keyed by a 32-bit number: three passes over the buffer
// (forwards, backwards, forwards), each driven by two 16-bit state words.
class TVuvFastEncryption : public TVuvEncryption {
 public:
  explicit TVuvFastEncryption(std::int32_t Key) : FKey(Key) {}
  void EncryptBlock(void* Data, std::int32_t Size) override;
  void DecryptBlock(void* Data, std::int32_t Size) override;
  std::int32_t Key() const { return FKey; }

 private:
  std::int32_t FKey;
};

namespace storage {
class BlockCipher;
}

// A standard block cipher in the engine's chaining scheme (see the top of this file).
class TVuvDCPEncryption : public TVuvEncryption {
 public:
  ~TVuvDCPEncryption() override;
  void EncryptBlock(void* Data, std::int32_t Size) override;
  void DecryptBlock(void* Data, std::int32_t Size) override;

 protected:
  // Name is the cipher's one-block (ECB) algorithm of the cryptographic library.
  TVuvDCPEncryption(const char* Name, const String& PassPhrase);

 private:
  std::unique_ptr<storage::BlockCipher> FCipher;
};

class TVuvBlowfishEncryption : public TVuvDCPEncryption {
 public:
  explicit TVuvBlowfishEncryption(const String& PassPhrase);
};

class TVuvRijndaelEncryption : public TVuvDCPEncryption {
 public:
  explicit TVuvRijndaelEncryption(const String& PassPhrase);
};

// A table's choice of encryption method and passphrase, and the cipher made from them.
class ZazCryptor : public TObject {
 public:
  ZazCryptor() = default;
  ZazCryptor(const ZazCryptor&) = delete;
  ZazCryptor& operator=(const ZazCryptor&) = delete;
  ZazCryptor(ZazCryptor&&) = default;
  ZazCryptor& operator=(ZazCryptor&&) = default;

  ZazEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(ZazEncryptionMethod Value) { FEncryptionMethod = Value; }
  const String& Key() const { return FKey; }
  void SetKey(const String& Value) { FKey = Value; }
  // The cipher made by Initialize; none before.
  TVuvEncryption* Encryption() const { return FEncryption.get(); }

  // A new cipher for method and key, or none when the key is missing or unusable.
  std::unique_ptr<TVuvEncryption> CreateEncryption() const;
  // Makes the cryptor's cipher; false when the method needs a key and there is none, or
  // no cipher could be made.
  bool Initialize();
  // Frees the cipher.
  void Reset();
  // The key has the form password;number or password;text.
  bool CanBeClassic() const;
  // The password a protected table stores in its header (raises "Invalid Key" for a classic
  // key without ";").
  String Password() const;
  // Whether Encryption deciphers what this cryptor's cipher enciphers.
  bool IsCorrectEncryption(TVuvEncryption* Encryption) const;

 private:
  ZazEncryptionMethod FEncryptionMethod = emNone;
  String FKey;
  std::unique_ptr<TVuvEncryption> FEncryption;
};

// Start-up: makes and frees a Blowfish cipher, digests a text with MD5 and runs the Fast
// cipher over 1000 bytes and back with a fixed key, so that the cryptographic library and
// its providers are loaded before the first table needs them. Nothing is kept. True when the
// Fast cipher gave the bytes back.
bool WarmUpCiphers();

// The 32-bit hash of a passphrase that keys the Fast cipher.
std::int32_t HashPassphrase(const String& Text);
// The MD5 digest of the text's UTF-16LE code units.
void Md5OfPassphrase(const String& Text, std::uint8_t (&Digest)[16]);
// The stored form of a password: reversed, every character complemented; its own inverse.
String ScramblePassword(const String& Text);
AnsiString ScrambleAnsiPassword(const AnsiString& Text);
