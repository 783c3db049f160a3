// What a playout's link to an RDS encoder says, turned into station commands: the encoder ASCII
// command set (one command a line: PS=, RT=/TEXT=/RT1=, PTY=, PI=, TP=, TA=, MS=, answered with
// one character) and UECP frames (STA 0xFE ... STP 0xFF, byte-stuffed, CRC-16-CCITT), mixed on one
// stream or one datagram and told apart by their first byte. Nothing here knows the window or a
// socket: the encoder port feeds it bytes and applies what comes out.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace skyfon::inputs {

// Where a UECP frame is sent (its ADD field: the site address in the upper 10 bits, the encoder
// address in the lower 6), and the station's own pair. In a frame, 0 in a part means every site,
// or every encoder at the site; in the station's own pair, 0 (as encoders ship) takes frames for
// every site, or every encoder.
inline constexpr std::uint16_t kMaxSiteAddress = 1023;
inline constexpr std::uint16_t kMaxEncoderAddress = 63;
enum class UecpAddressPart { Site, Encoder };
struct UecpAddress {
  std::uint16_t site = 0;     // 0..kMaxSiteAddress
  std::uint16_t encoder = 0;  // 0..kMaxEncoderAddress
  static UecpAddress FromField(std::uint16_t add) {
    return {static_cast<std::uint16_t>(add >> 6), static_cast<std::uint16_t>(add & 0x3F)};
  }
  bool operator==(const UecpAddress&) const = default;
};
// Whether a frame sent to `to` is for the station whose own addresses are `station`.
bool IsAddressedTo(const UecpAddress& to, const UecpAddress& station);
// A site or encoder address as the settings and the command line give it: decimal digits only,
// at most `max`; nullopt when it is none.
std::optional<std::uint16_t> ParseAddressPart(const QString& text, std::uint16_t max);

// One thing the playout asks the station to carry.
struct StationCommand {
  enum class Element { Ps, Rt, Pty, Tp, Ta, Ms, Pi };
  Element element = Element::Ps;
  // Ps, Rt: the text as sent, decoded to Unicode, not padded and not cut (a frame's PS is the
  // eight characters it holds, trailing blanks included; a frame's RT ends at a carriage return).
  // A line's text is UTF-8 when it is valid UTF-8, otherwise Windows-1252; a frame's is in the
  // RDS character set.
  QString text;
  std::uint16_t value = 0;  // Pty 0..31; Tp, Ta 0 or 1; Ms 1 music, 0 speech; Pi the 16-bit code
  bool operator==(const StationCommand&) const = default;
};

// The one-character answer to an ASCII line. It is provisional: the parser knows the command set
// and the form of each value, not the station; the window still checks a value against what the
// card can carry (its length, its character set) and answers '-' for a value it refuses.
enum class LineReply : char {
  Done = '+',      // the line's command was understood
  Unknown = '!',   // no such command
  Invalid = '-',   // a known command with a value it cannot take; also an overlong line
  Partly = '/',    // done in part (the window's answer when it carries only part of a command;
                   // the parser never gives it: a line holds one command)
};

// What one complete unit of input said.
struct EncoderEvent {
  enum class Kind {
    Line,         // an ASCII line: `reply` is its answer, `commands` what it asks (exactly one
                  // when Done, none when refused)
    Frame,        // a UECP frame with a sound CRC, sent to `address`: `commands` are its elements
                  // this station carries, for the current data set (DSN 0) or all of them (255),
                  // in order (TA/TP gives Tp, then Ta); `skipped` counts the others (another
                  // data set, an element the station does not carry, a malformed one). Every
                  // element whose layout is known is stepped over by its length; one whose code
                  // is unknown ends the frame's message there, and the rest counts as one. No
                  // reply: UECP is one-way.
    BadFrame,     // a UECP frame refused whole (bad CRC, broken stuffing, an MFL that does not
                  // match, a new STA before its STP, cut short by a datagram's end): changes
                  // nothing; `problem` says why
    Overlong,     // a line or a frame beyond its bound (`frame` says which): dropped up to its
                  // end, changes nothing; `reply` is Invalid, the answer of an overlong line (a
                  // frame gets none)
  };
  Kind kind = Kind::Line;
  LineReply reply = LineReply::Done;  // Line, Overlong line: what to answer
  std::vector<StationCommand> commands;
  int skipped = 0;
  QString problem;
  bool frame = false;  // Overlong: the unit was a UECP frame
  UecpAddress address{};  // Frame: where it was sent
  bool operator==(const EncoderEvent&) const = default;
};

// Bounds: an ASCII line (without its end) and a UECP frame (stuffed, STA to STP).
inline constexpr std::size_t kMaxLineBytes = 512;
inline constexpr std::size_t kMaxFrameBytes = 2 * (2 + 1 + 1 + 255 + 2) + 2;

// A stream (one TCP connection): bytes are taken as they come, in any split; each complete line
// or frame gives one event, in order, the same events whatever the split. Between units, STA
// (0xFE) starts a frame and a printable ASCII byte (0x20..0x7E) starts a line; any other byte (a
// stray STP, NUL, the LF of a CR LF, a second line end) is skipped and gives no event. A line ends
// at CR or LF; a frame at STP, or, unfinished, at a new STA (a BadFrame, then the new frame).
class EncoderStream {
 public:
  std::vector<EncoderEvent> Feed(const QByteArray& bytes);
  // Whether a line or a frame has begun and not ended (for the idle bound of a connection).
  bool InUnit() const;

 private:
  friend std::vector<EncoderEvent> ParseDatagram(const QByteArray& datagram);
  enum class State { Between, Line, Frame, Discarding };
  State state_ = State::Between;
  QByteArray unit_;
  bool discardingFrame_ = false;
};

// One datagram (UDP): complete units only, read as a stream that ends with the datagram. A line
// may lack its end at the datagram's end; a frame cut short by the datagram's end is a BadFrame
// (a datagram never continues in the next one).
std::vector<EncoderEvent> ParseDatagram(const QByteArray& datagram);

// The pieces, for tests and the fuzz target.
EncoderEvent ParseLine(const QByteArray& line);          // without its CR/LF
EncoderEvent ParseFrame(const QByteArray& stuffedFrame);  // from STA to STP inclusive
// The frame's CRC: CRC-16-CCITT (polynomial 0x1021), preset 0xFFFF, result inverted; over the
// unstuffed ADD..MSG. "123456789" gives 0xD64E.
std::uint16_t Crc16Ccitt(const QByteArray& bytes);

}  // namespace skyfon::inputs
