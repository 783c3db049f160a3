// The settings store outside Windows: the INI file $XDG_CONFIG_HOME/Velmora/Skyfon ULTRA.ini,
// group "v2.0", one "key=value" line per value name (ini_text.hpp), and the autostart entry as
// the desktop entry $XDG_CONFIG_HOME/autostart/Skyfon ULTRA 3.0.desktop.
//
// - Paths are worked out at every call from the environment's bytes, unchanged, and used only
//   with the system's file calls: a folder name that is not UTF-8 is still the same folder.
// - Nothing is read before it is known to be a regular file of at most kMaxFileBytes: the check
//   is made before opening (a FIFO or device is never opened) and again on what was opened
//   (without blocking), and no more than the bound is ever read.
// - A read takes no lock: the file is only ever replaced whole, so a reader sees one complete
//   version. A write holds an exclusive lock on "Skyfon ULTRA.ini.lock" beside the file for the
//   whole read, change and replace, and gives up with its error when the lock does not come
//   within kLockWait, instead of going ahead without it. The new text goes to "<file>.new" beside
//   the file, is flushed to disk and renamed over the file, and the folder is flushed. Only the
//   lock holder touches "<file>.new", so a write killed halfway leaves at most that one file,
//   which the next write removes first.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/ini_text.hpp"
#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {

namespace {

constexpr char kFolderName[] = "Velmora";
constexpr char kFileName[] = "Skyfon ULTRA.ini";
constexpr char kReadSection[] = "v2.0";
// The settings file holds a few hundred bytes; a file beyond this is refused, not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// Desktop entries are a few hundred bytes; anything beyond this is not one of ours.
constexpr std::size_t kMaxAutostartBytes = 1 << 20;
// A write by another copy holds the lock for milliseconds; one held longer belongs to a copy
// that is stopped or hangs.
constexpr std::chrono::milliseconds kLockWait{2000};

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG rule: $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return StripTrailingSlashes(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) home = "/";
  home = StripTrailingSlashes(home);
  return (home == "/" ? "" : home) + "/.config";
}

std::string SettingsFolder() { return ConfigHome() + "/" + kFolderName; }
std::string SettingsFile() { return SettingsFolder() + "/" + kFileName; }
std::string LockFile() { return SettingsFile() + ".lock"; }
std::string AutostartFolder() { return ConfigHome() + "/autostart"; }
std::string AutostartFile() { return AutostartFolder() + "/" + kAutostartName + ".desktop"; }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder and any missing parents (mode 0700, as the XDG rule asks).
bool MakeFolders(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct FileText {
  enum class Status { Missing, Refused, Read };
  Status status = Status::Missing;
  std::string bytes;
  struct stat st {};
};

// The whole file when it is a regular file of at most `max` bytes. Refused: anything else that
// exists, or a file that cannot be read.
FileText ReadBounded(const std::string& path, std::size_t max) {
  FileText file;
  if (::stat(path.c_str(), &file.st) != 0) {
    file.status = errno == ENOENT || errno == ENOTDIR ? FileText::Status::Missing
                                                      : FileText::Status::Refused;
    return file;
  }
  file.status = FileText::Status::Refused;
  if (!S_ISREG(file.st.st_mode) || static_cast<std::uintmax_t>(file.st.st_size) > max) return file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return file;
  // It may have been replaced since the check: the check again, on what was opened.
  if (::fstat(fd, &file.st) != 0 || !S_ISREG(file.st.st_mode) ||
      static_cast<std::uintmax_t>(file.st.st_size) > max) {
    ::close(fd);
    return file;
  }
  std::string bytes(static_cast<std::size_t>(file.st.st_size) + 1, '\0');
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    done += static_cast<std::size_t>(n);
    if (done == bytes.size() && done <= max) bytes.resize(std::min(max + 1, bytes.size() * 2));
  }
  ::close(fd);
  if (!ok || done > max) return file;
  bytes.resize(done);
  file.bytes = std::move(bytes);
  file.status = FileText::Status::Read;
  return file;
}

