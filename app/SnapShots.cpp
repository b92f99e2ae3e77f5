/*
 * Implements picture encoding, snapshot file naming and all-or-nothing file writing, the
 * TSnapShots commands that join these with the options, dialogs and system actions, and the
 * settings button's menu. SaveSnapShot reads the folder and type from the options, encodes the
 * frame in memory, picks the first free name and writes the bytes through a QSaveFile; a failure
 * at any step ends in one warning box. TSnapShotMenu keeps its checked type item in step with the
 * setting by checking it again on every button press.
 */
#include "SnapShots.h"

#include "Controls.h"
#include "Options.h"
#include "Services.h"

#include "engine/GifPicture.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMenu>
#include <QMouseEvent>
#include <QSaveFile>
#include <QToolButton>

// Ordered as TSnapShotType, whose values index this table: stGIF is entry 2, so its extension is
// ".gif".
const std::array<TSnapShotTypeInfo, 4> SnapShotTypes{{
    {"BMP", ".bmp", "BMP1", "BMP文件"},
    {"JPG", ".jpg", "JPG1", "JPG文件"},
    {"GIF", ".gif", "GIF1", "GIF文件"},
    {"PNG", ".png", "PNG1", "PNG文件"},
}};

namespace {

// JPEG pictures keep the quality the snapshots always had.
constexpr int JpegQuality = 90;

// The writer fills AData directly through the buffer; on failure the partial bytes are cleared, so
// a caller never gets half a picture. A quality of -1 leaves the format's default.
bool EncodeWithQt(const QImage& AFrame, const char* AFormat, int AQuality, QByteArray& AData, QString& AErrMsg) {
  QBuffer buffer(&AData);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, AFormat);
  writer.setQuality(AQuality);
  if (writer.write(AFrame)) return true;
  AErrMsg = writer.errorString();
  AData.clear();
  return false;
}

}  // namespace

bool EncodeSnapShot(const QImage& AFrame, TSnapShotType AType, QByteArray& AData, QString& AErrMsg) {
  // Cleared first, so every early return leaves empty data.
  AData.clear();
  if (AFrame.isNull()) {
    AErrMsg = QStringLiteral("The picture is empty");
    return false;
  }
  // Every type starts from 24-bit colour: a BMP file is written with 24 bits a pixel.
  const QImage rgb = AFrame.convertToFormat(QImage::Format_RGB888);
  // The switch covers the four enumerators; the error after it is reached only by a value cast
  // from outside them.
  switch (AType) {
    case stBMP: return EncodeWithQt(rgb, "bmp", -1, AData, AErrMsg);
    case stJPG: return EncodeWithQt(rgb, "jpeg", JpegQuality, AData, AErrMsg);
    case stPNG: return EncodeWithQt(rgb, "png", -1, AData, AErrMsg);
    case stGIF: return EncodeGifPicture(rgb, AData, AErrMsg);
  }
  AErrMsg = QStringLiteral("Unknown picture type");
  return false;
}

QString NextSnapShotName(const QString& AFolder, const QString& ABase, const QString& AExtension) {
  // Counts up from 1 with no upper bound and returns the first name that neither exists nor is a
  // link; exists() follows links, so a dangling link is caught by isSymLink. For example, with
  // base "clip", extension ".png" and clip_1.png and clip_2.png in the folder, it returns
  // folder/clip_3.png.
  for (qint64 n = 1;; ++n) {
    const QString name = QStringLiteral("%1/%2_%3%4").arg(AFolder, ABase).arg(n).arg(AExtension);
    const QFileInfo info(name);
    if (!info.exists() && !info.isSymLink()) return name;
  }
}

bool WriteFileWhole(const QString& AFileName, const QByteArray& ABytes, QString& AErrMsg) {
  QSaveFile file(AFileName);
  // Without the direct-write fallback, a folder where no temporary file can be made fails the save
  // instead of having the target written in place.
  file.setDirectWriteFallback(false);
  // The steps short-circuit: open, a full-length write, then commit, which renames the temporary
  // file onto AFileName.
  if (file.open(QIODevice::WriteOnly) && file.write(ABytes) == ABytes.size() && file.commit()) return true;
  AErrMsg = QStringLiteral("%1: %2").arg(AFileName, file.errorString());
  // The error text is taken before the temporary file is discarded.
  file.cancelWriting();
  return false;
}

// ---------------------------------------------------------------------------

TSnapShots::TSnapShots(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions)
    : FOptions(AOptions), FDialogs(ADialogs), FActions(AActions) {}

QString TSnapShots::ResolveFolder() { return FOptions.ReadSnapShotDir(); }

TSnapShotType TSnapShots::ResolveType() {
  const QString picture = FOptions.ReadSnapShotPicture();
  for (size_t i = 0; i < SnapShotTypes.size(); ++i)
    if (picture == QLatin1String(SnapShotTypes[i].Setting)) return static_cast<TSnapShotType>(i);
  return stBMP;
}

