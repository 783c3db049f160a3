// The transmitter controls: tuning buttons and the frequency text, the power bar, and the Power
// and Stereo LEDs, checked on the simulated card's bus and in the store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

#include "hw/build_profile.hpp"
#include "ui/main/unMain.hpp"
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "ui/widgets/TVrTrackBar.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"
#include "window_fixture.hpp"
#include "tests/ui/widgets/widget_test_util.hpp"

namespace skyfon::window_test {
namespace {

constexpr bool k2005 = BuildProfile.Year == 2005;
const char* const kLower = k2005 ? "87.500MHz" : "86.000MHz";

enum class Button { Down1MHz, DownFine, UpFine, Up1MHz };

TVrMediaButton* ButtonOf(TfoMain& w, Button b) {
  switch (b) {
    case Button::Down1MHz: return w.VrMediaButton1;
    case Button::DownFine: return w.VrMediaButton4;
    case Button::UpFine: return w.VrMediaButton2;
    case Button::Up1MHz: return w.VrMediaButton3;
  }
  return nullptr;
}

class Tuning : public WindowTest {
 protected:
  TfoMain& Ready(const char* power = "6") {
    Seed("Power", power);
    TfoMain& w = CreateAndActivate();
    ForgetCalls();
    writes_.clear();
    return w;
  }
  void Click(TfoMain& w, Button b) { QTest::mouseClick(ButtonOf(w, b), Qt::LeftButton); }
};

struct StepCase {
  const char* start;
  Button button;
  const char* shown2005;
  const char* shown2006;
  std::uint32_t busKHz;  // what the synthesizer is tuned to (50 kHz steps)
};

TEST_F(Tuning, ButtonsStepWrapShowStoreAndTune) {
  const std::uint32_t lower = BuildProfile.LowerBoundKHz;
  const StepCase cases[] = {
      {"108.000MHz", Button::Up1MHz, "87.500MHz", "86.000MHz", lower},
      {"108.000MHz", Button::UpFine, "87.500MHz", "86.000MHz", lower},
      {kLower, Button::Down1MHz, "108.000MHz", "108.000MHz", 108000},
      {kLower, Button::DownFine, "108.000MHz", "108.000MHz", 108000},
      {"107.000MHz", Button::Up1MHz, "108.000MHz", "108.000MHz", 108000},
      {"107.500MHz", Button::Up1MHz, "87.500MHz", "86.000MHz", lower},
      {"100.000MHz", Button::UpFine, "100.100MHz", "100.050MHz", k2005 ? 100100u : 100050u},
      {"100.000MHz", Button::DownFine, "99.900MHz", "99.950MHz", k2005 ? 99900u : 99950u},
      {"100.050MHz", Button::UpFine, "100.150MHz", "100.100MHz", k2005 ? 100150u : 100100u},
      {"100.123MHz", Button::UpFine, "100.223MHz", "100.170MHz", k2005 ? 100200u : 100150u},
      {"100.0MHz", Button::Up1MHz, "108.000MHz", "108.000MHz", 108000},     // reads as 1000
      {"100.0000MHz", Button::Down1MHz, "87.500MHz", "86.000MHz", lower},   // 1000000
      {"junk", Button::Up1MHz, "108.000MHz", "108.000MHz", 108000},         // 10000 + 1000
  };
  TfoMain& w = Ready("6");
  for (const StepCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " button " << static_cast<int>(c.button));
    w.VrMatrix1->setText(c.start);
    ForgetCalls();
    writes_.clear();
    Click(w, c.button);
    const QString shown = k2005 ? c.shown2005 : c.shown2006;
    EXPECT_EQ(w.VrMatrix1->text(), shown);
    EXPECT_EQ(w.VrTrayIcon2->hint(), "Skyfon at " + shown);
    EXPECT_EQ(writes_, (Writes{{"Freq", shown.toStdString()}}));
    EXPECT_EQ(Calls(), (CardCalls{"SetFrequency(" + std::to_string(c.busKHz) + ",6)"}));
    EXPECT_EQ(Bus().Synthesizer().TunedKHz(), c.busKHz);
    EXPECT_EQ(Bus().Synthesizer().PortByte(), 6);
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Tuning, TheNextStepStartsFromTheShownText) {
  Seed("Freq", "100.123MHz");
  Seed("PowerOn", "Yes");
  TfoMain& w = Ready("1");
  EXPECT_EQ(w.VrMatrix1->text(), k2005 ? "100.123MHz" : "100.120MHz");
  Click(w, Button::UpFine);
  EXPECT_EQ(w.VrMatrix1->text(), k2005 ? "100.223MHz" : "100.170MHz");
  EXPECT_EQ(Stored("Freq"), w.VrMatrix1->text().toStdString());
}

TEST_F(Tuning, FineStepHintsBelongToThe2005Build) {
  TfoMain& w = Ready();
  EXPECT_EQ(w.VrMediaButton4->toolTip(), k2005 ? "Decrease by 100KHz" : "");
  EXPECT_EQ(w.VrMediaButton2->toolTip(), k2005 ? "Increase by 100KHz" : "");
  EXPECT_EQ(w.VrMediaButton1->toolTip(), "Decrease by 1MHz");
  EXPECT_EQ(w.VrMediaButton3->toolTip(), "Increase by 1MHz");
}

TEST_F(Tuning, HoldingAButtonStepsOnce) {
  TfoMain& w = Ready();
  w.VrMatrix1->setText("100.000MHz");
  QTest::mousePress(w.VrMediaButton3, Qt::LeftButton);
  QTest::qWait(300);
  QTest::mouseRelease(w.VrMediaButton3, Qt::LeftButton);
  EXPECT_EQ(w.VrMatrix1->text(), "101.000MHz");
  EXPECT_EQ(Calls().size(), 1u);
}

// Without a mouse: Tab walks from the Power LED through the options arrow and the four tuning
// buttons to the power bar, in the window's order; Space and Enter press a button as they press a
// push button. Each press steps once: shown, stored and tuned.
TEST_F(Tuning, TheKeyboardReachesTheTuningButtonsAndTheOptionsArrow) {
  TfoMain& w = Ready("6");
  w.VrMatrix1->setText("100.000MHz");
  auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, k, modifiers);
  };
  w.VrCheckLed2->setFocus(Qt::OtherFocusReason);
  const std::vector<QWidget*> chain = {w.VrCheckLed1,    w.VrCheckLed7,    w.VrArrow1,
                                       w.VrMediaButton1, w.VrMediaButton4, w.VrMediaButton2,
                                       w.VrMediaButton3, w.VrTrackBar1};
  for (QWidget* next : chain) {
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  for (int i = 0; i < 5; ++i) key(Qt::Key_Backtab);  // back to the arrow
  ASSERT_EQ(QApplication::focusWidget(), w.VrArrow1);

  key(Qt::Key_Return);  // the options panel opens ...
  EXPECT_EQ(w.VrArrow1->direction(), TVrArrow::Direction::pdLeft);
  key(Qt::Key_Space);   // ... and closes again
  EXPECT_EQ(w.VrArrow1->direction(), TVrArrow::Direction::pdRight);
  EXPECT_TRUE(Calls().empty());

  struct KeyStep {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* shown2005;
    const char* shown2006;
  };
  const KeyStep steps[] = {
      {Qt::Key_Space, Qt::NoModifier, "99.000MHz", "99.000MHz"},      // VrMediaButton1, -1 MHz
      {Qt::Key_Enter, Qt::KeypadModifier, "98.900MHz", "98.950MHz"},  // VrMediaButton4, fine down
      {Qt::Key_Space, Qt::NoModifier, "99.000MHz", "99.000MHz"},      // VrMediaButton2, fine up
      {Qt::Key_Return, Qt::NoModifier, "100.000MHz", "100.000MHz"},   // VrMediaButton3, +1 MHz
  };
  for (const KeyStep& s : steps) {
    key(Qt::Key_Tab);
    SCOPED_TRACE(QApplication::focusWidget()->objectName().toStdString());
    ForgetCalls();
    writes_.clear();
    key(s.key, s.modifiers);
    const QString shown = k2005 ? s.shown2005 : s.shown2006;
    EXPECT_EQ(w.VrMatrix1->text(), shown);
    EXPECT_EQ(writes_, (Writes{{"Freq", shown.toStdString()}}));
    const long khz = std::lround(shown.chopped(3).toDouble() * 1000);
    EXPECT_EQ(Calls(), (CardCalls{"SetFrequency(" + std::to_string(khz) + ",6)"}));
  }
  EXPECT_EQ(QApplication::focusWidget(), w.VrMediaButton3);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Tuning, ABadStoredPowerEndsTheStepAfterShowingAndStoring) {
  TfoMain& w = Ready();
  Seed("Power", "lots");
  w.VrMatrix1->setText("100.000MHz");
  ForgetCalls();
  Click(w, Button::Up1MHz);
  EXPECT_EQ(w.VrMatrix1->text(), "101.000MHz");
  EXPECT_EQ(Stored("Freq"), "101.000MHz");
  EXPECT_TRUE(Calls().empty());  // SetFrequency is not reached
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], (ErrorReport{BuildProfile.AppTitle, "'lots' is not a valid integer value."}));
  // The program runs on: the next step works once Power converts again.
  Seed("Power", "2");
  Click(w, Button::Up1MHz);
  EXPECT_EQ(Calls(), (CardCalls{"SetFrequency(102000,2)"}));
}

