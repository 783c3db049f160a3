// Who is at the other end of the encoder port on Windows: the IP helper's tables of owning
// processes with real loopback sockets of this process, judged against this user, against
// another account, and with the account allowed by name.
#include "ui/inputs/port_peer.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

namespace {

using namespace skyfon::inputs::peer;

class Winsock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { WSACleanup(); }
  void TearDown() override {
    for (const SOCKET s : sockets_) closesocket(s);
  }
  SOCKET Keep(SOCKET s) {
    sockets_.push_back(s);
    return s;
  }
  static Endpoint Local(SOCKET s) {
    sockaddr_in a{};
    int n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return {*ParseAddress("127.0.0.1"), ntohs(a.sin_port)};
  }
  std::vector<SOCKET> sockets_;
};

sockaddr_in Loopback() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Whether the system's table names the process that holds `socket` (Wine 8's IP helper lists
// the sockets with process 0 for every one of them: who holds one cannot be found out there).
bool TableNamesOwnerOf(const SocketTables& tables, const Endpoint& socket) {
  for (const SocketRow& row : tables.Rows(Transport::Tcp)) {
    if (row.local == socket && row.owner == GetCurrentProcessId()) return true;
  }
  return false;
}
#define SKIP_WITHOUT_OWNERS(tables, socket)                                                     \
  if (!TableNamesOwnerOf(tables, socket)) {                                                     \
    GTEST_SKIP() << "this system's IP helper names no owning process for the test's own socket " \
                    "(Wine leaves every owner 0): the owner of a peer cannot be found here";    \
  }

// The local system account: another user than the one the tests run as.
UserId LocalSystem() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
    return {};
  }
  const auto* bytes = static_cast<const unsigned char*>(system);
  UserId id(bytes, bytes + GetLengthSid(system));
  FreeSid(system);
  return id;
}

// The rows carry the addresses and ports as the sockets have them (the IP helper's ports are in
// network byte order inside a 32-bit word).
TEST_F(Winsock, TheTablesListTheTestsOwnSocketsWithTheirEnds) {
  const SOCKET listener = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in at = Loopback();
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int n = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const SOCKET client = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  Keep(accept(listener, nullptr, nullptr));
  const SOCKET receiver = Keep(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in udpAt = Loopback();
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&udpAt), sizeof udpAt), 0);

  const std::unique_ptr<SocketTables> tables = SystemTables();
  const std::vector<SocketRow> tcp = tables->Rows(Transport::Tcp);
  auto has = [](const std::vector<SocketRow>& rows, const Endpoint& local, const Endpoint& remote) {
    for (const SocketRow& r : rows) {
      if (r.local == local && r.remote.port == remote.port &&
          (remote.port == 0 || r.remote.address == remote.address)) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has(tcp, Local(listener), Endpoint{}));
  EXPECT_TRUE(has(tcp, Local(client), Local(listener)));
  EXPECT_TRUE(has(tables->Rows(Transport::Udp), Local(receiver), Endpoint{}));
}

TEST_F(Winsock, ATcpClientAndAUdpSenderOfThisProcessAreThisUsers) {
  const SOCKET listener = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in at = Loopback();
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int n = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const SOCKET client = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  Keep(accept(listener, nullptr, nullptr));
  const Endpoint us = Local(listener);

  const std::unique_ptr<SocketTables> tables = SystemTables();
  SKIP_WITHOUT_OWNERS(*tables, Local(client));
  PeerOwner owner = FindPeerOwner(*tables, Transport::Tcp, Local(client), us);
  ASSERT_EQ(owner.kind, PeerOwner::Kind::User);
  EXPECT_EQ(owner.user, ThisUser());

  const SOCKET sender = Keep(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  owner = FindPeerOwner(*tables, Transport::Udp, Local(sender), us);
  ASSERT_EQ(owner.kind, PeerOwner::Kind::User);
  EXPECT_EQ(owner.user, ThisUser());
}

// Held against another account, this process's client is another user's program; named in the
// allow-list by its account name, it is admitted.
TEST_F(Winsock, AnotherAccountsGateRefusesUntilTheUserIsAllowedByName) {
  const SOCKET listener = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in at = Loopback();
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int n = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const SOCKET client = Keep(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  Keep(accept(listener, nullptr, nullptr));

  SKIP_WITHOUT_OWNERS(*SystemTables(), Local(client));
  const UserId system = LocalSystem();
  ASSERT_FALSE(system.empty());
  ASSERT_NE(system, ThisUser());
  PeerGate gate(SystemTables(), system);
  std::vector<std::string> said;
  gate.SetSink([&said](const std::string& line) { said.push_back(line); });
  EXPECT_FALSE(gate.Admit(Transport::Tcp, Local(client), Local(listener), true));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("only this user's programs may send"), std::string::npos) << said[0];

  const std::string name = UserName(ThisUser());
  ASSERT_FALSE(name.empty());
  const auto list = ParseAllowList("user:" + name);
  ASSERT_TRUE(std::holds_alternative<AllowList>(list)) << std::get<std::string>(list);
  gate.SetAllowed(std::get<AllowList>(list));
  EXPECT_TRUE(gate.Admit(Transport::Tcp, Local(client), Local(listener), true));
}

// user:NAME takes the account name that messages show, and finds the same account.
TEST(WindowsUsers, ThisUsersNameFindsThisUserAndAnUnknownNameNone) {
  const std::string name = UserName(ThisUser());
  ASSERT_FALSE(name.empty());
  const std::optional<UserId> found = UserNamed(name);
  ASSERT_TRUE(found.has_value()) << name;
  EXPECT_EQ(*found, ThisUser());
  EXPECT_EQ(UserText(ThisUser()), name);
  EXPECT_FALSE(UserNamed("skyfon-no-such-user-4711").has_value());
  EXPECT_FALSE(UserNamed("").has_value());
  const auto list = ParseAllowList("user:skyfon-no-such-user-4711");
  ASSERT_TRUE(std::holds_alternative<std::string>(list));
  EXPECT_NE(std::get<std::string>(list).find("no user"), std::string::npos);
}

}  // namespace
