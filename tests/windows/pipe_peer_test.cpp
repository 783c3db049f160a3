// Who is at the other end of the remote channel's pipe: a real named pipe of this process, seen
// from both ends, against this user and against another account.
#include "ui/inputs/pipe_peer.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using skyfon::remote::PipePeer;
using skyfon::remote::PipePeerIsUser;

// A connected pair: the server end made here and a client end opened on its name.
class PipePair : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring name =
        L"\\\\.\\pipe\\skyfon-peer-test-" + std::to_wstring(GetCurrentProcessId());
    server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE) << GetLastError();
    client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

TEST_F(PipePair, BothEndsSeeThisUser) {
  std::string problem;
  EXPECT_TRUE(PipePeerIsUser(client_, PipePeer::Server, nullptr, &problem)) << problem;
  EXPECT_TRUE(PipePeerIsUser(server_, PipePeer::Client, nullptr, &problem)) << problem;
}

// The same processes, held against the local system account: another user, so not trusted.
TEST_F(PipePair, AnotherAccountIsRefusedWithAReason) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                       &system));
  for (auto [handle, end] : {std::pair{client_, PipePeer::Server}, std::pair{server_, PipePeer::Client}}) {
    std::string problem;
    EXPECT_FALSE(PipePeerIsUser(handle, end, system, &problem));
    EXPECT_EQ(problem, "the process at the other end of the pipe runs as another user");
  }
  FreeSid(system);
}

// A handle that is no pipe has no process at its other end: not trusted, and said why.
TEST(PipePeerOfAFile, IsRefusedWithAReason) {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameW(folder, L"skp", 0, path), 0u);
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string problem;
  EXPECT_FALSE(PipePeerIsUser(file, PipePeer::Server, nullptr, &problem));
  EXPECT_NE(problem.find("asking the pipe"), std::string::npos) << problem;
  CloseHandle(file);
}

}  // namespace
