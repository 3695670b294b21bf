// The online update against a small HTTP server on 127.0.0.1 that the test runs itself: reading
// "update.info", the retries, the download with its progress, the installer's signature, the
// window's messages, and the installer handed to the shut-down. Keys are made at run time.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "../project/ProjectFixture.h"
#include "DesktopBusLeak.h"
#include "KXConfiguration.h"
#include "StartHelpers.h"
#include "ui/RRApplication.h"
#include "ui/RRHelpWindow.h"
#include "ui/RRMainWindow.h"
#include "ui/RRUpdateThreads.h"
#include "ui/RRUpdateWindow.h"
#include "ui/RRWelcomeWindow.h"

namespace {

// Takes the update from plain parsing functions through the checking thread and the update window
// up to the whole program. Publish puts update.info, an installer and its signature on
// TUpdateServer, and Settings points the code under test at that server and at the public half of
// the test's own key. A modal window blocks the test body in exec(), so steps and message answers
// are set up beforehand as timers that run inside the window's event loop. HoldAfter and Release
// freeze an answer midway, so a half-finished transfer can be examined. Global carries the pending
// installer from the window to the shut-down and has to go before the recording desktop it points
// to.
TRRApplication* App = nullptr;

QString PictureFile(const char* name) {
  // Saving a picture does not create missing folders, so the folder is made here on demand.
  fs::create_directories(PICTURE_DIR);
  return QString::fromStdString((fs::path(PICTURE_DIR) / name).string());
}

// Waits with the event loop running; true when done came true in time.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 30000) {
  // Returns as soon as done holds. Events are processed between the checks, so the test server,
  // which lives in this same thread, can go on answering while the test waits.
  return QTest::qWaitFor(done, milliseconds);
}

// Runs step on the modal window of type W once it is active, without blocking the event loop
// meanwhile (so a window that opens after another one closes is reached too).
template <class W>
void WhenModal(std::function<void(W*)> step) {
  // The timer belongs to the application and outlives the calling scope, so whatever step captures
  // by reference must still exist when the window appears.
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, step] {
    if (auto* window = qobject_cast<W*>(QApplication::activeModalWidget())) {
      // Stopped before step runs: step may spin an event loop of its own, in which this timer
      // would fire again and start step a second time.
      poll->stop();
      // Deferred, because the timer is still emitting the signal that runs this lambda.
      poll->deleteLater();
      step(window);
    }
  });
  poll->start();
}

// An HTTP/1.1 server for the update folder: GET and HEAD of the files put into it, one request
// per connection. Faults: every answer 503, a HEAD length of choice, an answer that stops after
// some bytes of its body until released.
class TUpdateServer : public QObject {
 public:
  TUpdateServer() {
    connect(&FServer, &QTcpServer::newConnection, this, &TUpdateServer::Accept);
    // Port 0 lets the system pick a free port, which Url() then reports, so a test can run a
    // second server beside the fixture's.
    EXPECT_TRUE(FServer.listen(QHostAddress::LocalHost, 0));
  }
  QString Url() const { return QString("http://127.0.0.1:%1").arg(FServer.serverPort()); }
  // Stops listening, so later connections are refused. Afterwards serverPort() is 0, so Url() has
  // to be read before this call.
  void Close() { FServer.close(); }

  // Below "/trassimo/update/".
  void Put(const QString& name, const QByteArray& body) { Files[name] = body; }
  void Remove(const QString& name) { Files.erase(name); }
  // The next GET of name sends its first bytes of the body, then waits for Release.
  void HoldAfter(const QString& name, qint64 bytes) { FHolds[name] = bytes; }
  // Sends each held client the rest of its body and ends the connection. A client that hung up in
  // the meantime, for example after a cancel, has left a null QPointer and is skipped.
  void Release() {
    for (auto& [socket, rest] : FHeld)
      if (socket) {
        socket->write(rest);
        // Closes after the pending bytes are written, so the rest still arrives in full.
        socket->disconnectFromHost();
      }
    FHeld.clear();
  }
  // The key is the method, a blank and the name below the update folder, such as "HEAD
  // trassimo-10.1.deb". A request that never came counts 0 and adds no entry.
  int Count(const QString& request) const {
    const auto found = Requests.find(request);
    return found == Requests.end() ? 0 : found->second;
  }

  std::map<QString, QByteArray> Files;
  // Goes before the other faults: even a file that exists is answered with 503 and an empty body.
  bool Unavailable = false;
  // Applies to HEAD for files that exist; a GET goes on announcing the true size.
  std::optional<qint64> HeadLength;
  std::map<QString, int> Requests;  // "GET update.info" → how often

