// The store outside Windows and a power cut: a file is renamed over the settings file (and over
// the autostart entry) only once its data is on the disk, and the folder is flushed after the
// rename. This program stands between the store and the C library for the calls that write,
// flush and rename (its own definitions of write, fsync, rename, ... take the place of the
// library's, and pass each call on), and keeps, per file, whether data was written to it since it
// was last flushed: what a power cut at that moment would lose.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/settings/store_sandbox.hpp"
#include "ui/settings/settings_store.hpp"

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Rename {
  FileId folder;     // where the name is
  std::string name;  // the name renamed over
  bool unflushed = false;  // data written to the renamed file that no flush had put on the disk
  long step = 0;
};

// What the calls did, in order. Guarded: the test framework may write from other threads.
struct Journal {
  std::mutex lock;
  std::set<FileId> unflushed;
  std::vector<Rename> renames;
  std::vector<std::pair<FileId, long>> folderFlushes;
  long step = 0;
  long writes = 0;
};
Journal& TheJournal() {
  static Journal journal;
  return journal;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool IdOf(int fd, FileId* id, bool* folder) {
  struct stat st {};
  const int saved = errno;
  const bool ok = ::fstat(fd, &st) == 0;
  errno = saved;
  if (!ok) return false;
  *id = {st.st_dev, st.st_ino};
  *folder = S_ISDIR(st.st_mode);
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

void Wrote(int fd, ssize_t n) {
  FileId id;
  bool folder = false;
  if (n <= 0 || !IdOf(fd, &id, &folder) || folder) return;
  Journal& j = TheJournal();
  const std::lock_guard<std::mutex> guard(j.lock);
  j.unflushed.insert(id);
  ++j.writes;
}

void Flushed(int fd, int result) {
  FileId id;
  bool folder = false;
  if (result != 0 || !IdOf(fd, &id, &folder)) return;
  Journal& j = TheJournal();
  const std::lock_guard<std::mutex> guard(j.lock);
  j.unflushed.erase(id);
  if (folder) j.folderFlushes.push_back({id, ++j.step});
}

// Looked at before the rename: afterwards the name is the target's.
std::pair<bool, FileId> Before(int dirfd, const char* from) {
  struct stat st {};
  const int saved = errno;
  const bool ok = ::fstatat(dirfd, from, &st, AT_SYMLINK_NOFOLLOW) == 0;
  errno = saved;
  return {ok, {st.st_dev, st.st_ino}};
}

void Renamed(std::pair<bool, FileId> from, int dirfd, const char* to, int result) {
  if (result != 0 || !from.first) return;
  const std::string path = to;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat st {};
  const int saved = errno;
  const bool ok = ::fstatat(dirfd, folder.c_str(), &st, 0) == 0;
  errno = saved;
  if (!ok) return;
  Journal& j = TheJournal();
  const std::lock_guard<std::mutex> guard(j.lock);
  j.renames.push_back({{st.st_dev, st.st_ino},
                       slash == std::string::npos ? path : path.substr(slash + 1),
                       j.unflushed.count(from.second) != 0, ++j.step});
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t n = next(fd, data, size);
  Wrote(fd, n);
  return n;
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t n = next(fd, data, size, at);
  Wrote(fd, n);
  return n;
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  const ssize_t n = next(fd, parts, count);
  Wrote(fd, n);
  return n;
}
int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int result = next(fd);
  Flushed(fd, result);
  return result;
}
int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  const int result = next(fd);
  Flushed(fd, result);
  return result;
}
int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const auto before = Before(AT_FDCWD, from);
  const int result = next(from, to);
  Renamed(before, AT_FDCWD, to, result);
  return result;
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const auto before = Before(fromDir, from);
  const int result = next(fromDir, from, toDir, to);
  Renamed(before, toDir, to, result);
  return result;
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const auto before = Before(fromDir, from);
  const int result = next(fromDir, from, toDir, to, flags);
  Renamed(before, toDir, to, result);
  return result;
}

}  // extern "C"

namespace skyfon::settings {
namespace {

std::string SettingsFile(const std::string& root) { return root + "/Velmora/Skyfon ULTRA.ini"; }
std::string AutostartFile(const std::string& root) {
  return root + "/autostart/Skyfon ULTRA 3.0.desktop";
}

FileId FolderOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

struct FlushCase {
  const char* name;
  void (*write)();
  std::string (*file)(const std::string& root);
};

void FirstValue() { WriteSetting("RT", "v2.0", "Station RT"); }
void AnotherValue() {
  WriteSetting("RT", "v2.0", "Station RT");
  WriteSetting("PS", "v2.0", "SKYFON");
  WriteSetting("RT", "v2.0", std::string(64, 'x'));
}
void AutostartOn() { SetAutostart(true); }

// Each write renames a flushed file over the target, and flushes the folder after the rename.
TEST(SettingsFlush, EveryRenameOverTheFileComesAfterItsDataIsOnTheDisk) {
  const FlushCase cases[] = {
      {"a new settings file", FirstValue, SettingsFile},
      {"values written over values", AnotherValue, SettingsFile},
      {"the autostart entry", AutostartOn, AutostartFile},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StoreSandbox sandbox;
    Journal& j = TheJournal();
    {
      const std::lock_guard<std::mutex> guard(j.lock);
      j.renames.clear();
      j.folderFlushes.clear();
      j.writes = 0;
    }
    c.write();
    const std::string target = c.file(sandbox.root());
    std::ifstream file(target);
    ASSERT_TRUE(file.good()) << target << " was not written";
    const FileId folder = FolderOf(target);
    const std::string name = target.substr(target.rfind('/') + 1);

    const std::lock_guard<std::mutex> guard(j.lock);
    // The store's calls were seen here (else this test proves nothing).
    ASSERT_GT(j.writes, 0) << "no write of the store was seen";
    std::vector<Rename> over;
    for (const Rename& r : j.renames) {
      if (r.folder == folder && r.name == name) over.push_back(r);
    }
    ASSERT_FALSE(over.empty()) << "no rename over " << target << " was seen";
    for (const Rename& r : over) {
      EXPECT_FALSE(r.unflushed) << "renamed over " << target
                                << " with data not yet flushed: a power cut now leaves it empty "
                                   "or short";
      bool folderAfter = false;
      for (const auto& [id, step] : j.folderFlushes) folderAfter = folderAfter || (id == folder && step > r.step);
      EXPECT_TRUE(folderAfter) << "the folder was not flushed after the rename over " << target;
    }
  }
}

}  // namespace
}  // namespace skyfon::settings
