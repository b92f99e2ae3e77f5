// The about box `TForm2` (forms/AboutDialog.ui): our picture, the product
// name, the version, and the maker's web page and mail address as links. A
// link opens through the system actions (never through the label itself);
// "确定" closes the box.
//
// Made once at start-up, after the main window, which shows it modally. The
// actions belong to the creator and outlive the box.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

class TSystemActions;

class TForm2 : public QDialog {
  Q_OBJECT

public:
  explicit TForm2(TSystemActions& AActions, QWidget* AParent = nullptr);
  ~TForm2() override;

  // "确定": closes the box.
  void bsSkinButton1Click();

private:
  void LinkActivated(const QString& ALink);

  std::unique_ptr<Ui::AboutDialog> ui;
  TSystemActions& FActions;
};
