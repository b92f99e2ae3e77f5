// Our pictures: every command icon has a picture of its own for each state
// (coloured when enabled, grey when disabled), at both scales, and the about
// box's picture is drawn.
#include "Pictures.h"
#include "TestSupport.h"

#include <QColor>
#include <QImage>

namespace {

// The largest saturation of the opaque pixels, and whether there are any.
int Saturation(const QImage& AImage, bool& AAnyOpaque) {
  int most = 0;
  AAnyOpaque = false;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x) {
      const QColor c = AImage.pixelColor(x, y);
      if (c.alpha() < 128) continue;
      AAnyOpaque = true;
      most = std::max(most, c.hsvSaturation());
    }
  return most;
}

TEST(PicturesTest, EveryIconHasItsOwnDisabledPicture) {
  for (int i = 0; i < ToolIconCount; ++i) {
    const QIcon icon = ToolIcon(static_cast<TToolIcon>(i));
    const QList<QSize> normal = icon.availableSizes(QIcon::Normal), disabled = icon.availableSizes(QIcon::Disabled);
    EXPECT_EQ(normal, (QList<QSize>{QSize(24, 24), QSize(48, 48)})) << i;
    EXPECT_EQ(disabled, normal) << i << ": drawn, not made by the style";
    bool opaque = false;
    const QImage on = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal).toImage();
    const QImage off = icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
    EXPECT_GT(Saturation(on, opaque), 80) << i << ": coloured when enabled";
    EXPECT_TRUE(opaque);
    EXPECT_LT(Saturation(off, opaque), 10) << i << ": grey when disabled";
    EXPECT_TRUE(opaque);
    for (int j = 0; j < i; ++j)
      EXPECT_NE(on, ToolIcon(static_cast<TToolIcon>(j)).pixmap(QSize(24, 24), 1.0, QIcon::Normal).toImage())
          << i << " and " << j << " look the same";
  }
}

TEST(PicturesTest, AboutPicture) {
  const QPixmap picture = AboutPicture(96, 2.0);
  EXPECT_EQ(picture.size(), QSize(192, 192));
  EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(96, 96));
  const QImage image = picture.toImage();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners";
  EXPECT_EQ(image.pixelColor(96, 96), QColor(Qt::white)) << "the play sign in the middle";
}

}  // namespace
