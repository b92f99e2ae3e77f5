// The thin control classes fire their change events as the window's handlers
// expect: each case is a list of steps and the events that the steps fired.
#include "Controls.h"
#include "InputBlocker.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolButton>

#include <functional>
#include <vector>

namespace {

// Presses a key on the control as the user would.
void PressKey(QWidget& AControl, Qt::Key AKey) {
  QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier);
  QApplication::sendEvent(&AControl, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier);
  QApplication::sendEvent(&AControl, &release);
}

void Fill(QComboBox& ABox, const QStringList& AItems) {
  ABox.clear();
  ABox.addItems(AItems);
}

template <typename TBox>
struct TStep {
  const char* What;
  std::function<void(TBox&)> Do;
  int Events;         // Change() fired by this step
  int ItemIndex;      // afterwards
  const char* Text;   // afterwards (the shown text of a TSkinComboBox, the current text otherwise)
};

template <typename TBox>
void RunSteps(const std::vector<TStep<TBox>>& ASteps) {
  TBox box;
  int events = 0;
  QObject::connect(&box, &TBox::Change, [&] { ++events; });
  for (const TStep<TBox>& step : ASteps) {
    events = 0;
    step.Do(box);
    EXPECT_EQ(events, step.Events) << step.What;
    EXPECT_EQ(box.ItemIndex(), step.ItemIndex) << step.What;
    if constexpr (std::is_same_v<TBox, TSkinComboBox>)
      EXPECT_EQ(box.Text(), QString::fromUtf8(step.Text)) << step.What;
    else
      EXPECT_EQ(box.currentText(), QString::fromUtf8(step.Text)) << step.What;
  }
}

using TOfficeStep = TStep<TOfficeComboBox>;
using TSkinStep = TStep<TSkinComboBox>;

TEST(ControlsTest, OfficeComboFiresOnEverySetAndPick) {
  RunSteps<TOfficeComboBox>({
      {"set on an empty list", [](auto& b) { b.SetItemIndex(0); }, 1, -1, ""},
      {"refill", [](auto& b) { Fill(b, {"AVI", "MP4", "MOV"}); }, 0, 0, "AVI"},
      {"set the shown index", [](auto& b) { b.SetItemIndex(0); }, 1, 0, "AVI"},
      {"set the same index again", [](auto& b) { b.SetItemIndex(0); }, 1, 0, "AVI"},
      {"set another index", [](auto& b) { b.SetItemIndex(2); }, 1, 2, "MOV"},
      {"Qt's own setter", [](auto& b) { b.setCurrentIndex(1); }, 0, 1, "MP4"},
      {"user picks the next item", [](auto& b) { PressKey(b, Qt::Key_Down); }, 1, 2, "MOV"},
      {"set past the list", [](auto& b) { b.SetItemIndex(3); }, 1, -1, ""},
      {"clear", [](auto& b) { b.clear(); }, 0, -1, ""},
  });
}

TEST(ControlsTest, SkinComboFiresWhenItsTextChanges) {
  RunSteps<TSkinComboBox>({
      {"set on an empty list", [](auto& b) { b.SetItemIndex(0); }, 0, -1, ""},
      {"fill", [](auto& b) { Fill(b, {"A", "B", "A"}); }, 0, 0, ""},
      {"set the first item", [](auto& b) { b.SetItemIndex(0); }, 1, 0, "A"},
      {"set the same index", [](auto& b) { b.SetItemIndex(0); }, 0, 0, "A"},
      {"same text elsewhere", [](auto& b) { b.SetItemIndex(2); }, 0, 2, "A"},
      {"another text", [](auto& b) { b.SetItemIndex(1); }, 1, 1, "B"},
      {"index past the list", [](auto& b) { b.SetItemIndex(3); }, 0, 1, "B"},
      {"clear keeps the text", [](auto& b) { b.clear(); }, 0, -1, "B"},
      {"refill", [](auto& b) { Fill(b, {"C", "B"}); }, 0, 0, "B"},
      {"clear then the same text", [](auto& b) { b.SetItemIndex(1); }, 0, 1, "B"},
      {"user picks another text", [](auto& b) { PressKey(b, Qt::Key_Up); }, 1, 0, "C"},
      {"Qt's own setter", [](auto& b) { b.setCurrentIndex(1); }, 0, 1, "C"},
      {"user picks an item showing the shown text", [](auto& b) { PressKey(b, Qt::Key_Up); }, 0, 0, "C"},
      {"no selection", [](auto& b) { b.SetItemIndex(-1); }, 1, -1, ""},
  });
}