 private:
  void Accept() {
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it returns null.
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
      socket->setParent(this);
      // The socket frees itself when the connection ends, which is also what turns its QPointer in
      // FHeld to null.
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    }
  }
  // Runs for each chunk that arrives and collects until the blank line that ends an HTTP header.
  // GET and HEAD carry no body here, so the answer can start at that point.
  void Read(QTcpSocket* socket) {
    QByteArray& buffer = FBuffers[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> words = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // Ends the life of the reference buffer; words already holds copies of the request line. Left
    // in place, the entry could be picked up by a later socket created at the same address.
    FBuffers.erase(socket);
    const QByteArray method = words.value(0);
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(words.value(1)));
    const QString prefix = RRUpdate::ServerPath;
    // "/trassimo/update/update.info" becomes "update.info". A path outside the update folder
    // becomes the empty name, which no test puts into Files, and so ends as 404.
    const QString name = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    // Counted before the answer is chosen, so requests answered with 503 or 404 count as attempts
    // too.
    ++Requests[QString::fromLatin1(method) + " " + name];
    const auto file = Files.find(name);
    QByteArray status = "200 OK", body;
    if (Unavailable)
      status = "503 Service Unavailable";
    else if (file == Files.end())
      status = "404 Not Found";
    else
      body = file->second;
    // Taken before HEAD empties the body, because a HEAD answer has to announce the size that a
    // GET would send.
    qint64 length = body.size();
    if (method == "HEAD" && HeadLength && !Unavailable && file != Files.end()) length = *HeadLength;
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(length) +
                  "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
    if (method == "HEAD") body.clear();
    const auto hold = FHolds.find(name);
    // The header already announced the full length, so the client sees a transfer under way. With
    // a hold of 0 bytes just the header goes out. An empty body, as with 404, leaves the hold in
    // place for a later GET.
    if (method == "GET" && hold != FHolds.end() && !body.isEmpty()) {
      socket->write(body.left(hold->second));
      FHeld.emplace_back(QPointer<QTcpSocket>(socket), body.mid(hold->second));
      // A hold serves one GET; the next one of the same name is answered in full. It is erased
      // after both uses of hold->second.
      FHolds.erase(hold);
      return;
    }
    socket->write(body);
    socket->disconnectFromHost();
  }

  QTcpServer FServer;
  // Request bytes collected per connection until the header is complete.
  std::map<QTcpSocket*, QByteArray> FBuffers;
  std::map<QString, qint64> FHolds;
  // The clients whose answers were cut short, each with the bytes still owed to it.
  std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> FHeld;
};

// An Ed25519 key pair made for one test.
class TTestKey {
 public:
  // The null arguments select OpenSSL's default library context and default properties.
  TTestKey() : FKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) { EXPECT_NE(FKey, nullptr); }
  ~TTestKey() { EVP_PKEY_free(FKey); }
  // The destructor frees the key handle, so a copied object would free it a second time.
  TTestKey(const TTestKey&) = delete;
  TTestKey& operator=(const TTestKey&) = delete;

  // The raw 32 bytes of the key without any wrapping. size goes in as the room available and comes
  // back as the length written.
  QByteArray Public() const {
    QByteArray key(32, '\0');
    size_t size = key.size();
    EVP_PKEY_get_raw_public_key(FKey, reinterpret_cast<unsigned char*>(key.data()), &size);
    return key;
  }
  // Ed25519 takes the message itself, not a digest made beforehand, so no digest is named and the
  // whole message is passed in a single call. The signature is 64 bytes long.
  QByteArray Sign(const QByteArray& message) const {
    QByteArray signature(64, '\0');
    size_t size = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, FKey);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.constData()), message.size());
    EVP_MD_CTX_free(context);
    return signature;
  }

 private:
  EVP_PKEY* FKey;
};

// Stands in for the desktop: records what the shut-down asks it to open.
class TRecordingPlatform : public IRRPlatform {
 public:
  void ShowError(const std::string& caption, const std::string& text) override {
    Errors.push_back(caption + ": " + text);
  }
  void OpenWithDesktop(const std::string& path) override { Opened.push_back(path); }
  // Kept in the order of the calls. Opened is read after Global has been destroyed, so this object
  // has to outlive it.
  std::vector<std::string> Errors, Opened;
};

// Answers every message of the update as it appears, keeping caption and text in order.
class TMessageDriver {
 public:
  // Polls from construction to destruction. It has to exist before the window's exec(), whose
  // event loop then drives the timer.
  TMessageDriver() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
  }
  // The answer to the offer to download; Finished below is the answer to the closing message. Each
  // must name a button that the box has, because a box without it is recorded but stays open.
  QMessageBox::StandardButton Question = QMessageBox::Yes;
  QMessageBox::StandardButton Finished = QMessageBox::Ok;
  QStringList Seen, Captions;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool()) return;
    // Set before the click: a box that is still active at the next tick, 10 ms later, would
    // otherwise be recorded and answered twice.
    box->setProperty("answered", true);
    Seen << box->text();
    Captions << box->windowTitle();
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    if (box->text() == RRUpdateText::Available) answer = Question;
    if (box->text() == RRUpdateText::Finished) answer = Finished;
    if (QAbstractButton* button = box->button(answer)) button->click();
  }
  QTimer FTimer;
};

