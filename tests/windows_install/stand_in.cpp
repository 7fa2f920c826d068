// Stand-in for PELKWARDT.EXE beside a copy of the task wrapper, for the runs the real tool cannot be
// made to have on demand: a crash without a word, a failure after the banner alone. It appends what it
// received to PELKWARDT.record beside itself, one call a line, UTF-8, separated by tabs: the current
// directory, then each argument as the system's splitting hands it over. Then it does what
// PELKWARDT.answer beside itself says: its first line is the exit status, a signed decimal number (a
// crash's 0xC0000005 is -1073741819), and the bytes after that line go to standard output unchanged.
// Without an answer it ends with status 0 and prints nothing.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

bool ReadAll(const std::wstring& path, std::string& content) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, count);
  fclose(file);
  return true;
}

}  // namespace

int main() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 2;
  std::wstring own(path, length);
  own = own.substr(0, own.find_last_of(L'.'));

  wchar_t directory[MAX_PATH];
  const DWORD directory_length = GetCurrentDirectoryW(MAX_PATH, directory);
  if (directory_length == 0 || directory_length >= MAX_PATH) return 2;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 2;
  std::string line = Utf8(std::wstring(directory, directory_length));
  for (int i = 1; i < count; ++i) line += "\t" + Utf8(argv[i]);
  line += "\n";
  FILE* record = _wfopen((own + L".record").c_str(), L"ab");
  if (record == nullptr || fwrite(line.data(), 1, line.size(), record) != line.size() || fclose(record) != 0) {
    return 2;
  }

  std::string answer;
  if (!ReadAll(own + L".answer", answer)) return 0;
  const std::size_t end = answer.find('\n');
  const long status = strtol(answer.c_str(), nullptr, 10);
  const std::string output = end == std::string::npos ? std::string() : answer.substr(end + 1);
  _setmode(_fileno(stdout), _O_BINARY);
  if (fwrite(output.data(), 1, output.size(), stdout) != output.size() || fflush(stdout) != 0) return 2;
  ExitProcess(static_cast<UINT>(status));
}
