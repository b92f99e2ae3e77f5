/*
 * A dialog that lets the user pick a category and a format, then write that format's output
 * parameters and six preset box values into the main window's Video_ group. The constructor loads
 * the layout, fills the category list and then connects the signals, so filling the lists fires no
 * handler. It then runs FormCreate, which builds the format list for the selected category.
 * Choosing a category rebuilds the formats, and clicking a format refills the boxes from
 * PresetEditor::FillPresetBoxes. A developer report prints the group as Name=value lines when the
 * dialog shows and again when it hides.
 */
#include "Unit6.h"

#include "CatalogueIcons.h"
#include "Controls.h"
#include "PresetEditorCatalogue.h"
#include "Services.h"
#include "ui_PresetEditor.h"

#include <QFileDevice>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace {

// The picture on Panel1: a clapperboard over three sliders, drawn on a grid
// of 128 and scaled to ASide x ASide.
QPixmap EditorPicture(int ASide) {
  // The pixmap is drawn at twice the requested size and marked with device pixel ratio 2, so it
  // stays sharp on high-density screens while laying out as ASide pixels.
  const qreal ratio = 2.0;
  QPixmap picture(QSize(ASide, ASide) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 128 grid; for ASide 64 the factor is 0.5, so the 112-wide tile
  // becomes 56 pixels.
  painter.scale(ASide / 128.0, ASide / 128.0);

  QLinearGradient tile(0, 8, 0, 120);
  tile.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
  tile.setColorAt(1, QColor(0x1f, 0x4e, 0x8c));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(8, 8, 112, 112), 18, 18);

  // The clapper: a striped bar over a board.
  painter.setBrush(QColor(0x20, 0x24, 0x2c));
  painter.drawRoundedRect(QRectF(24, 38, 80, 30), 4, 4);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(24, 24, 80, 12), 3, 3);
  painter.drawPath(bar);
  // The clip and the white brush are saved and restored around the stripes, so the sliders drawn
  // afterwards are not clipped to the bar.
  painter.save();
  painter.setClipPath(bar);
  painter.setBrush(Qt::white);
  // Six slanted stripes 16 units apart, each clipped to the rounded bar so none spills past its
  // corners.
  for (int i = 0; i < 6; ++i) {
    QPolygonF stripe;
    stripe << QPointF(24 + i * 16, 36) << QPointF(32 + i * 16, 24) << QPointF(40 + i * 16, 24)
           << QPointF(32 + i * 16, 36);
    painter.drawPolygon(stripe);
  }
  painter.restore();

  // Three sliders, each with its knob at another place.
  const qreal knobs[] = {46, 82, 62};
  // Slider tracks at y 80, 92 and 104, each knob at the x given in knobs.
  for (int i = 0; i < 3; ++i) {
    const qreal y = 80 + i * 12;
    painter.setPen(QPen(QColor(255, 255, 255, 170), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(28, y), QPointF(100, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xc1, 0x3d));
    painter.drawEllipse(QPointF(knobs[i], y), 5, 5);
  }
  return picture;
}

