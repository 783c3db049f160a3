// A fake PCI sysfs tree for the sysfs backend's tests, made fresh for each test by a small
// builder, and a watcher of the backend's file access that sees every write in order, answers as
// the kernel answers (below) and can refuse chosen files. Linux only; header-only so that every
// suite (one per card generation) compiles it with its own build of the backend.
//
// What the kernel does and the watcher copies (Linux 6.1, drivers/pci/pci-sysfs.c, kernfs):
//   enable      reads 0 on a function that no driver enabled, even while the firmware left its
//               command register decoding; a write needs CAP_SYS_ADMIN (EPERM without, whatever
//               the file's mode) and sets the command register's decode bits
//   resourceN   of an I/O range: reads and writes of 1, 2 or 4 bytes only (EINVAL), none past
//               the range's end (EINVAL); a write starting past the file's size is EFBIG
//               of a memory range: mmap only inside the range's pages (EINVAL)
//               under lockdown (Secure Boot): every write and every mmap is EPERM
//   config      without CAP_SYS_ADMIN only its first 64 bytes read
//
//   FakeSysfs tree;
//   tree.Add(FakeFunction("0000:00:09.0").Io(0, 0xC000, 256).Irq(11));
//   tree.Add(FakeFunction("0000:00:07.3").Ids(0x8086, 0x7113).Io(0, 0xB000, 16).BoundTo("piix4"));
//   WatchedFiles files;
//   sysfs::SysfsDriver driver(tree.Root(), files);
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hw/sysfs_files.hpp"

namespace skyfon::testing_support {

// One PCI function of the fake tree. Base address registers in `config` follow the ranges given
// (I/O with bit 0 set) unless Bar() says otherwise.
class FakeFunction {
 public:
  explicit FakeFunction(std::string name) : name_(std::move(name)) {}

  FakeFunction& Ids(std::uint32_t vendor, std::uint32_t device) {
    vendor_ = vendor;
    device_ = device;
    return *this;
  }
  FakeFunction& Io(std::uint32_t bar, std::uint64_t start, std::uint64_t bytes) {
    return Range(bar, start, bytes, 0x40101);
  }
  FakeFunction& Mem(std::uint32_t bar, std::uint64_t start, std::uint64_t bytes) {
    return Range(bar, start, bytes, 0x40200);
  }
  FakeFunction& Irq(std::uint32_t irq) {
    irq_ = irq;
    return *this;
  }
  // The base address register as configuration space reads it.
  FakeFunction& Bar(std::uint32_t bar, std::uint32_t value) {
    barValues_[bar] = value;
    return *this;
  }
  // A kernel driver bound to the function (the `driver` link).
  FakeFunction& BoundTo(std::string driver) {
    driver_ = std::move(driver);
    return *this;
  }
  // What `enable` reads (0 unless a driver or a write enabled it, as on a real machine).
  FakeFunction& Enabled(bool on) {
    enabled_ = on;
    return *this;
  }
  // Whether the command register decodes the ranges (as the firmware leaves most functions).
  FakeFunction& Decodes(bool on) {
    command_ = on ? 0x0103 : 0x0000;
    return *this;
  }
  // The command register as it reads (bit 0 I/O decoding, bit 1 memory decoding).
  FakeFunction& Command(std::uint16_t word) {
    command_ = word;
    return *this;
  }
  // A FIFO in place of a file: whoever opens it to read waits for a writer that never comes.
  FakeFunction& Fifo(std::string name) {
    fifos_.push_back(std::move(name));
    return *this;
  }
  // The whole text of a file, in place of what the builder would write.
  FakeFunction& File(std::string name, std::string text) {
    files_[std::move(name)] = std::move(text);
    return *this;
  }
  // A file the function does not have.
  FakeFunction& Without(std::string name) {
    files_[std::move(name)] = std::nullopt;
    return *this;
  }
  // Permission bits of a file (as chmod; 0 makes it unreadable for everyone but root).
  FakeFunction& Mode(std::string name, mode_t mode) {
    modes_[std::move(name)] = mode;
    return *this;
  }

