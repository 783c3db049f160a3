// The real program file of this build writing its settings, watched from outside (a preloaded
// watcher): a new settings text reaches the disk before it is published. Each replacement writes
// the temporary file, flushes it, renames it over the file and then flushes the folder, so that a
// power cut at any moment leaves the old file or the whole new one, and never an empty one.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/runner/program_run.hpp"

namespace skyfon::e2e {
namespace {

constexpr milliseconds kStartBound{60000};
constexpr milliseconds kExitBound{30000};

struct Event {
  std::string call, path, to;  // `to`: a rename's new name
};

std::vector<Event> ReadEvents(const std::string& log) {
  std::vector<Event> events;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    Event e;
    const std::size_t tab = line.find('\t');
    e.call = line.substr(0, tab);
    e.path = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (e.call == "rename") {
      const std::size_t second = e.path.find('\t');
      e.to = second == std::string::npos ? "" : e.path.substr(second + 1);
      e.path = e.path.substr(0, second);
    }
    events.push_back(e);
  }
  return events;
}

std::string Listed(const std::vector<Event>& events) {
  std::vector<std::string> lines;
  for (const Event& e : events) lines.push_back(e.call + " " + e.path + (e.to.empty() ? "" : " -> " + e.to));
  return Numbered(lines);
}

// Every rename publishes a file whose last write came before a flush of it, and is followed by
// a flush of its folder before anything else is written or renamed there.
::testing::AssertionResult FlushedAroundEachRename(const std::vector<Event>& events) {
  std::size_t renames = 0;
  for (std::size_t r = 0; r < events.size(); ++r) {
    if (events[r].call != "rename") continue;
    ++renames;
    const std::string& temp = events[r].path;
    const std::string folder = std::filesystem::path(events[r].to).parent_path().string();
    // Back from the rename: a flush of the temporary file, and before it at least one write,
    // with no write in between.
    std::size_t i = r;
    bool flushed = false, written = false;
    while (i-- > 0 && events[i].call != "rename") {
      if (events[i].path != temp) continue;
      if (events[i].call == "fsync" || events[i].call == "fdatasync") {
        if (!written) flushed = true;
      } else if (events[i].call == "write") {
        if (!flushed) {
          return ::testing::AssertionFailure()
                 << "event " << i + 1 << " writes " << temp << " and no flush of it follows "
                 << "before the rename (event " << r + 1 << ")\n" << Listed(events);
        }
        written = true;
      }
    }
    if (!flushed || !written) {
      return ::testing::AssertionFailure()
             << "the rename (event " << r + 1 << ") publishes " << temp << ", which was "
             << (written ? "never flushed" : "never written") << " before it\n" << Listed(events);
    }
    // Forward: the folder is flushed before the next write or rename.
    bool folderFlushed = false;
    for (std::size_t j = r + 1; j < events.size() && !folderFlushed; ++j) {
      if (events[j].call == "write" || events[j].call == "rename") break;
      folderFlushed = events[j].call == "fsync" && events[j].path == folder;
    }
    if (!folderFlushed) {
      return ::testing::AssertionFailure() << "the folder " << folder << " is not flushed after "
                                           << "the rename (event " << r + 1 << ")\n"
                                           << Listed(events);
    }
  }
  if (renames == 0) return ::testing::AssertionFailure() << "no file was replaced\n" << Listed(events);
  return ::testing::AssertionSuccess();
}

TEST(StoreSync, EachSettingsTextIsOnDiskBeforeItReplacesTheFile) {
  TempDir dir;
  // As the watcher names the files: without links.
  const std::string config = std::filesystem::canonical(dir.Path()).string() + "/config";
  const std::string settings = config + "/Velmora/Skyfon ULTRA.ini";
  const std::string log = dir.File("program.log");
  const std::string watched = dir.File("sync.txt");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // An empty store: the first activation writes the values it tunes to.
  Program program(SKYFON_PROGRAM_FILE,
                  EnvChanges{{"QT_QPA_PLATFORM", "offscreen"},
                             {"SKYFON_DRIVER", "sim"},
                             {"SKYFON_SIM_CARD", "io"},
                             {"SKYFON_SIM_TRACE", dir.File("card-trace.txt")},
                             {"XDG_CONFIG_HOME", config},
                             {"LD_PRELOAD", SKYFON_SYNC_WATCH},
                             {"SKYFON_SYNC_ROOT", config + "/"},
                             {"SKYFON_SYNC_LOG", watched},
                             // A sanitizer build's runtime would object to a library loaded
                             // before it.
                             {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                  ":verify_asan_link_order=0"}},
                  log);
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(settings).find("\nFreq=") != std::string::npos; },
                      program, kStartBound, milliseconds(20)))
      << ReadWholeFile(log);
  ASSERT_TRUE(program.Send(SIGTERM)) << ReadWholeFile(log);
  const auto status = program.WaitForExit(kExitBound);
  ASSERT_TRUE(status && status->exited && status->code == 0)
      << (status ? status->Describe() : "still running") << ReadWholeFile(log);

  EXPECT_TRUE(FlushedAroundEachRename(ReadEvents(watched)));
}

}  // namespace
}  // namespace skyfon::e2e