// Overloads that turn each field type into report text: text as is, integers in decimal, Booleans
// as "True" or "False".
QString FieldText(const QString& AValue) { return AValue; }
QString FieldText(int AValue) { return QString::number(AValue); }
QString FieldText(bool AValue) { return AValue ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

TForm6::TForm6(QWidget& AMainWindow, TVideoGroup& AGroup, TOutputNamingSource AOutputNaming, TDialogs& ADialogs)
    : QDialog(&AMainWindow),
      ui(std::make_unique<Ui::PresetEditor>()),
      FGroup(AGroup),
      FOutputNaming(std::move(AOutputNaming)),
      FDialogs(ADialogs) {
  ui->setupUi(this);
  // A fixed dialog with a close box and minimise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // Locks the dialog to the size the layout gives it.
  setFixedSize(size());
  // Texts 11 pixels high, for which the layout's sizes are made.
  QFont texts = font();
  texts.setPixelSize(11);
  setFont(texts);
  // The picture fits Image1's height, at its left.
  ui->Image1->setPixmap(EditorPicture(ui->Image1->height()));
  // The lists are filled before ConnectEvents, so setCurrentIndex(0) on the category list fires no
  // handler yet. FormCreate then builds the format list explicitly.
  SetUpLists();
  ConnectEvents();
  FormCreate();
}

TForm6::~TForm6() = default;

void TForm6::SetUpLists() {
  // The category list: picture and caption, rows of 50 pixels, category 0 selected.
  TOfficeComboBox* categories = ui->bsSkinOfficeComboBox2;
  for (const TCategory& category : PresetEditor::Categories())
    categories->AddItem(QString::fromUtf8(category.Caption.data(), static_cast<qsizetype>(category.Caption.size())),
                        QString(), QIcon(QPixmap::fromImage(CatalogueIcon(isFormatGroups, category.FormatGroup))));
  categories->SetDropDownRowHeight(50);
  categories->setCurrentIndex(0);

  // The format list: title over description, rows of 60 pixels.
  ui->bsSkinOfficeComboBox1->SetShowItemTitles(true);
  ui->bsSkinOfficeComboBox1->SetDropDownRowHeight(60);
}

void TForm6::ConnectEvents() {
  connect(ui->bsSkinOfficeComboBox2, &TOfficeComboBox::Change, this, &TForm6::bsSkinOfficeComboBox2Change);
  connect(ui->bsSkinOfficeComboBox1, &TOfficeComboBox::Click, this, &TForm6::bsSkinOfficeComboBox1Click);
  connect(ui->bsSkinButton2, &QPushButton::clicked, this, &TForm6::bsSkinButton2Click);
  connect(ui->bsSkinButton3, &QPushButton::clicked, this, &TForm6::bsSkinButton3Click);
  connect(ui->Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
  connect(ui->Button5, &QPushButton::clicked, this, &TForm6::Button5Click);
  connect(ui->Button6, &QPushButton::clicked, this, &TForm6::Button6Click);
  connect(ui->Button18, &QPushButton::clicked, this, &TForm6::Button18Click);
  // Button13 on its own also shows the failure message when a box text is rejected.
  connect(ui->Button13, &QPushButton::clicked, this, [this] {
    if (!Button13Click()) ReportError();
  });
  // Button7, Button11 and bsSkinButton1 do nothing.
}

void TForm6::FormCreate() { Button2Click(); }

void TForm6::bsSkinOfficeComboBox2Change() { Button2Click(); }

void TForm6::bsSkinOfficeComboBox1Click() { Button18Click(); }

void TForm6::bsSkinButton2Click() {
  // Parameters first, then the box texts, so each box's value overrides what the table row wrote
  // to the same field.
  Button5Click();
  if (!Button13Click()) {
    ReportError();
    return;
  }
  accept();
}

void TForm6::bsSkinButton3Click() { reject(); }

void TForm6::Button2Click() {
  TOfficeComboBox* formats = ui->bsSkinOfficeComboBox1;
  formats->clear();
  for (const TFormatItem& item : PresetEditor::FormatListItems(ui->bsSkinOfficeComboBox2->ItemIndex()))
    formats->AddItem(item.Caption, item.Title);
  formats->SetItemIndex(0);
}

void TForm6::Button5Click() {
  // FOutputNaming is called on each write, so the output name follows the main window's current
  // folder, overwrite option and job paths.
  PresetEditor::WriteOutputParameters(FGroup, ui->bsSkinOfficeComboBox2->ItemIndex(),
                                      ui->bsSkinOfficeComboBox1->ItemIndex(), FOutputNaming());
}

bool TForm6::Button13Click() {
  TPresetTexts texts;
  // Takes every box in TPresetBox order, casting the loop index to the enum.
  for (int box = 0; box < PresetBoxCount; ++box) texts[box] = Box(static_cast<TPresetBox>(box))->Text();
  return ApplyPresetTexts(FGroup, texts, FLastErrMsg);
}

void TForm6::Button6Click() { ResetVideoGroup(FGroup); }

void TForm6::Button18Click() {
  // Emptied and enabled first: a code without an entry leaves them so, showing nothing.
  for (int box = 0; box < PresetBoxCount; ++box) {
    TSkinComboBox* combo = Box(static_cast<TPresetBox>(box));
    combo->clear();
    combo->SetItemIndex(-1);
    combo->setEnabled(true);
  }
  const std::vector<TPresetBoxFill> fills = PresetEditor::FillPresetBoxes(
      FGroup, ui->bsSkinOfficeComboBox2->ItemIndex(), ui->bsSkinOfficeComboBox1->ItemIndex());
  for (const TPresetBoxFill& fill : fills) {
    TSkinComboBox* combo = Box(fill.Box);
    combo->addItems(fill.Items);
    combo->SetItemIndex(fill.Default);
  }
  // The boxes are disabled only after every fill has loaded its items and default, so a disabled
  // box still shows its value.
  for (const TPresetBoxFill& fill : fills)
    if (!fill.Enabled) Box(fill.Box)->setEnabled(false);
}

void TForm6::ReportError() { FDialogs.Warning(this, FLastErrMsg); }

TSkinComboBox* TForm6::Box(TPresetBox ABox) const {
  // Maps each box to its widget; the widget numbers do not follow the enum order (pbFrameRate is
  // bsSkinComboBox9).
  switch (ABox) {
    case pbResolution: return ui->bsSkinComboBox1;
    case pbVideoBitrate: return ui->bsSkinComboBox2;
    case pbFrameRate: return ui->bsSkinComboBox9;
    case pbAudioBitrate: return ui->bsSkinComboBox3;
    case pbSampleRate: return ui->bsSkinComboBox10;
    case pbAspectMode: return ui->bsSkinComboBox4;
  }
  return nullptr;
}

QString VideoGroupReport(const QString& AHeading, const TVideoGroup& AGroup) {
  // The report's field order is fixed here, not by TVideoGroup's declaration order.
  const std::pair<const char*, QString> fields[] = {
      {"Video_AddFileName", FieldText(AGroup.Video_AddFileName)},
      {"Video_OutPutFileName", FieldText(AGroup.Video_OutPutFileName)},
      {"Video_DisableVideo", FieldText(AGroup.Video_DisableVideo)},
      {"Video_FileExt", FieldText(AGroup.Video_FileExt)},
      {"Video_VideoCodec", FieldText(AGroup.Video_VideoCodec)},
      {"Video_AudioCodec", FieldText(AGroup.Video_AudioCodec)},
      {"Video_VideoTag", FieldText(AGroup.Video_VideoTag)},
      {"Video_VideoBitrate", FieldText(AGroup.Video_VideoBitrate)},
      {"Video_AudioBitrate", FieldText(AGroup.Video_AudioBitrate)},
      {"Video_FrameSize", FieldText(AGroup.Video_FrameSize)},
      {"Video_FrameRate", FieldText(AGroup.Video_FrameRate)},
      {"Video_FrameAspectRatio", FieldText(AGroup.Video_FrameAspectRatio)},
      {"Video_AudioChannels", FieldText(AGroup.Video_AudioChannels)},
      {"Video_AudioSampleRate", FieldText(AGroup.Video_AudioSampleRate)},
      {"Video_AudioVolume", FieldText(AGroup.Video_AudioVolume)},
      {"Video_TargetType", FieldText(AGroup.Video_TargetType)},
      {"Video_NormType", FieldText(AGroup.Video_NormType)},
      {"Video_FileFormat", FieldText(AGroup.Video_FileFormat)},
      {"Video_VideoFilters", FieldText(AGroup.Video_VideoFilters)},
      {"Video_CopyTimestamp", FieldText(AGroup.Video_CopyTimestamp)},
      {"Video_TimeStart", FieldText(AGroup.Video_TimeStart)},
      {"Video_TimeLength", FieldText(AGroup.Video_TimeLength)},
  };
  QString text = AHeading + u'\n';
  for (const auto& [name, value] : fields) text += QLatin1String(name) + u'=' + value + u'\n';
  // The trailing empty line separates one block from the next.
  return text + u'\n';
}

void ShowPresetEditorReporting(TForm6& AEditor, const TVideoGroup& AGroup, QIODevice& AOut) {
  // The report captures AGroup and AOut by reference and reads the group when it runs, so the
  // "hidden" block shows the values as they are at closing.
  const auto report = [&AGroup, &AOut](const char* AHeading) {
    AOut.write(VideoGroupReport(QLatin1String(AHeading), AGroup).toUtf8());
    if (auto* file = qobject_cast<QFileDevice*>(&AOut)) file->flush();
  };
  report("preset-editor shown");
  // SingleShotConnection writes one "hidden" block per call; the connection is made before open
  // because open returns at once.
  QObject::connect(&AEditor, &QDialog::finished, &AEditor, [report] { report("preset-editor hidden"); },
                   Qt::SingleShotConnection);
  AEditor.open();
}
