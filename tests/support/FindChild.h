// A child of one of the program's windows, found by its object name, for the
// window tests: a missing child fails the calling test (and gives null).
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

template <typename T = QWidget>
T* FindChild(const QObject& AWindow, const char* AName) {
  T* child = AWindow.findChild<T*>(QString::fromUtf8(AName));
  EXPECT_NE(child, nullptr) << AName;
  return child;
}
