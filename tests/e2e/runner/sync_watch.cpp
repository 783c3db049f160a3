// Loaded into a program under test with LD_PRELOAD, it sees in which order the program writes,
// flushes and renames files below one folder, as an observer outside the program: each write,
// fsync, fdatasync and rename that concerns a path starting with SKYFON_SYNC_ROOT is appended to
// SKYFON_SYNC_LOG as one line, "<call>\t<path>" or "rename\t<from>\t<to>", before the call itself
// is made. A descriptor is named by the path it has at the time of the call (a file renamed since
// it was opened shows its new name). Linux (glibc) only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Below(const std::string& path) {
  const char* root = std::getenv("SKYFON_SYNC_ROOT");
  return root != nullptr && *root != '\0' && path.compare(0, std::strlen(root), root) == 0;
}

std::string PathOfFd(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// `path` as seen from folder descriptor `dir` (AT_FDCWD: the working folder).
std::string Absolute(int dir, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  if (dir == AT_FDCWD) {
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
  }
  return PathOfFd(dir) + "/" + path;
}

void Append(const std::string& line) {
  const char* log = std::getenv("SKYFON_SYNC_LOG");
  if (log == nullptr) return;
  const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  // Straight to the kernel: the write below is this library's own.
  [[maybe_unused]] const long written = syscall(SYS_write, out, line.data(), line.size());
  close(out);
}

void RecordFd(const char* call, int fd) {
  const std::string path = PathOfFd(fd);
  if (Below(path)) Append(std::string(call) + "\t" + path + "\n");
}

void RecordRename(const std::string& from, const std::string& to) {
  if (Below(from) || Below(to)) Append("rename\t" + from + "\t" + to + "\n");
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
ssize_t write(int fd, const void* data, size_t bytes) {
  RecordFd("write", fd);
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, data, bytes);
}
int fsync(int fd) {
  RecordFd("fsync", fd);
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}
int fdatasync(int fd) {
  RecordFd("fdatasync", fd);
  static const auto next = Next<int (*)(int)>("fdatasync");
  return next(fd);
}
int rename(const char* from, const char* to) {
  RecordRename(Absolute(AT_FDCWD, from), Absolute(AT_FDCWD, to));
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  RecordRename(Absolute(fromDir, from), Absolute(toDir, to));
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  RecordRename(Absolute(fromDir, from), Absolute(toDir, to));
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(fromDir, from, toDir, to, flags);
}
}
