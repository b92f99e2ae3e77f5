// The program's four windows, made in the program's start-up order: the main
// window TForm1, the about box TForm2, the options dialog TForm5 (which loads
// the conversion options from the settings file) and, last, the preset editor
// TForm6, hidden. The three dialogs are children of the main window; the main
// window knows the about box and the options dialog, and nothing knows the
// preset editor but this object (for the developer switch).
//
// Ownership: the windows live as long as this object and go in the reverse
// order. The options, dialogs and system actions belong to the creator and
// outlive it.
//
// Threads: main thread only.
#pragma once

#include "Unit1.h"
#include "Unit2.h"
#include "Unit5.h"
#include "Unit6.h"

class TDialogs;
class TOptions;
class TSystemActions;

struct TProgramWindows {
  TProgramWindows(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions);

  TForm1 Form1;
  TForm2 Form2;
  TForm5 Form5;
  TForm6 Form6;
};
