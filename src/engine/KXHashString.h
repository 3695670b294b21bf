// StringHash and the string record that carries it, the key of every fast name lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Table CRC-32 (reflected polynomial 0xEDB88320) without initial or final inversion, over the
// bytes exactly as given: "abc" hashes to 0xCA6598D0.
uint32_t StringHash(std::string_view bytes);

// The text with A..Z turned into a..z and every other byte kept: file names, extensions and
// keywords compare alike whatever the user's locale.
std::string AsciiLowerCase(std::string text);

class TKXHashString {
 public:
  TKXHashString() = default;
  TKXHashString(std::string text) { Assign(std::move(text)); }  // NOLINT: assigning text is the use

  TKXHashString& operator=(std::string text) {
    Assign(std::move(text));
    return *this;
  }

  const std::string& Text() const { return FText; }
  uint32_t Hash() const { return FHash; }

 private:
  void Assign(std::string text) {
    FText = std::move(text);
    FHash = FText.empty() ? 0 : StringHash(FText);
  }

  std::string FText;
  uint32_t FHash = 0;
};
