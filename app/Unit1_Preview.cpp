// The main window's preview panel: the player in Panel6, its buttons, the
// seek slider, the player's events, and the snapshot button.
#include "Unit1.h"

#include "Controls.h"
#include "InputBlocker.h"
#include "Pictures.h"
#include "Preview.h"
#include "PreviewPanel.h"
#include "ui_MainWindow.h"

#include "runtime/MyUtils.h"

#include <QCloseEvent>
#include <QSignalBlocker>

void TForm1::SetUpPreview() {
  TPreviewPanel* panel = ui->Panel6;
  connect(panel, &TPreviewPanel::Resized, this, [this](int AWidth, int AHeight) {
    FFPlayer.WindowResized(AWidth, AHeight);
  });
  connect(panel, &TPreviewPanel::Exposed, this, [this] { FFPlayer.WindowExposed(); });

  connect(ui->bsSkinButton13, &QToolButton::clicked, this, &TForm1::bsSkinButton13Click);
  connect(ui->bsSkinButton14, &QToolButton::clicked, this, &TForm1::bsSkinButton14Click);
  connect(ui->bsSkinButton15, &QToolButton::clicked, this, &TForm1::bsSkinButton15Click);
  connect(ui->bsSkinButton16, &QToolButton::clicked, this, &TForm1::bsSkinButton16Click);
  connect(ui->bsSkinButton20, &QToolButton::clicked, this, &TForm1::bsSkinButton20Click);
  connect(ui->bsSkinButton22, &QToolButton::clicked, this, &TForm1::bsSkinButton22Click);
  connect(ui->bsSkinSlider1, &TSeekSlider::MouseDown, this, &TForm1::bsSkinSlider1MouseDown);
  connect(ui->bsSkinSlider1, &TSeekSlider::MouseUp, this, &TForm1::bsSkinSlider1MouseUp);
  connect(ui->lvFiles, &TJobTableView::Click, this, &TForm1::lvFilesClick);
  // The two "静音" lie in one place, which keeps the size of the larger
  // whichever shows. The second shows the muted picture; its caption stays
  // its name.
  QToolButton* muted = ui->bsSkinButton20;
  muted->setIcon(ToolIcon(tiMuted));
  muted->setIconSize(QSize(16, 16));
  muted->setToolTip(muted->text());
  for (QToolButton* mute : {ui->bsSkinButton16, muted}) {
    QSizePolicy policy = mute->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    mute->setSizePolicy(policy);
  }

  FFPlayer.SetOnFileOpen([this](QObject* ASender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                int& AScreenWidth, int& AScreenHeight) {
    FFPlayerFileOpen(ASender, ADuration, AFrameWidth, AFrameHeight, AScreenWidth, AScreenHeight);
  });
  FFPlayer.SetOnPosition([this](QObject* ASender, int64_t APTS) { FFPlayerPosition(ASender, APTS); });
  FFPlayer.SetOnState([this](QObject* ASender, TPlayState AState) { FFPlayerState(ASender, AState); });
}

void TForm1::closeEvent(QCloseEvent* AEvent) {
  EndComponents();
  QMainWindow::closeEvent(AEvent);
}

void TForm1::EndComponents() {
  CancelAdd();
  // The waits below pump events: meanwhile the window takes no input and
  // shows that it is busy.
  const TInputBlocker busy(this);
  FFPlayer.SetOnPosition(nullptr);
  FFPlayer.SetOnState(nullptr);
  FFPlayer.SetOnHook(nullptr);
  CloseConversion();
  StopPreview();
}

void TForm1::Button31Click() {
  if (!FFPlayer.AVLibLoaded() && !FFPlayer.LoadAVLib(AppPath() + QStringLiteral("LibAV"))) {
    FLog->Add(FFPlayer.LastErrMsg());
    return;
  }
  OpenPreview();
}

