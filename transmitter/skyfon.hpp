// The card object: the only interface through which the window drives the transmitter.
#pragma once

#include <cstdint>
#include <string>

namespace skyfon {

struct CardHandle;

class TSkyfonCard {
 public:
  TSkyfonCard();
  virtual ~TSkyfonCard();
  TSkyfonCard(const TSkyfonCard&) = delete;
  TSkyfonCard& operator=(const TSkyfonCard&) = delete;

  // Opens the card and gives the AUX pins their first state; false with LastError() on failure.
  bool Open();
  // Closes the card if it is open; harmless when called again.
  void Close();
  void SetFrequency(std::uint32_t kHz, std::uint8_t level);
  void PowerOn();
  void PowerOff();
  void Stereo();
  void Mono();

  const std::string& LastError() const { return lastError_; }
  bool IsOpen() const { return isOpen_; }

 private:
  CardHandle* handle_ = nullptr;  // owned; CardPort refers to the same card
  bool isOpen_ = false;
  std::string lastError_;
};

}  // namespace skyfon