// Every selection of an office list fires Click() and then Change(), each once.
TEST(ControlsTest, OfficeComboClicksBeforeItChanges) {
  TOfficeComboBox box;
  box.addItems({"AVI", "MP4", "MOV"});
  QStringList events;
  QObject::connect(&box, &TOfficeComboBox::Click, [&] { events << "click"; });
  QObject::connect(&box, &TOfficeComboBox::Change, [&] { events << "change"; });
  const struct {
    const char* What;
    std::function<void()> Do;
    QStringList Events;
  } steps[] = {
      {"set", [&] { box.SetItemIndex(1); }, {"click", "change"}},
      {"set the same", [&] { box.SetItemIndex(1); }, {"click", "change"}},
      {"user picks the next", [&] { PressKey(box, Qt::Key_Down); }, {"click", "change"}},
      {"user picks in the drop-down", [&] {
         box.showPopup();
         PressKey(*box.view(), Qt::Key_Home);
         PressKey(*box.view(), Qt::Key_Return);
       }, {"click", "change"}},
      {"Qt's own setter", [&] { box.setCurrentIndex(2); }, {}},
      {"refill", [&] { Fill(box, {"A"}); }, {}},
  };
  for (const auto& step : steps) {
    events.clear();
    step.Do();
    EXPECT_EQ(events, step.Events) << step.What;
  }
}

// Items carry a title beside their caption; a list that shows titles draws it
// and makes its drop-down rows two lines high, or as high as it is told.
TEST(ControlsTest, OfficeComboItemsWithTitles) {
  TOfficeComboBox box;
  box.resize(300, 51);
  box.AddItem("a line of description", "Title");
  box.AddItem("another line", "");
  EXPECT_EQ(box.itemText(0), "a line of description");
  EXPECT_EQ(box.Title(0), "Title");
  EXPECT_EQ(box.Title(1), "");
  EXPECT_EQ(box.Title(5), "");
  EXPECT_FALSE(box.ShowItemTitles());

  const auto picture = [&box] { return box.grab().toImage(); };
  const int oneLine = box.view()->sizeHintForRow(0);
  const QImage captionOnly = picture();
  box.SetShowItemTitles(true);
  EXPECT_GT(box.view()->sizeHintForRow(0), oneLine) << "two lines";
  const QImage titled = picture();
  EXPECT_NE(titled, captionOnly);
  box.setItemData(0, "Another title", TOfficeComboBox::TitleRole);
  EXPECT_NE(picture(), titled) << "the title is drawn";

  box.SetDropDownRowHeight(60);
  EXPECT_EQ(box.view()->sizeHintForRow(0), 60);
  box.SetShowItemTitles(false);
  EXPECT_EQ(box.view()->sizeHintForRow(1), 60);
  EXPECT_EQ(picture(), captionOnly) << "the closed box draws as before";
}

TEST(ControlsTest, RenameEditExitsWhenTheFocusMovesOn) {
  const struct {
    Qt::FocusReason Reason;
    int Exits;
  } cases[] = {{Qt::MouseFocusReason, 1}, {Qt::TabFocusReason, 1}, {Qt::OtherFocusReason, 1},
               {Qt::PopupFocusReason, 0}, {Qt::ActiveWindowFocusReason, 0}};
  for (const auto& c : cases) {
    TRenameEdit edit;
    int exits = 0;
    QObject::connect(&edit, &TRenameEdit::Exit, [&] { ++exits; });
    QFocusEvent focusOut(QEvent::FocusOut, c.Reason);
    QApplication::sendEvent(&edit, &focusOut);
    EXPECT_EQ(exits, c.Exits) << "reason " << c.Reason;
  }
}

// Enter takes the name (Exit, as leaving the edit does) and Escape drops it
// (Cancel); the job list under the edit sees neither; other keys edit.
TEST(ControlsTest, RenameEditEnterTakesAndEscapeDrops) {
  const struct {
    Qt::Key Key;
    int Exits, Cancels;
    const char* Text;  // afterwards, from "ab"
  } cases[] = {{Qt::Key_Return, 1, 0, "ab"}, {Qt::Key_Enter, 1, 0, "ab"}, {Qt::Key_Escape, 0, 1, "ab"},
               {Qt::Key_Backspace, 0, 0, "a"}};
  for (const auto& c : cases) {
    QWidget list;
    int listKeys = 0;
    TRenameEdit edit(&list);
    edit.setText("ab");
    int exits = 0, cancels = 0;
    QObject::connect(&edit, &TRenameEdit::Exit, [&] { ++exits; });
    QObject::connect(&edit, &TRenameEdit::Cancel, [&] { ++cancels; });
    QKeyEvent press(QEvent::KeyPress, c.Key, Qt::NoModifier);
    QApplication::sendEvent(&edit, &press);
    if (!press.isAccepted()) ++listKeys;
    EXPECT_EQ(exits, c.Exits) << c.Key;
    EXPECT_EQ(cancels, c.Cancels) << c.Key;
    EXPECT_EQ(edit.text(), c.Text) << c.Key;
    EXPECT_EQ(listKeys, 0) << c.Key;
  }
}

