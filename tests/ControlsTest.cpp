// The thin control classes fire their change events as the window's handlers
// expect: each case is a list of steps and the events that the steps fired.
#include "Controls.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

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

}  // namespace
