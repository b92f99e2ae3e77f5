// The program's own pictures, drawn: the command icons (the toolbar's, the
// rename button's, the muted sound's) and the about box's picture.
//
// Every command icon carries an explicit picture for the disabled state (grey
// on grey), so a command's button shows its disabled picture whenever the
// command is off, in either skin.
//
// Threads: main thread only (a QGuiApplication must exist).
#pragma once

#include <QIcon>
#include <QPixmap>

enum TToolIcon { tiAdd, tiRemove, tiClear, tiStart, tiStop, tiPause, tiResume, tiOptions, tiRename, tiMuted };
constexpr int ToolIconCount = tiMuted + 1;

// Normal and Disabled pixmaps at the toolbar's size and twice that.
QIcon ToolIcon(TToolIcon AIcon);
// The about box's picture, ASize logical pixels square, for the device pixel ratio ARatio.
QPixmap AboutPicture(int ASize, qreal ARatio);
