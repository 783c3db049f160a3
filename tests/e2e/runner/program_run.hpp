// Runs one of the real program files as a child process and watches what it leaves behind: the
// simulated card's trace file and its exit. Used by the end-to-end tests and the start-up
// benchmark. POSIX (Linux) only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skyfon::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Changes to the child's environment, applied over ours in order: a value sets the variable,
// nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ExitStatus {
  bool exited = false;  // ended by returning or calling exit (else by a signal)
  int code = 0;         // exit code when exited
  int signal = 0;       // the signal that ended it otherwise
  long peakRssKiB = 0;  // the child's peak resident set size
  std::string Describe() const;
};

// A started program. The destructor kills (SIGKILL) and reaps a program that still runs, so a
// failing test never leaves one behind; the child is also killed if this process dies first.
class Program {
 public:
  // Starts `path` with `args` (none by default), with stdout and stderr appended to `logPath`.
  // Unless `env` names XDG_RUNTIME_DIR, the program gets a runtime folder of its own (mode 0700,
  // removed by the destructor): a running copy answers later starts for the same user through a
  // socket there, so programs started side by side must not share one. `workingDir`: the folder
  // the program starts in (empty: ours).
  // Throws std::runtime_error when the program cannot be started.
  Program(const std::string& path, const EnvChanges& env, const std::string& logPath,
          const std::vector<std::string>& args = {}, const std::string& workingDir = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  Clock::time_point Started() const { return started_; }

  // True once the program has a handler of its own for `signal` (it no longer dies of it), false
  // if it ended or the timeout passed first.
  bool WaitForHandler(int signal, milliseconds timeout);
  // Sends a signal; false when the program has already ended.
  bool Send(int signal);
  // Waits for the end of the program; nullopt if it still runs after the timeout.
  std::optional<ExitStatus> WaitForExit(milliseconds timeout);
  // Reaps the program if it has ended (does not wait). The status once it ended.
  const std::optional<ExitStatus>& Poll();
  // A file descriptor that becomes readable when the program ends (-1: none; then poll).
  int ExitFd() const { return pidfd_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  Clock::time_point started_;
  std::optional<ExitStatus> exit_;
  std::string runtimeDir_;  // the private runtime folder made for it, if any
};

// The trace file of the simulated card, read as the program appends to it. Only whole lines
// (ended by a newline) are returned.
class TraceFile {
 public:
  explicit TraceFile(std::string path);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Every whole line appended so far.
  const std::vector<std::string>& Lines();
  // Waits until `done(lines)` holds, the program ends or the timeout passes; returns whether
  // `done` held. Wakes on each change of the file (inotify), not on a clock.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 Program& program, milliseconds timeout);
  // Waits until the trace holds at least `count` lines.
  bool WaitForLines(std::size_t count, Program& program, milliseconds timeout);

 private:
  void ReadNew();

  std::string path_;
  int inotify_ = -1;
  long long offset_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;
};

// Waits until `check()` holds, the program ends or the timeout passes; asks every `interval`.
// For conditions on files that no watch covers (a settings file in a folder not made yet).
bool WaitFor(const std::function<bool()>& check, Program& program, milliseconds timeout,
             milliseconds interval = milliseconds(2));

// Lines of a trace, joined from parts and numbered for a failure message.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts);
std::string Numbered(const std::vector<std::string>& lines);

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it by the destructor.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "skyfon-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole text of a file ("" if it cannot be read).
std::string ReadWholeFile(const std::string& path);

}  // namespace skyfon::e2e
