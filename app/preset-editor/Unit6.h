// The preset editor `TForm6` ("设置选项"): a second settings window with its own,
// older catalogue (PresetEditorCatalogue.h). It shows a category list, a format
// list whose items carry a title over a line of description, six preset boxes
// on the first of four tabs, 确定 and 取消, and a panel of procedure buttons at
// its right edge that the window only half shows. 确定 writes the chosen
// format's output parameters and then the six boxes' texts into the main
// window's Video_ group.
//
// The program creates it hidden at start-up; its creation chain fills the
// format list with the formats of "常用视频" and the boxes with the lists and
// defaults of the first format, and changes no field of the group but
// Video_DisableVideo (to False). No command of the program shows it; the
// developer switch --preset-editor does, through ShowPresetEditorReporting.
//
// Ownership: a child of the main window, which must outlive it. It owns a
// converter of its own, Cinexa, with the component's defaults, which it never
// uses: making it loads no media library and starts no thread. It writes the
// main window's own group (TForm1::VideoGroup) and asks the main window where
// an output name may go (TForm1::OutputNaming: output folder, overwrite option,
// the jobs' paths) when it needs to; the main window never calls it. Closing
// the window hides it; it keeps its lists and boxes between showings.
//
// Threads: main thread only. Every handler runs inside the call or the user
// event that fired it.
#pragma once

#include "OutputName.h"

#include "engine/FFmpegVCL.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class PresetEditor;
}

class QIODevice;
class TDialogs;
class TSkinComboBox;
struct TVideoGroup;
enum TPresetBox : int;

class TForm6 : public QDialog {
  Q_OBJECT

public:
  // Where output names may go, asked for on every Button5Click.
  using TOutputNamingSource = std::function<TOutputNaming()>;

  // Loads the layout hidden, then runs FormCreate. AMainWindow (the parent),
  // AGroup (the main window's Video_ group) and ADialogs (failure messages)
  // must outlive the editor.
  TForm6(QWidget& AMainWindow, TVideoGroup& AGroup, TOutputNamingSource AOutputNaming, TDialogs& ADialogs);
  ~TForm6() override;

  // The creation handler: Button2Click.
  void FormCreate();
  // A category was chosen (change event of the category list): Button2Click.
  void bsSkinOfficeComboBox2Change();
  // A format was chosen (click event of the format list): Button18Click.
  void bsSkinOfficeComboBox1Click();
  // 确定: Button5Click, Button13Click, then the window hides. When Button13Click
  // fails its message is shown in a message box, the fields it wrote before
  // the failing box keep their new values, and the window stays open.
  void bsSkinButton2Click();
  // 取消: the window hides; nothing is written.
  void bsSkinButton3Click();

  // The procedures of the buttons on Panel1.
  // Rebuilds the format list for the chosen category and selects its first
  // format (which runs Button18Click through the format list's click event).
  void Button2Click();
  // Writes the chosen format's output parameters and output name into the group.
  void Button5Click();
  // Copies the six boxes' shown texts into the group. False, with the text in
  // LastErrMsg, at the first bit rate that is no number.
  bool Button13Click();
  // Resets the group (Video_AddFileName stays).
  void Button6Click();
  // Refills the six boxes for the chosen format, with its defaults selected.
  void Button18Click();

  // The last failure of Button13Click; a later success does not clear it.
  const QString& LastErrMsg() const { return FLastErrMsg; }

  // The editor's converter: made and freed with the editor, never used.
  const TFFmpegVCL& Cinexa() const { return FCinexa; }

private:
  void SetUpLists();
  void ConnectEvents();
  void ReportError();
  TSkinComboBox* Box(TPresetBox ABox) const;

  std::unique_ptr<Ui::PresetEditor> ui;
  TVideoGroup& FGroup;
  TOutputNamingSource FOutputNaming;
  TDialogs& FDialogs;
  QString FLastErrMsg;
  TFFmpegVCL FCinexa;
};

// The developer switch: writes "preset-editor shown" and the group to AOut,
// shows AEditor window-modal over its main window, and writes
// "preset-editor hidden" and the group when it hides (确定, 取消, close box,
// Escape). The group is written as one "Name=value" line per Video_ field
// (Booleans True or False, integers in decimal) and an empty line; AOut is
// flushed after each block. AGroup and AOut must outlive the showing.
void ShowPresetEditorReporting(TForm6& AEditor, const TVideoGroup& AGroup, QIODevice& AOut);
// That block of text for AGroup, under the line AHeading.
QString VideoGroupReport(const QString& AHeading, const TVideoGroup& AGroup);
