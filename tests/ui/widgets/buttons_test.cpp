// Media buttons and the options arrow: one click per press, no repeat, glyphs that point the way
// they should, and the keyboard as on a push button, with a focus frame that only the focus shows.
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <ostream>

#include <vector>

namespace {

using widget_test::isLime;
using widget_test::render;

// Lit pixels in each column of the image.
std::vector<int> litPerColumn(const QImage& img) {
  std::vector<int> cols(static_cast<std::size_t>(img.width()), 0);
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (isLime(img.pixelColor(x, y))) ++cols[static_cast<std::size_t>(x)];
  return cols;
}

int sum(const std::vector<int>& v, std::size_t from, std::size_t to) {
  int s = 0;
  for (std::size_t i = from; i < to; ++i) s += v[i];
  return s;
}

QImage glyphImage(TVrMediaButton::Glyph glyph) {
  TVrMediaButton b;
  b.setGlyph(glyph);
  b.resize(33, 25);
  return render(b);
}

TEST(MediaButton, OneClickPerPressAndNoRepeatWhileHeld) {
  TVrMediaButton b;
  widget_test::showAt(b, 33, 25);
  QSignalSpy spy(&b, &TVrMediaButton::clicked);

  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_TRUE(b.isDown());
  QTest::qWait(600);  // well past any auto-repeat delay
  EXPECT_EQ(spy.count(), 0);
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(b.isDown());

  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(spy.count(), 2);
}

TEST(MediaButton, DoubleClickIsTwoPressesAndTwoClicks) {
  TVrMediaButton b;
  widget_test::showAt(b, 33, 25);
  QSignalSpy spy(&b, &TVrMediaButton::clicked);
  // Through the window: the event sequence of a real double click (press, release, double
  // click, release).
  QTest::mouseDClick(b.windowHandle(), Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_EQ(spy.count(), 2);
}

TEST(MediaButton, NoClickWhenReleasedOutsideOrWithAnotherButton) {
  TVrMediaButton b;
  widget_test::showAt(b, 33, 25);
  QSignalSpy spy(&b, &TVrMediaButton::clicked);

  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(16, 12));
  widget_test::dragTo(b, QPoint(60, 12));
  EXPECT_FALSE(b.isDown());  // drawn raised again once the pointer leaves
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(60, 12));
  QTest::mouseClick(&b, Qt::RightButton, {}, QPoint(16, 12));

  EXPECT_EQ(spy.count(), 0);
}

TEST(MediaButton, GlyphsPointTheirWay) {
  const QImage prev = glyphImage(TVrMediaButton::Glyph::btPrev);
  const QImage back = glyphImage(TVrMediaButton::Glyph::btBack);
  const QImage step = glyphImage(TVrMediaButton::Glyph::btStep);
  const QImage next = glyphImage(TVrMediaButton::Glyph::btNext);

  // A triangle pointing right is tall at its left side and thin at its tip, and vice versa.
  const std::vector<int> s = litPerColumn(step);
  const std::vector<int> b = litPerColumn(back);
  EXPECT_GT(s[10], s[15]) << ">> should point right";
  EXPECT_LT(b[10], b[15]) << "<< should point left";

  // |<< and >>| mirror each other, as do << and >>; the bar makes |<< differ from <<.
  auto mirroredDiff = [](const QImage& a, const QImage& c) {
    const QImage m = c.mirrored(true, false);
    int diff = 0;
    for (int y = 2; y < a.height() - 2; ++y)
      for (int x = 2; x < a.width() - 2; ++x)
        if (isLime(a.pixelColor(x, y)) != isLime(m.pixelColor(x, y))) ++diff;
    return diff;
  };
  EXPECT_LE(mirroredDiff(prev, next), 4);
  EXPECT_LE(mirroredDiff(back, step), 4);
  const std::vector<int> p = litPerColumn(prev);
  EXPECT_GT(p[8] + p[9], 0) << "|<< has its bar at the left";
  EXPECT_EQ(b[8] + b[9], 0) << "<< has no bar";
  const std::vector<int> n = litPerColumn(next);
  EXPECT_GT(n[23] + n[24], 0) << ">>| has its bar at the right";
}

TEST(Arrow, ClickRaisesClickedOnce) {
  TVrArrow a;
  widget_test::showAt(a, 33, 25);
  QSignalSpy spy(&a, &TVrArrow::clicked);
  QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_EQ(spy.count(), 1);
  QTest::mousePress(&a, Qt::LeftButton, {}, QPoint(16, 12));
  QTest::mouseRelease(&a, Qt::LeftButton, {}, QPoint(-10, 12));
  EXPECT_EQ(spy.count(), 1);
}

