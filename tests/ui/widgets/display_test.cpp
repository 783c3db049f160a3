// Display-type controls: the dot-matrix display and its font, the scrolling banner, the
// gradient background and the lowered frame.
#include "ui/widgets/DotFont5x7.hpp"
#include "ui/widgets/TVrBorder.hpp"
#include "ui/widgets/TVrGradient.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "ui/widgets/TVrScrollText.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <set>

namespace {

using widget_test::isLime;
using widget_test::near;
using widget_test::render;

// Checks the display controls from their data down to the painted pixels. The font tests establish
// which characters have glyphs; the matrix tests then compare each glyph bit with the pixel that
// dotLit picks for it. The banner tests mostly switch the automatic scrolling off and call step(),
// which makes positions exact, while two let it run and wait with a time limit. The gradient and
// the frame are judged by sampled colours, and the frame also by whether a click reaches the
// button beneath it.
TEST(DotFont, EveryPrintableAsciiCharacterHasItsOwnGlyph) {
  std::set<vr::DotGlyph> distinct;
  for (char32_t ch = 0x20; ch <= 0x7E; ++ch) {
    SCOPED_TRACE(static_cast<char>(ch));
    const auto g = vr::dotGlyph(ch);
    ASSERT_TRUE(g.has_value());
    for (std::uint8_t row : *g) EXPECT_LT(row, 32u) << "a row has at most five dots";
    // The set drops duplicates, so it reaches 0x7E - 0x20 + 1 = 95 entries only if all glyphs
    // differ.
    distinct.insert(*g);
  }
  // Only the blank is empty, and no two characters share a glyph.
  EXPECT_EQ(distinct.size(), 0x7Eu - 0x20u + 1u);
  EXPECT_EQ(*vr::dotGlyph(U' '), vr::DotGlyph{});
}

TEST(DotFont, CharactersOutsideAsciiHaveNoGlyph) {
  // 0x1F and 0x7F are the direct neighbours of the printable range and catch a bound that is off
  // by one.
  for (char32_t ch : {char32_t{0}, char32_t{0x1F}, char32_t{0x7F}, char32_t{0xE9}, U'\u20AC'})
    EXPECT_FALSE(vr::dotGlyph(ch).has_value());
}

// Whether the dot (col, row) of the given cell is painted lit. The display maps its cells and
// a one-dot dark margin evenly onto its size.
bool dotLit(const QImage& img, int cells, int cell, int col, int row) {
  // A cell takes six dots, five for the glyph and one for the gap; the last gap is dropped and a
  // margin dot is added on each side. Ten cells make 61 by 9 dots.
  const double logicalW = cells * 6 - 1 + 2;
  const double logicalH = 7 + 2;
  // The added 0.5 aims at the middle of the dot, away from its blended edges. With ten cells on
  // 168 pixels, cell 1, column 0 gives 7.5 * 168 / 61 = 20.65, so pixel 20.
  const double x = (1 + cell * 6 + col + 0.5) * img.width() / logicalW;
  const double y = (1 + row + 0.5) * img.height() / logicalH;
  return isLime(img.pixelColor(static_cast<int>(x), static_cast<int>(y)));
}

TEST(Matrix, ShowsEachCharacterOfTheTextInItsCell) {
  TVrMatrix m;
  m.setLeds(10);
  m.setText(QStringLiteral("100.000MHz"));
  m.resize(168, 30);
  const QImage img = render(m);
  const QString text = m.text();
  for (int cell = 0; cell < 10; ++cell) {
    SCOPED_TRACE(cell);
    // Bit 4 of a row is the leftmost dot: column 0 tests row >> 4 and column 4 tests the lowest
    // bit. The text has exactly ten characters, all printable ASCII, so every cell has a glyph to
    // dereference.
    const vr::DotGlyph g = *vr::dotGlyph(text.at(cell).unicode());
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        EXPECT_EQ(dotLit(img, 10, cell, col, row),
                  ((g[static_cast<std::size_t>(row)] >> (4 - col)) & 1u) != 0)
            << "row " << row << " col " << col;
  }
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 0, 0));
}