// Repeatable filler with values from 0 to 250, so a download can be compared byte by byte. The i /
// 977 term shifts the pattern every 977 bytes, which keeps it from repeating with period 251: byte
// 1 is 31, byte 977 is (30287 + 1) % 251 = 168.
QByteArray Installer(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) % 251);
  return bytes;
}

constexpr const char* InstallerName = "trassimo-10.1.deb";
constexpr const char* InfoLink = "https://www.velmora.de/trassimo/neu.htm";

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    User = FreshUserFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The Temp device, and with it the installer's folder, below the test's own folder.
    fs::create_directories(User / "tmp");
    // Copied into a string at once, because the setenv that follows may invalidate the pointer
    // from getenv. An unset variable leaves OldTemp empty, and TearDown then unsets it again.
    if (const char* old = std::getenv("TMPDIR")) OldTemp = old;
    ::setenv("TMPDIR", (User / "tmp").c_str(), 1);
    // Fixes the decimal comma that the size texts are compared with, whatever the machine's own
    // setting is.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Called last, with folders, environment and locale in place. It is virtual so that the main
    // window tests can start the whole program at this point.
    StartGlobal();
  }
  void TearDown() override {
    // Destroying Global can open a pending installer through Desktop, so it goes while Desktop and
    // the test's folder still exist.
    Global.reset();
    if (OldTemp)
      ::setenv("TMPDIR", OldTemp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    if (!User.empty()) fs::remove_all(User);
  }
  // Without graphics, so the tests built on this class need no OpenGL.
  virtual void StartGlobal() {
    TRRStartOptions options = TestStartOptions(false);
    options.StartGraphics = false;
    Global = std::make_unique<TRRGlobal>(options);
    Global->Platform = &Desktop;
  }

  // Publishes version with an installer of size bytes, its signature and maybe a link.
  void Publish(const char* version, int size, const char* link = nullptr) {
    // Version, installer name and the optional link, each on a line ended by CR LF.
    QByteArray info = QByteArray(version) + "\r\n" + InstallerName + "\r\n";
    if (link) info += QByteArray(link) + "\r\n";
    Server.Put(RRUpdate::InfoFile, info);
    // Kept so that a test can compare the downloaded file with it, or alter it and sign it anew.
    Body = Installer(size);
    Server.Put(InstallerName, Body);
    // The signature covers the whole installer and lies beside it under the same name with ".sig"
    // added.
    Server.Put(QString(InstallerName) + ".sig", Key.Sign(Body));
  }
  TRRUpdateSettings Settings() {
    TRRUpdateSettings settings;
    settings.Base = TRRUpdateSettings::BaseFor(Server.Url());
    settings.PublicKey = Key.Public();
    // Ends with a slash because the file name is appended to it directly, as in Target().
    settings.TargetFolder = QString::fromStdString((User / "tmp" / "Update").string()) + "/";
    settings.OwnVersion = PackVersion(10, 0);
    // Takes the place of the real pause: retries follow at once and their lengths can be checked
    // afterwards. It runs on the checking thread, hence the lock.
    settings.RetryWait = [this](int milliseconds) {
      std::lock_guard lock(WaitsMutex);
      Waits.push_back(milliseconds);
    };
    return settings;
  }
  QString Target() { return Settings().TargetFolder + InstallerName; }
  // Returns the waits so far and empties the list, so the cases of a loop do not see each other's
  // waits.
  std::vector<int> TakeWaits() {
    std::lock_guard lock(WaitsMutex);
    return std::exchange(Waits, {});
  }

  fs::path User;
  std::optional<std::string> OldTemp;
  // Global holds this object's address. Declared before Global, it is also destroyed after it.
  TRecordingPlatform Desktop;
  std::unique_ptr<TRRGlobal> Global;
  TUpdateServer Server;
  TTestKey Key;
  QByteArray Body;
  std::mutex WaitsMutex;
  std::vector<int> Waits;  // written by the checking thread
};

// ---- Reading "update.info"

