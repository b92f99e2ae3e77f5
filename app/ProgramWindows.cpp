/*
 * Builds the four windows in declaration order, then gives the main window its about box and
 * options dialog.
 */
#include "ProgramWindows.h"

TProgramWindows::TProgramWindows(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions)
    : Form1(AOptions, ADialogs, AActions),
      Form2(AActions, &Form1),
      Form5(AOptions, ADialogs, &Form1),
      Form6(Form1, Form1.VideoGroup(), [this] { return Form1.OutputNaming(); }, ADialogs) {
  Form1.SetAboutBox(&Form2);
  Form1.SetOptionsDialog(&Form5);
}
