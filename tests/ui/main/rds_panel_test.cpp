// The RDS panel: its lists and fields as stored settings, and "Update RDS" on the simulated
// card's encoder of this build, with its captions and counted pauses.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "hw/build_profile.hpp"
#include "hw/busy_wait.hpp"
#include "ui/main/unMain.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "window_fixture.hpp"

namespace skyfon::window_test {
namespace {

constexpr bool k2005 = BuildProfile.Year == 2005;
const std::string kRt64 = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789ABCDEFGHIJKLMNOPQR";

// Notes the button's caption at each pause of the update, and how many frames the card had seen.
class PauseRecorder : public busy::Observer {
 public:
  PauseRecorder(const QPushButton* button, const sim::AuxBus& bus)
      : button_(button), bus_(bus), previous_(busy::SetObserver(this)) {}
  ~PauseRecorder() override { busy::SetObserver(previous_); }
  PauseRecorder(const PauseRecorder&) = delete;
  PauseRecorder& operator=(const PauseRecorder&) = delete;

  void OnBusyWait(busy::Kind kind, std::uint32_t count) override {
    if (kind != busy::Kind::CountDown) return;
    captions.push_back(button_->text().toStdString());
    counts.push_back(count);
    framesBefore.push_back(bus_.Frames().size());
  }

  std::vector<std::string> captions;
  std::vector<std::uint32_t> counts;
  std::vector<std::size_t> framesBefore;

 private:
  const QPushButton* button_;
  const sim::AuxBus& bus_;
  busy::Observer* previous_;
};

#if SKYFON_PROFILE != 2005
struct Rds2006Frame {
  std::string name, value;
};

// Splits 0xAC 0x00 name 0x01 value 0x02.
Rds2006Frame Split(const sim::I2cFrame& f) {
  const std::string bytes(f.bytes.begin(), f.bytes.end());
  const auto sep = bytes.find('\x01', 2);
  return {bytes.substr(2, sep - 2), bytes.substr(sep + 1, bytes.size() - sep - 2)};
}
#endif

class RdsPanel : public WindowTest {
 protected:
  TfoMain& Ready() {
    TfoMain& w = CreateAndActivate();
    ForgetCalls();
    writes_.clear();
    return w;
  }
  // What the toolkit does when the user picks an entry from the drop-down.
  static void Pick(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  std::vector<sim::I2cFrame> EncoderFrames() {
    return Bus().FramesTo(k2005 ? 0xA0 : 0xAC);
  }
  std::vector<std::vector<std::uint8_t>> EncoderBytes() {
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const sim::I2cFrame& f : EncoderFrames()) bytes.push_back(f.bytes);
    return bytes;
  }
};

TEST_F(RdsPanel, PicksAreStoredAsIndexes) {
  struct PickCase {
    int list;
    const char* entry;
    const char* setting;
    const char* stored;
  };
  const PickCase cases[] = {
      {1, "Rock music", "PTY", "11"}, {1, "Alarm", "PTY", "31"}, {2, "A", "PIC", "9"},
      {2, "1", "PIC", "0"},           {3, "R12", "PIA", "15"},   {3, "L", "PIA", "0"},
      {4, "255", "PIP", "255"},       {5, "0", "TP", "0"},       {6, "1", "MS", "1"},
  };
  TfoMain& w = Ready();
  QComboBox* lists[] = {nullptr, w.ComboBox1, w.ComboBox2, w.ComboBox3,
                        w.ComboBox4, w.ComboBox5, w.ComboBox6};
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.entry);
    writes_.clear();
    QComboBox* list = lists[c.list];
    Pick(list, list->findText(c.entry));
    EXPECT_EQ(writes_, (Writes{{c.setting, c.stored}}));
  }
  EXPECT_TRUE(EncoderFrames().empty());  // a change of the panel sends nothing
}