// A widget told that the pointer came and never told that it left (its
// events went elsewhere: held back while the window was busy, or taken by a
// popup menu) is released: no hover look, no menu title active without an
// open menu, no button held down; a widget the pointer is still over keeps
// its look. Ending a TInputBlocker does it for its window.
TEST(ControlsTest, NothingStaysDrawnAsThePointerLeftIt) {
  for (bool byBlocker : {false, true}) {
    SCOPED_TRACE(byBlocker ? "the blocker ends" : "released");
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu("文件");
    file->addAction("x");
    auto* button = new QToolButton;
    window.setCentralWidget(button);
    window.resize(300, 200);
    window.show();
    QMenuBar* bar = window.menuBar();
    const QPoint title = bar->actionGeometry(file->menuAction()).center();
    auto* blocker = byBlocker ? new TInputBlocker(&window) : nullptr;
    // The pointer over the title, as far as the widgets know.
    QCursor::setPos(window.mapToGlobal(QPoint(-100, -100)));
    for (QWidget* widget : {static_cast<QWidget*>(bar), static_cast<QWidget*>(button)})
      widget->setAttribute(Qt::WA_UnderMouse, true);
    QMouseEvent move(QEvent::MouseMove, title, bar->mapToGlobal(title), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    button->setDown(true);
    ASSERT_EQ(bar->activeAction(), file->menuAction()) << "the title is drawn active";
    if (byBlocker) delete blocker;
    else ReleasePointerLook(&window);
    EXPECT_EQ(bar->activeAction(), nullptr);
    EXPECT_FALSE(bar->underMouse());
    EXPECT_FALSE(button->underMouse());
    EXPECT_FALSE(button->isDown());
  }
  // Where the pointer is, the look stays.
  QToolButton button;
  button.resize(80, 30);
  button.show();
  QCursor::setPos(button.mapToGlobal(QPoint(40, 15)));
  button.setAttribute(Qt::WA_UnderMouse, true);
  ReleasePointerLook(&button);
  EXPECT_TRUE(button.underMouse());
}

// The seek slider: a left press puts the handle under the mouse after
// MouseDown; the release reports MouseUp with the value dragged to; other
// buttons do nothing, and the keyboard never reaches it.
TEST(ControlsTest, SeekSliderSetsWhereTheLeftButtonPresses) {
  TSeekSlider slider;
  slider.resize(300, 24);
  slider.setMaximum(300);
  slider.show();
  EXPECT_EQ(slider.focusPolicy(), Qt::NoFocus);
  QStringList events;
  QObject::connect(&slider, &TSeekSlider::MouseDown, [&] { events << QString("down %1").arg(slider.value()); });
  QObject::connect(&slider, &TSeekSlider::MouseUp, [&] { events << QString("up %1").arg(slider.value()); });
  const auto mouse = [&](QEvent::Type AType, int AX, Qt::MouseButton AButton) {
    const Qt::MouseButtons held = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(AButton);
    QMouseEvent event(AType, QPointF(AX, 12), slider.mapToGlobal(QPointF(AX, 12)), AButton, held, Qt::NoModifier);
    QApplication::sendEvent(&slider, &event);
  };
  // The handle's centre goes under the mouse: the value is the place within
  // the groove less the handle, a few pixels from the proportional one.
  const auto near = [](int AValue, int AWant) { return std::abs(AValue - AWant) <= 12; };

  mouse(QEvent::MouseButtonPress, 150, Qt::LeftButton);
  EXPECT_EQ(events, QStringList{"down 0"}) << "MouseDown comes before the slider moves";
  EXPECT_TRUE(near(slider.value(), 150)) << slider.value();
  mouse(QEvent::MouseMove, 240, Qt::LeftButton);
  EXPECT_TRUE(near(slider.value(), 240)) << "the handle drags on: " << slider.value();
  mouse(QEvent::MouseButtonRelease, 240, Qt::LeftButton);
  ASSERT_EQ(events.size(), 2);
  EXPECT_EQ(events[1], QString("up %1").arg(slider.value()));
  const int dragged = slider.value();

  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    mouse(QEvent::MouseButtonPress, 30, button);
    mouse(QEvent::MouseButtonRelease, 30, button);
  }
  EXPECT_EQ(events.size(), 2) << events.join(", ").toStdString();
  EXPECT_EQ(slider.value(), dragged);

  mouse(QEvent::MouseButtonPress, 5, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, 5, Qt::LeftButton);
  EXPECT_EQ(events.mid(2), (QStringList{QString("down %1").arg(dragged), "up 0"}));
}

}  // namespace
