// A test case's own running window of this build's program file (SKYFON_PROGRAM_FILE), on the
// simulated card, with its settings, card trace and runtime folder in a fresh folder of the case's
// own, so parallel cases never reach each other's window; later starts of the same file reach it
// as clients. Shared by the end-to-end tests of the ways into the running window.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/runner/card_text.hpp"
#include "tests/e2e/runner/program_run.hpp"

namespace skyfon::e2e {

using Settings = std::map<std::string, std::string>;

struct ClientResult {
  int code = -1;
  std::string output;  // standard output and error
};

// How long a window may take to answer after its start, and a client to end.
inline constexpr milliseconds kStartBound{60000};
inline constexpr milliseconds kClientBound{60000};

class RunningWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(RuntimeDir());
    std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  void TearDown() override { CloseRaw(); }

  std::string RuntimeDir() const { return dir_.File("run"); }
  std::string ConfigHome() const { return dir_.File("config"); }
  std::string SettingsPath() const { return ConfigHome() + "/Velmora/Skyfon ULTRA.ini"; }
  std::string TracePath() const { return dir_.File("card-trace.txt"); }
  std::string SocketFolder() const { return RuntimeDir() + "/skyfon-rds"; }
  std::string SocketPath() const {
    return SocketFolder() + "/Skyfon_RDS_" + std::to_string(SKYFON_PROFILE);
  }

  // The environment of the window and its clients; `card` is the simulated card's scenario.
  EnvChanges Env(const char* card = "io") const {
    return {{"QT_QPA_PLATFORM", "offscreen"},   {"SKYFON_DRIVER", "sim"},
            {"SKYFON_SIM_CARD", card},          {"SKYFON_SIM_TRACE", TracePath()},
            {"XDG_CONFIG_HOME", ConfigHome()},  {"XDG_RUNTIME_DIR", RuntimeDir()}};
  }

  // Writes the settings file as a hand would, before the window starts.
  void Seed(const Settings& settings) {
    std::filesystem::create_directories(std::filesystem::path(SettingsPath()).parent_path());
    std::ofstream out(SettingsPath());
    out << "[v2.0]\n";
    for (const auto& [name, value] : settings) out << name << "=" << value << "\n";
  }

  // The settings file as the program's own store reads it.
  Settings Stored() const {
    Settings all;
    QSettings store(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    store.beginGroup(QStringLiteral("v2.0"));
    for (const QString& key : store.childKeys()) {
      all[key.toStdString()] = store.value(key).toString().toStdString();
    }
    return all;
  }

  // Starts the window (in `workingDir`, empty: ours; with `args`) and waits until it answers
  // (its first activation has ended).
  Program& StartWindow(const std::string& workingDir = {}, const std::vector<std::string>& args = {}) {
    window_ = std::make_unique<Program>(SKYFON_PROGRAM_FILE, Env(), dir_.File("window.log"), args,
                                        workingDir);
    const bool up = WaitFor([this] { return Client({"--status"}).code == 0; }, *window_, kStartBound,
                            milliseconds(50));
    EXPECT_TRUE(up) << "the window never answered --status" << WindowLog();
    return *window_;
  }

  // Runs the program file as a client (in `workingDir`, empty: ours) and waits for its end.
  ClientResult Client(const std::vector<std::string>& args, const std::string& workingDir = {}) {
    const std::string log = dir_.File("client-" + std::to_string(++clients_) + ".log");
    Program client(SKYFON_PROGRAM_FILE, Env(), log, args, workingDir);
    const auto status = client.WaitForExit(kClientBound);
    ClientResult r;
    r.output = ReadWholeFile(log);
    if (status && status->exited) r.code = status->code;
    return r;
  }

  // One value of the window's --status ("(no KEY in: ...)" when it has none).
  std::string Status(const std::string& key) {
    const ClientResult r = Client({"--status"});
    const std::string prefix = "\n" + key + "=";
    const std::string text = "\n" + r.output;
    const auto at = text.find(prefix);
    if (at == std::string::npos) return "(no " + key + " in: " + r.output + ")";
    const auto end = text.find('\n', at + 1);
    return text.substr(at + prefix.size(), end - at - prefix.size());
  }

  std::string WindowLog() const {
    return "\n--- window output ---\n" + ReadWholeFile(dir_.File("window.log")) + "--- end ---";
  }

  // A raw connection to the window's socket that the fixture closes; -1 when refused. A window
  // that never answers fails the case instead of hanging it (a 20 s bound on each read).
  int ConnectRaw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_un addr = Address();
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    raw_.push_back(fd);
    return fd;
  }
  sockaddr_un Address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath().c_str());
    return addr;
  }
  void CloseRaw() {
    for (const int fd : raw_) close(fd);
    raw_.clear();
  }

  TempDir dir_;
  std::unique_ptr<Program> window_;
  std::vector<int> raw_;
  int clients_ = 0;
};

}  // namespace skyfon::e2e