TEST_F(RdsPanel, TypingInAnEditableListStoresTheEntryItSelects) {
  TfoMain& w = Ready();
  QLineEdit* edit = w.ComboBox2->lineEdit();
  edit->selectAll();
  QTest::keyClicks(edit, "B");
  EXPECT_EQ(w.ComboBox2->currentIndex(), 10);
  EXPECT_EQ(Stored("PIC"), "10");
  QTest::keyClicks(edit, "Z");  // "BZ" is no entry
  EXPECT_EQ(w.ComboBox2->currentIndex(), -1);
  EXPECT_EQ(edit->text(), "BZ");
  EXPECT_EQ(Stored("PIC"), "-1");
  EXPECT_EQ(writes_, (Writes{{"PIC", "10"}, {"PIC", "-1"}}));
}

TEST_F(RdsPanel, EveryKeystrokeInPsIsStoredUpToEightCharacters) {
  TfoMain& w = Ready();
  w.VrStrEdit1->selectAll();
  QTest::keyClicks(w.VrStrEdit1, "NEWS12345");
  EXPECT_EQ(w.VrStrEdit1->text(), "NEWS1234");
  const Writes expected = {{"PS", "N"},     {"PS", "NE"},     {"PS", "NEW"},     {"PS", "NEWS"},
                           {"PS", "NEWS1"}, {"PS", "NEWS12"}, {"PS", "NEWS123"}, {"PS", "NEWS1234"}};
  EXPECT_EQ(writes_, expected);
}

TEST_F(RdsPanel, StartingSendsNothingToTheEncoder) {
  Seed("PS", "STATION");
  Seed("PTY", "5");
  Seed("Rds", "Yes");
  CreateAndActivate();
  EXPECT_TRUE(Bus().FramesTo(0xA0).empty());
  EXPECT_TRUE(Bus().FramesTo(0xAC).empty());
}

TEST_F(RdsPanel, UpdateSendsTheBuildsSequence) {
  Seed("PS", "AIRWAVES");
  Seed("RT", kRt64);
  Seed("PTY", "11");
  Seed("PIC", "9");
  Seed("PIA", "3");
  Seed("PIP", "200");
  Seed("TP", "1");
  Seed("MS", "0");
  TfoMain& w = Ready();
  PauseRecorder pauses(w.Button1, Bus());
  w.Button1->click();
  EXPECT_EQ(w.Button1->text(), "Update RDS");
  EXPECT_TRUE(Bus().FramesTo(k2005 ? 0xAC : 0xA0).empty());  // never the other encoder
  const auto frames = EncoderFrames();

#if SKYFON_PROFILE == 2005
  ASSERT_EQ(frames.size(), 83u);
  std::vector<std::string> captions = {"11", "1", "0", "0", "9", "200", "1", "0", "1", "1", "11"};
  const std::uint8_t header[] = {11, 1, 0, 0, 10, 200, 1, 0, 1, 1, 11};
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(frames[i].bytes, (std::vector<std::uint8_t>{0xA0, 0, static_cast<std::uint8_t>(4 + i),
                                                          header[i]}));
  }
  const std::string ps = "AIRWAVES";
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(frames[11 + k].bytes,
              (std::vector<std::uint8_t>{0xA0, 0, static_cast<std::uint8_t>(16 + k),
                                         static_cast<std::uint8_t>(ps[k])}));
    captions.push_back(ps.substr(k, 1));
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(frames[19 + k].bytes,
              (std::vector<std::uint8_t>{0xA0, static_cast<std::uint8_t>(1 + k / 32),
                                         static_cast<std::uint8_t>(k % 32),
                                         static_cast<std::uint8_t>(kRt64[k])}));
    captions.push_back(kRt64.substr(k, 1));
  }
  EXPECT_EQ(Bus().RdsMemoryEncoder().At(0, 15), std::nullopt);  // never written
  EXPECT_EQ(Bus().RdsMemoryEncoder().At(0, 3), std::nullopt);
  EXPECT_EQ(pauses.captions, captions);
  ASSERT_EQ(pauses.counts.size(), 83u);
  for (std::size_t i = 0; i < 83; ++i) {
    EXPECT_EQ(pauses.counts[i], 20000000u);
    EXPECT_EQ(pauses.framesBefore[i], i + 1);  // a pause after each write
  }
