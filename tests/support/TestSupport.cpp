#include "TestSupport.h"

#include "runtime/FFmpegLoader.h"

#include <QFile>

#include <cstdlib>
#include <ctime>
#include <random>

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path root = base && *base ? base : "/tmp";
  std::random_device rd;
  for (;;) {
    FPath = root / ("brivano-" + std::to_string(rd()));
    if (std::filesystem::create_directory(FPath)) break;
  }
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

QString TTempDir::File(const QString& AName) const {
  return QFile::decodeName(FPath.c_str()) + '/' + AName;
}

TTimeZoneScope::TTimeZoneScope(const char* AZone) {
  const char* old = std::getenv("TZ");
  FHad = old != nullptr;
  if (old) FSaved = old;
  ::setenv("TZ", AZone, 1);
  ::tzset();
}

TTimeZoneScope::~TTimeZoneScope() {
  if (FHad)
    ::setenv("TZ", FSaved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

void WriteFile(const QString& AFileName, const QByteArray& ABytes) {
  QFile file(AFileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << AFileName.toStdString();
  ASSERT_EQ(file.write(ABytes), ABytes.size());
}

void LoadMediaLibraries() {
  static TLibraryClient client(PlayerLibraries);
  if (client.Loaded()) return;
  QString error;
  ASSERT_TRUE(client.Load(QString(), error)) << error.toStdString();
}
