// The encoder link's protocol: ASCII command lines and UECP frames turned into station commands.
#include "ui/inputs/encoder_protocol.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "ui/inputs/remote_text.hpp"
#include "ui/main/windows1252.hpp"

namespace skyfon::inputs {
namespace {

constexpr char kSta = '\xFE';
constexpr char kStp = '\xFF';
constexpr char kStuff = '\xFD';

// Positions in a byte array: int in Qt 5, qsizetype in Qt 6.
using Index = decltype(QByteArray().size());

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

// --- ASCII lines -------------------------------------------------------------------------------

// A text value as a playout sends it: UTF-8 when it is valid UTF-8, else the Windows ANSI code page
// of western installations (a playout on Windows sends ANSI).
QString DecodeLineText(const QByteArray& bytes) {
  return QString::fromStdU16String(
      skyfon::ansi::DecodeText(std::string_view(bytes.constData(), bytes.size())));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray TrimBlanks(const QByteArray& bytes) {
  Index begin = 0;
  Index end = bytes.size();
  while (begin < end && IsBlank(bytes[begin])) ++begin;
  while (end > begin && IsBlank(bytes[end - 1])) --end;
  return bytes.mid(begin, end - begin);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal 0..max, digits only (leading zeros allowed, bounded so that nothing overflows).
std::optional<std::uint16_t> Decimal(const QByteArray& value, int max) {
  if (value.isEmpty() || value.size() > 5) return std::nullopt;
  int n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// Four hex digits, after an optional 0x or $.
std::optional<std::uint16_t> PiCode(QByteArray value) {
  if (value.startsWith("0x") || value.startsWith("0X")) {
    value.remove(0, 2);
  } else if (value.startsWith('$')) {
    value.remove(0, 1);
  }
  if (value.size() != 4) return std::nullopt;
  unsigned code = 0;
  for (const char c : value) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    code = code * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(code);
}

std::optional<std::uint16_t> MusicSpeech(const QByteArray& value) {
  if (value == "1" || value == "M" || value == "m") return 1;
  if (value == "0" || value == "S" || value == "s") return 0;
  return std::nullopt;
}

EncoderEvent LineEvent(LineReply reply, std::optional<StationCommand> command = std::nullopt) {
  EncoderEvent event;
  event.kind = EncoderEvent::Kind::Line;
  event.reply = reply;
  if (command) event.commands.push_back(*command);
  return event;
}

// --- UECP frames -------------------------------------------------------------------------------

// The RDS character set (EBU Latin basic code table) from 0x20 on; 0 marks a code that is no
// character (0x7F, 0xFF). Differences from ASCII below 0x80: 0x24 currency sign, 0x5E horizontal
// bar, 0x60 double vertical line, 0x7E overline.
constexpr std::array<char16_t, 224> kRdsCharacters = {
    // 0x20..0x2F
    u' ', u'!', u'"', u'#', u'\u00A4', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.',
    u'/',
    // 0x30..0x3F
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40..0x4F
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    // 0x50..0x5F
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'\u2015',
    u'_',
    // 0x60..0x6F
    u'\u2016', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n',
    u'o',
    // 0x70..0x7F
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'\u00AF', 0,
    // 0x80..0x8F
    u'\u00E1', u'\u00E0', u'\u00E9', u'\u00E8', u'\u00ED', u'\u00EC', u'\u00F3', u'\u00F2',
    u'\u00FA', u'\u00F9', u'\u00D1', u'\u00C7', u'\u015E', u'\u00DF', u'\u00A1', u'\u0132',
    // 0x90..0x9F
    u'\u00E2', u'\u00E4', u'\u00EA', u'\u00EB', u'\u00EE', u'\u00EF', u'\u00F4', u'\u00F6',
    u'\u00FB', u'\u00FC', u'\u00F1', u'\u00E7', u'\u015F', u'\u011F', u'\u0131', u'\u0133',
    // 0xA0..0xAF
    u'\u00AA', u'\u03B1', u'\u00A9', u'\u2030', u'\u011E', u'\u011B', u'\u0148', u'\u0151',
    u'\u03C0', u'\u20AC', u'\u00A3', u'$', u'\u2190', u'\u2191', u'\u2192', u'\u2193',
    // 0xB0..0xBF
    u'\u00BA', u'\u00B9', u'\u00B2', u'\u00B3', u'\u00B1', u'\u0130', u'\u0144', u'\u0171',
    u'\u00B5', u'\u00BF', u'\u00F7', u'\u00B0', u'\u00BC', u'\u00BD', u'\u00BE', u'\u00A7',
    // 0xC0..0xCF
    u'\u00C1', u'\u00C0', u'\u00C9', u'\u00C8', u'\u00CD', u'\u00CC', u'\u00D3', u'\u00D2',
    u'\u00DA', u'\u00D9', u'\u0158', u'\u010C', u'\u0160', u'\u017D', u'\u00D0', u'\u013F',
    // 0xD0..0xDF
    u'\u00C2', u'\u00C4', u'\u00CA', u'\u00CB', u'\u00CE', u'\u00CF', u'\u00D4', u'\u00D6',
    u'\u00DB', u'\u00DC', u'\u0159', u'\u010D', u'\u0161', u'\u017E', u'\u0111', u'\u0140',
    // 0xE0..0xEF
    u'\u00C3', u'\u00C5', u'\u00C6', u'\u0152', u'\u0177', u'\u00DD', u'\u00D5', u'\u00D8',
    u'\u00DE', u'\u014A', u'\u0154', u'\u0106', u'\u015A', u'\u0179', u'\u0166', u'\u00F0',
    // 0xF0..0xFF
    u'\u00E3', u'\u00E5', u'\u00E6', u'\u0153', u'\u0175', u'\u00FD', u'\u00F5', u'\u00F8',
    u'\u00FE', u'\u014B', u'\u0155', u'\u0107', u'\u015B', u'\u017A', u'\u0167', 0,
};

// Text in the RDS character set; nothing when a byte is no character of it.
std::optional<QString> DecodeRdsText(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const std::uint8_t b = Byte(c);
    const char16_t u = b < 0x20 ? char16_t{0} : kRdsCharacters[b - 0x20];
    if (u == 0) return std::nullopt;
    text.append(QChar(u));
  }
  return text;
}

// Message element codes. The station carries PI, PS, TA/TP, MS, PTY and RT; the others are
// listed only so that they can be stepped over.
enum Mec : std::uint8_t {
  kMecPi = 0x01,
  kMecPs = 0x02,
  kMecTaTp = 0x03,
  kMecDi = 0x04,
  kMecMs = 0x05,
  kMecPin = 0x06,
  kMecPty = 0x07,
  kMecRt = 0x0A,
  kMecClock = 0x0D,
  kMecAf = 0x13,
  kMecClockOnOff = 0x19,
  kMecDataSetSelect = 0x1C,
  kMecRdsOnOff = 0x1E,
  kMecManufacturer = 0x2D,
  kMecLinkage = 0x2E,
  kMecPtyn = 0x3E,
};

// How an element goes on after its code (MEC). The elements of a programme service give its data
// set (DSN) and programme service (PSN) numbers next; encoder-wide ones give neither. Then the
// data: of a fixed length, or of the length a length byte (MEL) gives before it.
constexpr int kMel = -1;
struct ElementLayout {
  std::uint8_t mec;
  bool numbered;  // DSN and PSN follow the code
  int length;     // of the data; kMel: a MEL byte gives it
};
constexpr std::array<ElementLayout, 16> kLayouts = {{
    {kMecPi, true, 2},
    {kMecPs, true, 8},
    {kMecTaTp, true, 1},
    {kMecDi, true, 1},
    {kMecMs, true, 1},
    {kMecPin, true, 2},
    {kMecPty, true, 1},
    {kMecRt, true, kMel},
    {kMecAf, true, kMel},
    {kMecLinkage, true, 2},
    {kMecPtyn, true, 8},
    // Year, month, day, hour, minute, second, centisecond, local time offset.
    {kMecClock, false, 8},
    {kMecClockOnOff, false, 1},
    {kMecDataSetSelect, false, 1},
    {kMecRdsOnOff, false, 1},
    {kMecManufacturer, false, kMel},
}};

const ElementLayout* LayoutOf(std::uint8_t mec) {
  for (const ElementLayout& l : kLayouts) {
    if (l.mec == mec) return &l;
  }
  return nullptr;
}

// Data set numbers: 0 the current one, 255 all of them. The station keeps one data set, the
// current one: 254 (all but the current) and a numbered set are another encoder's business.
constexpr std::uint8_t kCurrentDataSet = 0x00;
constexpr std::uint8_t kAllDataSets = 0xFF;

// The longest RT: its configuration byte and 64 characters.
constexpr int kMaxRtMel = 1 + 64;

EncoderEvent BadFrame(const char* problem) {
  EncoderEvent event;
  event.kind = EncoderEvent::Kind::BadFrame;
  event.problem = QString::fromLatin1(problem);
  return event;
}

EncoderEvent OverlongFrame() {
  EncoderEvent event;
  event.kind = EncoderEvent::Kind::Overlong;
  event.reply = LineReply::Invalid;
  event.problem = QStringLiteral("frame longer than %1 bytes").arg(kMaxFrameBytes);
  event.frame = true;
  return event;
}

EncoderEvent OverlongLine() {
  EncoderEvent event;
  event.kind = EncoderEvent::Kind::Overlong;
  event.reply = LineReply::Invalid;
  event.problem = QStringLiteral("line longer than %1 bytes").arg(kMaxLineBytes);
  return event;
}

// One element's data (after DSN, PSN and any MEL) as the commands it asks for; nothing when the
// station does not carry the element or the data is malformed. The PSN is not looked at: the
// station has one programme service.
std::optional<std::vector<StationCommand>> ElementCommands(std::uint8_t mec, const QByteArray& data) {
  using E = StationCommand::Element;
  const auto one = [](E element, std::uint16_t value, QString text = {}) {
    return std::vector<StationCommand>{StationCommand{element, std::move(text), value}};
  };
  switch (mec) {
    case kMecPi:
      return one(E::Pi, static_cast<std::uint16_t>((Byte(data[0]) << 8) | Byte(data[1])));
    case kMecPs: {
      auto text = DecodeRdsText(data);
      if (!text) return std::nullopt;
      return one(E::Ps, 0, *text);
    }
    case kMecTaTp: {
      // Bit 0 TA, bit 1 TP; the others are reserved.
      const std::uint8_t b = Byte(data[0]);
      if (b > 3) return std::nullopt;
      return std::vector<StationCommand>{
          StationCommand{E::Tp, {}, static_cast<std::uint16_t>((b >> 1) & 1)},
          StationCommand{E::Ta, {}, static_cast<std::uint16_t>(b & 1)}};
    }
    case kMecMs: {
      // Bit 0: 1 music, 0 speech.
      const std::uint8_t b = Byte(data[0]);
      if (b > 1) return std::nullopt;
      return one(E::Ms, b);
    }
    case kMecPty: {
      const std::uint8_t b = Byte(data[0]);
      if (b > 31) return std::nullopt;
      return one(E::Pty, b);
    }
    case kMecRt: {
      // MEL 0 empties the RT buffer: an empty RT, as an empty RT= line. Otherwise a configuration
      // byte (bit 0 the A/B flag, bits 1..4 the number of transmissions, bits 5..6 the buffer
      // configuration) and up to 64 characters. The station keeps one RT and its card sends it on
      // its own terms, so the configuration is not looked at: a text meant to join a cyclic
      // buffer replaces the station's RT too, and a toggled A/B flag asks nothing more.
      if (data.isEmpty()) return one(E::Rt, 0);
      if (data.size() > kMaxRtMel) return std::nullopt;
      QByteArray text = data.mid(1);
      // A carriage return ends an RT shorter than the field.
      const auto end = text.indexOf('\r');
      if (end >= 0) text.truncate(end);
      auto decoded = DecodeRdsText(text);
      if (!decoded) return std::nullopt;
      return one(E::Rt, 0, *decoded);
    }
    default:
      return std::nullopt;
  }
}

// CRC-16-CCITT as the encoder protocol gives it: polynomial x^16 + x^12 + x^5 + 1 (0x1021), bits
// taken most significant first, register preset to 0xFFFF, the result inverted (ones' complement).
// Check value: "123456789" gives 0xD64E.
std::uint16_t Crc(const char* data, Index size) {
  unsigned crc = 0xFFFF;
  for (Index i = 0; i < size; ++i) {
    // Byte-wise form of the bit-serial division.
    crc = ((crc >> 8) | (crc << 8)) & 0xFFFF;
    crc ^= Byte(data[i]);
    crc ^= (crc & 0xFF) >> 4;
    crc ^= (crc << 12) & 0xFFFF;
    crc ^= ((crc & 0xFF) << 5) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(~crc & 0xFFFF);
}

}  // namespace

std::uint16_t Crc16Ccitt(const QByteArray& bytes) { return Crc(bytes.constData(), bytes.size()); }

bool IsAddressedTo(const UecpAddress& to, const UecpAddress& station) {
  const auto meets = [](std::uint16_t sent, std::uint16_t own) {
    return sent == 0 || own == 0 || sent == own;
  };
  return meets(to.site, station.site) && meets(to.encoder, station.encoder);
}

std::optional<std::uint16_t> ParseAddressPart(const QString& text, std::uint16_t max) {
  // A character beyond Latin-1 becomes '?', no digit.
  return Decimal(text.toLatin1(), max);
}

EncoderEvent ParseLine(const QByteArray& line) {
  const auto eq = line.indexOf('=');
  if (eq < 0) return LineEvent(LineReply::Unknown);
  const QByteArray name = TrimBlanks(line.left(eq)).toUpper();
  const QByteArray value = line.mid(eq + 1);
  const QByteArray word = TrimBlanks(value);
  using E = StationCommand::Element;
  const auto done = [](E element, std::uint16_t v, QString text = {}) {
    return LineEvent(LineReply::Done, StationCommand{element, std::move(text), v});
  };
  const auto number = [&](E element, std::optional<std::uint16_t> v) {
    return v ? done(element, *v) : LineEvent(LineReply::Invalid);
  };
  // Texts are taken as sent, blanks included: a PS is often centred with spaces.
  if (name == "PS") return done(E::Ps, 0, DecodeLineText(value));
  if (name == "RT" || name == "TEXT" || name == "RT1") return done(E::Rt, 0, DecodeLineText(value));
  if (name == "PTY") return number(E::Pty, Decimal(word, 31));
  if (name == "TP") return number(E::Tp, Decimal(word, 1));
  if (name == "TA") return number(E::Ta, Decimal(word, 1));
  if (name == "MS") return number(E::Ms, MusicSpeech(word));
  if (name == "PI") return number(E::Pi, PiCode(word));
  return LineEvent(LineReply::Unknown);
}

EncoderEvent ParseFrame(const QByteArray& stuffedFrame) {
  if (stuffedFrame.size() > static_cast<Index>(kMaxFrameBytes)) return OverlongFrame();
  if (stuffedFrame.size() < 2 || stuffedFrame.front() != kSta || stuffedFrame.back() != kStp) {
    return BadFrame("no frame start or end");
  }
  // Undo the byte stuffing of ADD..CRC.
  QByteArray frame;
  frame.reserve(stuffedFrame.size());
  for (Index i = 1; i + 1 < stuffedFrame.size(); ++i) {
    const char c = stuffedFrame[i];
    if (c == kSta) return BadFrame("new frame start before the end");
    if (c != kStuff) {
      frame.append(c);
      continue;
    }
    if (i + 2 >= stuffedFrame.size()) return BadFrame("broken byte stuffing");
    const std::uint8_t next = Byte(stuffedFrame[++i]);
    if (next > 2) return BadFrame("broken byte stuffing");
    frame.append(static_cast<char>(0xFD + next));
  }
  // ADD (2), SQC (1), MFL (1), MSG (MFL), CRC (2, high byte first).
  constexpr Index kHead = 4;
  constexpr Index kCrc = 2;
  if (frame.size() < kHead + kCrc) return BadFrame("frame too short");
  const Index mfl = Byte(frame[3]);
  if (frame.size() != kHead + mfl + kCrc) return BadFrame("message length does not match");
  const std::uint16_t sent =
      static_cast<std::uint16_t>((Byte(frame[kHead + mfl]) << 8) | Byte(frame[kHead + mfl + 1]));
  if (Crc(frame.constData(), kHead + mfl) != sent) return BadFrame("bad CRC");

  // The address says for whom the frame is; the encoder port holds it against the station's own.
  // The sequence counter only serves replies, which this link does not send.
  EncoderEvent event;
  event.kind = EncoderEvent::Kind::Frame;
  event.address =
      UecpAddress::FromField(static_cast<std::uint16_t>((Byte(frame[0]) << 8) | Byte(frame[1])));
  const QByteArray msg = frame.mid(kHead, mfl);
  Index at = 0;
  while (at < msg.size()) {
    const ElementLayout* layout = LayoutOf(Byte(msg[at]));
    // An element of unknown layout: where the next one starts cannot be known.
    if (layout == nullptr) {
      ++event.skipped;
      break;
    }
    Index dataAt = at + (layout->numbered ? 3 : 1);  // after MEC, and DSN and PSN
    Index length = layout->length;
    if (length == kMel && dataAt < msg.size()) length = Byte(msg[dataAt++]);
    // Runs past the message field (a MEL among what is missing too).
    if (length == kMel || dataAt + length > msg.size()) {
      ++event.skipped;
      break;
    }
    const std::uint8_t dataSet = layout->numbered ? Byte(msg[at + 1]) : kCurrentDataSet;
    std::optional<std::vector<StationCommand>> commands;
    if (dataSet == kCurrentDataSet || dataSet == kAllDataSets) {
      commands = ElementCommands(layout->mec, msg.mid(dataAt, length));
    }
    if (commands) {
      event.commands.insert(event.commands.end(), commands->begin(), commands->end());
    } else {
      ++event.skipped;
    }
    at = dataAt + length;
  }
  return event;
}

std::vector<EncoderEvent> EncoderStream::Feed(const QByteArray& bytes) {
  std::vector<EncoderEvent> events;
  for (const char c : bytes) {
    switch (state_) {
      case State::Between:
        if (c == kSta) {
          state_ = State::Frame;
          unit_ = QByteArray(1, c);
        } else if (Byte(c) >= 0x20 && Byte(c) <= 0x7E) {
          state_ = State::Line;
          unit_ = QByteArray(1, c);
        }
        break;
      case State::Line:
        if (c == '\r' || c == '\n') {
          events.push_back(ParseLine(unit_));
          state_ = State::Between;
          unit_.clear();
        } else if (static_cast<std::size_t>(unit_.size()) == kMaxLineBytes) {
          state_ = State::Discarding;
          discardingFrame_ = false;
          unit_.clear();
        } else {
          unit_.append(c);
        }
        break;
      case State::Frame:
        if (c == kSta) {
          // The frame never ended; the new one starts here.
          events.push_back(BadFrame("new frame start before the end"));
          unit_ = QByteArray(1, c);
        } else if (static_cast<std::size_t>(unit_.size()) == kMaxFrameBytes) {
          state_ = State::Discarding;
          discardingFrame_ = true;
          unit_.clear();
          if (c == kStp) {
            events.push_back(OverlongFrame());
            state_ = State::Between;
          }
        } else {
          unit_.append(c);
          if (c == kStp) {
            events.push_back(ParseFrame(unit_));
            state_ = State::Between;
            unit_.clear();
          }
        }
        break;
      case State::Discarding:
        if (discardingFrame_) {
          if (c == kStp || c == kSta) {
            events.push_back(OverlongFrame());
            state_ = State::Between;
            if (c == kSta) {
              state_ = State::Frame;
              unit_ = QByteArray(1, c);
            }
          }
        } else if (c == '\r' || c == '\n') {
          events.push_back(OverlongLine());
          state_ = State::Between;
        }
        break;
    }
  }
  return events;
}

bool EncoderStream::InUnit() const { return state_ != State::Between; }

std::vector<EncoderEvent> ParseDatagram(const QByteArray& datagram) {
  EncoderStream stream;
  std::vector<EncoderEvent> events = stream.Feed(datagram);
  // What the datagram's end leaves open.
  switch (stream.state_) {
    case EncoderStream::State::Between:
      break;
    case EncoderStream::State::Line:
      events.push_back(ParseLine(stream.unit_));
      break;
    case EncoderStream::State::Frame:
      events.push_back(BadFrame("frame cut short by the datagram's end"));
      break;
    case EncoderStream::State::Discarding:
      events.push_back(stream.discardingFrame_ ? OverlongFrame() : OverlongLine());
      break;
  }
  return events;
}

}  // namespace skyfon::inputs
