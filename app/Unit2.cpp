/*
 * Builds the about box: it loads the form, keeps only the title bar and close button, shows the
 * picture and an enlarged bold product name, and fills two link labels. A click on either link
 * goes to LinkActivated, which hands the URL to the system actions. The OK button accepts the
 * dialog.
 */
#include "Unit2.h"

#include "MakerLinks.h"
#include "Pictures.h"
#include "Services.h"
#include "ui_AboutDialog.h"

namespace {

// Both parts are HTML-escaped. The URL is fully percent-encoded first, so any quote or angle
// bracket in it cannot end the href attribute early.
QString Link(const QUrl& AUrl, const QString& AText) {
  return QStringLiteral("<a href=\"%1\">%2</a>")
      .arg(AUrl.toString(QUrl::FullyEncoded).toHtmlEscaped(), AText.toHtmlEscaped());
}

}  // namespace

TForm2::TForm2(TSystemActions& AActions, QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::AboutDialog>()), FActions(AActions) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ui->Image1->setPixmap(AboutPicture(96, devicePixelRatio()));
  QFont product = ui->lblProduct->font();
  product.setPointSizeF(product.pointSizeF() * 1.4);
  product.setBold(true);
  ui->lblProduct->setFont(product);

  ui->lblWeb->setText(Link(MakerWebSite(), MakerWebSite().toString()));
  ui->lblMail->setText(Link(MakerMailUrl(), MakerMailAddress()));
  for (QLabel* link : {ui->lblWeb, ui->lblMail}) {
    // With external opening off, a click only emits linkActivated, and that is how the URL reaches
    // FActions.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, &TForm2::LinkActivated);
  }
  connect(ui->bsSkinButton1, &QPushButton::clicked, this, &TForm2::bsSkinButton1Click);
  // Runs after every text is set, so the fixed size is large enough for the longest link.
  setFixedSize(sizeHint());
}

TForm2::~TForm2() = default;

void TForm2::bsSkinButton1Click() { accept(); }

// StrictMode makes a malformed link parse to an invalid QUrl rather than a repaired one.
void TForm2::LinkActivated(const QString& ALink) { FActions.OpenUrl(QUrl(ALink, QUrl::StrictMode)); }
