// The devices on the simulated card's I2C bus: the frequency synthesizer and the RDS encoders
// of both card generations. Each takes the write messages addressed to it (address byte first)
// and keeps what a test needs to read back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace skyfon::sim {

// The synthesizer at 0xC0. A message of exactly five bytes (address, divider high, divider low,
// control byte, port byte) programs it; any other length is counted as ignored and changes
// nothing, so a cut-off frame never leaves half a divider behind.
class VirtualSynthesizer {
 public:
  static constexpr std::uint8_t kAddress = 0xC0;
  static constexpr std::uint32_t kStepKHz = 50;

  // Returns true if the message programmed the synthesizer.
  bool OnMessage(std::span<const std::uint8_t> message);

  bool Programmed() const { return writes_ != 0; }
  std::uint32_t Divider() const { return divider_; }
  std::uint32_t TunedKHz() const { return divider_ * kStepKHz; }
  std::uint8_t ControlByte() const { return control_; }
  // The port byte carries the output power level.
  std::uint8_t PortByte() const { return port_; }
  std::uint64_t Writes() const { return writes_; }
  std::uint64_t Ignored() const { return ignored_; }

 private:
  std::uint32_t divider_ = 0;
  std::uint8_t control_ = 0;
  std::uint8_t port_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t ignored_ = 0;
};

// The 2005 card's RDS encoder at 0xA0: memory addressed by bank and offset. A message is
// address, bank, offset, then data bytes; the first data byte goes to the location given and each
// further one to the next offset of the same bank (wrapping from 255 to 0). A message without a
// data byte stores nothing and is counted as ignored. The whole 256 x 256 space is kept; only
// written locations take room.
class VirtualRdsMemoryEncoder {
 public:
  static constexpr std::uint8_t kAddress = 0xA0;

  bool OnMessage(std::span<const std::uint8_t> message);

  // The value last stored at the location, or nothing if it was never written.
  std::optional<std::uint8_t> At(std::uint8_t bank, std::uint8_t offset) const;
  // Every written location, keyed bank * 256 + offset.
  const std::map<std::uint16_t, std::uint8_t>& Written() const { return memory_; }
  // Data bytes stored (a location written twice counts twice).
  std::uint64_t StoredBytes() const { return stored_; }
  std::uint64_t Messages() const { return messages_; }
  std::uint64_t Ignored() const { return ignored_; }

 private:
  std::map<std::uint16_t, std::uint8_t> memory_;
  std::uint64_t stored_ = 0;
  std::uint64_t messages_ = 0;
  std::uint64_t ignored_ = 0;
};

// The 2006+ card's RDS encoder at 0xAC: named text commands. A message is address, 0x00, the
// name, 0x01, the value, 0x02, nothing after. The name ends at the first 0x01 and the value is
// everything between it and the closing 0x02 (so a value may itself hold 0x01 or 0x02). A message
// of any other shape is counted as rejected and changes nothing.
class VirtualRdsCommandEncoder {
 public:
  static constexpr std::uint8_t kAddress = 0xAC;

  bool OnMessage(std::span<const std::uint8_t> message);

  // The value last received for the name, or nothing if that name never came.
  std::optional<std::string> Value(const std::string& name) const;
  // The last value of every name received (8-bit texts, as they came).
  const std::map<std::string, std::string>& Commands() const { return commands_; }
  std::uint64_t Received() const { return received_; }
  std::uint64_t Rejected() const { return rejected_; }

 private:
  std::map<std::string, std::string> commands_;
  std::uint64_t received_ = 0;
  std::uint64_t rejected_ = 0;
};

}  // namespace skyfon::sim
