// Thin control classes of the main window. They fire their change events the
// way the window's handlers rely on, which is not the way Qt's own signals fire:
//
//   TOfficeComboBox  (category and format lists): Click() and then Change()
//       on every SetItemIndex, to the same index and on an empty list too, and
//       on every pick by the user. Its items may carry a title, which a list
//       that shows titles draws above the item's caption.
//   TSkinComboBox    (the six parameter boxes): keeps the text it shows, which
//       clear() does not take away; Change() on SetItemIndex or a pick only
//       when that text changes.
//   TRenameEdit      (the rename edit over the job list): Exit() when it loses
//       the focus or Enter is pressed (the name is taken), Cancel() when
//       Escape is pressed (the name is dropped).
//   TSeekSlider      (the preview's seek slider): never takes the keyboard
//       focus. A left press anywhere fires MouseDown() and then puts the
//       handle under the mouse (the style's absolute-set button), from where
//       it drags; the release fires MouseUp() once the slider holds its last
//       value. Other buttons do nothing.
//
// Neither combo box reports Qt's currentIndexChanged to the window: a refill
// (clear and add) must not look like a choice. All events fire synchronously
// on the main thread, inside the call or the user event that caused them.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

class TOfficeComboBox : public QComboBox {
  Q_OBJECT

public:
  // The item's title; its caption is the item's text.
  static constexpr int TitleRole = Qt::UserRole + 1;

  explicit TOfficeComboBox(QWidget* AParent = nullptr);

  int ItemIndex() const { return currentIndex(); }
  // Selects AIndex (an index outside the list selects nothing), repaints, then
  // fires Click() and Change().
  void SetItemIndex(int AIndex);

  // Appends an item with its caption, title and picture.
  void AddItem(const QString& ACaption, const QString& ATitle, const QIcon& AIcon = QIcon());
  QString Title(int AIndex) const;

  // Off by default: the list shows captions only. On: the drop-down's rows and
  // the closed box show each item's title above its caption.
  bool ShowItemTitles() const { return FShowItemTitles; }
  void SetShowItemTitles(bool AValue);
  // The height of a row of the drop-down; 0 (the default) leaves it to the style.
  int DropDownRowHeight() const { return FDropDownRowHeight; }
  void SetDropDownRowHeight(int AValue);

signals:
  void Click();
  void Change();

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void UseOwnRows();

  bool FShowItemTitles = false;
  int FDropDownRowHeight = 0;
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
  void Cancel();

protected:
  void focusOutEvent(QFocusEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
};

// After the pointer's events went elsewhere (input held back while the window
// was busy, or a popup menu that had the mouse), nothing of ARoot and its
// children stays drawn as the pointer left it: a widget the pointer is no
// longer over gets its leave (no hover look, no menu title active without an
// open menu), and a button held down with no mouse button pressed comes up.
// Main thread.
void ReleasePointerLook(QWidget* ARoot);
// The same for AWidget each time AMenu has closed (the widget that opens it).
void ReleasePointerLookAfter(class QMenu* AMenu, QWidget* AWidget);

class TSeekSlider : public QSlider {
  Q_OBJECT

public:
  explicit TSeekSlider(QWidget* AParent = nullptr);

signals:
  void MouseDown();
  void MouseUp();

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
  bool FPressed = false;  // between a left press and its release
};
