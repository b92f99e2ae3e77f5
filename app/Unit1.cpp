#include "Unit1.h"

#include "Controls.h"
#include "FileFilter.h"
#include "JobEditing.h"
#include "MakerLinks.h"
#include "Options.h"
#include "Pictures.h"
#include "Services.h"
#include "Skins.h"
#include "Unit2.h"
#include "Unit5.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

namespace {

// The picture over the empty job list: a strip of film with a plus sign.
QPixmap EmptyListPicture(const QPalette& APalette) {
  const qreal ratio = 2.0;
  QPixmap picture(QSize(180, 120) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = APalette.color(QPalette::Disabled, QPalette::Text);
  const QRectF strip(20, 20, 140, 80);
  painter.setPen(QPen(ink, 3));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(strip, 8, 8);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  for (int i = 0; i < 7; ++i) {
    painter.drawRoundedRect(QRectF(30 + i * 18.5, 27, 10, 8), 2, 2);
    painter.drawRoundedRect(QRectF(30 + i * 18.5, 85, 10, 8), 2, 2);
  }
  painter.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(90, 46), QPointF(90, 74));
  painter.drawLine(QPointF(76, 60), QPointF(104, 60));
  return picture;
}

}  // namespace

TForm1::TForm1(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions, QWidget* AParent,
               std::unique_ptr<TFFmpegVCL> ACinexa)
    : QMainWindow(AParent),
      ui(std::make_unique<Ui::MainWindow>()),
      FOptions(AOptions),
      FDialogs(ADialogs),
      FActions(AActions),
      FSnapShots(AOptions, ADialogs, AActions),
      FCinexaOwner(ACinexa ? std::move(ACinexa) : std::make_unique<TFFmpegVCL>()),
      FCinexa(*FCinexaOwner) {
  ui->setupUi(this);
  // A fixed window with a close box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(size());
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

  FLog = std::make_unique<TWindowLog>(ui->mmoLog);
  LoggerInstance().SetOnLog([this](QObject* ASender, uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg) {
    FFLoggerLog(ASender, AThreadID, ALogLevel, ALogMsg);
  });
  ui->lvFiles->setModel(&FJobTable);
  SetUpToolBar();
  SetUpCommands();
  SetUpPanels();
  SetUpOutputPanel();
  SetUpJobList();
  SetUpPreview();
  SetUpAdding();
  SetUpConversion();

  connect(ui->N4, &QAction::triggered, this, &TForm1::N4Click);
  connect(ui->bsSkinButton5, &QPushButton::clicked, this, &TForm1::bsSkinButton5Click);
  connect(ui->bsSkinButton6, &QPushButton::clicked, this, &TForm1::Button20Click);
  ui->Video_OutPut_Folder_Edit->installEventFilter(this);

  Button17Click();
  Button21Click();
  Button3Click();
  // The first category's formats, its first format and that format's boxes.
  Button2Click();
}

TForm1::~TForm1() {
  // The conversion and the preview end while the whole window still exists:
  // their waits let the components' last events and the window's own events
  // through.
  EndComponents();
  ui->Panel6->disconnect(this);
  LoggerInstance().SetOnLog(nullptr);
  // The edit goes with the window's widgets, after this window's own part.
  FRenameEdit->disconnect(this);
}

void TForm1::FFLoggerLog(QObject*, uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg) {
  FLog->AddLoggerLine(AThreadID, ALogLevel, ALogMsg);
}

void TForm1::SetUpToolBar() {
  // "添加" drops down the three add commands of the 文件 menu.
  auto* addMenu = new QMenu(this);
  addMenu->addActions({ui->actAddFile, ui->actAddFiles, ui->N21});
  if (auto* add = qobject_cast<QToolButton*>(ui->bsSkinToolBar2->widgetForAction(ui->actAdd))) {
    add->setMenu(addMenu);
    add->setPopupMode(QToolButton::InstantPopup);
    ReleasePointerLookAfter(addMenu, add);
  }

  // Pause and resume: one button of each, one of them shown. Their actions stay
  // in the 动作 menu whichever button shows.
  auto place = [this](QAction* AAction) {
    auto* button = new QToolButton(ui->bsSkinToolBar2);
    button->setDefaultAction(AAction);
    button->setToolButtonStyle(ui->bsSkinToolBar2->toolButtonStyle());
    return ui->bsSkinToolBar2->addWidget(button);
  };
  FPauseButton = place(ui->actPause);
  FResumeButton = place(ui->actResume);
  FResumeButton->setVisible(false);
}

