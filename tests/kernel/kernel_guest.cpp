// The program the kernel stage (scripts/ci-kernel.sh) runs inside a virtual machine on Debian's
// own kernel: the unmodified sysfs backend against the real kernel's PCI files, as the card
// library and the card object use it. The options run in the order given:
//
//   --as UID:GID[,GID...]  drops root: the supplementary groups (the GIDs after the first), then
//                          the group, then the user; checks that each took and that root cannot
//                          be taken back
//   --list                 the card list of --list-cards (hw/card_list.hpp) and its exit code
//   --open                 opens the card with the card object and closes it again
//   --poke FILE OFFSET HEX...  (root) writes the bytes one at a time at OFFSET of FILE, for
//                          instance the command register of a function's `config`
//   --exec PROGRAM [ARG...]  (last) becomes PROGRAM with the rest of the command line and the
//                          same environment, for instance the real program after --as
//
// The backend's root is SKYFON_SYSFS_ROOT (default /sys). Every output line starts with a word
// and a colon, so that the stage can pick them out of the console:
//
//   as: uid=1000 euid=1000 gid=1000 egid=1000 groups=1000,900
//   list| <a line of the card list>
//   list-exit: 0
//   write: resource0+3 = 0x21 -> 1        (each write to a range file: offset, byte, answer)
//   open: ok                              or   open: failed: <the card's last error>
//   error: <what went wrong before the card was reached>
//
// The exit code is 0 when every step ran as asked (a refused open is a result, not an error), 2
// on a bad command line or a step that could not run.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw/card_list.hpp"
#include "hw/driver_device.hpp"
#include "hw/sysfs_driver.hpp"
#include "hw/sysfs_files.hpp"
#include "transmitter/skyfon.hpp"

namespace {

constexpr std::uint32_t kVendor = 0xE159;
constexpr std::uint32_t kDevice = 0x0001;

// The real files, with every write to a range file (resourceN) shown with the kernel's answer:
// the stage compares these bytes with the registers it reads back.
class ShownFiles final : public skyfon::sysfs::Files {
 public:
  int Open(const std::string& path, int flags) override {
    const int fd = Files::Open(path, flags);
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (fd >= 0 && name.rfind("resource", 0) == 0 && name.size() == 9) ranges_[fd] = name;
    return fd;
  }
  void Close(int fd) override {
    ranges_.erase(fd);
    Files::Close(fd);
  }
  long WriteAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset) override {
    const long written = Files::WriteAt(fd, data, bytes, offset);
    const auto range = ranges_.find(fd);
    if (range != ranges_.end()) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      for (std::size_t i = 0; i < bytes; ++i) {
        std::printf("write: %s+%llu = 0x%02x -> %s\n", range->second.c_str(),
                    static_cast<unsigned long long>(offset + i), b[i],
                    written >= 0 ? std::to_string(written).c_str()
                                 : std::strerror(static_cast<int>(-written)));
      }
      std::fflush(stdout);
    }
    return written;
  }

 private:
  std::map<int, std::string> ranges_;
};

bool ParseNumber(const std::string& text, int base, unsigned long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text.c_str(), &end, base);
  return errno == 0 && end == text.c_str() + text.size();
}

int Fail(const std::string& text) {
  std::printf("error: %s\n", text.c_str());
  return 2;
}

