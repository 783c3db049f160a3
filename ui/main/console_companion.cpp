// Console companion of a Windows program: Skyfon_RDS_<gen>.com beside Skyfon_RDS_<gen>.exe.
//
// The programs are GUI programs: cmd does not wait for them, their answers to a command reach no
// console, and the exit status is lost. cmd prefers this console program when the user types the
// name without an extension (PATHEXT puts .COM before .EXE). It starts the .exe of the same name
// in its own folder with the same arguments, copies the program's standard output and error to its
// own as they come (through pipes, so it works whether its own are a console, a file or a pipe),
// waits for the program and ends with its exit status.
//
// A start without a command (no argument, or the toolkit's own one-dash options alone, with their
// values: ui/inputs/toolkit_words.hpp) opens the window: the companion starts it detached and
// ends at once with 0, as cmd does with a GUI program. Waiting would hold the prompt for as long
// as the window runs (days, in the tray), and a window that kept the caller's pipe or file open
// would keep a reader of it waiting as long; the window answers in boxes, not on standard output. Every other start is waited for: a command, --help, /?, and any
// word the program refuses (-off, -h, a stray 99.8) with its one-line reason and exit status 1.
//
// The program writes UTF-8. Where the companion's output or error is a console, the text is
// written to it as characters (wide-character console output), so that it reads right whatever
// code page the console has (437, 850, ...); a file or a pipe gets the program's UTF-8 bytes
// unchanged.
//
// Ctrl+C or closing the console ends the companion; the program of a command runs in a job object
// that ends it with the companion, so no command is left waiting for the running window's answer
// with nobody to read it.
//
// Plain Win32 with fixed buffers, no Qt and no C++ library (whose string and exception code
// would make the file ten times larger): the file stays small. The buffers hold the longest
// command line and path Windows has (32767 characters).
#include <windows.h>

#include <shellapi.h>

#include <initializer_list>

#include "ui/inputs/toolkit_words.hpp"

