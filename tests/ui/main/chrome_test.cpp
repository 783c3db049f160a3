// The window's chrome: design and sizes, the options panel, option LEDs, tray, colours, banner.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QFontInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include "hw/build_profile.hpp"
#include "ui/main/unMain.hpp"
#include "ui/main/window_design.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/widgets/TColorBox.hpp"
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrGradient.hpp"
#include "ui/widgets/TVrScrollText.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"
#include "window_fixture.hpp"

namespace skyfon::window_test {
namespace {

class Chrome : public WindowTest {
 protected:
  TfoMain& Ready() {
    TfoMain& w = CreateAndActivate();
    ForgetCalls();
    writes_.clear();
    return w;
  }
  static QSize Outer(const TfoMain& w) { return w.frameGeometry().size(); }
  static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
};

TEST_F(Chrome, WindowAsDesigned) {
  TfoMain& w = Create();
  EXPECT_EQ(w.windowTitle(), BuildProfile.Caption);
  EXPECT_EQ(w.size(), QSize(BuildProfile.DesignClientWidth, 316));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(w.VrArrow1->direction(), TVrArrow::Direction::pdRight);
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
  EXPECT_EQ(w.VrScrollText1->text(), TfoMain::BannerText());
  EXPECT_TRUE(TfoMain::BannerText().contains(QString::number(BuildProfile.Year) + " Velmora"));
  EXPECT_TRUE(TfoMain::BannerText().contains(TfoMain::kWebPage));
  // The gradient lies behind every other control.
  EXPECT_EQ(w.children().indexOf(w.VrGradient1), 0);
  EXPECT_EQ(w.ColorBox1->focusPolicy(), Qt::ClickFocus);  // not in the tab order
}

// The window and the tray show the same picture as the program's menu entry (the hicolor PNGs
// that the desktop entry's Icon= names) and its Windows program file (skyfon.ico), size by size,
// pixel for pixel.
// Pixels that differ once both are composited alike (premultiplied); every one when the sizes do.
int DifferingPixels(const QImage& shown, const QImage& artwork) {
  if (shown.size() != artwork.size()) return artwork.width() * artwork.height();
  const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage b = artwork.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int differ = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++differ;
  return differ;
}

TEST_F(Chrome, TheWindowAndTheTrayShowTheMenusIcon) {
  TfoMain& w = Create();
  const QDir icons(QStringLiteral(SKYFON_SOURCE_DIR "/packaging/icons"));
  int sizes = 0;
  for (const QString& folder : icons.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    SCOPED_TRACE(folder.toStdString());
    const int n = folder.toInt();
    const QImage menu(icons.filePath(folder + QStringLiteral("/skyfon-rds.png")));
    ASSERT_EQ(menu.size(), QSize(n, n));
    EXPECT_EQ(DifferingPixels(w.windowIcon().pixmap(n, n).toImage(), menu), 0);
    EXPECT_EQ(DifferingPixels(w.VrTrayIcon2->icon().pixmap(n, n).toImage(), menu), 0);
    ++sizes;
  }
  EXPECT_EQ(sizes, 8);

  QImageReader ico(QStringLiteral(SKYFON_SOURCE_DIR "/ui/main/skyfon.ico"));
  ASSERT_EQ(ico.imageCount(), 5) << ico.errorString().toStdString();
  for (int i = 0; i < ico.imageCount(); ++i) {
    ASSERT_TRUE(ico.jumpToImage(i));
    const QImage frame = ico.read();
    SCOPED_TRACE(frame.width());
    ASSERT_FALSE(frame.isNull()) << ico.errorString().toStdString();
    EXPECT_EQ(DifferingPixels(w.windowIcon().pixmap(frame.size()).toImage(), frame), 0);
  }
}

// With the fonts this system has, every caption shows whole in the place the design gives it: a
// label ends before its neighbour on the right begins, a LED's caption fits inside the LED. The
// window's font is 11 pixels high whatever face stands in for the design's.
TEST_F(Chrome, EveryCaptionShowsWholeWithoutOverlappingItsNeighbour) {
  TfoMain& w = Create();
  EXPECT_EQ(w.font().pixelSize(), 11);
  int captions = 0;
  for (const design::Control& c : design::Controls()) {
    SCOPED_TRACE(c.name);
    QWidget* control = w.findChild<QWidget*>(QString::fromUtf8(c.name));
    ASSERT_NE(control, nullptr);
    if (c.kind == design::Kind::Label) {
      auto* label = qobject_cast<QLabel*>(control);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->font().pixelSize(), 11);
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                label->contentsRect().width());
      EXPECT_LE(label->width(), design::CaptionRoom(c)) << "reaches into its neighbour";
      ++captions;
    } else if (c.kind == design::Kind::CheckLed) {
      EXPECT_EQ(control->font().pixelSize(), 11);
      EXPECT_LE(control->sizeHint().width(), control->width()) << "caption cut";
      ++captions;
    }
  }
  EXPECT_EQ(captions, 14);
}