TEST(UpdateVersion, MinorOfOneDigitCountsAsTensAndDamagedPartsAsZero) {
  struct Case {
    const char* Line;
    uint32_t Expected;
  };
  // A single minor digit counts as tens: "10.2" gives 655360 + 20 = 655380, which is above "10.15"
  // with 655375. A part that is no plain number or does not fit counts as 0, so "99999999999.1"
  // keeps just the minor 10. A minor above 65535 keeps its low 16 bits: 70000 - 65536 = 4464.
  const Case cases[] = {{"10.1", 10 * 65536 + 10},
                        {"10.10", 10 * 65536 + 10},
                        {"10.2", 10 * 65536 + 20},
                        {"10.15", 10 * 65536 + 15},
                        {"10.05", 10 * 65536 + 5},
                        {"10.12", 10 * 65536 + 12},
                        {"9.9", 9 * 65536 + 90},
                        {"10", 10 * 65536},
                        {"10.", 10 * 65536},
                        {" 10.1\t", 10 * 65536 + 10},
                        {"x.1", 10},
                        {"10.x", 10 * 65536},
                        {"10.1.2", 10 * 65536},
                        {"", 0},
                        {"99999999999.1", 10},
                        {"1e3.1", 10},
                        {"10.70000", 10 * 65536 + (70000 & 0xFFFF)}};
  for (const Case& c : cases) EXPECT_EQ(ParseUpdateVersion(c.Line), c.Expected) << c.Line;
  EXPECT_GT(ParseUpdateVersion("10.2"), ParseUpdateVersion("10.15"));
  EXPECT_EQ(PackVersion(10, 0), 10u * 65536);
}

TEST(UpdateVersion, LinesInEveryBreakConventionAndFilesThatAnnounceNothing) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Announced;
    uint32_t Version;
    const char* FileName;
    const char* Link;
  };
  const uint32_t v101 = 10 * 65536 + 10;
  // A second line, even an empty one, is what makes a file an announcement. The byte-order mark is
  // a literal of its own because the hex escape would otherwise take in the digits of "10.1". The
  // binary text passes its length, 6, since a plain C string would end at the NUL.
  const Case cases[] = {
      {"CR LF with link", "10.1\r\nsetup.deb\r\nhttps://x.de/\r\n", true, v101, "setup.deb",
       "https://x.de/"},
      {"LF, no last break", "10.1\nsetup.deb", true, v101, "setup.deb", ""},
      {"CR", "10.1\rsetup.deb\r", true, v101, "setup.deb", ""},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "10.1\nsetup.deb\n",
       true, v101, "setup.deb", ""},
      {"one line", "10.1\n", false, 0, "", ""},
      {"empty", "", false, 0, "", ""},
      {"empty installer line", "10.1\n\n", true, v101, "", ""},
      {"binary", std::string("\x01\xff\0\n\xfe\x80", 6), true, 0, "\xfe\x80", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRRUpdateInfo info = ParseUpdateInfo(c.Text);
    EXPECT_EQ(info.Announced, c.Announced);
    EXPECT_EQ(info.Version, c.Version);
    EXPECT_EQ(info.FileName, c.FileName);
    EXPECT_EQ(info.InfoLink, c.Link);
  }
}

TEST_F(UpdateTest, SettingsNameTheServerAndTheShippedKeyUnlessTheUserChoseOthers) {
  // Nothing is stored in the user folder yet, so these are the built-in values. The target folder
  // lies below the TMPDIR that SetUp redirected.
  TRRUpdateSettings shipped = TRRUpdateSettings::Current();
  EXPECT_EQ(shipped.Base, "https://update.velmora.de/trassimo/update/");
  EXPECT_EQ(shipped.PublicKey.size(), 32);
  EXPECT_EQ(shipped.OwnVersion, PackVersion(10, 0));
  EXPECT_EQ(shipped.TargetFolder.toStdString(),
            (User / "tmp" / "Velmora" / "3D-Trassimo 10.0").string() + "/");

  auto general = Global->Section(RRSettings::General);
  // Given with a final slash, yet the expected base has a single slash before the update path.
  general->SetString(RRSettings::UpdateServer, "http://127.0.0.1:8080/");
  general->SetString(RRSettings::UpdatePublicKey, Key.Public().toBase64().toStdString());
  TRRUpdateSettings chosen = TRRUpdateSettings::Current();
  EXPECT_EQ(chosen.Base, "http://127.0.0.1:8080/trassimo/update/");
  EXPECT_EQ(chosen.PublicKey, Key.Public());
  // A key that does not decode trusts nothing.
  general->SetString(RRSettings::UpdatePublicKey, "kein Schlüssel!");
  EXPECT_TRUE(TRRUpdateSettings::Current().PublicKey.isEmpty());
}

// ---- The checking thread

