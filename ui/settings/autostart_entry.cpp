// Quoting of the program path in the autostart entry, and reading it back.
#include "ui/settings/autostart_entry.hpp"

#include <cstring>
#include <string_view>

#include "ui/settings/first_run.hpp"

namespace skyfon::settings::autostart {

namespace {

// Characters that force quoting of an Exec argument.
constexpr char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The string escapes of desktop entry values.
std::string UnescapeString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:  // not a string escape: leave it for the Exec quoting rules
        out += '\\';
        out += next;
    }
  }
  return out;
}

// The first argument of an (already string-unescaped) Exec command line.
std::string FirstArgument(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
  std::string arg;
  if (i < command.size() && command[i] == '"') {
    for (++i; i < command.size() && command[i] != '"'; ++i) {
      if (command[i] == '\\' && i + 1 < command.size() &&
          std::strchr("\"`$\\", command[i + 1]) != nullptr)
        ++i;
      arg += command[i];
    }
  } else {
    for (; i < command.size() && command[i] != ' ' && command[i] != '\t'; ++i) arg += command[i];
  }
  std::string out;  // "%%" stands for "%"
  for (std::size_t k = 0; k < arg.size(); ++k) {
    out += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

bool IsTrue(std::string_view value) { return value == "true"; }
bool IsFalse(std::string_view value) { return value == "false"; }

}  // namespace

std::string RunValue(const std::string& programPath) {
  if (programPath.find_first_of(" \t") == std::string::npos) return programPath;
  return "\"" + programPath + "\"";
}

std::string ProgramOfRunValue(const std::string& value) {
  if (value.empty() || value.front() != '"') return value;
  const std::size_t close = value.find('"', 1);
  return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

std::string DesktopEntry(const std::string& programPath) {
  std::string arg;
  if (programPath.empty() || programPath.find_first_of(kReserved) != std::string::npos) {
    arg = "\"";
    for (char c : programPath) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  } else {
    arg = programPath;
  }
  std::string exec;
  for (char c : arg) {
    switch (c) {
      case '%': exec += "%%"; break;
      case '\\': exec += "\\\\"; break;
      case '\n': exec += "\\n"; break;
      case '\t': exec += "\\t"; break;
      case '\r': exec += "\\r"; break;
      default: exec += c;
    }
  }
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + kAutostartName + "\n" +
         "Exec=" + exec + "\n";
}

std::optional<std::string> ProgramOfEntry(const std::string& fileText) {
  std::string_view rest(fileText);
  bool inMainGroup = false;
  std::optional<std::string> exec;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (key == "Hidden" && IsTrue(value)) return std::nullopt;
    if (key == "X-GNOME-Autostart-enabled" && IsFalse(value)) return std::nullopt;
    if (key == "Exec" && !exec) exec = FirstArgument(UnescapeString(value));
  }
  return exec ? *exec : std::string();
}

}  // namespace skyfon::settings::autostart
