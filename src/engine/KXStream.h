// Byte streams: the base every reader and writer uses, disk files, memory, and the string helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary formats are little-endian");

// The platform's stream errors; file-open failures are shown to the user as file errors.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// "Datei %s kann nicht geöffnet werden"
std::string FileOpenErrorText(const std::string& path);

enum class TKXSeekOrigin { Begin, Current, End };

class TKXStream {
 public:
  virtual ~TKXStream() = default;

  // Copies up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Returns how many bytes were written; read-only streams throw EWriteError.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position, or -1 when the position is not reachable.
  virtual int64_t Seek(int64_t offset, TKXSeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TKXSeekOrigin::Current); }
  void SetPosition(int64_t position);

  // Whole-buffer forms: a short read or write raises EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  template <class T>
  T ReadValue() {
    T value;
    ReadBuffer(&value, sizeof value);
    return value;
  }
  template <class T>
  void WriteValue(const T& value) {
    WriteBuffer(&value, sizeof value);
  }

  // Copies count bytes from source at its current position (count 0: everything from position 0).
  int64_t CopyFrom(TKXStream& source, int64_t count);
};

enum class TKXFileMode {
  OpenRead,       // existing file, read only
  OpenWrite,      // existing file, write only
  OpenReadWrite,  // existing file
  Create          // created or emptied, read and write
};

inline bool IsWriteMode(TKXFileMode mode) {
  return mode != TKXFileMode::OpenRead;
}

// A disk file. Opening a folder or a missing file raises EFOpenError; a file that cannot be
// created raises EFCreateError.
class TKXFileStream : public TKXStream {
 public:
  TKXFileStream(const std::string& path, TKXFileMode mode);
  ~TKXFileStream() override;
  TKXFileStream(const TKXFileStream&) = delete;
  TKXFileStream& operator=(const TKXFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override;
  // Pushes written data to the disk; raises EWriteError when the system reports a failure.
  void Flush();

  const std::string& FileName() const { return FFileName; }

 protected:
  // Adopts an open handle.
  TKXFileStream(int handle, std::string fileName)
      : FFileName(std::move(fileName)), FHandle(handle) {}
  void CloseHandle();

  std::string FFileName;
  int FHandle = -1;
};

// Saving that never destroys the previous file: data goes to a new temporary file in the target's
// folder, and only Commit (flush to the disk, then rename over the target) replaces the target.
// Without a successful Commit the temporary file is removed and the target stays as it was. Where
// the file system allows, the temporary has no name until Commit, so a killed process leaves
// nothing behind; otherwise it is named ".<target name>.<process id>.XXXXXX.tmp", and a later save
// of the same target removes those whose process has ended. Errors name the target, never the
// temporary; a target without write permission is refused instead of replaced.
class TKXSaveFileStream : public TKXFileStream {
 public:
  // Raises EFCreateError when the folder cannot take a new file or the target is read-only.
  explicit TKXSaveFileStream(const std::string& targetPath);
  ~TKXSaveFileStream() override;

  // Raises EWriteError (the target unchanged) when the data cannot be made durable or renamed.
  void Commit();
  const std::string& TargetPath() const { return FTargetPath; }

 private:
  std::string FTargetPath;
  std::string FTemporaryName;  // empty while the temporary has no name
  bool FCommitted = false;
};

// Reads count bytes, growing the result with the data actually read, so that a damaged length
// cannot make the reader allocate more than the stream holds. A short stream raises EReadError.
std::vector<uint8_t> ReadBytes(TKXStream& stream, int64_t count);

// A growable block of memory owned by the stream.
class TKXMemoryStream : public TKXStream {
 public:
  TKXMemoryStream() = default;
  explicit TKXMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

  void SetSize(int64_t size);
  uint8_t* Memory() { return FData.data(); }
  const std::vector<uint8_t>& Data() const { return FData; }
  std::vector<uint8_t> TakeData();

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A stream over a caller's memory block of fixed size; the block is not owned and never grows.
class TKXMemoryStreamAdapter : public TKXStream {
 public:
  TKXMemoryStreamAdapter(void* memory, int64_t size)
      : FMemory(static_cast<uint8_t*>(memory)), FSize(size < 0 ? 0 : size) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Seeks clamp the position to 0..size.
  int64_t Seek(int64_t offset, TKXSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

 private:
  uint8_t* FMemory;
  int64_t FSize;
  int64_t FPosition = 0;
};

// int32 byte length (0 for an empty string), then the bytes without terminator. Stored strings
// are Windows-1252; the program's strings are UTF-8.
void WriteString(TKXStream& stream, const std::string& s);
// A length of 0 or less gives an empty string; a length beyond the end of the stream raises
// EReadError before anything is allocated.
std::string ReadString(TKXStream& stream);
