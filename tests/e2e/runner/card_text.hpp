// Helpers of the end-to-end tests and benchmarks that need no test framework: the card's trace
// as text, the players' programs on PATH, a titled sound file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace skyfon::e2e {

// A byte as the card's trace writes it: two uppercase hexadecimal digits.
inline std::string Hex(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// What the encoder receives for a live radiotext alone: the 64 RT positions (2005), one RT
// command (2006+). The text in the encoder's 8-bit codes.
inline std::vector<std::string> LiveRtFrames(const std::string& text) {
  std::vector<std::string> out;
  if (SKYFON_PROFILE == 2005) {
    for (unsigned k = 0; k < 64; ++k) {
      out.push_back("i2c A0 " + Hex(k < 32 ? 1 : 2) + " " + Hex(k % 32) + " " +
                    Hex(k < text.size() ? static_cast<unsigned char>(text[k]) : 0));
    }
  } else {
    std::string line = "i2c AC 00 52 54 01";
    for (const char c : text) line += " " + Hex(static_cast<unsigned char>(c));
    out.push_back(line + " 02");
  }
  return out;
}

// The program's full path as the shell would find it on PATH; empty when it is not there.
inline std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    std::size_t end = dirs.find(':', from);
    if (end == std::string::npos) end = dirs.size();
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(from, end - from)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = end + 1;
  }
  return {};
}

// `seconds` of silence (one by default) as a WAV file whose INFO list gives its title (INAM).
inline void WriteWav(const std::string& path, const std::string& title, std::uint32_t seconds = 1) {
  auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  auto u32 = [&u16](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  auto chunk = [&u32](std::string& s, const char* id, const std::string& body) {
    s += id;
    u32(s, static_cast<std::uint32_t>(body.size()));
    s += body;
    if (body.size() % 2 != 0) s += '\0';
  };
  constexpr std::uint32_t kRate = 8000;
  std::string format;
  u16(format, 1);          // PCM
  u16(format, 1);          // mono
  u32(format, kRate);
  u32(format, kRate * 2);  // bytes a second
  u16(format, 2);          // bytes a frame
  u16(format, 16);         // bits a sample
  std::string info = "INFO";
  chunk(info, "INAM", title + '\0');
  std::string wave = "WAVE";
  chunk(wave, "fmt ", format);
  chunk(wave, "LIST", info);
  chunk(wave, "data", std::string(std::size_t{kRate} * 2 * seconds, '\0'));
  std::string file;
  chunk(file, "RIFF", wave);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

}  // namespace skyfon::e2e
