// The settings store outside Windows: an INI file (Qt's INI format) at
// $XDG_CONFIG_HOME/Velmora/Skyfon ULTRA.ini, group "v2.0", one key per value name, and the
// autostart entry as the desktop entry $XDG_CONFIG_HOME/autostart/Skyfon ULTRA 3.0.desktop.
//
// Paths are worked out at every call (XDG_CONFIG_HOME may change; Qt caches its standard
// locations, so they are not used).
//
// QSettings keeps a per-process copy of each file it has read, and also what it was asked to
// write until a sync succeeds. Two things follow:
// - A write is made through QSettings on a private copy of the file, which then replaces the file
//   in one rename; a failed write leaves nothing behind that a later access could pick up.
// - A read trusts the kept copy while the file's size and modification time look unchanged, and
//   two writes within one clock tick can leave both the same. Every access therefore holds a lock
//   on the settings folder (shared for reads, exclusive for writes), and a write moves the file's
//   modification time past the one before by at least a millisecond.
//
// Before Qt reads the file, damage that would spread is mended (ini_mend.hpp): a read works on a
// mended copy, a write stores the mended text.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ui/settings/autostart_entry.hpp"
#include "ui/settings/first_run.hpp"
#include "ui/settings/ini_mend.hpp"
#include "ui/settings/settings_store.hpp"