TEST(Matrix, TextComesBackExactlyAsSetEvenWhenLongerThanTheCells) {
  TVrMatrix m;
  m.setLeds(10);
  m.resize(168, 30);
  // "100.0000MHz" has eleven characters for ten cells; what does not fit must still be kept in
  // text().
  for (const QString& t : {QStringLiteral("87.500MHz"), QStringLiteral("100.0000MHz"),
                           QString(), QStringLiteral("empty"), QStringLiteral("\u00e9t\u00e9 42")}) {
    SCOPED_TRACE(t.toStdString());
    m.setText(t);
    EXPECT_EQ(m.text(), t);
    (void)render(m);  // painting any of them is safe
  }
}

TEST(Matrix, UnknownCharacterIsShownAsABox) {
  TVrMatrix m;
  m.setLeds(1);
  m.setText(QStringLiteral("\u00e9"));
  // One cell is 7 by 9 dots with its margin, so this size gives each dot exactly 3 by 3 pixels.
  m.resize(21, 27);
  const QImage img = render(m);
  const vr::DotGlyph box = vr::missingDotGlyph();
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col)
      EXPECT_EQ(dotLit(img, 1, 0, col, row),
                ((box[static_cast<std::size_t>(row)] >> (4 - col)) & 1u) != 0);
}

TEST(ScrollText, EachStepMovesTheTextOnePixelLeftAndItComesBackFromTheRight) {
  TVrScrollText s;
  // With the automatic scrolling off, only step() moves the text and each offset can be predicted.
  s.setActive(false);
  s.resize(113, 25);
  s.setText(QStringLiteral("AB"));
  const int width = QFontMetrics(s.font()).horizontalAdvance(QStringLiteral("AB"));
  ASSERT_GT(width, 0);

  const int start = s.offset();
  s.step();
  EXPECT_EQ(s.offset(), start - 1);
  s.step();
  EXPECT_EQ(s.offset(), start - 2);

  // Step until the text has left on the left; the next position is the right edge.
  int guard = 0;
  while (s.offset() > -width + 1 && guard++ < 10000) s.step();
  // Here the last pixel column of the text is still inside. One more step would put it at -width,
  // wholly outside, so the offset jumps to 113, the banner's width. The guard above ends the loop
  // if the text never gets this far.
  ASSERT_EQ(s.offset(), -width + 1);
  s.step();
  EXPECT_EQ(s.offset(), 113);
  s.step();
  EXPECT_EQ(s.offset(), 112);
}

TEST(ScrollText, ScrollsLeftOnItsOwnFromTheStartUntilStopped) {
  TVrScrollText s;
  s.setText(QStringLiteral("Visit us"));
  widget_test::showAt(s, 113, 25);
  EXPECT_TRUE(s.isActive());
  const int start = s.offset();
  QElapsedTimer clock;
  clock.start();
  while (s.offset() > start - 2 && clock.elapsed() < 5000) QTest::qWait(10);
  // Only an upper bound, since the timer may fire more than twice before the loop looks again.
  EXPECT_LE(s.offset(), start - 2) << "the banner did not move left";

  s.setActive(false);
  EXPECT_FALSE(s.isActive());
  const int stopped = s.offset();
  QTest::qWait(100);
  EXPECT_EQ(s.offset(), stopped);
}

TEST(ScrollText, RestsWhileHiddenAndGoesOnWhenShownAgain) {
  TVrScrollText s;
  s.setText(QStringLiteral("Visit us"));
  widget_test::showAt(s, 113, 25);
  s.hide();
  const int hidden = s.offset();
  QTest::qWait(100);
  EXPECT_EQ(s.offset(), hidden);
  // Hiding pauses the movement but leaves the active state alone, which is why showing the banner
  // is enough to resume it.
  EXPECT_TRUE(s.isActive());

  s.show();
  QElapsedTimer clock;
  clock.start();
  while (s.offset() == hidden && clock.elapsed() < 5000) QTest::qWait(10);
  EXPECT_LT(s.offset(), hidden);
}

TEST(ScrollText, LimeTextOnBlackWithAHandPointerAndAClickSignal) {
  TVrScrollText s;
  s.setActive(false);
  s.setText(QStringLiteral("MMMM"));
  widget_test::showAt(s, 113, 25);
  EXPECT_EQ(s.font().pixelSize(), 16);
  EXPECT_EQ(s.cursor().shape(), Qt::PointingHandCursor);

  const QImage img = render(s);
  EXPECT_EQ(img.pixelColor(112, 0), QColor(0, 0, 0));
  EXPECT_GT(widget_test::countPixels(img, img.rect(), isLime), 20);

  QSignalSpy spy(&s, &TVrScrollText::clicked);
  QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(50, 12));
  EXPECT_EQ(spy.count(), 1);
}

