/*
 * Turns the build-time macros into the maker's web URL, mail address and mailto URL.
 */
#include "MakerLinks.h"

QUrl MakerWebSite() { return QUrl(QStringLiteral(BRIVANO_WEB_SITE), QUrl::StrictMode); }

QString MakerMailAddress() { return QStringLiteral(BRIVANO_MAIL); }

QUrl MakerMailUrl() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(MakerMailAddress());
  return url;
}
