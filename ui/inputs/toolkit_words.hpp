// The toolkit's own one-dash options, which it takes out of a program's arguments itself
// (-platform offscreen, -style=fusion, -reverse), and which starts of a program open its window:
// no word, or such options alone with their values. Every other start is a command, --help,
// --version or a word the program refuses: it answers on standard output or error and ends with
// its exit status. The command line's reader (remote_text.cpp) and the Windows console companion
// (ui/main/console_companion.cpp) decide from here, on the words as each has them: QString's UTF-16
// units, the companion's wchar_t. No library, no allocation: the companion links no C++ library.
#pragma once

namespace skyfon::remote::toolkit {

// Those that take the next word as their value (or "-name=value"), and those that stand alone.
inline constexpr const char* kValued[] = {"-platform", "-platformpluginpath", "-platformtheme",
                                          "-plugin",   "-qwindowgeometry",    "-qwindowicon",
                                          "-qwindowtitle", "-session", "-style", "-stylesheet",
                                          "-display",  "-geometry",           "-qmljsdebugger"};
inline constexpr const char* kAlone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

// The length of `name` when `word` starts with it (compared unit by unit with its ASCII
// characters), else -1.
template <typename Unit>
constexpr int StartsWith(const Unit* word, const char* name) {
  int i = 0;
  for (; name[i] != '\0'; ++i) {
    if (static_cast<unsigned long>(word[i]) != static_cast<unsigned char>(name[i])) return -1;
  }
  return i;
}

// 0: not the toolkit's; 1: a word of its own; 2: it takes the next word as well. `word` ends
// with a zero unit.
template <typename Unit>
constexpr int Words(const Unit* word) {
  for (const char* name : kAlone) {
    const int n = StartsWith(word, name);
    if (n >= 0 && word[n] == 0) return 1;
  }
  for (const char* name : kValued) {
    const int n = StartsWith(word, name);
    if (n >= 0 && word[n] == 0) return 2;
    if (n >= 0 && static_cast<unsigned long>(word[n]) == '=') return 1;
  }
  return 0;
}

// Whether a start with these words (words[0] the program, as in argv) opens the window: every
// word after the program's is the toolkit's option or its value. A valued option without its
// value is refused by the program, so that start is no window start.
template <typename Unit>
constexpr bool OpensWindow(int count, const Unit* const* words) {
  for (int i = 1; i < count; ++i) {
    const int n = Words(words[i]);
    if (n == 0 || i + n > count) return false;
    i += n - 1;
  }
  return true;
}

}  // namespace skyfon::remote::toolkit
