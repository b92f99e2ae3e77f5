// The file types that the open dialogs offer: 42 types, each a description
// and its patterns, all files first.
//
// As Qt name filters the patterns are made case-insensitive ("*.AVI" matches
// clip.avi and CLIP.AVI: "*.[aA][vV][iI]") and "*.*" becomes "*" (a name
// without a dot is a file too). The dialogs show the descriptions only
// (QFileDialog::HideNameFilterDetails); the first filter is the one selected.
//
// Threads: any; the table is constant.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

struct TFileType {
  const char* Description;  // shown in the dialog, exactly so
  const char* Patterns;     // ";"-separated; blanks around a pattern do not count
};

extern const std::array<TFileType, 42> OpenDialogFileTypes;

// APattern trimmed, "*.*" as "*", letters as bracket classes of both cases.
QString CaseInsensitivePattern(const QString& APattern);
// One Qt name filter per type, in the table's order: "description (pattern pattern ...)".
QStringList OpenDialogFilters();