  const std::string& Name() const { return name_; }

 private:
  friend class FakeSysfs;
  struct RangeSpec {
    std::uint64_t start, bytes, flags;
  };
  FakeFunction& Range(std::uint32_t bar, std::uint64_t start, std::uint64_t bytes,
                      std::uint64_t flags) {
    ranges_[bar] = {start, bytes, flags};
    return *this;
  }

  std::string name_;
  std::uint32_t vendor_ = 0xE159, device_ = 0x0001;
  std::map<std::uint32_t, RangeSpec> ranges_;
  std::map<std::uint32_t, std::uint32_t> barValues_;
  std::uint32_t irq_ = 0;
  std::optional<std::string> driver_;
  bool enabled_ = false;
  std::uint16_t command_ = 0x0103;  // I/O and memory decoding, bus master
  std::vector<std::string> fifos_;
  std::map<std::string, std::optional<std::string>> files_;
  std::map<std::string, mode_t> modes_;
};

// The tree: <root>/bus/pci/devices/<function>/ (real functions are links into /sys/devices; here
// they are plain folders), removed with everything in it at the end.
class FakeSysfs {
 public:
  FakeSysfs() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/skyfon-sysfs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    chmod(root_.c_str(), 0755);  // other users (a test's unprivileged child) may look in
    std::filesystem::create_directories(Devices());
    std::filesystem::create_directories(root_ + "/bus/pci/drivers");
  }
  ~FakeSysfs() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::string& Root() const { return root_; }
  std::string Devices() const { return root_ + "/bus/pci/devices"; }
  std::string Folder(const std::string& function) const { return Devices() + "/" + function; }
  std::string PathOf(const std::string& function, const std::string& file) const {
    return Folder(function) + "/" + file;
  }

