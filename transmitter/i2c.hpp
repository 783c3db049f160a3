// The I2C module: the card's AUX pins, the bit-banged write-only I2C bus on two of them, the
// frequency synthesizer, the power stage, the stereo encoder and the link to the RDS encoder.
// Plain procedures over module-level state, used from the user-interface thread only.
//
// Every register write is a CardPortWrite (transmitter/card_port.hpp): offset 2 is the AUX
// direction register, offset 3 the AUX data register, which always receives the low byte of
// AuxShadow. With no card open the writes do nothing, while the procedures still change the
// module state and spend their bit delays.
#pragma once

#include <cstdint>
#include <string_view>

#include "hw/build_profile.hpp"
#include "transmitter/card_port.hpp"

namespace skyfon::I2C {

// AUX register offsets within the card's chosen address space.
inline constexpr std::uint32_t kAuxDirectionOffset = 2;
inline constexpr std::uint32_t kAuxDataOffset = 3;

// Pins: the same bit in both registers.
inline constexpr std::int32_t kPowerBit = 0x01;   // transmitter power stage
inline constexpr std::int32_t kStereoBit = 0x02;  // stereo encoder (1 stereo, 0 mono)
inline constexpr std::int32_t kSdaBit = 0x04;     // I2C data line
inline constexpr std::int32_t kSclBit = 0x08;     // I2C clock line

// Direction values: bits 0, 1, 2, 3 and 5 outputs; the second lets go of the power pin.
inline constexpr std::uint8_t kDirectionPowerOn = 0x2F;
inline constexpr std::uint8_t kDirectionPowerOff = 0x2E;
// AuxShadow as the card object's Open leaves it: power, stereo, SDA, SCL and pin 5 high.
inline constexpr std::int32_t kAuxShadowAfterOpen = 0x2F;

// Bus addresses (8-bit, write bit clear).
inline constexpr std::uint8_t kSynthesizerAddress = 0xC0;
inline constexpr std::uint8_t kSynthesizerControlByte = 0xC0;
inline constexpr std::uint8_t kRdsMemoryAddress = 0xA0;
inline constexpr std::uint8_t kRdsCommandAddress = 0xAC;
// Framing bytes of an RDS command.
inline constexpr std::uint8_t kRdsOpenName = 0x00;
inline constexpr std::uint8_t kRdsSeparator = 0x01;
inline constexpr std::uint8_t kRdsClose = 0x02;

// Synthesizer tuning: 50 kHz steps, dividers 1720 (86.000 MHz) to 2160 (108.000 MHz); the
// parking divider 0x06D2 (87.300 MHz) is sent while the power stage is off.
inline constexpr std::uint32_t kSynthesizerStepKHz = 50;
inline constexpr std::uint32_t kMinDivider = 1720;
inline constexpr std::uint32_t kMaxDivider = 2160;
inline constexpr std::int32_t kParkingDividerHigh = 0x06;
inline constexpr std::int32_t kParkingDividerLow = 0xD2;
// The frequency Open tunes the module state to (100.000 MHz).
inline constexpr std::int32_t kOpenFrequencyKHz = 100000;

// The four bytes that WriteSynthesizer sends after the address byte, each 0..255.
struct TSynthesizerWord {
  std::int32_t DividerHigh;
  std::int32_t DividerLow;
  std::int32_t ControlByte;
  std::int32_t PortByte;
};

// Module state: one copy per process, 0 at program start.
extern std::int32_t AuxShadow;       // software copy of the AUX data register (0..255)
extern std::int32_t TunedFrequency;  // kHz of the last tuning, or of Open
extern TSynthesizerWord SynthesizerWord;

// Line operations: each writes the data register only when its line changes level.
void SdaHigh();
void SdaLow();
void SclHigh();
void SclLow();

// One unit of bus timing: a busy loop of the build's BitDelayCount steps.
void BitDelay();

// Bus timing in bit delays: a start 3, a byte 43, a stop 2, so a transfer of n bytes built as
// one bit delay, start, bytes and stop takes 43 n + 6 (the synthesizer frame 221; TransmitterOn
// and TransmitterOff add four of their own, 225).

// Start condition (SDA falls while SCL is high); leaves SCL low.
void I2CStart();
// Eight data bits, most significant first, then one acknowledge clock that is never sampled.
void I2CSendByte(std::uint8_t value);
// Stop condition (SDA rises while SCL is high); leaves the bus idle.
void I2CStop();

// Sends the synthesizer frame: 0xC0, then SynthesizerWord in order.
void WriteSynthesizer();
// Power stage on (pin 0 an output driven high), synthesizer to TunedFrequency, port byte 0.
void TransmitterOn();
// Power stage off (pin 0 an input), synthesizer to the parking divider, port byte 0.
// TunedFrequency is kept for the next TransmitterOn.
void TransmitterOff();
// Stereo pin set / cleared; the data register is written even if the pin was already so.
void StereoOn();
void StereoOff();

#if SKYFON_PROFILE == 2005
// The 2005 encoder's memory: one byte at a bank and offset. One four-byte frame at 0xA0,
// 178 bit delays.
void WriteRdsMemory(std::uint8_t bank, std::uint8_t offset, std::uint8_t value);
#else
// The 2006+ encoder: one named command with its value, both 8-bit texts of any length (sent as
// they are: no character set conversion, no terminator). One frame at 0xAC; each character is
// followed by one extra bit delay, so a name of n and a value of m characters take
// 178 + 44 (n + m) bit delays.
void SendRdsCommand(std::string_view name, std::string_view value);
#endif

// Test support only: puts the module state back to how it is at program start (AuxShadow 0,
// TunedFrequency 0, SynthesizerWord all 0), so that a test can start from a fresh process.
// CardPort is not touched. The programs never call it.
void ResetStateForTesting();

}  // namespace skyfon::I2C
