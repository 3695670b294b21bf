// The update workers, the "update.info" reader and the installer's signature check.
#include "ui/RRUpdateThreads.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <charconv>
#include <chrono>
#include <string_view>
#include <vector>

#include "KXConfiguration.h"
#include "KXEngine.h"
#include "project/RRGlobal.h"
#include "shared/RRConst.h"

namespace {

// A server that stops sending for this long has failed; the user can cancel sooner.
constexpr int TransferTimeoutMs = 60000;
// "update.info" is three short lines; anything larger is not one.
constexpr int64_t MaxInfoSize = 64 * 1024;
// Bounds what is read into memory; the exact length of 64 bytes is tested later by
// VerifyInstallerSignature.
constexpr int64_t MaxSignatureSize = 1024;
constexpr int Ed25519KeySize = 32;
constexpr int Ed25519SignatureSize = 64;

// Returns a view into the caller's text, which must outlive it; callers that keep the result copy
// it into a string. Line ends are not stripped, since ParseUpdateInfo has already cut the text at
// them.
std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A whole decimal int32, or 0.
int32_t DecimalOrZero(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no "+". It reports a value too large for int32 as an
  // error, and stop shows whether characters were left over, so "10a" gives 0 rather than 10.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end ? value : 0;
}

// These deleters let unique_ptr release the OpenSSL objects on every return path of the signature
// check.
struct TPKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TMDFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// With the major number in the upper half, plain integer comparison orders versions: 10.5 is
// 655365 and lies below 11.0, 720896. The casts to unsigned make an oversized major wrap instead
// of overflowing a signed int.
uint32_t PackVersion(int32_t major, int32_t minor) {
  return static_cast<uint32_t>(major) * 65536u + (static_cast<uint32_t>(minor) & 0xFFFFu);
}

uint32_t ParseUpdateVersion(const std::string& line) {
  const std::string_view text = Trimmed(line);
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return PackVersion(DecimalOrZero(text), 0);
  std::string minor(text.substr(dot + 1));
  // "10.1" becomes minor 10 and packs to 655370, above "10.05" with 655365. Everything after the
  // first dot is the minor, so "10.1.2" yields "1.2", which is no whole number and counts as 0.
  if (minor.size() == 1) minor += '0';
  return PackVersion(DecimalOrZero(text.substr(0, dot)), DecimalOrZero(minor));
}

TRRUpdateInfo ParseUpdateInfo(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string line;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(std::move(line));
    // A moved-from string has an unspecified content, so it is emptied before the next line is
    // collected.
    line.clear();
    // CR LF is one line end. Counted as two, it would insert an empty line and the file name would
    // no longer be the second.
    if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
  // Keeps a last line that has no line end; a text that does end with one gains no extra empty
  // line.
  if (!line.empty()) lines.push_back(std::move(line));

  TRRUpdateInfo info;
  // Announced stays false, which the info thread treats as an unusable answer and tries again.
  if (lines.size() < 2) return info;
  info.Announced = true;
  info.Version = ParseUpdateVersion(lines[0]);
  info.FileName = Trimmed(lines[1]);
  if (lines.size() > 2) info.InfoLink = Trimmed(lines[2]);
  return info;
}

bool VerifyInstallerSignature(const QString& path, const QByteArray& signature,
                              const QByteArray& publicKey) {
  // OpenSSL gets bare pointers with fixed lengths below, so both sizes must be exact before
  // anything is read. An empty key, left by a setting that did not decode, ends here as well.
  if (publicKey.size() != Ed25519KeySize || signature.size() != Ed25519SignatureSize) return false;
  std::unique_ptr<EVP_PKEY, TPKeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
      Ed25519KeySize));
  std::unique_ptr<EVP_MD_CTX, TMDFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Ed25519 signs the message whole; mapping the file spares a copy of a large installer.
  static const unsigned char Empty = 0;
  // An empty file cannot be mapped, so it is represented by a pointer to one static byte with
  // length 0. The mapping lasts as long as the QFile, which outlives the verification.
  const qint64 size = file.size();
  const unsigned char* data = size > 0 ? file.map(0, size) : &Empty;
  if (!data) return false;
  // The digest argument is null because Ed25519 brings its own hashing. Success is exactly 1;
  // OpenSSL may also return negative values for errors, so a plain truth test would not do.
  return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(),
                          reinterpret_cast<const unsigned char*>(signature.constData()),
                          Ed25519SignatureSize, data, static_cast<size_t>(size)) == 1;
}

