// Thin control classes of the main window. They fire their change events the
// way the window's handlers rely on, which is not the way Qt's own signals fire:
//
//   TOfficeComboBox  (category and format lists): Change() on every
//       SetItemIndex, to the same index and on an empty list too, and on every
//       pick by the user.
//   TSkinComboBox    (the six parameter boxes): keeps the text it shows, which
//       clear() does not take away; Change() on SetItemIndex or a pick only
//       when that text changes.
//   TRenameEdit      (the rename edit over the job list): Exit() when it loses
//       the focus.
//
// Neither combo box reports Qt's currentIndexChanged to the window: a refill
// (clear and add) must not look like a choice. All events fire synchronously
// on the main thread, inside the call or the user event that caused them.
#pragma once

#include <QComboBox>
#include <QLineEdit>

class TOfficeComboBox : public QComboBox {
  Q_OBJECT

public:
  explicit TOfficeComboBox(QWidget* AParent = nullptr);

  int ItemIndex() const { return currentIndex(); }
  // Selects AIndex (an index outside the list selects nothing), repaints, then
  // fires Change().
  void SetItemIndex(int AIndex);

signals:
  void Change();
};

class TSkinComboBox : public QComboBox {
  Q_OBJECT

public:
  explicit TSkinComboBox(QWidget* AParent = nullptr);

  int ItemIndex() const { return currentIndex(); }
  // An index of the list shows that item's text; -1 shows nothing. Fires
  // Change() when the shown text changed. Any other index changes nothing.
  void SetItemIndex(int AIndex);
  // The text shown; it stays when the items are cleared.
  const QString& Text() const { return FText; }

signals:
  void Change();

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void ShowText(const QString& AText);

  QString FText;
};

class TRenameEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit TRenameEdit(QWidget* AParent = nullptr);

signals:
  void Exit();

protected:
  void focusOutEvent(QFocusEvent* AEvent) override;
};