TEST_F(UpdateTest, CheckingReportsEachOutcomeAfterTheAttemptsItNeeds) {
  enum TFault { None, NoInfo, NoInstaller, ZeroLength, Unavailable, Closed };
  struct Case {
    const char* Name;
    const char* Own;
    std::string Info;
    TFault Fault;
    // 4 stands for a newer version with its installer, 3 for nothing to install, and 2 for a file
    // or server that could not be read. 0 means that the thread has no result yet.
    uint8_t Result;
    int InfoGets, Heads;
  };
  // 100 KiB, a size at which update.info is refused and counts as unreadable, hence result 2 after
  // three attempts.
  const std::string large(100 * 1024, 'x');
  const std::string installer = std::string("\r\n") + InstallerName + "\r\n";
  // A readable answer with no newer version settles the matter after one GET. An incomplete or
  // missing one is tried three times, and each attempt starts again with update.info: a missing
  // installer costs three GETs and three HEADs. The damaged version has two lines, so it counts as
  // announced version 0 and is not retried.
  const Case cases[] = {
      {"newer", "10.0", "10.1" + installer, None, 4, 1, 1},
      {"10.2 is newer than 10.15", "10.15", "10.2" + installer, None, 4, 1, 1},
      {"same version", "10.0", "10.0" + installer, None, 3, 1, 0},
      {"10.10 is 10.1", "10.1", "10.10" + installer, None, 3, 1, 0},
      {"10.15 is older than 10.2", "10.2", "10.15" + installer, None, 3, 1, 0},
      {"older", "10.0", "9.95" + installer, None, 3, 1, 0},
      {"damaged version", "10.0", "\x01\xff\n\xfe", None, 3, 1, 0},
      {"one line only", "10.0", "10.1\n", None, 3, 3, 0},
      {"no installer named", "10.0", "10.1\r\n\r\n", None, 3, 3, 0},
      {"installer missing", "10.0", "10.1" + installer, NoInstaller, 2, 3, 3},
      {"installer of 0 bytes", "10.0", "10.1" + installer, ZeroLength, 3, 3, 3},
      {"no update.info", "10.0", "", NoInfo, 2, 3, 0},
      {"update.info too large", "10.0", large, None, 2, 3, 0},
      {"server unavailable", "10.0", "10.1" + installer, Unavailable, 2, 3, 0},
      {"nobody listening", "10.0", "10.1" + installer, Closed, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A server of its own per case starts with request counts at zero and no fault set.
    TUpdateServer server;
    server.Put(RRUpdate::InfoFile, QByteArray::fromStdString(c.Info));
    server.Put(InstallerName, Installer(5000));
    if (c.Fault == NoInfo) server.Remove(RRUpdate::InfoFile);
    if (c.Fault == NoInstaller) server.Remove(InstallerName);
    if (c.Fault == ZeroLength) server.HeadLength = 0;
    server.Unavailable = c.Fault == Unavailable;
    TRRUpdateSettings settings = Settings();
    settings.Base = TRRUpdateSettings::BaseFor(server.Url());
    // Comes after the address was read, since a closed server no longer knows its port.
    if (c.Fault == Closed) server.Close();
    settings.OwnVersion = ParseUpdateVersion(c.Own);
    TRRUpdateInfoThread thread(settings);
    // The waiting must keep the event loop running: the server answers from this thread, and the
    // checking thread depends on it.
    ASSERT_TRUE(WaitFor([&] { return thread.Result() != 0; }));
    EXPECT_EQ(thread.Result(), c.Result);
    if (c.Fault != Closed) {
      EXPECT_EQ(server.Count("GET update.info"), c.InfoGets);
      EXPECT_EQ(server.Count(QString("HEAD ") + InstallerName), c.Heads);
    }
    // Three seconds before the second and the third attempt, none before the first.
    const std::vector<int> waits = TakeWaits();
    // The closed server counts no requests, so its three attempts are stated here. Three attempts
    // give the waits {3000, 3000}, one attempt an empty list.
    const int attempts = c.Fault == Closed ? 3 : c.InfoGets;
    EXPECT_EQ(waits, std::vector<int>(attempts - 1, 3000));
    if (c.Result == 4) {
      EXPECT_EQ(thread.FileName, InstallerName);
      EXPECT_EQ(thread.ContentLength, 5000);
      EXPECT_TRUE(thread.InfoLink.isEmpty());
    }
  }
}

// ---- The window

TEST_F(UpdateTest, SearchPageShowsWhileTheServerIsSlowAndCancelEndsTheSearchSilently) {
  Publish("10.1", 5000);
  // Two bytes arrive and the rest is never released, so the search cannot end before Cancel is
  // pressed.
  Server.HoldAfter(RRUpdate::InfoFile, 2);
  TMessageDriver messages;
  TUpdateWindow window(nullptr, Settings());
  EXPECT_EQ(window.TitleLbl()->text(), "3D-Trassimo 10.0 aktualisieren");
  EXPECT_EQ(window.windowTitle(), "3D-Trassimo 10.0 aktualisieren");
  EXPECT_EQ(window.DescLbl()->text(),
            "Lädt die neueste Programmversion aus dem Internet und aktualisiert den Trassimo.");
  EXPECT_EQ(window.HelpTopic(), RRHelpTopic::Update);
  EXPECT_EQ(window.SearchLbl->text(), "Suche nach neuer Version...");
  EXPECT_EQ(window.DownloadLbl->text(), "Ladevorgang läuft...");
  EXPECT_EQ(window.CancelBtn->text(), "Abbrechen");
  EXPECT_TRUE(window.CancelBtn->isDefault());
  // Queued for the event loop that exec() starts below; exec() does not return until this step has
  // closed the window.
  QTimer::singleShot(0, [&] {
    const bool asked = WaitFor([&] { return Server.Count("GET update.info") == 1; });
    EXPECT_TRUE(asked);
    EXPECT_EQ(window.Pages->currentWidget(), window.SearchPage);
    EXPECT_GE(window.width(), 505);
    EXPECT_GE(window.height(), 280);
    window.grab().save(PictureFile("update-search.png"));
    QTest::mouseClick(window.CancelBtn, Qt::LeftButton);
  });
  EXPECT_EQ(window.exec(), QDialog::Rejected);
  EXPECT_TRUE(messages.Seen.isEmpty()) << messages.Seen.join(" | ").toStdString();
}

TEST_F(UpdateTest, ProgressShowsKilobytesAndHalfTheBarThenTheInstallerIsPending) {
  Publish("10.1", 700000, InfoLink);
  // Exactly half. 350000 / 1024 = 341.8 and 700000 / 1024 = 683.6 appear as 341 and 683, cut off
  // instead of rounded.
  Server.HoldAfter(InstallerName, 350000);
  TMessageDriver messages;
  TUpdateWindow window(nullptr, Settings());
  std::vector<QUrl> opened;
  // Takes the place of opening a browser and records the address instead.
  window.OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
  QTimer::singleShot(0, [&] {
    const bool half = WaitFor([&] { return window.SizeLbl->text() == "341 KB von 683 KB"; });
    EXPECT_TRUE(half) << window.SizeLbl->text().toStdString();
    EXPECT_EQ(window.Pages->currentWidget(), window.DownloadPage);
    EXPECT_EQ(window.DownloadBar->value(), 50);
    EXPECT_TRUE(window.InfoLinkLbl->isVisible());
    EXPECT_TRUE(window.InfoImage->isVisible());
    EXPECT_EQ(window.InfoLinkLbl->text(),
              "Klicken Sie hier für weitere Informationen über die neue Programmversion");
    EXPECT_EQ(window.InfoLinkLbl->cursor().shape(), Qt::PointingHandCursor);
    window.grab().save(PictureFile("update-download.png"));
    QTest::mouseClick(window.InfoLinkLbl, Qt::LeftButton);
    // The second half goes out now; without it the download would not end and exec() would not
    // return.
    Server.Release();
  });
  EXPECT_EQ(window.exec(), QDialog::Accepted);
  EXPECT_EQ(messages.Seen, QStringList({RRUpdateText::Available, RRUpdateText::Finished}));
  EXPECT_EQ(messages.Captions, QStringList({"", ""}));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(InfoLink));
  EXPECT_TRUE(window.InstallRequested());
  // At this stage the installer is a stored path and has not been started.
  EXPECT_EQ(Global->PendingInstaller, Target().toStdString());
  QFile file(Target());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE, so a mismatch does not print 700000 bytes.
  EXPECT_TRUE(file.readAll() == Body);
}

