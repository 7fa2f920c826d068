// Windows-side fixtures for the end-to-end suite, for what cannot be arranged from outside:
//   windows_fixture hold PATH        opens PATH with write access, as a log's writer does, prints
//                                    "ready" and keeps it open until standard input ends;
//   windows_fixture share PATH       opens PATH for reading, sharing reading and writing but not
//                                    deleting, as many viewers and scanners do; then as hold;
//   windows_fixture pause LOG COUNT  rotates LOG with Max-Anzahl COUNT as the tool does, but stops
//                                    before its first delete or rename, prints "ready" and goes on
//                                    once standard input ends; prints "done" at the end;
//   windows_fixture mutex NAME       creates a named mutex, prints "ready" and keeps it until standard
//                                    input ends;
//   windows_fixture append PATH [MS] a writer that opens PATH for each line, as "cmd >>" and many
//                                    scripting languages' log functions do: prints "ready", then
//                                    until standard input ends opens PATH for appending (creating it
//                                    if missing, sharing reading and writing), writes the next line,
//                                    "line N" with N counting every attempt from 0, closes it and
//                                    waits MS milliseconds, if given; a line whose open fails is
//                                    dropped. Prints the number of attempts and of dropped lines at
//                                    the end;
//   windows_fixture readonly PATH    sets the read-only attribute;
//   windows_fixture run COMMANDLINE [PROGRAM]
//                                    starts a process with exactly this command line and returns its
//                                    exit status; with PROGRAM, that file is started, as cmd starts
//                                    the program it has found, and the command line is only passed on;
//   windows_fixture runw FILE        the same with the command line that FILE holds in UTF-8, given to
//                                    the process in UTF-16, as a Unicode caller gives it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "log_rotation.h"
#include "platform/platform.h"

namespace {

void ReadyUntilInputEnds() {
  fputs("ready\n", stdout);
  fflush(stdout);
  while (getchar() != EOF) {
  }
}

int HoldOpen(const char* path, DWORD access, DWORD share) {
  const HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  ReadyUntilInputEnds();
  CloseHandle(file);
  return 0;
}

DWORD WINAPI WaitForInputEnd(void* ended) {
  while (getchar() != EOF) {
  }
  InterlockedExchange(static_cast<volatile LONG*>(ended), 1);
  return 0;
}

int AppendLines(const char* path, DWORD pauseMilliseconds) {
  volatile LONG ended = 0;
  fputs("ready\n", stdout);
  fflush(stdout);
  const HANDLE waiter = CreateThread(nullptr, 0, WaitForInputEnd, const_cast<LONG*>(&ended), 0, nullptr);
  if (waiter == nullptr) return 1;
  unsigned long attempts = 0;
  unsigned long dropped = 0;
  for (; InterlockedCompareExchange(&ended, 0, 0) == 0; ++attempts) {
    if (attempts > 0 && pauseMilliseconds > 0) Sleep(pauseMilliseconds);
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      ++dropped;
      continue;
    }
    char line[32];
    const int length = snprintf(line, sizeof line, "line %lu\r\n", attempts);
    DWORD written = 0;
    const bool whole =
        WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr) && written == static_cast<DWORD>(length);
    CloseHandle(file);
    if (!whole) return 1;
  }
  WaitForSingleObject(waiter, INFINITE);
  CloseHandle(waiter);
  printf("%lu %lu\n", attempts, dropped);
  return 0;
}

int HoldMutex(const char* name) {
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) return 1;
  ReadyUntilInputEnds();
  CloseHandle(mutex);
  return 0;
}

// The system's platform, stopped before the rotation's first change to the directory.
class PausingPlatform final : public pelkwardt::Platform {
 public:
  PausingPlatform() : system_(pelkwardt::CreateSystemPlatform()) {}

  void OpenLogDirectory(const std::string& log) override { system_->OpenLogDirectory(log); }
  bool FileExists(const std::string& path) override { return system_->FileExists(path); }
  bool IsCharacterBoundary(std::string_view name, std::size_t position) override {
    return system_->IsCharacterBoundary(name, position);
  }
  pelkwardt::SlotEntry InspectSlot(const std::string& path) override { return system_->InspectSlot(path); }
  std::int64_t MeasureLogSize(const std::string& path) override { return system_->MeasureLogSize(path); }
  bool HoldLog(const std::string& path) override { return system_->HoldLog(path); }
  void ReleaseLog() override { system_->ReleaseLog(); }
  void RemoveFile(const std::string& path) override {
    Pause();
    system_->RemoveFile(path);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    Pause();
    system_->RenameFile(from, to);
  }
  pelkwardt::VolumeSpace QueryVolumeSpace() override { return system_->QueryVolumeSpace(); }
  void WriteOutput(std::string_view text) override { system_->WriteOutput(text); }

 private:
  void Pause() {
    if (!paused_) ReadyUntilInputEnds();
    paused_ = true;
  }

  std::unique_ptr<pelkwardt::Platform> system_;
  bool paused_ = false;
};

int RotatePaused(const char* log, const char* maxRotatedFiles) {
  pelkwardt::RunSettings settings;
  settings.LogFileName = log;
  settings.MaxRotatedFiles = atoi(maxRotatedFiles);
  PausingPlatform platform;
  pelkwardt::CheckLogSizeAndRotate(settings, platform);
  fputs("done\n", stdout);
  fflush(stdout);
  return 0;
}

int ExitStatus(const PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1001;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int Run(const char* commandLine, const char* program) {
  std::string line(commandLine);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 1000;
  }
  return ExitStatus(process);
}

int RunWide(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (utf8.empty() || length <= 0) return 1002;
  std::wstring line(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), line.data(), length);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 1000;
  }
  return ExitStatus(process);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "pause") == 0) return RotatePaused(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "append") == 0) {
    return AppendLines(argv[2], static_cast<DWORD>(strtoul(argv[3], nullptr, 10)));
  }
  if (argc != 3) return 2;
  if (strcmp(argv[1], "hold") == 0) return HoldOpen(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (strcmp(argv[1], "share") == 0) return HoldOpen(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (strcmp(argv[1], "append") == 0) return AppendLines(argv[2], 0);
  if (strcmp(argv[1], "mutex") == 0) return HoldMutex(argv[2]);
  if (strcmp(argv[1], "readonly") == 0) return SetFileAttributesA(argv[2], FILE_ATTRIBUTE_READONLY) ? 0 : 1;
  if (strcmp(argv[1], "run") == 0) return Run(argv[2], nullptr);
  if (strcmp(argv[1], "runw") == 0) return RunWide(argv[2]);
  return 2;
}
