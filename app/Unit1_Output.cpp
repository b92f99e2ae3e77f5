// The main window's output panel: the category and format lists, the six
// parameter boxes, and what a change in them writes into the selected job.
#include "Unit1.h"

#include "CatalogueIcons.h"
#include "Controls.h"
#include "FormatCatalogue.h"
#include "JobEditing.h"
#include "Options.h"
#include "OutputOptionsMapping.h"
#include "OutputParameters.h"
#include "PresetChoices.h"
#include "ui_MainWindow.h"

#include <QIcon>
#include <QPixmap>

namespace {

QIcon CatalogueIconOf(TCatalogueIconSet ASet, int AIndex) {
  return QIcon(QPixmap::fromImage(CatalogueIcon(ASet, AIndex)));
}

}  // namespace

void TForm1::SetUpOutputPanel() {
  // The categories are the layout's; each shows its group's picture.
  const std::span<const TCategory> categories = Categories();
  TOfficeComboBox* categoryList = ui->bsSkinOfficeComboBox2;
  for (int i = 0; i < categoryList->count() && i < static_cast<int>(categories.size()); ++i)
    categoryList->setItemIcon(i, CatalogueIconOf(isFormatGroups, categories[i].FormatGroup));
  for (TOfficeComboBox* list : {ui->bsSkinOfficeComboBox2, ui->bsSkinOfficeComboBox1})
    list->setIconSize(QSize(CatalogueIconSize, CatalogueIconSize));

  FParamBoxes[pbResolution] = ui->bsSkinComboBox1;
  FParamBoxes[pbVideoBitrate] = ui->bsSkinComboBox2;
  FParamBoxes[pbAudioBitrate] = ui->bsSkinComboBox3;
  FParamBoxes[pbAspectMode] = ui->bsSkinComboBox4;
  FParamBoxes[pbFrameRate] = ui->bsSkinComboBox9;
  FParamBoxes[pbSampleRate] = ui->bsSkinComboBox10;

  connect(ui->bsSkinOfficeComboBox2, &TOfficeComboBox::Change, this, &TForm1::bsSkinOfficeComboBox2Change);
  connect(ui->bsSkinOfficeComboBox1, &TOfficeComboBox::Change, this, &TForm1::bsSkinOfficeComboBox1Change);
  for (int i = 0; i < PresetBoxCount; ++i) {
    const TPresetBox box = static_cast<TPresetBox>(i);
    connect(FParamBoxes[box], &TSkinComboBox::Change, this, [this, box] { ParamBoxChange(box); });
  }
}

void TForm1::Button2Click() {
  TOfficeComboBox* formats = ui->bsSkinOfficeComboBox1;
  formats->clear();
  formats->update();
  for (const TFormatItem& item : FormatListItems(ui->bsSkinOfficeComboBox2->ItemIndex()))
    formats->addItem(CatalogueIconOf(isFormats, item.ImageIndex), item.Caption);
  formats->SetItemIndex(0);
}

void TForm1::bsSkinOfficeComboBox2Change() { Button2Click(); }

void TForm1::bsSkinOfficeComboBox1Change() {
  Button18Click();
  const int row = SelectedRow();
  const int category = ui->bsSkinOfficeComboBox2->ItemIndex();
  const int format = ui->bsSkinOfficeComboBox1->ItemIndex();
  // An empty format list (no category) has nothing to give a job; restoring
  // a selected job's own format only shows it: the job keeps every cell.
  if (row < 0 || format < 0 || FRestoringJob) return;

  // The job converts to what the panel shows: the format's parameters with
  // the boxes' choices over them, as a file added now would get them.
  Button5Click();
  if (!Button13Click()) return;
  QString error;
  if (!WriteParamColumns(FJobTable, row, FVideo, error)) {
    FLog->Add(error);
    return;
  }
  const QString taskNo = FJobTable.Cell(row, colTaskNo);
  bool isNumber = false;
  taskNo.toInt(&isNumber);
  if (!isNumber) {
    FLog->Add(QStringLiteral("'%1' is not a valid integer value").arg(taskNo));
    return;
  }

  // A chosen format gives a new name, which must not be another job's or,
  // unless overwriting, an existing file's.
  const QString name = FJobTable.Cell(row, colOutputFile);
  FJobTable.SetCell(row, colOutputFile, FormatChangeOutputName(name, SelectedFormatExt(), Naming(row)));
  FJobTable.SetCell(row, colFormatChoice, QString::number(FormatChoiceCode(category, format)));
  // The boxes whose text stayed the same raised no change, though their
  // position may differ in the new lists: the code takes all six positions.
  TParamChoices positions{};
  for (int i = 0; i < PresetBoxCount; ++i) positions[i] = FParamBoxes[i]->ItemIndex();
  FJobTable.SetCell(row, colParamChoice, ParamChoiceCode(positions));
  ui->lvFiles->setFocus();
}

void TForm1::Button18Click() {
  constexpr TPresetBox formOrder[] = {pbResolution, pbVideoBitrate, pbAudioBitrate,
                                      pbAspectMode, pbFrameRate,    pbSampleRate};
  for (TPresetBox box : formOrder) FParamBoxes[box]->clear();
  for (TPresetBox box : formOrder) FParamBoxes[box]->setEnabled(true);
  std::vector<TPresetBoxFill> fills =
      FillPresetBoxes(FVideo, ui->bsSkinOfficeComboBox2->ItemIndex(), ui->bsSkinOfficeComboBox1->ItemIndex());
  // A disc's target decides the sizes and rates whatever the boxes say: those
  // boxes show greyed the values the file will have.
  ShowTargetValues(FVideo.All_Trant_Number, fills);
  // Each box is complete, and has run its change, before the next is filled.
  for (const TPresetBoxFill& fill : fills) {
    FParamBoxes[fill.Box]->addItems(fill.Items);
    FParamBoxes[fill.Box]->SetItemIndex(fill.Default);
  }
  // A format without video has no use for the video boxes: they show greyed
  // that their choices do not count.
  for (const TPresetBoxFill& fill : fills)
    if (!fill.Enabled) FParamBoxes[fill.Box]->setEnabled(false);
}

void TForm1::Button5Click() {
  FillOutputParameters(FVideo, ui->bsSkinOfficeComboBox2->ItemIndex(), ui->bsSkinOfficeComboBox1->ItemIndex(),
                       FillNaming());
}

bool TForm1::Button13Click() {
  TPresetTexts texts;
  for (int i = 0; i < PresetBoxCount; ++i) texts[i] = FParamBoxes[i]->Text();
  QString error;
  if (ApplyPresetTexts(FVideo, texts, error)) return true;
  FLog->Add(error);
  return false;
}

void TForm1::ParamBoxChange(TPresetBox ABox) {
  const int row = SelectedRow();
  // The selection chain sets the boxes to the job's own choices: no change.
  if (row < 0 || FRestoringJob) return;
  const TSkinComboBox* box = FParamBoxes[ABox];
  QString error;
  if (!WriteBoxChoice(FJobTable, row, ABox, box->ItemIndex(), box->Text(), FVideo, error)) {
    FLog->Add(error);
    return;
  }
  ui->lvFiles->setFocus();
}

QString TForm1::SelectedFormatExt() const { return CaptionExtension(ui->bsSkinOfficeComboBox1->currentText()); }

TOutputNaming TForm1::Naming(int AOwnRow) const {
  return JobNaming(FJobTable, FFileOutPutPath, FOptions.OverwriteFile(), AOwnRow);
}
