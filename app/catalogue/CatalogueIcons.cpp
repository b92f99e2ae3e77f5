#include "CatalogueIcons.h"

#include "FormatCatalogue.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int AudioGroup = 1;

// A rounded tile shaded from a light to a dark tone of the hue.
void PaintTile(QPainter& APainter, const QRectF& ARect, int AHue) {
  QLinearGradient shade(ARect.topLeft(), ARect.bottomLeft());
  shade.setColorAt(0, QColor::fromHsv(AHue, 150, 245));
  shade.setColorAt(1, QColor::fromHsv(AHue, 230, 165));
  APainter.setPen(QPen(QColor::fromHsv(AHue, 240, 110), 1));
  APainter.setBrush(shade);
  APainter.drawRoundedRect(ARect, 5, 5);
}

// A strip of film: a frame with sprocket holes along both edges.
void PaintFilm(QPainter& APainter) {
  const QRectF strip(7, 8, 18, 16);
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(QColor(255, 255, 255, 235));
  APainter.drawRect(strip);
  APainter.setBrush(QColor(40, 40, 40));
  for (int i = 0; i < 4; ++i) {
    APainter.drawRect(QRectF(8.5, 9.5 + i * 3.75, 2, 2));
    APainter.drawRect(QRectF(21.5, 9.5 + i * 3.75, 2, 2));
  }
  APainter.setBrush(QColor(70, 90, 120));
  APainter.drawRect(QRectF(12, 10, 8, 12));
}

// A pair of beamed eighth notes.
void PaintNote(QPainter& APainter) {
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(QColor(255, 255, 255, 240));
  APainter.drawEllipse(QRectF(7, 19, 7, 5.5));
  APainter.drawEllipse(QRectF(18, 17, 7, 5.5));
  APainter.drawRect(QRectF(12, 8, 2, 13.5));
  APainter.drawRect(QRectF(23, 6, 2, 13.5));
  QPainterPath beam;
  beam.moveTo(12, 8);
  beam.lineTo(25, 6);
  beam.lineTo(25, 9.5);
  beam.lineTo(12, 11.5);
  beam.closeSubpath();
  APainter.drawPath(beam);
}

// A page with a folded corner and a play mark.
void PaintFormat(QPainter& APainter, int AHue) {
  QPainterPath page;
  page.moveTo(7, 3);
  page.lineTo(20, 3);
  page.lineTo(26, 9);
  page.lineTo(26, 29);
  page.lineTo(7, 29);
  page.closeSubpath();
  APainter.setPen(QPen(QColor::fromHsv(AHue, 200, 120), 1));
  APainter.setBrush(QColor(250, 250, 250));
  APainter.drawPath(page);
  APainter.setBrush(QColor::fromHsv(AHue, 90, 225));
  QPainterPath corner;
  corner.moveTo(20, 3);
  corner.lineTo(20, 9);
  corner.lineTo(26, 9);
  corner.closeSubpath();
  APainter.drawPath(corner);
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(QColor::fromHsv(AHue, 220, 210));
  QPainterPath play;
  play.moveTo(12, 13);
  play.lineTo(21, 18.5);
  play.lineTo(12, 24);
  play.closeSubpath();
  APainter.drawPath(play);
}

}  // namespace

QImage CatalogueIcon(TCatalogueIconSet ASet, int AIndex) {
  const int count = ASet == isFormatGroups ? FormatGroupCount : FormatIconCount;
  if (AIndex < 0 || AIndex >= count) return {};
  QImage image(CatalogueIconSize, CatalogueIconSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (ASet == isFormats) {
    PaintFormat(painter, AIndex == 0 ? 210 : 25);
  } else {
    // 28 distinct hues, 360/28 degrees apart; stepping by 11 of them (prime to
    // 28) puts neighbouring groups far apart on the circle.
    const int hue = AIndex * 11 % FormatGroupCount * 360 / FormatGroupCount;
    PaintTile(painter, QRectF(1.5, 1.5, 29, 29), hue);
    if (AIndex == AudioGroup)
      PaintNote(painter);
    else
      PaintFilm(painter);
  }
  return image;
}
