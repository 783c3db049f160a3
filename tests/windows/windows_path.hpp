// A path that the cross build wrote into a test (a Unix path of the build machine) as the Windows
// programs under Wine reach it: on drive Z:, which Wine maps to the root of the Unix tree.
#pragma once

#include <string>

inline std::wstring WindowsPath(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide.front() == L'/') {
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    wide = L"Z:" + wide;
  }
  return wide;
}
