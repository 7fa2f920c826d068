// Starts one command line the way Windows starts it for an administrator, waits for it, and prints its
// exit status in full (Wine hands a Unix caller only the status's low eight bits):
//   start.exe task FILE     the line as a scheduled task's action: program and arguments, as written
//                           after schtasks /tr, started directly (CreateProcess);
//   start.exe prompt FILE   the line as typed at a cmd.exe prompt (cmd /s /c "LINE" keeps it unchanged).
// FILE holds the line in UTF-8; it reaches the process in UTF-16, as from any Unicode caller. Prints
// "status N"; a line that cannot be started at all prints "not started: error N".
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "task") != 0 && strcmp(argv[1], "prompt") != 0)) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (utf8.empty() || length <= 0) return 2;
  std::wstring line(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), line.data(), length);
  if (strcmp(argv[1], "prompt") == 0) line = L"cmd.exe /s /c \"" + line + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    printf("not started: error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  printf("status %ld\n", static_cast<long>(status));
  return 0;
}
