// The settings store: every choice of the window is kept as a text value, read back at each
// activation. One backend per platform, chosen at build time: the machine-wide registry key on
// Windows, an INI file under $XDG_CONFIG_HOME elsewhere (plus a desktop entry for autostart).
// No call keeps anything between calls: each opens the store, does one thing and closes it, so
// two running copies see each other's writes at once. Plain C++, no Qt in this header.
#pragma once

#include <stdexcept>
#include <string>

namespace skyfon::settings {

// A write that failed ("Failed to create key %s", "Failed to set data for '%s'") or a stored
// value that is not a text ("Invalid data type for '%s'").
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores the text under `name` in `section` (every caller passes "v2.0"), replacing any earlier
// value. A text is stored up to its first zero character. "Failed to create key %s" names the
// registry key text on Windows and the settings folder elsewhere. Texts are 8-bit: the ANSI code page on
// Windows, UTF-8 elsewhere (where a byte sequence that is not UTF-8 is stored as U+FFFD).
// Outside Windows an empty name cannot be stored ("Failed to set data for ''").
// Throws SettingsError.
void WriteSetting(const std::string& name, const std::string& section, const std::string& value);

// The stored text of `name` in section "v2.0", or "empty" when it (or the whole store) is absent
// or cannot be opened. The fallback is not used: first-run values live in first_run.hpp.
// Throws SettingsError when the stored value is not a plain text.
std::string ReadSetting(const std::string& name, const std::string& fallback);

// The program path that the autostart entry names (unquoted), or "empty" when there is none.
// An entry naming another program still counts: its program path is returned. Outside Windows a
// desktop entry that the session would not start (Hidden=true) counts as none; one without an
// Exec line gives the empty text. Windows: throws "Invalid data type" as ReadSetting does.
std::string ReadAutostart();

// on: the entry names the running program file (quoted in the entry when the path needs it);
// throws SettingsError when it cannot be written. off: removes the entry; never fails visibly.
void SetAutostart(bool on);

// Full path of the running program file. Throws SettingsError when the system cannot tell.
std::string RunningProgramPath();

}  // namespace skyfon::settings
