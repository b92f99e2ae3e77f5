/*
 * Implements the main window's thin controls: two combo boxes that raise their own Click/Change
 * signals from activated and from SetItemIndex, a rename edit that turns focus loss and keys into
 * Exit or Cancel, a seek slider whose proxy style jumps the handle to a left press, and helpers
 * that clear stale hover and pressed looks. TOfficeComboBox installs TOfficeItemDelegate on the
 * first title or row-height setting. Both the delegate and the closed box's paintEvent draw
 * through DrawOfficeItem, so rows and field look alike. TSkinComboBox paints its kept FText
 * instead of the current item's text, so that text survives clear().
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {

// An office list's item in ARect: its picture at the left, then its title in
// bold above its caption, or the caption alone; texts that do not fit are
// elided.
void DrawOfficeItem(QPainter& APainter, const QRect& ARect, const QIcon& AIcon, const QSize& AIconSize,
                    QIcon::Mode AMode, const QString& ATitle, const QString& ACaption, bool AShowTitle,
                    const QFont& AFont, const QColor& AColor) {
  QRect text = ARect;
  if (!AIcon.isNull()) {
    // The picture is centred vertically at the given size; the text starts 7 pixels past its last
    // column, so a 16-pixel icon at left 4 ends at 19 and the text starts at 26.
    const QRect picture(QPoint(ARect.left(), ARect.center().y() - AIconSize.height() / 2), AIconSize);
    AIcon.paint(&APainter, picture, Qt::AlignCenter, AMode);
    text.setLeft(picture.right() + 7);
  }
  // save/restore hands the caller's pen and font back unchanged, since the delegate draws on the
  // view's painter.
  APainter.save();
  APainter.setPen(AColor);
  const QFontMetrics metrics(AFont);
  if (AShowTitle) {
    QFont bold = AFont;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const int gap = 2;
    // Title, gap and caption form one block centred on the text rect: bold height 16 plus gap 2
    // plus caption 14 makes 32, so the block starts 16 above the centre.
    const int top = text.center().y() - (boldMetrics.height() + gap + metrics.height()) / 2;
    APainter.setFont(bold);
    APainter.drawText(QRect(text.left(), top, text.width(), boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      boldMetrics.elidedText(ATitle, Qt::ElideRight, text.width()));
    APainter.setFont(AFont);
    APainter.drawText(QRect(text.left(), top + boldMetrics.height() + gap, text.width(), metrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(ACaption, Qt::ElideRight, text.width()));
  } else {
    APainter.setFont(AFont);
    APainter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(ACaption, Qt::ElideRight, text.width()));
  }
  APainter.restore();
}

// The drop-down rows of an office list that shows titles or has its own row height.
class TOfficeItemDelegate : public QStyledItemDelegate {
public:
  explicit TOfficeItemDelegate(TOfficeComboBox* ACombo) : QStyledItemDelegate(ACombo), FCombo(ACombo) {}

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QStyleOptionViewItem option = AOption;
    initStyleOption(&option, AIndex);
    const QIcon icon = option.icon;
    const QString caption = option.text;
    // Text and icon are taken out of the copy so the style draws only background and selection;
    // DrawOfficeItem draws them afterwards.
    option.text.clear();
    option.icon = QIcon();
    option.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, APainter, widget);  // background and selection

    const bool enabled = option.state & QStyle::State_Enabled;
    const bool selected = option.state & QStyle::State_Selected;
    // The pen follows the enabled and selected state, so the text uses the highlighted-text colour
    // on a selected row.
    const QColor color = option.palette.color(enabled ? QPalette::Normal : QPalette::Disabled,
                                              selected ? QPalette::HighlightedText : QPalette::Text);
    const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Selected : QIcon::Normal;
    // The row is inset 4 pixels at the sides and 2 at top and bottom before the item is drawn.
    DrawOfficeItem(*APainter, option.rect.adjusted(4, 2, -4, -2), icon, FCombo->iconSize(), mode,
                   AIndex.data(TOfficeComboBox::TitleRole).toString(), caption, FCombo->ShowItemTitles(), option.font,
                   color);
  }

  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    // A set row height wins over titles; a title row is bold height plus caption height plus 8,
    // which covers the 2-pixel insets above and below and the 2-pixel gap.
    if (FCombo->DropDownRowHeight() > 0) {
      size.setHeight(FCombo->DropDownRowHeight());
    } else if (FCombo->ShowItemTitles()) {
      QFont bold = AOption.font;
      bold.setBold(true);
      size.setHeight(QFontMetrics(bold).height() + QFontMetrics(AOption.font).height() + 8);
    }
    return size;
  }

private:
  TOfficeComboBox* FCombo;
};

}  // namespace

TOfficeComboBox::TOfficeComboBox(QWidget* AParent) : QComboBox(AParent) {
  // activated comes only from a user pick, so a refill with clear and addItem, which moves
  // currentIndex, emits nothing.
  connect(this, &QComboBox::activated, this, [this] {
    emit Click();
    emit Change();
  });
}

void TOfficeComboBox::SetItemIndex(int AIndex) {
  // Any index outside the list, also on an empty list, becomes -1; both signals fire even when the
  // index stays the same.
  setCurrentIndex(AIndex >= 0 && AIndex < count() ? AIndex : -1);
  update();
  emit Click();
  emit Change();
}

void TOfficeComboBox::AddItem(const QString& ACaption, const QString& ATitle, const QIcon& AIcon) {
  addItem(AIcon, ACaption);
  // The title goes into TitleRole of the item just appended, which is at count() - 1.
  setItemData(count() - 1, ATitle, TitleRole);
}

QString TOfficeComboBox::Title(int AIndex) const { return itemData(AIndex, TitleRole).toString(); }

void TOfficeComboBox::SetShowItemTitles(bool AValue) {
  FShowItemTitles = AValue;
  // Turning titles off again keeps the delegate; it then draws captions alone at the style's
  // height unless a row height is set.
  UseOwnRows();
  update();
}

void TOfficeComboBox::SetDropDownRowHeight(int AValue) {
  FDropDownRowHeight = AValue;
  UseOwnRows();
}

void TOfficeComboBox::UseOwnRows() {
  // The cast check keeps a single delegate; it is parented to the combo, so it goes when the combo
  // goes.
  if (!dynamic_cast<TOfficeItemDelegate*>(view()->itemDelegate())) view()->setItemDelegate(new TOfficeItemDelegate(this));
}

void TOfficeComboBox::paintEvent(QPaintEvent* AEvent) {
  if (!FShowItemTitles) {
    QComboBox::paintEvent(AEvent);
    return;
  }
  // Frame and arrow are drawn with empty text and icon, then title and caption go into the
  // edit-field rect.
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QIcon icon = option.currentIcon;
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int index = currentIndex();
  // With no current item only the empty box is drawn.
  if (index < 0) return;
  DrawOfficeItem(painter, field.adjusted(2, 0, -2, 0), icon, iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled,
                 Title(index), itemText(index), true, font(),
                 palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::ButtonText));
}

TSkinComboBox::TSkinComboBox(QWidget* AParent) : QComboBox(AParent) {
  // A pick shows the picked item's text; ShowText emits Change only when that text differs from
  // the kept one.
  connect(this, &QComboBox::activated, this, [this](int AIndex) { ShowText(itemText(AIndex)); });
}

void TSkinComboBox::SetItemIndex(int AIndex) {
  // Indexes below -1 or past the end are ignored, leaving both the selection and the shown text as
  // they were.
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
  // The current icon shows only while FText is still that item's text, so text kept after a clear
  // shows without a picture.
  if (currentIndex() < 0 || itemText(currentIndex()) != FText) option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

namespace {

void ReleaseLookOf(QWidget* AWidget, const QPoint& ACursor) {
  if (AWidget->underMouse() && !(AWidget->isVisible() && AWidget->rect().contains(AWidget->mapFromGlobal(ACursor)))) {
    // What Qt does when the pointer leaves a widget, which it missed.
    AWidget->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(AWidget, &leave);
    AWidget->update();
  }
  auto* button = qobject_cast<QAbstractButton*>(AWidget);
  // The button is lifted only when no mouse button is held at all, so a press still in progress is
  // not cut short.
  if (button && button->isDown() && QApplication::mouseButtons() == Qt::NoButton) button->setDown(false);
}

}  // namespace

void ReleasePointerLook(QWidget* ARoot) {
  if (!ARoot) return;
  // The cursor is read once, so every widget is tested against the same position.
  const QPoint cursor = QCursor::pos();
  ReleaseLookOf(ARoot, cursor);
  // findChildren searches recursively, so every descendant is checked, not only direct children.
  for (QWidget* child : ARoot->findChildren<QWidget*>()) ReleaseLookOf(child, cursor);
}

// The connection lives as long as AWidget and serves every later hide of the menu, not just the
// next one.
void ReleasePointerLookAfter(QMenu* AMenu, QWidget* AWidget) {
  // Queued: once the menu is gone and has let the mouse go.
  QObject::connect(AMenu, &QMenu::aboutToHide, AWidget, [AWidget] { ReleasePointerLook(AWidget); },
                   Qt::QueuedConnection);
}

TRenameEdit::TRenameEdit(QWidget* AParent) : QLineEdit(AParent) {}

void TRenameEdit::focusOutEvent(QFocusEvent* AEvent) {
  // The base handler runs first, so the edit has finished its own focus-out handling before Exit's
  // handlers run.
  QLineEdit::focusOutEvent(AEvent);
  // A menu opening over the window or another window taking the focus is no
  // leaving of the edit.
  if (AEvent->reason() != Qt::PopupFocusReason && AEvent->reason() != Qt::ActiveWindowFocusReason) emit Exit();
}

void TRenameEdit::keyPressEvent(QKeyEvent* AEvent) {
  switch (AEvent->key()) {
    // Return and the keypad's Enter both take the name.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit Exit();
      break;
    case Qt::Key_Escape:
      emit Cancel();
      break;
    default:
      QLineEdit::keyPressEvent(AEvent);
      // Other keys return before the accept below, leaving the decision to QLineEdit's own
      // handling.
      return;
  }
  AEvent->accept();  // the job list under the edit does not see the key
}

// ---------------------------------------------------------------------------

namespace {

// Fusion, where the left button sets the slider to the place pressed and no
// button pages.
class TSeekSliderStyle : public QProxyStyle {
public:
  // Fusion is the base, so these two hints hold under any platform style.
  TSeekSliderStyle() : QProxyStyle(QStringLiteral("Fusion")) {}
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    if (AHint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    if (AHint == SH_Slider_PageSetButtons) return Qt::NoButton;
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

}  // namespace

TSeekSlider::TSeekSlider(QWidget* AParent) : QSlider(Qt::Horizontal, AParent) {
  setFocusPolicy(Qt::NoFocus);
  auto* style = new TSeekSliderStyle;
  // The slider owns the style through the parent link; setStyle alone would leave it unowned.
  style->setParent(this);
  setStyle(style);
}

void TSeekSlider::mousePressEvent(QMouseEvent* AEvent) {
  // Other buttons and a second left press during a press are ignored, so MouseDown and MouseUp
  // come once per left press and its release.
  if (AEvent->button() != Qt::LeftButton || FPressed) {
    AEvent->ignore();
    return;
  }
  FPressed = true;
  emit MouseDown();
  // MouseDown is emitted before the base handler jumps the handle to the press point.
  QSlider::mousePressEvent(AEvent);
}

void TSeekSlider::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton || !FPressed) {
    AEvent->ignore();
    return;
  }
  // The base release runs first, so the slider holds its last value before FPressed clears and
  // MouseUp fires.
  QSlider::mouseReleaseEvent(AEvent);
  FPressed = false;
  emit MouseUp();
}
