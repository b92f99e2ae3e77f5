// The maker's web page and service mail address, fixed when the program is
// built (the CMake cache values BRIVANO_WEB_SITE and BRIVANO_MAIL). They are
// opened only through the system actions' OpenUrl, which takes http(s) and
// mailto addresses and nothing else.
//
// Threads: any.
#pragma once

#include <QString>
#include <QUrl>

QUrl MakerWebSite();
QString MakerMailAddress();
// "mailto:" + the mail address.
QUrl MakerMailUrl();
