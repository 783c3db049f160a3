// The console companion (a build of it named probe.com, beside the test program probe.exe): it
// passes the program's answer and exit status through, and it ends when the program ends, also
// when a process that the program started still holds the program's standard handles.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/windows/windows_path.hpp"

namespace {

struct CompanionRun {
  bool ended = false;  // within the bound
  DWORD exitCode = 0xFFFFFFFF;
  std::string out, err;
};

// Everything a pipe holds now, without waiting for its end (a holder may keep it open).
std::string Available(HANDLE pipe) {
  std::string text;
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
        got == 0) {
      break;
    }
    text.append(buffer, got);
  }
  return text;
}

// Runs "probe.com <arguments>" with its output and error in pipes of this test and waits, at most
// 60 s, for the companion to end.
CompanionRun RunCompanion(const std::wstring& arguments) {
  CompanionRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 1 << 16) ||
      !CreatePipe(&errRead, &errWrite, &inheritable, 1 << 16)) {
    ADD_FAILURE() << "no pipes (error " << GetLastError() << ")";
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring line = L"\"" + WindowsPath(SKYFON_COMPANION_PROBE) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << SKYFON_COMPANION_PROBE << " (error " << GetLastError() << ")";
  } else {
    run.ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    if (!run.ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  run.out = Available(outRead);
  run.err = Available(errRead);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

TEST(ConsoleCompanion, PassesTheProgramsAnswerAndExitStatus) {
  const CompanionRun run = RunCompanion(L"answer 7");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 7u);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
}

// The holder waits for an event that is set only after the companion has ended: a companion that
// waited for the end of the program's output instead of the program would never end.
TEST(ConsoleCompanion, EndsWithTheProgramWhileAProcessItStartedHoldsItsOutput) {
  const std::string name = "skyfon-companion-holder-" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(release, nullptr);
  const CompanionRun run = RunCompanion(L"leave-holder " + std::wstring(name.begin(), name.end()) + L" 5");
  SetEvent(release);
  CloseHandle(release);
  ASSERT_TRUE(run.ended) << "the companion waited for the holder";
  EXPECT_EQ(run.exitCode, 5u);
  EXPECT_EQ(run.out, "started\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
