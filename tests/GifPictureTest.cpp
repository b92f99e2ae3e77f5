// Still pictures as GIF files: made from pictures of several kinds, read back
// by Qt's GIF reader and by our probe (size, colours, one frame, no loop).
#include "engine/GifPicture.h"
#include "probe/AVProbe.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QPainter>

#include <cstdlib>

namespace {

// One parameter set for the round trip: Name labels the case in test names and failure output,
// Width and Height size the picture, and Format is the Qt format it is converted to just before
// encoding.
struct TPictureCase {
  const char* Name;
  int Width;
  int Height;
  QImage::Format Format;
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
void PrintTo(const TPictureCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// Four quarters of plain colours and a smooth gradient band across the middle
// (many more colours than a palette holds).
QImage Picture(int AWidth, int AHeight, QImage::Format AFormat) {
  // Painting always happens in RGB32, and the conversion to the case's format comes last, so every
  // case starts from the same colours.
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  // Integer halves: for 321 by 241, w2 is 160 and h2 is 120, so the right and bottom quarters take
  // the odd column and row through AWidth - w2 and AHeight - h2.
  const int w2 = AWidth / 2, h2 = AHeight / 2;
  painter.fillRect(0, 0, w2, h2, QColor(220, 30, 30));
  painter.fillRect(w2, 0, AWidth - w2, h2, QColor(30, 200, 40));
  painter.fillRect(0, h2, w2, AHeight - h2, QColor(20, 40, 230));
  painter.fillRect(w2, h2, AWidth - w2, AHeight - h2, QColor(250, 250, 250));
  QLinearGradient band(0, 0, AWidth, 0);
  band.setColorAt(0, Qt::black);
  band.setColorAt(0.5, QColor(255, 160, 0));
  band.setColorAt(1, Qt::cyan);
  // The band starts AHeight / 10 above the middle and is AHeight / 5 tall, so for 240 rows it
  // covers rows 96 to 143, clear of the spots at rows 30 and 210; for a 2 by 2 picture both are 0
  // and the band is empty.
  painter.fillRect(QRect(0, h2 - AHeight / 10, AWidth, AHeight / 5), band);
  painter.end();
  return image.convertToFormat(AFormat);
}

// Red, green and blue may each differ by up to ATolerance (24 by default); alpha is not compared.
bool Near(QColor A, QColor B, int ATolerance = 24) {
  return std::abs(A.red() - B.red()) <= ATolerance && std::abs(A.green() - B.green()) <= ATolerance &&
         std::abs(A.blue() - B.blue()) <= ATolerance;
}

class GifPictureTest : public testing::TestWithParam<TPictureCase> {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }
};

TEST_P(GifPictureTest, ReadsBackAsTheSamePicture) {
  const TPictureCase& c = GetParam();
  const QImage source = Picture(c.Width, c.Height, c.Format);
  QByteArray data;
  QString error;
  // On failure the encoder returns false and leaves its reason in error, which the assertion
  // prints.
  ASSERT_TRUE(EncodeGifPicture(source, data, error)) << error;
  EXPECT_TRUE(data.startsWith("GIF89a")) << data.left(6).toStdString();
  // NETSCAPE2.0 names the application extension that carries a loop count.
  EXPECT_FALSE(data.contains("NETSCAPE2.0")) << "played once: no loop extension";

  QBuffer buffer(&data);
  QImageReader reader(&buffer, "gif");
  QImage back;
  ASSERT_TRUE(reader.read(&back)) << reader.errorString();
  EXPECT_EQ(back.size(), source.size());
  // jumpToNextImage returns false when the data holds no further frame.
  EXPECT_FALSE(reader.jumpToNextImage()) << "one frame";
  // The quarters keep their colours; a palette of the picture's own keeps them close.
  const QPoint spots[] = {{c.Width / 4, c.Height / 8},
                          {3 * c.Width / 4, c.Height / 8},
                          {c.Width / 4, 7 * c.Height / 8},
                          {3 * c.Width / 4, 7 * c.Height / 8}};
  // For the 2 by 2 case the spots are (0,0), (1,0), (0,1) and (1,1), since 2 / 4 and 2 / 8 round
  // down to 0, so each spot is one whole quarter.
  for (QPoint p : spots)
    EXPECT_TRUE(Near(back.pixelColor(p), source.pixelColor(p)))
        << p.x() << "," << p.y() << ": " << back.pixelColor(p).name() << " for " << source.pixelColor(p).name();

  // Our probe reads it as a GIF with a picture of that size.
  TTempDir dir;
  // The probe reads from a path, so the bytes are written to a temporary folder first.
  const QString file = dir.File("picture.gif");
  WriteFile(file, data);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  EXPECT_EQ(probe.FormatName(), "gif");
  ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg();
  QImage decoded;
  ASSERT_TRUE(probe.CopyToBitmap(decoded));
  EXPECT_EQ(decoded.size(), source.size());
  EXPECT_TRUE(Near(decoded.pixelColor(spots[2]), source.pixelColor(spots[2])));
}

// The name lambda puts each case's Name into the test name, so every Name must be unique and
// usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Pictures, GifPictureTest,
                         testing::Values(TPictureCase{"Rgb32", 320, 240, QImage::Format_RGB32},
                                         TPictureCase{"OddSize", 321, 241, QImage::Format_RGB888},
                                         TPictureCase{"WithAlpha", 64, 48, QImage::Format_ARGB32},
                                         TPictureCase{"Grey", 40, 30, QImage::Format_Grayscale8},
                                         TPictureCase{"Tiny", 2, 2, QImage::Format_RGB32}),
                         [](const testing::TestParamInfo<TPictureCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(GifPictureFailures, EmptyPictureGivesTextAndNoBytes) {
  // Starting with bytes in data shows that a failed encode empties it rather than leaving it as it
  // was.
  QByteArray data("old");
  QString error;
  EXPECT_FALSE(EncodeGifPicture(QImage(), data, error));
  EXPECT_TRUE(data.isEmpty());
  EXPECT_TRUE(error.startsWith("GIF: ")) << error;
}

// A picture of 256 colours exactly keeps every one of them.
TEST(GifPicturePalette, KeepsAllColoursOfASmallPalette) {
  LoadMediaLibraries();
  QImage source(16, 16, QImage::Format_RGB32);
  // Pixel i sits at column i % 16 and row i / 16 with red i, so red alone makes all 256 colours
  // distinct, exactly as many as a GIF palette holds; i = 17 is qRgb(17, 238, 119) at (1, 1).
  for (int i = 0; i < 256; ++i) source.setPixel(i % 16, i / 16, qRgb(i, 255 - i, (i * 7) & 0xFF));
  QByteArray data;
  QString error;
  ASSERT_TRUE(EncodeGifPicture(source, data, error)) << error;
  // Converting to RGB32 makes pixel() compare in the same format as the source.
  const QImage back = QImage::fromData(data, "GIF").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(back.size(), source.size());
  int exact = 0;
  for (int i = 0; i < 256; ++i) exact += back.pixel(i % 16, i / 16) == source.pixel(i % 16, i / 16);
  EXPECT_EQ(exact, 256);
}

}  // namespace
