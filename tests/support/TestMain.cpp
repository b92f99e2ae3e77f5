// The main of every test program: a Qt application (so that calls into the
// main thread work), a UTF-8 character set and "." as the decimal point.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
