// The frequency text and the window's tuning wrap.
#include "ui/main/frequency_text.hpp"

#include "ui/settings/text_formats.hpp"

namespace skyfon::freq {

std::string FrequencyText(std::uint32_t kHz, FrequencyDigitsRule rule) {
  const std::uint32_t rest = kHz % 1000;
  char digits[4];
  digits[0] = static_cast<char>('0' + rest / 100);
  digits[1] = static_cast<char>('0' + rest / 10 % 10);
  digits[2] = rule == FrequencyDigitsRule::KhzMod1000 ? static_cast<char>('0' + rest % 10) : '0';
  digits[3] = '\0';
  return std::to_string(kHz / 1000) + "." + digits + "MHz";
}

std::uint32_t ReadFrequencyText(std::string_view text) {
  std::string rest(text);
  if (const auto mhz = rest.find("MHz"); mhz != std::string::npos) rest.erase(mhz, 3);
  if (const auto point = rest.find('.'); point != std::string::npos) rest.erase(point, 1);
  try {
    return static_cast<std::uint32_t>(settings::StrToInt(rest));
  } catch (const settings::ConvertError&) {
    return kUnreadableKHz;
  }
}

std::uint32_t WrapFrequency(std::uint32_t valueKHz, std::int32_t deltaKHz, std::uint32_t lowerKHz,
                            std::uint32_t upperKHz) {
  std::uint32_t f = valueKHz + static_cast<std::uint32_t>(deltaKHz);
  if (f > upperKHz) f = lowerKHz;
  if (f < lowerKHz) f = upperKHz;
  return f;
}

std::string TrayHint(std::string_view displayText) {
  return "Skyfon at " + std::string(displayText);
}

}  // namespace skyfon::freq
