// The platform operations on Windows, through the system calls whose contracts the tool was built on.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "command_line.h"
#include "platform/platform.h"

namespace pelkwardt {
namespace {

constexpr std::size_t OutputBufferBytes = 512;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The range of a DOS date, which a file's modification time must lie in, in local time. Some
// implementations of the DOS date conversion do not refuse years past 2107, so the year is checked too.
bool InDosDateRange(const FILETIME& modified) {
  FILETIME local;
  WORD dosDate = 0;
  WORD dosTime = 0;
  SYSTEMTIME fields;
  return FileTimeToLocalFileTime(&modified, &local) && FileTimeToDosDateTime(&local, &dosDate, &dosTime) &&
         FileTimeToSystemTime(&local, &fields) && fields.wYear >= 1980 && fields.wYear <= 2107;
}

// The first entry that a directory search for path finds; false when there is none.
bool FindEntry(const std::string& path, WIN32_FIND_DATAA& entry) {
  const HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// Whether a handle with delete access and the given sharing can be had: not while another handle
// refuses to share deletion, and with no sharing at all not while any other handle is open.
bool CanOpenForDelete(const std::string& path, DWORD share) {
  const HANDLE file =
      CreateFileA(path.c_str(), DELETE, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

class Win32Platform final : public Platform {
 public:
  // An unattended run must never wait for a click: a drive that is not ready fails the call instead of
  // raising a dialog. The C runtime's text mode writes each "\n" as CR LF. A console sees every text at
  // once; a file or pipe gets it in 512-byte blocks and the rest when the process ends.
  Win32Platform() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (_isatty(_fileno(stdout))) {
      setvbuf(stdout, nullptr, _IONBF, 0);
    } else {
      setvbuf(stdout, nullptr, _IOFBF, OutputBufferBytes);
    }
  }

  ~Win32Platform() override {
    ReleaseLog();
    fflush(stdout);
  }

  // Names are resolved by the system on every call.
  void OpenLogDirectory(const std::string&) override {}

  bool FileExists(const std::string& path) override {
    WIN32_FIND_DATAA entry;
    return FindEntry(path, entry) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           InDosDateRange(entry.ftLastWriteTime);
  }

  // A copy that another handle holds without sharing delete access can be neither moved nor deleted.
  // A delete only frees the name once no handle is open any more, so the copy that a rotation deletes
  // must be open nowhere else.
  SlotEntry InspectSlot(const std::string& path) override {
    WIN32_FIND_DATAA entry;
    if (!FindEntry(path, entry)) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? SlotEntry::Free : SlotEntry::Blocking;
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !InDosDateRange(entry.ftLastWriteTime)) {
      return SlotEntry::Blocking;
    }
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && CanOpenForDelete(path, 0)) {
      return SlotEntry::Removable;
    }
    return CanOpenForDelete(path, ShareAll) ? SlotEntry::Movable : SlotEntry::Blocking;
  }

  // Write and delete access, sharing only reading and deleting: the open fails while another handle
  // writes the file or refuses to share either access, and while the handle is open no other run can
  // measure the file and no other process can keep it from being renamed.
  std::int64_t MeasureLogSize(const std::string& path) override {
    ReleaseLog();
    if (!FileExists(path)) return -1;
    log_ = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log_ == INVALID_HANDLE_VALUE) return -1;
    // Windows refuses write access to a read-only file, but an emulation running as root may not.
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER size;
    const bool readOnly = !GetFileInformationByHandle(log_, &information) ||
                          (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly || !GetFileSizeEx(log_, &size)) {
      ReleaseLog();
      return -1;
    }
    return size.QuadPart;
  }

  // The measuring handle already holds the file.
  bool HoldLog(const std::string&) override { return log_ != INVALID_HANDLE_VALUE; }

  void ReleaseLog() override {
    if (log_ != INVALID_HANDLE_VALUE) CloseHandle(log_);
    log_ = INVALID_HANDLE_VALUE;
  }

  void RemoveFile(const std::string& path) override { DeleteFileA(path.c_str()); }

  void RenameFile(const std::string& from, const std::string& to) override { MoveFileA(from.c_str(), to.c_str()); }

  // Without a directory name the query asks about the current drive.
  VolumeSpace QueryVolumeSpace() override {
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (!GetDiskFreeSpaceExA(nullptr, &available, &total, nullptr)) return {-1, -1};
    return {ToSigned(available), ToSigned(total)};
  }

  void WriteOutput(std::string_view text) override { fwrite(text.data(), 1, text.size(), stdout); }

 private:
  static std::int64_t ToSigned(ULARGE_INTEGER bytes) {
    return bytes.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes.QuadPart);
  }

  HANDLE log_ = INVALID_HANDLE_VALUE;
};

// The full path of the running program file, as the system reports it.
std::string ModulePath() {
  std::string path(MAX_PATH, '\0');
  while (true) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The word in the ANSI code page, which the file functions read names in. A character that the code
// page lacks becomes its default character, never a look-alike: a best-fit letter could name another
// file, and a best-fit quote would have changed the splitting.
std::string ToAnsiCodePage(const std::wstring& word) {
  if (word.empty()) return {};
  // The UTF-8 code page represents every character and takes no flags.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int wideLength = static_cast<int>(word.size());
  const int length = WideCharToMultiByte(CP_ACP, flags, word.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, word.data(), wideLength, converted.data(), length, nullptr, nullptr);
  return converted;
}

}  // namespace

// The command line as the caller wrote it, in UTF-16: the ANSI copy has already been best-fit mapped.
// The C runtime's splitting follows other rules, so its argv is not used.
ArgumentList ProgramArguments(int, char**) {
  ArgumentList arguments{ModulePath()};
  for (const std::wstring& word : SplitCommandLine(std::wstring_view(GetCommandLineW()))) {
    arguments.push_back(ToAnsiCodePage(word));
  }
  return arguments;
}

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace pelkwardt