QString TRRUpdateSettings::BaseFor(const QString& server) {
  // ServerPath starts with a slash, so those at the end of the server are removed first, however
  // many there are.
  QString base = server.trimmed();
  while (base.endsWith('/')) base.chop(1);
  return base + RRUpdate::ServerPath;
}

TRRUpdateSettings TRRUpdateSettings::Current() {
  TRRUpdateSettings settings;
  settings.OwnVersion = PackVersion(RRConst::VersionMajor, RRConst::VersionMinor);
  // The built-in defaults come first and serve as fallbacks for the settings, so the result is
  // filled even without a global or a configuration.
  std::string server = RRSettings::UpdateServerDefault;
  std::string key = RRSettings::UpdatePublicKeyDefault;
  settings.TargetFolder = QDir::tempPath();
  if (TRRGlobal* global = TRRGlobal::Instance()) {
    if (global->Configuration) {
      auto general = global->Section(RRSettings::General);
      server = general->GetString(RRSettings::UpdateServer, server);
      key = general->GetString(RRSettings::UpdatePublicKey, key);
    }
    if (global->Engine)
      settings.TargetFolder =
          QString::fromStdString(global->Engine->FileSystem().GetDevice("Temp"));
  }
  // The download thread appends the file name directly, so the folder must end with a separator.
  if (!settings.TargetFolder.endsWith('/')) settings.TargetFolder += '/';
  settings.Base = BaseFor(QString::fromStdString(server));
  // A key that does not decode refuses every installer rather than trusting any.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(key),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (decoded) settings.PublicKey = *decoded;
  return settings;
}

// ---- TRRUpdateThread

TRRUpdateThread::~TRRUpdateThread() {
  // Usually a repeat, as the subclass has already stopped the thread: the flag is set, the client
  // is withdrawn and wait returns at once.
  Stop();
}

void TRRUpdateThread::Stop() {
  {
    // The flag changes under the mutex so that a worker between testing it and going to sleep
    // cannot miss the wake-up. Holding the lock also keeps the client alive while the abort is
    // posted, since TClientScope needs the same lock to withdraw it.
    std::lock_guard lock(FMutex);
    FTerminated = true;
    // The client lives on the worker; its own thread must abort the transfer.
    if (QNetworkAccessManager* client = FClient) {
      QMetaObject::invokeMethod(
          client,
          [client] {
            for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) reply->abort();
          },
          Qt::QueuedConnection);
    }
  }
  WakeEvent.notify_all();
  // Must run without FMutex: the worker still takes it in Terminated, in its waits and when it
  // withdraws the client.
  wait();
}

bool TRRUpdateThread::Terminated() const {
  std::lock_guard lock(FMutex);
  return FTerminated;
}

bool TRRUpdateThread::Sleep(int milliseconds) {
  std::unique_lock lock(FMutex);
  // wait_for returns the predicate's value, so a timeout gives true and a stop gives false. The
  // predicate also keeps a spurious wake-up from shortening the sleep.
  return !WakeEvent.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return FTerminated; });
}