bool TSnapShots::SetType(TSnapShotType AType) {
  // AType indexes the table directly, so it must be one of the four types.
  return FOptions.WriteSnapShotPicture(QString::fromLatin1(SnapShotTypes[AType].Setting));
}

QString TSnapShots::SaveSnapShot(QWidget* AParent, const QImage& AFrame, const QString& AMovieFileName) {
  const QImage frame = AFrame;  // a copy of its own
  const QString folder = ResolveFolder();
  const TSnapShotType type = ResolveType();
  // Folder and type are resolved before this test, so even a null image, whose width is 0, reads
  // the settings; it returns with no warning.
  if (frame.width() <= 0) return {};

  QByteArray data;
  QString error;
  QString fileName;
  // An encoding failure skips naming and writing; both kinds of failure share the one warning
  // carrying the error text.
  if (EncodeSnapShot(frame, type, data, error)) {
    // Only the last suffix is dropped: "a.b.mov" gives the base "a.b".
    const QString base = QFileInfo(AMovieFileName).completeBaseName();
    fileName = NextSnapShotName(folder, base, QString::fromLatin1(SnapShotTypes[type].Extension));
    if (WriteFileWhole(fileName, data, error)) return fileName;
  }
  FDialogs.Warning(AParent, error);
  return {};
}

void TSnapShots::ChooseFolder(QWidget* AParent) {
  const QString folder = FDialogs.ExistingFolder(AParent, QStringLiteral("选择输出目录"));
  // A cancelled dialog gives an empty text and leaves Dir unchanged.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) FOptions.WriteSnapShotDir(folder);
}

bool TSnapShots::OpenFolder() { return FActions.OpenFolder(ResolveFolder()); }

// ---------------------------------------------------------------------------

TSnapShotMenu::TSnapShotMenu(TSnapShots& ASnapShots, QToolButton* AButton, QWidget* AParent)
    : QObject(AParent), FSnapShots(ASnapShots), FButton(AButton), FParent(AParent) {
  // The menu is a child of the parent widget, not of this object.
  FMenu = new QMenu(AParent);
  FMenu->setObjectName(QStringLiteral("bsSkinPopupMenu2"));
  QAction* open = FMenu->addAction(QStringLiteral("打开快照目录"));
  open->setObjectName(QStringLiteral("MenuItem1"));
  QAction* choose = FMenu->addAction(QStringLiteral("设置快照目录"));
  choose->setObjectName(QStringLiteral("MenuItem2"));
  FMenu->addSeparator();
  QMenu* types = FMenu->addMenu(QStringLiteral("快照保存类型"));
  types->setObjectName(QStringLiteral("mnuSnapShotType"));
  // The exclusive group lets only one type item be checked at a time.
  FTypeGroup = new QActionGroup(this);
  FTypeGroup->setExclusive(true);
  for (size_t i = 0; i < SnapShotTypes.size(); ++i) {
    const auto type = static_cast<TSnapShotType>(i);
    QAction* item = types->addAction(QString::fromUtf8(SnapShotTypes[i].Caption));
    item->setObjectName(QString::fromLatin1(SnapShotTypes[i].ItemName));
    item->setCheckable(true);
    FTypeGroup->addAction(item);
    // The type is captured by value for each item; the item is checked again whatever SetType
    // returns.
    connect(item, &QAction::triggered, this, [this, type] {
      FSnapShots.SetType(type);
      FTypeItems[type]->setChecked(true);
    });
    FTypeItems[i] = item;
  }
  // BMP starts checked; each button press then checks the item of the actual setting.
  FTypeItems[stBMP]->setChecked(true);

  connect(open, &QAction::triggered, this, [this] { FSnapShots.OpenFolder(); });
  connect(choose, &QAction::triggered, this, [this] { FSnapShots.ChooseFolder(FParent); });
  // A left mouse press is consumed by the event filter, so clicked arrives only from other
  // activation such as the keyboard; it checks the item but opens no menu.
  connect(FButton, &QToolButton::clicked, this, &TSnapShotMenu::bsSkinButton23Click);
  FButton->installEventFilter(this);
  // The menu had the mouse: the button does not stay drawn as it was left.
  ReleasePointerLookAfter(FMenu, FButton);
}

// ResolveType returns one of the four types, so the index stays inside FTypeItems.
void TSnapShotMenu::bsSkinButton23Click() { FTypeItems[FSnapShots.ResolveType()]->setChecked(true); }

bool TSnapShotMenu::eventFilter(QObject* AObject, QEvent* AEvent) {
  // A left press does the click's work and pops the menu up at the mouse; the
  // popup takes the release, so the button never sees a click of the mouse.
  if (AObject == FButton && AEvent->type() == QEvent::MouseButtonPress && FButton->isEnabled()) {
    const auto* press = static_cast<QMouseEvent*>(AEvent);
    if (press->button() == Qt::LeftButton) {
      bsSkinButton23Click();
      FMenu->popup(press->globalPosition().toPoint());
      // Returning true consumes the press, so the button itself never handles it.
      return true;
    }
  }
  return QObject::eventFilter(AObject, AEvent);
}
