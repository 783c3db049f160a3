// The encoder port's peers without the window: the owner of a peer's socket in Linux's socket
// tables (fake /proc/net folders written as the kernel writes them, and the real tables with
// sockets of the test), the allow-list's text and what it admits, and the gate's verdicts and
// the refusals it says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ui/inputs/port_peer.hpp"

namespace skyfon::inputs::peer {

void PrintTo(const PeerOwner& o, std::ostream* os) {
  *os << "{kind " << static_cast<int>(o.kind) << ", user " << o.user << "}";
}

namespace {

Endpoint Ep(const std::string& address, std::uint16_t port) {
  const std::optional<Address> a = ParseAddress(address);
  EXPECT_TRUE(a.has_value()) << address;
  return {a.value_or(Address{}), port};
}

// --- The socket tables -------------------------------------------------------------------------

// A /proc/net folder of the test's own. The rows below are as a little-endian machine's kernel
// writes them: 127.0.0.1 is 0100007F, ::1 is 00000000000000000000000001000000, the ports are
// plain hexadecimal numbers (0FA1 is 4001). The listener of the port is 127.0.0.1:4001 and [::1]:4001.
class FakeProcNet {
 public:
  FakeProcNet() {
    char pattern[] = "/tmp/skyfon-procnet-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  ~FakeProcNet() { std::filesystem::remove_all(folder_); }
  void Write(const std::string& table, const std::string& text) const {
    std::ofstream(folder_ + "/" + table) << text;
  }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

const char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// One line: the fields the lookup reads, the others as the kernel fills them.
std::string Line(const char* local, const char* remote, const char* state, unsigned uid,
                 unsigned long inode, const char* timer = "00:00000000") {
  char line[512];
  std::snprintf(line, sizeof line,
                "   0: %s %s %s 00000000:00000000 %s 00000000 %5u        0 %lu 1 "
                "0000000000000000 100 0 0 10 0\n",
                local, remote, state, timer, uid, inode);
  return line;
}

struct TableCase {
  const char* name;
  Transport transport;
  Endpoint peer;
  Endpoint us;
  PeerOwner::Kind kind;
  UserId user;  // for Kind::User
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SocketTable : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    if constexpr (std::endian::native != std::endian::little) {
      GTEST_SKIP() << "the fake tables are written as a little-endian machine's kernel writes them";
    }
    const std::string tcp =
        std::string(kHeading) +
        // the port's listener and the end of one connection it accepted
        Line("0100007F:0FA1", "00000000:0000", "0A", 1000, 11111) +
        Line("0100007F:0FA1", "0100007F:9C40", "01", 1000, 11112) +
        // 127.0.0.1:40000 -> the port: a program of nobody
        Line("0100007F:9C40", "0100007F:0FA1", "01", 65534, 22222) +
        // 127.0.0.1:40001 -> the port: this user's
        Line("0100007F:9C41", "0100007F:0FA1", "01", 1000, 33333) +
        // 127.0.0.1:40002 -> the port, closed by its program: the time-wait entry names uid 0
        Line("0100007F:9C42", "0100007F:0FA1", "06", 0, 0, "03:00001770") +
        // 127.0.0.1:40003 is the local end of two connections: to 8080 (nobody's) and to the port
        Line("0100007F:9C43", "0100007F:1F90", "01", 65534, 44444) +
        Line("0100007F:9C43", "0100007F:0FA1", "01", 1000, 55555) +
        // 127.0.0.2:40004 -> the port
        Line("0200007F:9C44", "0100007F:0FA1", "01", 1001, 66666);
    const std::string tcp6 =
        std::string(kHeading) +
        // [::1]:40000 -> [::1]:4001
        Line("00000000000000000000000001000000:9C40", "00000000000000000000000001000000:0FA1",
             "01", 1001, 77777) +
        // an IPv6 socket's connection to 127.0.0.1:4001, from ::ffff:127.0.0.1:40005
        Line("0000000000000000FFFF00000100007F:9C45", "0000000000000000FFFF00000100007F:0FA1",
             "01", 1002, 88888);
    const std::string udp =
        std::string(kHeading) +
        // the port's own socket
        Line("0100007F:0FA1", "00000000:0000", "07", 1000, 12121) +
        // 127.0.0.1:40960 connected to the port: nobody's
        Line("0100007F:A000", "0100007F:0FA1", "01", 65534, 13131) +
        // 0.0.0.0:40961, unconnected: this user's
        Line("00000000:A001", "00000000:0000", "07", 1000, 14141) +
        // 127.0.0.1:40962 connected to 8080: it cannot send to the port
        Line("0100007F:A002", "0100007F:1F90", "01", 1000, 15151) +
        // 40963 shared: 127.0.0.1 (this user's) and 0.0.0.0 (nobody's)
        Line("0100007F:A003", "00000000:0000", "07", 1000, 16161) +
        Line("00000000:A003", "00000000:0000", "07", 65534, 17171);
    const std::string udp6 =
        std::string(kHeading) +
        // [::]:40964, unconnected: this user's
        Line("00000000000000000000000000000000:A004", "00000000000000000000000000000000:0000",
             "07", 1000, 18181);
    proc_.Write("tcp", tcp);
    proc_.Write("tcp6", tcp6);
    proc_.Write("udp", udp);
    proc_.Write("udp6", udp6);
  }
  FakeProcNet proc_;
};

TEST_P(SocketTable, FindsTheOwnerOfThePeersSocket) {
  const TableCase& c = GetParam();
  const ProcNetTables tables(proc_.Folder());
  const PeerOwner owner = FindPeerOwner(tables, c.transport, c.peer, c.us);
  EXPECT_EQ(owner.kind, c.kind);
  if (c.kind == PeerOwner::Kind::User) {
    EXPECT_EQ(owner.user, c.user);
  }
}

using K = PeerOwner::Kind;
const Endpoint kUs = Ep("127.0.0.1", 4001);
const TableCase kTableCases[] = {
    {"TcpAnotherUsersProgram", Transport::Tcp, Ep("127.0.0.1", 40000), kUs, K::User, 65534},
    {"TcpThisUsersProgram", Transport::Tcp, Ep("127.0.0.1", 40001), kUs, K::User, 1000},
    {"TcpClosedByItsProgram", Transport::Tcp, Ep("127.0.0.1", 40002), kUs, K::Closed, 0},
    {"TcpOnlyTheConnectionToUsCounts", Transport::Tcp, Ep("127.0.0.1", 40003), kUs, K::User, 1000},
    {"TcpOtherLoopbackAddress", Transport::Tcp, Ep("127.0.0.2", 40004), kUs, K::User, 1001},
    {"TcpNoSuchSocket", Transport::Tcp, Ep("127.0.0.1", 40099), kUs, K::NoSocket, 0},
    {"TcpWrongAddressSamePort", Transport::Tcp, Ep("127.0.0.3", 40000), kUs, K::NoSocket, 0},
    {"TcpIpv6", Transport::Tcp, Ep("::1", 40000), Ep("::1", 4001), K::User, 1001},
    {"TcpIpv6SocketToIpv4Mapped", Transport::Tcp, Ep("::ffff:127.0.0.1", 40005),
     Ep("::ffff:127.0.0.1", 4001), K::User, 1002},
    {"TcpIpv6SocketToIpv4Plain", Transport::Tcp, Ep("127.0.0.1", 40005), kUs, K::User, 1002},
    {"UdpConnectedToUs", Transport::Udp, Ep("127.0.0.1", 40960), kUs, K::User, 65534},
    {"UdpUnconnectedOnAnyAddress", Transport::Udp, Ep("127.0.0.1", 40961), kUs, K::User, 1000},
    {"UdpConnectedElsewhere", Transport::Udp, Ep("127.0.0.1", 40962), kUs, K::NoSocket, 0},
    {"UdpTwoUsersOnThePort", Transport::Udp, Ep("127.0.0.1", 40963), kUs, K::SeveralUsers, 0},
    {"UdpIpv6AnyAddressIsNotAnIpv4Sender", Transport::Udp, Ep("127.0.0.1", 40964), kUs,
     K::NoSocket, 0},
    {"UdpIpv6AnyAddressForAnIpv6Sender", Transport::Udp, Ep("::1", 40964), Ep("::1", 4001),
     K::User, 1000},
    {"UdpNoSuchSocket", Transport::Udp, Ep("127.0.0.1", 40999), kUs, K::NoSocket, 0},
};
std::string TableName(const ::testing::TestParamInfo<TableCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(PortPeer, SocketTable, ::testing::ValuesIn(kTableCases), TableName);

// Lines that do not read are skipped, the rest are taken; tables that cannot be read have none.
TEST(PortPeer, DamagedOrMissingTablesAreSkippedLineByLine) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "little-endian rows";
  const std::string good = Line("0100007F:9C40", "0100007F:0FA1", "01", 1000, 22222);
  const std::string text = std::string(kHeading) + "garbage\n" +
                           Line("0100007G:9C41", "0100007F:0FA1", "01", 1000, 1) +  // not hex
                           Line("0100007F:19C41", "0100007F:0FA1", "01", 1000, 1) +  // port too long
                           Line("0100007F", "0100007F:0FA1", "01", 1000, 1) +        // no port
                           "   1: 0100007F:9C42 0100007F:0FA1 01\n" +                // cut short
                           good + "   2: 0100007F:9C43 0100007F:0FA1 01 00000000:00000000";
  const std::vector<SocketRow> rows = ParseProcNetTable(text, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].local, Ep("127.0.0.1", 40000));
  EXPECT_EQ(rows[0].remote, Ep("127.0.0.1", 4001));
  EXPECT_EQ(rows[0].owner, 1000u);
  EXPECT_TRUE(rows[0].held);
  EXPECT_TRUE(ParseProcNetTable(text, true).empty()) << "IPv4 rows read as IPv6";

