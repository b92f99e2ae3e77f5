// What the tool's conversion of one format hands to the task component: the
// output path and the output options, made by the program's own functions on
// either of the program's two roads.
#pragma once

#include "engine/TaskOptions.h"

#include <QString>

struct TConvertRequest {
  int Key = 0;              // format key
  QString Input;            // the file being added
  QString Folder;           // output folder
  // false: the job as Start rebuilds it with untouched boxes (the row's
  // parameter columns, which the add road writes from its record of the
  // format's own values, through the start mapping); true: the six boxes'
  // default texts through the confirmation and the add road's mapping.
  bool Defaults = false;
  bool CaptionExt = false;  // the output name takes the caption's extension, as a format change gives it
  // Existing files may be overwritten; otherwise the output keeps them: a
  // name taken when the run starts or ends takes the next free one by the
  // program's name rule (the options' KeepExisting and OtherName).
  bool Overwrite = false;
};

struct TConvertPlan {
  QString OutputFileName;
  TOutputOptions Options;
};

// False with AError for a key outside the catalogue ("Unknown format key: %d")
// or a text the mappings cannot convert.
bool PlanConversion(const TConvertRequest& ARequest, TConvertPlan& APlan, QString& AError);