// The six RDS lists draw their text in one font, the design's: the editable lists' text is their
// line edit's, the pick-only list's its own.
TEST_F(Chrome, TheRdsListsDrawInTheWindowsFont) {
  TfoMain& w = CreateAndActivate();
  const QFontInfo design(design::WindowFont());
  for (QComboBox* list : {w.ComboBox1, w.ComboBox2, w.ComboBox3, w.ComboBox4, w.ComboBox5,
                          w.ComboBox6}) {
    SCOPED_TRACE(list->objectName().toStdString());
    QWidget* text = list->isEditable() ? static_cast<QWidget*>(list->lineEdit()) : list;
    const QFontInfo drawn(text->font());
    EXPECT_EQ(drawn.family().toStdString(), design.family().toStdString());
    EXPECT_EQ(drawn.pixelSize(), 11);
    EXPECT_EQ(drawn.bold(), design.bold());
    EXPECT_EQ(text->font(), w.ComboBox1->font());
  }
}

TEST_F(Chrome, TheActivationSetsTheCompactSize) {
  TfoMain& w = Ready();
  EXPECT_EQ(Outer(w), QSize(235, 160));
}

TEST_F(Chrome, TheArrowOpensTheOptionsPanelByTheRdsLed) {
  struct SizeCase {
    bool rdsLed;
    QSize open;
  };
  for (const SizeCase& c : {SizeCase{false, {392, 160}}, SizeCase{true, {392, 340}}}) {
    SCOPED_TRACE(c.rdsLed);
    Seed("Rds", c.rdsLed ? "Yes" : "No");
    TfoMain& w = Create();
    CreateAndActivate();
    Click(w.VrArrow1);
    EXPECT_EQ(w.VrArrow1->direction(), TVrArrow::Direction::pdLeft);
    EXPECT_EQ(Outer(w), c.open);
    // The height follows the LED only when the panel opens.
    Click(w.VrCheckLed7);
    EXPECT_EQ(Outer(w), c.open);
    Click(w.VrArrow1);
    EXPECT_EQ(w.VrArrow1->direction(), TVrArrow::Direction::pdRight);
    EXPECT_EQ(Outer(w), QSize(235, 160));
    Click(w.VrArrow1);
    EXPECT_EQ(Outer(w), (c.rdsLed ? QSize(392, 160) : QSize(392, 340)));
  }
}

