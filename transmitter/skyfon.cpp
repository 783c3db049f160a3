// The card object: opens and closes the card and drives the transmitter through the I2C module.
#include "transmitter/skyfon.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include "hw/driver_device.hpp"

#include "transmitter/card_port.hpp"
#include "transmitter/i2c.hpp"

namespace skyfon {

TSkyfonCard::TSkyfonCard() = default;

TSkyfonCard::~TSkyfonCard() {
  // A destructor must not throw; a failure to give the card back has nowhere to go from here.
  try {
    Close();
  } catch (...) {
  }
}

bool TSkyfonCard::Open() {
  if (isOpen_) return true;  // opening again would claim a second card and lose the first
  try {
    I2C::OpenCardPort(handle_);
    I2C::TunedFrequency = I2C::kOpenFrequencyKHz;
    // SDA and SCL high in the data register before the direction register makes them outputs.
    I2C::SdaHigh();
    I2C::SclHigh();
    // From here the shadow holds power, stereo and pin 5 high as well; the register only
    // catches up with the next data write.
    I2C::AuxShadow = I2C::kAuxShadowAfterOpen;
    I2C::CardPortWrite(I2C::kAuxDirectionOffset, I2C::kDirectionPowerOn);
    // Writes give no result; a backend that saw these refused says so, and a card that does not
    // get what the program writes is not open.
    if (const wd::DriverDevice* driver = wd::ActiveDriver(); driver != nullptr) {
      if (const std::string fault = driver->WriteFault(); !fault.empty()) {
        throw std::runtime_error("Writes do not reach the card: " + fault);
      }
    }
    isOpen_ = true;
    return true;
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("Unknown error while opening the card");
  }
  return false;
}

void TSkyfonCard::Fail(const char* message) {
  isOpen_ = false;
  lastError_ = message;
  // A card already claimed when a later step failed is given back, so that nothing stays
  // claimed by an object that reports itself closed.
  if (handle_ != nullptr) {
    CardHandle* handle = handle_;
    handle_ = nullptr;
    try {
      I2C::CloseCardPort(handle);
    } catch (...) {
    }
  }
}

void TSkyfonCard::Close() {
  if (!isOpen_) return;
  CardHandle* handle = handle_;
  // Closed afterwards even if giving the card back fails; the failure goes on to the caller.
  isOpen_ = false;
  handle_ = nullptr;
  I2C::CloseCardPort(handle);
}

void TSkyfonCard::SetFrequency(std::uint32_t kHz, std::uint8_t level) {
  std::uint32_t divider = kHz / I2C::kSynthesizerStepKHz;
  if (divider > I2C::kMaxDivider) divider = I2C::kMaxDivider;
  if (divider < I2C::kMinDivider) divider = I2C::kMinDivider;
  I2C::TunedFrequency = static_cast<std::int32_t>(divider * I2C::kSynthesizerStepKHz);
  I2C::SynthesizerWord.DividerHigh = static_cast<std::int32_t>(divider >> 8);
  I2C::SynthesizerWord.DividerLow = static_cast<std::int32_t>(divider & 0xFF);
  I2C::SynthesizerWord.ControlByte = I2C::kSynthesizerControlByte;
  I2C::SynthesizerWord.PortByte = level;
  I2C::WriteSynthesizer();
}

void TSkyfonCard::PowerOn() { I2C::TransmitterOn(); }

void TSkyfonCard::PowerOff() { I2C::TransmitterOff(); }

void TSkyfonCard::Stereo() { I2C::StereoOn(); }

void TSkyfonCard::Mono() { I2C::StereoOff(); }

}  // namespace skyfon
