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
#include <vector>

namespace skyfon::inputs {

// One thing the playout asks the station to carry.
struct StationCommand {
  enum class Element { Ps, Rt, Pty, Tp, Ta, Ms, Pi };
  Element element = Element::Ps;
  QString text;            // Ps, Rt: the text as sent, decoded to Unicode (not padded, not cut)
  std::uint16_t value = 0;  // Pty 0..31; Tp, Ta 0 or 1; Ms 1 music, 0 speech; Pi the 16-bit code
  bool operator==(const StationCommand&) const = default;
};

// The one-character answer to an ASCII line.
enum class LineReply : char {
  Done = '+',      // every command of the line was understood
  Unknown = '!',   // no such command
  Invalid = '-',   // a known command with a value it cannot take
  Partly = '/',    // done in part
};

// What one complete unit of input said.
struct EncoderEvent {
  enum class Kind {
    Line,         // an ASCII line: `reply` is its answer, `commands` what it asks (none when refused)
    Frame,        // a UECP frame with a sound CRC: `commands` are its elements this station carries,
                  // `skipped` the elements it does not (unknown, unsupported or malformed)
    BadFrame,     // a UECP frame refused whole (bad CRC, broken stuffing, too long, bad length):
                  // changes nothing; `problem` says why
    Overlong,     // a line or a frame beyond its bound: dropped up to its end, changes nothing
  };
  Kind kind = Kind::Line;
  LineReply reply = LineReply::Done;  // Line, Overlong line: what to answer
  std::vector<StationCommand> commands;
  int skipped = 0;
  QString problem;
};

// Bounds: an ASCII line (without its end) and a UECP frame (stuffed, STA to STP).
inline constexpr std::size_t kMaxLineBytes = 512;
inline constexpr std::size_t kMaxFrameBytes = 2 * (2 + 1 + 1 + 255 + 2) + 2;

// A stream (one TCP connection): bytes are taken as they come, in any split; each complete line
// or frame gives one event, in order. Bytes that start neither a line nor a frame between units
// (a stray STP, NUL, a lone LF) are skipped.
class EncoderStream {
 public:
  std::vector<EncoderEvent> Feed(const QByteArray& bytes);
  // Whether a line or a frame has begun and not ended (for the idle bound of a connection).
  bool InUnit() const;

 private:
  enum class State { Between, Line, Frame, Discarding };
  State state_ = State::Between;
  QByteArray unit_;
  bool discardingFrame_ = false;
};

// One datagram (UDP): complete units only. A line may lack its end at the datagram's end; a frame
// cut short by the datagram's end is a BadFrame (a datagram never continues in the next one).
std::vector<EncoderEvent> ParseDatagram(const QByteArray& datagram);

// The pieces, for tests and the fuzz target.
EncoderEvent ParseLine(const QByteArray& line);          // without its CR/LF
EncoderEvent ParseFrame(const QByteArray& stuffedFrame);  // from STA to STP inclusive
std::uint16_t Crc16Ccitt(const QByteArray& bytes);

}  // namespace skyfon::inputs
