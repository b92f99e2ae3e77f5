// The list pictures: sizes, one hue per group, the note of the audio group, the
// two format icons; and a sheet of the icons beside the category captions for
// the developer to look at.
#include "CatalogueIcons.h"
#include "FormatCatalogue.h"
#include "TestSupport.h"

#include <QFontDatabase>
#include <QPainter>

#include <set>

namespace {

// The hue of the tile's edge, below the glyph.
int TileHue(const QImage& AIcon) { return AIcon.pixelColor(16, 27).hsvHue(); }

// How many pixels two icons differ in.
int Differing(const QImage& A, const QImage& B) {
  int count = 0;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x) count += A.pixel(x, y) != B.pixel(x, y);
  return count;
}

// The glyph alone: the white pixels of the icon's middle (the tile is coloured).
QImage Glyph(const QImage& AIcon) {
  QImage mask(20, 20, QImage::Format_RGB32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const QColor colour = AIcon.pixelColor(x + 6, y + 6);
      mask.setPixel(x, y, colour.hsvSaturation() < 60 && colour.value() > 200 ? 0xffffffu : 0xff000000u);
    }
  return mask;
}

QString Q(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

}  // namespace

TEST(CatalogueIconsTest, GroupIcons) {
  std::set<int> hues;
  for (int group = 0; group < FormatGroupCount; ++group) {
    const QImage icon = CatalogueIcon(isFormatGroups, group);
    ASSERT_EQ(icon.size(), QSize(32, 32)) << group;
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << group;      // a transparent corner
    EXPECT_EQ(qAlpha(icon.pixel(16, 16)), 255) << group;  // an opaque middle
    hues.insert(TileHue(icon));
  }
  EXPECT_EQ(hues.size(), 28u);
  // The audio group shows another glyph than the video groups, which share one.
  const QImage film = Glyph(CatalogueIcon(isFormatGroups, 0));
  EXPECT_GT(Differing(Glyph(CatalogueIcon(isFormatGroups, 1)), film), 40);
  for (int group = 2; group < FormatGroupCount; ++group)
    EXPECT_EQ(Differing(Glyph(CatalogueIcon(isFormatGroups, group)), film), 0) << group;
  EXPECT_TRUE(CatalogueIcon(isFormatGroups, -1).isNull());
  EXPECT_TRUE(CatalogueIcon(isFormatGroups, 28).isNull());
}

TEST(CatalogueIconsTest, FormatIcons) {
  const QImage first = CatalogueIcon(isFormats, 0), second = CatalogueIcon(isFormats, 1);
  ASSERT_EQ(first.size(), QSize(32, 32));
  ASSERT_EQ(second.size(), QSize(32, 32));
  EXPECT_GT(Differing(first, second), 50);
  EXPECT_TRUE(CatalogueIcon(isFormats, 2).isNull());
  // Painting again gives the same picture.
  EXPECT_EQ(CatalogueIcon(isFormats, 1), second);
  EXPECT_EQ(CatalogueIcon(isFormatGroups, 5), CatalogueIcon(isFormatGroups, 5));
}

// One line per group: its icon, its number, the category that shows it and its
// first format, with the two format icons beside the format; written beside
// the test program's build tree (ICON_SHEET_PATH).
TEST(CatalogueIconsTest, SheetWithCaptions) {
  ASSERT_TRUE(QFontDatabase::families().contains("WenQuanYi Micro Hei")) << "fonts-wqy-microhei is missing";
  const int line = 36;
  QImage sheet(620, FormatGroupCount * line + 8, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  painter.setFont(QFont("WenQuanYi Micro Hei", 11));
  painter.setPen(Qt::black);
  for (int group = 0; group < FormatGroupCount; ++group) {
    const int top = 4 + group * line;
    painter.drawImage(4, top, CatalogueIcon(isFormatGroups, group));
    const int category = CategoryOfGroup(group);
    const QString name = category < 0 ? QStringLiteral("(无类别)") : Q(Categories()[category].Caption);
    painter.drawText(QRect(44, top, 150, 32), Qt::AlignVCenter, QString::number(group) + "  " + name);
    painter.drawImage(200, top, CatalogueIcon(isFormats, 0));
    painter.drawImage(236, top, CatalogueIcon(isFormats, 1));
    painter.drawText(QRect(276, top, 340, 32), Qt::AlignVCenter, Q(GroupFormats(group).front().Caption));
  }
  painter.end();
  // The captions were drawn: the text column holds dark pixels.
  int dark = 0;
  for (int y = 0; y < sheet.height(); ++y)
    for (int x = 60; x < 190; ++x) dark += qGray(sheet.pixel(x, y)) < 100;
  EXPECT_GT(dark, 500);
  ASSERT_TRUE(sheet.save(ICON_SHEET_PATH)) << ICON_SHEET_PATH;
}
