#include "ui/inputs/pipe_peer.hpp"

#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <vector>

namespace skyfon::remote {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string Why(const char* step) {
  return std::string(step) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// The user SID of a process's token, as bytes (TOKEN_USER and the SID it points into).
bool TokenUserOf(HANDLE process, std::vector<unsigned char>* buffer, std::string* problem) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) {
    *problem = Why("OpenProcessToken");
    return false;
  }
  Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(rawToken, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    *problem = Why("GetTokenInformation");
    return false;
  }
  buffer->assign(size, 0);
  if (!GetTokenInformation(rawToken, TokenUser, buffer->data(), size, &size)) {
    *problem = Why("GetTokenInformation");
    return false;
  }
  return true;
}

}  // namespace

bool PipePeerIsUser(void* pipe, PipePeer peer, const void* expectedSid, std::string* problem) {
  std::string ignored;
  std::string& why = problem != nullptr ? *problem : ignored;
  ULONG pid = 0;
  const BOOL known = peer == PipePeer::Server ? GetNamedPipeServerProcessId(pipe, &pid)
                                              : GetNamedPipeClientProcessId(pipe, &pid);
  if (!known) {
    why = Why("asking the pipe for the process at its other end");
    return false;
  }
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    why = Why("OpenProcess");
    return false;
  }
  std::vector<unsigned char> theirs;
  if (!TokenUserOf(process.get(), &theirs, &why)) return false;
  std::vector<unsigned char> ours;
  if (expectedSid == nullptr) {
    if (!TokenUserOf(GetCurrentProcess(), &ours, &why)) return false;
    expectedSid = reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid;
  }
  PSID theirSid = reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid;
  if (!EqualSid(theirSid, const_cast<PSID>(expectedSid))) {
    why = "the process at the other end of the pipe runs as another user";
    return false;
  }
  return true;
}

}  // namespace skyfon::remote

#endif