void TRRUpdateThread::Synchronize(const std::function<void()>& call) {
  // Shared with the posted call, which may outlive this wait when a stop cuts it short; a stop
  // only happens in the destructor, whose object then drops the call unrun.
  auto ran = std::make_shared<bool>(false);
  // The QThread object belongs to the thread that created it, not to the one it runs, so a call
  // queued to it is executed there by that thread's event loop.
  QMetaObject::invokeMethod(
      this,
      [this, call, ran] {
        // Runs without the lock, because the call may take long or open a message box; meanwhile
        // Terminated and Stop can still get the mutex.
        call();
        {
          std::lock_guard lock(FMutex);
          *ran = true;
        }
        WakeEvent.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(FMutex);
  // Returning does not prove that the call ran: a stop ends the wait too.
  WakeEvent.wait(lock, [&] { return *ran || FTerminated; });
}

// Declare it after the client in the same block. It is then destroyed first, and Stop finds either
// a living client or null.
TRRUpdateThread::TClientScope::TClientScope(TRRUpdateThread& thread, QNetworkAccessManager& client)
    : FThread(thread) {
  std::lock_guard lock(FThread.FMutex);
  FThread.FClient = &client;
}

TRRUpdateThread::TClientScope::~TClientScope() {
  std::lock_guard lock(FThread.FMutex);
  FThread.FClient = nullptr;
}

TRRUpdateThread::TAnswer TRRUpdateThread::Request(
    QNetworkAccessManager& client, const QString& url, bool head, int64_t maxBody,
    const std::function<bool(const QByteArray&)>& sink,
    const std::function<void(int64_t)>& progress) {
  TAnswer answer;
  // Checked after the client is published: a stop from now on aborts the request below.
  if (Terminated()) return answer;
  QNetworkRequest request{QUrl(url)};
  // Keeps a cached copy from standing in for the server's present answer.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(TransferTimeoutMs);
  QEventLoop loop;  // declared first: the reply, and its connections, go before it
  std::unique_ptr<QNetworkReply> reply(head ? client.head(request) : client.get(request));
  bool refused = false;
  int64_t received = 0;
  // Progress is counted here, piece by piece: the reply's own progress signal is throttled and
  // would stay silent through a stalled transfer.
  const auto take = [&] {
    // abort() can emit finished and readyRead handling must not resume on a refused reply; a
    // closed one has nothing to read.
    if (refused || !reply->isOpen()) return;
    const QByteArray piece = reply->readAll();
    if (piece.isEmpty()) return;
    // With a sink the size limit does not apply and the sink decides. Otherwise the test precedes
    // the append: 65000 bytes held plus a piece of 1000 exceeds 65536, so the piece is dropped and
    // the request fails.
    if (sink ? !sink(piece) : answer.Body.size() + piece.size() > maxBody) {
      refused = true;
      reply->abort();
      return;
    }
    if (!sink) answer.Body += piece;
    received += piece.size();
    // Reported after the piece was accepted. In the download this waits for the main thread, so
    // the next piece is not read until the display has been updated.
    if (progress) progress(received);
  };
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), take);
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // If the reply is already finished, its signal is past and the loop would have nothing to end
  // it.
  if (!reply->isFinished()) loop.exec();
  // Collects data still in the reply when it finished. A refusal here still counts, because Ok is
  // computed afterwards.
  take();
  answer.Ok = reply->error() == QNetworkReply::NoError && !refused && !Terminated();
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid()) answer.ContentLength = length.toLongLong();
  return answer;
}

// ---- TRRUpdateInfoThread

TRRUpdateInfoThread::TRRUpdateInfoThread(TRRUpdateSettings settings)
    : FSettings(std::move(settings)) {
  // Last step of the constructor, as run() uses the settings and result fields at once from the
  // other thread.
  start();
}

TRRUpdateInfoThread::~TRRUpdateInfoThread() {
  Stop();
}

