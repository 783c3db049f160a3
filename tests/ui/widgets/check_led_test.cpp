// LED check box: change events only on real changes, click toggling, and its look.
#include "ui/widgets/TVrCheckLed.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

using widget_test::render;

// Drives the LED check box through setChecked, the mouse and the space key, and reads its picture
// back pixel by pixel. SetCase rows feed the parameterized test with a start state, a target state
// and the number of change signals expected between them. Each test builds its own control, so no
// state carries over from one to the next.
struct SetCase {
  bool initial;
  bool target;
  int expectedSignals;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SetCase. A failing row then reads "unchecked set checked".
void PrintTo(const SetCase& c, std::ostream* os) {
  *os << (c.initial ? "checked" : "unchecked") << " set " << (c.target ? "checked" : "unchecked");
}

class CheckLedSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(CheckLedSet, RaisesChangedOnlyOnARealChange) {
  const SetCase c = GetParam();
  TVrCheckLed led;
  led.setChecked(c.initial);
  // The spy is attached after the initial state is set; earlier, the row {true, true, 0} would
  // count the change from the unchecked start as 1.
  QSignalSpy spy(&led, &TVrCheckLed::changed);
  led.setChecked(c.target);
  EXPECT_EQ(led.isChecked(), c.target);
  EXPECT_EQ(spy.count(), c.expectedSignals);
}

INSTANTIATE_TEST_SUITE_P(States, CheckLedSet,
                         ::testing::Values(SetCase{false, false, 0}, SetCase{false, true, 1},
                                           SetCase{true, true, 0}, SetCase{true, false, 1}));

TEST(CheckLed, ChangeHandlerSeesTheNewState) {
  TVrCheckLed led;
  std::vector<bool> seen;
  // The handler reads the control back, so the new state must be stored before the signal goes
  // out; the other order would give {false, true}.
  QObject::connect(&led, &TVrCheckLed::changed, [&] { seen.push_back(led.isChecked()); });
  led.setChecked(true);
  led.setChecked(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(CheckLed, LeftClickTogglesAndRaisesOneChangePerClick) {
  TVrCheckLed led;
  led.setCaption(QStringLiteral("Power"));
  widget_test::showAt(led, 73, 25);
  QSignalSpy spy(&led, &TVrCheckLed::changed);

  QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(30, 12));
  EXPECT_TRUE(led.isChecked());
  EXPECT_EQ(spy.count(), 1);

  QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(led.isChecked());
  EXPECT_EQ(spy.count(), 2);
}

TEST(CheckLed, DoubleClickTogglesTwice) {
  TVrCheckLed led;
  widget_test::showAt(led, 73, 25);
  QSignalSpy spy(&led, &TVrCheckLed::changed);
  QTest::mouseDClick(led.windowHandle(), Qt::LeftButton, {}, QPoint(30, 12));
  // Two toggles end where they began, so only the count of 2 below tells them from no toggle at
  // all.
  EXPECT_FALSE(led.isChecked());
  EXPECT_EQ(spy.count(), 2);
}

TEST(CheckLed, SpaceKeyToggles) {
  TVrCheckLed led;
  QSignalSpy spy(&led, &TVrCheckLed::changed);
  // The key event is sent straight to the control, so it needs neither a visible window nor the
  // focus.
  QTest::keyClick(&led, Qt::Key_Space);
  EXPECT_TRUE(led.isChecked());
  EXPECT_EQ(spy.count(), 1);
}

TEST(CheckLed, OtherButtonsAndCancelledPressesDoNotToggle) {
  TVrCheckLed led;
  widget_test::showAt(led, 73, 25);
  QSignalSpy spy(&led, &TVrCheckLed::changed);

  QTest::mouseClick(&led, Qt::RightButton, {}, QPoint(30, 12));
  QTest::mouseClick(&led, Qt::MiddleButton, {}, QPoint(30, 12));
  // Pressed on the LED, released after leaving it.
  QTest::mousePress(&led, Qt::LeftButton, {}, QPoint(30, 12));
  QTest::mouseRelease(&led, Qt::LeftButton, {}, QPoint(200, 12));

  EXPECT_FALSE(led.isChecked());
  EXPECT_EQ(spy.count(), 0);
}

TEST(CheckLed, CaptionIsKeptExactlyWithTrailingBlanks) {
  TVrCheckLed led;
  const QString caption = QStringLiteral("To tray at start      ");
  led.setCaption(caption);
  EXPECT_EQ(led.caption(), caption);
}

TEST(CheckLed, LooksBlueWithDarkGreenLedOffAndLimeLedOn) {
  TVrCheckLed led;
  led.setCaption(QStringLiteral("Stereo"));
  widget_test::showAt(led, 65, 25);
  const QPoint ledCentre(8, 12);  // the LED sits at the left, vertically centred
  // Near the upper right corner, clear of the LED and the caption, so the plain face colour shows.
  const QPoint face(60, 2);

  QImage img = render(led);
  EXPECT_EQ(img.pixelColor(face), QColor(0, 0, 255));
  const QColor off = img.pixelColor(ledCentre);
  // The unlit LED is held to a range, pure green from 1 to 127, while the lit one must match
  // exactly.
  EXPECT_EQ(off.red(), 0);
  EXPECT_EQ(off.blue(), 0);
  EXPECT_GT(off.green(), 0);
  EXPECT_LT(off.green(), 128);

  led.setChecked(true);
  img = render(led);
  EXPECT_EQ(img.pixelColor(ledCentre), QColor(0, 255, 0));
}

TEST(CheckLed, CaptionIsBoldAndDrawnInTheWindowColour) {
  TVrCheckLed led;
  EXPECT_TRUE(led.font().bold());
  led.setCaption(QStringLiteral("RDS"));
  widget_test::showAt(led, 57, 25);
  const QColor window = led.palette().color(QPalette::Base);
  const QImage img = render(led);
  // The area starts at x = 16, right of the LED, and runs to the edge (16 + 41 = 57). The
  // tolerance of 40 also counts slightly blended pixels at the letters' edges.
  const int captionPixels = widget_test::countPixels(
      img, QRect(16, 0, 41, 25), [&](QColor c) { return widget_test::near(c, window, 40); });
  EXPECT_GT(captionPixels, 10);
}

}  // namespace
