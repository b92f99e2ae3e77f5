#include "Controls.h"

#include <QFocusEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

TOfficeComboBox::TOfficeComboBox(QWidget* AParent) : QComboBox(AParent) {
  connect(this, &QComboBox::activated, this, &TOfficeComboBox::Change);
}

void TOfficeComboBox::SetItemIndex(int AIndex) {
  setCurrentIndex(AIndex >= 0 && AIndex < count() ? AIndex : -1);
  update();
  emit Change();
}

TSkinComboBox::TSkinComboBox(QWidget* AParent) : QComboBox(AParent) {
  connect(this, &QComboBox::activated, this, [this](int AIndex) { ShowText(itemText(AIndex)); });
}

void TSkinComboBox::SetItemIndex(int AIndex) {
  if (AIndex < -1 || AIndex >= count()) return;
  setCurrentIndex(AIndex);
  ShowText(AIndex < 0 ? QString() : itemText(AIndex));
}

void TSkinComboBox::ShowText(const QString& AText) {
  if (AText == FText) return;
  FText = AText;
  update();
  emit Change();
}

void TSkinComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText = FText;
  if (currentIndex() < 0 || itemText(currentIndex()) != FText) option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

TRenameEdit::TRenameEdit(QWidget* AParent) : QLineEdit(AParent) {}

void TRenameEdit::focusOutEvent(QFocusEvent* AEvent) {
  QLineEdit::focusOutEvent(AEvent);
  // A menu opening over the window or another window taking the focus is no
  // leaving of the edit.
  if (AEvent->reason() != Qt::PopupFocusReason && AEvent->reason() != Qt::ActiveWindowFocusReason) emit Exit();
}