TEST_F(Chrome, OptionLedsStoreTheirFlags) {
  struct LedCase {
    TVrCheckLed* TfoMain::*led;
    const char* setting;
  };
  const LedCase cases[] = {{&TfoMain::VrCheckLed3, "ShutDownAtExit"},
                           {&TfoMain::VrCheckLed5, "MoveToTray"},
                           {&TfoMain::VrCheckLed7, "Rds"}};
  TfoMain& w = Ready();
  Click(w.VrArrow1);
  for (const LedCase& c : cases) {
    SCOPED_TRACE(c.setting);
    Click(w.*c.led);
    EXPECT_EQ(Stored(c.setting), "Yes");
    Click(w.*c.led);
    EXPECT_EQ(Stored(c.setting), "No");
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Chrome, TheAutostartLedWritesAndRemovesTheEntry) {
  TfoMain& w = Ready();
  // Its caption and hint name what it does on this system.
#ifdef _WIN32
  EXPECT_EQ(w.VrCheckLed4->caption().toStdString(), "Start with Windows");
  EXPECT_EQ(w.VrCheckLed4->toolTip().toStdString(), "This will start this program with Windows");
#else
  EXPECT_EQ(w.VrCheckLed4->caption().toStdString(), "Start at login");
  EXPECT_TRUE(w.VrCheckLed4->toolTip().contains("log in")) << w.VrCheckLed4->toolTip().toStdString();
  EXPECT_TRUE(w.VrCheckLed4->toolTip().contains(".config/autostart"));
#endif
  Click(w.VrArrow1);
  Click(w.VrCheckLed4);
  EXPECT_EQ(settings::ReadAutostart(), settings::RunningProgramPath());
  Click(w.VrCheckLed4);
  EXPECT_EQ(settings::ReadAutostart(), "empty");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Chrome, ColourPicksRepaintTheGradientAndStoreIdentifiers) {
  struct ColourCase {
    bool endColour;
    const char* identifier;
    QColor colour;
  };
  const ColourCase cases[] = {{true, "clNavy", QColor(0, 0, 128)},
                              {false, "clLime", QColor(0, 255, 0)},
                              {false, "clSilver", QColor(192, 192, 192)},
                              {true, "clWhite", QColor(255, 255, 255)}};
  TfoMain& w = Ready();
  Click(w.VrArrow1);
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.identifier);
    TColorBox* box = c.endColour ? w.ColorBox2 : w.ColorBox1;
    int index = 0;
    while (TColorBox::standardColors()[index].identifier != c.identifier) ++index;
    writes_.clear();
    box->setCurrentIndex(index);  // what the toolkit does when the user picks the entry
    emit box->activated(index);
    EXPECT_EQ(writes_, (Writes{{c.endColour ? "EndColor" : "Color", c.identifier}}));
    EXPECT_EQ(c.endColour ? w.VrGradient1->endColor() : w.VrGradient1->startColor(), c.colour);
    // gdLeftRightHalf: the end colour in the middle, the start colour at the edges.
    const QImage picture = w.VrGradient1->grab().toImage();
    const int x = c.endColour ? picture.width() / 2 : 0;
    const QColor painted = picture.pixelColor(x, picture.height() / 2);
    EXPECT_NEAR(painted.red(), c.colour.red(), 2);
    EXPECT_NEAR(painted.green(), c.colour.green(), 2);
    EXPECT_NEAR(painted.blue(), c.colour.blue(), 2);
  }
}

TEST_F(Chrome, MinimisingGoesToTheTrayWhenThereIsOne) {
  TfoMain& w = Ready();
  w.showMinimized();
  QTest::qWait(20);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.VrTrayIcon2->isIconVisible());
  EXPECT_FALSE(w.VrCheckLed5->isChecked());  // whatever the tray LED says

  w.VrTrayIcon2->simulateDoubleClick();
  QTest::qWait(20);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
  EXPECT_FALSE(w.VrCheckLed5->isChecked());
  EXPECT_EQ(Stored("MoveToTray"), "empty");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(writes_.empty());
}

TEST_F(Chrome, WithoutATrayMinimisingStaysAnOrdinaryMinimise) {
  TVrTrayIcon::setTrayAvailableForTesting(false);
  TfoMain& w = Ready();
  w.showMinimized();
  QTest::qWait(20);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
  w.showNormal();
  QTest::qWait(20);
  EXPECT_FALSE(w.isMinimized());
}

// Receives the URLs that the window asks the desktop to open.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

TEST_F(Chrome, TheBannerOpensTheWebPage) {
  UrlSink sink;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
  TfoMain& w = Ready();
  Click(w.VrArrow1);
  Click(w.VrScrollText1);
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(sink.opened.size(), 1);
  EXPECT_EQ(sink.opened[0], QUrl(TfoMain::kWebPage));
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace skyfon::window_test

#include "chrome_test.moc"
