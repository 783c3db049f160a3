// The simulated card's I2C devices.
#include "sim/virtual_devices.hpp"

#include <algorithm>

namespace skyfon::sim {

bool VirtualSynthesizer::OnMessage(std::span<const std::uint8_t> message) {
  if (message.size() != 5) {
    ++ignored_;
    return false;
  }
  divider_ = (std::uint32_t{message[1]} << 8) | message[2];
  control_ = message[3];
  port_ = message[4];
  ++writes_;
  return true;
}

bool VirtualRdsMemoryEncoder::OnMessage(std::span<const std::uint8_t> message) {
  ++messages_;
  if (message.size() < 4) {
    ++ignored_;
    return false;
  }
  const std::uint8_t bank = message[1];
  std::uint8_t offset = message[2];
  for (std::size_t i = 3; i < message.size(); ++i) {
    memory_[static_cast<std::uint16_t>(bank * 256 + offset)] = message[i];
    ++stored_;
    offset = static_cast<std::uint8_t>(offset + 1);
  }
  return true;
}

std::optional<std::uint8_t> VirtualRdsMemoryEncoder::At(std::uint8_t bank,
                                                        std::uint8_t offset) const {
  const auto it = memory_.find(static_cast<std::uint16_t>(bank * 256 + offset));
  if (it == memory_.end()) return std::nullopt;
  return it->second;
}

bool VirtualRdsCommandEncoder::OnMessage(std::span<const std::uint8_t> message) {
  // address, 0x00, name..., 0x01, value..., 0x02
  if (message.size() < 4 || message[1] != 0x00 || message.back() != 0x02) {
    ++rejected_;
    return false;
  }
  const auto body = message.subspan(2, message.size() - 3);  // name, 0x01, value
  const auto separator = std::find(body.begin(), body.end(), std::uint8_t{0x01});
  if (separator == body.end()) {
    ++rejected_;
    return false;
  }
  std::string name(static_cast<std::size_t>(separator - body.begin()), '\0');
  std::transform(body.begin(), separator, name.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
  std::string value(static_cast<std::size_t>(body.end() - (separator + 1)), '\0');
  std::transform(separator + 1, body.end(), value.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
  commands_[std::move(name)] = std::move(value);
  ++received_;
  return true;
}

std::optional<std::string> VirtualRdsCommandEncoder::Value(const std::string& name) const {
  const auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second;
}

}  // namespace skyfon::sim
