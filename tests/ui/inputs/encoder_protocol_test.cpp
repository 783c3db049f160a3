// The encoder link's protocol without a socket: what a playout's ASCII lines and UECP frames
// become, on a stream in any split and in datagrams. The frames come from the test's own builder
// (tests/support/uecp_frame_builder), written from the protocol's description.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <ostream>
#include <vector>

#include "tests/support/uecp_frame_builder.hpp"
#include "ui/inputs/encoder_protocol.hpp"

namespace skyfon::inputs {

// Readable failures.
void PrintTo(const StationCommand& c, std::ostream* os) {
  *os << "{element " << static_cast<int>(c.element) << ", value " << c.value << ", text \""
      << c.text.toStdString() << "\"}";
}
void PrintTo(const EncoderEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << ", reply '" << static_cast<char>(e.reply)
      << "', commands [";
  for (const StationCommand& c : e.commands) PrintTo(c, os);
  *os << "], skipped " << e.skipped << ", problem \"" << e.problem.toStdString() << "\"}";
}

namespace {

using E = StationCommand::Element;
using Kind = EncoderEvent::Kind;
using testing_support::UecpCrc;
using testing_support::UecpFrame;

StationCommand Text(E element, const char16_t* text) {
  return StationCommand{element, QString::fromUtf16(text), 0};
}
StationCommand Value(E element, std::uint16_t value) { return StationCommand{element, {}, value}; }

QByteArray Bytes(std::initializer_list<unsigned> bytes) {
  QByteArray out;
  for (const unsigned b : bytes) out.append(static_cast<char>(b));
  return out;
}

// --- CRC ---------------------------------------------------------------------------------------

// CRC-16-CCITT preset 0xFFFF, inverted: "123456789" gives 0xD64E, the inverse of the check value
// 0x29B1 of the same CRC without the inversion. The decoder and the test's builder compute it
// apart (byte-wise and bit by bit).
TEST(EncoderProtocol, CrcIsCcittPresetAllOnesInvertedBothInTheDecoderAndTheBuilder) {
  EXPECT_EQ(Crc16Ccitt("123456789"), 0xD64E);
  EXPECT_EQ(UecpCrc("123456789"), 0xD64E);
  EXPECT_EQ(Crc16Ccitt({}), 0x0000);  // preset inverted
  const QByteArray any = Bytes({0x00, 0x00, 0x01, 0x0B, 0x02, 0x00, 0x00, 0xFD, 0xFE, 0xFF});
  EXPECT_EQ(Crc16Ccitt(any), UecpCrc(any));
}

// --- ASCII lines -------------------------------------------------------------------------------

struct LineCase {
  const char* name;
  QByteArray line;
  LineReply reply;
  std::vector<StationCommand> commands;
};

TEST(EncoderProtocol, EachAsciiCommandWithGoodAndBadValues) {
  const LineCase cases[] = {
      {"PS", "PS=ON AIR", LineReply::Done, {Text(E::Ps, u"ON AIR")}},
      {"PS kept as sent, blanks too", "PS=  JAZZ  ", LineReply::Done, {Text(E::Ps, u"  JAZZ  ")}},
      {"PS too long for the card: the window decides", "PS=ABCDEFGHIJ", LineReply::Done,
       {Text(E::Ps, u"ABCDEFGHIJ")}},
      {"RT", "RT=Now: Song", LineReply::Done, {Text(E::Rt, u"Now: Song")}},
      {"TEXT", "TEXT=Now: Song", LineReply::Done, {Text(E::Rt, u"Now: Song")}},
      {"RT1", "RT1=Now: Song", LineReply::Done, {Text(E::Rt, u"Now: Song")}},
      {"empty RT", "RT=", LineReply::Done, {Text(E::Rt, u"")}},
      {"RT with an equals sign", "RT=a=b", LineReply::Done, {Text(E::Rt, u"a=b")}},
      {"PTY 0", "PTY=0", LineReply::Done, {Value(E::Pty, 0)}},
      {"PTY 31", "PTY=31", LineReply::Done, {Value(E::Pty, 31)}},
      {"PTY blanks around the value", "PTY= 7 ", LineReply::Done, {Value(E::Pty, 7)}},
      {"PTY 32", "PTY=32", LineReply::Invalid, {}},
      {"PTY negative", "PTY=-1", LineReply::Invalid, {}},
      {"PTY not a number", "PTY=rock", LineReply::Invalid, {}},
      {"PTY empty", "PTY=", LineReply::Invalid, {}},
      {"PTY huge", "PTY=99999999999999999999", LineReply::Invalid, {}},
      {"PTY hex", "PTY=0x1", LineReply::Invalid, {}},
      {"TP 1", "TP=1", LineReply::Done, {Value(E::Tp, 1)}},
      {"TP 0", "TP=0", LineReply::Done, {Value(E::Tp, 0)}},
      {"TP 2", "TP=2", LineReply::Invalid, {}},
      {"TA 1", "TA=1", LineReply::Done, {Value(E::Ta, 1)}},
      {"TA yes", "TA=yes", LineReply::Invalid, {}},
      {"MS 1 music", "MS=1", LineReply::Done, {Value(E::Ms, 1)}},
      {"MS 0 speech", "MS=0", LineReply::Done, {Value(E::Ms, 0)}},
      {"MS M", "MS=M", LineReply::Done, {Value(E::Ms, 1)}},
      {"MS s", "MS=s", LineReply::Done, {Value(E::Ms, 0)}},
      {"MS 2", "MS=2", LineReply::Invalid, {}},
      {"MS music", "MS=music", LineReply::Invalid, {}},
      {"PI", "PI=D3C2", LineReply::Done, {Value(E::Pi, 0xD3C2)}},
      {"PI 0x lower case", "PI=0xd3c2", LineReply::Done, {Value(E::Pi, 0xD3C2)}},
      {"PI $", "PI=$12AB", LineReply::Done, {Value(E::Pi, 0x12AB)}},
      {"PI three digits", "PI=12A", LineReply::Invalid, {}},
      {"PI five digits", "PI=12ABC", LineReply::Invalid, {}},
      {"PI prefix only", "PI=0x", LineReply::Invalid, {}},
      {"PI not hex", "PI=GHIJ", LineReply::Invalid, {}},
      {"name in lower case", "ps=abc", LineReply::Done, {Text(E::Ps, u"abc")}},
      {"name in mixed case", "Text=abc", LineReply::Done, {Text(E::Rt, u"abc")}},
      {"blanks around the name", " \tPty \t=5", LineReply::Done, {Value(E::Pty, 5)}},
      {"unknown command", "AF=87.6", LineReply::Unknown, {}},
      {"no equals sign", "PS", LineReply::Unknown, {}},
      {"no name", "=ON AIR", LineReply::Unknown, {}},
      {"name with a blank inside", "P S=x", LineReply::Unknown, {}},
      {"a longer name", "PSN=x", LineReply::Unknown, {}},
      {"RT2 is not carried", "RT2=x", LineReply::Unknown, {}},
  };
  for (const LineCase& c : cases) {
    const EncoderEvent got = ParseLine(c.line);
    EXPECT_EQ(got.kind, Kind::Line) << c.name;
    EXPECT_EQ(got.reply, c.reply) << c.name;
    EXPECT_EQ(got.commands, c.commands) << c.name;
  }
}

// UTF-8 when the bytes are valid UTF-8, else Windows-1252 (what a playout on Windows sends).
TEST(EncoderProtocol, LineTextIsUtf8WhenValidElseWindows1252) {
  const struct {
    const char* name;
    QByteArray value;
    const char16_t* text;
  } cases[] = {
      {"ASCII", "Radio", u"Radio"},
      {"UTF-8", "M\xC3\xBCller \xE2\x82\xAC", u"M\u00FCller \u20AC"},
      {"UTF-8 outside the BMP", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"Windows-1252 Latin-1 part", "M\xFCller", u"M\u00FCller"},
      {"Windows-1252 0x80..0x9F", "\x80 \x93x\x94 \x9F", u"\u20AC \u201Cx\u201D \u0178"},
      {"Windows-1252 unassigned", "\x81\x8D", u"\u0081\u008D"},
      {"overlong UTF-8 is not UTF-8", "\xC0\xAF", u"\u00C0\u00AF"},
      {"overlong three-byte UTF-8 is not UTF-8", "\xE0\x80\xAF", u"\u00E0\u20AC\u00AF"},
      // Characters of two bytes written in three, at either end of their range.
      {"U+07FF in three bytes is not UTF-8", "\xE0\x9F\xBF", u"\u00E0\u0178\u00BF"},
      {"U+0080 in three bytes is not UTF-8", "\xE0\x82\x80", u"\u00E0\u201A\u20AC"},
      {"U+0800 in three bytes is UTF-8", "\xE0\xA0\x80", u"\u0800"},
      {"UTF-8 surrogate is not UTF-8", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
      {"cut UTF-8 is not UTF-8", "ab\xC3", u"ab\u00C3"},
      {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
  };
  for (const auto& c : cases) {
    const EncoderEvent got = ParseLine("RT=" + c.value);
    EXPECT_EQ(got.reply, LineReply::Done) << c.name;
    EXPECT_EQ(got.commands, std::vector<StationCommand>{Text(E::Rt, c.text)}) << c.name;
  }
}

// --- UECP frames -------------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  QByteArray frame;
  Kind kind;
  std::vector<StationCommand> commands;
  int skipped;
};

void ExpectFrame(const FrameCase& c) {
  const EncoderEvent got = ParseFrame(c.frame);
  EXPECT_EQ(got.kind, c.kind) << c.name << ": " << got.problem.toStdString();
  EXPECT_EQ(got.commands, c.commands) << c.name;
  EXPECT_EQ(got.skipped, c.skipped) << c.name;
  if (c.kind == Kind::BadFrame) {
    EXPECT_FALSE(got.problem.isEmpty()) << c.name;
  }
}

TEST(EncoderProtocol, EachCarriedElementOfAFrame) {
  const FrameCase cases[] = {
      {"PI", UecpFrame().Pi(0xD3C2).Bytes(), Kind::Frame, {Value(E::Pi, 0xD3C2)}, 0},
      {"PS (the eight characters it holds)", UecpFrame().Ps("ON AIR").Bytes(), Kind::Frame,
       {Text(E::Ps, u"ON AIR  ")}, 0},
      {"TA 1 TP 1", UecpFrame().TaTp(true, true).Bytes(), Kind::Frame,
       {Value(E::Tp, 1), Value(E::Ta, 1)}, 0},
      {"TA 0 TP 1", UecpFrame().TaTp(false, true).Bytes(), Kind::Frame,
       {Value(E::Tp, 1), Value(E::Ta, 0)}, 0},
      {"TA 1 TP 0", UecpFrame().TaTp(true, false).Bytes(), Kind::Frame,
       {Value(E::Tp, 0), Value(E::Ta, 1)}, 0},
      {"MS music", UecpFrame().Ms(true).Bytes(), Kind::Frame, {Value(E::Ms, 1)}, 0},
      {"MS speech", UecpFrame().Ms(false).Bytes(), Kind::Frame, {Value(E::Ms, 0)}, 0},
      {"PTY 10", UecpFrame().Pty(10).Bytes(), Kind::Frame, {Value(E::Pty, 10)}, 0},
      {"PTY 31", UecpFrame().Pty(31).Bytes(), Kind::Frame, {Value(E::Pty, 31)}, 0},
      {"RT", UecpFrame().Rt("Now playing").Bytes(), Kind::Frame,
       {Text(E::Rt, u"Now playing")}, 0},
      {"RT ended by CR", UecpFrame().Rt("Short\rjunk").Bytes(), Kind::Frame,
       {Text(E::Rt, u"Short")}, 0},
      {"RT with any configuration (A/B, transmissions, add to buffer)",
       UecpFrame().Rt("Next", 0x3F).Bytes(), Kind::Frame, {Text(E::Rt, u"Next")}, 0},
      {"RT of the configuration byte alone", UecpFrame().Rt("").Bytes(), Kind::Frame,
       {Text(E::Rt, u"")}, 0},
      {"RT with MEL 0 (buffer cleared)", UecpFrame().Element(Bytes({0x0A, 0, 0, 0})).Bytes(),
       Kind::Frame, {Text(E::Rt, u"")}, 0},
      {"any PSN", UecpFrame().Pty(5, 0, 0xFE).Bytes(), Kind::Frame, {Value(E::Pty, 5)}, 0},
      {"any address, any sequence", UecpFrame().Address(0xFFFF).Sequence(0xFF).Pty(5).Bytes(),
       Kind::Frame, {Value(E::Pty, 5)}, 0},
      {"no element", UecpFrame().Bytes(), Kind::Frame, {}, 0},
      {"two elements in order", UecpFrame().Ps("NEWS").Rt("Headlines").Bytes(), Kind::Frame,
       {Text(E::Ps, u"NEWS    "), Text(E::Rt, u"Headlines")}, 0},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
  // The longest RT, 64 characters.
  const EncoderEvent longest = ParseFrame(UecpFrame().Rt(QByteArray(64, 'r')).Bytes());
  ASSERT_EQ(longest.commands.size(), 1u);
  EXPECT_EQ(longest.commands[0].text, QString(64, QLatin1Char('r')));
}

// The RDS character set where it differs from ASCII and Latin-1, through the PS of a frame.
TEST(EncoderProtocol, FrameTextIsDecodedFromTheRdsCharacterSet) {
  const struct {
    const char* name;
    QByteArray ps;
    const char16_t* text;
  } cases[] = {
      {"ASCII letters", "Radio 5 ", u"Radio 5 "},
      {"where it differs from ASCII", "\x24\x5E\x60\x7E", u"\u00A4\u2015\u2016\u00AF    "},
      {"0x80..0x9F", "\x80\x8D\x8F\x91\x9A\x9F", u"\u00E1\u00DF\u0132\u00E4\u00F1\u0133  "},
      {"0xA0..0xBF", "\xA1\xA9\xAB\xB5\xBB\xBF", u"\u03B1\u20AC$\u0130\u00B0\u00A7  "},
      {"0xC0..0xDF", "\xCA\xCF\xD7\xDF", u"\u0158\u013F\u00D6\u0140    "},
      {"0xE0..0xFE (0xFD, 0xFE stuffed)", "\xE3\xEF\xF8\xFD\xFE", u"\u0152\u00F0\u00FE\u017A\u0167   "},
  };
  for (const auto& c : cases) {
    ExpectFrame({c.name, UecpFrame().Ps(c.ps).Bytes(), Kind::Frame, {Text(E::Ps, c.text)}, 0});
  }
}

// Elements the station does not carry are stepped over by their length, fixed or given by their
// own length byte, and what follows them is taken.
TEST(EncoderProtocol, ElementsTheStationDoesNotCarryAreSteppedOverByTheirLength) {
  const QByteArray ps = UecpFrame().Ps("KEPT").Message();
  const StationCommand kept = Text(E::Ps, u"KEPT    ");
  const FrameCase cases[] = {
      // Year, month, day, hour, minute, second, centisecond, local time offset: no DSN or PSN.
      {"clock, then PS",
       UecpFrame().Element(Bytes({0x0D, 26, 3, 14, 15, 9, 26, 53, 2}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"clock on/off, then PS", UecpFrame().Element(Bytes({0x19, 1}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"RDS on/off, then PS", UecpFrame().Element(Bytes({0x1E, 1}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"data set select, then PS", UecpFrame().Element(Bytes({0x1C, 2}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"a maker's own command (with a length), then PS",
       UecpFrame().Element(Bytes({0x2D, 4, 0x12, 0x34, 0x02, 0x00}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"DI, then PS", UecpFrame().Element(Bytes({0x04, 0, 0, 0x01}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"PIN, then PS", UecpFrame().Element(Bytes({0x06, 0, 0, 0x7A, 0x02}) + ps).Bytes(),
       Kind::Frame, {kept}, 1},
      {"linkage, then PS", UecpFrame().Element(Bytes({0x2E, 0, 0, 0x80, 0x01}) + ps).Bytes(),
       Kind::Frame, {kept}, 1},
      {"PTYN, then PS", UecpFrame().Element(Bytes({0x3E, 0, 0}) + "ROCKNROL" + ps).Bytes(),
       Kind::Frame, {kept}, 1},
      {"AF (with a length), then PS",
       UecpFrame().Element(Bytes({0x13, 0, 0, 3, 0xE1, 0x10, 0x20}) + ps).Bytes(), Kind::Frame,
       {kept}, 1},
      // Data bytes that look like element codes are data all the same.
      {"clock whose data reads as a PS code, then PTY",
       UecpFrame().Element(Bytes({0x0D, 2, 0, 0, 2, 0, 0, 2, 0})).Pty(9).Bytes(), Kind::Frame,
       {Value(E::Pty, 9)}, 1},
      {"PS between two clocks",
       UecpFrame().Element(Bytes({0x0D, 1, 2, 3, 4, 5, 6, 7, 8}) + ps +
                           Bytes({0x0D, 1, 2, 3, 4, 5, 6, 7, 8})).Bytes(),
       Kind::Frame, {kept}, 2},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
}

TEST(EncoderProtocol, ElementsThatAreMalformedOrOfUnknownLayoutAreSkipped) {
  const QByteArray ps = UecpFrame().Ps("KEPT").Message();
  const StationCommand kept = Text(E::Ps, u"KEPT    ");
  const FrameCase cases[] = {
      {"PTY 32", UecpFrame().Pty(32).Element(ps).Bytes(), Kind::Frame, {kept}, 1},
      {"MS 2", UecpFrame().Element(Bytes({0x05, 0, 0, 2}) + ps).Bytes(), Kind::Frame, {kept}, 1},
      {"TA/TP reserved bit", UecpFrame().Element(Bytes({0x03, 0, 0, 4}) + ps).Bytes(),
       Kind::Frame, {kept}, 1},
      {"PS with a byte outside the character set", UecpFrame().Ps("AB\x7F").Element(ps).Bytes(),
       Kind::Frame, {kept}, 1},
      {"PS with a control character", UecpFrame().Ps("AB\x0A").Element(ps).Bytes(), Kind::Frame,
       {kept}, 1},
      {"RT longer than 64 characters", UecpFrame().Rt(QByteArray(65, 'x')).Element(ps).Bytes(),
       Kind::Frame, {kept}, 1},
      // Where the element after one of unknown layout starts cannot be known.
      {"a code of unknown layout: the rest of the message too",
       UecpFrame().Element(Bytes({0x5A, 1, 2, 3, 4, 5, 6, 7, 8}) + ps).Bytes(), Kind::Frame, {}, 1},
      {"carried, then a code of unknown layout",
       UecpFrame().Element(ps + Bytes({0x5A, 0x01})).Bytes(), Kind::Frame, {kept}, 1},
      {"element cut by the end of the message",
       UecpFrame().Element(ps + Bytes({0x02, 0, 0, 'A'})).Bytes(), Kind::Frame, {kept}, 1},
      {"clock cut by the end of the message",
       UecpFrame().Element(ps + Bytes({0x0D, 1, 2, 3})).Bytes(), Kind::Frame, {kept}, 1},
      {"RT whose MEL runs past the message",
       UecpFrame().Element(ps + Bytes({0x0A, 0, 0, 20, 0, 'A'})).Bytes(), Kind::Frame, {kept}, 1},
      {"RT without its MEL", UecpFrame().Element(ps + Bytes({0x0A, 0, 0})).Bytes(), Kind::Frame,
       {kept}, 1},
      {"a maker's command without its MEL", UecpFrame().Element(ps + Bytes({0x2D})).Bytes(),
       Kind::Frame, {kept}, 1},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
}

// The station keeps one data set, the current one: an element for it (DSN 0) or for all data
// sets (255) is taken, one for a numbered set or for all but the current one (254) is not.
TEST(EncoderProtocol, OnlyElementsForTheCurrentDataSetOrAllAreTaken) {
  const struct {
    std::uint8_t dsn;
    bool taken;
  } cases[] = {{0x00, true}, {0xFF, true}, {0x01, false}, {0x02, false}, {0xFD, false},
               {0xFE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dsn));
    const EncoderEvent got = ParseFrame(UecpFrame()
                                            .Ps("NEWS", c.dsn)
                                            .Rt("Headlines", 0, c.dsn)
                                            .Pty(3, c.dsn)
                                            .TaTp(false, true, c.dsn)
                                            .Ms(false, c.dsn)
                                            .Pi(0xC201, c.dsn)
                                            .Pty(7)  // the current data set: taken whatever
                                            .Bytes());
    ASSERT_EQ(got.kind, Kind::Frame);
    const std::vector<StationCommand> all = {Text(E::Ps, u"NEWS    "), Text(E::Rt, u"Headlines"),
                                             Value(E::Pty, 3), Value(E::Tp, 1), Value(E::Ta, 0),
                                             Value(E::Ms, 0), Value(E::Pi, 0xC201),
                                             Value(E::Pty, 7)};
    EXPECT_EQ(got.commands, c.taken ? all : std::vector<StationCommand>{Value(E::Pty, 7)});
    EXPECT_EQ(got.skipped, c.taken ? 0 : 6);
  }
}

// A frame says where it was sent; the station takes it when each part is 0 in the frame (every
// site, every encoder at the site), 0 in the station's own pair (as encoders ship), or its own.
TEST(EncoderProtocol, AFrameIsForTheStationWhenEachPartOfItsAddressMatchesOrIsZero) {
  EXPECT_EQ(ParseFrame(UecpFrame().Address(517, 42).Pty(1).Bytes()).address,
            (UecpAddress{517, 42}));
  EXPECT_EQ(ParseFrame(UecpFrame().Address(0xFFFF).Pty(1).Bytes()).address,
            (UecpAddress{1023, 63}));
  const struct {
    UecpAddress to;
    UecpAddress station;
    bool taken;
  } cases[] = {
      {{5, 3}, {5, 3}, true},     {{0, 0}, {5, 3}, true},     {{5, 0}, {5, 3}, true},
      {{0, 3}, {5, 3}, true},     {{6, 3}, {5, 3}, false},    {{5, 4}, {5, 3}, false},
      {{6, 0}, {5, 3}, false},    {{0, 4}, {5, 3}, false},    {{1023, 63}, {0, 0}, true},
      {{1023, 63}, {0, 63}, true}, {{1023, 62}, {0, 63}, false}, {{7, 9}, {7, 0}, true},
      {{8, 9}, {7, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAddressedTo(c.to, c.station), c.taken)
        << c.to.site << "/" << c.to.encoder << " to " << c.station.site << "/" << c.station.encoder;
  }
}

TEST(EncoderProtocol, AnAddressIsDecimalDigitsUpToItsLargest) {
  const struct {
    const char* text;
    std::uint16_t max;
    std::optional<std::uint16_t> address;
  } cases[] = {
      {"0", kMaxSiteAddress, 0},          {"1023", kMaxSiteAddress, 1023},
      {"01023", kMaxSiteAddress, 1023},   {"1024", kMaxSiteAddress, std::nullopt},
      {"63", kMaxEncoderAddress, 63},     {"64", kMaxEncoderAddress, std::nullopt},
      {"", kMaxSiteAddress, std::nullopt}, {"-1", kMaxSiteAddress, std::nullopt},
      {"+1", kMaxSiteAddress, std::nullopt}, {" 5", kMaxSiteAddress, std::nullopt},
      {"5 ", kMaxSiteAddress, std::nullopt}, {"0x10", kMaxSiteAddress, std::nullopt},
      {"99999999999999999999", kMaxSiteAddress, std::nullopt},
      {"\u0665", kMaxSiteAddress, std::nullopt},  // an Arabic-Indic five
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddressPart(QString::fromUtf8(c.text), c.max), c.address) << c.text;
  }
}

TEST(EncoderProtocol, FramesRefusedWholeChangeNothing) {
  const UecpFrame good = UecpFrame().Ps("ON AIR").Pty(10);
  const QByteArray goodBytes = good.Bytes();
  const std::uint16_t crc = UecpCrc(good.Unstuffed().chopped(2));
  const QByteArray sta = Bytes({0xFE});
  const QByteArray stp = Bytes({0xFF});
  // Frames that would pass if the decoder took FD 03 for a byte (0xFD + 3 wraps to 0x00), or did
  // not hold the frame to its MFL: sound CRCs otherwise.
  const QByteArray pty0 = UecpFrame().Pty(0).Bytes();
  const QByteArray fd03 = pty0.left(pty0.indexOf(QByteArray("\x07\x00\x00\x00", 4)) + 3) +
                          Bytes({0xFD, 0x03}) + pty0.mid(pty0.indexOf(QByteArray("\x07\x00\x00\x00", 4)) + 4);
  const QByteArray trailing =
      sta + testing_support::UecpStuff(good.Unstuffed() + Bytes({0x00})) + stp;
  const FrameCase cases[] = {
      {"stuffing FD 03 standing for 0x00", fd03, Kind::BadFrame, {}, 0},
      {"a byte after the CRC", trailing, Kind::BadFrame, {}, 0},
      {"bad CRC", UecpFrame(good).Crc(crc ^ 0x0001).Bytes(), Kind::BadFrame, {}, 0},
      {"CRC bytes swapped", UecpFrame(good).Crc(static_cast<std::uint16_t>((crc << 8) | (crc >> 8))).Bytes(),
       Kind::BadFrame, {}, 0},
      {"CRC not inverted", UecpFrame(good).Crc(crc ^ 0xFFFF).Bytes(), Kind::BadFrame, {}, 0},
      {"a data byte changed", QByteArray(goodBytes).replace("ON AIR", "ON AIT"), Kind::BadFrame, {}, 0},
      {"MFL one more", UecpFrame(good).MessageLength(static_cast<std::uint8_t>(good.Message().size() + 1)).Bytes(),
       Kind::BadFrame, {}, 0},
      {"MFL one less", UecpFrame(good).MessageLength(static_cast<std::uint8_t>(good.Message().size() - 1)).Bytes(),
       Kind::BadFrame, {}, 0},
      {"stuffing FD 03", sta + Bytes({0, 0, 0, 1, 0xFD, 0x03, 0, 0}) + stp, Kind::BadFrame, {}, 0},
      {"stuffing FD FD", sta + Bytes({0, 0, 0, 1, 0xFD, 0xFD, 0, 0}) + stp, Kind::BadFrame, {}, 0},
      {"stuffing FD just before STP", goodBytes.chopped(1) + Bytes({0xFD, 0xFF}), Kind::BadFrame, {}, 0},
      {"raw STA inside", goodBytes.left(3) + sta + goodBytes.mid(3), Kind::BadFrame, {}, 0},
      {"too short for a frame", sta + Bytes({0, 0, 0, 0, 0}) + stp, Kind::BadFrame, {}, 0},
      {"STA STP", sta + stp, Kind::BadFrame, {}, 0},
      {"no STP", goodBytes.chopped(1), Kind::BadFrame, {}, 0},
  };
  for (const FrameCase& c : cases) ExpectFrame(c);
}

// Every byte that must be stuffed, in every field: the address, the sequence counter, the data,
// the CRC. The builder stuffs them; the frame as sent holds no 0xFE or 0xFF but its ends.
TEST(EncoderProtocol, StuffingOfEverySpecialByteInEveryField) {
  const struct {
    const char* name;
    UecpFrame frame;
    std::vector<StationCommand> commands;
  } cases[] = {
      {"address FD FE", UecpFrame().Address(0xFDFE).Pty(1), {Value(E::Pty, 1)}},
      {"address FF FD", UecpFrame().Address(0xFFFD).Pty(1), {Value(E::Pty, 1)}},
      {"sequence FD", UecpFrame().Sequence(0xFD).Pty(1), {Value(E::Pty, 1)}},
      {"sequence FE", UecpFrame().Sequence(0xFE).Pty(1), {Value(E::Pty, 1)}},
      {"sequence FF", UecpFrame().Sequence(0xFF).Pty(1), {Value(E::Pty, 1)}},
      {"PI FEFF", UecpFrame().Pi(0xFEFF), {Value(E::Pi, 0xFEFF)}},
      {"PI FFFD", UecpFrame().Pi(0xFFFD), {Value(E::Pi, 0xFFFD)}},
      {"DSN and PSN FF FE", UecpFrame().Ms(true, 0xFF, 0xFE), {Value(E::Ms, 1)}},
  };
  for (const auto& c : cases) {
    const QByteArray bytes = c.frame.Bytes();
    EXPECT_EQ(bytes.mid(1, bytes.size() - 2).count('\xFE'), 0) << c.name;
    EXPECT_EQ(bytes.mid(1, bytes.size() - 2).count('\xFF'), 0) << c.name;
    EXPECT_GT(bytes.mid(1).count('\xFD'), 0) << c.name;
    ExpectFrame({c.name, bytes, Kind::Frame, c.commands, 0});
  }
  // The CRC itself: search for sequences whose CRC holds each special byte.
  for (const unsigned special : {0xFDu, 0xFEu, 0xFFu}) {
    bool found = false;
    for (unsigned pty = 0; pty < 32 && !found; ++pty) {
      for (unsigned sqc = 0; sqc < 256 && !found; ++sqc) {
        const UecpFrame frame = UecpFrame().Sequence(static_cast<std::uint8_t>(sqc)).Pty(
            static_cast<std::uint8_t>(pty));
        const QByteArray crc = frame.Unstuffed().right(2);
        if (static_cast<unsigned char>(crc[0]) != special &&
            static_cast<unsigned char>(crc[1]) != special) {
          continue;
        }
        found = true;
        ExpectFrame({"CRC with a special byte", frame.Bytes(), Kind::Frame,
                     {Value(E::Pty, static_cast<std::uint16_t>(pty))}, 0});
      }
    }
    EXPECT_TRUE(found) << special;
  }
}

// --- Streams -----------------------------------------------------------------------------------

std::vector<EncoderEvent> FeedWhole(const QByteArray& bytes) {
  EncoderStream stream;
  return stream.Feed(bytes);
}

// The kinds and replies of events, for short expectations.
struct Brief {
  Kind kind;
  LineReply reply;
  std::size_t commands;
  bool frame = false;  // an overlong unit that was a frame
  bool operator==(const Brief&) const = default;
};
void PrintTo(const Brief& b, std::ostream* os) {
  *os << "{kind " << static_cast<int>(b.kind) << ", '" << static_cast<char>(b.reply) << "', "
      << b.commands << (b.frame ? ", frame" : "") << "}";
}
std::vector<Brief> Briefs(const std::vector<EncoderEvent>& events) {
  std::vector<Brief> out;
  for (const EncoderEvent& e : events) out.push_back({e.kind, e.reply, e.commands.size(), e.frame});
  return out;
}

constexpr Brief kDone{Kind::Line, LineReply::Done, 1};
constexpr Brief kUnknown{Kind::Line, LineReply::Unknown, 0};
constexpr Brief kInvalid{Kind::Line, LineReply::Invalid, 0};
constexpr Brief kOverlong{Kind::Overlong, LineReply::Invalid, 0};
constexpr Brief kOverlongFrame{Kind::Overlong, LineReply::Invalid, 0, true};
constexpr Brief kBadFrame{Kind::BadFrame, LineReply::Done, 0};
Brief FrameOf(std::size_t commands) { return {Kind::Frame, LineReply::Done, commands}; }

TEST(EncoderProtocol, StreamUnitsAndTheirEnds) {
  const QByteArray frame = UecpFrame().Ps("ON AIR").Bytes();
  const QByteArray longest(static_cast<int>(kMaxLineBytes) - 3, 'x');  // "RT=" + this: the bound
  const struct {
    const char* name;
    QByteArray bytes;
    std::vector<Brief> events;
    bool inUnit;
  } cases[] = {
      {"CR LF", "PS=A\r\n", {kDone}, false},
      {"CR", "PS=A\r", {kDone}, false},
      {"LF", "PS=A\n", {kDone}, false},
      {"no end yet", "PS=A", {}, true},
      {"empty lines give nothing", "\r\n\r\n\n\r", {}, false},
      {"lines in a row", "PS=A\r\nPTY=99\r\nFOO=1\r\n", {kDone, kInvalid, kUnknown}, false},
      {"stray bytes between units", QByteArray("\x00\xFF\xFD\x01\x7F\x80", 6) + "TP=1\n", {kDone},
       false},
      {"a line at the bound", "RT=" + longest + "\r\n", {kDone}, false},
      {"a line one beyond the bound", "RT=" + longest + "x\r\nTP=1\r\n", {kOverlong, kDone}, false},
      {"an overlong line without its end", "RT=" + longest + "xyz", {}, true},
      {"an overlong line holding STA and STP", "RT=" + longest + "\xFE\xFF\nTP=1\n",
       {kOverlong, kDone}, false},
      {"frame", frame, {FrameOf(1)}, false},
      {"frame without STP yet", frame.chopped(1), {}, true},
      {"a new STA before STP", frame.left(5) + frame, {kBadFrame, FrameOf(1)}, false},
      {"frame, then a line", frame + "TA=1\r\n", {FrameOf(1), kDone}, false},
      {"a line holds a 0xFE (Windows-1252 thorn)", "PS=\xFE\r\n", {kDone}, false},
      {"an overlong frame", Bytes({0xFE}) + QByteArray(600, 'a') + Bytes({0xFF}) + "TP=1\n",
       {kOverlongFrame, kDone}, false},
      {"an overlong frame ended by a new STA", Bytes({0xFE}) + QByteArray(600, 'a') + frame,
       {kOverlongFrame, FrameOf(1)}, false},
  };
  for (const auto& c : cases) {
    EncoderStream stream;
    EXPECT_EQ(Briefs(stream.Feed(c.bytes)), c.events) << c.name;
    EXPECT_EQ(stream.InUnit(), c.inUnit) << c.name;
  }
}

// The longest frame the protocol allows (MFL 255, every byte stuffed) is not overlong.
TEST(EncoderProtocol, TheLongestFrameFitsTheBound) {
  const QByteArray message(255, '\xFF');  // one unknown element: skipped
  const QByteArray frame = UecpFrame().Address(0xFFFF).Sequence(0xFF).Element(message).Bytes();
  ASSERT_LE(static_cast<std::size_t>(frame.size()), kMaxFrameBytes);
  ASSERT_GE(static_cast<std::size_t>(frame.size()), kMaxFrameBytes - 4);  // CRC may need no stuffing
  const std::vector<EncoderEvent> events = FeedWhole(frame);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Frame);
  EXPECT_EQ(events[0].skipped, 1);
}

// Lines and frames mixed on one stream, with faults between: whatever the split of the bytes, the
// same events; each line gets exactly one reply.
TEST(EncoderProtocol, AnySplitOfAMixedStreamGivesTheSameEvents) {
  const QByteArray stream = QByteArray("PS=ON AIR\r\n") + UecpFrame().Rt("Song - Artist").Bytes() +
                            "pty = 10\r\n" + UecpFrame().Ps("NEWS").TaTp(true, true).Bytes() +
                            UecpFrame().Pty(3).Crc(0).Bytes() + "\n\nMS=x\rAF=1\r\n" +
                            UecpFrame().Pi(0xFDFE).Bytes() + QByteArray(700, 'y') + "\r\n" +
                            UecpFrame().Ms(false).Bytes().left(6) +
                            UecpFrame().Address(0xFEFF).Ms(false).Bytes() + "RT=M\xC3\xBCller\n";
  const std::vector<EncoderEvent> whole = FeedWhole(stream);
  const std::vector<Brief> expected = {kDone,      FrameOf(1), kDone,     FrameOf(3),
                                       kBadFrame,  kInvalid,   kUnknown,  FrameOf(1),
                                       kOverlong,  kBadFrame,  FrameOf(1), kDone};
  ASSERT_EQ(Briefs(whole), expected);
  EXPECT_EQ(whole.back().commands[0].text, QString::fromUtf8("M\xC3\xBCller"));

  for (int at = 0; at <= stream.size(); ++at) {
    EncoderStream split;
    std::vector<EncoderEvent> got = split.Feed(stream.left(at));
    const std::vector<EncoderEvent> rest = split.Feed(stream.mid(at));
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, whole) << "split at " << at;
  }
  EncoderStream bytewise;
  std::vector<EncoderEvent> got;
  for (const char c : stream) {
    const std::vector<EncoderEvent> events = bytewise.Feed(QByteArray(1, c));
    got.insert(got.end(), events.begin(), events.end());
  }
  EXPECT_EQ(got, whole);
}

// --- Datagrams ---------------------------------------------------------------------------------

TEST(EncoderProtocol, DatagramsHoldCompleteUnitsOnly) {
  const QByteArray frame = UecpFrame().Ps("ON AIR").Bytes();
  const struct {
    const char* name;
    QByteArray datagram;
    std::vector<Brief> events;
  } cases[] = {
      {"one line", "PS=A\r\n", {kDone}},
      {"a last line without its end", "PS=A\r\nTP=1", {kDone, kDone}},
      {"several lines and frames", "PS=A\n" + frame + "PTY=1\r\n" + frame, {kDone, FrameOf(1), kDone, FrameOf(1)}},
      {"half a frame", frame.left(frame.size() / 2), {kBadFrame}},
      {"a line, then half a frame", "TA=1\r\n" + frame.left(7), {kDone, kBadFrame}},
      {"a frame without its STP", frame.chopped(1), {kBadFrame}},
      {"an overlong line without its end", QByteArray(600, 'x'), {kOverlong}},
      {"an overlong frame without its end", Bytes({0xFE}) + QByteArray(600, 'a'), {kOverlongFrame}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Briefs(ParseDatagram(c.datagram)), c.events) << c.name;
  }
  // The second half of a frame in the next datagram is no frame either.
  const std::vector<EncoderEvent> second = ParseDatagram(frame.mid(frame.size() / 2));
  for (const EncoderEvent& e : second) EXPECT_TRUE(e.commands.empty());
}

}  // namespace
}  // namespace skyfon::inputs