#else
  ASSERT_EQ(frames.size(), 92u);
  std::vector<std::string> names, captions = {"Update RDS"};
  names.push_back("PS00");
  for (int n = 1; n <= 39; ++n) {
    names.push_back((n < 10 ? "PS0" : "PS") + std::to_string(n));
    captions.push_back(names.back());
  }
  names.push_back("PD00");
  for (int n = 1; n <= 39; ++n) {
    names.push_back((n < 10 ? "PD0" : "PD") + std::to_string(n));
    captions.push_back(names.back());
  }
  for (const char* n : {"PTY", "TP", "TA", "MS", "CCEA", "PREF", "DID0", "DID1", "DID2", "DID3",
                        "AF1", "RT"}) {
    names.push_back(n);
  }
  for (const char* c : {"PTY", "TP", "TA", "MS", "9", "200", "1", "0", "1", "1", "AF", "RT"}) {
    captions.push_back(c);
  }
  std::vector<std::string> sentNames;
  for (const auto& f : frames) sentNames.push_back(Split(f).name);
  EXPECT_EQ(sentNames, names);
  struct Value {
    int order;
    std::string value;
  };
  const Value values[] = {{1, "AIRWAVES"}, {2, "Hello   "}, {10, "Hello   "}, {11, "Hello"},
                          {40, "Hello"},   {41, "5"},        {42, "0"},        {80, "0"},
                          {81, "11"},      {82, "1"},        {83, "0"},        {84, "0"},
                          {85, "9"},       {86, "200"},      {87, "1"},        {88, "0"},
                          {89, "1"},       {90, "1"},        {91, "G"},        {92, kRt64}};
  for (const Value& v : values) EXPECT_EQ(Split(frames[v.order - 1]).value, v.value) << v.order;
  EXPECT_EQ(pauses.captions, captions);
  ASSERT_EQ(pauses.counts.size(), 91u);
  for (std::size_t i = 0; i < 91; ++i) {
    EXPECT_EQ(pauses.counts[i], 20000u);
    EXPECT_EQ(pauses.framesBefore[i], i < 40 ? i + 1 : i + 2) << i;  // none after PD00
  }
#endif
}

// Tab from the last list reaches "Update RDS"; Enter (either key) then sends the same frames as a
// click, once per press, and Space still works as on any push button.
TEST_F(RdsPanel, EnterOnTheFocusedUpdateButtonSendsTheUpdate) {
  Seed("PS", "AIRWAVES");
  Seed("PTY", "11");
  TfoMain& w = Ready();
  Bus().ClearRecorded();
  w.Button1->click();
  const auto clicked = EncoderBytes();
  ASSERT_FALSE(clicked.empty());

  w.ComboBox6->lineEdit()->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w.ComboBox6->lineEdit(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), w.Button1);
  struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  for (const KeyCase& k : {KeyCase{Qt::Key_Return, Qt::NoModifier},
                           KeyCase{Qt::Key_Enter, Qt::KeypadModifier},
                           KeyCase{Qt::Key_Space, Qt::NoModifier}}) {
    SCOPED_TRACE(k.key);
    Bus().ClearRecorded();
    QTest::keyClick(w.Button1, k.key, k.modifiers);
    EXPECT_EQ(EncoderBytes(), clicked);
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RdsPanel, NoSelectionGoesOutAsMinusOne) {
  Seed("PTY", "40");
  Seed("PIC", "-1");
  Seed("PIP", "300");
  Seed("TP", "2");
  Seed("MS", "-7");
  TfoMain& w = Ready();
  w.Button1->click();
#if SKYFON_PROFILE == 2005
  const auto& enc = Bus().RdsMemoryEncoder();
  for (int offset : {4, 5, 7, 9, 14}) EXPECT_EQ(enc.At(0, offset), 0xFF) << offset;
  EXPECT_EQ(enc.At(0, 8), 0x00);  // the country code gets 1 added
#else
  const auto& enc = Bus().RdsCommandEncoder();
  for (const char* name : {"PTY", "TP", "MS", "CCEA", "PREF"}) EXPECT_EQ(enc.Value(name), "-1") << name;
#endif
}