TEST_F(UpdateTest, CancellingHalfwayShowsMegabytesThenNoFailureAndLeavesNothingToStart) {
  Publish("10.1", 3500000);
  // 1750000 / 1048576 = 1.669 and 3500000 / 1048576 = 3.338. Megabytes are rounded to two places,
  // giving 1,67 and 3,34.
  Server.HoldAfter(InstallerName, 1750000);
  TMessageDriver messages;
  // Held by pointer so that the test can destroy the window before it looks for the half file.
  auto window = std::make_unique<TUpdateWindow>(nullptr, Settings());
  QTimer::singleShot(0, [&] {
    const bool half = WaitFor([&] { return window->SizeLbl->text() == "1,67 MB von 3,34 MB"; });
    EXPECT_TRUE(half) << window->SizeLbl->text().toStdString();
    EXPECT_EQ(window->DownloadBar->value(), 50);
    // No information page announced: no link to click.
    EXPECT_FALSE(window->InfoLinkLbl->isVisible());
    EXPECT_FALSE(window->InfoImage->isVisible());
    QTest::mouseClick(window->CancelBtn, Qt::LeftButton);
  });
  EXPECT_EQ(window->exec(), QDialog::Rejected);
  ASSERT_NE(window->DownloadThread(), nullptr);
  EXPECT_EQ(window->DownloadThread()->TargetPath(), Target());
  // Destroying the window stops the transfer, which takes the half file with it.
  window.reset();
  EXPECT_EQ(messages.Seen, QStringList({RRUpdateText::Available}));
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_TRUE(Global->PendingInstaller.empty());
}

