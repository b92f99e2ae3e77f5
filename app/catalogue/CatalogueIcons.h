// The pictures of the category and format lists, painted at run time: one
// 32x32 icon per format group (a tile in the group's own hue with a film frame,
// a note for the audio group 1) and the two format icons that the format list
// alternates.
//
// Needs no display: painting uses QImage only. Any thread.
#pragma once

#include <QImage>

inline constexpr int CatalogueIconSize = 32;
inline constexpr int FormatIconCount = 2;

enum TCatalogueIconSet {
  isFormatGroups,  // index: the format group, 0 .. 27 (a category's picture)
  isFormats        // index: 0 or 1 (a format item's image index)
};

// The icon, 32x32 ARGB32 premultiplied; a null image for an index outside the set.
QImage CatalogueIcon(TCatalogueIconSet ASet, int AIndex);
