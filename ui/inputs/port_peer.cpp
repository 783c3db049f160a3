// The encoder port's peers: addresses, the system's socket tables, the allow-list and the gate.
#include "ui/inputs/port_peer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
// Winsock before windows.h; the IP helper's owner-process tables.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace skyfon::inputs::peer {
namespace {

bool IsMapped(const Address& a) {
  if (!a.v6) return false;
  for (int i = 0; i < 10; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A hexadecimal field of a table line as a number; nullopt when it is none.
std::optional<std::uint32_t> Hex32(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : digits) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::uint64_t> Decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "0100007F:0FA1": the kernel prints each 32-bit word of the address as the number that the
// word's bytes make in this machine's byte order, the port as a plain number.
std::optional<Endpoint> TableEndpoint(std::string_view field, bool v6) {
  const std::size_t words = v6 ? 4 : 1;
  if (field.size() != words * 8 + 5 || field[words * 8] != ':') return std::nullopt;
  Endpoint e;
  e.address.v6 = v6;
  for (std::size_t w = 0; w < words; ++w) {
    const std::optional<std::uint32_t> word = Hex32(field.substr(w * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(e.address.bytes.data() + w * 4, &*word, 4);
  }
  const std::optional<std::uint32_t> port = Hex32(field.substr(words * 8 + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  e.port = static_cast<std::uint16_t>(*port);
  return e;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Addresses

std::optional<Address> ParseAddress(const std::string& text) {
  Address a;
  if (text.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) != 1) return std::nullopt;
    return a;
  }
  a.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

std::string AddressText(const Address& address) {
  char text[64] = {};
  if (inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text) == nullptr) {
    return "?";
  }
  return text;
}

std::string EndpointText(const Endpoint& e) {
  // Appended piece by piece: GCC 12 at -O3 takes "[" + a temporary for an overlapping copy.
  std::string text = e.address.v6 ? "[" : "";
  text += AddressText(e.address);
  if (e.address.v6) text += ']';
  text += ':';
  text += std::to_string(e.port);
  return text;
}

Address Unmapped(const Address& address) {
  if (!IsMapped(address)) return address;
  Address v4;
  std::copy(address.bytes.begin() + 12, address.bytes.end(), v4.bytes.begin());
  return v4;
}

bool IsLoopback(const Address& address) {
  const Address a = Unmapped(address);
  if (!a.v6) return a.bytes[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[15] == 1;
}

bool IsUnspecified(const Address& address) {
  const std::size_t n = address.v6 ? 16 : 4;
  return std::all_of(address.bytes.begin(), address.bytes.begin() + static_cast<long>(n),
                     [](std::uint8_t b) { return b == 0; });
}

const char* TransportText(Transport transport) {
  return transport == Transport::Tcp ? "TCP" : "UDP";
}

// ---------------------------------------------------------------------------------------------
// Socket tables

std::vector<SocketRow> ParseProcNetTable(std::string_view text, bool v6) {
  std::vector<SocketRow> rows;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    const std::optional<Endpoint> local = TableEndpoint(f[1], v6);
    const std::optional<Endpoint> remote = TableEndpoint(f[2], v6);
    const std::optional<std::uint64_t> uid = Decimal(f[7]);
    const std::optional<std::uint64_t> inode = Decimal(f[9]);
    if (!local || !remote || !uid || !inode) continue;
    // A socket its program has closed (a connection's last state, a time-wait entry) has no
    // inode any more, and the kernel writes uid 0 for some of them: it names nobody.
    rows.push_back({*local, *remote, *uid, *inode != 0});
  }
  return rows;
}

bool IsPeerSocket(Transport transport, const SocketRow& row, const Endpoint& peer, const Endpoint& us) {
  const Address local = Unmapped(row.local.address);
  const Address remote = Unmapped(row.remote.address);
  const Address peerAddress = Unmapped(peer.address);
  if (row.local.port != peer.port) return false;
  if (transport == Transport::Tcp) {
    return local == peerAddress && row.remote.port == us.port && remote == Unmapped(us.address);
  }
  // A datagram's sender may be bound to any address of its family; an IPv6 socket on any address
  // does not count for an IPv4 sender (it may be one that takes IPv6 only, beside the sender's).
  const bool bound = local == peerAddress || (IsUnspecified(local) && local.v6 == peerAddress.v6);
  const bool connected = row.remote.port != 0;
  return bound && (!connected || row.remote.port == us.port);
}

#ifndef _WIN32
namespace {

std::string WholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<SocketRow> ProcNetTables::Rows(Transport transport) const {
  const std::string base = folder_ + (transport == Transport::Tcp ? "/tcp" : "/udp");
  std::vector<SocketRow> rows = ParseProcNetTable(WholeFile(base), false);
  std::vector<SocketRow> v6 = ParseProcNetTable(WholeFile(base + "6"), true);
  rows.insert(rows.end(), v6.begin(), v6.end());
  return rows;
}

std::optional<UserId> ProcNetTables::UserOf(std::uint64_t owner) const {
  if (owner > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<UserId>(owner);
}
#endif

PeerOwner FindPeerOwner(const SocketTables& tables, Transport transport, const Endpoint& peer,
                        const Endpoint& us) {
  PeerOwner found;
  bool closed = false;
  std::optional<UserId> user;
  for (const SocketRow& row : tables.Rows(transport)) {
    if (!IsPeerSocket(transport, row, peer, us)) continue;
    if (!row.held) {
      closed = true;
      continue;
    }
    const std::optional<UserId> of = tables.UserOf(row.owner);
    if (!of) {
      found.kind = PeerOwner::Kind::Unknown;
      return found;
    }
    if (user && *user != *of) {
      found.kind = PeerOwner::Kind::SeveralUsers;
      return found;
    }
    user = of;
  }
  if (user) {
    found.kind = PeerOwner::Kind::User;
    found.user = *user;
  } else {
    found.kind = closed ? PeerOwner::Kind::Closed : PeerOwner::Kind::NoSocket;
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Users

#ifdef _WIN32

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::optional<UserId> SidBytes(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return std::nullopt;
  const DWORD length = GetLengthSid(sid);
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return UserId(bytes, bytes + length);
}

// The user SID of a process's token.
std::optional<UserId> TokenUser(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return std::nullopt;
  Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(rawToken, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(rawToken, ::TokenUser, buffer.data(), size, &size)) return std::nullopt;
  return SidBytes(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// A port of the IP helper's rows: the low 16 bits of the word, in network byte order.
std::uint16_t RowPort(DWORD word) {
  return static_cast<std::uint16_t>(((word & 0xFF) << 8) | ((word >> 8) & 0xFF));
}

Endpoint V4(DWORD address, DWORD port) {
  Endpoint e;
  std::memcpy(e.address.bytes.data(), &address, 4);  // in_addr: network byte order in memory
  e.port = RowPort(port);
  return e;
}

Endpoint V6(const UCHAR* address, DWORD port) {
  Endpoint e;
  e.address.v6 = true;
  std::memcpy(e.address.bytes.data(), address, 16);
  e.port = RowPort(port);
  return e;
}

// One table of the IP helper, asked until its buffer is large enough (it may grow meanwhile).
template <typename Ask>
std::vector<unsigned char> IpHelperTable(Ask ask) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD result = ask(buffer.empty() ? nullptr : buffer.data(), &size);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.assign(size + 1024, 0);
    size = static_cast<DWORD>(buffer.size());
  }
  return {};
}

// The IP helper's tables of owning processes; an owner is a process id (0: a connection that no
// process holds any more, its time-wait).
class WindowsTables : public SocketTables {
 public:
  std::vector<SocketRow> Rows(Transport transport) const override {
    std::vector<SocketRow> rows;
    if (transport == Transport::Tcp) {
      const auto v4 = IpHelperTable([](void* b, DWORD* s) {
        return GetExtendedTcpTable(b, s, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
      });
      if (!v4.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
          const MIB_TCPROW_OWNER_PID& r = t->table[i];
          rows.push_back({V4(r.dwLocalAddr, r.dwLocalPort), V4(r.dwRemoteAddr, r.dwRemotePort),
                          r.dwOwningPid, r.dwOwningPid != 0});
        }
      }
      const auto v6 = IpHelperTable([](void* b, DWORD* s) {
        return GetExtendedTcpTable(b, s, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
      });
      if (!v6.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
          const MIB_TCP6ROW_OWNER_PID& r = t->table[i];
          rows.push_back({V6(r.ucLocalAddr, r.dwLocalPort), V6(r.ucRemoteAddr, r.dwRemotePort),
                          r.dwOwningPid, r.dwOwningPid != 0});
        }
      }
      return rows;
    }
    // The UDP tables name no remote end.
    const auto v4 = IpHelperTable([](void* b, DWORD* s) {
      return GetExtendedUdpTable(b, s, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    if (!v4.empty()) {
      const auto* t = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(v4.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_UDPROW_OWNER_PID& r = t->table[i];
        rows.push_back({V4(r.dwLocalAddr, r.dwLocalPort), Endpoint{}, r.dwOwningPid, r.dwOwningPid != 0});
      }
    }
    const auto v6 = IpHelperTable([](void* b, DWORD* s) {
      return GetExtendedUdpTable(b, s, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    });
    if (!v6.empty()) {
      const auto* t = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(v6.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        const MIB_UDP6ROW_OWNER_PID& r = t->table[i];
        Endpoint none;
        none.address.v6 = true;
        rows.push_back({V6(r.ucLocalAddr, r.dwLocalPort), none, r.dwOwningPid, r.dwOwningPid != 0});
      }
    }
    return rows;
  }

  std::optional<UserId> UserOf(std::uint64_t owner) const override {
    if (owner == 0 || owner > 0xFFFFFFFFu) return std::nullopt;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(owner)));
    if (!process) return std::nullopt;
    return TokenUser(process.get());
  }
};

}  // namespace

UserId ThisUser() { return TokenUser(GetCurrentProcess()).value_or(UserId{}); }

std::optional<UserId> UserNamed(const std::string& name) {
  const std::wstring wide = Wide(name);
  if (wide.empty()) return std::nullopt;
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return std::nullopt;
  std::vector<unsigned char> sid(sidSize);
  std::wstring domain(domainSize + 1, L'\0');
  if (!LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                          &use)) {
    return std::nullopt;
  }
  // A process runs as a user account, or as one of the system's own (SYSTEM, LOCAL SERVICE).
  if (use != SidTypeUser && use != SidTypeWellKnownGroup) return std::nullopt;
  return SidBytes(sid.data());
}

std::string UserName(const UserId& user) {
  if (user.empty()) return {};
  auto* sid = const_cast<unsigned char*>(user.data());
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return {};
  const std::string d = Utf8(domain);
  return d.empty() ? Utf8(name) : d + "\\" + Utf8(name);
}

std::string UserText(const UserId& user) {
  const std::string name = UserName(user);
  if (!name.empty()) return name;
  LPWSTR text = nullptr;
  if (!user.empty() && ConvertSidToStringSidW(const_cast<unsigned char*>(user.data()), &text)) {
    const std::string sid = Utf8(text);
    LocalFree(text);
    return sid;
  }
  return "an unknown user";
}

std::unique_ptr<SocketTables> SystemTables() { return std::make_unique<WindowsTables>(); }

#else

UserId ThisUser() { return geteuid(); }

namespace {

struct PasswdEntry {
  UserId uid = 0;
  std::string name;
};

// getpw*_r with a buffer of the size the system suggests, grown while it says it is too small.
template <typename Ask>
std::optional<PasswdEntry> AskPasswd(Ask ask) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int error = ask(&entry, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || result == nullptr) return std::nullopt;
    return PasswdEntry{entry.pw_uid, entry.pw_name != nullptr ? entry.pw_name : ""};
  }
}

}  // namespace

std::optional<UserId> UserNamed(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  const std::optional<PasswdEntry> entry = AskPasswd([&name](passwd* e, char* b, std::size_t n, passwd** r) {
    return getpwnam_r(name.c_str(), e, b, n, r);
  });
  if (!entry) return std::nullopt;
  return entry->uid;
}

std::string UserName(const UserId& user) {
  const std::optional<PasswdEntry> entry = AskPasswd([user](passwd* e, char* b, std::size_t n, passwd** r) {
    return getpwuid_r(user, e, b, n, r);
  });
  return entry ? entry->name : std::string();
}

std::string UserText(const UserId& user) {
  const std::string name = UserName(user);
  const std::string uid = "uid " + std::to_string(user);
  return name.empty() ? uid : name + " (" + uid + ")";
}

std::unique_ptr<SocketTables> SystemTables() { return std::make_unique<ProcNetTables>(); }

#endif

// ---------------------------------------------------------------------------------------------
// The allow-list

bool Network::Contains(const Address& given) const {
  const Address a = Unmapped(given);
  if (a.v6 != address.v6) return false;
  const int whole = prefix / 8;
  for (int i = 0; i < whole; ++i) {
    if (a.bytes[i] != address.bytes[i]) return false;
  }
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == address.bytes[whole];
}

bool AllowList::Admits(const UserId& user) const {
  return std::any_of(users.begin(), users.end(), [&user](const AllowedUser& u) { return u.id == user; });
}

bool AllowList::Admits(const Address& address) const {
  return std::any_of(networks.begin(), networks.end(),
                     [&address](const Network& n) { return n.Contains(address); });
}

std::string AllowList::Text() const {
  std::string out;
  auto add = [&out](const std::string& entry) {
    if (!out.empty()) out += ',';
    out += entry;
  };
  for (const AllowedUser& u : users) add("user:" + u.name);
  for (const Network& n : networks) {
    const int whole = n.address.v6 ? 128 : 32;
    std::string entry = AddressText(n.address);
    if (n.prefix != whole) {
      entry += '/';
      entry += std::to_string(n.prefix);
    }
    add(entry);
  }
  return out;
}

std::variant<AllowList, std::string> ParseAllowList(const std::string& text, const UserLookup& lookup) {
  AllowList list;
  if (Trimmed(text).empty()) return list;
  const std::string form =
      "an entry is user:NAME (a user of this machine), an address (192.0.2.10, 2001:db8::1) or a "
      "network (198.51.100.0/24, 2001:db8::/32); entries are separated by commas";
  std::size_t entries = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string entry = Trimmed(std::string_view(text).substr(at, comma == std::string::npos
                                                                             ? std::string::npos
                                                                             : comma - at));
    at = comma == std::string::npos ? text.size() : comma + 1;
    if (entry.empty()) return "an empty entry in '" + text + "': " + form;
    if (std::any_of(entry.begin(), entry.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return "an entry holds a control character";
    }
    if (++entries > kMaxAllowEntries) {
      return "more than " + std::to_string(kMaxAllowEntries) + " entries; name networks instead of "
             "single addresses";
    }
    if (entry.rfind("user:", 0) == 0) {
      const std::string name = entry.substr(5);
      if (name.empty()) return "'user:' names no user: " + form;
      const std::optional<UserId> id = lookup(name);
      if (!id) return "there is no user '" + name + "' on this machine";
      if (!list.Admits(*id)) list.users.push_back({name, *id});
    } else {
      const std::size_t slash = entry.find('/');
      const std::optional<Address> parsed = ParseAddress(entry.substr(0, slash));
      if (!parsed) return "'" + entry + "' is no address or network: " + form;
      Network n{*parsed, parsed->v6 ? 128 : 32};
      if (slash != std::string::npos) {
        const std::string bits = entry.substr(slash + 1);
        const std::optional<std::uint64_t> prefix = bits.size() <= 3 ? Decimal(bits) : std::nullopt;
        if (!prefix || static_cast<int>(*prefix) > n.prefix) {
          return "'" + entry + "': the prefix after / is 0 to " + std::to_string(n.prefix);
        }
        n.prefix = static_cast<int>(*prefix);
      }
      if (slash == std::string::npos && IsUnspecified(n.address)) {
        return "'" + entry + "' is no machine's address; every machine is " +
               std::string(n.address.v6 ? "::/0" : "0.0.0.0/0");
      }
      // An IPv4 network written as IPv6 (::ffff:192.0.2.0/120) is that IPv4 network.
      if (IsMapped(n.address) && n.prefix >= 96) {
        n.address = Unmapped(n.address);
        n.prefix -= 96;
      }
      Network masked = n;
      for (std::size_t i = 0; i < 16; ++i) {
        const int keep = std::clamp(n.prefix - static_cast<int>(i) * 8, 0, 8);
        masked.address.bytes[i] &= static_cast<std::uint8_t>(0xFF << (8 - keep));
      }
      if (masked.address != n.address) {
        return "'" + entry + "' has bits set after its prefix; the network is " +
               AddressText(masked.address) + "/" + std::to_string(n.prefix);
      }
      // The loopback network is this machine: its programs are admitted by their user.
      if (IsLoopback(n.address) && n.prefix >= (n.address.v6 ? 128 : 8)) {
        return "'" + entry + "' is this machine's loopback address: a program of this machine is "
               "admitted by its user (user:NAME)";
      }
      if (std::find(list.networks.begin(), list.networks.end(), n) == list.networks.end()) {
        list.networks.push_back(n);
      }
    }
    if (comma == std::string::npos) break;
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// The gate

PeerGate::PeerGate(std::unique_ptr<SocketTables> tables, UserId self)
    : tables_(std::move(tables)), self_(std::move(self)) {}

Verdict PeerGate::Judge(Transport transport, const Endpoint& peer, const Endpoint& us, bool local) const {
  Verdict v;
  if (!local && !IsLoopback(peer.address)) {
    // Another machine: its address is all there is to go by.
    v.key = AddressText(Unmapped(peer.address));
    v.who = "another machine";
    v.admitted = allowed_.Admits(peer.address);
    if (!v.admitted) v.reason = "its address is not in the allow-list (--encoder-port-allow)";
    return v;
  }
  const PeerOwner owner = FindPeerOwner(*tables_, transport, peer, us);
  v.who = "a program of this machine";
  v.key = "a program of this machine";
  switch (owner.kind) {
    case PeerOwner::Kind::User: {
      v.who = "a program of user " + UserText(owner.user);
      v.key = v.who;
      v.admitted = owner.user == self_ || allowed_.Admits(owner.user);
      const std::string name = UserName(owner.user);
      if (!v.admitted) {
        v.reason = "only this user's programs may send; admit that user with --encoder-port-allow user:" +
                   (name.empty() ? std::string("NAME") : name);
      }
      return v;
    }
    case PeerOwner::Kind::NoSocket:
    case PeerOwner::Kind::Closed:
      v.reason = "no program holds its socket (any more), so its user cannot be told";
      break;
    case PeerOwner::Kind::SeveralUsers:
      v.reason = "programs of several users hold sockets on its port";
      break;
    case PeerOwner::Kind::Unknown:
      v.reason = "the user of the program that holds its socket cannot be told";
      break;
  }
  return v;
}

bool PeerGate::Admit(Transport transport, const Endpoint& peer, const Endpoint& us, bool local) {
  return Take(Judge(transport, peer, us, local), transport, peer);
}

bool PeerGate::Take(const Verdict& v, Transport transport, const Endpoint& peer) {
  if (v.admitted) return true;
  ++refused_;
  lastRefused_ = std::string(TransportText(transport)) + " " + EndpointText(peer) + ", " + v.who;
  const std::string what = std::string(transport == Transport::Tcp ? "a TCP connection" : "a UDP datagram") +
                           " from " + EndpointText(peer) + ", " + v.who;
  std::string line;
  if (said_.count(v.key) == 0) {
    if (said_.size() < kMaxSaid) {
      said_.insert(v.key);
      line = "encoder port: refused " + what + ": " + v.reason +
             " (later refusals of this peer are only counted, see --status)";
    } else if (!saidEnough_) {
      saidEnough_ = true;
      line = "encoder port: refused " + what + "; " + std::to_string(kMaxSaid) +
             " peers have been said, further ones are only counted (see --status)";
    }
  }
  if (!line.empty()) {
    if (sink_) {
      sink_(line);
    } else {
      // One write, so that the line never comes in pieces among others.
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return false;
}

}  // namespace skyfon::inputs::peer
