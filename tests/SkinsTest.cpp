// The two skins: names, a dark and a light palette, a style sheet each, and
// how applying one changes the whole application (windows made later too).
#include "Skins.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>

namespace {

TEST(SkinsTest, List) {
  ASSERT_EQ(SkinCount(), 2);
  EXPECT_EQ(SkinName(0), "Office2010_Black");
  EXPECT_EQ(SkinName(1), "iOS4");
  EXPECT_EQ(SkinName(2), "");
  EXPECT_EQ(SkinName(-1), "");
  EXPECT_EQ(SkinStyleSheet(2), "");
}

TEST(SkinsTest, ApplyToTheApplication) {
  const struct {
    int Index;
    bool Dark;
  } skins[] = {{0, true}, {1, false}, {0, true}};
  QString previousSheet;
  for (const auto& s : skins) {
    ASSERT_TRUE(ApplySkin(s.Index));
    EXPECT_EQ(CurrentSkin(), s.Index);
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window).lightness() < 128, s.Dark) << s.Index;
    EXPECT_EQ(palette.color(QPalette::WindowText).lightness() > 128, s.Dark) << s.Index;
    EXPECT_EQ(palette.color(QPalette::Base).lightness() < 128, s.Dark) << s.Index;
    EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(s.Index));
    EXPECT_TRUE(qApp->styleSheet().contains("QToolBar")) << "the sheet is read from the program";
    EXPECT_NE(qApp->styleSheet(), previousSheet);
    previousSheet = qApp->styleSheet();
    // A window made now takes the skin.
    QPushButton button("x");
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), palette.color(QPalette::ButtonText));
  }
  // Under the sheet, Fusion draws.
  qApp->setStyleSheet(QString());
  EXPECT_EQ(QApplication::style()->name(), "fusion");
  qApp->setStyleSheet(SkinStyleSheet(0));
  // An index out of the list changes nothing.
  EXPECT_FALSE(ApplySkin(5));
  EXPECT_FALSE(ApplySkin(-1));
  EXPECT_EQ(CurrentSkin(), 0);
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(0));
}

// Disabled text stands apart from enabled text in both skins.
TEST(SkinsTest, DisabledTextIsDimmed) {
  for (int i = 0; i < SkinCount(); ++i) {
    const QPalette palette = SkinPalette(i);
    const int enabled = palette.color(QPalette::Active, QPalette::ButtonText).lightness();
    const int disabled = palette.color(QPalette::Disabled, QPalette::ButtonText).lightness();
    const int button = palette.color(QPalette::Button).lightness();
    EXPECT_LT(std::abs(disabled - button), std::abs(enabled - button)) << SkinName(i);
  }
}

}  // namespace
