// The program's two skins, applied to the whole application: Qt's Fusion
// style with a palette and a style sheet of ours. Index 0 "Office2010_Black"
// (dark, the window layout's skin), 1 "iOS4" (light). Every window, the ones
// made later included, takes the skin in force; a window of its own may read
// the current style sheet with SkinStyleSheet(CurrentSkin()).
//
// Threads: main thread only (a QApplication must exist for ApplySkin).
#pragma once

#include <QPalette>
#include <QString>

int SkinCount();
// The skin's name; empty for an index out of the list.
QString SkinName(int AIndex);
// The skin's style sheet and palette; empty and the default palette for an index out of the list.
QString SkinStyleSheet(int AIndex);
QPalette SkinPalette(int AIndex);
// Fusion, the skin's palette and its style sheet for the whole application.
// An index out of the list changes nothing and gives false.
bool ApplySkin(int AIndex);
// The skin applied last; -1 before the first.
int CurrentSkin();
