// The program behind a console companion in its tests (probe.exe beside probe.com, a build of
// the companion): it answers as a program would, or leaves behind a process that holds its
// standard handles, as a program that starts a helper (or, under Wine, the desktop process a
// program's start brings up) does.
//   probe answer <code>          "out" on standard output, "err" on standard error, exit <code>
//   probe leave-holder <event> <code>
//                                starts "probe hold <event>" with this program's standard
//                                handles, says "started" and exits with <code>
//   probe hold <event>           waits for the named event (at most 120 s)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Write(DWORD which, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "answer") == 0) {
    Write(STD_OUTPUT_HANDLE, "out\n");
    Write(STD_ERROR_HANDLE, "err\n");
    return std::atoi(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "leave-holder") == 0) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = std::string("\"") + self + "\" hold " + argv[2];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inheriting handles: the holder gets this program's standard output and error.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
      Write(STD_ERROR_HANDLE, "cannot start the holder\n");
      return 99;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Write(STD_OUTPUT_HANDLE, "started\n");
    return std::atoi(argv[3]);
  }
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (event == nullptr) return 98;
    WaitForSingleObject(event, 120000);
    return 0;
  }
  Write(STD_ERROR_HANDLE, "probe: unknown use\n");
  return 97;
}
