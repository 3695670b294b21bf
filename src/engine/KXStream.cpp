// Stream base operations, disk and memory streams, and the length-prefixed string helpers.
#include "KXStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "KXCodePage.h"

std::string FileOpenErrorText(const std::string& path) {
  return "Datei " + path + " kann nicht geöffnet werden";
}

int64_t TKXStream::Size() {
  const int64_t position = Position();
  const int64_t size = Seek(0, TKXSeekOrigin::End);
  Seek(position, TKXSeekOrigin::Begin);
  return size;
}

void TKXStream::SetPosition(int64_t position) {
  if (Seek(position, TKXSeekOrigin::Begin) != position)
    throw EStreamError("Position " + std::to_string(position) + " ist nicht erreichbar");
}

void TKXStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = Read(out + done, count - done);
    if (n <= 0) throw EReadError("Unerwartetes Ende der Daten");
    done += n;
  }
}

void TKXStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw EWriteError("Daten konnten nicht geschrieben werden");
}

int64_t TKXStream::CopyFrom(TKXStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  uint8_t chunk[65536];
  int64_t done = 0;
  while (done < count) {
    const int64_t n = std::min<int64_t>(sizeof chunk, count - done);
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

// --- disk files

TKXFileStream::TKXFileStream(const std::string& path, TKXFileMode mode) : FFileName(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TKXFileMode::OpenRead:
      flags |= O_RDONLY;
      break;
    case TKXFileMode::OpenWrite:
      flags |= O_WRONLY;
      break;
    case TKXFileMode::OpenReadWrite:
      flags |= O_RDWR;
      break;
    case TKXFileMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  FHandle = ::open(path.c_str(), flags, 0666);
  struct stat info {};
  if (FHandle >= 0 && (::fstat(FHandle, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(FHandle);
    FHandle = -1;
  }
  if (FHandle < 0) {
    if (mode == TKXFileMode::Create)
      throw EFCreateError("Datei " + path + " kann nicht erstellt werden");
    throw EFOpenError(FileOpenErrorText(path));
  }
}

TKXFileStream::~TKXFileStream() {
  CloseHandle();
}

void TKXFileStream::CloseHandle() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

int64_t TKXFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(FHandle, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EReadError("Datei " + FFileName + " kann nicht gelesen werden");
  return n;
}

int64_t TKXFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError("Datei " + FFileName + " kann nicht geschrieben werden");
    done += n;
  }
  return done;
}

int64_t TKXFileStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int whence = origin == TKXSeekOrigin::Begin     ? SEEK_SET
                     : origin == TKXSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
  const off_t result = ::lseek(FHandle, offset, whence);
  return result < 0 ? -1 : result;
}

int64_t TKXFileStream::Size() {
  struct stat info {};
  if (::fstat(FHandle, &info) != 0) return -1;
  return info.st_size;
}

void TKXFileStream::Flush() {
  if (::fsync(FHandle) != 0 && errno != EINVAL && errno != EROFS)
    throw EWriteError("Datei " + FFileName + " kann nicht geschrieben werden");
}

// --- saving through a temporary file

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The leading part of every temporary name of one target and one process; six random characters
// and ".tmp" follow.
std::string TemporaryPrefix(const std::string& target) {
  const std::string folder = FolderOf(target);
  return (folder == "/" ? "" : folder) + "/." + BaseNameOf(target) + "." +
         std::to_string(::getpid()) + ".";
}
constexpr const char* TemporarySuffix = ".tmp";

// Temporaries left by a save of this target in a process that has ended (killed mid-write). Those
// of running processes stay: they may be saving right now.
void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = "." + BaseNameOf(target) + ".";
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  const int folderHandle = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(TemporarySuffix)) continue;
    // pid "." six characters ".tmp"
    const std::string_view rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || rest.size() != dot + 1 + 6 + 4) continue;
    pid_t pid = 0;
    bool digits = dot <= 9;  // process ids stay below 2^22
    for (char c : rest.substr(0, digits ? dot : 0)) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(folderHandle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
      ::unlinkat(folderHandle, entry->d_name, 0);
  }
  ::closedir(listing);
}

// A target that exists without write permission is kept, as a file manager or another program
// would keep it. The permission bits count even for a user that may write anything.
bool IsReadOnly(const std::string& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & 0222) == 0) return true;
  return ::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

std::string ReadOnlyText(const std::string& target) {
  return "Datei " + target + " ist schreibgeschützt und wird nicht ersetzt";
}

std::string CreateErrorText(const std::string& target, int error) {
  std::string text = "Datei " + target + " kann nicht erstellt werden";
  if (error == EACCES || error == EPERM || error == EROFS)
    text += ": Ordner " + FolderOf(target) + " ist schreibgeschützt";
  return text;
}

mode_t ModeFor(const std::string& target) {
  // The new file gets the permissions the target has, or those of a newly created file.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A file without a name in the target's folder, named only at Commit: a process killed while
// writing leaves nothing behind. -1 where the file system or the kernel cannot, or where /proc,
// through which the file gets its name, is missing.
int CreateUnnamed(const std::string& target, mode_t mode) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
  (void)target;
  (void)mode;
  return -1;
#endif
}

int CreateNamed(const std::string& target, std::string& name) {
  name = TemporaryPrefix(target) + "XXXXXX" + TemporarySuffix;
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int handle =
      ::mkostemps(pattern.data(), static_cast<int>(std::strlen(TemporarySuffix)), O_CLOEXEC);
  const int error = errno;
  if (handle < 0) {
    name.clear();
    throw EFCreateError(CreateErrorText(target, error));
  }
  name.assign(pattern.data());
  return handle;
}

