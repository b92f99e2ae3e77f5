/*
 * Swallows user-input events aimed at one window and its objects for as long as the blocker lives,
 * using an application-wide event filter, and shows a busy cursor meanwhile. The set of objects is
 * taken once in the constructor, so children created later are not blocked. The destructor
 * restores the cursor, removes the filter and calls ReleasePointerLook on the window.
 */
#include "InputBlocker.h"

#include "Controls.h"

#include <QApplication>
#include <QEvent>

namespace {

// Close events are not in this list, so closing the window still reaches it.
bool IsUserInput(QEvent::Type AType) {
  switch (AType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

TInputBlocker::TInputBlocker(QObject* AWindow) : FWindow(AWindow) {
  FObjects.insert(AWindow);
  for (const QObject* child : AWindow->findChildren<QObject*>()) FObjects.insert(child);
  qApp->installEventFilter(this);
  QApplication::setOverrideCursor(Qt::BusyCursor);
}

TInputBlocker::~TInputBlocker() {
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(this);
  ReleasePointerLook(qobject_cast<QWidget*>(FWindow.data()));
}

bool TInputBlocker::eventFilter(QObject* AObject, QEvent* AEvent) {
  // Only the window's own objects and their events are looked at.
  return FObjects.contains(AObject) && IsUserInput(AEvent->type());
}
