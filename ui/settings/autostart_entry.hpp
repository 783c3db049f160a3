// The text of the autostart entry on both platforms: the program path as a command, quoted when
// it needs it, and the program path read back out of such a command. Plain C++, no Qt.
#pragma once

#include <optional>
#include <string>

namespace skyfon::settings::autostart {

// Windows Run value: the path, in double quotes when it contains a blank, so that the shell
// cannot take a leading part of the path for the program ("C:\Program Files\..." ->
// "C:\Program.exe").
std::string RunValue(const std::string& programPath);
// The program named by a Run value: the text inside leading double quotes, else the whole text.
std::string ProgramOfRunValue(const std::string& value);

// The desktop entry file that starts the program at log-in. Exec names the program with the
// desktop entry quoting rules: quoted when it holds a reserved character (blank, quote, $ ...),
// with ", `, $ and \ escaped inside the quotes, % doubled, then the string escapes (\\, \n ...).
std::string DesktopEntry(const std::string& programPath);
// The program path named by the Exec key of a desktop entry's [Desktop Entry] group, unquoted;
// the empty text when the entry has no Exec. nullopt when the entry is switched off
// (Hidden=true, or X-GNOME-Autostart-enabled=false): the session would not start it.
std::optional<std::string> ProgramOfEntry(const std::string& fileText);

}  // namespace skyfon::settings::autostart