TEST_F(UpdateTest, EveryOutcomeShowsItsMessageAndOnlyAVerifiedInstallerIsPending) {
  enum TFault {
    None,
    Tampered,
    WrongKey,
    NoSignature,
    ShortSignature,
    UpToDate,
    ZeroLength,
    Unavailable
  };
  struct Case {
    const char* Name;
    TFault Fault;
    QMessageBox::StandardButton Question, Finished;
    QStringList Messages;
    bool FileStays, Pending;
  };
  using B = QMessageBox::StandardButton;
  const QString available = RRUpdateText::Available, finished = RRUpdateText::Finished,
                failed = RRUpdateText::Failed, upToDate = RRUpdateText::UpToDate,
                noConnection = RRUpdateText::NoConnection;
  // FileStays and Pending differ in one case: an installer that was verified and then declined
  // stays on the disk but is not handed to the shut-down.
  const Case cases[] = {
      {"verified and confirmed", None, B::Yes, B::Ok, {available, finished}, true, true},
      {"verified, then declined", None, B::Yes, B::Cancel, {available, finished}, true, false},
      {"download declined", None, B::No, B::Ok, {available}, false, false},
      {"installer changed", Tampered, B::Yes, B::Ok, {available, failed}, false, false},
      {"signed by another key", WrongKey, B::Yes, B::Ok, {available, failed}, false, false},
      {"no signature", NoSignature, B::Yes, B::Ok, {available, failed}, false, false},
      {"signature cut short", ShortSignature, B::Yes, B::Ok, {available, failed}, false, false},
      {"up to date", UpToDate, B::Yes, B::Ok, {upToDate}, false, false},
      {"installer of 0 bytes", ZeroLength, B::Yes, B::Ok, {upToDate}, false, false},
      {"server unavailable", Unavailable, B::Yes, B::Ok, {noConnection}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Replaces update.info, installer and signature, which undoes what the case before did to
    // them.
    Publish(c.Fault == UpToDate ? "10.0" : "10.1", 20000);
    const QString signature = QString(InstallerName) + ".sig";
    if (c.Fault == Tampered) {
      QByteArray changed = Body;
      // Flips the lowest bit of one byte out of 20000, while the signature stays that of the
      // unchanged body.
      changed[12345] = static_cast<char>(changed[12345] ^ 1);
      Server.Put(InstallerName, changed);
    }
    // A well-formed signature over the right bytes, made with a key that the settings do not name.
    if (c.Fault == WrongKey) Server.Put(signature, TTestKey().Sign(Body));
    if (c.Fault == NoSignature) Server.Remove(signature);
    // 40 of the 64 bytes.
    if (c.Fault == ShortSignature) Server.Put(signature, Key.Sign(Body).left(40));
    Server.HeadLength.reset();
    if (c.Fault == ZeroLength) Server.HeadLength = 0;
    Server.Unavailable = c.Fault == Unavailable;
    // A file or path left by the case before would make the checks below pass or fail for the
    // wrong reason.
    QFile::remove(Target());
    Global->PendingInstaller.clear();

    TMessageDriver messages;
    messages.Question = c.Question;
    messages.Finished = c.Finished;
    {
      // The window lives in an inner block, so its download has ended before the file is looked
      // for.
      TUpdateWindow window(nullptr, Settings());
      window.exec();
      EXPECT_EQ(window.InstallRequested(), c.Pending);
    }
    EXPECT_EQ(messages.Seen, c.Messages);
    for (const QString& caption : messages.Captions) EXPECT_TRUE(caption.isEmpty());
    EXPECT_EQ(QFileInfo::exists(Target()), c.FileStays);
    EXPECT_EQ(Global->PendingInstaller, c.Pending ? Target().toStdString() : "");
    TakeWaits();
  }
}

TEST(UpdateWindowText, SizesAndWebAddresses) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Size {
    int64_t Bytes;
    const char* Text;
  };
  // Below 1048576 bytes whole kilobytes are shown, cut off: 1048575 / 1024 = 1023.999 gives 1023.
  // Above it megabytes have two places and there is no larger unit, so 5000000000 / 1048576 reads
  // 4768,37 MB.
  const Size sizes[] = {{0, "0 KB"},          {1023, "0 KB"},
                        {350000, "341 KB"},   {1048575, "1023 KB"},
                        {1048576, "1,00 MB"}, {1750000, "1,67 MB"},
                        {3500000, "3,34 MB"}, {5000000000LL, "4768,37 MB"}};
  for (const Size& s : sizes) EXPECT_EQ(TUpdateWindow::SizeText(s.Bytes), s.Text) << s.Bytes;
  // The decimal mark follows the default locale at the time of the call, so the same size now has
  // a point.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(TUpdateWindow::SizeText(1750000), "1.67 MB");

  struct Link {
    const char* Text;
    bool Web;
  };
  const Link links[] = {{"https://www.velmora.de/neu.htm", true},
                        {"http://velmora.de", true},
                        {"HTTPS://VELMORA.DE/", true},
                        {"file:///etc/passwd", false},
                        {"javascript:alert(1)", false},
                        {"ftp://velmora.de/", false},
                        {"www.velmora.de", false},
                        {"http://", false},
                        {"", false}};
  for (const Link& l : links) EXPECT_EQ(TUpdateWindow::IsWebAddress(l.Text), l.Web) << l.Text;
}

