// The encoder port's commands on the window (offscreen, simulated card): each element through its
// control to the store and, alone, to the card; what is refused changes nothing; values that
// arrive while a live update is being sent replace the ones still waiting, so the card ends with
// the newest value whole. And the port's own rate limit: what comes too fast waits, the newest
// value of an element replacing an older one, and every line is answered in its order.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ui/main/window_fixture.hpp"
#include "ui/inputs/encoder_port.hpp"
#include "ui/main/encoder_link.hpp"
#include "ui/widgets/TVrStrEdit.hpp"

#include <QComboBox>

namespace skyfon::window_test {
namespace {

using skyfon::inputs::LineReply;
using skyfon::inputs::StationCommand;
using Element = StationCommand::Element;

constexpr bool k2005 = SKYFON_PROFILE == 2005;

std::string Hex(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// What the encoder gets for a PS or RT text alone: 2005 every position of its field (zeros past
// the text), 2006+ one command with the text.
CardCalls TextFrames(Element e, const std::string& text) {
  CardCalls out;
  if (k2005) {
    const bool ps = e == Element::Ps;
    const unsigned length = ps ? 8 : 64;
    for (unsigned k = 0; k < length; ++k) {
      const unsigned v = k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
      const unsigned bank = ps ? 0 : (k < 32 ? 1 : 2);
      const unsigned offset = ps ? 16 + k : k % 32;
      out.push_back("i2c A0 " + Hex(bank) + " " + Hex(offset) + " " + Hex(v));
    }
  } else {
    std::string line = e == Element::Ps ? "i2c AC 00 50 53 30 30 01" : "i2c AC 00 52 54 01";
    for (const char c : text) line += " " + Hex(static_cast<unsigned char>(c));
    out.push_back(line + " 02");
  }
  return out;
}

class EncoderLink : public WindowTest {
 protected:
  // Runs the event loop until the live frames are all sent.
  void Drain(TfoMain& w) {
    QElapsedTimer bound;
    bound.start();
    while (w.LiveUpdatePending() && bound.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_FALSE(w.LiveUpdatePending()) << "the live frames never went out";
  }
};

struct TakenCase {
  const char* name;
  StationCommand command;
  Writes writes;     // what the store is given, in order
  CardCalls frames;  // what the card gets
};

StationCommand Cmd(Element e, std::uint16_t value, const char* text = "") {
  return {e, QString::fromUtf8(text), value};
}

std::vector<TakenCase> TakenCases() {
  return {
      {"Ps", Cmd(Element::Ps, 0, "RADIO 1"), {{"PS", "RADIO 1"}}, TextFrames(Element::Ps, "RADIO 1")},
      {"Rt", Cmd(Element::Rt, 0, "Now: Song"), {{"RT", "Now: Song"}},
       TextFrames(Element::Rt, "Now: Song")},
      // Programme type 11, Rock music: 2005 both of its positions.
      {"Pty", Cmd(Element::Pty, 11), {{"PTY", "11"}},
       k2005 ? CardCalls{"i2c A0 00 04 0B", "i2c A0 00 0E 0B"} : CardCalls{"i2c AC 00 50 54 59 01 31 31 02"}},
      {"Tp", Cmd(Element::Tp, 1), {{"TP", "1"}},
       k2005 ? CardCalls{"i2c A0 00 05 01"} : CardCalls{"i2c AC 00 54 50 01 31 02"}},
      {"MsSpeech", Cmd(Element::Ms, 0), {{"MS", "0"}},
       k2005 ? CardCalls{"i2c A0 00 07 00"} : CardCalls{"i2c AC 00 4D 53 01 30 02"}},
      // PI C201: country code C (its list's entry 11), area coverage 2 (N), reference 1. The
      // 2005 encoder takes the country code's digit, the 2006+ one the list's index.
      {"Pi", Cmd(Element::Pi, 0xC201), {{"PIC", "11"}, {"PIA", "2"}, {"PIP", "1"}},
       k2005 ? CardCalls{"i2c A0 00 08 0C", "i2c A0 00 09 01"}
             : CardCalls{"i2c AC 00 43 43 45 41 01 31 31 02", "i2c AC 00 50 52 45 46 01 31 02"}},
      {"PiHighestParts", Cmd(Element::Pi, 0xFFFF), {{"PIC", "14"}, {"PIA", "15"}, {"PIP", "255"}},
       k2005 ? CardCalls{"i2c A0 00 08 0F", "i2c A0 00 09 FF"}
             : CardCalls{"i2c AC 00 43 43 45 41 01 31 34 02", "i2c AC 00 50 52 45 46 01 32 35 35 02"}},
      // The station never raises TA: TA 0 is what it sends anyway.
      {"TaOff", Cmd(Element::Ta, 0), {}, {}},
  };
}

TEST_F(EncoderLink, EachElementGoesThroughItsControlToTheStoreAndAloneToTheCard) {
  TfoMain& w = CreateAndActivate();
  for (const TakenCase& c : TakenCases()) {
    SCOPED_TRACE(c.name);
    Drain(w);
    ForgetCalls();
    TakeWrites();
    EXPECT_EQ(TEncoderLink::Apply(w, c.command), LineReply::Done);
    EXPECT_EQ(TakeWrites(), c.writes);
    // Nothing is sent inside the call: the frames go out from the event loop.
    EXPECT_TRUE(Calls().empty());
    Drain(w);
    EXPECT_EQ(Calls(), c.frames);
  }
  EXPECT_EQ(w.VrStrEdit1->text(), QStringLiteral("RADIO 1"));
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("Now: Song"));
  EXPECT_EQ(w.ComboBox1->currentText(), QStringLiteral("Rock music"));
  EXPECT_EQ(w.ComboBox2->currentText(), QStringLiteral("F"));
  EXPECT_EQ(w.ComboBox3->currentText(), QStringLiteral("R12"));
  EXPECT_EQ(w.ComboBox4->currentText(), QStringLiteral("255"));
  EXPECT_EQ(Stored("PTY"), "11");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(EncoderLink, ARefusedCommandChangesNothing) {
  const StationCommand refused[] = {
      Cmd(Element::Ta, 1),                         // no traffic announcement
      Cmd(Element::Pi, 0x0201),                    // country code 0: no entry in its list
      Cmd(Element::Ps, 0, "NINE CHRS"),            // longer than the field
      Cmd(Element::Rt, 0, std::string(65, 'x').c_str()),
      Cmd(Element::Ps, 0, "\xE6\x97\xA5\xE6\x9C\xAC"),  // characters the card cannot carry
      Cmd(Element::Rt, 0, "a\tb"),                 // a control character
      Cmd(Element::Pty, 32),                       // beyond the list
      Cmd(Element::Tp, 2),
      Cmd(Element::Ms, 7),
  };
  Seed("PS", "KEEP");
  Seed("PTY", "3");
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  TakeWrites();
  for (const StationCommand& c : refused) {
    SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.value));
    EXPECT_TRUE(TEncoderLink::Refusal(w, c).has_value());
    EXPECT_EQ(TEncoderLink::Apply(w, c), LineReply::Invalid);
    EXPECT_FALSE(w.LiveUpdatePending());
  }
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(w.VrStrEdit1->text(), QStringLiteral("KEEP"));
  EXPECT_EQ(w.ComboBox1->currentIndex(), 3);
}

// A value that waits for its turn is answered at once with no more than will be done with it:
// while the store refuses the window's writes, each element a handler stores is done in part
// ('/'); TA, which nothing stores, is done; what the window refuses is refused.
TEST_F(EncoderLink, AWaitingValueIsAnsweredAsTheStoreWillTakeIt) {
  TfoMain& w = CreateAndActivate();
  const StationCommand stored[] = {Cmd(Element::Ps, 0, "NEXT"), Cmd(Element::Rt, 0, "Next song"),
                                   Cmd(Element::Pty, 5),        Cmd(Element::Tp, 0),
                                   Cmd(Element::Ms, 0),         Cmd(Element::Pi, 0xD3C2)};
  for (const StationCommand& c : stored) {
    EXPECT_EQ(TEncoderLink::Foreseen(w, c), LineReply::Done) << static_cast<int>(c.element);
  }
  const QByteArray file = qgetenv("XDG_CONFIG_HOME") + "/Velmora/Skyfon ULTRA.ini";
  ASSERT_EQ(chmod(file.constData(), 0444), 0);
  EXPECT_EQ(TEncoderLink::Apply(w, Cmd(Element::Ps, 0, "FIRST")), LineReply::Partly);
  for (const StationCommand& c : stored) {
    EXPECT_EQ(TEncoderLink::Foreseen(w, c), LineReply::Partly) << static_cast<int>(c.element);
  }
  EXPECT_EQ(TEncoderLink::Foreseen(w, Cmd(Element::Ta, 0)), LineReply::Done);
  EXPECT_EQ(TEncoderLink::Foreseen(w, Cmd(Element::Ta, 1)), LineReply::Invalid);
  EXPECT_EQ(TEncoderLink::Foreseen(w, Cmd(Element::Ps, 0, "NINE CHRS")), LineReply::Invalid);
  // Once the store takes a write again, so are the values that wait.
  ASSERT_EQ(chmod(file.constData(), 0644), 0);
  EXPECT_EQ(TEncoderLink::Apply(w, Cmd(Element::Ps, 0, "SECOND")), LineReply::Done);
  for (const StationCommand& c : stored) {
    EXPECT_EQ(TEncoderLink::Foreseen(w, c), LineReply::Done) << static_cast<int>(c.element);
  }
}

// A value that comes while the frames of an older one of the same element still wait replaces
// them; frames of other elements keep their turn. On the 2005 card a PS half sent is sent again
// whole with the new text, so the card ends with the new PS in all eight positions.
TEST_F(EncoderLink, NewerValuesReplaceTheWaitingFramesOfTheirElementAndNeverLeaveOneHalfSent) {
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  ASSERT_EQ(TEncoderLink::Apply(w, Cmd(Element::Ps, 0, "FIRST")), LineReply::Done);
  ASSERT_EQ(TEncoderLink::Apply(w, Cmd(Element::Pty, 5)), LineReply::Done);
  std::size_t sentOfFirst = 0;
  if (k2005) {
    // Three positions of the first PS out, five still waiting.
    QElapsedTimer bound;
    bound.start();
    while (Calls().size() < 3 && bound.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    sentOfFirst = Calls().size();
    ASSERT_EQ(sentOfFirst, 3u);
  }
  ASSERT_EQ(TEncoderLink::Apply(w, Cmd(Element::Ps, 0, "SECOND")), LineReply::Done);
  Drain(w);

  const CardCalls first = TextFrames(Element::Ps, "FIRST");
  CardCalls want(first.begin(), first.begin() + static_cast<long>(sentOfFirst));
  for (const std::string& f : k2005 ? CardCalls{"i2c A0 00 04 05", "i2c A0 00 0E 05"}
                                    : CardCalls{"i2c AC 00 50 54 59 01 35 02"}) {
    want.push_back(f);
  }
  for (const std::string& f : TextFrames(Element::Ps, "SECOND")) want.push_back(f);
  EXPECT_EQ(Calls(), want);
  EXPECT_EQ(Stored("PS"), "SECOND");
}

// ---------------------------------------------------------------------------------------------
// The port's rate limit, with a real client on the loopback address.

TEST(EncoderPortRate, TooFastWaitsTheNewestGoodValueOfAnElementWinsAndEveryLineIsAnsweredInOrder) {
  skyfon::inputs::TEncoderPort::Limits limits;
  limits.burst = 1;
  limits.perSecond = 50;
  skyfon::inputs::TEncoderPort port(limits, nullptr);
  // PS values longer than 8 are refused by the window, and said so by the vetting.
  port.SetVet([](const StationCommand& c) {
    return c.text.size() > 8 ? LineReply::Invalid : LineReply::Done;
  });
  std::vector<StationCommand> applied;
  QObject::connect(&port, &skyfon::inputs::TEncoderPort::command, &port,
                   [&](quint64 ticket, const StationCommand& c) {
                     applied.push_back(c);
                     port.Answer(ticket, LineReply::Done);
                   });
  ASSERT_FALSE(port.Listen({QHostAddress(QHostAddress::LocalHost), 0}).has_value());
  QTcpSocket client;
  client.connectToHost(QHostAddress(QHostAddress::LocalHost), port.Listening()->port);
  ASSERT_TRUE(client.waitForConnected(30000));
  // A goes at once (the burst). The rest waits and is answered at once with what the vetting says:
  // B '+', the overlong PS '-' (refused, it waits for nothing and replaces nothing), the unknown
  // command '!', D '+' (it replaces B), E '+'. D and E go out as the bucket refills.
  client.write("PS=A\r\nPS=B\r\nPS=TOOLONGPS\r\nXX=1\r\nPS=D\r\nRT=E\r\n");
  QByteArray answers;
  QElapsedTimer bound;
  bound.start();
  while ((answers.size() < 6 || applied.size() < 3) && bound.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    answers += client.readAll();
  }
  EXPECT_EQ(answers, QByteArray("++-!++"));
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied[0].text, QStringLiteral("A"));
  EXPECT_EQ(applied[1].text, QStringLiteral("D"));
  EXPECT_EQ(applied[2].text, QStringLiteral("E"));
  EXPECT_EQ(port.Counted().coalesced, 1);
}

}  // namespace
}  // namespace skyfon::window_test
