// Loaded into a program under test with LD_PRELOAD, it sees what the program writes to files
// below one folder, as an observer outside the program: every pwrite to a file whose path starts
// with SKYFON_WATCH_ROOT is appended to SKYFON_WATCH_LOG as one line, "<path> <offset> <bytes in
// hex>", before the write itself is made. Linux (glibc) only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

void Record(int fd, const void* data, size_t bytes, off_t offset) {
  const char* root = std::getenv("SKYFON_WATCH_ROOT");
  const char* log = std::getenv("SKYFON_WATCH_LOG");
  if (root == nullptr || log == nullptr || *root == '\0') return;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  if (std::strncmp(path, root, std::strlen(root)) != 0) return;
  char line[8192];
  int at = std::snprintf(line, sizeof line, "%s %lld", path, static_cast<long long>(offset));
  const auto* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes && at + 4 < static_cast<int>(sizeof line); ++i) {
    at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02X", b[i]);
  }
  line[at++] = '\n';
  const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  [[maybe_unused]] const ssize_t written = write(out, line, static_cast<size_t>(at));
  close(out);
}

ssize_t Forward(const char* name, int fd, const void* data, size_t bytes, off_t offset) {
  Record(fd, data, bytes, offset);
  auto next = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, name));
  if (next == nullptr) return -1;
  return next(fd, data, bytes, offset);
}

}  // namespace

extern "C" {
ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
  return Forward("pwrite", fd, data, bytes, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t bytes, off_t offset) {
  return Forward("pwrite64", fd, data, bytes, offset);
}
}
