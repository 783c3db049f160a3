// Child processes for the end-to-end tests and the start-up benchmark: start, signal, reap, and
// watch the simulated card's trace file grow.
#include "tests/e2e/runner/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a program with fork and execve, follows it until it ends, and waits for conditions on
// what it writes. A Program reaps its child without blocking and keeps the exit status, so later
// calls answer from that copy. The waiting functions all run one loop: test the condition, ask
// whether the program has ended, test once more if it has, and otherwise sleep until something
// changes or the deadline passes. TraceFile collects whole lines from a growing file, with inotify
// and the child's pidfd as wake-ups where the system offers them and a 2 ms poll where it does
// not.
extern char** environ;

namespace skyfon::e2e {
namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Gives -1 both when the headers lack the call and when the kernel refuses it; the waits then fall
// back to short sleeps.
int PidFdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Milliseconds left until `deadline`, for poll(): never negative, at most `cap`.
int PollMs(Clock::time_point deadline, milliseconds cap) {
  // Rounded up: with 0.4 ms left, rounding down would give 0 and the caller would spin until the
  // deadline.
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// Whether /proc/<pid>/status lists `signal` among the caught ones (SigCgt, a hex mask).
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    // Signal n is bit n-1: SIGTERM, 15, is bit 14, so a mask of 4000 (hex) means it is caught.
    return ((mask >> (signal - 1)) & 1ULL) != 0;
  }
  return false;
}

}  // namespace

std::string ExitStatus::Describe() const {
  std::ostringstream out;
  if (exited) {
    out << "exit code " << code;
  } else {
    out << "killed by signal " << signal << " (" << strsignal(signal) << ")";
  }
  out << ", peak RSS " << peakRssKiB << " KiB";
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Program

Program::Program(const std::string& path, const EnvChanges& env, const std::string& logPath,
                 const std::vector<std::string>& args, const std::string& workingDir) {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  EnvChanges all = env;
  if (std::none_of(env.begin(), env.end(), [](const auto& c) { return c.first == "XDG_RUNTIME_DIR"; })) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/skyfon-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(Errno("mkdtemp"));
    runtimeDir_ = pattern;
    all.emplace_back("XDG_RUNTIME_DIR", runtimeDir_);
  }
  for (const auto& [name, value] : all) {
    const std::string prefix = name + "=";
    // The prefix includes the "=", so changing PATH leaves PATH_X alone. Erasing before adding
    // also lets a later change of the same name win over an earlier one.
    std::erase_if(vars, [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
    if (value) vars.push_back(prefix + *value);
  }
  // envp and argv point into the strings of vars and words, so neither vector may change from here
  // until execve.
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A constructor that throws never gets its destructor run, so each failure path below must
  // remove the folder itself.
  auto dropRuntimeDir = [this] {
    std::error_code ignored;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ignored);
  };
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    // The message is built first because close and the removal of the folder may overwrite errno.
    const std::string why = Errno(("cannot open " + logPath).c_str());
    dropRuntimeDir();
    throw std::runtime_error(why);
  }
  // Checked before fork, since a failed execve in the child could be seen here only as exit code
  // 127.
  if (access(path.c_str(), X_OK) != 0) {
    const std::string why = Errno(("cannot run " + path).c_str());
    close(log);
    dropRuntimeDir();
    throw std::runtime_error(why);
  }
  if (!workingDir.empty() && !std::filesystem::is_directory(workingDir)) {
    close(log);
    dropRuntimeDir();
    throw std::runtime_error("no folder " + workingDir + " to start in");
  }
  const pid_t parent = getpid();

  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) {
    const std::string why = Errno("fork");
    close(log);
    dropRuntimeDir();
    throw std::runtime_error(why);
  }
  if (pid_ == 0) {
    // The setting survives execve. Linux ties it to the thread that called fork, so that thread
    // must outlive the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before prctl took effect
    // A blocked signal mask is inherited through fork and execve; without this reset, signals
    // blocked here would never reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 do not carry O_CLOEXEC, so they stay open in the program while the
    // original descriptor closes at execve.
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
    // buffers a second time.
    _exit(127);
  }
  close(log);
  // The child is not reaped yet, so its pid cannot have passed to another process, even if it has
  // already ended.
  pidfd_ = PidFdOpen(pid_);
}