TEST(ScrollText, TextFadesOutAtTheEdges) {
  TVrScrollText s;
  s.setActive(false);
  s.setText(QString(60, QLatin1Char('M')));  // much wider than the banner
  s.resize(113, 25);
  for (int i = 0; i < 20; ++i) s.step();    // the text now covers the whole banner
  const QImage img = render(s);
  // Lime on black differs in the green channel only, so green serves as the brightness.
  auto brightestIn = [&](int x0, int x1) {
    int best = 0;
    for (int x = x0; x <= x1; ++x)
      for (int y = 0; y < img.height(); ++y) best = qMax(best, img.pixelColor(x, y).green());
    return best;
  };
  // Checked first, because dark edges would prove nothing if no text were drawn.
  ASSERT_GT(brightestIn(40, 70), 200) << "no text in the middle";
  EXPECT_LT(brightestIn(0, 0), 40);
  EXPECT_LT(brightestIn(112, 112), 40);
}

TEST(Gradient, StartColourAtBothEdgesEndColourInTheMiddle) {
  TVrGradient g;
  // The odd width gives an exact middle column, 192 of 0 to 384, and puts the halfway point at
  // column 96.
  g.resize(385, 370);
  g.setStartColor(QColor(255, 0, 0));
  g.setEndColor(QColor(0, 0, 128));
  const QImage img = render(g);
  EXPECT_TRUE(near(img.pixelColor(0, 100), QColor(255, 0, 0), 3));
  EXPECT_TRUE(near(img.pixelColor(384, 100), QColor(255, 0, 0), 3));
  EXPECT_TRUE(near(img.pixelColor(192, 100), QColor(0, 0, 128), 3));
  // Halfway between edge and middle lies halfway between the colours.
  EXPECT_TRUE(near(img.pixelColor(96, 100), QColor(128, 0, 64), 6));
  // The same in every row.
  EXPECT_EQ(img.pixelColor(96, 0), img.pixelColor(96, 369));
}

TEST(Gradient, NewColourShowsAtOnce) {
  TVrGradient g;
  widget_test::showAt(g, 200, 50);
  g.setEndColor(QColor(0, 0, 128));
  EXPECT_EQ(g.endColor(), QColor(0, 0, 128));
  // Column 100 of 200 is the middle, where the end colour belongs; column 0 below shows the start
  // colour.
  EXPECT_TRUE(near(render(g).pixelColor(100, 10), QColor(0, 0, 128), 3));
  g.setStartColor(QColor(0, 128, 128));
  EXPECT_EQ(g.startColor(), QColor(0, 128, 128));
  EXPECT_TRUE(near(render(g).pixelColor(0, 10), QColor(0, 128, 128), 3));
}

TEST(Border, IsSunkenAndLetsClicksThroughToTheControlsItSurrounds) {
  QWidget parent;
  parent.resize(100, 60);
  // Both controls are children of the window on the stack, which deletes them.
  auto* button = new TVrMediaButton(&parent);
  button->setGeometry(20, 15, 33, 25);
  auto* border = new TVrBorder(&parent);
  border->setGeometry(0, 0, 100, 60);
  border->raise();  // on top of the button
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

  // The point lies inside the button (x 20 to 52, y 15 to 39) and under the frame raised above it.
  // childAt passes over widgets that are transparent to the mouse, so it must name the button.
  EXPECT_EQ(parent.childAt(36, 27), button);
  QSignalSpy spy(button, &TVrMediaButton::clicked);
  // Through the window, so Qt picks the receiving control as it does for a real click.
  QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, QPoint(36, 27));
  EXPECT_EQ(spy.count(), 1);

  const QImage img = render(*border);
  const QColor topLeft = img.pixelColor(0, 30);
  const QColor bottomRight = img.pixelColor(99, 30);
  // A sunken frame is dark at the left and top and light at the right and bottom; a raised one
  // would reverse both comparisons.
  EXPECT_LT(topLeft.lightness(), bottomRight.lightness());
  EXPECT_LT(img.pixelColor(50, 0).lightness(), img.pixelColor(50, 59).lightness());
}

}  // namespace
