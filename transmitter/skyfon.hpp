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

  // Opens the card and gives the AUX pins their first state; false with LastError() on failure
  // (any exception of the open ends here). On an object that is already open: true, nothing done.
  bool Open();
  // Closes the card if it is open; harmless when called again. Should giving the card back fail,
  // the object is closed all the same and the failure goes on to the caller.
  void Close();
  // Tunes the synthesizer (50 kHz steps, rounded down, held to 86.000..108.000 MHz) and sends the
  // power level as its port byte.
  void SetFrequency(std::uint32_t kHz, std::uint8_t level);
  // Power stage on and the synthesizer back to the last tuned frequency, port byte 0.
  void PowerOn();
  // Power stage off and the synthesizer to its parking frequency, port byte 0.
  void PowerOff();
  void Stereo();
  void Mono();

  const std::string& LastError() const { return lastError_; }
  bool IsOpen() const { return isOpen_; }

 private:
  void Fail(const char* message);

  CardHandle* handle_ = nullptr;  // owned; CardPort refers to the same card
  bool isOpen_ = false;
  std::string lastError_;
};

}  // namespace skyfon