TEST(Arrow, StartsRightAndIsDrawnLitLimeOnGreenPointingItsWay) {
  TVrArrow a;
  EXPECT_EQ(a.direction(), TVrArrow::Direction::pdRight);
  a.resize(33, 25);

  const std::vector<int> right = litPerColumn(render(a));
  EXPECT_EQ(render(a).pixelColor(1, 1), QColor(0, 128, 0));
  a.setDirection(TVrArrow::Direction::pdLeft);
  EXPECT_EQ(a.direction(), TVrArrow::Direction::pdLeft);
  const std::vector<int> left = litPerColumn(render(a));

  // The head is the heavy end of the arrow.
  EXPECT_GT(sum(right, 17, 33), sum(right, 0, 16));
  EXPECT_GT(sum(left, 0, 16), sum(left, 17, 33));
}

// Sends one key event as the keyboard does, auto-repeat included.
void sendKey(QWidget& w, QEvent::Type type, Qt::Key key, bool autoRepeat,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent e(type, key, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(&w, &e);
}

// Two buttons side by side in one window: Tab goes from the first to the second.
struct KeyboardCase {
  const char* name;
  std::function<QWidget*(QWidget*)> make;
  std::function<bool(QWidget*)> isDown;  // drawn pressed; empty: no pressed look
};

void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }

class ButtonKeyboard : public ::testing::TestWithParam<KeyboardCase> {};

TEST_P(ButtonKeyboard, TabReachesItAndSpaceOrEnterClicksOncePerPress) {
  QWidget window;
  QWidget* first = GetParam().make(&window);
  QWidget* b = GetParam().make(&window);
  first->setGeometry(0, 0, 33, 25);
  b->setGeometry(40, 0, 33, 25);
  widget_test::showAt(window, 80, 25);
  QSignalSpy spy(b, SIGNAL(clicked()));

  EXPECT_EQ(b->focusPolicy(), Qt::TabFocus);  // a mouse click does not take the focus
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_FALSE(b->hasFocus());
  ASSERT_EQ(spy.count(), 1);
  spy.clear();
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(b->hasFocus());

  // Space: pressed while held (auto-repeat changes nothing), one click at its release.
  const auto& isDown = GetParam().isDown;
  sendKey(*b, QEvent::KeyPress, Qt::Key_Space, false);
  if (isDown) {
    EXPECT_TRUE(isDown(b));
  }
  for (int i = 0; i < 3; ++i) {
    sendKey(*b, QEvent::KeyRelease, Qt::Key_Space, true);
    sendKey(*b, QEvent::KeyPress, Qt::Key_Space, true);
  }
  EXPECT_EQ(spy.count(), 0);
  sendKey(*b, QEvent::KeyRelease, Qt::Key_Space, false);
  EXPECT_EQ(spy.count(), 1);
  if (isDown) {
    EXPECT_FALSE(isDown(b));
  }

  // Enter and Return: one click per press, none for the repeats of a held key.
  sendKey(*b, QEvent::KeyPress, Qt::Key_Return, false);
  sendKey(*b, QEvent::KeyPress, Qt::Key_Return, true);
  sendKey(*b, QEvent::KeyRelease, Qt::Key_Return, false);
  QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(spy.count(), 3);

  // Space held while the focus leaves is no click.
  sendKey(*b, QEvent::KeyPress, Qt::Key_Space, false);
  first->setFocus(Qt::TabFocusReason);
  sendKey(*b, QEvent::KeyRelease, Qt::Key_Space, false);
  EXPECT_EQ(spy.count(), 3);
  if (isDown) {
    EXPECT_FALSE(isDown(b));
  }
}

// The focus shows as a frame of its own; without the focus the control looks as it always did.
TEST_P(ButtonKeyboard, OnlyTheFocusChangesTheLook) {
  QWidget window;
  QWidget* first = GetParam().make(&window);
  QWidget* b = GetParam().make(&window);
  first->setGeometry(0, 0, 33, 25);
  b->setGeometry(40, 0, 33, 25);
  widget_test::showAt(window, 80, 25);
  const QImage never = render(*b);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(16, 12));
  EXPECT_EQ(render(*b), never);
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(b->hasFocus());
  const QImage focused = render(*b);
  EXPECT_NE(focused, never);
  QTest::keyClick(b, Qt::Key_Tab);
  ASSERT_FALSE(b->hasFocus());
  EXPECT_EQ(render(*b), never);
}

const KeyboardCase kKeyboardCases[] = {
    {"MediaButton", [](QWidget* parent) -> QWidget* { return new TVrMediaButton(parent); },
     [](QWidget* w) { return static_cast<TVrMediaButton*>(w)->isDown(); }},
    {"Arrow", [](QWidget* parent) -> QWidget* { return new TVrArrow(parent); },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Controls, ButtonKeyboard, ::testing::ValuesIn(kKeyboardCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
