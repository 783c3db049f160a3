// Where the Windows settings store keeps its values, relative to HKEY_LOCAL_MACHINE: one place for
// the store (settings_registry.cpp) and for the installer's permission step that opens the
// program's key to standard users (packaging/windows). Plain ASCII, so the narrow and the wide
// registry functions take the same text.
#pragma once

namespace skyfon::settings::registry {

// The program's own key; the installer grants the local Users group full control here.
inline constexpr char kProgramKey[] = "Software\\Velmora\\Skyfon ULTRA";
// The section every setting is stored in, a subkey of kProgramKey.
inline constexpr char kSettingsSection[] = "v2.0";
// The machine's autostart list, which the installer leaves alone.
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace skyfon::settings::registry
