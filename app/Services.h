// What the main window asks of the desktop: dialogs and system actions. The
// window gets both from its creator, so that tests hand it fakes; the real
// ones run only in the program.
//
// Threads: main thread only.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWidget;
class TWavePlayer;

// The program's title, also the caption of its warning boxes.
extern const QString ApplicationTitle;

// Modal dialogs. A cancelled file or folder dialog gives an empty result.
class TDialogs {
public:
  virtual ~TDialogs() = default;
  // AFilters: Qt name filters ("视频 (*.avi *.mp4)"); the first is selected.
  virtual QString OpenFileName(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) = 0;
  virtual QStringList OpenFileNames(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) = 0;
  virtual QString ExistingFolder(QWidget* AParent, const QString& ATitle) = 0;
  // A message with an information icon and an OK button, titled "提示".
  virtual void Information(QWidget* AParent, const QString& AText) = 0;
  // A message with a warning icon and an OK button, titled ApplicationTitle.
  virtual void Warning(QWidget* AParent, const QString& AText) = 0;
};

// Qt's file dialogs and message boxes.
class TQtDialogs : public TDialogs {
public:
  QString OpenFileName(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) override;
  QStringList OpenFileNames(QWidget* AParent, const QString& ATitle, const QStringList& AFilters) override;
  QString ExistingFolder(QWidget* AParent, const QString& ATitle) override;
  void Information(QWidget* AParent, const QString& AText) override;
  void Warning(QWidget* AParent, const QString& AText) override;
};

// Actions on the system. The public calls check their argument and refuse
// (return false, do nothing) what they must not act on; a derived class only
// carries out what passed.
class TSystemActions {
public:
  virtual ~TSystemActions() = default;
  // Shows an existing folder in the file manager; refuses anything else.
  bool OpenFolder(const QString& APath);
  // Asks the system to power the machine off.
  bool PowerOff();
  // Starts playing a WAV file and returns at once; refuses a missing file.
  bool PlaySound(const QString& AFileName);
  // Opens an http, https or mailto address; refuses every other kind.
  bool OpenUrl(const QUrl& AUrl);

protected:
  virtual bool DoOpenFolder(const QString& APath) = 0;
  virtual bool DoPowerOff() = 0;
  virtual bool DoPlaySound(const QString& AFileName) = 0;
  virtual bool DoOpenUrl(const QUrl& AUrl) = 0;
};

// The real actions: the desktop's file manager and browser, logind's PowerOff
// (not forced: the login manager may ask other users or refuse) over the given
// system bus, and our WAV player. A refusal that comes later (the bus's reply,
// no sound device) goes to the process's log.
class TDesktopActions : public TSystemActions {
public:
  explicit TDesktopActions(const QDBusConnection& ABus = QDBusConnection::systemBus());
  ~TDesktopActions() override;

protected:
  bool DoOpenFolder(const QString& APath) override;
  bool DoPowerOff() override;
  bool DoPlaySound(const QString& AFileName) override;
  bool DoOpenUrl(const QUrl& AUrl) override;

private:
  QDBusConnection FBus;
  std::unique_ptr<TWavePlayer> FSound;
};

// Acts on nothing: appends one line per action to a file ("open-folder PATH",
// "power-off", "play-sound PATH", "open-url URL").
class TRecordingActions : public TSystemActions {
public:
  explicit TRecordingActions(QString AFileName);

protected:
  bool DoOpenFolder(const QString& APath) override;
  bool DoPowerOff() override;
  bool DoPlaySound(const QString& AFileName) override;
  bool DoOpenUrl(const QUrl& AUrl) override;

private:
  bool Record(const QString& ALine);
  QString FFileName;
};

// The program's actions: recording ones when the environment variable
// BRIVANO_SYSTEM_ACTIONS_LOG names a file, else the real ones.
std::unique_ptr<TSystemActions> CreateSystemActions();