namespace skyfon::settings {

namespace {

constexpr char kFolderName[] = "Velmora";
constexpr char kFileName[] = "Skyfon ULTRA.ini";
constexpr char kReadSection[] = "v2.0";
// Desktop entries are a few hundred bytes; anything beyond this is not one of ours.
constexpr qint64 kMaxAutostartBytes = 1 << 20;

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
std::string AutostartFolder() { return ConfigHome() + "/autostart"; }
std::string AutostartFile() { return AutostartFolder() + "/" + kAutostartName + ".desktop"; }

// File names in the system's 8-bit encoding.
QString P(const std::string& path) { return QFile::decodeName(path.c_str()); }
std::string SP(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString Q(const std::string& text) {
  // A stored text ends at its first zero character, as it does in the registry.
  return QString::fromUtf8(text.c_str());
}

std::string S(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool MakeFolder(const std::string& path) {
  QFileInfo info(P(path));
  if (info.isDir()) return true;
  return QDir().mkpath(P(path)) && QFileInfo(P(path)).isDir();
}

// An advisory lock on the settings folder, held for one access. A copy that holds it for longer
// than the wait (a stopped process) is not waited for: the access goes ahead on QSettings' own
// lock alone rather than hang the window.
class FolderLock {
 public:
  FolderLock(const std::string& folder, bool exclusive) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::flock(fd_, op) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::int64_t MtimeMs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Makes sure the file's modification time (in whole milliseconds) is later than `before`.
void MoveMtimePast(const std::string& path, std::int64_t before) {
  if (before < 0) return;
  const std::int64_t now = MtimeMs(path);
  if (now < 0 || now > before) return;
  const std::int64_t want = before + 1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(want / 1000);
  times[1].tv_nsec = static_cast<long>(want % 1000) * 1000000L;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The file's text mended for the reader (see ini_mend.hpp), or nullopt when it needs nothing.
std::optional<QByteArray> Mended(const QByteArray& text) {
  const auto mended =
      ini::Mend(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  if (!mended) return std::nullopt;
  return QByteArray(mended->data(), static_cast<qsizetype>(mended->size()));
}

// A uniquely named file beside the target; removed again unless it replaced the target.
class TempCopy {
 public:
  explicit TempCopy(std::string target) : target_(std::move(target)) {}
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;

  const std::string& path() const { return path_; }

  // Creates the copy holding `text`; `mode` (when not 0) are the target's permission bits.
  bool Create(const QByteArray& text, mode_t mode) {
    static unsigned counter = 0;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      path_ = target_ + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      path_.clear();
      return false;
    }
    bool ok = mode == 0 || ::fchmod(fd, mode) == 0;
    for (qsizetype done = 0; ok && done < text.size();) {
      const ssize_t n =
          ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += n;
    }
    return ::close(fd) == 0 && ok;
  }

  bool ReplaceTarget() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string path_;
};

// The whole file, or nullopt when it cannot be read.
std::optional<QByteArray> ReadWhole(const std::string& path) {
  QFile file(P(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

QVariant StoredValue(const QString& path, const std::string& name) {
  QSettings store(path, QSettings::IniFormat);
  store.beginGroup(QString::fromLatin1(kReadSection));
  // Qt looks one value up among the sections it has not parsed yet and misses it when the file
  // also holds a section named like the group plus a separator ("[v2.0/]", "[v2.0\]"), which a
  // write would still merge and keep. Listing the keys parses every section first, as a write does.
  (void)store.childKeys();
  return store.value(Q(name));
}

}  // namespace

void WriteSetting(const std::string& name, const std::string& section, const std::string& value) {
  const std::string folder = SettingsFolder();
  if (!MakeFolder(folder)) throw SettingsError("Failed to create key " + folder);
  const auto fail = [&name] { return SettingsError("Failed to set data for '" + name + "'"); };
  if (Q(name).isEmpty()) throw fail();  // the INI format has no unnamed value

  FolderLock lock(folder, true);
  std::string target = SettingsFile();
  const QFileInfo info(P(target));
  if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
    target = SP(info.canonicalFilePath());
  const bool exists = QFileInfo::exists(P(target));
  QByteArray old;
  struct stat oldStat {};
  if (exists) {
    const auto text = ReadWhole(target);
    if (!QFileInfo(P(target)).isFile() || !text || ::stat(target.c_str(), &oldStat) != 0)
      throw fail();
    const auto repaired = Mended(*text);
    old = repaired ? *repaired : *text;
  }
  const std::int64_t before = MtimeMs(target);

  // The change is made on a private copy that replaces the file only when it was written whole.
  // QSettings keeps what it was asked to write until a sync succeeds, even across objects: a
  // failed write made on the file itself would come back with the next access.
  TempCopy copy(target);
  if (!copy.Create(old, exists ? oldStat.st_mode & 07777 : 0)) throw fail();
  QSettings::Status status;
  {
    QSettings store(P(copy.path()), QSettings::IniFormat);
    store.beginGroup(Q(section));
    store.setValue(Q(name), Q(value));
    store.endGroup();
    store.sync();
    status = store.status();
  }
  // A FormatError only says that parts of the old file could not be read; the values that could
  // were merged and the file was written.
  if (status == QSettings::AccessError || !copy.ReplaceTarget()) throw fail();
  MoveMtimePast(target, before);
}

std::string ReadSetting(const std::string& name, const std::string& /*fallback*/) {
  const std::string folder = SettingsFolder();
  const std::string file = SettingsFile();
  if (!QFileInfo(P(file)).isFile()) return "empty";

  FolderLock lock(folder, false);
  const auto text = ReadWhole(file);
  if (!text) return "empty";
  QVariant stored;
  if (const auto repaired = Mended(*text)) {
    // Read a mended copy; the file itself is mended by the next write.
    QTemporaryFile copy;
    const bool copied = copy.open() && copy.write(*repaired) == repaired->size() && copy.flush();
    stored = StoredValue(copied ? copy.fileName() : P(file), name);
  } else {
    stored = StoredValue(P(file), name);
  }
  if (!stored.isValid()) return "empty";
  if (stored.userType() != QMetaType::QString)
    throw SettingsError("Invalid data type for '" + name + "'");
  // As in the registry, a stored text ends at its first zero character.
  QString stringValue = stored.toString();
  if (const qsizetype zero = stringValue.indexOf(QChar(u'\0')); zero >= 0)
    stringValue.truncate(zero);
  return S(stringValue);
}

std::string ReadAutostart() {
  QFile file(P(AutostartFile()));
  if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) return "empty";
  const QByteArray bytes = file.read(kMaxAutostartBytes);
  const auto program = autostart::ProgramOfEntry(
      std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return program ? *program : std::string("empty");
}

void SetAutostart(bool on) {
  if (!on) {
    QFile::remove(P(AutostartFile()));  // a missing entry is not an error; nothing is reported
    return;
  }
  const std::string text = autostart::DesktopEntry(RunningProgramPath());
  const std::string folder = AutostartFolder();
  if (!MakeFolder(folder)) throw SettingsError("Failed to create key " + folder);
  QSaveFile file(P(AutostartFile()));
  const bool ok = file.open(QIODevice::WriteOnly) &&
                  file.write(text.data(), static_cast<qint64>(text.size())) ==
                      static_cast<qint64>(text.size()) &&
                  file.commit();
  if (!ok) throw SettingsError(std::string("Failed to set data for '") + kAutostartName + "'");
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
          !QFileInfo::exists(P(path)))
        path.resize(path.size() - kDeletedLen);
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace skyfon::settings