namespace {

constexpr DWORD kLongest = 32768;

void WriteAll(HANDLE to, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(to, data, size, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// One of our standard handles as a destination of text. A console gets characters: UTF-8 that
// ends within a character is held back until the rest of it comes.
struct Sink {
  HANDLE to;
  bool console;
  char held[4];
  DWORD heldSize;
};

Sink SinkFor(DWORD which) {
  Sink sink{GetStdHandle(which), false, {}, 0};
  DWORD mode = 0;
  sink.console = sink.to != nullptr && sink.to != INVALID_HANDLE_VALUE && GetConsoleMode(sink.to, &mode);
  return sink;
}

void WriteConsoleAll(HANDLE to, const wchar_t* text, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(to, text, size, &written, nullptr) || written == 0) return;
    text += written;
    size -= written;
  }
}

// The length of `data` up to the last UTF-8 sequence that it holds whole: a lead byte among the
// last three whose sequence goes past the end starts the part to hold back.
DWORD WholeCharacters(const char* data, DWORD size) {
  for (DWORD back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(data[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const DWORD length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

// Converts UTF-8 to the console's characters, in parts that end at a whole character; bytes that
// are no UTF-8 show as U+FFFD.
void WriteUtf8ToConsole(HANDLE to, const char* data, DWORD size) {
  constexpr DWORD kPart = 4096;
  wchar_t text[kPart];
  while (size > 0) {
    const DWORD part = size <= kPart ? size : WholeCharacters(data, kPart);
    const int length = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(part), text, kPart);
    if (length > 0) WriteConsoleAll(to, text, static_cast<DWORD>(length));
    data += part;
    size -= part;
  }
}

// Writes bytes of the program's UTF-8 output to a destination.
void Put(Sink& sink, const char* data, DWORD size) {
  if (sink.to == nullptr || sink.to == INVALID_HANDLE_VALUE) return;
  if (!sink.console) {
    WriteAll(sink.to, data, size);
    return;
  }
  // What was held back comes first, completed from the new bytes.
  while (sink.heldSize > 0 && sink.heldSize < sizeof sink.held && size > 0) {
    sink.held[sink.heldSize++] = *data++;
    --size;
    const DWORD whole = WholeCharacters(sink.held, sink.heldSize);
    if (whole == sink.heldSize || sink.heldSize == sizeof sink.held) {
      WriteUtf8ToConsole(sink.to, sink.held, sink.heldSize);
      sink.heldSize = 0;
    }
  }
  const DWORD whole = WholeCharacters(data, size);
  WriteUtf8ToConsole(sink.to, data, whole);
  for (DWORD i = whole; i < size && sink.heldSize < sizeof sink.held; ++i) sink.held[sink.heldSize++] = data[i];
}

// What is still held back at the end of the output: written as it is (U+FFFD).
void Flush(Sink& sink) {
  if (sink.console && sink.heldSize > 0) WriteUtf8ToConsole(sink.to, sink.held, sink.heldSize);
  sink.heldSize = 0;
}

// Writes texts to standard error: characters to a console, UTF-8 (like the program's own
// messages) to a file or pipe.
void Say(std::initializer_list<const wchar_t*> texts) {
  static char bytes[kLongest * 3];
  Sink err = SinkFor(STD_ERROR_HANDLE);
  for (const wchar_t* text : texts) {
    if (err.console) {
      WriteConsoleAll(err.to, text, static_cast<DWORD>(lstrlenW(text)));
      continue;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, lstrlenW(text), bytes, sizeof bytes, nullptr, nullptr);
    if (size > 0) WriteAll(err.to, bytes, static_cast<DWORD>(size));
  }
}

// "cannot start <program>: <the system's reason>"
void SayCannotStart(const wchar_t* program, DWORD error) {
  wchar_t reason[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                reason, sizeof reason / sizeof reason[0], nullptr);
  while (length > 0 && (reason[length - 1] == L'\n' || reason[length - 1] == L'\r' || reason[length - 1] == L' ')) {
    --length;
  }
  reason[length] = L'\0';
  Say({L"cannot start ", program, L": ", length > 0 ? reason : L"unknown error", L"\n"});
}

// The arguments part of a command line: what follows the program part, as the C runtime and
// CommandLineToArgvW split it (a quoted program part ends at the next quote, with no escapes;
// an unquoted one at the first blank or tab). Characters glued to the closing quote still belong
// to the program part. The rest keeps its blanks and quotes exactly.
const wchar_t* ArgumentsPart(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  }
  while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  return p;
}

// Whether the start opens the window (no word, or the toolkit's options alone) rather than asks
// the program something it answers on standard output or error: a command, --help, --version,
// /?, and any word it refuses (-off, -h, a stray "99.8"), whose refusal and exit status 1 must
// reach the caller.
bool OpensWindow(const wchar_t* line) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(line, &count);
  if (words == nullptr) return false;  // cannot tell: wait, so an answer is not lost
  const bool window = skyfon::remote::toolkit::OpensWindow(count, words);
  LocalFree(words);
  return window;
}

// One pipe from the program to one of our standard handles. `reading` and `abandoned` are
// shared with the main thread under `guard`.
struct Copy {
  HANDLE from;
  Sink to;
  CRITICAL_SECTION* guard;
  bool reading;    // the copier waits in ReadFile
  bool abandoned;  // the program has ended and its pipe is empty: nothing more is copied
};

// Copies one pipe to one of our standard handles as the bytes come, until the program closes it
// or the main thread gives it up. A closed or missing destination (a reader that went away) only
// drops the bytes: the pipe is still drained, so the program never blocks on a full pipe.
DWORD WINAPI CopyPipe(void* parameter) {
  Copy& copy = *static_cast<Copy*>(parameter);
  char buffer[4096];
  for (;;) {
    EnterCriticalSection(copy.guard);
    const bool abandoned = copy.abandoned;
    copy.reading = !abandoned;
    LeaveCriticalSection(copy.guard);
    if (abandoned) return 0;
    DWORD got = 0;
    const BOOL read = ReadFile(copy.from, buffer, sizeof buffer, &got, nullptr);
    EnterCriticalSection(copy.guard);
    copy.reading = false;
    const bool late = copy.abandoned;
    LeaveCriticalSection(copy.guard);
    if (!read || got == 0 || late) {
      Flush(copy.to);
      return 0;
    }
    Put(copy.to, buffer, got);
  }
}

// After the program has ended, what it wrote is in its pipes. A pipe may stay open beyond that:
// a process that the program started can hold the writing end (the program's standard handles
// are inheritable; under Wine, the desktop process that a program's start brings up can keep
// them). So the copier is waited for only while its pipe holds bytes: once it waits on an empty
// pipe, it is given up and its read is cancelled, so that it ends before the companion does.
void FinishCopy(Copy& copy, HANDLE copier) {
  bool givenUp = false;
  for (int turn = 0; WaitForSingleObject(copier, 20) == WAIT_TIMEOUT; ++turn) {
    EnterCriticalSection(copy.guard);
    if (!givenUp) {
      DWORD available = 0;
      givenUp = copy.reading &&
                PeekNamedPipe(copy.from, nullptr, 0, nullptr, &available, nullptr) && available == 0;
      copy.abandoned = givenUp;
    }
    // While the guard is held the copier cannot leave its read for its write: the cancel can
    // only end a read. A read not yet begun is cancelled on a later turn.
    if (givenUp && copy.reading) CancelSynchronousIo(copier);
    LeaveCriticalSection(copy.guard);
    // A system where a read cannot be cancelled: the copier is left to the companion's end.
    if (givenUp && turn >= 50) return;
  }
}

// Starts the window detached: no handle of ours, no console.
int StartWindow(const wchar_t* program, wchar_t* line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, line, nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    SayCannotStart(program, GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

int RunCommand(const wchar_t* program, wchar_t* line) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) || !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    SayCannotStart(program, GetLastError());
    return 1;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // The program reads nothing; it gets the null device rather than our input.
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);

  // Only these three handles go to the program (not our own standard handles, which a caller's
  // pipe may be).
  HANDLE handles[3] = {outWrite, errWrite, input};
  const DWORD handleCount = input == INVALID_HANDLE_VALUE ? 2 : 3;
  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  auto* attributes = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(HeapAlloc(GetProcessHeap(), 0, attributeSize));
  const bool listed = attributes != nullptr && InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                handleCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.StartupInfo.hStdOutput = outWrite;
  startup.StartupInfo.hStdError = errWrite;
  if (listed) startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const DWORD flags = CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(program, line, nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup.StartupInfo, &process);
  const DWORD startError = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (attributes != nullptr) HeapFree(GetProcessHeap(), 0, attributes);
  // Only the program holds the writing ends now: the pipes end when it ends.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    SayCannotStart(program, startError);
    return 1;
  }