Program::~Program() {
  if (!Poll()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (!runtimeDir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
  }
}

const std::optional<ExitStatus>& Program::Poll() {
  // Once reaped, the pid may belong to another process, so it must not be waited for again.
  if (exit_ || pid_ <= 0) return exit_;
  int status = 0;
  rusage usage{};
  const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
  if (r == pid_) {
    ExitStatus s;
    s.exited = WIFEXITED(status);
    s.code = s.exited ? WEXITSTATUS(status) : 0;
    s.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    s.peakRssKiB = usage.ru_maxrss;  // kilobytes on Linux
    exit_ = s;
  }
  return exit_;
}

bool Program::Send(int signal) {
  // An ended but unreaped child still accepts kill without error; reaping it first makes the
  // answer false.
  if (Poll()) return false;
  return kill(pid_, signal) == 0;
}

std::optional<ExitStatus> Program::WaitForExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Poll()) {
    // With a pidfd the end of the program cuts the wait short, so 1000 ms is just an upper limit;
    // without one, the 2 ms sleep sets how soon the end is noticed.
    const int wait = PollMs(deadline, milliseconds(pidfd_ >= 0 ? 1000 : 2));
    if (wait == 0 && Clock::now() >= deadline) break;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, wait);
    } else {
      std::this_thread::sleep_for(milliseconds(wait));
    }
  }
  return Poll();
}

bool Program::WaitForHandler(int signal, milliseconds timeout) {
  return WaitFor([&] { return CatchesSignal(pid_, signal); }, *this, timeout,
                 milliseconds(1));
}

// ---------------------------------------------------------------------------------------------
// Waiting on conditions

bool WaitFor(const std::function<bool()>& check, Program& program, milliseconds timeout,
             milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    // Asked again because the program may have met the condition between the check above and its
    // end.
    if (program.Poll()) return check();  // ended: whatever it left is final
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min(interval, std::chrono::ceil<milliseconds>(
                                                       deadline - Clock::now())));
  }
}

// ---------------------------------------------------------------------------------------------
// TraceFile

TraceFile::TraceFile(std::string path) : path_(std::move(path)) {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0) {
    // The folder, not the file: the file appears only when the card is opened.
    const std::string dir = std::filesystem::path(path_).parent_path().string();
    // Fails if the folder does not exist yet; WaitUntil then reads the file every 2 ms instead.
    if (inotify_add_watch(inotify_, dir.empty() ? "." : dir.c_str(),
                          IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      close(inotify_);
      inotify_ = -1;
    }
  }
}

TraceFile::~TraceFile() {
  if (inotify_ >= 0) close(inotify_);
}

// Continues at offset_, so the file must only grow; a file not there yet adds nothing. If "AB\nCD"
// is read first, "AB" becomes a line and "CD" stays in partial_; a later "E\n" completes it as
// "CDE".
void TraceFile::ReadNew() {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset_));
    if (n <= 0) break;
    offset_ += n;
    partial_.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t start = 0;
  for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines_.push_back(partial_.substr(start, nl - start));
  }
  partial_.erase(0, start);
}

const std::vector<std::string>& TraceFile::Lines() {
  ReadNew();
  return lines_;
}

bool TraceFile::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                          Program& program, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done(Lines())) return true;
    if (program.Poll()) return done(Lines());
    if (Clock::now() >= deadline) return false;
    // poll skips entries with a negative descriptor and clears their revents, so a missing watch
    // or pidfd needs no separate case.
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {program.ExitFd(), POLLIN, 0}};
    // Without a watch or an exit descriptor, look again every 2 ms.
    const bool watched = inotify_ >= 0 && program.ExitFd() >= 0;
    poll(fds, 2, PollMs(deadline, milliseconds(watched ? 1000 : 2)));
    if (inotify_ >= 0 && (fds[0].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[4096];
      // Empties the queue, or the next poll would return at once. The loop reads the file again
      // afterwards, so a change made after this point either is seen there or queues a new event.
      // The read ends the loop when nothing is left because the descriptor is non-blocking.
      while (read(inotify_, events, sizeof events) > 0) {
      }
    }
  }
}

bool TraceFile::WaitForLines(std::size_t count, Program& program, milliseconds timeout) {
  return WaitUntil([count](const std::vector<std::string>& l) { return l.size() >= count; },
                   program, timeout);
}

// ---------------------------------------------------------------------------------------------
// Files

TempDir::TempDir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                        prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(Errno("mkdtemp"));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form reports failure without throwing, which in a destructor would end the
  // process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Counts from 1: the lines "a" and "b" give "  1: a" and "  2: b", each ended by a newline.
std::string Numbered(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ": " + lines[i] + "\n";
  }
  return out.empty() ? "  (none)\n" : out;
}

}  // namespace skyfon::e2e
