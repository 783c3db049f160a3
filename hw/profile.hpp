// The constants that tell the two card generations apart. Each program is built with exactly
// one of the two profiles (see build_profile.hpp); nothing chooses between them at run time.
#pragma once

#include <cstdint>

namespace skyfon {

enum class DriverGeneration { Older, Version6 };
enum class RdsLinkKind { MemoryWrites, CommandFrames };
enum class FrequencyDigitsRule { KhzMod1000, HundredsTensZero };

struct HardwareProfile {
  int Year;                       // 2005 or 2006: names the program and its tests
  const char* AppTitle;           // application title (task-bar text)
  const char* Caption;            // main window caption
  int DesignClientWidth;          // client width as designed
  int DesignClientHeight;         // client height as designed (316 in both)
  int DesignLeft;                 // window position at first show
  int DesignTop;
  const char* DriverDevicePath;   // WinDriver device opened for every driver call
  std::uint32_t MinDriverVersion; // smallest driver version accepted
  DriverGeneration Generation;    // records, function numbers, status output
  std::uint32_t ScanFunction;     // WD_PciScanCards function number
  std::uint32_t RegisterFunction; // WD_CardRegister function number
  std::uint32_t BitDelayCount;    // loop steps of one I2C bus delay unit
  RdsLinkKind RdsLink;            // how the RDS encoder is written
  std::uint8_t RdsAddress;        // I2C address byte of the RDS encoder (write)
  int RdsUpdateCalls;             // writes or commands of one Update RDS sequence
  std::uint32_t RdsPauseCount;    // busy count after each of them
  std::uint32_t LowerBoundKHz;    // lowest frequency the window tunes to
  std::uint32_t UpperBoundKHz;    // highest frequency the window tunes to
  std::uint32_t FineStepKHz;      // step of the two fine tuning buttons
  std::uint32_t CoarseStepKHz;    // step of the two coarse tuning buttons
  FrequencyDigitsRule FrequencyDigits;
  const char* FineStepDownHint;   // nullptr: no hint
  const char* FineStepUpHint;
};

inline constexpr HardwareProfile Profile2005{
    2005,
    "Skyfon 2005 RDS",
    "Skyfon 2005 RDS",
    386,
    316,
    538,
    177,
    "\\\\.\\WINDRVR",
    504,
    DriverGeneration::Older,
    0x90E,
    0x956,
    20000,
    RdsLinkKind::MemoryWrites,
    0xA0,
    83,
    20000000,
    87500,
    108000,
    100,
    1000,
    FrequencyDigitsRule::KhzMod1000,
    "Decrease by 100KHz",
    "Increase by 100KHz",
};

inline constexpr HardwareProfile Profile2006{
    2006,
    "Skyfon 2006/RDS",
    "Skyfon 2006+ RDS",
    384,
    316,
    332,
    104,
    "\\\\.\\WINDRVR6",
    800,
    DriverGeneration::Version6,
    0x9A3,
    0x9A4,
    30000,
    RdsLinkKind::CommandFrames,
    0xAC,
    92,
    20000,
    86000,
    108000,
    50,
    1000,
    FrequencyDigitsRule::HundredsTensZero,
    nullptr,
    nullptr,
};

}  // namespace skyfon
