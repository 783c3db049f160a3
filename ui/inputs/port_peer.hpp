// Who is at the other end of the encoder port, and whether it may send: a program of this machine
// (found in the system's socket tables, with the user it runs as) or another machine (its address
// against the allow-list). Plain C++: the tables are read as text (Linux) or asked of the system
// (Windows), so the lookup and the allow-list are tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skyfon::inputs::peer {

// An IP address: IPv4 in the first four bytes (network order), or IPv6.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Address&) const = default;
};
struct Endpoint {
  Address address;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// A numeric IPv4 or IPv6 address (no brackets, no zone, no host name); nullopt otherwise.
std::optional<Address> ParseAddress(const std::string& text);
// "192.0.2.10", "2001:db8::1".
std::string AddressText(const Address& address);
// "192.0.2.10:4001", "[2001:db8::1]:4001".
std::string EndpointText(const Endpoint& endpoint);
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it carries; others unchanged.
Address Unmapped(const Address& address);
bool IsLoopback(const Address& address);     // 127.0.0.0/8, ::1 (also mapped)
bool IsUnspecified(const Address& address);  // 0.0.0.0, ::

enum class Transport { Tcp, Udp };
const char* TransportText(Transport transport);  // "TCP", "UDP"

// A user of this machine: its uid (POSIX) or its SID's bytes (Windows).
#ifdef _WIN32
using UserId = std::vector<unsigned char>;
#else
using UserId = std::uint32_t;
#endif
// The user this program runs as.
UserId ThisUser();
// The user called `name` on this machine; nullopt when there is none.
std::optional<UserId> UserNamed(const std::string& name);
// A user's name as user:NAME takes it ("nobody", "HOST\\playout"); empty when it has none.
std::string UserName(const UserId& user);
// A user as a message names it: "nobody (uid 65534)", "HOST\\playout".
std::string UserText(const UserId& user);

// ---------------------------------------------------------------------------------------------
// The system's socket tables.

// One socket of a table: its local end, its remote end (address unspecified and port 0 for a
// listening or unconnected socket) and the owner the table names: the uid on Linux, the process
// id on Windows. `held`: a program still holds it. A socket its program has closed lingers in the
// table for a while (Linux: without an inode; Windows: as process 0) and names no true owner.
struct SocketRow {
  Endpoint local;
  Endpoint remote;
  std::uint64_t owner = 0;
  bool held = false;
};

// The rows of one of Linux's /proc/net/tcp, tcp6, udp, udp6 texts (`v6`: the last two kinds).
// Their addresses are written as the kernel does: each 32-bit word as a hexadecimal number in the
// machine's byte order. Lines that do not read (the heading) are skipped.
std::vector<SocketRow> ParseProcNetTable(std::string_view text, bool v6);

// Whether `row` can be the socket at the peer's end of what came to `us`. TCP: the other end of
// this very connection (its local end the peer's, its remote end ours). UDP: a socket on the
// peer's port, bound to the peer's address or to any address of the peer's family, unconnected or
// connected to our port.
bool IsPeerSocket(Transport transport, const SocketRow& row, const Endpoint& peer,
                  const Endpoint& us);

class SocketTables {
 public:
  virtual ~SocketTables() = default;
  // Every socket of the transport, IPv4 and IPv6.
  virtual std::vector<SocketRow> Rows(Transport transport) const = 0;
  // The user of an owner that the rows name; nullopt when it cannot be told (a process that
  // has ended, or one this user may not ask about).
  virtual std::optional<UserId> UserOf(std::uint64_t owner) const = 0;
};

#ifndef _WIN32
// Linux's tables: tcp, tcp6, udp and udp6 under `folder` (/proc/net; a fake folder in tests).
// A table that cannot be read has no rows.
class ProcNetTables : public SocketTables {
 public:
  explicit ProcNetTables(std::string folder = "/proc/net") : folder_(std::move(folder)) {}
  std::vector<SocketRow> Rows(Transport transport) const override;
  std::optional<UserId> UserOf(std::uint64_t owner) const override;

