// Setting names, the section they live in, and the values a first run starts from. A first-run
// value is used only when the store has nothing under that name ("empty"); a stored text that
// does not convert still fails with its own message.
#pragma once

#include <string>

namespace skyfon::settings {

// The one section every setting lives in.
inline constexpr char kSection[] = "v2.0";

// Value names.
namespace key {
inline constexpr char Freq[] = "Freq";
inline constexpr char PowerOn[] = "PowerOn";
inline constexpr char Power[] = "Power";
inline constexpr char PS[] = "PS";
inline constexpr char RT[] = "RT";
inline constexpr char Color[] = "Color";
inline constexpr char EndColor[] = "EndColor";
inline constexpr char Stereo[] = "Stereo";
inline constexpr char Rds[] = "Rds";
inline constexpr char ShutDownAtExit[] = "ShutDownAtExit";
inline constexpr char PTY[] = "PTY";
inline constexpr char PIC[] = "PIC";
inline constexpr char PIA[] = "PIA";
inline constexpr char PIP[] = "PIP";
inline constexpr char TP[] = "TP";
inline constexpr char MS[] = "MS";
inline constexpr char MoveToTray[] = "MoveToTray";
// The encoder port's UECP addresses: site (0..1023) and encoder (0..63).
inline constexpr char EncoderSiteAddress[] = "EncoderSiteAddress";
inline constexpr char EncoderAddress[] = "EncoderAddress";
}  // namespace key

// Name of the autostart entry (registry value under Run; desktop entry file name elsewhere).
inline constexpr char kAutostartName[] = "Skyfon ULTRA 3.0";

// What a first run starts from, per setting. Power has two: the level the activation restores and
// the level a tuning step sends when nothing was ever stored.
namespace first_run {
inline constexpr char Freq[] = "100.000MHz";
inline constexpr char PowerOn[] = "No";
inline constexpr char PowerActivation[] = "2";
inline constexpr char PowerTuning[] = "0";
inline constexpr char PS[] = "AIRWAVES";
inline constexpr char RT[] = "AIRWAVES, NON-STOP LATEST HITS!";
inline constexpr char Color[] = "clRed";
inline constexpr char EndColor[] = "clBlack";
inline constexpr char Stereo[] = "No";
inline constexpr char Rds[] = "No";
inline constexpr char ShutDownAtExit[] = "No";
inline constexpr char MoveToTray[] = "No";
inline constexpr char PTY[] = "1";
inline constexpr char PIC[] = "0";
inline constexpr char PIA[] = "4";
inline constexpr char PIP[] = "1";
inline constexpr char TP[] = "1";
inline constexpr char MS[] = "1";
// As encoders ship: frames for every site and every encoder are taken.
inline constexpr char EncoderSiteAddress[] = "0";
inline constexpr char EncoderAddress[] = "0";
}  // namespace first_run

// ReadSetting(name), or firstRunValue when the store has nothing under that name.
std::string ReadSettingOr(const std::string& name, const std::string& firstRunValue);

}  // namespace skyfon::settings
