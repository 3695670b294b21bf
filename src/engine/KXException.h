// The engine's exception classes: the class names what failed, some carry the failing data.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "KXTypes.h"

class EKXException : public std::runtime_error {
 public:
  explicit EKXException(const std::string& message = "EKXException")
      : std::runtime_error(message) {}
};

class ERenderException : public EKXException {
 public:
  explicit ERenderException(const std::string& message = "ERenderException")
      : EKXException(message) {}
};

class ENoD3DLibrary : public ERenderException {
 public:
  explicit ENoD3DLibrary(const std::string& message = "ENoD3DLibrary")
      : ERenderException(message) {}
};

class ENoD3D : public ERenderException {
 public:
  explicit ENoD3D(const std::string& message = "ENoD3D") : ERenderException(message) {}
};

class EInvalidRenderAdapter : public ERenderException {
 public:
  explicit EInvalidRenderAdapter(const std::string& message = "EInvalidRenderAdapter")
      : ERenderException(message) {}
};

class EWindowCreate : public EKXException {
 public:
  explicit EWindowCreate(const std::string& message = "EWindowCreate") : EKXException(message) {}
};

// A failing graphics call; ResultCode is the error the graphics interface reported.
class EDirect3D : public EKXException {
 public:
  explicit EDirect3D(int32_t resultCode, const std::string& message = "EDirect3D");
  int32_t ResultCode;
};

class EInvalidAudioAdapter : public EKXException {
 public:
  explicit EInvalidAudioAdapter(const std::string& message = "EInvalidAudioAdapter")
      : EKXException(message) {}
};

class ENoDirectSound : public EKXException {
 public:
  explicit ENoDirectSound(const std::string& message = "ENoDirectSound") : EKXException(message) {}
};

class EInvalidArgument : public EKXException {
 public:
  explicit EInvalidArgument(const std::string& message = "EInvalidArgument")
      : EKXException(message) {}
};

// An effect that does not compile; ResultCode is the compiler's result.
class EEffectCreate : public EKXException {
 public:
  explicit EEffectCreate(int32_t resultCode, const std::string& message = "EEffectCreate");
  int32_t ResultCode;
};

// The header every engine binary file starts with.
struct TKXSerializerHeader {
  uint16_t HeaderMagic = 0;
  TGUID FormatId;
  int32_t FormatVersion = 0;

  friend bool operator==(const TKXSerializerHeader&, const TKXSerializerHeader&) = default;
};

// A binary file whose header is not the one the reader needs. Found holds what was read (zeros
// where reading stopped), Expected what was required.
class ESerializerHeader : public EKXException {
 public:
  ESerializerHeader(const TKXSerializerHeader& found, const TKXSerializerHeader& expected);
  TKXSerializerHeader Found;
  TKXSerializerHeader Expected;
};

class EInvalidOggStream : public EKXException {
 public:
  explicit EInvalidOggStream(const std::string& message = "EInvalidOggStream")
      : EKXException(message) {}
};
