// Colour box: the 16 colours in their order, code selection without events, user picks with
// one event each, and colours outside the list.
#include "ui/widgets/TColorBox.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>

#include <string>

namespace {

// Checks the colour box against a table kept here, so that a wrong name, order or byte position in
// the control shows up. A colour goes in through selectColor, which must stay silent, or through a
// user's pick, which must raise one change; it is read back as index, code, identifier and swatch.
// Colours outside the sixteen share one extra entry at index 16.
struct Expected {
  const char* identifier;
  int r, g, b;
};

// The row number is the index expected in the box. Other tests rely on these positions (4 clNavy,
// 6 clTeal, 7 clGray), so a reordering affects them too.
constexpr Expected kTable[16] = {
    {"clBlack", 0, 0, 0},       {"clMaroon", 128, 0, 0},   {"clGreen", 0, 128, 0},
    {"clOlive", 128, 128, 0},   {"clNavy", 0, 0, 128},     {"clPurple", 128, 0, 128},
    {"clTeal", 0, 128, 128},    {"clGray", 128, 128, 128}, {"clSilver", 192, 192, 192},
    {"clRed", 255, 0, 0},       {"clLime", 0, 255, 0},     {"clYellow", 255, 255, 0},
    {"clBlue", 0, 0, 255},      {"clFuchsia", 255, 0, 255}, {"clAqua", 0, 255, 255},
    {"clWhite", 255, 255, 255},
};

// Red goes into the lowest byte and blue into the third: clMaroon (128, 0, 0) becomes 0x000080 and
// clNavy (0, 0, 128) becomes 0x800000.
TColor tcolor(const Expected& e) {
  return static_cast<TColor>(e.r) | static_cast<TColor>(e.g) << 8 | static_cast<TColor>(e.b) << 16;
}

TEST(ColorBox, OffersTheSixteenColoursInOrderLowestByteRed) {
  TColorBox box;
  ASSERT_EQ(box.count(), 16);
  for (int i = 0; i < 16; ++i) {
    const Expected& e = kTable[i];
    SCOPED_TRACE(e.identifier);
    EXPECT_EQ(std::string(TColorBox::standardColors()[static_cast<std::size_t>(i)].identifier),
              e.identifier);
    // The list shows the name without its first two letters, "Black" for "clBlack"; the identifier
    // keeps them.
    EXPECT_EQ(box.itemText(i), QString::fromLatin1(e.identifier + 2));
    box.selectColor(tcolor(e));
    EXPECT_EQ(box.currentIndex(), i);
    EXPECT_EQ(box.selectedColor(), tcolor(e));
    EXPECT_EQ(box.selectedIdentifier(), QString::fromLatin1(e.identifier));
    EXPECT_EQ(TColorBox::standardColor(e.identifier), tcolor(e));
    EXPECT_EQ(vr::toQColor(tcolor(e)), QColor(e.r, e.g, e.b));
    EXPECT_EQ(vr::fromQColor(QColor(e.r, e.g, e.b)), tcolor(e));
  }
  EXPECT_EQ(box.count(), 16) << "standard colours must not add entries";
}

TEST(ColorBox, IdentifiersAreExactAndOthersAreHexadecimal) {
  // The lookup respects case and needs the prefix; a name it does not know gives no value instead
  // of a default colour.
  EXPECT_FALSE(TColorBox::standardColor("clred").has_value());
  EXPECT_FALSE(TColorBox::standardColor("Red").has_value());
  EXPECT_FALSE(TColorBox::standardColor("").has_value());
  EXPECT_EQ(TColorBox::colorIdentifier(0x00804020), QStringLiteral("$00804020"));
  EXPECT_EQ(TColorBox::colorIdentifier(0x0000FF), QStringLiteral("clRed"));
}

TEST(ColorBox, SelectingFromCodeRaisesNothing) {
  TColorBox box;
  QSignalSpy spy(&box, &TColorBox::changed);
  box.selectColor(0x808000);  // clTeal
  box.selectColor(0x000080);  // clMaroon
  // Selecting the same colour again is covered too; it must be as silent as a real change.
  box.selectColor(0x000080);
  EXPECT_EQ(box.selectedIdentifier(), QStringLiteral("clMaroon"));
  EXPECT_EQ(spy.count(), 0);
}

TEST(ColorBox, ColourOutsideTheListGetsOneCustomEntry) {
  TColorBox box;
  QSignalSpy spy(&box, &TColorBox::changed);
  box.selectColor(0x00804020);
  EXPECT_EQ(box.count(), 17);
  EXPECT_EQ(box.selectedColor(), 0x00804020u);
  EXPECT_EQ(box.selectedIdentifier(), QStringLiteral("$00804020"));
  // A second outside colour takes over entry 16 instead of adding an entry, so the count stays at
  // 17.
  box.selectColor(0x00123456);
  EXPECT_EQ(box.count(), 17);
  EXPECT_EQ(box.selectedColor(), 0x00123456u);
  EXPECT_EQ(box.itemText(16), QStringLiteral("$00123456"));
  box.selectColor(0x800000);  // back to a standard one
  EXPECT_EQ(box.selectedIdentifier(), QStringLiteral("clNavy"));
  EXPECT_EQ(spy.count(), 0);
}

TEST(ColorBox, UserPickRaisesOneChangeAndRepickingTheSameRaisesNone) {
  TColorBox box;
  box.selectColor(0x808000);  // clTeal, index 6
  widget_test::showAt(box, 30, 16);
  std::vector<QString> seen;
  QObject::connect(&box, &TColorBox::changed, [&] { seen.push_back(box.selectedIdentifier()); });

  // From index 6 the key moves to index 7, clGray.
  QTest::keyClick(&box, Qt::Key_Down);  // the user moves to the next colour
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("clGray")});

  // QComboBox raises activated even when the current entry is picked again, so the box itself has
  // to notice that the colour did not change.
  emit box.activated(box.currentIndex());  // the user picks the colour already shown
  EXPECT_EQ(seen.size(), 1u);

  // Setting the index from code does not raise activated, so the test emits it by hand to complete
  // the pick.
  box.setCurrentIndex(4);                  // as if picked from the open list: clNavy
  emit box.activated(4);
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("clGray"), QStringLiteral("clNavy")}));
}

TEST(ColorBox, ClosedBoxShowsTheSelectedColour) {
  TColorBox box;
  box.resize(30, 16);
  const QPoint swatch(8, 8);
  // The last colour is not one of the sixteen, so the swatch must be right for the custom entry as
  // well.
  for (TColor c : {TColor{0x808000}, TColor{0x000000}, TColor{0xFFFFFF}, TColor{0x00804020}}) {
    SCOPED_TRACE(c);
    box.selectColor(c);
    EXPECT_EQ(widget_test::render(box).pixelColor(swatch), vr::toQColor(c));
  }
}

TEST(ColorBox, TypingOpensTheList) {
  TColorBox box;
  widget_test::showAt(box, 30, 16);
  // A plain closed QComboBox would jump to an entry starting with the letter, here Red, and keep
  // its list shut.
  QTest::keyClick(&box, Qt::Key_R);
  EXPECT_TRUE(box.view()->isVisible());
  box.hidePopup();
}

}  // namespace
