/*
 * Implements the desktop services: Qt's dialogs, the argument checks of the system actions, the
 * real actions over the desktop and logind's system bus, and a recording variant that writes one
 * line per action to a file. Each public TSystemActions call checks its argument first and only
 * then calls the derived class's Do method, so a refused call reaches neither implementation.
 * CreateSystemActions picks the implementation from the environment.
 */
#include "Services.h"

#include "SoundPlayer.h"

#include "runtime/FFmpegLogger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

const QString ApplicationTitle = QStringLiteral("BrivanoMOV视频格式转换器");

// ---------------------------------------------------------------------------
// Dialogs

QString TQtDialogs::OpenFileName(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) {
  // Qt's file dialog expects ";;" between name filters, and HideNameFilterDetails shows each
  // filter's caption without its pattern list.
  return QFileDialog::getOpenFileName(AParent, ATitle, QString(), AFilters.join(";;"), nullptr,
                                      QFileDialog::HideNameFilterDetails);
}

QStringList TQtDialogs::OpenFileNames(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) {
  return QFileDialog::getOpenFileNames(AParent, ATitle, QString(), AFilters.join(";;"), nullptr,
                                       QFileDialog::HideNameFilterDetails);
}

QString TQtDialogs::ExistingFolder(QWidget* AParent, const QString& ATitle) {
  return QFileDialog::getExistingDirectory(AParent, ATitle);
}

void TQtDialogs::Information(QWidget* AParent, const QString& AText) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), AText, QMessageBox::Ok, AParent);
  box.exec();
}

void TQtDialogs::Warning(QWidget* AParent, const QString& AText) {
  QMessageBox box(QMessageBox::Warning, ApplicationTitle, AText, QMessageBox::Ok, AParent);
  box.exec();
}

// ---------------------------------------------------------------------------
// System actions: the checks

bool TSystemActions::OpenFolder(const QString& APath) {
  // The checks run in order: an empty path never reaches QFileInfo, and a file or a missing path
  // never reaches DoOpenFolder.
  return !APath.isEmpty() && QFileInfo(APath).isDir() && DoOpenFolder(APath);
}

bool TSystemActions::PowerOff() { return DoPowerOff(); }

bool TSystemActions::PlaySound(const QString& AFileName) {
  return QFileInfo(AFileName).isFile() && DoPlaySound(AFileName);
}

bool TSystemActions::OpenUrl(const QUrl& AUrl) {
  const QString scheme = AUrl.scheme().toLower();
  const bool web = (scheme == "http" || scheme == "https") && !AUrl.host().isEmpty();
  // "mailto:" with nothing after it has an empty path and is refused.
  const bool mail = scheme == "mailto" && !AUrl.path().isEmpty();
  return AUrl.isValid() && (web || mail) && DoOpenUrl(AUrl);
}

// ---------------------------------------------------------------------------
// The real actions

TDesktopActions::TDesktopActions(const QDBusConnection& ABus)
    : FBus(ABus), FSound(std::make_unique<TWavePlayer>()) {}

TDesktopActions::~TDesktopActions() = default;

bool TDesktopActions::DoOpenFolder(const QString& APath) {
  // The path is made absolute first, so a relative path is resolved against the current folder
  // before it becomes a file URL.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath()));
}

bool TDesktopActions::DoPowerOff() {
  // Without a connection nothing is sent; the bus's own error text goes to the log.
  if (!FBus.isConnected()) {
    LoggerInstance().Log(nullptr, llError, QStringLiteral("Power off: no system bus: %1").arg(FBus.lastError().message()));
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                     QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PowerOff"));
  call << false;  // not interactive: no password prompt
  // The call is asynchronous: true means only that the request was sent, and a refusal arrives
  // later in the watcher. The watcher has no parent and deletes itself once the reply is in.
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* AWatcher) {
    if (AWatcher->isError())
      LoggerInstance().Log(nullptr, llError, QStringLiteral("Power off refused: %1").arg(AWatcher->error().message()));
    AWatcher->deleteLater();
  });
  return true;
}

bool TDesktopActions::DoPlaySound(const QString& AFileName) { return FSound->Play(AFileName); }

bool TDesktopActions::DoOpenUrl(const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); }

// ---------------------------------------------------------------------------
// Recording

TRecordingActions::TRecordingActions(QString AFileName) : FFileName(std::move(AFileName)) {}

bool TRecordingActions::Record(const QString& ALine) {
  QFile file(FFileName);
  // Opened and closed for each line; Append keeps earlier lines, and a missing file is created.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    LoggerInstance().Log(nullptr, llError, QStringLiteral("%1: %2").arg(FFileName, file.errorString()));
    return false;
  }
  const QByteArray line = ALine.toUtf8() + '\n';
  // A short write counts as a failure.
  return file.write(line) == line.size();
}

bool TRecordingActions::DoOpenFolder(const QString& APath) { return Record("open-folder " + APath); }
bool TRecordingActions::DoPowerOff() { return Record("power-off"); }
bool TRecordingActions::DoPlaySound(const QString& AFileName) { return Record("play-sound " + AFileName); }
// The fully encoded form puts a URL with spaces into the line as one word.
bool TRecordingActions::DoOpenUrl(const QUrl& AUrl) { return Record("open-url " + AUrl.toString(QUrl::FullyEncoded)); }

std::unique_ptr<TSystemActions> CreateSystemActions() {
  const QString log = qEnvironmentVariable("BRIVANO_SYSTEM_ACTIONS_LOG");
  // Any non-empty value selects recording, whether or not the file exists yet.
  if (!log.isEmpty()) return std::make_unique<TRecordingActions>(log);
  return std::make_unique<TDesktopActions>();
}