void TRRUpdateInfoThread::run() {
  // Each attempt leaves its own outcome, and the last one stands. In the loop, continue means
  // another attempt may help, while break makes the outcome final.
  uint8_t outcome = 1;
  try {
    QNetworkAccessManager client;
    TClientScope scope(*this, client);
    for (int attempt = 0; attempt < RRUpdate::Attempts; ++attempt) {
      // No wait before the first attempt, so three attempts have at most two waits. The stop is
      // tested again afterwards because it can cut the sleep short.
      if (attempt > 0 && !Terminated()) {
        if (FSettings.RetryWait)
          FSettings.RetryWait(RRUpdate::RetryDelayMs);
        else
          Sleep(RRUpdate::RetryDelayMs);
      }
      if (Terminated()) {
        outcome = 1;
        break;
      }
      const TAnswer answer =
          Request(client, FSettings.Base + RRUpdate::InfoFile, false, MaxInfoSize);
      if (!answer.Ok) {
        outcome = 2;
        continue;
      }
      const TRRUpdateInfo info = ParseUpdateInfo(answer.Body.toStdString());
      if (!info.Announced) {
        outcome = 3;
        continue;
      }
      Version = info.Version;
      // An equal or older version is a definite answer, so there is no further attempt.
      if (FSettings.OwnVersion >= Version) {
        outcome = 3;
        break;
      }
      FileName = QString::fromStdString(info.FileName);
      if (FileName.isEmpty()) {
        outcome = 3;
        continue;
      }
      InfoLink = QString::fromStdString(info.InfoLink);
      // A HEAD request: it shows that the installer exists and how long it is without transferring
      // it.
      const TAnswer installer = Request(client, FSettings.Base + FileName, true);
      if (!installer.Ok) {
        outcome = 2;
        continue;
      }
      // An answer without a length cannot show progress; it counts as one of 0, no update.
      ContentLength = std::max<int64_t>(installer.ContentLength, 0);
      if (ContentLength != 0) {
        outcome = 4;
        break;
      }
      outcome = 3;
    }
  } catch (...) {
    // An exception must not leave run(), where it would end the whole program.
    outcome = 1;
  }
  // Written last, with release order. A reader that sees a value other than 0 through Result
  // therefore also sees the finished Version, FileName, ContentLength and InfoLink.
  FResult.store(outcome, std::memory_order_release);
}

// ---- TRRDownloadThread

TRRDownloadThread::TRRDownloadThread(const QString& url, std::function<void()> progress,
                                     const TRRUpdateSettings& settings)
    : FUrl(url), FProgress(std::move(progress)), FPublicKey(settings.PublicKey) {
  // The document name only: a name from the server never reaches outside the target folder.
  const QString name = QUrl(url).fileName();
  FTargetPath = settings.TargetFolder + name;
  // From here on, every early return leaves FStream null; run() then transfers nothing and reports
  // status 1.
  if (name.isEmpty() || name == "." || name == "..") return;
  const QString folder = settings.TargetFolder;
  if (!QDir().mkpath(folder)) return;
  // Nobody else may swap the file between its check and its start.
  const QFileInfo info(folder);
  if (info.ownerId() != ::getuid()) return;
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  auto file = std::make_unique<QFile>(FTargetPath);
  if (file->open(QIODevice::WriteOnly | QIODevice::Truncate)) FStream = std::move(file);
}

TRRDownloadThread::~TRRDownloadThread() {
  Stop();
}

bool TRRDownloadThread::Transfer(QNetworkAccessManager& client) {
  const TAnswer answer = Request(
      client, FUrl, false, 0,
      [this](const QByteArray& piece) { return FStream->write(piece) == piece.size(); },
      [this](int64_t received) {
        FReceived.store(received, std::memory_order_release);
        Synchronize(FProgress);
      });
  // Buffered bytes must reach the file before the check, which opens it again by its path; a late
  // write error surfaces here.
  if (!answer.Ok || !FStream->flush()) return false;
  FStream->close();
  const TAnswer signature =
      Request(client, FUrl + RRUpdate::SignatureSuffix, false, MaxSignatureSize);
  return signature.Ok && !Terminated() &&
         VerifyInstallerSignature(FTargetPath, signature.Body, FPublicKey);
}

void TRRDownloadThread::run() {
  bool ok = false;
  if (FStream) {
    try {
      QNetworkAccessManager client;
      TClientScope scope(*this, client);
      ok = Transfer(client);
    } catch (...) {
      ok = false;
    }
    // A file that failed, even halfway, is never left to be started.
    if (!ok) FStream->remove();
    FStream->close();
  }
  // Set before the final report, so that the callback finds the end state. The report is sent even
  // if the file could not be created, and the window learns of that failure the same way.
  FStatus.store(ok ? 2 : 1, std::memory_order_release);
  Synchronize(FProgress);
}
