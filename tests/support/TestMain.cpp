// The main of every test program: a Qt application (so that calls into the
// main thread work), a UTF-8 character set and "." as the decimal point. Built
// with BRIVANO_TEST_GUI it is a graphical application, for tests that paint
// text (run-isolated makes it offscreen); with BRIVANO_TEST_WIDGETS a widget
// application.
#if defined(BRIVANO_TEST_WIDGETS)
#include <QApplication>
using TTestApplication = QApplication;
#elif defined(BRIVANO_TEST_GUI)
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TTestApplication app(argc, argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
