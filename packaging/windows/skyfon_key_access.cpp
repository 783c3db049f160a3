// skyfon_key_access grant | check
//
// grant: creates the programs' settings key and gives the local Users group full control on the
//        program's machine key (the installer runs this elevated, from its temporary folder).
// check: reads both keys' permissions back and says whether the grant is in place.
// Exit code 0 on success, 1 when the step failed or the check found a problem, 2 for a wrong
// command line. Each line of output names the key it is about.
#include <cstdio>
#include <string>
#include <vector>

#include "packaging/windows/key_access.hpp"

namespace {

int Usage() {
  std::fputs("usage: skyfon_key_access grant|check\n"
             "  grant  create the settings key and give the local Users group full control on\n"
             "         the program's key (run as an administrator)\n"
             "  check  verify that the Users group has full control on both keys\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace ka = skyfon::key_access;
  if (argc != 2) return Usage();
  const std::string mode = argv[1];
  try {
    if (mode == "grant") {
      for (const std::string& line : ka::GrantUsersFullControl()) std::printf("%s\n", line.c_str());
      return 0;
    }
    if (mode == "check") {
      const std::vector<std::string> problems = ka::CheckUsersFullControl();
      for (const std::string& p : problems) std::fprintf(stderr, "skyfon_key_access: %s\n", p.c_str());
      if (!problems.empty()) return 1;
      std::printf("%s and %s: the Users group has full control\n", ka::ProgramKeyName().c_str(),
                  ka::SettingsKeyName().c_str());
      return 0;
    }
  } catch (const ka::KeyAccessError& e) {
    std::fprintf(stderr, "skyfon_key_access: %s\n", e.what());
    return 1;
  }
  return Usage();
}
