// skyfon_window_texts TITLE
//
// Test support for the installer test, never installed: the texts a user reads in the visible
// top-level windows whose title begins with TITLE, as the windows hold them (a message box's
// question, its buttons). Per window a line "window: <title> (<class>)", then one line per child
// window with text ("  <class>: <text>", line breaks as " | "). UTF-8. Exit code 0 when such a
// window was found, 1 when none, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

struct Search {
  std::wstring prefix;
  int found = 0;
};

BOOL CALLBACK OnChild(HWND child, LPARAM) {
  std::wstring text = TextOf(child);
  if (text.empty()) return TRUE;
  for (std::size_t at = 0; (at = text.find_first_of(L"\r\n", at)) != std::wstring::npos;) {
    const std::size_t end = text.find_first_not_of(L"\r\n", at);
    text.replace(at, (end == std::wstring::npos ? text.size() : end) - at, L" | ");
    at += 3;
  }
  std::printf("  %s: %s\n", Utf8(ClassOf(child)).c_str(), Utf8(text).c_str());
  return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  const std::wstring title = TextOf(window);
  if (title.compare(0, search->prefix.size(), search->prefix) != 0) return TRUE;
  ++search->found;
  std::printf("window: %s (%s)\n", Utf8(title).c_str(), Utf8(ClassOf(window)).c_str());
  EnumChildWindows(window, OnChild, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: skyfon_window_texts TITLE\n", stderr);
    return 2;
  }
  Search search;
  const int n = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
  search.prefix.resize(static_cast<std::size_t>(n > 0 ? n : 1));
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, search.prefix.data(), n);
  search.prefix.resize(std::wcslen(search.prefix.c_str()));
  EnumWindows(OnTopLevel, reinterpret_cast<LPARAM>(&search));
  std::fflush(stdout);
  return search.found > 0 ? 0 : 1;
}