  FakeProcNet empty;
  const ProcNetTables none(empty.Folder());
  EXPECT_TRUE(none.Rows(Transport::Tcp).empty());
  EXPECT_EQ(FindPeerOwner(none, Transport::Tcp, Ep("127.0.0.1", 40000), kUs).kind, K::NoSocket);
}

// The system's own tables with sockets of the test: a TCP connection and a UDP sender on the
// loopback address are found as this user's.
TEST(PortPeer, TheSystemsTablesNameThisUserForItsOwnSockets) {
  auto tables = SystemTables();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in from{};
  n = sizeof from;
  const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&from), &n);
  ASSERT_GE(accepted, 0);
  const Endpoint us = Ep("127.0.0.1", ntohs(at.sin_port));
  const Endpoint peer = Ep("127.0.0.1", ntohs(from.sin_port));
  PeerOwner owner = FindPeerOwner(*tables, Transport::Tcp, peer, us);
  EXPECT_EQ(owner.kind, K::User);
  EXPECT_EQ(owner.user, ThisUser());

  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in mine{};
  n = sizeof mine;
  getsockname(sender, reinterpret_cast<sockaddr*>(&mine), &n);
  owner = FindPeerOwner(*tables, Transport::Udp, Ep("127.0.0.1", ntohs(mine.sin_port)), us);
  EXPECT_EQ(owner.kind, K::User);
  EXPECT_EQ(owner.user, ThisUser());
  for (const int fd : {listener, client, accepted, sender}) close(fd);
}

