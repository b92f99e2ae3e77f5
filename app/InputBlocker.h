// While a TInputBlocker lives, the user's input to one window (its widgets,
// its menus and its actions, as they were when it began) goes nowhere, and
// the cursor shows that the window is busy. Closing the window still works,
// and events that other threads made for other receivers are not touched.
// When it ends, nothing stays drawn hovered or pressed that the pointer has
// left meanwhile (ReleasePointerLook).
//
// Threads: main thread only; made and destroyed in one scope.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class TInputBlocker : public QObject {
public:
  explicit TInputBlocker(QObject* AWindow);
  ~TInputBlocker() override;
  TInputBlocker(const TInputBlocker&) = delete;
  TInputBlocker& operator=(const TInputBlocker&) = delete;

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  QPointer<QObject> FWindow;
  QSet<const QObject*> FObjects;
};
