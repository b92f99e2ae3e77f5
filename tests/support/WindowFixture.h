// The main window over fake services, for the window's tests: a first start
// (no settings file, no output folder; the cases of a program may share one
// home), the window, and its children found by object name.
#pragma once

#include "FakeServices.h"
#include "FindChild.h"
#include "JobTable.h"
#include "Options.h"
#include "Unit1.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

class TWindowFixture : public testing::Test {
protected:
  // A first start, then the window with its own converter. A fixture that
  // needs something before the window exists overrides SetUp and calls
  // ResetSettings and OpenWindow itself.
  void SetUp() override {
    ResetSettings();
    OpenWindow();
  }

  static void ResetSettings() {
    QFile::remove(TOptions::SettingsFileName());
    QDir(TOptions::DefaultOutPath()).removeRecursively();
  }
  // Makes the window (again; the earlier one goes first) over AConverter
  // (none: a converter of the window's own).
  void OpenWindow(std::unique_ptr<TFFmpegVCL> AConverter = nullptr) {
    Window.reset();
    Window = std::make_unique<TForm1>(Options, Dialogs, Actions, nullptr, std::move(AConverter));
  }

  template <typename T = QWidget>
  T* Find(const char* AName) {
    return FindChild<T>(*Window, AName);
  }
  QAction* Action(const char* AName) { return Find<QAction>(AName); }
  // Picks AFolder as the output folder through the browse button's dialog.
  void ChooseOutputFolder(const QString& AFolder) {
    Dialogs.FolderAnswers.push_back(AFolder);
    Find<QPushButton>("bsSkinButton5")->click();
    ASSERT_EQ(Window->FileOutPutPath(), AFolder);
  }
  TJobTableModel& Jobs() { return Window->JobTable(); }
  QString Cell(int ARow, int AColumn) { return Jobs().Cell(ARow, AColumn); }

  TOptions Options;
  TFakeDialogs Dialogs;
  TFakeActions Actions;
  std::unique_ptr<TForm1> Window;
};