// A wait for the writers' lock that another copy holds. Waiting by polling loses to a holder
// that takes the lock again right after each release (a copy writing in a loop): a blocked waiter
// is woken by the release itself. A helper thread blocks on a descriptor of its own of the lock
// file, so that a write can give up at kLockWait. There is at most one such wait per lock file:
// a write that gave up leaves it waiting, and the next write that finds the lock held joins it
// instead of starting another, so refused writes never pile up threads or descriptors. When the
// wait gets the lock, a write that waits takes it over; with none waiting it is given back at once
// and the wait ends.
class LockQueue {
 public:
  // The lock on the file open as `fd` (fstat'ed as `st`): true with `fd` replaced by the
  // descriptor that holds it, false when it did not come within kLockWait.
  static bool Wait(int& fd, const struct stat& st) {
    LockQueue& queue = Instance();
    std::unique_lock<std::mutex> hold(queue.mutex_);
    const Key key{st.st_dev, st.st_ino};
    Entry& entry = queue.entries_[key];
    ++entry.waiting;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    bool got = false;
    for (;;) {
      if (entry.holder >= 0) {
        ::close(fd);
        fd = entry.holder;
        entry.holder = -1;
        got = true;
        break;
      }
      if (entry.failed || (!entry.blocked && !StartWait(queue, key, entry, fd))) break;
      if (queue.changed_.wait_until(hold, deadline) == std::cv_status::timeout &&
          entry.holder < 0) {
        break;
      }
    }
    --entry.waiting;
    if (entry.waiting == 0 && !entry.blocked && entry.holder < 0) queue.entries_.erase(key);
    return got;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Entry {
    int waiting = 0;       // writes waiting now
    bool blocked = false;  // the helper thread waits for the lock
    int holder = -1;       // a descriptor that holds the lock, for a waiting write to take
    bool failed = false;   // the helper's wait failed
  };

  // One for the process, never destroyed: a helper may still wait when the program ends.
  static LockQueue& Instance() {
    static LockQueue* queue = new LockQueue;
    return *queue;
  }

  // Starts the helper on a descriptor of its own of the file open as `fd`. Called with the
  // mutex held.
  static bool StartWait(LockQueue& queue, const Key& key, Entry& entry, int fd) {
    // A second descriptor of the same open file: the lock it gets is held by whichever write
    // takes it over, also after the write that started the wait has closed its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    try {
      std::thread([&queue, key, own] {
        int rc;
        do {
          rc = ::flock(own, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        std::lock_guard<std::mutex> hold(queue.mutex_);
        Entry& e = queue.entries_[key];
        e.blocked = false;
        if (rc == 0 && e.waiting > 0) {
          e.holder = own;
        } else {
          e.failed = rc != 0;
          ::close(own);  // closing gives the lock back
          if (e.waiting == 0) queue.entries_.erase(key);
        }
        queue.changed_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      ::close(own);
      return false;
    }
    entry.blocked = true;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Entry> entries_;
};

// The exclusive lock of the store's writers, held while the object lives.
class WriteLock {
 public:
  WriteLock() = default;
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // False when the lock file cannot be opened as a regular file, or another holder keeps the
  // lock for longer than kLockWait.
  bool Take(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    return LockQueue::Wait(fd_, st);
  }

 private:
  int fd_ = -1;
};

// Where a write goes: the file a link names (so that the link stays), else the path itself.
std::optional<std::string> WriteTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return std::nullopt;
  }
  if (!S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Files that copies killed while writing left beside `target`: "<name>.new" of this store, and
// the "<name>.new-..." private copies, their lock and temporary files of earlier versions.
// Called with the write lock held.
void RemoveLeftovers(const std::string& target) {
  const std::string own = NameOf(target) + ".new";
  ::unlink((FolderOf(target) + "/" + own).c_str());
  DIR* dir = ::opendir(FolderOf(target).c_str());
  if (dir == nullptr) return;
  const std::string earlier = own + "-";
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).substr(0, earlier.size()) == earlier)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Replaces `target` with `text` in one rename, the new file flushed to disk first and the folder
// after. `mode`: the permission bits to keep; a new file gets the usual ones. Called with the
// write lock held.
bool ReplaceFile(const std::string& target, const std::string& text, std::optional<mode_t> mode) {
  RemoveLeftovers(target);
  const std::string temp = target + ".new";
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = (!mode || ::fchmod(fd, *mode) == 0) && WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  return ok;
}

// A file its owner made read-only is left as it is (the rename would not ask).
bool MayReplace(const std::string& path, const struct stat& st) {
  return (st.st_mode & S_IWUSR) != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

void WriteSetting(const std::string& name, const std::string& section, const std::string& value) {
  const std::string folder = SettingsFolder();
  if (!MakeFolders(folder)) throw SettingsError("Failed to create key " + folder);
  const auto fail = [&name] { return SettingsError("Failed to set data for '" + name + "'"); };

  WriteLock lock;
  if (!lock.Take(LockFile())) throw fail();
  const std::optional<std::string> target = WriteTarget(SettingsFile());
  if (!target) throw fail();
  const FileText old = ReadBounded(*target, kMaxFileBytes);
  if (old.status == FileText::Status::Refused) throw fail();
  const bool exists = old.status == FileText::Status::Read;
  if (exists && !MayReplace(*target, old.st)) throw fail();
  const std::optional<std::string> text = ini::Assign(old.bytes, section, name, value);
  if (!text || text->size() > kMaxFileBytes) throw fail();
  if (exists && *text == old.bytes) return;  // the file already holds the value
  if (!ReplaceFile(*target, *text, exists ? std::optional<mode_t>(old.st.st_mode & 07777)
                                          : std::nullopt))
    throw fail();
}

std::string ReadSetting(const std::string& name, const std::string& /*fallback*/) {
  const FileText file = ReadBounded(SettingsFile(), kMaxFileBytes);
  if (file.status != FileText::Status::Read) return "empty";
  const ini::Stored stored = ini::Lookup(file.bytes, kReadSection, name);
  switch (stored.kind) {
    case ini::Stored::Kind::Absent: return "empty";
    case ini::Stored::Kind::NotText: throw SettingsError("Invalid data type for '" + name + "'");
    case ini::Stored::Kind::Text: break;
  }
  return stored.text;
}

std::string ReadAutostart() {
  const FileText entry = ReadBounded(AutostartFile(), kMaxAutostartBytes);
  if (entry.status != FileText::Status::Read) return "empty";
  const auto program = autostart::ProgramOfEntry(entry.bytes);
  return program ? *program : std::string("empty");
}

void SetAutostart(bool on) {
  if (!on) {
    ::unlink(AutostartFile().c_str());  // a missing entry is not an error; nothing is reported
    return;
  }
  const std::string text = autostart::DesktopEntry(RunningProgramPath());
  const std::string folder = AutostartFolder();
  if (!MakeFolders(folder)) throw SettingsError("Failed to create key " + folder);
  const SettingsError failed(std::string("Failed to set data for '") + kAutostartName + "'");
  // The entry is written as a setting is, under the store's lock.
  const std::string settingsFolder = SettingsFolder();
  if (!MakeFolders(settingsFolder)) throw SettingsError("Failed to create key " + settingsFolder);
  WriteLock lock;
  if (!lock.Take(LockFile())) throw failed;
  const std::optional<std::string> target = WriteTarget(AutostartFile());
  if (!target) throw failed;
  struct stat st {};
  const bool exists = ::stat(target->c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) throw failed;
  if (!ReplaceFile(*target, text, exists ? std::optional<mode_t>(st.st_mode & 07777)
                                         : std::nullopt))
    throw failed;
}

std::string RunningProgramPath() {
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw SettingsError("Cannot tell the path of the running program");
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // A program file replaced while running shows as "<path> (deleted)"; the path is still
      // where the program lives.
      constexpr char kDeleted[] = " (deleted)";
      constexpr std::size_t kDeletedLen = sizeof kDeleted - 1;
      if (path.size() > kDeletedLen &&
          path.compare(path.size() - kDeletedLen, kDeletedLen, kDeleted) == 0 &&
          ::access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - kDeletedLen);
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace skyfon::settings