// ---- From the main window to the shut-down

class UpdateMainWindowTest : public UpdateTest {
 protected:
  void StartGlobal() override {
    // The skip leaves just this function. Window and Project stay null, and resetting them in
    // TearDown does no harm.
    if (!TKXEGLContext::Available()) GTEST_SKIP() << "no headless OpenGL here";
    Global = std::make_unique<TRRGlobal>(TestStartOptions(true));
    Global->Platform = &Desktop;
    Project = std::make_unique<TRRProject>(Global->GLContext.get(), Global->Engine->RenderCore(),
                                           &Global->Engine->ResourceManager());
    Window = std::make_unique<TMainWindow>(*Project);
    // This and the next call come before show(), because the deferred start can open the welcome
    // page, which blocks until something closes it.
    AcceptAssistantDefaults(*Window);
    CloseWelcomeAtStart(*Window);
    Window->show();
    ASSERT_TRUE(WaitFor([&] { return Window->property("started").toBool(); }, 60000));
  }
  // In reverse order of creation: the window refers to the project, and the project to Global's
  // context and engine. The base class then drops Global.
  void TearDown() override {
    Window.reset();
    Project.reset();
    UpdateTest::TearDown();
  }
  std::unique_ptr<TRRProject> Project;
  std::unique_ptr<TMainWindow> Window;
};

TEST_F(UpdateMainWindowTest, MenuAndWelcomeOpenTheWindowAndTheInstallerStartsAfterShutDown) {
  auto general = Global->Section(RRSettings::General);
  // A window opened from the menu builds its settings from the stored ones and not from
  // Settings(), so server and key are stored here.
  general->SetString(RRSettings::UpdateServer, Server.Url().toStdString());
  general->SetString(RRSettings::UpdatePublicKey, Key.Public().toBase64().toStdString());
  Publish("10.1", 70000);
  QAction* action = Window->Action("ShowUpdateWindowActn");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "3D-Trassimo 10.0 aktualisieren...");
  EXPECT_TRUE(action->isEnabled());

  // The welcome page's link opens the window too; F1 there shows its help page.
  Server.HoldAfter(RRUpdate::InfoFile, 0);
  QString topic;
  bool modal = false;
  // Nested from the outside in: the step for the welcome page arms the one for the update window
  // and then clicks the link that opens it.
  WhenModal<TWelcomeWindow>([&](TWelcomeWindow* welcome) {
    WhenModal<TUpdateWindow>([&](TUpdateWindow* update) {
      modal = update->isModal();
      QTest::keyClick(update, Qt::Key_F1);
      if (auto* help = update->findChild<THelpWindow*>("HelpWindow")) {
        topic = help->CurrentTopic();
        help->close();
      }
      // Closes the window while its search is still waiting for the held update.info.
      update->reject();
    });
    QTest::mouseClick(welcome->UpdateLbl, Qt::LeftButton);
  });
  Window->Action("WelcomeWindowActn")->trigger();
  EXPECT_TRUE(modal);
  EXPECT_EQ(topic, RRHelpTopic::Update);
  // Lets go of the request left over from the first window. Its hold is used up, so the search
  // started from the menu is answered in full.
  Server.Release();

  // From the menu: found, downloaded, verified, confirmed; the main window closes.
  TMessageDriver messages;
  action->trigger();
  EXPECT_EQ(messages.Seen, QStringList({RRUpdateText::Available, RRUpdateText::Finished}));
  EXPECT_FALSE(Window->isVisible());
  // The default folder below the redirected TMPDIR, since this window did not get its target from
  // Settings().
  const std::string installer =
      (User / "tmp" / "Velmora" / "3D-Trassimo 10.0" / InstallerName).string();
  EXPECT_EQ(Global->PendingInstaller, installer);
  EXPECT_TRUE(fs::is_regular_file(installer));
  EXPECT_TRUE(Desktop.Opened.empty());
  // Torn down by hand in the usual order, because the installer is opened while Global is being
  // destroyed and the check has to come after that.
  Window.reset();
  Project.reset();
  Global.reset();
  EXPECT_EQ(Desktop.Opened, std::vector<std::string>{installer});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests works without a display, because it returns before the application object is
  // made.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Has to exist before the first test makes a widget or a timer, and until the last test has
  // ended.
  TRRApplication application(argc, argv);
  App = &application;
  App->QuietErrors = true;
  return RUN_ALL_TESTS();
}
