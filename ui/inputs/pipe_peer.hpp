// Windows: who is at the other end of a named pipe. The remote channel's pipe name is public, so
// any user of the machine could create a pipe of that name first; each side therefore checks
// that the process at the other end runs as the same user before it trusts what arrives.
#pragma once

#ifdef _WIN32

#include <string>

namespace skyfon::remote {

enum class PipePeer {
  Server,  // we are the client: check the process that created the pipe
  Client,  // we are the server: check the process that connected
};

// True when the process at the `peer` end of the connected pipe `pipe` (a HANDLE) runs as the
// user whose SID is `expectedSid` (a PSID; nullptr: the user of this process). False when it runs
// as anybody else or cannot be identified; then `problem` (if given) says why.
bool PipePeerIsUser(void* pipe, PipePeer peer, const void* expectedSid = nullptr,
                    std::string* problem = nullptr);

}  // namespace skyfon::remote

#endif