// The same over IPv6, where the kernel writes an address as four words: a TCP connection on ::1.
TEST(PortPeer, TheSystemsTablesNameThisUserForItsOwnIpv6Sockets) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (listener >= 0) close(listener);
    GTEST_SKIP() << "this machine has no IPv6 loopback address";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in6 from{};
  n = sizeof from;
  const int accepted = accept(listener, reinterpret_cast<sockaddr*>(&from), &n);
  ASSERT_GE(accepted, 0);
  const PeerOwner owner = FindPeerOwner(*SystemTables(), Transport::Tcp, Ep("::1", ntohs(from.sin6_port)),
                                        Ep("::1", ntohs(at.sin6_port)));
  EXPECT_EQ(owner.kind, K::User);
  EXPECT_EQ(owner.user, ThisUser());
  for (const int fd : {listener, client, accepted}) close(fd);
}

// --- The allow-list ----------------------------------------------------------------------------

std::optional<UserId> FakeUsers(const std::string& name) {
  static const std::map<std::string, UserId> users{{"playout", 1001}, {"nobody", 65534}};
  const auto found = users.find(name);
  if (found == users.end()) return std::nullopt;
  return found->second;
}

struct ListCase {
  const char* given;
  const char* text;     // the list as stored, when it reads
  const char* problem;  // a part of the reason, when it does not
};

