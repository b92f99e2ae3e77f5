/*
 * Wires the options dialog: each radio group maps its buttons to option values by id, and any
 * change of a control goes straight to the matching TOptions setter. Construction loads the
 * settings file and shows its values. ShowOptions mutes every control while it sets it, so showing
 * values does not feed back into the options. OK saves and then accepts; Cancel rejects and leaves
 * the live changes as they are.
 */
#include "Unit5.h"

#include "Options.h"
#include "Services.h"
#include "ui_OptionsDialog.h"

#include <QButtonGroup>
#include <QSignalBlocker>

TForm5::TForm5(TOptions& AOptions, TDialogs& ADialogs, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::OptionsDialog>()), FOptions(AOptions), FDialogs(ADialogs) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // Each radio's id is its value in the settings file.
  ui->bgAfterDone->setId(ui->bsSkinCheckRadioBox1, adOpenFolder);
  ui->bgAfterDone->setId(ui->bsSkinCheckRadioBox2, adPowerOff);
  ui->bgAfterDone->setId(ui->bsSkinCheckRadioBox4, adPlaySound);
  ui->bgAfterDone->setId(ui->bsSkinCheckRadioBox5, adNothing);
  // Id 0 means overwrite and id 1 means keep; the lambda below and ShowOptions both rely on this
  // pairing.
  ui->bgOverwrite->setId(ui->bsSkinCheckRadioBox3, 0);
  ui->bgOverwrite->setId(ui->bsSkinCheckRadioBox6, 1);
  ui->bgPriority->setId(ui->bsSkinCheckRadioBox9, pcIdle);
  ui->bgPriority->setId(ui->bsSkinCheckRadioBox10, pcLowest);
  ui->bgPriority->setId(ui->bsSkinCheckRadioBox11, pcLower);
  ui->bgPriority->setId(ui->bsSkinCheckRadioBox12, pcNormal);

  // A group emits idToggled for the button that goes off as well as for the one that comes on.
  // Only the checked one is written, so each click stores a single value.
  connect(ui->bgAfterDone, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
    if (AChecked) FOptions.SetAfterDone(static_cast<TAfterDone>(AId));
  });
  connect(ui->bgOverwrite, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
    if (AChecked) FOptions.SetOverwriteFile(AId == 0);
  });
  connect(ui->bgPriority, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
    if (AChecked) FOptions.SetThreadPriority(static_cast<TPriorityChoice>(AId));
  });
  connect(ui->bsSkinComboBox2, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
    // Index 0 means one thread. An index of -1, from an emptied combo, is ignored.
    if (AIndex >= 0) FOptions.SetThreadCount(AIndex + 1);
  });
  // The converter's live preview follows the box (through the options' event).
  connect(ui->bsSkinCheckRadioBox8, &QCheckBox::toggled, this, [this](bool AValue) { FOptions.SetShowPreview(AValue); });

  connect(ui->bsSkinButton6, &QPushButton::clicked, this, &TForm5::bsSkinButton6Click);
  connect(ui->bsSkinButton1, &QPushButton::clicked, this, &TForm5::bsSkinButton1Click);

  // Loads and shows the options before setFixedSize, so the size hint sees the filled controls.
  Button1Click();
  setFixedSize(sizeHint());
}

TForm5::~TForm5() = default;

void TForm5::ShowOptions() {
  // The options are set already: the controls only show them.
  const QSignalBlocker blockAfterDone(ui->bgAfterDone), blockOverwrite(ui->bgOverwrite),
      blockPriority(ui->bgPriority), blockCount(ui->bsSkinComboBox2), blockPreview(ui->bsSkinCheckRadioBox8);
  // Without the blockers above, each setChecked would call the setters again and re-store the
  // values just read.
  ui->bgAfterDone->button(FOptions.AfterDone())->setChecked(true);
  ui->bgOverwrite->button(FOptions.OverwriteFile() ? 0 : 1)->setChecked(true);
  ui->bgPriority->button(FOptions.ThreadPriority())->setChecked(true);
  // A thread count of 1 selects index 0.
  ui->bsSkinComboBox2->setCurrentIndex(FOptions.ThreadCount() - 1);
  ui->bsSkinCheckRadioBox8->setChecked(FOptions.ShowPreview());
}

void TForm5::Button1Click() {
  FOptions.Load();
  ShowOptions();
}

bool TForm5::Button2Click() {
  // On success no box is shown. On failure the warning shows TOptions' own error text.
  if (FOptions.Save()) return true;
  FDialogs.Warning(this, FOptions.LastErrMsg());
  return false;
}

void TForm5::bsSkinButton6Click() {
  // The result is not checked: after a failed save and its warning, the dialog still closes.
  Button2Click();
  accept();
}

void TForm5::bsSkinButton1Click() { reject(); }
