// Power bar: clamping from code, keys, mouse clicks and drags, one change per new position.
#include "ui/widgets/TVrTrackBar.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QWheelEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The bar as the window uses it.
void configure(TVrTrackBar& bar) {
  bar.setMaxValue(15);
  bar.setFrequency(3);
}


struct SetCase {
  int start;
  int requested;
  int expected;
  int changes;
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << "at " << c.start << " set " << c.requested;
}

class TrackBarSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(TrackBarSet, ClampsToTheRangeAndRaisesOnlyOnARealChange) {
  const SetCase c = GetParam();
  TVrTrackBar bar;
  configure(bar);
  bar.setPosition(c.start);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);
  bar.setPosition(c.requested);
  EXPECT_EQ(bar.position(), c.expected);
  EXPECT_EQ(spy.count(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TrackBarSet,
    ::testing::Values(SetCase{0, 0, 0, 0}, SetCase{0, 7, 7, 1}, SetCase{7, 7, 7, 0},
                      SetCase{0, 15, 15, 1}, SetCase{0, 20, 15, 1}, SetCase{15, 20, 15, 0},
                      SetCase{15, 16, 15, 0}, SetCase{5, -3, 0, 1}, SetCase{0, -3, 0, 0},
                      SetCase{0, INT_MAX, 15, 1}, SetCase{3, INT_MIN, 0, 1}));

struct KeyCase {
  int start;
  Qt::Key key;
  int expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "at " << c.start << " key " << QKeySequence(c.key).toString().toStdString();
}

class TrackBarKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TrackBarKeys, MoveByTheTickSpacingAndToTheEnds) {
  const KeyCase c = GetParam();
  TVrTrackBar bar;
  configure(bar);
  bar.setPosition(c.start);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);
  QTest::keyClick(&bar, c.key);
  EXPECT_EQ(bar.position(), c.expected);
  EXPECT_EQ(spy.count(), c.expected == c.start ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TrackBarKeys,
    ::testing::Values(KeyCase{0, Qt::Key_Up, 3}, KeyCase{12, Qt::Key_Up, 15},
                      KeyCase{14, Qt::Key_Up, 15}, KeyCase{15, Qt::Key_Up, 15},
                      KeyCase{9, Qt::Key_Down, 6}, KeyCase{2, Qt::Key_Down, 0},
                      KeyCase{0, Qt::Key_Down, 0}, KeyCase{4, Qt::Key_Home, 15},
                      KeyCase{15, Qt::Key_Home, 15}, KeyCase{4, Qt::Key_End, 0},
                      KeyCase{0, Qt::Key_End, 0}));

struct WheelCase {
  const char* name;
  int start;
  std::vector<int> deltas;  // angle deltas of successive wheel events
  int expected;
  int changes;
};

void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

class TrackBarWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(TrackBarWheel, OnePositionPerNotch) {
  const WheelCase& c = GetParam();
  TVrTrackBar bar;
  configure(bar);
  bar.resize(25, 57);
  bar.setPosition(c.start);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);
  for (int delta : c.deltas) {
    QWheelEvent e(QPointF(12, 28), QPointF(12, 28), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&bar, &e);
  }
  EXPECT_EQ(bar.position(), c.expected);
  EXPECT_EQ(spy.count(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Wheel, TrackBarWheel,
    ::testing::Values(WheelCase{"NotchUp", 5, {120}, 6, 1}, WheelCase{"NotchDown", 5, {-120}, 4, 1},
                      WheelCase{"TwoHalfNotches", 5, {60, 60}, 6, 1},
                      WheelCase{"HalfNotch", 5, {60}, 5, 0},
                      WheelCase{"DoubleNotch", 5, {240}, 7, 1},
                      WheelCase{"UpAtTheTop", 15, {120}, 15, 0},
                      WheelCase{"DownAtTheBottom", 0, {-120, -120}, 0, 0}),
    [](const ::testing::TestParamInfo<WheelCase>& p) { return std::string(p.param.name); });

TEST(TrackBar, HugeStepClampsInsteadOfOverflowing) {
  TVrTrackBar bar;
  bar.setMaxValue(15);
  bar.setFrequency(INT_MAX);
  bar.setPosition(10);
  QTest::keyClick(&bar, Qt::Key_Up);
  EXPECT_EQ(bar.position(), 15);
  QTest::keyClick(&bar, Qt::Key_Down);
  EXPECT_EQ(bar.position(), 0);
}

TEST(TrackBar, LoweringTheMaximumPullsThePositionDownOnce) {
  TVrTrackBar bar;
  configure(bar);
  bar.setPosition(12);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);
  bar.setMaxValue(10);
  EXPECT_EQ(bar.position(), 10);
  EXPECT_EQ(spy.count(), 1);
  bar.setMaxValue(20);  // raising it leaves the position alone
  EXPECT_EQ(bar.position(), 10);
  EXPECT_EQ(spy.count(), 1);
}

TEST(TrackBar, ClicksPutZeroAtTheBottomAndTheMaximumAtTheTop) {
  TVrTrackBar bar;
  configure(bar);
  widget_test::showAt(bar, 25, 57);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);

  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 0));
  EXPECT_EQ(bar.position(), 15);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 56));
  EXPECT_EQ(bar.position(), 0);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 28));
  EXPECT_GE(bar.position(), 7);
  EXPECT_LE(bar.position(), 8);
  EXPECT_EQ(spy.count(), 3);
}

TEST(TrackBar, DragRaisesOneChangePerNewPositionLandedOn) {
  TVrTrackBar bar;
  configure(bar);
  widget_test::showAt(bar, 25, 57);
  std::vector<int> seen;
  QObject::connect(&bar, &TVrTrackBar::changed, [&] { seen.push_back(bar.position()); });

  // Press at the bottom, then move up one pixel at a time: several pixels share a position.
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(12, 56));
  for (int y = 56; y >= 0; --y) widget_test::dragTo(bar, QPoint(12, y));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(12, 0));

  std::vector<int> expected;
  for (int v = 1; v <= 15; ++v) expected.push_back(v);
  EXPECT_EQ(seen, expected);

  // A jump over several positions lands on one new position only.
  seen.clear();
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(12, 0));
  widget_test::dragTo(bar, QPoint(12, 56));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(12, 56));
  EXPECT_EQ(seen, std::vector<int>{0});
}

TEST(TrackBar, PressingOnTheThumbDoesNotMoveItUntilDragged) {
  TVrTrackBar bar;
  configure(bar);
  bar.setPosition(7);
  widget_test::showAt(bar, 25, 57);
  QSignalSpy spy(&bar, &TVrTrackBar::changed);
  // The thumb of position 7 is centred near y = 5 + 47 * 8 / 15 = 30; press on its upper edge.
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(12, 27));
  EXPECT_EQ(bar.position(), 7);
  EXPECT_EQ(spy.count(), 0);
  // Dragged down by about three positions' worth: the thumb follows.
  widget_test::dragTo(bar, QPoint(12, 27 + 10));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(12, 27 + 10));
  EXPECT_EQ(bar.position(), 4);
  EXPECT_EQ(spy.count(), 1);
}

TEST(TrackBar, TakesTheKeyboardFocusByTab) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* bar = new TVrTrackBar(&window);
  layout->addWidget(edit);
  layout->addWidget(bar);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_TRUE(bar->hasFocus());
}

}  // namespace