  FakeSysfs& Add(const FakeFunction& f) {
    const std::string folder = Folder(f.name_);
    std::filesystem::create_directories(folder);
    char text[128];
    std::snprintf(text, sizeof text, "0x%04x\n", f.vendor_);
    Write(f, "vendor", text);
    std::snprintf(text, sizeof text, "0x%04x\n", f.device_);
    Write(f, "device", text);
    Write(f, "irq", std::to_string(f.irq_) + "\n");
    Write(f, "enable", f.enabled_ ? "1\n" : "0\n");

    // resource: BAR0..5, the ROM and the bridge windows, as the kernel lists them.
    std::string resource;
    std::vector<std::uint8_t> config(256, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int b = 0; b < 4; ++b) config[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    put32(0, (f.device_ << 16) | f.vendor_);
    put32(4, f.command_);  // command register; status 0
    for (std::uint32_t bar = 0; bar < 13; ++bar) {
      auto it = f.ranges_.find(bar);
      if (it == f.ranges_.end()) {
        resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        continue;
      }
      const auto& r = it->second;
      std::snprintf(text, sizeof text, "0x%016llx 0x%016llx 0x%016llx\n",
                    static_cast<unsigned long long>(r.start),
                    static_cast<unsigned long long>(r.start + r.bytes - 1),
                    static_cast<unsigned long long>(r.flags));
      resource += text;
      const bool io = (r.flags & 0x100) != 0;
      if (bar < 6) {
        put32(0x10 + 4 * bar, static_cast<std::uint32_t>(r.start) | (io ? 1u : 0u));
        // The range's file: as long as the range, zero bytes.
        const std::string file = "resource" + std::to_string(bar);
        if (!f.files_.count(file)) {
          std::ofstream(folder + "/" + file, std::ios::binary)
              << std::string(static_cast<std::size_t>(r.bytes), '\0');
        }
      }
    }
    for (const auto& [bar, value] : f.barValues_) {
      if (bar < 6) put32(0x10 + 4 * bar, value);
    }
    Write(f, "resource", resource);
    Write(f, "config", std::string(config.begin(), config.end()));
    if (f.driver_) {
      const std::string target = root_ + "/bus/pci/drivers/" + *f.driver_;
      std::filesystem::create_directories(target);
      std::filesystem::create_directory_symlink(target, folder + "/driver");
    }
    for (const auto& [name, text2] : f.files_) {
      const std::string path = folder + "/" + name;
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (text2) std::ofstream(path, std::ios::binary) << *text2;
    }
    for (const std::string& name : f.fifos_) {
      const std::string path = folder + "/" + name;
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
    }
    for (const auto& [name, mode] : f.modes_) chmod((folder + "/" + name).c_str(), mode);
    return *this;
  }

  // The kernel's lockdown file (<root>/kernel/security/lockdown) with this text, for example
  // "none [integrity] confidentiality\n".
  FakeSysfs& Lockdown(const std::string& text) {
    std::filesystem::create_directories(root_ + "/kernel/security");
    std::ofstream(root_ + "/kernel/security/lockdown", std::ios::binary) << text;
    return *this;
  }

  // The bytes of a file now.
  std::string Contents(const std::string& function, const std::string& file) const {
    std::ifstream in(PathOf(function, file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void Write(const FakeFunction& f, const std::string& name, const std::string& text) {
    if (f.files_.count(name)) return;  // File() / Without() decide
    std::ofstream(Folder(f.name_) + "/" + name, std::ios::binary) << text;
  }

  std::string root_;
};

// The backend's file access, watched: every write in order (which file, where, which bytes), the
// files it holds open, the kernel's own answers (see the top of this file) and refusals of chosen
// files.
class WatchedFiles : public sysfs::Files {
 public:
  struct Write {
    std::string path;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };

  // Opening (or asking for access to) a path that ends with `suffix` fails with `error`.
  void Refuse(std::string suffix, int error) { refused_.emplace_back(std::move(suffix), error); }
  // What uname reports as the kernel's release.
  void Release(std::string release) { release_ = std::move(release); }
  // Whether this process holds CAP_SYS_ADMIN (default: no, as for the program's users).
  void Capable(bool on) { capable_ = on; }
  // Whether the kernel is locked down (writes to and mappings of range files refused).
  void LockedDown(bool on) { lockedDown_ = on; }
  // Every write to a path ending with `suffix` is also handed to `sink` (offset, byte by byte).
  void Forward(std::string suffix, std::function<void(std::uint64_t, std::uint8_t)> sink) {
    forwardSuffix_ = std::move(suffix);
    sink_ = std::move(sink);
  }

  const std::vector<Write>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  // Writes to paths ending with `suffix`.
  std::vector<Write> WritesTo(const std::string& suffix) const {
    std::vector<Write> list;
    for (const Write& w : writes_) {
      if (EndsWith(w.path, suffix)) list.push_back(w);
    }
    return list;
  }
  std::size_t OpenFiles() const { return open_.size(); }

  int Access(const std::string& path, int mode) override {
    if (const int e = RefusedWith(path)) return -e;
    return sysfs::Files::Access(path, mode);
  }
  int Open(const std::string& path, int flags) override {
    if (const int e = RefusedWith(path)) return -e;
    const int fd = sysfs::Files::Open(path, flags);
    if (fd >= 0) open_[fd] = {path, KindOf(path)};
    return fd;
  }
  void Close(int fd) override {
    open_.erase(fd);
    sysfs::Files::Close(fd);
  }
  long ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) override {
    const Opened o = OpenedAs(fd);
    if (o.kind == Kind::IoRange) {
      const std::uint64_t size = FileSize(fd);
      if (offset >= size) return 0;
      if (offset + bytes > size || (bytes != 1 && bytes != 2 && bytes != 4)) return -EINVAL;
    }
    if (o.kind == Kind::Config && !capable_) {
      if (offset >= 64) return 0;
      bytes = std::min<std::size_t>(bytes, 64 - offset);
    }
    return sysfs::Files::ReadAt(fd, buffer, bytes, offset);
  }
  long WriteAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset) override {
    const auto* b = static_cast<const std::uint8_t*>(data);
    const Opened o = OpenedAs(fd);
    writes_.push_back({o.path, offset, std::vector<std::uint8_t>(b, b + bytes)});
    if (o.kind == Kind::Enable) {
      if (!capable_) return -EPERM;
      const long n = sysfs::Files::WriteAt(fd, data, bytes, offset);
      if (n > 0 && b[0] == '1') SetDecodeBits(o.path);
      return n;
    }
    if (o.kind == Kind::IoRange || o.kind == Kind::MemoryRange) {
      if (lockedDown_) return -EPERM;
      const std::uint64_t size = FileSize(fd);
      if (offset >= size) return -EFBIG;
      if (o.kind == Kind::IoRange &&
          (offset + bytes > size || (bytes != 1 && bytes != 2 && bytes != 4))) {
        return -EINVAL;
      }
    }
    if (sink_ && EndsWith(o.path, forwardSuffix_)) {
      for (std::size_t i = 0; i < bytes; ++i) sink_(offset + i, b[i]);
    }
    return sysfs::Files::WriteAt(fd, data, bytes, offset);
  }
  int MapAt(void* at, std::size_t bytes, int fd) override {
    const Opened o = OpenedAs(fd);
    if (o.kind == Kind::IoRange || o.kind == Kind::MemoryRange) {
      if (lockedDown_) return -EPERM;
      const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
      if (o.kind == Kind::IoRange || bytes > (FileSize(fd) + page - 1) / page * page) return -EINVAL;
    }
    return sysfs::Files::MapAt(at, bytes, fd);
  }
  std::string KernelRelease() override {
    return release_ ? *release_ : sysfs::Files::KernelRelease();
  }
  bool MayEnableFunctions() override { return capable_; }

 private:
  enum class Kind { Other, IoRange, MemoryRange, Enable, Config };
  struct Opened {
    std::string path;
    Kind kind = Kind::Other;
  };

  static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  // What a path is to the kernel: a range file by its line in the sibling `resource` file.
  static Kind KindOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1), folder = path.substr(0, slash);
    if (name == "enable") return Kind::Enable;
    if (name == "config") return Kind::Config;
    if (name.size() != 9 || name.rfind("resource", 0) != 0 || name[8] < '0' || name[8] > '5') {
      return Kind::Other;
    }
    std::ifstream in(folder + "/resource");
    std::string line;
    for (int bar = 0; bar <= name[8] - '0'; ++bar) {
      if (!std::getline(in, line)) return Kind::Other;
    }
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3) return Kind::Other;
    return (flags & 0x100) != 0 ? Kind::IoRange : (flags & 0x200) != 0 ? Kind::MemoryRange : Kind::Other;
  }
  static std::uint64_t FileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // Enabling a function makes its command register decode I/O and memory.
  static void SetDecodeBits(const std::string& enablePath) {
    const std::string config = enablePath.substr(0, enablePath.find_last_of('/')) + "/config";
    std::fstream f(config, std::ios::in | std::ios::out | std::ios::binary);
    char low = 0;
    f.seekg(4);
    f.get(low);
    f.seekp(4);
    f.put(static_cast<char>(low | 0x03));
  }
  Opened OpenedAs(int fd) const {
    auto it = open_.find(fd);
    return it != open_.end() ? it->second : Opened{"?", Kind::Other};
  }
  int RefusedWith(const std::string& path) const {
    for (const auto& [suffix, error] : refused_) {
      if (EndsWith(path, suffix)) return error;
    }
    return 0;
  }

  std::vector<std::pair<std::string, int>> refused_;
  std::optional<std::string> release_;
  bool capable_ = false;
  bool lockedDown_ = false;
  std::map<int, Opened> open_;
  std::vector<Write> writes_;
  std::string forwardSuffix_;
  std::function<void(std::uint64_t, std::uint8_t)> sink_;
};

// Descriptors and mappings of this process that point into `root` (the backend must leave none).
inline std::size_t OpenDescriptorsUnder(const std::string& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code e2;
    const auto target = std::filesystem::read_symlink(entry.path(), e2);
    if (!e2 && target.string().rfind(root, 0) == 0) ++n;
  }
  return n;
}
inline std::size_t MappingsUnder(const std::string& root) {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(root) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace skyfon::testing_support
