// Edit field: change events for typed and code-set text, and a typing limit that never cuts
// text set from code.
#include "ui/widgets/TVrStrEdit.hpp"
#include "widget_test_util.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

struct SetCase {
  const char* initial;
  const char* next;
  int changes;
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << "'" << c.initial << "' set '" << c.next << "'";
}

class StrEditSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(StrEditSet, SetTextRaisesChangedOnlyWhenTheTextChanges) {
  const SetCase c = GetParam();
  TVrStrEdit e;
  e.setText(QString::fromUtf8(c.initial));
  QSignalSpy spy(&e, &TVrStrEdit::changed);
  e.setText(QString::fromUtf8(c.next));
  EXPECT_EQ(e.text(), QString::fromUtf8(c.next));
  EXPECT_EQ(spy.count(), c.changes);
}

INSTANTIATE_TEST_SUITE_P(Texts, StrEditSet,
                         ::testing::Values(SetCase{"AIRWAVES", "AIRWAVES", 0},
                                           SetCase{"AIRWAVES", "AIRWAVE", 1},
                                           SetCase{"AIRWAVES", "", 1}, SetCase{"", "", 0},
                                           SetCase{"", "X", 1}));

TEST(StrEdit, HandlerSeesTheNewText) {
  TVrStrEdit e;
  QStringList seen;
  QObject::connect(&e, &TVrStrEdit::changed, [&] { seen << e.text(); });
  e.setText(QStringLiteral("AB"));
  QTest::keyClick(&e, Qt::Key_C);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("AB"), QStringLiteral("ABc")}));
}

TEST(StrEdit, EachTypedCharacterIsOneChange) {
  TVrStrEdit e;
  QSignalSpy spy(&e, &TVrStrEdit::changed);
  QTest::keyClicks(&e, QStringLiteral("HITS"));
  EXPECT_EQ(e.text(), QStringLiteral("HITS"));
  EXPECT_EQ(spy.count(), 4);
  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), QStringLiteral("HIT"));
  EXPECT_EQ(spy.count(), 5);
}

TEST(StrEdit, TypingStopsAtTheLimit) {
  TVrStrEdit e;
  e.setMaxLength(8);
  QSignalSpy spy(&e, &TVrStrEdit::changed);
  QTest::keyClicks(&e, QStringLiteral("ABCDEFGHIJ"));
  EXPECT_EQ(e.text(), QStringLiteral("ABCDEFGH"));
  EXPECT_EQ(spy.count(), 8);
  EXPECT_EQ(e.maxLength(), 8);
}

TEST(StrEdit, LongerTextFromCodeIsKeptWholeAndCanOnlyBeShortenedByTyping) {
  TVrStrEdit e;
  e.setMaxLength(8);
  const QString stored = QStringLiteral("AIRWAVES FM 101");
  e.setText(stored);
  EXPECT_EQ(e.text(), stored);

  QSignalSpy spy(&e, &TVrStrEdit::changed);
  e.end(false);
  QTest::keyClick(&e, Qt::Key_X);  // would grow it further: refused
  EXPECT_EQ(e.text(), stored);
  EXPECT_EQ(spy.count(), 0);

  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), stored.chopped(1));
  EXPECT_EQ(spy.count(), 1);

  // Replacing one selected character keeps the length: allowed.
  e.setSelection(0, 1);
  QTest::keyClick(&e, 'Z');
  EXPECT_EQ(e.text(), QStringLiteral("ZIRWAVES FM 10"));
}

// Beyond the toolkit's default maximum length of an edit (32767) as well.
TEST(StrEdit, TextFromCodeLongerThanAnyEditLimitIsKeptWhole) {
  for (const int limit : {0, 64}) {
    TVrStrEdit e;
    e.setMaxLength(limit);
    const QString stored(40000, QLatin1Char('R'));
    e.setText(stored);
    EXPECT_EQ(e.text().size(), stored.size()) << "typing limit " << limit;
  }
}

TEST(StrEdit, BorderlessBoldLimeOnBlackLeftAligned) {
  TVrStrEdit e;
  EXPECT_FALSE(e.hasFrame());
  EXPECT_TRUE(e.font().bold());
  EXPECT_TRUE(e.alignment() & Qt::AlignLeft);
  e.setText(QStringLiteral("MMMMMMMM"));
  widget_test::showAt(e, 113, 16);
  const QImage img = widget_test::render(e);
  EXPECT_EQ(img.pixelColor(110, 1), QColor(0, 0, 0));
  EXPECT_GT(widget_test::countPixels(img, img.rect(), widget_test::isLime), 20);
}

}  // namespace