// Gives an unnamed temporary a name of the temporaries' pattern; false when that fails.
bool NameUnnamed(int handle, const std::string& target, std::string& name) {
  static constexpr char Letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string source = "/proc/self/fd/" + std::to_string(handle);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryPrefix(target);
    for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
    name += TemporarySuffix;
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

}  // namespace

// Saving through a symbolic link writes the file it leads to and keeps the link: replacing the
// link by a file would leave the file the user keeps elsewhere unchanged. A link that leads
// nowhere is replaced.
std::string SaveTarget(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

TKXSaveFileStream::TKXSaveFileStream(const std::string& targetPath)
    : TKXFileStream(-1, targetPath), FTargetPath(SaveTarget(targetPath)) {
  if (IsReadOnly(FTargetPath)) throw EFCreateError(ReadOnlyText(targetPath));
  RemoveStaleTemporaries(FTargetPath);
  const mode_t mode = ModeFor(FTargetPath);
  FHandle = CreateUnnamed(FTargetPath, mode);
  if (FHandle < 0) FHandle = CreateNamed(FTargetPath, FTemporaryName);
  ::fchmod(FHandle, mode);
}

TKXSaveFileStream::~TKXSaveFileStream() {
  if (FCommitted) return;
  CloseHandle();
  if (!FTemporaryName.empty()) ::unlink(FTemporaryName.c_str());
}

void TKXSaveFileStream::Commit() {
  if (FCommitted) return;
  const std::string error = "Datei " + FTargetPath + " kann nicht geschrieben werden";
  if (FHandle < 0) throw EWriteError(error);
  // Durable before it can replace anything: a crash after the rename must not leave an empty file.
  if (::fsync(FHandle) != 0) throw EWriteError(error);
  // The target may have been made read-only while the data was written.
  if (IsReadOnly(FTargetPath)) throw EWriteError(ReadOnlyText(FTargetPath));
  if (FTemporaryName.empty() && !NameUnnamed(FHandle, FTargetPath, FTemporaryName))
    throw EWriteError(error);
  const int closed = ::close(FHandle);
  FHandle = -1;
  if (closed != 0) throw EWriteError(error);
  if (::rename(FTemporaryName.c_str(), FTargetPath.c_str()) != 0) throw EWriteError(error);
  FTemporaryName.clear();
  FCommitted = true;
  // Make the rename itself durable.
  const int folder = ::open(FolderOf(FTargetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

std::vector<uint8_t> ReadBytes(TKXStream& stream, int64_t count) {
  std::vector<uint8_t> bytes;
  if (count <= 0) return bytes;
  const int64_t size = stream.Size();
  if (size >= 0 && count > size - stream.Position())
    throw EReadError("Daten reichen über das Ende hinaus");
  // Bytes a memory stream holds are copied straight out, without zeroing the result first.
  if (auto* memory = dynamic_cast<TKXMemoryStream*>(&stream)) {
    const auto* at = memory->Data().data() + memory->Position();
    bytes.assign(at, at + count);
    memory->Seek(count, TKXSeekOrigin::Current);
    return bytes;
  }
  constexpr int64_t Chunk = int64_t{1} << 20;
  while (static_cast<int64_t>(bytes.size()) < count) {
    const int64_t piece = std::min<int64_t>(Chunk, count - static_cast<int64_t>(bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(piece));
    stream.ReadBuffer(bytes.data() + at, piece);
  }
  return bytes;
}

// --- memory

int64_t TKXMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t n = std::clamp<int64_t>(Size() - FPosition, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TKXMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TKXMemoryStream::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t base = origin == TKXSeekOrigin::Begin     ? 0
                       : origin == TKXSeekOrigin::Current ? FPosition
                                                          : Size();
  if (base + offset < 0) return -1;
  FPosition = base + offset;
  return FPosition;
}

void TKXMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  FPosition = std::min(FPosition, Size());
}

std::vector<uint8_t> TKXMemoryStream::TakeData() {
  FPosition = 0;
  return std::move(FData);
}

int64_t TKXMemoryStreamAdapter::Read(void* buffer, int64_t count) {
  const int64_t n = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TKXMemoryStreamAdapter::Write(const void* buffer, int64_t count) {
  const int64_t n = std::clamp<int64_t>(FSize - FPosition, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TKXMemoryStreamAdapter::Seek(int64_t offset, TKXSeekOrigin origin) {
  const int64_t base = origin == TKXSeekOrigin::Begin     ? 0
                       : origin == TKXSeekOrigin::Current ? FPosition
                                                          : FSize;
  FPosition = std::clamp<int64_t>(base + offset, 0, FSize);
  return FPosition;
}

// --- strings

void WriteString(TKXStream& stream, const std::string& s) {
  const std::string stored = Utf8ToCp1252(s);
  stream.WriteValue<int32_t>(static_cast<int32_t>(stored.size()));
  stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
}

std::string ReadString(TKXStream& stream) {
  const auto length = stream.ReadValue<int32_t>();
  if (length <= 0) return {};
  // Names and texts are short: read them in place (a damaged length this small cannot allocate
  // much); longer ones grow with the data read.
  constexpr int32_t Short = 4096;
  std::string stored;
  if (length <= Short) {
    stored.resize(static_cast<size_t>(length));
    stream.ReadBuffer(stored.data(), length);
  } else {
    const std::vector<uint8_t> bytes = ReadBytes(stream, length);
    stored.assign(bytes.begin(), bytes.end());
  }
  // Most stored strings are plain ASCII, the same in both encodings.
  for (const char c : stored)
    if ((c & 0x80) != 0) return Cp1252ToUtf8(stored);
  return stored;
}
