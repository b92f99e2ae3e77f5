// Fakes of the main window's services: dialogs that answer from a script and
// system actions that only record what they were asked (after the real
// checks of TSystemActions).
#pragma once

#include "Services.h"

#include <QStringList>

#include <deque>

class TFakeDialogs : public TDialogs {
public:
  // Answers in order; an empty queue answers as a cancelled dialog.
  std::deque<QStringList> FileAnswers;
  std::deque<QString> FolderAnswers;
  // One line per dialog shown: "open-file TITLE", "open-files TITLE",
  // "folder TITLE", "information TEXT", "warning TEXT".
  QStringList Shown;

  QString OpenFileName(QWidget*, const QString& ATitle, const QStringList&) override {
    Shown << "open-file " + ATitle;
    const QStringList answer = NextFiles();
    return answer.isEmpty() ? QString() : answer.front();
  }
  QStringList OpenFileNames(QWidget*, const QString& ATitle, const QStringList&) override {
    Shown << "open-files " + ATitle;
    return NextFiles();
  }
  QString ExistingFolder(QWidget*, const QString& ATitle) override {
    Shown << "folder " + ATitle;
    if (FolderAnswers.empty()) return {};
    QString answer = FolderAnswers.front();
    FolderAnswers.pop_front();
    return answer;
  }
  void Information(QWidget*, const QString& AText) override { Shown << "information " + AText; }
  void Warning(QWidget*, const QString& AText) override { Shown << "warning " + AText; }

private:
  QStringList NextFiles() {
    if (FileAnswers.empty()) return {};
    QStringList answer = FileAnswers.front();
    FileAnswers.pop_front();
    return answer;
  }
};

class TFakeActions : public TSystemActions {
public:
  // The recording's lines: "open-folder PATH", "power-off", "play-sound PATH", "open-url URL".
  QStringList Done;

protected:
  bool DoOpenFolder(const QString& APath) override { return Add("open-folder " + APath); }
  bool DoPowerOff() override { return Add("power-off"); }
  bool DoPlaySound(const QString& AFileName) override { return Add("play-sound " + AFileName); }
  bool DoOpenUrl(const QUrl& AUrl) override { return Add("open-url " + AUrl.toString(QUrl::FullyEncoded)); }

private:
  bool Add(const QString& ALine) {
    Done << ALine;
    return true;
  }
};
