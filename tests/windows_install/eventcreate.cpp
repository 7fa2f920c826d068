// Stand-in for Windows' eventcreate.exe, which Wine does not have: it takes the same switches, refuses
// what eventcreate refuses (an event ID outside 1 to 1000, an unknown type or log, a missing or repeated
// switch), and instead of writing an event appends the arguments it received, as the program sees them
// after the system's splitting, to eventcreate.record beside itself: one call a line, UTF-8, the
// arguments separated by tabs. The test installs it as C:\windows\system32\eventcreate.exe in its own
// Wine prefix, where the wrapper calls eventcreate by its full path.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <stdio.h>
#include <wchar.h>

#include <map>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
  return text;
}

int Refuse(const char* why) {
  printf("ERROR: Invalid Argument/Option - %s\n", why);
  return 1;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return Refuse("unreadable command line");

  std::map<std::wstring, std::wstring> options;
  for (int i = 1; i < count; i += 2) {
    const std::wstring name = Upper(argv[i]);
    if (name != L"/L" && name != L"/T" && name != L"/SO" && name != L"/ID" && name != L"/D") {
      return Refuse("unknown switch");
    }
    if (i + 1 >= count) return Refuse("switch without a value");
    if (!options.emplace(name, argv[i + 1]).second) return Refuse("switch given twice");
  }
  if (!options.count(L"/T") || !options.count(L"/ID") || !options.count(L"/D")) {
    return Refuse("/T, /ID and /D are required");
  }
  const std::wstring type = Upper(options[L"/T"]);
  if (type != L"ERROR" && type != L"WARNING" && type != L"INFORMATION" && type != L"SUCCESS") {
    return Refuse("/T takes ERROR, WARNING, INFORMATION or SUCCESS");
  }
  if (options.count(L"/L") && Upper(options[L"/L"]) != L"APPLICATION" && Upper(options[L"/L"]) != L"SYSTEM") {
    return Refuse("/L takes APPLICATION or SYSTEM");
  }
  const std::wstring& id = options[L"/ID"];
  wchar_t* end = nullptr;
  const long number = wcstol(id.c_str(), &end, 10);
  if (id.empty() || *end != L'\0' || number < 1 || number > 1000) {
    return Refuse("/ID takes a number from 1 to 1000");
  }

  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return Refuse("no own path");
  std::wstring record(path, length);
  record = record.substr(0, record.find_last_of(L'\\') + 1) + L"eventcreate.record";

  std::string line;
  for (int i = 1; i < count; ++i) line += (i > 1 ? "\t" : "") + Utf8(argv[i]);
  line += "\n";
  FILE* file = _wfopen(record.c_str(), L"ab");
  if (file == nullptr || fwrite(line.data(), 1, line.size(), file) != line.size() || fclose(file) != 0) {
    return Refuse("cannot write the record");
  }
  printf("SUCCESS: An event of type '%s' was created.\n", Utf8(type).c_str());
  return 0;
}
