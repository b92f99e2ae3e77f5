/*
 * Resets a job's output group, keeping the input name and the format key.
 */
#include "VideoGroup.h"

void ResetVideoGroup(TVideoGroup& AGroup) {
  TVideoGroup reset;
  reset.Video_AddFileName = AGroup.Video_AddFileName;
  reset.All_Trant_Number = AGroup.All_Trant_Number;
  AGroup = reset;
}
