// The about box: its texts and picture, its links (opened through the system
// actions only) and "确定".
#include "FakeServices.h"
#include "FindChild.h"
#include "MakerLinks.h"
#include "TestSupport.h"
#include "Unit2.h"

#include <QLabel>
#include <QPushButton>

namespace {

class AboutBoxTest : public testing::Test {
protected:
  template <typename T = QWidget>
  T* Find(const char* AName) {
    return FindChild<T>(Box, AName);
  }
  TFakeActions Actions;
  TForm2 Box{Actions};
};

TEST_F(AboutBoxTest, Texts) {
  EXPECT_EQ(Box.windowTitle(), "关于软件");
  const struct {
    const char* Name;
    QString Text;
  } labels[] = {
      {"lblProduct", "BrivanoMOV视频格式转换器"},
      {"lblVersion", "Ver:7.9.3.0"},
      {"lblWebCaption", "官方网站："},
      {"lblMailCaption", "E-MAIL："},
  };
  for (const auto& l : labels) EXPECT_EQ(Find<QLabel>(l.Name)->text(), l.Text) << l.Name;
  EXPECT_EQ(Find<QPushButton>("bsSkinButton1")->text(), "确定");
  const QPixmap picture = Find<QLabel>("Image1")->pixmap();
  EXPECT_FALSE(picture.isNull());
  EXPECT_NE(picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2).alpha(), 0);

  // The links show the addresses of the build.
  Box.show();
  EXPECT_TRUE(Find<QLabel>("lblWeb")->text().contains(">" + MakerWebSite().toString() + "</a>"));
  EXPECT_TRUE(Find<QLabel>("lblMail")->text().contains(">" + MakerMailAddress() + "</a>"));
  EXPECT_EQ(MakerWebSite().host(), "www.example.com") << "the neutral default of the build";
  EXPECT_EQ(MakerMailUrl().toString(), "mailto:" + MakerMailAddress());
}

// A link goes to the system actions; the label itself never opens one.
TEST_F(AboutBoxTest, LinksOpenThroughTheSystemActions) {
  const struct {
    const char* Label;
    QString Recorded;
  } links[] = {
      {"lblWeb", "open-url " + MakerWebSite().toString(QUrl::FullyEncoded)},
      {"lblMail", "open-url " + MakerMailUrl().toString(QUrl::FullyEncoded)},
  };
  for (const auto& l : links) {
    auto* label = Find<QLabel>(l.Label);
    EXPECT_FALSE(label->openExternalLinks()) << l.Label;
    Actions.Done.clear();
    const QString href = label->text().section("href=\"", 1).section('"', 0, 0);
    emit label->linkActivated(href);
    EXPECT_EQ(Actions.Done, QStringList{l.Recorded}) << l.Label;
  }
  // Whatever a label's text might hold, only http(s) and mail addresses are opened.
  Actions.Done.clear();
  emit Find<QLabel>("lblWeb")->linkActivated("file:///etc/passwd");
  emit Find<QLabel>("lblWeb")->linkActivated("javascript:alert(1)");
  EXPECT_TRUE(Actions.Done.isEmpty());
}

TEST_F(AboutBoxTest, OkCloses) {
  Box.show();
  Find<QPushButton>("bsSkinButton1")->click();
  EXPECT_FALSE(Box.isVisible());
  EXPECT_EQ(Box.result(), QDialog::Accepted);
}

}  // namespace