TEST_F(Tuning, PowerLedSwitchesAndRetunesOnlyWhenChecked) {
  Seed("Freq", "95.000MHz");
  TfoMain& w = Ready("9");
  QTest::mouseClick(w.VrCheckLed2, Qt::LeftButton);
  EXPECT_TRUE(w.VrCheckLed2->isChecked());
  EXPECT_EQ(Calls(), (CardCalls{"PowerOn", "SetFrequency(95000,9)"}));
  EXPECT_EQ(TakeWrites(), (Writes{{"Freq", "95.000MHz"}, {"PowerOn", "Yes"}}));
  EXPECT_TRUE(Bus().PowerStageOn());

  ForgetCalls();
  QTest::mouseClick(w.VrCheckLed2, Qt::LeftButton);
  EXPECT_EQ(Calls(), (CardCalls{"PowerOff"}));
  EXPECT_EQ(TakeWrites(), (Writes{{"PowerOn", "No"}}));
  EXPECT_FALSE(Bus().PowerStageOn());
}

TEST_F(Tuning, StereoLedSwitchesWithoutRetuning) {
  TfoMain& w = Ready();
  QTest::mouseClick(w.VrCheckLed1, Qt::LeftButton);
  EXPECT_EQ(Calls(), (CardCalls{"Stereo"}));
  EXPECT_EQ(TakeWrites(), (Writes{{"Stereo", "Yes"}}));
  EXPECT_TRUE(Bus().StereoOn());
  ForgetCalls();
  QTest::mouseClick(w.VrCheckLed1, Qt::LeftButton);
  EXPECT_EQ(Calls(), (CardCalls{"Mono"}));
  EXPECT_EQ(TakeWrites(), (Writes{{"Stereo", "No"}}));
  EXPECT_FALSE(Bus().StereoOn());
}