void TForm1::OpenPreview() {
  // Demonstration settings of the panel, fixed: Panel6, SDL's default
  // drivers, opened paused.
  FFPlayer.SetVideoDriver(vdDefault);
  FFPlayer.SetAudioDriver(adDefault);
  TPreviewPanel* panel = ui->Panel6;
  // A native window always has an id; without one the player would open a
  // window of SDL's own, which the panel never asks for.
  const WId handle = panel->winId();
  if (handle == 0) {
    FLog->Add(QStringLiteral("Could not initialize SDL with ScreenHandle(0): the panel has no window"));
    return;
  }
  if (!FFPlayer.Open(T_Movie_PLayer_FileName(), handle, true)) {
    FLog->Add(FFPlayer.LastErrMsg());
    return;
  }
  panel->SetPlayerDraws(true);
}

void TForm1::StopPreview() { FFPlayer.Stop(true); }

void TForm1::bsSkinButton13Click() {
  FFPlayer.Resume();
  ui->lvFiles->setFocus();
}

void TForm1::bsSkinButton14Click() {
  FFPlayer.Pause();
  ui->lvFiles->setFocus();
}

void TForm1::bsSkinButton15Click() {
  if (SelectedRow() < 0) return;
  StopPreview();
  OpenPreview();
  ui->lvFiles->setFocus();
}

void TForm1::bsSkinButton16Click() {
  FFPlayer.SetMute(true);
  ui->bsSkinButton16->hide();
  ui->bsSkinButton20->show();
}

void TForm1::bsSkinButton20Click() {
  FFPlayer.SetMute(false);
  ui->bsSkinButton20->hide();
  ui->bsSkinButton16->show();
}

void TForm1::bsSkinButton22Click() {
  FSnapShots.SaveSnapShot(this, FFPlayer.CurrentFrame(), T_Movie_PLayer_FileName());
}

void TForm1::bsSkinSlider1MouseDown() {
  FbsSkinSlider1_down_UP = QStringLiteral("Down");
  FFPlayer.Pause();
}

void TForm1::bsSkinSlider1MouseUp() {
  FFPlayer.Pause();
  const QSlider* slider = ui->bsSkinSlider1;
  FFPlayer.Seek(SeekPositionOfSlider(FDuration, slider->value(), slider->maximum()), TSeekFlags{}, false);
  FFPlayer.Resume();
  FbsSkinSlider1_down_UP = QStringLiteral("UP");
}

void TForm1::lvFilesClick() {
  if (SelectedRow() < 0) StopPreview();
}

void TForm1::FFPlayerFileOpen(QObject*, int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                              int& AScreenHeight) {
  QString info = FFPlayer.AVProbe()->FileInfoText();
  info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (info.endsWith(u'\n')) info.chop(1);
  FLog->Add(info);
  FLog->Add(FileOpenLine(ADuration, AFrameWidth, AFrameHeight));
  const QSize screen = ui->Panel6->DeviceSize();
  AScreenWidth = screen.width();
  AScreenHeight = screen.height();
  FDuration = ADuration;
  TSeekSlider* slider = ui->bsSkinSlider1;
  const QSignalBlocker quiet(slider);
  slider->setSingleStep(5);
  slider->setPageStep(5);
  slider->setMaximum(slider->width());
  slider->setValue(0);
}

void TForm1::FFPlayerPosition(QObject*, int64_t APTS) {
  if (FbsSkinSlider1_down_UP != QLatin1String("UP")) return;
  TSeekSlider* slider = ui->bsSkinSlider1;
  if (const std::optional<int> value = SliderValueOfPosition(APTS, FDuration, slider->maximum())) {
    const QSignalBlocker quiet(slider);
    slider->setValue(*value);
  }
}

void TForm1::FFPlayerState(QObject*, TPlayState AState) {
  FLog->Add(PlayStateName(AState));
  switch (AState) {
    case psStop:
      // The picture goes with the playback: the panel's empty background again.
      ui->Panel6->SetPlayerDraws(false);
      break;
    case psEnd:
      // The file waits at its start.
      FFPlayer.Seek(int64_t{0}, TSeekFlags{sfAny}, false);
      FFPlayer.Pause();
      break;
    case psPlay:
    case psPause:
    case psResume:
    case psStep:
      break;
  }
}
