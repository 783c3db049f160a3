// The window's life cycle: FormCreate's open, the first activation's card calls and writes, its
// edge cases and failures, and FormClose.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QComboBox>
#include <QPalette>
#include <QDir>
#include <QFile>
#include <QTest>

#include "hw/build_profile.hpp"
#include "transmitter/skyfon.hpp"
#include "ui/main/unMain.hpp"
#include "ui/settings/settings_store.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrGradient.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrackBar.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"
#include "window_fixture.hpp"

namespace skyfon::window_test {
namespace {

// Picks the expected texts per build year: the 2005 build shows all three decimals, the later ones
// end in a zero.
constexpr bool k2005 = BuildProfile.Year == 2005;
// A stored frequency whose units digit the 2006+ display drops; the synthesizer tunes to
// 100.100 MHz either way (50 kHz steps).
const char* const kStoredFreq = "100.123MHz";
// What the display and the store hold once the stored frequency has gone through a tuning. In the
// builds after 2005, 100.123MHz becomes 100.120MHz, so a row that expects this text differs from
// one in which the stored text is merely put back.
const char* const kNormalFreq = k2005 ? "100.123MHz" : "100.120MHz";
// Open-ended on purpose: Tune appends the level and the closing bracket. 100123 kHz lies between
// the steps 100100 and 100150, and the bus gets 100100.
const std::string kStoredOnBus = "SetFrequency(100100,";

// Builds the expected bus call. The mask mirrors the cut to 8 bits: level 5 stays 5, but -3
// becomes 253, giving "SetFrequency(100100,253)".
std::string Tune(const std::string& busKHzPrefix, int level) {
  return busKHzPrefix + std::to_string(level & 0xFF) + ")";
}

// One row of seeds and what the activation must make of them. The seeds are texts rather than
// numbers or flags, because rows such as "-3" and "yes" test how the text itself is read.
struct ActivationCase {
  const char* name;
  const char* powerOn;
  const char* power;
  const char* stereo;
  // Compared whole and in order, so an extra, missing or swapped call fails the row. The same
  // holds for writes, where a repeated write of an unchanged value counts too.
  CardCalls calls;
  Writes writes;
  // Checked twice: as the text of the matrix and as the Freq left in the store, which must agree
  // at the end.
  const char* display;
  // The frequency part of the tray hint. It is separate from display because the two can differ:
  // in OffLevelZero the hint keeps the 87.500MHz of the last tuning while the display has its
  // stored text back.
  const char* hint;
};
// Parameters print as their case name.
void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter without a second test base. TestWithParam would bring its
// own ::testing::Test beside the one WindowTest already has.
class Activation : public WindowTest, public ::testing::WithParamInterface<ActivationCase> {};

// The seeds must be in the store before the window is created, as the activation reads them from
// there. They do not count as writes: the expected lists hold just what the window stored itself.
TEST_P(Activation, CallsTheCardAndStoresInOrder) {
  const ActivationCase& c = GetParam();
  Seed("Freq", kStoredFreq);
  Seed("PowerOn", c.powerOn);
  Seed("Power", c.power);
  Seed("Stereo", c.stereo);
  TfoMain& w = CreateAndActivate();
  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(writes_, c.writes);
  EXPECT_EQ(w.VrMatrix1->text(), c.display);
  EXPECT_EQ(w.VrTrayIcon2->hint(), QString("Skyfon at ") + c.hint);
  EXPECT_EQ(Stored("Freq"), c.display);
  EXPECT_TRUE(reports_.empty());
}

// Short name for the rows below. It copies kStoredOnBus when the program starts, so it must stay
// below that definition in this same source file.
const std::string F = kStoredOnBus;
// How the rows differ: when on, the power-on and tuning pair runs twice with the raw stored level.
// A level above 0 then adds one more tuning, plus writes of Power and Freq. Level 20 shows the
// order: both pairs carry 20, the added tuning carries 15, and 15 is stored. When off, level 7
// adds a tuning to the stored frequency, so the display ends as the normalised text instead of the
// stored one.
INSTANTIATE_TEST_SUITE_P(
    Window, Activation,
    ::testing::Values(
        ActivationCase{"OnLevelZero", "Yes", "0", "No",
                       {"PowerOn", Tune(F, 0), "PowerOn", Tune(F, 0), "Mono"},
                       {{"Freq", kNormalFreq}, {"PowerOn", "Yes"}, {"Freq", kNormalFreq}},
                       kNormalFreq, kNormalFreq},
        // A level below 0 is cut to its low 8 bits on its way to the card; the bar stays at 0.
        ActivationCase{"OnLevelNegative", "Yes", "-3", "No",
                       {"PowerOn", Tune(F, -3), "PowerOn", Tune(F, -3), "Mono"},
                       {{"Freq", kNormalFreq}, {"PowerOn", "Yes"}, {"Freq", kNormalFreq}},
                       kNormalFreq, kNormalFreq},
        ActivationCase{"OnLevelFiveStereo", "Yes", "5", "Yes",
                       {"PowerOn", Tune(F, 5), "PowerOn", Tune(F, 5), Tune(F, 5), "Stereo",
                        "Stereo"},
                       {{"Freq", kNormalFreq}, {"PowerOn", "Yes"}, {"Freq", kNormalFreq},
                        {"Power", "5"}, {"Freq", kNormalFreq}, {"Stereo", "Yes"}},
                       kNormalFreq, kNormalFreq},
        ActivationCase{"OnLevelTwentyClamped", "Yes", "20", "No",
                       {"PowerOn", Tune(F, 20), "PowerOn", Tune(F, 20), Tune(F, 15), "Mono"},
                       {{"Freq", kNormalFreq}, {"PowerOn", "Yes"}, {"Freq", kNormalFreq},
                        {"Power", "15"}, {"Freq", kNormalFreq}},
                       kNormalFreq, kNormalFreq},
        // Off: tuned to 87.500MHz, then the stored text comes back unchanged.
        ActivationCase{"OffLevelZero", "No", "0", "No",
                       {"PowerOff", "SetFrequency(87500,0)", "Mono"},
                       {{"Freq", "87.500MHz"}, {"Freq", kStoredFreq}},
                       kStoredFreq, "87.500MHz"},
        ActivationCase{"OffLevelSeven", "No", "7", "No",
                       {"PowerOff", "SetFrequency(87500,7)", Tune(F, 7), "Mono"},
                       {{"Freq", "87.500MHz"}, {"Freq", kStoredFreq}, {"Power", "7"},
                        {"Freq", kNormalFreq}},
                       kNormalFreq, kNormalFreq},
        // Only the exact "Yes" is on.
        ActivationCase{"LowerCaseYesIsOff", "yes", "7", "YES",
                       {"PowerOff", "SetFrequency(87500,7)", Tune(F, 7), "Mono"},
                       {{"Freq", "87.500MHz"}, {"Freq", kStoredFreq}, {"Power", "7"},
                        {"Freq", kNormalFreq}},
                       kNormalFreq, kNormalFreq}),
    [](const auto& p) { return std::string(p.param.name); });

// Nothing is seeded here. The first tuning carries level 0 and the second level 2, whereas a
// seeded level, as in OffLevelSeven, appears in both. A change to the first-run power therefore
// shows in the second call, the bar and the stored Power together.
TEST_F(WindowTest, FirstRunStartsFromTheFirstRunValuesWithoutAReport) {
  TfoMain& w = CreateAndActivate();
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(Calls(), (CardCalls{"PowerOff", "SetFrequency(87500,0)", "SetFrequency(100000,2)",
                                "Mono"}));
  EXPECT_EQ(w.VrMatrix1->text(), "100.000MHz");
  EXPECT_EQ(w.VrTrackBar1->position(), 2);
  EXPECT_EQ(w.VrStrEdit1->text(), "AIRWAVES");
  // Expected indices of ComboBox1 to ComboBox6, in the order of the array below; the failure
  // message adds 1 to give the box's number.
  const int selected[] = {1, 0, 4, 1, 1, 1};
  QComboBox* lists[] = {w.ComboBox1, w.ComboBox2, w.ComboBox3,
                        w.ComboBox4, w.ComboBox5, w.ComboBox6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lists[i]->currentIndex(), selected[i]) << i + 1;
  EXPECT_EQ(Stored("Freq"), "100.000MHz");
  EXPECT_EQ(Stored("Power"), "2");
  EXPECT_EQ(Stored("PTY"), "empty");  // selecting from code stores nothing
}

// A system colour of the toolkit's colour table (hand-edited into the store) paints the platform
// palette's colour it stands for; the stored name stays as it was.
TEST_F(WindowTest, SystemColourNamesPaintThePlatformPalettesColours) {
  // The palette belongs to the whole application, so it is kept here and put back below.
  const QPalette saved = QGuiApplication::palette();
  // Starts from a copy, so that the roles not set here keep their colours.
  QPalette platform = saved;
  platform.setColor(QPalette::All, QPalette::Button, QColor(212, 208, 200));
  platform.setColor(QPalette::All, QPalette::ToolTipBase, QColor(255, 255, 225));
  QApplication::setPalette(platform);
  Seed("Color", "clBtnFace");
  Seed("EndColor", "clInfoBk");
  TfoMain& w = CreateAndActivate();
  // Restored before the first assertion: a failing ASSERT leaves the test at once and would hand
  // the changed palette to the tests after it. The checks below still hold because the gradient
  // took its colours during the activation.
  QApplication::setPalette(saved);
  ASSERT_TRUE(reports_.empty());
  EXPECT_EQ(w.VrGradient1->startColor(), QColor(212, 208, 200));
  EXPECT_EQ(w.VrGradient1->endColor(), QColor(255, 255, 225));
  EXPECT_EQ(Stored("Color"), "clBtnFace");
  EXPECT_EQ(Stored("EndColor"), "clInfoBk");
}

// Seeds values that differ from the first-run ones where it can, so that a restored value is not
// mistaken for a default. Power, PowerOn and Freq are left out, which is why the expected writes
// begin with the first-run tuning.
TEST_F(WindowTest, RestoresTheStoredPanelAndOptions) {
  Seed("PS", "RADIO 1");
  Seed("RT", "Hits all day");
  Seed("Color", "clNavy");
  // The hexadecimal form of a colour: FF in the middle byte is green 255, hence QColor(0, 255, 0)
  // below.
  Seed("EndColor", "$0000FF00");
  Seed("Rds", "Yes");
  Seed("ShutDownAtExit", "Yes");
  Seed("PTY", "11");
  // The store holds list positions, not the texts shown. Position 9 is the tenth entry, and as the
  // list starts at 1 and counts in hexadecimal, that entry reads "A". PIA 15 and PIP 255 are the
  // last positions of lists with 16 and 256 entries.
  Seed("PIC", "9");
  Seed("PIA", "15");
  Seed("PIP", "255");
  Seed("TP", "0");
  Seed("MS", "0");
  Seed("MoveToTray", "No");
  TfoMain& w = CreateAndActivate();
  ASSERT_TRUE(reports_.empty());
  EXPECT_EQ(w.VrStrEdit1->text(), "RADIO 1");
  EXPECT_EQ(w.VrStrEdit2->text(), "Hits all day");
  EXPECT_EQ(w.VrGradient1->startColor(), QColor(0, 0, 128));
  EXPECT_EQ(w.VrGradient1->endColor(), QColor(0, 255, 0));
  EXPECT_TRUE(w.VrCheckLed7->isChecked());
  EXPECT_TRUE(w.VrCheckLed3->isChecked());
  EXPECT_FALSE(w.VrCheckLed5->isChecked());
  EXPECT_EQ(w.ComboBox1->currentText(), "Rock music");
  EXPECT_EQ(w.ComboBox2->currentText(), "A");
  EXPECT_EQ(w.ComboBox3->currentText(), "R12");
  EXPECT_EQ(w.ComboBox4->currentText(), "255");
  EXPECT_EQ(w.ComboBox5->currentIndex(), 0);
  EXPECT_EQ(w.ComboBox6->currentIndex(), 0);
  // Restoring is not silent: the texts and the LEDs that turn on are stored again. The colours,
  // the list positions and the "No" of MoveToTray leave no write.
  const Writes expected = {{"Freq", "87.500MHz"}, {"Freq", "100.000MHz"}, {"Power", "2"},
                           {"Freq", "100.000MHz"}, {"PS", "RADIO 1"},     {"RT", "Hits all day"},
                           {"Rds", "Yes"},          {"ShutDownAtExit", "Yes"}};
  EXPECT_EQ(writes_, expected);
  // Entries per list; a stored position is valid from 0 to one less than this.
  const int counts[] = {32, 15, 16, 256, 2, 2};
  QComboBox* lists[] = {w.ComboBox1, w.ComboBox2, w.ComboBox3,
                        w.ComboBox4, w.ComboBox5, w.ComboBox6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lists[i]->count(), counts[i]) << "ComboBox" << i + 1;
}

// ComboBox1 has 32 entries, so 40 lies past its last position, 31, and -1 lies before the first.
// Both convert as integers, so there is no report; contrast the "x" of the CountryCode case, which
// ends the activation.
TEST_F(WindowTest, AnIndexOutsideItsListSelectsNothingAndStaysStored) {
  Seed("PTY", "40");
  Seed("PIC", "-1");
  TfoMain& w = CreateAndActivate();
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(w.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(w.ComboBox2->currentIndex(), -1);
  EXPECT_EQ(w.ComboBox2->currentText(), "ComboBox2");  // the design text stays
  EXPECT_EQ(Stored("PTY"), "40");
}

TEST_F(WindowTest, AnExistingAutostartEntryIsRewrittenWithThisProgram) {
  // XDG_CONFIG_HOME has to be set for this process. If it were not, the path would shrink to
  // "/autostart" at the root of the file system.
  const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile entry(folder + "/Skyfon ULTRA 3.0.desktop");
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/opt/elsewhere/skyfon\n");
  // Closing flushes the entry to disk; the read on the next line goes through the file, not
  // through this object.
  entry.close();
  // Proves that the file has the name and form the store looks for. Without this check, a wrong
  // file name would look like a failure of the activation.
  ASSERT_EQ(settings::ReadAutostart(), "/opt/elsewhere/skyfon");

  TfoMain& w = CreateAndActivate();
  EXPECT_TRUE(w.VrCheckLed4->isChecked());
  EXPECT_EQ(settings::ReadAutostart(), settings::RunningProgramPath());
  // The autostart entry is no value of the store, but its change is recorded in the same list
  // under a name in brackets, here as the last write.
  EXPECT_EQ(writes_.back(), (std::pair<std::string, std::string>{"(autostart)", "on"}));
}

// The counterpart of the test above: the activation refreshes an entry that exists but does not
// create one. "empty" is the answer for a missing entry.
TEST_F(WindowTest, NoAutostartEntryLeavesTheLedOffAndWritesNone) {
  TfoMain& w = CreateAndActivate();
  EXPECT_FALSE(w.VrCheckLed4->isChecked());
  EXPECT_EQ(settings::ReadAutostart(), "empty");
}

TEST_F(WindowTest, MoveToTrayHidesTheWindowAndTheIconBringsItBackWithoutReactivating) {
  Seed("MoveToTray", "Yes");
  Seed("PowerOn", "Yes");
  Seed("Power", "3");
  Seed("Freq", "95.000MHz");
  TfoMain& w = CreateAndActivate();
  // Lets the event loop run, so that the hiding and the icon have taken effect before they are
  // checked.
  QTest::qWait(10);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.VrTrayIcon2->isIconVisible());
  EXPECT_EQ(w.VrTrayIcon2->hint(), "Skyfon at 95.000MHz");
  EXPECT_TRUE(w.VrCheckLed5->isChecked());
  EXPECT_EQ(writes_.back(), (std::pair<std::string, std::string>{"MoveToTray", "Yes"}));

  // Clears both records, so that the empty lists expected below speak for the double click alone.
  ForgetCalls();
  writes_.clear();
  w.VrTrayIcon2->simulateDoubleClick();
  QTest::qWait(10);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
  EXPECT_TRUE(Calls().empty());  // the activation does not run again
  EXPECT_TRUE(writes_.empty());
  // Coming back from the tray does not undo the option.
  EXPECT_EQ(Stored("MoveToTray"), "Yes");
}

TEST_F(WindowTest, MoveToTrayWithoutANotificationAreaOnlyMinimises) {
  // Must come before the window is activated, since it is the activation that chooses between
  // hiding and minimising.
  TVrTrayIcon::setTrayAvailableForTesting(false);
  Seed("MoveToTray", "Yes");
  TfoMain& w = CreateAndActivate();
  QTest::qWait(10);
  // Qt counts a minimised window as visible, so both checks hold together. They tell this state
  // from the hidden one, from which no icon could bring the window back.
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
  EXPECT_TRUE(w.VrCheckLed5->isChecked());
}

// Hiding, showing and activating the window again brings new show and activation events. They must
// not repeat the card calls or the writes.
TEST_F(WindowTest, TheActivationRunsOncePerRun) {
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  writes_.clear();
  w.hide();
  w.show();
  w.activateWindow();
  QTest::qWait(20);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(writes_.empty());
}

// A stored text that does not convert ends the activation at its step, with one report.
struct FailureCase {
  const char* name;
  // Seeded in this order; names left out start from their first-run values. That is why the Colour
  // case, without a Freq, expects 100.000MHz to be put back.
  std::vector<std::pair<std::string, std::string>> seeds;
  // The whole stored text as the report quotes it, not just the character that does not fit: "1x",
  // not "x".
  const char* offending;
  CardCalls calls;
  Writes writes;
  // Needs exactly six numbers, as the test indexes it from 0 to 5 without checking its size. A 0
  // means that the list was not yet filled when the activation ended.
  std::vector<int> listCounts;  // entries of ComboBox1..6 afterwards
};
// Parameters print as their case name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ActivationFailure : public WindowTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ActivationFailure, EndsAtItsStep) {
  const FailureCase& c = GetParam();
  for (const auto& [name, value] : c.seeds) Seed(name, value);
  TfoMain& w = CreateAndActivate();
  // An ASSERT, because the next lines read reports_[0], which must exist.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].title, BuildProfile.AppTitle);
  // The wording is the same for each kind of value, even for a colour name.
  EXPECT_EQ(reports_[0].text, QString("'%1' is not a valid integer value.").arg(c.offending));
  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(writes_, c.writes);
  QComboBox* lists[] = {w.ComboBox1, w.ComboBox2, w.ComboBox3,
                        w.ComboBox4, w.ComboBox5, w.ComboBox6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lists[i]->count(), c.listCounts[i]) << i + 1;
  // Later steps did not run: the tray LED stays as designed.
  EXPECT_FALSE(w.VrCheckLed5->isChecked());
}

// The expected calls show how far each case got. Colour ends before the "Mono" call, CountryCode
// after it. CountryCode leaves the counts 32 and 15: the second list is filled before its position
// is read, so the failure leaves it full but without a selection, and lists 3 to 6 stay empty.
// Power "0" in the last two rows avoids the extra tuning of a higher level.
INSTANTIATE_TEST_SUITE_P(
    Window, ActivationFailure,
    ::testing::Values(
        // The Power LED's handler, raised by step 4, fails at its power read: the whole
        // activation ends there (no second PowerOn), PowerOn is not stored.
        FailureCase{"HandlerOfAStep",
                    {{"PowerOn", "Yes"}, {"Power", "abc"}, {"Freq", "95.000MHz"}},
                    "abc",
                    {"PowerOn"},
                    {{"Freq", "95.000MHz"}},
                    {0, 0, 0, 0, 0, 0}},
        // Off: the tuning to 87.500MHz fails; the stored frequency is still put back.
        FailureCase{"TuningWhileOff",
                    {{"PowerOn", "No"}, {"Power", "1x"}, {"Freq", "95.000MHz"}},
                    "1x",
                    {"PowerOff"},
                    {{"Freq", "87.500MHz"}, {"Freq", "95.000MHz"}},
                    {0, 0, 0, 0, 0, 0}},
        FailureCase{"Colour",
                    {{"Color", "clPuce"}, {"Power", "0"}},
                    "clPuce",
                    {"PowerOff", "SetFrequency(87500,0)"},
                    {{"Freq", "87.500MHz"}, {"Freq", "100.000MHz"}},
                    {0, 0, 0, 0, 0, 0}},
        FailureCase{"CountryCode",
                    {{"PIC", "x"}, {"Power", "0"}},
                    "x",
                    {"PowerOff", "SetFrequency(87500,0)", "Mono"},
                    {{"Freq", "87.500MHz"}, {"Freq", "100.000MHz"}},
                    {32, 15, 0, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// There is no rollback. The panel text, the frequency and the first list, restored before PIC is
// read, keep their values.
TEST_F(WindowTest, AFailedStepKeepsWhatEarlierStepsDid) {
  Seed("PIC", "x");
  Seed("PTY", "11");
  Seed("PS", "EARLIER");
  TfoMain& w = CreateAndActivate();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(w.VrStrEdit1->text(), "EARLIER");
  EXPECT_EQ(w.ComboBox1->currentIndex(), 11);
  EXPECT_EQ(w.ComboBox2->currentIndex(), -1);
  EXPECT_EQ(Stored("Freq"), "100.000MHz");
}

TEST_F(WindowTest, ClosingWithTheShutDownLedSwitchesOffFirst) {
  Seed("ShutDownAtExit", "Yes");
  Seed("PowerOn", "Yes");
  Seed("Power", "4");
  TfoMain& w = CreateAndActivate();
  // Makes sure that the transmitter is on first; otherwise the check that it is off after closing
  // would prove nothing.
  ASSERT_TRUE(Bus().PowerStageOn());
  ForgetCalls();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(Calls(), (CardCalls{"PowerOff"}));
  EXPECT_FALSE(Bus().PowerStageOn());
  // The window object outlives close(), so it can still be asked for its card, which is gone by
  // then.
  EXPECT_EQ(w.Card(), nullptr);
}

// The same start without the shut-down option: the card object is released here too, but no call
// goes out, so the power stage keeps its state after the window has closed.
TEST_F(WindowTest, ClosingWithoutTheShutDownLedLeavesTheTransmitterRunning) {
  Seed("PowerOn", "Yes");
  Seed("Power", "4");
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Bus().PowerStageOn());
  EXPECT_EQ(w.Card(), nullptr);
}

// PowerOn is not seeded, so the transmitter was off all along. PowerOff is sent even so: the close
// depends on the LED, not on the present state of the card.
TEST_F(WindowTest, ClosingFromTheTrayRunsTheCloseSequence) {
  Seed("ShutDownAtExit", "Yes");
  Seed("MoveToTray", "Yes");
  TfoMain& w = CreateAndActivate();
  QTest::qWait(10);
  ASSERT_FALSE(w.isVisible());
  ForgetCalls();
  EXPECT_TRUE(w.close());
  EXPECT_EQ(Calls(), (CardCalls{"PowerOff"}));
  EXPECT_EQ(w.Card(), nullptr);
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
}

// Hands the fixture "absent", with which the open in FormCreate fails.
class WindowWithoutCard : public WindowTest {
 protected:
  WindowWithoutCard() : WindowTest("absent") {}
};

TEST_F(WindowWithoutCard, ReportsTheFailedOpenOnceThenRunsTheWholeActivation) {
  Seed("MoveToTray", "Yes");
  // Creates without activating, so that the report of the open can be checked before the
  // activation could add its own.
  TfoMain& w = Create();
  ASSERT_EQ(reports_.size(), 1u);
  // A failed open still leaves a card object, closed but able to give its last error. The report
  // below is compared with that text.
  ASSERT_NE(w.Card(), nullptr);
  EXPECT_FALSE(w.Card()->IsOpen());
  EXPECT_FALSE(w.Card()->LastError().empty());
  EXPECT_EQ(reports_[0].title, "Error");
  // What helps on this system: the kit's driver on Windows; on Linux, where there is no driver
  // to reinstall, the card list, the udev rule's group and the simulated card.
#ifdef _WIN32
  const QString help = QStringLiteral(
      "Try to move Skyfon to another PCI slot or reinstall the driver.");
#else
  const QString help = QStringLiteral(
      "Start this program with --list-cards to see which card it finds and why it cannot open "
      "it. To use the card, your user must be a member of the group skyfon, to which the udev "
      "rule gives the card (log in again after joining it). To try the program without the "
      "card, start it with SKYFON_DRIVER=sim.");
#endif
  EXPECT_EQ(reports_[0].text, "Unable to open Skyfon card. " + help + " Last reported error: " +
                                  QString::fromStdString(w.Card()->LastError()));
  // Goes on to the activation; the count staying at 1 shows that neither a second open nor a
  // tuning without a card adds a report.
  CreateAndActivate();
  EXPECT_EQ(reports_.size(), 1u);
  // The last step ran.
  EXPECT_TRUE(w.VrCheckLed5->isChecked());
  // The power level is stored although no card took it: the settings do not depend on the
  // hardware.
  EXPECT_EQ(Stored("Power"), "2");
  EXPECT_TRUE(w.close());
}

}  // namespace
}  // namespace skyfon::window_test
