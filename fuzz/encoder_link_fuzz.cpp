// The encoder link's protocol on bytes of any content: as a stream in a split the input chooses,
// and as one datagram. Whatever the bytes, the split changes no event; a refused frame or an
// overlong unit carries no command; every line gets exactly one answer, with one command exactly
// when it is '+'; values stay in their ranges; and a well-formed frame, or line, after any garbage
// arrives intact.
//
// Input: one byte for the number of split points (0..15), that many offsets (two bytes each); a
// frame's address (two bytes), sequence (one), PTY (one) and PS (eight bytes); then the stream.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tests/support/uecp_frame_builder.hpp"
#include "ui/inputs/encoder_protocol.hpp"

namespace {

using namespace skyfon::inputs;
using E = StationCommand::Element;
using Kind = EncoderEvent::Kind;
using Index = decltype(QByteArray().size());

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "encoder link: %s\n", what.c_str());
  std::abort();
}

std::vector<EncoderEvent> Append(std::vector<EncoderEvent> a, const std::vector<EncoderEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<EncoderEvent> FeedAll(const QByteArray& bytes) {
  EncoderStream stream;
  return stream.Feed(bytes);
}

void CheckCommand(const StationCommand& c) {
  switch (c.element) {
    case E::Pty:
      if (c.value > 31) Fail("PTY " + std::to_string(c.value));
      break;
    case E::Tp:
    case E::Ta:
    case E::Ms:
      if (c.value > 1) Fail("a flag of " + std::to_string(c.value));
      break;
    case E::Ps:
    case E::Rt:
    case E::Pi:
      break;
  }
  if (c.element != E::Ps && c.element != E::Rt && !c.text.isEmpty()) Fail("a value with a text");
}

void CheckEvent(const EncoderEvent& e) {
  switch (e.kind) {
    case Kind::Line:
      if (e.reply == LineReply::Done ? e.commands.size() != 1 : !e.commands.empty()) {
        Fail("a line answered '" + std::string(1, static_cast<char>(e.reply)) + "' with " +
             std::to_string(e.commands.size()) + " commands");
      }
      if (e.reply == LineReply::Partly) Fail("a line answered '/'");
      break;
    case Kind::Frame:
      for (const StationCommand& c : e.commands) {
        if (c.element == E::Ps && c.text.size() != 8) Fail("a frame's PS not of 8 characters");
        if (c.element == E::Rt && c.text.size() > 64) Fail("a frame's RT over 64 characters");
      }
      if (e.skipped < 0) Fail("skipped below zero");
      break;
    case Kind::BadFrame:
    case Kind::Overlong:
      if (!e.commands.empty()) Fail("a command out of a refused unit");
      if (e.problem.isEmpty()) Fail("a refused unit without its problem");
      if (e.kind == Kind::Overlong && e.reply != LineReply::Invalid) Fail("overlong not answered '-'");
      break;
  }
  for (const StationCommand& c : e.commands) CheckCommand(c);
}

// How many lines a stream without STA holds: the pieces ended by CR or LF that still hold a
// printable byte once the bytes before their first printable one are left out.
std::size_t LinesOf(const QByteArray& bytes) {
  std::size_t lines = 0;
  bool started = false;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      if (started) ++lines;
      started = false;
    } else if (b >= 0x20 && b <= 0x7E) {
      started = true;
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skyfon::fuzz::FuzzInput in(data, size);
  std::vector<std::size_t> splits(in.Range(0, 15));
  for (std::size_t& at : splits) at = in.U16();
  const auto address = in.U16();
  const auto sequence = in.U8();
  const auto pty = static_cast<std::uint8_t>(in.U8() % 32);
  QByteArray ps(8, ' ');
  for (Index i = 0; i < ps.size(); ++i) {
    // A character of the RDS set (0x20..0xFE but 0x7F).
    const auto b = static_cast<std::uint8_t>(0x20 + in.U8() % 0xDF);
    ps[i] = static_cast<char>(b == 0x7F ? ' ' : b);
  }
  const QByteArray stream(reinterpret_cast<const char*>(in.Rest()), static_cast<Index>(in.Left()));

  const std::vector<EncoderEvent> whole = FeedAll(stream);
  for (const EncoderEvent& e : whole) CheckEvent(e);

  // Any split gives the same events.
  std::sort(splits.begin(), splits.end());
  EncoderStream pieces;
  std::vector<EncoderEvent> split;
  std::size_t from = 0;
  for (const std::size_t at : splits) {
    const std::size_t to = std::min(at, static_cast<std::size_t>(stream.size()));
    if (to < from) continue;
    split = Append(split, pieces.Feed(stream.mid(static_cast<Index>(from), static_cast<Index>(to - from))));
    from = to;
  }
  split = Append(split, pieces.Feed(stream.mid(static_cast<Index>(from))));
  if (split != whole) Fail("a split changed the events");

  // A datagram: the stream's events, and at most one more for what its end leaves open.
  const std::vector<EncoderEvent> datagram = ParseDatagram(stream);
  for (const EncoderEvent& e : datagram) CheckEvent(e);
  if (datagram.size() < whole.size() || datagram.size() > whole.size() + 1 ||
      !std::equal(whole.begin(), whole.end(), datagram.begin())) {
    Fail("a datagram's events are not the stream's");
  }
  if ((datagram.size() > whole.size()) != pieces.InUnit()) {
    Fail("a datagram's end closed a unit that was not open, or left one open");
  }

  // Without STA every unit is a line, and each line gets one answer.
  if (!stream.contains('\xFE')) {
    for (const EncoderEvent& e : whole) {
      if (e.kind != Kind::Line && e.kind != Kind::Overlong) Fail("a frame event without STA");
    }
    if (whole.size() != LinesOf(stream)) {
      Fail(std::to_string(LinesOf(stream)) + " lines got " + std::to_string(whole.size()) + " answers");
    }
  }

  // After any garbage: a line end, then a well-formed frame, arrives intact; so does a line after
  // an STP and a line end.
  const QByteArray frame = skyfon::testing_support::UecpFrame()
                               .Address(address)
                               .Sequence(sequence)
                               .Pty(pty)
                               .Ps(ps)
                               .Bytes();
  const std::vector<EncoderEvent> framed = FeedAll(stream + '\r' + frame);
  if (framed.empty() || framed.back().kind != Kind::Frame || framed.back().skipped != 0 ||
      framed.back().commands.size() != 2 || framed.back().commands[0] != StationCommand{E::Pty, {}, pty} ||
      framed.back().commands[1].element != E::Ps ||
      framed.back().address != UecpAddress::FromField(address)) {
    Fail("a well-formed frame after the input did not arrive intact");
  }
  const std::vector<EncoderEvent> lined = FeedAll(stream + "\xFF\rTP=1\r");
  if (lined.empty() || lined.back() != EncoderEvent{Kind::Line, LineReply::Done, {StationCommand{E::Tp, {}, 1}}, 0, {}}) {
    Fail("a line after the input did not arrive intact");
  }
  return 0;
}
