// The real file access of the sysfs backend.
#include "hw/sysfs_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace skyfon::sysfs {

namespace {
// Turns the errno of the call that just failed into a negative result, so it must run before
// anything else can change errno. A zero errno becomes -EIO, because returning 0 would read as
// success.
int Failed() { return errno != 0 ? -errno : -EIO; }
}  // namespace

int Files::List(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return Failed();
  // readdir returns null both at the end and on an error, and only an error sets errno; clearing
  // it first lets the code below tell them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Taken before closedir, which may overwrite errno.
  const int error = errno;
  closedir(dir);
  return error != 0 ? -error : 0;
}

int Files::ReadLink(const std::string& path, std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0) return Failed();
  // readlink adds no terminating zero, so the length has to come from n.
  target.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

int Files::Access(const std::string& path, int mode) {
  // AT_EACCESS tests with the effective ids, as open does, instead of the real ones.
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : Failed();
}

int Files::Open(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  return fd >= 0 ? fd : Failed();
}

void Files::Close(int fd) { close(fd); }

long Files::ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
  const ssize_t n = pread(fd, buffer, bytes, static_cast<off_t>(offset));
  return n >= 0 ? static_cast<long>(n) : Failed();
}

long Files::WriteAt(int fd, const void* data, std::size_t bytes, std::uint64_t offset) {
  const ssize_t n = pwrite(fd, data, bytes, static_cast<off_t>(offset));
  return n >= 0 ? static_cast<long>(n) : Failed();
}

// LOCK_NB returns an error at once when the lock is held elsewhere. The lock lasts until the open
// file is closed, so the caller must keep fd open.
int Files::LockExclusive(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : Failed(); }

long long Files::Size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed();
  return static_cast<long long>(st.st_size);
}

int Files::IsPlainFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed();
  return S_ISREG(st.st_mode) ? 1 : 0;
}

int Files::MapAt(void* at, std::size_t bytes, int fd) {
  // MAP_FIXED replaces whatever is already mapped there, so the caller must own the whole span
  // from a page-aligned address.
  void* p = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  return p == MAP_FAILED ? Failed() : 0;
}

std::string Files::KernelRelease() {
  utsname names {};
  if (uname(&names) != 0) return {};
  return names.release;
}

bool Files::MayEnableFunctions() {
  // CapEff in /proc/self/status: the effective capabilities as hex; CAP_SYS_ADMIN is bit 21.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    unsigned long long caps = 0;
    // Skips the seven characters of "CapEff:"; %llx passes over the blank that follows. A value of
    // 200000 has just bit 21 set and gives true.
    if (std::sscanf(line.c_str() + 7, "%llx", &caps) != 1) return false;
    return ((caps >> 21) & 1u) != 0;
  }
  return false;
}

Files& Files::System() {
  static Files files;
  return files;
}

int OpenAttribute(Files& files, const std::string& path, int flags) {
  // The type is checked on the open descriptor, so it describes the very file that is returned.
  const int fd = files.Open(path, flags | O_NONBLOCK);
  if (fd < 0) return fd;
  const int plain = files.IsPlainFile(fd);
  if (plain == 1) return fd;
  files.Close(fd);
  return plain < 0 ? plain : -EINVAL;
}

int ReadSmallFile(Files& files, const std::string& path, std::string& text) {
  text.clear();
  const int fd = OpenAttribute(files, path, O_RDONLY);
  if (fd < 0) return fd;
  char buffer[4096];
  int result = 0;
  // Attributes are small; a file that never ends is cut at 64 KiB.
  while (text.size() < 65536) {
    // Reading at text.size() continues after a short read; only a result of 0 means the end.
    const long n = files.ReadAt(fd, buffer, sizeof buffer, text.size());
    if (n < 0) {
      result = static_cast<int>(n);
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  files.Close(fd);
  return result;
}

}  // namespace skyfon::sysfs
