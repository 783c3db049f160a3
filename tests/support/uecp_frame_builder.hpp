// UECP frames as a playout sends them to an RDS encoder, for tests of the encoder link. Written
// from the protocol's description, apart from the link's own decoder, with its own CRC code, so
// that the two cannot be wrong the same way:
//
//   frame   STA 0xFE | ADD (2: site address, 10 bits, then encoder address, 6 bits) | SQC (1) |
//           MFL (1: length of MSG) | MSG (message elements) | CRC (2, high byte first) | STP 0xFF
//   stuffing  inside ADD..CRC: 0xFD -> FD 00, 0xFE -> FD 01, 0xFF -> FD 02
//   CRC     CRC-16-CCITT, polynomial x^16 + x^12 + x^5 + 1, preset 0xFFFF, result inverted, over
//           the unstuffed ADD..MSG
//   elements  PI   01 DSN PSN PIhi PIlo
//             PS   02 DSN PSN c1..c8                 (RDS character set, blank-padded)
//             TATP 03 DSN PSN b                      (bit 0 TA, bit 1 TP)
//             MS   05 DSN PSN b                      (1 music, 0 speech)
//             PTY  07 DSN PSN b                      (0..31)
//             RT   0A DSN PSN MEL config c1..cn      (MEL = 1 + n, n <= 64)
//
//   UecpFrame().Address(0).Sequence(1).Ps("ON AIR").Rt("text").Bytes()
//   UecpFrame().Ps("ON AIR").Crc(0x1234).Bytes()          // a wrong CRC
//   UecpFrame().Element(QByteArray("\x0D\x01", 2)).Bytes() // any element, as raw bytes
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace skyfon::testing_support {

// The protocol's CRC over bytes (bit by bit, most significant bit first).
std::uint16_t UecpCrc(const QByteArray& bytes);

// 0xFD, 0xFE and 0xFF each as 0xFD and 0x00, 0x01 or 0x02.
QByteArray UecpStuff(const QByteArray& bytes);

class UecpFrame {
 public:
  // The whole ADD field: site address in the upper 10 bits, encoder address in the lower 6.
  UecpFrame& Address(std::uint16_t address);
  UecpFrame& Address(std::uint16_t site, std::uint8_t encoder);
  UecpFrame& Sequence(std::uint8_t sqc);

  // Elements, appended to MSG in the order given. Texts are bytes of the RDS character set (ASCII
  // is the same below 0x7E but for $ ^ ` ~).
  UecpFrame& Pi(std::uint16_t pi, std::uint8_t dsn = 0, std::uint8_t psn = 0);
  UecpFrame& Ps(const QByteArray& text, std::uint8_t dsn = 0, std::uint8_t psn = 0);  // padded to 8
  UecpFrame& TaTp(bool ta, bool tp, std::uint8_t dsn = 0, std::uint8_t psn = 0);
  UecpFrame& Ms(bool music, std::uint8_t dsn = 0, std::uint8_t psn = 0);
  UecpFrame& Pty(std::uint8_t pty, std::uint8_t dsn = 0, std::uint8_t psn = 0);
  UecpFrame& Rt(const QByteArray& text, std::uint8_t config = 0, std::uint8_t dsn = 0,
                std::uint8_t psn = 0);
  // Any element, or any bytes at all, as they are.
  UecpFrame& Element(const QByteArray& raw);

  // Faults: an MFL other than MSG's length; a CRC other than the right one.
  UecpFrame& MessageLength(std::uint8_t mfl);
  UecpFrame& Crc(std::uint16_t crc);

  QByteArray Message() const;    // MSG
  QByteArray Unstuffed() const;  // ADD SQC MFL MSG CRC, unstuffed
  QByteArray Bytes() const;      // the frame as sent: STA, stuffed ADD..CRC, STP

 private:
  std::uint16_t address_ = 0;
  std::uint8_t sequence_ = 0;
  QByteArray message_;
  std::optional<std::uint8_t> mfl_;
  std::optional<std::uint16_t> crc_;
};

}  // namespace skyfon::testing_support
