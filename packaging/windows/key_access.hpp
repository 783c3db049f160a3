// The installer's permission step: opens the program's machine key to standard users.
//
// The programs keep every setting under HKEY_LOCAL_MACHINE\<kProgramKey>\<kSettingsSection> and
// open it with full access, which only administrators have by default. Run once, elevated, the
// step creates that key in the registry view the installed program uses and grants the local
// Users group (S-1-5-32-545) full control on the program key, inherited by its subkeys, keeping
// every entry the keys already had. Nothing else is touched (not the Run key).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace skyfon::key_access {

// A registry or security call that failed; the text names the key and the system's reason.
class KeyAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "HKLM\Software\...\v2.0 (32-bit view)": the keys as the messages name them.
std::string ProgramKeyName();
std::string SettingsKeyName();

// Creates the settings key (with its parents) and grants the Users group full control on the
// program key and, where it did not arrive by inheritance, on the settings key. Running it again
// changes nothing. Returns one line per key saying what was done. Throws KeyAccessError.
std::vector<std::string> GrantUsersFullControl();

// Reads both keys' access lists back: one text per problem (a key missing, no allowing entry for
// the Users group with full control, the program key's entry not inherited by subkeys, an entry
// denying the group anything); empty when both keys carry the grant.
std::vector<std::string> CheckUsersFullControl();

}  // namespace skyfon::key_access
