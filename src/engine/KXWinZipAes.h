// The WinZip AES primitives: key derivation, AES-256 in WinZip's counter mode, HMAC-SHA1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

inline constexpr int WinZipAesSaltSize = 16;  // AES-256
inline constexpr int WinZipAesVerifierSize = 2;
inline constexpr int WinZipAesMacSize = 10;
inline constexpr int WinZipAesMaxPassword = 128;

struct TKXWinZipAesKeys {
  std::array<uint8_t, 32> EncryptionKey{};
  std::array<uint8_t, 32> MacKey{};
  std::array<uint8_t, 2> Verifier{};
};

// PBKDF2-HMAC-SHA1 with 1000 iterations over the password as given (an empty one included).
// A password longer than 128 bytes raises EKXException.
TKXWinZipAesKeys DeriveWinZipAesKeys(std::string_view password, const uint8_t* salt);

// AES-256 counter mode as WinZip uses it: the first 8 bytes of the counter block count up as a
// little-endian integer, starting at 1 for the first block. Encryption and decryption are the same.
class TKXAesCtr {
 public:
  explicit TKXAesCtr(const std::array<uint8_t, 32>& key);
  ~TKXAesCtr();
  TKXAesCtr(const TKXAesCtr&) = delete;
  TKXAesCtr& operator=(const TKXAesCtr&) = delete;

  void Reset();
  void Apply(uint8_t* data, size_t count);

 private:
  evp_cipher_ctx_st* FContext = nullptr;
  std::array<uint8_t, 16> FCounter{};
  std::array<uint8_t, 16> FKeyStream{};
  size_t FUsed = 16;
};

class TKXHmacSha1 {
 public:
  explicit TKXHmacSha1(const std::array<uint8_t, 32>& key);
  ~TKXHmacSha1();
  TKXHmacSha1(const TKXHmacSha1&) = delete;
  TKXHmacSha1& operator=(const TKXHmacSha1&) = delete;

  void Reset();
  void Update(const uint8_t* data, size_t count);
  // Finishes the current state; Reset starts a new one.
  std::array<uint8_t, 20> Final();

 private:
  evp_mac_ctx_st* FContext = nullptr;
  std::array<uint8_t, 32> FKey;
};