TEST_F(Tuning, PowerBarKeysStoreAndSendEachNewLevel) {
  struct KeyCase {
    Qt::Key key;
    int position;  // afterwards
    bool changes;
  };
  const KeyCase keys[] = {
      {Qt::Key_Up, 3, true},    {Qt::Key_Up, 6, true},    {Qt::Key_Home, 15, true},
      {Qt::Key_Up, 15, false},  {Qt::Key_Down, 12, true}, {Qt::Key_End, 0, true},
      {Qt::Key_Down, 0, false}, {Qt::Key_End, 0, false},
  };
  Seed("Freq", "95.000MHz");
  TfoMain& w = Ready("0");
  w.VrTrackBar1->setFocus();
  for (const KeyCase& k : keys) {
    SCOPED_TRACE(::testing::Message() << "key " << k.key << " to " << k.position);
    ForgetCalls();
    writes_.clear();
    QTest::keyClick(w.VrTrackBar1, k.key);
    EXPECT_EQ(w.VrTrackBar1->position(), k.position);
    if (k.changes) {
      EXPECT_EQ(writes_, (Writes{{"Power", std::to_string(k.position)}, {"Freq", "95.000MHz"}}));
      EXPECT_EQ(Calls(), (CardCalls{"SetFrequency(95000," + std::to_string(k.position) + ")"}));
    } else {
      EXPECT_TRUE(writes_.empty());
      EXPECT_TRUE(Calls().empty());
    }
  }
  // The transmitter stayed off all along: a new level is sent without switching it on.
  EXPECT_FALSE(Bus().PowerStageOn());
}

