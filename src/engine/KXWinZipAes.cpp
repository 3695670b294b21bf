// WinZip AES primitives on OpenSSL libcrypto.
#include "KXWinZipAes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "KXException.h"

TKXWinZipAesKeys DeriveWinZipAesKeys(std::string_view password, const uint8_t* salt) {
  if (password.size() > WinZipAesMaxPassword)
    throw EKXException("Das Kennwort ist länger als 128 Zeichen");
  // One derivation yields everything: bytes 0-31 the encryption key, 32-63 the MAC key, 64-65 the
  // verifier. The salt must point to WinZipAesSaltSize readable bytes.
  uint8_t derived[66];
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                             WinZipAesSaltSize, 1000, sizeof derived, derived) != 1)
    throw EKXException("Schlüsselableitung fehlgeschlagen");
  TKXWinZipAesKeys keys;
  std::copy(derived, derived + 32, keys.EncryptionKey.begin());
  std::copy(derived + 32, derived + 64, keys.MacKey.begin());
  std::copy(derived + 64, derived + 66, keys.Verifier.begin());
  return keys;
}

TKXAesCtr::TKXAesCtr(const std::array<uint8_t, 32>& key) : FContext(EVP_CIPHER_CTX_new()) {
  // ECB encrypts single counter blocks here. OpenSSL's own CTR mode counts big-endian and would
  // give a different key stream from the second block on, or sooner.
  if (!FContext ||
      EVP_EncryptInit_ex(FContext, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1)
    throw EKXException("AES nicht verfügbar");
  EVP_CIPHER_CTX_set_padding(FContext, 0);
}

TKXAesCtr::~TKXAesCtr() {
  EVP_CIPHER_CTX_free(FContext);
}

void TKXAesCtr::Reset() {
  FCounter.fill(0);
  // 16 means the key stream is used up, so the next byte makes a fresh block, with counter 1. The
  // key stays set.
  FUsed = 16;
}

// The position carries over between calls: after 10 bytes, another 10 use the last 6 of the first
// block and 4 of the second.
void TKXAesCtr::Apply(uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (FUsed == 16) {
      // Carries into the next byte only when one wraps to zero: FF 00 becomes 00 01.
      for (int k = 0; k < 8 && ++FCounter[k] == 0; ++k) {
      }
      int produced = 0;
      EVP_EncryptUpdate(FContext, FKeyStream.data(), &produced, FCounter.data(), 16);
      FUsed = 0;
    }
    data[i] ^= FKeyStream[FUsed++];
  }
}

TKXHmacSha1::TKXHmacSha1(const std::array<uint8_t, 32>& key) : FKey(key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac) FContext = EVP_MAC_CTX_new(mac);
  // The context holds its own reference to the algorithm, so this one can go at once.
  EVP_MAC_free(mac);
  if (!FContext) throw EKXException("HMAC nicht verfügbar");
  Reset();
}

TKXHmacSha1::~TKXHmacSha1() {
  EVP_MAC_CTX_free(FContext);
}

void TKXHmacSha1::Reset() {
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  // Passing the key again starts a new MAC, which lets one object serve several messages.
  if (EVP_MAC_init(FContext, FKey.data(), FKey.size(), params) != 1)
    throw EKXException("HMAC nicht verfügbar");
}

void TKXHmacSha1::Update(const uint8_t* data, size_t count) {
  if (count > 0) EVP_MAC_update(FContext, data, count);
}

// Returns all 20 bytes; WinZip's format stores only the first WinZipAesMacSize of them.
std::array<uint8_t, 20> TKXHmacSha1::Final() {
  std::array<uint8_t, 20> result{};
  size_t length = 0;
  EVP_MAC_final(FContext, result.data(), &length, result.size());
  return result;
}
