// UECP frames for tests (see the header for the frame's layout).
#include "tests/support/uecp_frame_builder.hpp"

namespace skyfon::testing_support {
namespace {

char B(unsigned value) { return static_cast<char>(value & 0xFF); }

QByteArray Head(std::uint8_t mec, std::uint8_t dsn, std::uint8_t psn) {
  QByteArray head;
  head.append(B(mec)).append(B(dsn)).append(B(psn));
  return head;
}

}  // namespace

std::uint16_t UecpCrc(const QByteArray& bytes) {
  std::uint16_t reg = 0xFFFF;
  for (const char c : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((static_cast<unsigned char>(c) >> bit) & 1) != 0;
      const bool top = (reg & 0x8000) != 0;
      reg = static_cast<std::uint16_t>(reg << 1);
      if (in != top) reg ^= 0x1021;
    }
  }
  return static_cast<std::uint16_t>(reg ^ 0xFFFF);
}

QByteArray UecpStuff(const QByteArray& bytes) {
  QByteArray out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0xFD) {
      out.append(B(0xFD)).append(B(u - 0xFD));
    } else {
      out.append(c);
    }
  }
  return out;
}

UecpFrame& UecpFrame::Address(std::uint16_t address) {
  address_ = address;
  return *this;
}

UecpFrame& UecpFrame::Address(std::uint16_t site, std::uint8_t encoder) {
  return Address(static_cast<std::uint16_t>(((site & 0x3FFu) << 6) | (encoder & 0x3Fu)));
}

UecpFrame& UecpFrame::Sequence(std::uint8_t sqc) {
  sequence_ = sqc;
  return *this;
}

UecpFrame& UecpFrame::Pi(std::uint16_t pi, std::uint8_t dsn, std::uint8_t psn) {
  message_ += Head(0x01, dsn, psn);
  message_.append(B(pi >> 8)).append(B(pi));
  return *this;
}

UecpFrame& UecpFrame::Ps(const QByteArray& text, std::uint8_t dsn, std::uint8_t psn) {
  QByteArray eight = text.left(8);
  while (eight.size() < 8) eight.append(' ');
  message_ += Head(0x02, dsn, psn) + eight;
  return *this;
}

UecpFrame& UecpFrame::TaTp(bool ta, bool tp, std::uint8_t dsn, std::uint8_t psn) {
  message_ += Head(0x03, dsn, psn);
  message_.append(B((tp ? 2u : 0u) | (ta ? 1u : 0u)));
  return *this;
}

UecpFrame& UecpFrame::Ms(bool music, std::uint8_t dsn, std::uint8_t psn) {
  message_ += Head(0x05, dsn, psn);
  message_.append(B(music ? 1 : 0));
  return *this;
}

UecpFrame& UecpFrame::Pty(std::uint8_t pty, std::uint8_t dsn, std::uint8_t psn) {
  message_ += Head(0x07, dsn, psn);
  message_.append(B(pty));
  return *this;
}

UecpFrame& UecpFrame::Rt(const QByteArray& text, std::uint8_t config, std::uint8_t dsn,
                         std::uint8_t psn) {
  message_ += Head(0x0A, dsn, psn);
  message_.append(B(1 + static_cast<unsigned>(text.size()))).append(B(config)).append(text);
  return *this;
}

UecpFrame& UecpFrame::Element(const QByteArray& raw) {
  message_ += raw;
  return *this;
}

UecpFrame& UecpFrame::MessageLength(std::uint8_t mfl) {
  mfl_ = mfl;
  return *this;
}

UecpFrame& UecpFrame::Crc(std::uint16_t crc) {
  crc_ = crc;
  return *this;
}

QByteArray UecpFrame::Message() const { return message_; }

QByteArray UecpFrame::Unstuffed() const {
  QByteArray frame;
  frame.append(B(address_ >> 8)).append(B(address_)).append(B(sequence_));
  frame.append(B(mfl_ ? *mfl_ : static_cast<unsigned>(message_.size())));
  frame += message_;
  const std::uint16_t crc = crc_ ? *crc_ : UecpCrc(frame);
  frame.append(B(crc >> 8)).append(B(crc));
  return frame;
}

QByteArray UecpFrame::Bytes() const { return B(0xFE) + UecpStuff(Unstuffed()) + B(0xFF); }

}  // namespace skyfon::testing_support