  // Ending the companion (Ctrl+C, the console closed, the process killed) closes the job's last
  // handle, which ends the program. Where the job cannot be had (an older Windows inside a job of
  // its own), the program runs on to its own answer timeout.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, process.hProcess);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  CRITICAL_SECTION guard;
  InitializeCriticalSection(&guard);
  Copy out{outRead, SinkFor(STD_OUTPUT_HANDLE), &guard, false, false};
  Copy err{errRead, SinkFor(STD_ERROR_HANDLE), &guard, false, false};
  HANDLE copiers[2] = {CreateThread(nullptr, 0, CopyPipe, &out, 0, nullptr),
                       CreateThread(nullptr, 0, CopyPipe, &err, 0, nullptr)};
  // A copier that could not start leaves its pipe to this thread, which then reads it to its end
  // before waiting for the program (so that the program never blocks on a full pipe).
  if (copiers[0] == nullptr) CopyPipe(&out);
  if (copiers[1] == nullptr) CopyPipe(&err);
  WaitForSingleObject(process.hProcess, INFINITE);
  for (int i = 0; i < 2; ++i) {
    if (copiers[i] == nullptr) continue;
    FinishCopy(i == 0 ? out : err, copiers[i]);
    CloseHandle(copiers[i]);
  }
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // A copier given up may still wait in its read: the pipes and the copiers end with the
  // companion, right after this.
  if (job != nullptr) CloseHandle(job);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  // Skyfon_RDS_<gen>.com -> Skyfon_RDS_<gen>.exe in the same folder.
  static wchar_t program[kLongest];
  const DWORD length = GetModuleFileNameW(nullptr, program, kLongest - 4);
  DWORD dot = length;
  while (dot > 0 && program[dot - 1] != L'.' && program[dot - 1] != L'\\' && program[dot - 1] != L'/') --dot;
  if (length == 0 || length >= kLongest - 4 || dot == 0 || program[dot - 1] != L'.') {
    Say({L"cannot tell this program's own file name\n"});
    return 1;
  }
  lstrcpyW(program + dot, L"exe");

  // The same command line with the program part replaced by the .exe's full name, quoted.
  const wchar_t* own = GetCommandLineW();
  const wchar_t* arguments = ArgumentsPart(own);
  static wchar_t line[kLongest];
  if (lstrlenW(program) + 2 + lstrlenW(arguments) >= static_cast<int>(kLongest)) {
    Say({L"the command line is too long\n"});
    return 1;
  }
  line[0] = L'"';
  lstrcpyW(line + 1, program);
  lstrcatW(line, L"\"");
  lstrcatW(line, arguments);
  return OpensWindow(own) ? StartWindow(program, line) : RunCommand(program, line);
}