TEST(PortPeer, AllowListsReadOrSayWhyNot) {
  const ListCase cases[] = {
      {"", "", nullptr},
      {"   ", "", nullptr},
      {"user:playout", "user:playout", nullptr},
      {"192.0.2.10", "192.0.2.10", nullptr},
      {"192.0.2.10/32", "192.0.2.10", nullptr},
      {"198.51.100.0/24", "198.51.100.0/24", nullptr},
      {" 192.0.2.10 , user:playout,198.51.100.0/24 ", "user:playout,192.0.2.10,198.51.100.0/24", nullptr},
      {"2001:DB8::/32", "2001:db8::/32", nullptr},
      {"2001:db8:0:0::7", "2001:db8::7", nullptr},
      {"::ffff:192.0.2.0/120", "192.0.2.0/24", nullptr},
      {"0.0.0.0/0,::/0", "0.0.0.0/0,::/0", nullptr},
      {"192.0.2.10,user:nobody,192.0.2.10,user:nobody", "user:nobody,192.0.2.10", nullptr},
      {"user:ghost", nullptr, "no user 'ghost'"},
      {"user:", nullptr, "names no user"},
      {"192.0.2.300", nullptr, "no address or network"},
      {"example.org", nullptr, "no address or network"},
      {"[2001:db8::1]", nullptr, "no address or network"},
      {"fe80::1%eth0", nullptr, "no address or network"},
      {"192.0.2", nullptr, "no address or network"},
      {"198.51.100.1/24", nullptr, "the network is 198.51.100.0/24"},
      {"2001:db8::1/32", nullptr, "the network is 2001:db8::/32"},
      {"10.0.0.0/33", nullptr, "0 to 32"},
      {"2001:db8::/129", nullptr, "0 to 128"},
      {"10.0.0.0/", nullptr, "0 to 32"},
      {"10.0.0.0/-8", nullptr, "0 to 32"},
      {"10.0.0.0/8x", nullptr, "0 to 32"},
      {"10.0.0.0/0008", nullptr, "0 to 32"},
      {"127.0.0.1", nullptr, "loopback"},
      {"127.0.0.0/8", nullptr, "loopback"},
      {"::1", nullptr, "loopback"},
      {"::ffff:127.0.0.1", nullptr, "loopback"},
      {"0.0.0.0", nullptr, "no machine's address"},
      {"::", nullptr, "no machine's address"},
      {"192.0.2.10,,user:playout", nullptr, "empty entry"},
      {"192.0.2.10,", nullptr, "empty entry"},
      {"user:play\x01out", nullptr, "control character"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.given + "'");
    const std::variant<AllowList, std::string> got = ParseAllowList(c.given, FakeUsers);
    if (c.text != nullptr) {
      ASSERT_TRUE(std::holds_alternative<AllowList>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<AllowList>(got).Text(), c.text);
      // What is stored reads back as the same list.
      const auto again = ParseAllowList(std::get<AllowList>(got).Text(), FakeUsers);
      ASSERT_TRUE(std::holds_alternative<AllowList>(again));
      EXPECT_EQ(std::get<AllowList>(again).Text(), c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<AllowList>(got).Text();
      EXPECT_NE(std::get<std::string>(got).find(c.problem), std::string::npos) << std::get<std::string>(got);
    }
  }
  std::string many;
  for (int i = 0; i <= static_cast<int>(kMaxAllowEntries); ++i) many += "192.0.2." + std::to_string(i) + ",";
  many.pop_back();
  const auto tooMany = ParseAllowList(many, FakeUsers);
  ASSERT_TRUE(std::holds_alternative<std::string>(tooMany));
  EXPECT_NE(std::get<std::string>(tooMany).find("more than"), std::string::npos);
}

struct MatchCase {
  const char* list;
  const char* address;
  bool admitted;
};

TEST(PortPeer, AllowListsAdmitTheAddressesOfTheirNetworksOnly) {
  const MatchCase cases[] = {
      {"198.51.100.0/24", "198.51.100.0", true},
      {"198.51.100.0/24", "198.51.100.255", true},
      {"198.51.100.0/24", "198.51.101.1", false},
      {"198.51.100.0/24", "::ffff:198.51.100.7", true},  // an IPv4 sender seen by an IPv6 socket
      {"192.0.2.10", "192.0.2.10", true},
      {"192.0.2.10", "192.0.2.11", false},
      {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.128/25", "192.0.2.128", true},
      {"192.0.2.0/23", "192.0.3.200", true},
      {"192.0.2.0/23", "192.0.4.1", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "192.0.2.1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"2001:db8::7", "2001:db8::7", true},
      {"user:playout", "192.0.2.10", false},
      {"", "192.0.2.10", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.address);
    const auto list = ParseAllowList(c.list, FakeUsers);
    ASSERT_TRUE(std::holds_alternative<AllowList>(list));
    EXPECT_EQ(std::get<AllowList>(list).Admits(*ParseAddress(c.address)), c.admitted);
  }
}

// --- The gate ----------------------------------------------------------------------------------

class FakeTables : public SocketTables {
 public:
  explicit FakeTables(std::vector<SocketRow> rows) : rows_(std::move(rows)) {}
  std::vector<SocketRow> Rows(Transport) const override { return rows_; }
  std::optional<UserId> UserOf(std::uint64_t owner) const override {
    if (owner == 4242) return std::nullopt;  // a process that cannot be asked
    return static_cast<UserId>(owner);
  }

 private:
  std::vector<SocketRow> rows_;
};

constexpr UserId kSelf = 1000;
const Endpoint kPort = Ep("192.0.2.2", 4001);  // the port, on this machine's own address

PeerGate Gate(const std::string& allow) {
  const Endpoint any4 = Ep("0.0.0.0", 0);
  PeerGate gate(std::make_unique<FakeTables>(std::vector<SocketRow>{
                    {Ep("127.0.0.1", 40001), Ep("127.0.0.1", 4001), kSelf, true},
                    {Ep("127.0.0.1", 40002), Ep("127.0.0.1", 4001), 1001, true},
                    {Ep("127.0.0.1", 40003), Ep("127.0.0.1", 4001), 65534, true},
                    {Ep("192.0.2.2", 40004), kPort, 65534, true},
                    {Ep("127.0.0.1", 40005), Ep("127.0.0.1", 4001), 4242, true},
                    // this user's UDP socket on any address, port 5353
                    {Ep("0.0.0.0", 5353), any4, kSelf, true},
                }),
                kSelf);
  const auto list = ParseAllowList(allow, FakeUsers);
  EXPECT_TRUE(std::holds_alternative<AllowList>(list));
  gate.SetAllowed(std::get<AllowList>(list));
  return gate;
}

struct GateCase {
  const char* name;
  const char* allow;
  Transport transport;
  Endpoint peer;
  Endpoint us;
  bool local;
  bool admitted;
  const char* said;  // a part of the refusal's reason
};

TEST(PortPeer, TheGateJudgesProgramsOfThisMachineByUserAndOtherMachinesByAddress) {
  const Endpoint lo = Ep("127.0.0.1", 4001);
  const GateCase cases[] = {
      {"ThisUsersProgram", "", Transport::Tcp, Ep("127.0.0.1", 40001), lo, true, true, ""},
      {"AnotherUsersProgram", "", Transport::Tcp, Ep("127.0.0.1", 40002), lo, true, false, "only this user's"},
      {"AnAllowedUsersProgram", "user:playout", Transport::Tcp, Ep("127.0.0.1", 40002), lo, true, true, ""},
      {"AnotherAllowedUserDoesNotCount", "user:nobody", Transport::Tcp, Ep("127.0.0.1", 40002), lo, true, false, "user:"},
      // Loopback is this machine, whatever the caller says.
      {"LoopbackIsAlwaysLocal", "", Transport::Tcp, Ep("127.0.0.1", 40003), lo, false, false, "only this user's"},
      // A program of this machine that comes from its network address is still judged by its user.
      {"ProgramOnTheOwnAddressInAnAllowedNetwork", "192.0.2.0/24", Transport::Tcp, Ep("192.0.2.2", 40004), kPort, true, false, "only this user's"},
      {"ProgramWithoutASocket", "", Transport::Tcp, Ep("127.0.0.1", 40099), lo, true, false, "cannot be told"},
      {"ProgramWithoutASocketOnAnAllowedAddress", "192.0.2.0/24", Transport::Tcp, Ep("192.0.2.2", 40099), kPort, true, false, "cannot be told"},
      {"ProgramOfAUserThatCannotBeTold", "", Transport::Tcp, Ep("127.0.0.1", 40005), lo, true, false, "cannot be told"},
      {"AllowedMachine", "198.51.100.0/24", Transport::Tcp, Ep("198.51.100.9", 5000), kPort, false, true, ""},
      {"MachineNotAllowed", "198.51.100.0/24", Transport::Tcp, Ep("203.0.113.9", 5000), kPort, false, false, "allow-list"},
      {"NoMachineWithoutAList", "user:playout", Transport::Udp, Ep("198.51.100.9", 5000), kPort, false, false, "allow-list"},
      // Another machine sending from a port that a socket of this user has on any address here
      // is still another machine.
      {"MachineOnAPortThisUserHasHere", "", Transport::Udp, Ep("203.0.113.9", 5353), kPort, false, false, "allow-list"},
      {"ThisUsersUdpSocketOnAnyAddress", "", Transport::Udp, Ep("127.0.0.1", 5353), lo, true, true, ""},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeerGate gate = Gate(c.allow);
    const Verdict v = gate.Judge(c.transport, c.peer, c.us, c.local);
    EXPECT_EQ(v.admitted, c.admitted) << v.who << ": " << v.reason;
    EXPECT_NE(v.reason.find(c.said), std::string::npos) << v.reason;
  }
}

// Each refusal counts; the first of each peer (its user, or its address) is said, with who and
// why; the last is kept. What is said is bounded however many peers come.
TEST(PortPeer, RefusalsAreCountedAndSaidOncePerPeer) {
  PeerGate gate = Gate("198.51.100.0/24");
  std::vector<std::string> said;
  gate.SetSink([&said](const std::string& line) { said.push_back(line); });
  const Endpoint lo = Ep("127.0.0.1", 4001);

  EXPECT_TRUE(gate.Admit(Transport::Tcp, Ep("127.0.0.1", 40001), lo, true));
  EXPECT_TRUE(gate.Admit(Transport::Tcp, Ep("198.51.100.9", 5000), kPort, false));
  EXPECT_EQ(gate.Refused(), 0);
  EXPECT_EQ(gate.LastRefused(), "");

  EXPECT_FALSE(gate.Admit(Transport::Tcp, Ep("127.0.0.1", 40002), lo, true));
  EXPECT_FALSE(gate.Admit(Transport::Tcp, Ep("127.0.0.1", 40002), lo, true));  // the same peer
  EXPECT_FALSE(gate.Admit(Transport::Udp, Ep("203.0.113.9", 6000), kPort, false));
  EXPECT_FALSE(gate.Admit(Transport::Udp, Ep("203.0.113.9", 6001), kPort, false));  // same machine
  EXPECT_EQ(gate.Refused(), 4);
  EXPECT_EQ(gate.LastRefused(), "UDP 203.0.113.9:6001, another machine");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("refused a TCP connection from 127.0.0.1:40002, a program of user"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("uid 1001"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("refused a UDP datagram from 203.0.113.9:6000, another machine: its address "
                         "is not in the allow-list"),
            std::string::npos)
      << said[1];

  said.clear();
  for (int i = 0; i < 300; ++i) {
    gate.Admit(Transport::Udp, Ep("203.0.113." + std::to_string(i % 250 + 1) + "", 7000), kPort, false);
    gate.Admit(Transport::Udp, Ep("2001:db8::" + std::to_string(i + 1), 7000), kPort, false);
  }
  EXPECT_EQ(gate.Refused(), 4 + 600);
  // 256 peers said in all (two before), then one line that says the rest are only counted.
  ASSERT_EQ(said.size(), PeerGate::kMaxSaid - 2 + 1);
  EXPECT_NE(said.back().find("further ones are only counted"), std::string::npos) << said.back();
}

}  // namespace
}  // namespace skyfon::inputs::peer
