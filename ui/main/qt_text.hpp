// Text crossings between the window's QStrings and the 8-bit strings of the settings store and
// of the RDS encoder.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace skyfon::text {

// Settings texts are UTF-8 except on Windows, where the registry holds the ANSI code page.
QString FromSetting(const std::string& text);
std::string ToSetting(const QString& text);

// The 8-bit codes the RDS encoder receives: the ANSI code page in use on Windows, Windows-1252
// elsewhere. A character the code page cannot hold becomes '?'.
std::string ToEncoder(const QString& text);
QString FromEncoder(const std::string& bytes);
// Whether the encoder gets the character itself (and not '?' or a look-alike).
bool EncoderCarries(char32_t c);

// One character as UTF-16. (QString::fromUcs4 takes a leading U+FEFF for a byte order mark and
// drops it, which would make U+FEFF look like nothing at all.)
QString OneCharacter(char32_t c);
// Characters as UTF-16, every U+FEFF kept.
QString FromCharacters(std::u32string_view text);

// A file name as the system takes it (the toolkit's file name encoding; UTF-16 on Windows).
std::filesystem::path ToNativePath(const QString& path);

}  // namespace skyfon::text