void TForm1::SetUpCommands() {
  // Our pictures; each has its own disabled picture, shown while its command is off.
  const std::pair<QAction*, TToolIcon> icons[] = {
      {ui->actAdd, tiAdd},   {ui->actRemove, tiRemove}, {ui->actClear, tiClear},   {ui->actStart, tiStart},
      {ui->actStop, tiStop}, {ui->actPause, tiPause},   {ui->actResume, tiResume}, {ui->N24, tiOptions},
  };
  for (const auto& [action, icon] : icons) action->setIcon(ToolIcon(icon));
  ui->bsSkinButton21->setIcon(ToolIcon(tiRename));

  ui->bsSkinToolBar2->addSeparator();
  ui->bsSkinToolBar2->addAction(ui->N24);

  connect(ui->N15, &QAction::triggered, this, &TForm1::N15Click);
  connect(ui->N19, &QAction::triggered, this, &TForm1::N19Click);
  connect(ui->EMAIL1, &QAction::triggered, this, &TForm1::EMAIL1Click);
  connect(ui->N5, &QAction::triggered, this, &TForm1::N5Click);
  connect(ui->N24, &QAction::triggered, this, &TForm1::N24Click);

  FSnapShotMenu = new TSnapShotMenu(FSnapShots, ui->bsSkinButton23, this);
}

void TForm1::SetUpPanels() {
  // Only the roles set here are the panel's own: the rest follows the skin.
  ui->bsSkinPanel5->setBackgroundRole(QPalette::Base);
  ui->bsSkinPanel5->setPixmap(EmptyListPicture(QApplication::palette(this)));
}

bool TForm1::eventFilter(QObject* AObject, QEvent* AEvent) {
  // A click on the read-only folder edit hands the focus to the job list.
  if (AObject == ui->Video_OutPut_Folder_Edit && AEvent->type() == QEvent::MouseButtonPress)
    ui->lvFiles->setFocus();
  return QMainWindow::eventFilter(AObject, AEvent);
}

void TForm1::SetOutPath(const QString& AFolder) {
  FFileOutPutPath = AFolder;
  ui->Video_OutPut_Folder_Edit->setText(AFolder);
  ui->Video_OutPut_Folder_Edit->setCursorPosition(0);
}

void TForm1::Button17Click() { SetOutPath(FOptions.ReadOutPath()); }

void TForm1::Button16Click() { FOptions.WriteOutPath(FFileOutPutPath); }

void TForm1::bsSkinButton5Click() {
  const QString folder = FDialogs.ExistingFolder(this, QStringLiteral("选择输出目录"));
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  SetOutPath(folder);
  Button16Click();
  // The library gives the reason's text.
  LoadConverter();
  if (const QString error = OutputFolderError(folder); !error.isEmpty()) FDialogs.Warning(this, error);
  ui->lvFiles->setFocus();
}

void TForm1::Button20Click() {
  FActions.OpenFolder(ui->Video_OutPut_Folder_Edit->text());
  ui->lvFiles->setFocus();
}

void TForm1::N4Click() { close(); }

void TForm1::Button21Click() { FOpenDialogFilters = ::OpenDialogFilters(); }

void TForm1::Button3Click() {
  ApplySkin(FOptions.ReadSkin(SkinCount()));
  SetUpPanels();  // the panels take the skin's colours
}

void TForm1::N15Click() { FActions.OpenUrl(MakerWebSite()); }

void TForm1::N19Click() { FActions.OpenUrl(MakerWebSite()); }

void TForm1::EMAIL1Click() { FActions.OpenUrl(MakerMailUrl()); }

void TForm1::N5Click() {
  if (FAboutBox) FAboutBox->exec();
}

void TForm1::N24Click() {
  if (FOptionsDialog) FOptionsDialog->exec();
}
