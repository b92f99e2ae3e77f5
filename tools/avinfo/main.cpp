// avinfo FILE...: prints what the probe says of each file — its information
// text, or the probe's error text when the file cannot be described.
#include "probe/AVProbe.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty() || files.first() == "--help" || files.first() == "-h") {
    std::fprintf(files.isEmpty() ? stderr : stdout, "usage: avinfo FILE...\n");
    return files.isEmpty() ? 2 : 0;
  }

  TAVProbe probe;
  if (!probe.LoadAVLib(AppPath() + "LibAV")) {
    std::fprintf(stderr, "avinfo: %s\n", qUtf8Printable(probe.LastErrMsg()));
    return 1;
  }
  int failures = 0;
  for (const QString& file : files) {
    if (probe.LoadFile(file)) {
      std::fputs(probe.FileInfoText().toUtf8().constData(), stdout);
    } else {
      std::fprintf(stdout, "%s\r\n", qUtf8Printable(probe.LastErrMsg()));
      ++failures;
    }
    if (files.size() > 1) std::fputs("\r\n", stdout);
  }
  return failures == 0 ? 0 : 1;
}
