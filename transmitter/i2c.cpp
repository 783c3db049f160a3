// AUX pins, the bit-banged I2C bus, the synthesizer, power and stereo, and the RDS link.
//
// The bus has one master and only writes. The acknowledge is clocked but never sampled and
// there is no clock stretching, so no transfer can fail or wait for anyone: its writes and its
// bit delays are the same whether or not a receiver (or a card) is there.
#include "transmitter/i2c.hpp"

#include "hw/busy_wait.hpp"

namespace skyfon::I2C {

std::int32_t AuxShadow = 0;
std::int32_t TunedFrequency = 0;
TSynthesizerWord SynthesizerWord{0, 0, 0, 0};

namespace {

void WriteAuxData() { CardPortWrite(kAuxDataOffset, static_cast<std::uint8_t>(AuxShadow & 0xFF)); }

void WriteAuxDirection(std::uint8_t value) { CardPortWrite(kAuxDirectionOffset, value); }

// Drives one line; a write only when its level changes.
void SetLine(std::int32_t bit, bool high) {
  if (((AuxShadow & bit) != 0) == high) return;
  if (high) {
    AuxShadow += bit;
  } else {
    AuxShadow -= bit;
  }
  WriteAuxData();
}

void SetSynthesizerWord(std::int32_t dividerHigh, std::int32_t dividerLow, std::int32_t port) {
  SynthesizerWord.DividerHigh = dividerHigh;
  SynthesizerWord.DividerLow = dividerLow;
  SynthesizerWord.ControlByte = kSynthesizerControlByte;
  SynthesizerWord.PortByte = port;
}

}  // namespace

void SdaHigh() { SetLine(kSdaBit, true); }
void SdaLow() { SetLine(kSdaBit, false); }
void SclHigh() { SetLine(kSclBit, true); }
void SclLow() { SetLine(kSclBit, false); }

void BitDelay() { busy::Wait(busy::Kind::BitDelay, BuildProfile.BitDelayCount); }

void I2CStart() {
  // From the idle bus the first two change nothing.
  SdaHigh();
  SclHigh();
  BitDelay();
  SdaLow();  // SDA falls while SCL is high
  BitDelay();
  SclLow();
  BitDelay();
  // assert: SCL low, SDA low
}

void I2CSendByte(std::uint8_t value) {
  // assert: SCL low
  int rest = value;
  for (int bit = 0; bit < 8; ++bit) {
    BitDelay();
    BitDelay();
    rest *= 2;  // the bit just shifted past bit 7 goes on SDA
    if (rest / 256 >= 1) {
      SdaHigh();
      rest -= 256;
    } else {
      SdaLow();
    }
    BitDelay();
    SclHigh();  // the receiver samples on this edge
    BitDelay();
    SclLow();
    BitDelay();
  }
  // Acknowledge clock: SDA stays driven high and what the receiver does with it is not read.
  SdaHigh();
  BitDelay();
  SclHigh();
  BitDelay();
  SclLow();
  BitDelay();
  // assert: SCL low, SDA high
}

void I2CStop() {
  // assert: SCL low
  SdaLow();
  BitDelay();
  SclHigh();
  BitDelay();
  SdaHigh();  // SDA rises while SCL is high
  // assert: bus idle, SDA and SCL high
}

void WriteSynthesizer() {
  BitDelay();
  I2CStart();
  I2CSendByte(kSynthesizerAddress);
  I2CSendByte(static_cast<std::uint8_t>(SynthesizerWord.DividerHigh));
  I2CSendByte(static_cast<std::uint8_t>(SynthesizerWord.DividerLow));
  I2CSendByte(static_cast<std::uint8_t>(SynthesizerWord.ControlByte));
  I2CSendByte(static_cast<std::uint8_t>(SynthesizerWord.PortByte));
  I2CStop();
}

void TransmitterOn() {
  WriteAuxDirection(kDirectionPowerOn);
  if ((AuxShadow & kPowerBit) == 0) AuxShadow += kPowerBit;
  WriteAuxData();  // also when the bit was already set
  BitDelay();
  BitDelay();
  // TunedFrequency lies in the tuning range once the card is open, so no clamping here.
  const std::int32_t divider = TunedFrequency / static_cast<std::int32_t>(kSynthesizerStepKHz);
  SetSynthesizerWord(divider / 256, divider % 256, 0);
  WriteSynthesizer();
  BitDelay();
  BitDelay();
}

void TransmitterOff() {
  // Letting go of pin 0 switches the stage off; data bit 0 stays set.
  WriteAuxDirection(kDirectionPowerOff);
  BitDelay();
  BitDelay();
  SetSynthesizerWord(kParkingDividerHigh, kParkingDividerLow, 0);
  WriteSynthesizer();
  BitDelay();
  BitDelay();
}

void StereoOn() {
  if ((AuxShadow & kStereoBit) == 0) AuxShadow += kStereoBit;
  WriteAuxData();
}

void StereoOff() {
  if ((AuxShadow & kStereoBit) != 0) AuxShadow -= kStereoBit;
  WriteAuxData();
}

#if SKYFON_PROFILE == 2005

void WriteRdsMemory(std::uint8_t bank, std::uint8_t offset, std::uint8_t value) {
  BitDelay();
  I2CStart();
  I2CSendByte(kRdsMemoryAddress);
  I2CSendByte(bank);
  I2CSendByte(offset);
  I2CSendByte(value);
  I2CStop();
}

#else

namespace {
// Each character of a command's texts is followed by one extra bit delay.
void SendRdsText(std::string_view text) {
  for (const char c : text) {
    I2CSendByte(static_cast<std::uint8_t>(c));
    BitDelay();
  }
}
}  // namespace

void SendRdsCommand(std::string_view name, std::string_view value) {
  BitDelay();
  I2CStart();
  I2CSendByte(kRdsCommandAddress);
  I2CSendByte(kRdsOpenName);
  SendRdsText(name);
  I2CSendByte(kRdsSeparator);
  SendRdsText(value);
  I2CSendByte(kRdsClose);
  I2CStop();
}

#endif

void ResetStateForTesting() {
  AuxShadow = 0;
  TunedFrequency = 0;
  SynthesizerWord = TSynthesizerWord{0, 0, 0, 0};
}

}  // namespace skyfon::I2C
