// The system actions: what they refuse, the recording, and the real actions
// against stand-ins (URL handlers of our own, a login manager on a private
// D-Bus connection). Nothing here opens a URL or powers anything off.
#include "FakeServices.h"
#include "Services.h"
#include "TestSupport.h"
#include "TestWait.h"

#include "runtime/FFmpegLogger.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusServer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace {

// Runs the event loop until ADone holds; the time limit only guards against a hang.
QStringList ReadLines(const QString& AFileName) {
  // Returns a one-item marker list when the file cannot be opened, so a comparison fails and shows
  // it rather than matching an empty list; skipping empty parts drops the empty piece after the
  // trailing newline.
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return {"<no file>"};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Folder has non-ASCII characters and a space in its name, so paths are passed through unaltered;
// Sound is a real file holding only four bytes, enough for the checks that it exists and is not a
// folder.
class SystemActionsTest : public testing::Test {
protected:
  TTempDir Dir;
  QString Folder = Dir.File("输出 folder");
  QString Sound = Dir.File("ring001.wav");
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(Folder));
    WriteFile(Sound, "RIFF");
  }
};

TEST_F(SystemActionsTest, RefusesWhatItMustNotActOn) {
  TFakeActions actions;
  // Each case pairs a call with the one line it must record; an empty Done means the call must
  // return false and record nothing.
  const struct {
    std::function<bool(TSystemActions&)> Call;
    QString Done;  // empty: refused
  } cases[] = {
      {[&](auto& a) { return a.OpenFolder(Folder); }, "open-folder " + Folder},
      {[&](auto& a) { return a.OpenFolder(Folder + "/missing"); }, ""},
      {[&](auto& a) { return a.OpenFolder(Sound); }, ""},
      {[&](auto& a) { return a.OpenFolder(""); }, ""},
      {[&](auto& a) { return a.PlaySound(Sound); }, "play-sound " + Sound},
      {[&](auto& a) { return a.PlaySound(Dir.File("missing.wav")); }, ""},
      {[&](auto& a) { return a.PlaySound(Folder); }, ""},
      {[&](auto& a) { return a.PowerOff(); }, "power-off"},
      {[&](auto& a) { return a.OpenUrl(QUrl("https://www.example.com/help?a=1")); },
       "open-url https://www.example.com/help?a=1"},
      {[&](auto& a) { return a.OpenUrl(QUrl("HTTP://EXAMPLE.COM")); }, "open-url http://example.com"},
      {[&](auto& a) { return a.OpenUrl(QUrl("mailto:service@example.com")); }, "open-url mailto:service@example.com"},
      {[&](auto& a) { return a.OpenUrl(QUrl("file:///etc/passwd")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl("ftp://example.com/x")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl("javascript:alert(1)")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl("http:")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl("mailto:")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl("www.example.com")); }, ""},
      {[&](auto& a) { return a.OpenUrl(QUrl::fromLocalFile(Folder)); }, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Done is cleared before each case, so every case is checked on its own and the number in the
    // message points to the failing one.
    actions.Done.clear();
    EXPECT_EQ(c.Call(actions), !c.Done.isEmpty()) << "case " << i;
    EXPECT_EQ(actions.Done, c.Done.isEmpty() ? QStringList() : QStringList{c.Done}) << "case " << i;
    ++i;
  }
}

TEST_F(SystemActionsTest, RecordingWritesOneLineEach) {
  const QString log = Dir.File("actions.log");
  // The variable is set only around CreateSystemActions and unset straight after, so the choice of
  // recording actions is made once at creation and later creations get the real actions.
  qputenv("BRIVANO_SYSTEM_ACTIONS_LOG", log.toUtf8());
  const std::unique_ptr<TSystemActions> actions = CreateSystemActions();
  qunsetenv("BRIVANO_SYSTEM_ACTIONS_LOG");
  ASSERT_NE(dynamic_cast<TRecordingActions*>(actions.get()), nullptr);
  EXPECT_TRUE(actions->OpenFolder(Folder));
  EXPECT_TRUE(actions->PowerOff());
  // A refused call writes no line: five calls below leave four lines.
  EXPECT_FALSE(actions->OpenFolder(Dir.File("missing")));
  EXPECT_TRUE(actions->PlaySound(Sound));
  EXPECT_TRUE(actions->OpenUrl(QUrl("mailto:service@example.com")));
  EXPECT_EQ(ReadLines(log), (QStringList{"open-folder " + Folder, "power-off", "play-sound " + Sound,
                                         "open-url mailto:service@example.com"}));

  // A log in a folder that does not exist cannot be written, so even PowerOff reports failure.
  TRecordingActions unwritable(Dir.File("no/such/folder/actions.log"));
  EXPECT_FALSE(unwritable.PowerOff());

  EXPECT_NE(dynamic_cast<TDesktopActions*>(CreateSystemActions().get()), nullptr)
      << "without the variable the actions are real";
}

// Catches what the desktop would be asked to open.
class TUrlCatcher : public QObject {
  Q_OBJECT

public:
  QList<QUrl> Opened;

public slots:
  // Appends in call order, so the final comparison also checks the order of the opened URLs.
  void Open(const QUrl& AUrl) { Opened << AUrl; }
};

TEST_F(SystemActionsTest, DesktopOpensThroughQtDesktopServices) {
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "runs only where no desktop can open anything";
  TUrlCatcher catcher;
  // Routes these schemes to the catcher's Open slot instead of the desktop; the file scheme is
  // caught too, since OpenFolder reaches the desktop as a local-file URL.
  for (const char* scheme : {"http", "https", "mailto", "file"}) QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  TDesktopActions actions;
  EXPECT_TRUE(actions.OpenFolder(Folder));
  EXPECT_FALSE(actions.OpenFolder(Folder + "/missing"));
  EXPECT_TRUE(actions.OpenUrl(QUrl("https://www.example.com/")));
  EXPECT_FALSE(actions.OpenUrl(QUrl("file:///etc")));
  // The handlers are removed while the catcher still lives, and before the comparison, so a
  // failing expectation does not leave them pointing at a freed object.
  for (const char* scheme : {"http", "https", "mailto", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  EXPECT_EQ(catcher.Opened, (QList<QUrl>{QUrl::fromLocalFile(Folder), QUrl("https://www.example.com/")}));
}

// A login manager that answers PowerOff, or refuses it.
class TFakeLogin : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
  // One entry per PowerOff call, holding its interactive argument.
  QList<bool> Calls;
  bool Refuse = false;

public slots:
  void PowerOff(bool AInteractive) {
    Calls << AInteractive;
    // Turns the reply into an access-denied error carrying this text, which the caller must log.
    if (Refuse) sendErrorReply(QDBusError::AccessDenied, "not allowed here");
  }
};

TEST_F(SystemActionsTest, PowerOffAsksTheLoginManager) {
  QDBusServer server;
  ASSERT_TRUE(server.isConnected()) << server.lastError().message();
  TFakeLogin login;
  // The server side of each new peer connection exports the fake login manager at the path the
  // caller addresses.
  QObject::connect(&server, &QDBusServer::newConnection, [&](const QDBusConnection& AConnection) {
    QDBusConnection connection(AConnection);
    connection.registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots);
  });
  QDBusConnection bus = QDBusConnection::connectToPeer(server.address(), "fake-system-bus");
  ASSERT_TRUE(bus.isConnected()) << bus.lastError().message();

  std::vector<QString> log;
  LoggerInstance().SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AMsg) { log.push_back(AMsg); });
  {
    TDesktopActions actions(bus);
    EXPECT_TRUE(actions.PowerOff());
    ASSERT_TRUE(WaitUntil([&] { return login.Calls.size() == 1; }));
    EXPECT_EQ(login.Calls, QList<bool>{false}) << "not interactive";

    login.Refuse = true;
    // A refusal still returns true: the call is only sent here, and the error arrives later and
    // goes to the log, hence the wait below.
    EXPECT_TRUE(actions.PowerOff());
    ASSERT_TRUE(WaitUntil([&] { return !log.empty(); }));
    EXPECT_TRUE(log.front().startsWith("Power off refused: ")) << log.front();
    EXPECT_TRUE(log.front().contains("not allowed here")) << log.front();
  }
  // Frees the connection name before the unconnected case.
  QDBusConnection::disconnectFromPeer("fake-system-bus");
  {
    log.clear();
    // A connection by a name never opened is not connected, so PowerOff fails at once and logs a
    // single line without any event loop running.
    TDesktopActions unconnected(QDBusConnection("no-such-connection"));
    EXPECT_FALSE(unconnected.PowerOff());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log.front().startsWith("Power off: no system bus")) << log.front();
  }
  // Drops the hook, which captures the local vector, so later logging does not write into freed
  // memory.
  LoggerInstance().SetOnLog(nullptr);
}

}  // namespace

#include "ServicesTest.moc"
