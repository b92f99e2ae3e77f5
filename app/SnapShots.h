// Snapshots of the preview: the picture types, the file naming and writing,
// the [SnapShot] folder and type, and the "设置" button's menu.
//
// A snapshot goes to the folder [SnapShot] Dir as <base>_<N><extension>, base
// being the previewed file's name without its extension and N the smallest
// number from 1 that names no existing file. The picture is made in memory
// first, then written under a temporary name in that folder and renamed, so a
// failed save leaves no file behind.
//
// Threads: main thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <array>

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;
class QWidget;
class TDialogs;
class TOptions;
class TSystemActions;

enum TSnapShotType { stBMP, stJPG, stGIF, stPNG };

struct TSnapShotTypeInfo {
  const char* Setting;    // the value of [SnapShot] Picture
  const char* Extension;  // of the files written
  const char* ItemName;   // the type's item in the snapshot menu
  const char* Caption;
};

extern const std::array<TSnapShotTypeInfo, 4> SnapShotTypes;

// AFrame as a picture file of AType in AData: BMP with 24 bits a pixel, JPEG
// of quality 90, PNG, GIF of the picture's own palette (which needs the media
// libraries). False with the writer's text in AErrMsg.
bool EncodeSnapShot(const QImage& AFrame, TSnapShotType AType, QByteArray& AData, QString& AErrMsg);

// AFolder/ABase_N.AExtension with the smallest N >= 1 that names nothing yet.
QString NextSnapShotName(const QString& AFolder, const QString& ABase, const QString& AExtension);

// ABytes as the file AFileName, written under a temporary name and renamed;
// false with the reason in AErrMsg, and then no file (nor a temporary one) is left.
bool WriteFileWhole(const QString& AFileName, const QByteArray& ABytes, QString& AErrMsg);

// The snapshot commands on the settings and the desktop. The options,
// dialogs and actions belong to the creator and outlive this object.
class TSnapShots {
public:
  TSnapShots(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions);

  // [SnapShot] Dir, made with its parents when missing (a missing value: the
  // default folder, made and written).
  QString ResolveFolder();
  // [SnapShot] Picture; anything but the four types is written back as "BMP".
  TSnapShotType ResolveType();
  // Writes [SnapShot] Picture.
  bool SetType(TSnapShotType AType);

  // "快照": saves AFrame, a picture of AMovieFileName. Resolves the folder and
  // the type first in any case. A frame of width 0 saves nothing and shows
  // nothing. A failure shows the writer's text in a warning box over AParent.
  // Returns the file written, or an empty text.
  QString SaveSnapShot(QWidget* AParent, const QImage& AFrame, const QString& AMovieFileName);
  // "设置快照目录": the folder dialog; a confirmed folder that exists is written to Dir.
  void ChooseFolder(QWidget* AParent);
  // "打开快照目录": the resolved folder in the file manager, when it exists.
  bool OpenFolder();

private:
  TOptions& FOptions;
  TDialogs& FDialogs;
  TSystemActions& FActions;
};

// The "设置" button's menu bsSkinPopupMenu2: "打开快照目录", "设置快照目录", and
// the submenu "快照保存类型" with the four exclusive type items. A left press
// on the button checks the type item of the setting, then pops the menu up at
// the mouse. Owned by its parent widget (the main window).
class TSnapShotMenu : public QObject {
  Q_OBJECT

public:
  TSnapShotMenu(TSnapShots& ASnapShots, QToolButton* AButton, QWidget* AParent);

  QMenu* Menu() const { return FMenu; }
  QAction* TypeItem(TSnapShotType AType) const { return FTypeItems[AType]; }

  // The button's click: read the type and check its item.
  void bsSkinButton23Click();

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  TSnapShots& FSnapShots;
  QToolButton* FButton;
  QWidget* FParent;
  QMenu* FMenu;
  QActionGroup* FTypeGroup;
  std::array<QAction*, 4> FTypeItems{};
};
