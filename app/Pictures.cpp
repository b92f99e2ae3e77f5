/*
 * Draws every icon with QPainter into transparent pixmaps instead of loading image files. ToolIcon
 * asks IconPixmap for two device pixel ratios and two inks. IconPixmap paints a round badge in the
 * ink's badge colour, then hands the sign to DrawSign. DrawSign sets a fill brush and picks a
 * shape per command, leaving the larger shapes to DrawBin, DrawGear, DrawPencil and DrawMuted. All
 * sign coordinates are in a 24-unit logical box, which the pixmap's device pixel ratio scales.
 * AboutPicture draws its own 96-unit design, scaled to the size asked for.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <initializer_list>

namespace {

// The logical side of a command icon; the physical pixels are this times the ratio.
constexpr int IconSize = 24;

// The colours of one state of an icon: the badge and the sign on it.
struct TInk {
  QColor Badge;
  QColor Sign;
};

// Both colours are partly transparent, so disabled icons look faded on either skin's background.
const TInk DisabledInk{QColor(140, 140, 140, 150), QColor(222, 222, 222, 200)};

// Each command's badge colour when enabled.
QColor BadgeColour(TToolIcon AIcon) {
  switch (AIcon) {
    case tiAdd: return QColor(46, 160, 67);
    case tiRemove: return QColor(214, 69, 65);
    case tiClear: return QColor(224, 128, 32);
    case tiStart: return QColor(34, 150, 60);
    case tiStop: return QColor(200, 40, 40);
    case tiPause: return QColor(230, 160, 20);
    case tiResume: return QColor(40, 120, 220);
    case tiOptions: return QColor(84, 104, 156);
    case tiRename: return QColor(60, 110, 200);
    case tiMuted: return QColor(128, 84, 196);
  }
  // Reached only for a value outside the enumeration.
  return Qt::gray;
}

// A closed outline through APoints.
QPainterPath Outline(std::initializer_list<QPointF> APoints) {
  QPainterPath path;
  for (const QPointF& point : APoints) {
    // The first point starts the outline; every later point adds a straight edge.
    if (path.elementCount() == 0) path.moveTo(point);
    else path.lineTo(point);
  }
  path.closeSubpath();
  return path;
}

void DrawBin(QPainter& APainter) {
  // The lid, the handle above it, then a body narrowing from 9 units at the top to 7 at the
  // bottom.
  APainter.drawRoundedRect(QRectF(6, 6.5, 12, 2), 1, 1);
  APainter.drawRect(QRectF(10, 5, 4, 2));
  APainter.drawPath(Outline({{7.5, 9.5}, {16.5, 9.5}, {15.5, 18.5}, {8.5, 18.5}}));
}

void DrawGear(QPainter& APainter) {
  QPainterPath gear;
  // Eight teeth, 45 degrees apart. Each is a 3.2 by 4 rectangle reaching from 4 to 8 units above
  // the centre, turned about (12, 12) and merged into one path.
  for (int i = 0; i < 8; ++i) {
    QTransform turn;
    turn.translate(12, 12);
    turn.rotate(i * 45.0);
    QPainterPath tooth;
    tooth.addRect(QRectF(-1.6, -8, 3.2, 4));
    gear = gear.united(turn.map(tooth));
  }
  QPainterPath ring;
  ring.addEllipse(QPointF(12, 12), 5.5, 5.5);
  gear = gear.united(ring);
  QPainterPath hole;
  hole.addEllipse(QPointF(12, 12), 2.2, 2.2);
  // Cutting the hole out of the merged path lets the badge show through the middle, instead of
  // painting over it.
  APainter.drawPath(gear.subtracted(hole));
}

void DrawPencil(QPainter& APainter) {
  // The rotation is undone by restore, so later drawing on this painter is not turned by 45
  // degrees.
  APainter.save();
  APainter.translate(12, 12);
  APainter.rotate(-45);
  // The body, then the pointed tip at its right end, then a separate short band at the left end,
  // all along the rotated x axis.
  APainter.drawRect(QRectF(-5, -2, 9, 4));
  APainter.drawPath(Outline({{4.8, -2}, {8, 0}, {4.8, 2}}));
  APainter.drawRect(QRectF(-7.5, -2, 1.8, 4));
  APainter.restore();
}

// A speaker, crossed out.
void DrawMuted(QPainter& APainter, const QColor& AInk) {
  APainter.drawPath(Outline({{5, 9.5}, {8, 9.5}, {12, 6}, {12, 18}, {8, 14.5}, {5, 14.5}}));
  // The speaker is filled with the brush DrawSign set; the cross needs a rounded pen of the same
  // ink.
  APainter.setPen(QPen(AInk, 2, Qt::SolidLine, Qt::RoundCap));
  APainter.drawLine(QPointF(14.5, 9.5), QPointF(19, 14.5));
  APainter.drawLine(QPointF(19, 9.5), QPointF(14.5, 14.5));
}

// The sign of a command, drawn in a 24 x 24 box.
void DrawSign(QPainter& APainter, TToolIcon AIcon, const QColor& AInk) {
  // Signs are filled shapes by default; the stroked ones switch to the 3-unit round pen below.
  APainter.setPen(Qt::NoPen);
  APainter.setBrush(AInk);
  const QPen line(AInk, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (AIcon) {
    case tiAdd:
      APainter.setPen(line);
      APainter.drawLine(QPointF(12, 6.5), QPointF(12, 17.5));
      APainter.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
      break;
    case tiRemove:
      APainter.setPen(line);
      APainter.drawLine(QPointF(6.5, 12), QPointF(17.5, 12));
      break;
    case tiClear: DrawBin(APainter); break;
    case tiStart:
    case tiResume:
      APainter.drawPath(Outline({{9.5, 6.5}, {18, 12}, {9.5, 17.5}}));
      // Resume differs from Start only by a bar to the left of the triangle.
      if (AIcon == tiResume) APainter.drawRect(QRectF(6, 6.5, 2, 11));
      break;
    case tiStop: APainter.drawRoundedRect(QRectF(7.5, 7.5, 9, 9), 1.5, 1.5); break;
    case tiPause:
      APainter.drawRoundedRect(QRectF(7.5, 7, 3, 10), 1, 1);
      APainter.drawRoundedRect(QRectF(13.5, 7, 3, 10), 1, 1);
      break;
    case tiOptions: DrawGear(APainter); break;
    case tiRename: DrawPencil(APainter); break;
    case tiMuted: DrawMuted(APainter, AInk); break;
  }
}

QPixmap IconPixmap(TToolIcon AIcon, const TInk& AInk, qreal ARatio) {
  // At ratio 2 this is 48 by 48 device pixels, which still paint as 24 logical units after
  // setDevicePixelRatio.
  QPixmap pixmap(QSize(IconSize, IconSize) * ARatio);
  pixmap.setDevicePixelRatio(ARatio);
  // A new pixmap's content is undefined, so it is cleared to keep the corners outside the badge
  // see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(AInk.Badge.darker(130), 1));
  painter.setBrush(AInk.Badge);
  // Inset by 1.5 units so the 1-unit outline stays inside the box: the circle spans 1.5 to 22.5.
  painter.drawEllipse(QRectF(1.5, 1.5, IconSize - 3, IconSize - 3));
  DrawSign(painter, AIcon, AInk.Sign);
  return pixmap;
}

}  // namespace

QIcon ToolIcon(TToolIcon AIcon) {
  QIcon icon;
  const TInk enabled{BadgeColour(AIcon), Qt::white};
  // Both ratios are supplied, so QIcon can pick the sharp pixmap on a high-density screen.
  for (qreal ratio : {1.0, 2.0}) {
    icon.addPixmap(IconPixmap(AIcon, enabled, ratio), QIcon::Normal);
    icon.addPixmap(IconPixmap(AIcon, DisabledInk, ratio), QIcon::Disabled);
  }
  return icon;
}

QPixmap AboutPicture(int ASize, qreal ARatio) {
  QPixmap pixmap(QSize(ASize, ASize) * ARatio);
  pixmap.setDevicePixelRatio(ARatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 96-unit design onto ASize: for ASize 48 the factor is 0.5, so the 88-unit tile
  // becomes 44 logical pixels.
  painter.scale(ASize / 96.0, ASize / 96.0);
  // A tile of deep blue to violet with a strip of film and a play sign.
  QLinearGradient tile(0, 0, 96, 96);
  tile.setColorAt(0, QColor(36, 99, 196));
  tile.setColorAt(1, QColor(118, 52, 168));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(4, 4, 88, 88), 18, 18);
  painter.setBrush(QColor(255, 255, 255, 60));
  painter.drawRoundedRect(QRectF(14, 24, 68, 48), 6, 6);
  painter.setBrush(QColor(20, 24, 40, 160));
  // Six sprocket holes per edge, 11 units apart, with x from 18 to 73, in a top row at y 27 and a
  // bottom row at y 64.
  for (int i = 0; i < 6; ++i) {
    painter.drawRoundedRect(QRectF(18 + i * 11, 27, 6, 5), 1.5, 1.5);
    painter.drawRoundedRect(QRectF(18 + i * 11, 64, 6, 5), 1.5, 1.5);
  }
  QPainterPath play;
  play.moveTo(40, 36);
  play.lineTo(60, 48);
  play.lineTo(40, 60);
  play.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(play);
  return pixmap;
}