 private:
  std::string folder_;
};
#endif

// This system's tables (Linux: /proc/net; Windows: the IP helper's tables of owning processes).
std::unique_ptr<SocketTables> SystemTables();

// What the tables say of the socket at the peer's end.
struct PeerOwner {
  enum class Kind {
    User,          // held by programs of one user: `user`
    NoSocket,      // no socket of the tables is the peer's
    Closed,        // only sockets their programs have closed are
    SeveralUsers,  // programs of more than one user hold such sockets
    Unknown,       // a program holds it whose user cannot be told
  } kind = Kind::NoSocket;
  UserId user{};
};
PeerOwner FindPeerOwner(const SocketTables& tables, Transport transport, const Endpoint& peer,
                        const Endpoint& us);

// ---------------------------------------------------------------------------------------------
// The allow-list (setting EncoderPortAllow): who besides this user's own programs may send.

struct Network {
  Address address;  // its host bits are zero
  int prefix = 0;   // bits: 0..32 (IPv4), 0..128 (IPv6)
  bool Contains(const Address& address) const;
  bool operator==(const Network&) const = default;
};
struct AllowedUser {
  std::string name;
  UserId id{};
};
struct AllowList {
  std::vector<AllowedUser> users;  // programs of this machine that run as these users
  std::vector<Network> networks;   // other machines at these addresses
  bool Admits(const UserId& user) const;
  bool Admits(const Address& address) const;
  bool Empty() const { return users.empty() && networks.empty(); }
  // The list as it is stored and shown: the users, then the networks, each once and in the
  // order given, joined by commas ("user:playout,192.0.2.10,198.51.100.0/24,2001:db8::/32").
  std::string Text() const;
};

// At most this many entries: a datagram is matched against all of them.
inline constexpr std::size_t kMaxAllowEntries = 64;

using UserLookup = std::function<std::optional<UserId>(const std::string& name)>;
// The list from its text: entries separated by commas (blanks around them are ignored), each
// "user:NAME" (a user of this machine), an address ("192.0.2.10", "2001:db8::1") or a network
// ("198.51.100.0/24", "2001:db8::/32", no host bits set); "" is the empty list. The list, or
// why the text is none (the first entry that does not read, and what it should be).
std::variant<AllowList, std::string> ParseAllowList(const std::string& text,
                                                     const UserLookup& lookup = UserNamed);

// ---------------------------------------------------------------------------------------------
// The gate: each connection and datagram is judged before anything of it is read.

struct Verdict {
  bool admitted = false;
  // "a program of user nobody (uid 65534)", "another machine", "a program of this machine"
  std::string who;
  std::string reason;  // why it was refused (empty when admitted)
  std::string key;     // the peer as it is said once: its user, or its address
};

class PeerGate {
 public:
  // `self`: the user whose programs are always admitted (this program's).
  PeerGate(std::unique_ptr<SocketTables> tables, UserId self);

  void SetAllowed(AllowList allowed) { allowed_ = std::move(allowed); }
  const AllowList& Allowed() const { return allowed_; }

  // `local`: the peer's address is one of this machine's (a loopback address, or an address of
  // one of its interfaces). A program of this machine is judged by its user, whatever address it
  // came from; another machine by its address.
  Verdict Judge(Transport transport, const Endpoint& peer, const Endpoint& us, bool local) const;

  // Judge, then Take.
  bool Admit(Transport transport, const Endpoint& peer, const Endpoint& us, bool local);
  // Whether the verdict admits the peer; a refusal is counted, kept as the last one and said once
  // per peer (its user, or its address) through the sink.
  bool Take(const Verdict& verdict, Transport transport, const Endpoint& peer);

  // Refused connections and datagrams since the gate was made, and the last one ("TCP
  // 127.0.0.1:40312, a program of user nobody (uid 65534)"; empty while none).
  long long Refused() const { return refused_; }
  const std::string& LastRefused() const { return lastRefused_; }

  // Where refusals are said (standard error unless set).
  using Sink = std::function<void(const std::string& line)>;
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // Peers said at most; once so many have been, the next refusal says that later ones are not.
  static constexpr std::size_t kMaxSaid = 256;

 private:
  std::unique_ptr<SocketTables> tables_;
  UserId self_;
  AllowList allowed_;
  long long refused_ = 0;
  std::string lastRefused_;
  std::set<std::string> said_;
  bool saidEnough_ = false;
  Sink sink_;
};

}  // namespace skyfon::inputs::peer