TEST_F(Tuning, DraggingTheBarSendsEveryLevelItLandsOn) {
  TfoMain& w = Ready("0");
  TVrTrackBar* bar = w.VrTrackBar1;
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
  for (int y = bar->height() - 2; y >= 1; --y) widget_test::dragTo(*bar, QPoint(bar->width() / 2, y));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 1));
  EXPECT_EQ(bar->position(), 15);
  CardCalls expected;
  Writes powers;
  for (const auto& [name, value] : writes_) {
    if (name == "Power") powers.emplace_back(name, value);
  }
  // Each level once, in order, each stored and sent before the next.
  ASSERT_FALSE(powers.empty());
  int previous = 0;
  for (const auto& [name, value] : powers) {
    const int level = std::stoi(value);
    EXPECT_GT(level, previous);
    previous = level;
    expected.push_back("SetFrequency(100000," + value + ")");
  }
  EXPECT_EQ(previous, 15);
  EXPECT_EQ(Calls(), expected);
}

// The handler goes on to the card past a store that refuses, so that the card has what the
// window shows; the store's failure is reported once, and nothing is stored.
TEST_F(Tuning, AStoreThatCannotBeWrittenIsReportedAfterTheCardTookTheChange) {
  Seed("Freq", "95.000MHz");
  TfoMain& w = Ready("3");
  // From here on the settings file is read-only, as its owner made it: read, never replaced.
  const QByteArray file = qgetenv("XDG_CONFIG_HOME") + "/Velmora/Skyfon ULTRA.ini";
  ASSERT_EQ(chmod(file.constData(), 0444), 0);

  QTest::mouseClick(w.VrCheckLed2, Qt::LeftButton);
  // PowerOn and the retune went out (the LED and the display show both); neither Freq nor
  // PowerOn is stored.
  EXPECT_EQ(Calls(), (CardCalls{"PowerOn", "SetFrequency(95000,3)"}));
  EXPECT_TRUE(writes_.empty());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].title, BuildProfile.AppTitle);
  EXPECT_TRUE(reports_[0].text.startsWith("Failed to")) << reports_[0].text.toStdString();
  EXPECT_TRUE(reports_[0].text.endsWith(".")) << reports_[0].text.toStdString();
  // The program runs on: the LED is usable again.
  QTest::mouseClick(w.VrCheckLed2, Qt::LeftButton);
  EXPECT_FALSE(w.VrCheckLed2->isChecked());
  EXPECT_EQ(reports_.size(), 2u);
}

}  // namespace
}  // namespace skyfon::window_test