// UID:GID[,GID...]: the user, the group and the supplementary groups.
int DropTo(const std::string& spec) {
  const std::size_t colon = spec.find(':');
  unsigned long uid = 0, gid = 0;
  std::vector<gid_t> groups;
  if (colon == std::string::npos || !ParseNumber(spec.substr(0, colon), 10, uid)) {
    return Fail("--as wants UID:GID[,GID...], not '" + spec + "'");
  }
  std::stringstream list(spec.substr(colon + 1));
  for (std::string item; std::getline(list, item, ',');) {
    unsigned long g = 0;
    if (!ParseNumber(item, 10, g)) return Fail("--as: '" + item + "' is not a group number");
    (groups.empty() ? gid : g) = g;
    groups.push_back(static_cast<gid_t>(g));
  }
  if (groups.empty()) return Fail("--as wants at least one group");
  groups.erase(groups.begin());
  if (setgroups(groups.size(), groups.data()) != 0) return Fail("setgroups: " + std::string(std::strerror(errno)));
  if (setgid(static_cast<gid_t>(gid)) != 0) return Fail("setgid: " + std::string(std::strerror(errno)));
  if (setuid(static_cast<uid_t>(uid)) != 0) return Fail("setuid: " + std::string(std::strerror(errno)));

  gid_t now[64];
  const int n = getgroups(64, now);
  std::string shown = std::to_string(getegid());
  bool same = n == static_cast<int>(groups.size());
  for (int i = 0; i < n; ++i) {
    shown += "," + std::to_string(now[i]);
    if (same && now[i] != groups[static_cast<std::size_t>(i)]) same = false;
  }
  std::printf("as: uid=%u euid=%u gid=%u egid=%u groups=%s\n", getuid(), geteuid(), getgid(),
              getegid(), shown.c_str());
  if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid || !same) {
    return Fail("the ids did not take");
  }
  if (uid != 0 && setuid(0) == 0) return Fail("root could be taken back");
  return 0;
}

int Poke(const std::string& path, const std::string& offsetText, const std::vector<std::string>& bytes) {
  unsigned long offset = 0;
  if (!ParseNumber(offsetText, 0, offset)) return Fail("--poke: bad offset '" + offsetText + "'");
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail("--poke: cannot open " + path + ": " + std::strerror(errno));
  int rc = 0;
  for (std::size_t i = 0; i < bytes.size() && rc == 0; ++i) {
    unsigned long v = 0;
    if (!ParseNumber(bytes[i], 16, v) || v > 0xFF) {
      rc = Fail("--poke: '" + bytes[i] + "' is not a hex byte");
      break;
    }
    const auto b = static_cast<std::uint8_t>(v);
    const ssize_t w = pwrite(fd, &b, 1, static_cast<off_t>(offset + i));
    std::printf("poke: %s+%lu = 0x%02x -> %s\n", path.c_str(), offset + i, b,
                w == 1 ? "1" : std::strerror(errno));
    if (w != 1) rc = 2;
  }
  close(fd);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* rootVar = std::getenv("SKYFON_SYSFS_ROOT");
  const std::string root = rootVar != nullptr && *rootVar != '\0' ? rootVar : "/sys";
  ShownFiles files;
  skyfon::sysfs::SysfsDriver driver(root, files);
  skyfon::wd::SetActiveDriver(&driver);

  if (argc < 2) {
    return Fail("usage: --as UID:GID[,GID...] | --list | --open | --poke FILE OFFSET HEX... | "
                "--exec PROGRAM [ARG...]");
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    int rc = 0;
    if (arg == "--as" && i + 1 < argc) {
      rc = DropTo(argv[++i]);
    } else if (arg == "--list") {
      std::ostringstream out;
      const int code = skyfon::ListCards(out, kVendor, kDevice);
      std::istringstream lines(out.str());
      for (std::string line; std::getline(lines, line);) std::printf("list| %s\n", line.c_str());
      std::printf("list-exit: %d\n", code);
    } else if (arg == "--open") {
      skyfon::TSkyfonCard card;
      if (card.Open()) {
        std::printf("open: ok\n");
        card.Close();
      } else {
        std::printf("open: failed: %s\n", card.LastError().c_str());
      }
    } else if (arg == "--exec" && i + 1 < argc) {
      std::fflush(stdout);
      execv(argv[i + 1], argv + i + 1);
      return Fail("--exec: cannot start " + std::string(argv[i + 1]) + ": " + std::strerror(errno));
    } else if (arg == "--poke" && i + 3 < argc) {
      const std::string path = argv[++i];
      const std::string offset = argv[++i];
      std::vector<std::string> bytes;
      while (i + 1 < argc && argv[i + 1][0] != '-') bytes.push_back(argv[++i]);
      rc = bytes.empty() ? Fail("--poke wants at least one byte") : Poke(path, offset, bytes);
    } else {
      rc = Fail("unknown or incomplete option '" + arg + "'");
    }
    if (rc != 0) return rc;
  }
  skyfon::wd::SetActiveDriver(nullptr);
  return 0;
}