struct TextCase {
  const char* name;
  std::string ps, rt;
  std::vector<std::uint8_t> ps2005;      // bank 0, offsets 16..23
  std::vector<std::uint8_t> rtHead2005;  // bank 1, offsets 0..3
};
// Parameters print as their case name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RdsTexts : public RdsPanel, public ::testing::WithParamInterface<TextCase> {};

TEST_P(RdsTexts, GoOutAsTheEncoderTakesThem) {
  const TextCase& c = GetParam();
  Seed("PS", c.ps);
  Seed("RT", c.rt);
  TfoMain& w = Ready();
  EXPECT_EQ(w.VrStrEdit1->text().toStdString(), c.ps);  // loaded whole
  PauseRecorder pauses(w.Button1, Bus());
  w.Button1->click();
#if SKYFON_PROFILE == 2005
  const auto& enc = Bus().RdsMemoryEncoder();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(enc.At(0, 16 + k), c.ps2005[k]) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(enc.At(1, k), c.rtHead2005[k]) << k;
  // The caption shows each character as the field holds it, and nothing past the text.
  EXPECT_EQ(QString::fromStdString(pauses.captions[11]), w.VrStrEdit1->text().left(1));
  EXPECT_EQ(QString::fromStdString(pauses.captions[18]), w.VrStrEdit1->text().mid(7, 1));
#else
  const auto& enc = Bus().RdsCommandEncoder();
  std::string ps(c.ps2005.begin(), c.ps2005.end());
  ps = ps.substr(0, ps.find('\0'));
  if (c.ps.size() > 8) ps = c.ps;  // sent whole
  EXPECT_EQ(enc.Value("PS00"), ps);
  std::string rt(c.rtHead2005.begin(), c.rtHead2005.end());
  EXPECT_EQ(enc.Value("RT"), rt.substr(0, rt.find('\0')));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Window, RdsTexts,
    ::testing::Values(
        // A stored PS longer than its field: loaded whole, cut by the 2005 update only.
        TextCase{"Long", "LONGER THAN 8", "Hi", {'L', 'O', 'N', 'G', 'E', 'R', ' ', 'T'},
                 {'H', 'i', 0, 0}},
        // Short texts are followed by zeros.
        TextCase{"Short", "AB", "", {'A', 'B', 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        // Characters beyond ASCII as their 8-bit codes.
        TextCase{"Accents", "Caf\xC3\xA9\xE2\x82\xAC", "\xC3\xBC",
                 {'C', 'a', 'f', 0xE9, 0x80, 0, 0, 0}, {0xFC, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// Texts longer than the toolkit's default limit of an edit (32767 characters) load whole, and
// what the edits' handlers store back during the activation is the whole text.
TEST_F(RdsPanel, StoredTextsOfAnyLengthLoadWholeAndAreNotRewritten) {
  const std::string ps(40000, 'P');
  const std::string rt(32768, 'R');
  Seed("PS", ps);
  Seed("RT", rt);
  TfoMain& w = CreateAndActivate();
  EXPECT_EQ(w.VrStrEdit1->text().size(), static_cast<qsizetype>(ps.size()));
  EXPECT_EQ(w.VrStrEdit2->text().size(), static_cast<qsizetype>(rt.size()));
  EXPECT_EQ(Stored("PS"), ps);
  EXPECT_EQ(Stored("RT"), rt);
  for (const auto& [name, value] : writes_) {
    if (name == "PS") {
      EXPECT_EQ(value.size(), ps.size());
    } else if (name == "RT") {
      EXPECT_EQ(value.size(), rt.size());
    }
  }
}

TEST_F(RdsPanel, TheRdsLedIsStoredAndChangesNothingInTheUpdate) {
  TfoMain& w = Ready();
  w.Button1->click();
  const auto withLedOff = Bus().FrameBytes();
  ForgetCalls();
  QTest::mouseClick(w.VrCheckLed7, Qt::LeftButton);
  EXPECT_TRUE(w.VrCheckLed7->isChecked());
  EXPECT_EQ(writes_, (Writes{{"Rds", "Yes"}}));
  EXPECT_TRUE(Bus().Frames().empty());
  w.Button1->click();
  EXPECT_EQ(Bus().FrameBytes(), withLedOff);
}

}  // namespace
}  // namespace skyfon::window_test
