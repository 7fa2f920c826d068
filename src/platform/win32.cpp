// The platform operations on Windows, through the wide file functions, so that a path is limited only by
// the system's 32,767 characters.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The word in the ANSI code page, which the tool's names are in. A character that the code page lacks
// becomes its default character, never a look-alike: a best-fit letter could name another file, and a
// best-fit quote would have changed the splitting.
std::string ToAnsiCodePage(std::wstring_view word) {
  if (word.empty()) return {};
  // The UTF-8 code page represents every character and takes no flags.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int wideLength = static_cast<int>(word.size());
  const int length = WideCharToMultiByte(CP_ACP, flags, word.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, word.data(), wideLength, converted.data(), length, nullptr, nullptr);
  return converted;
}

// A name as the wide file functions take it: absolute, and behind \\?\, which lifts the limit of
// MAX_PATH characters whatever the machine's long-path policy. The name is the tool's bytes in the ANSI
// code page; where they are no text of it, as where a log name's four-byte cut splits a character of a
// double-byte or the UTF-8 code page, the result is empty: such a name could decode to the same text as
// another log's copy, and must name no file at all. Device names (\\.\) stay as they are.
std::wstring WidePath(const std::string& name) {
  if (name.empty()) return {};
  const int nameLength = static_cast<int>(name.size());
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), nameLength, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), nameLength, text.data(), length);
  if (text.find(L'\0') != std::wstring::npos || ToAnsiCodePage(text) != name) return {};
  std::wstring full(GetFullPathNameW(text.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD used = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (used == 0 || used >= full.size()) return {};
  full.resize(used);
  if (full.rfind(LR"(\\?\)", 0) == 0 || full.rfind(LR"(\\.\)", 0) == 0) return full;
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// The first entry that a directory search for path finds; false when there is none, with the search's
// error.
bool FindEntry(const std::wstring& path, WIN32_FIND_DATAW& entry) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const HANDLE search = FindFirstFileW(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// A file that a directory search finds: not a directory, dated within the DOS date range.
bool IsFileInWindow(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && InDosDateRange(entry.ftLastWriteTime);
}

HANDLE Open(const std::wstring& path, DWORD access, DWORD share) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The volume and the file's index on it, which no other file there has while this one exists.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;

  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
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
    WIN32_FIND_DATAW entry;
    return FindEntry(WidePath(path), entry) && IsFileInWindow(entry);
  }

  // A single-byte ANSI code page splits nothing. UTF-8 splits a character where a continuation byte
  // follows; a double-byte code page where the position falls between a lead byte and its trail byte,
  // which only a walk from the name's start can tell.
  bool IsCharacterBoundary(std::string_view name, std::size_t position) override {
    if (position == 0 || position >= name.size()) return true;
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8) return (static_cast<unsigned char>(name[position]) & 0xC0) != 0x80;
    CPINFO information;
    if (!GetCPInfo(codePage, &information) || information.MaxCharSize == 1) return true;
    std::size_t at = 0;
    while (at < position) {
      at += IsDBCSLeadByteEx(codePage, static_cast<BYTE>(name[at])) && at + 1 < name.size() ? 2 : 1;
    }
    return at == position;
  }

  // A copy that the walk finds movable is held, with delete access, from here until the cascade moves
  // it, so that no process can open it meanwhile in a way that would stop its rename: a process that
  // does not share deletion cannot open it at all then. A copy that no other handle has open is held
  // alone, which keeps every other opener out: the delete of the top copy must free its name at once.
  SlotEntry InspectSlot(const std::string& path) override {
    const std::wstring name = WidePath(path);
    WIN32_FIND_DATAW entry;
    if (!FindEntry(name, entry)) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? SlotEntry::Free : SlotEntry::Blocking;
    }
    if (!IsFileInWindow(entry)) return SlotEntry::Blocking;
    Let(path);
    constexpr DWORD access = DELETE | FILE_READ_ATTRIBUTES;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      const HANDLE alone = Open(name, access, 0);
      if (alone != INVALID_HANDLE_VALUE) {
        held_[path] = alone;
        return SlotEntry::Removable;
      }
    }
    const HANDLE shared = Open(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (shared == INVALID_HANDLE_VALUE) return SlotEntry::Blocking;
    held_[path] = shared;
    return SlotEntry::Movable;
  }

  // The directory search has the size. The file is opened with no access at all, which no other
  // opener's sharing counts, only to learn its identity.
  std::int64_t MeasureLogSize(const std::string& path) override {
    ReleaseLog();
    const std::wstring name = WidePath(path);
    WIN32_FIND_DATAW entry;
    if (!FindEntry(name, entry) || !IsFileInWindow(entry) || (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return -1;
    }
    const HANDLE file = CreateFileW(name.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!known || (information.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return -1;
    }
    measured_ = IdentityOf(information);
    measuredName_ = path;
    return static_cast<std::int64_t>((static_cast<ULONGLONG>(information.nFileSizeHigh) << 32) |
                                     information.nFileSizeLow);
  }

  // Write and delete access, sharing only reading and deleting: the open fails while another handle
  // writes the file or refuses to share either access, and while the handle is open no writer, no other
  // run and no process that would keep the file from being renamed can open it. Held only from the
  // rotation's first change to its end.
  // The log itself is renamed by its name, so that a symbolic link moves as a link, as on Linux; the
  // hold shares deletion for that.
  bool HoldLog(const std::string& path) override {
    if (!measured_ || path != measuredName_) return false;
    log_ = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log_ == INVALID_HANDLE_VALUE) return false;
    // Another run may have rotated the file away meanwhile and a writer started a new one. Windows
    // refuses write access to a read-only file, but an emulation running as root may not.
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(log_, &information) != 0 && IdentityOf(information) == *measured_ &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  }

  void ReleaseLog() override {
    for (const auto& [name, handle] : held_) CloseHandle(handle);
    held_.clear();
    if (log_ != INVALID_HANDLE_VALUE) CloseHandle(log_);
    log_ = INVALID_HANDLE_VALUE;
    measured_.reset();
  }

  // The top copy that the walk holds alone goes when its handle closes; any other name is deleted by name.
  void RemoveFile(const std::string& path) override {
    const auto held = held_.find(path);
    if (held == held_.end()) {
      DeleteFileW(WidePath(path).c_str());
      return;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(held->second, FileDispositionInfo, &disposition, sizeof disposition);
    Let(path);
  }

  // A held file is renamed through its handle; any other by name. Neither replaces an existing file.
  void RenameFile(const std::string& from, const std::string& to) override {
    const std::wstring target = WidePath(to);
    if (target.empty()) return;
    const auto held = held_.find(from);
    if (held == held_.end()) {
      MoveFileExW(WidePath(from).c_str(), target.c_str(), 0);
      return;
    }
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t), '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.c_str(), nameBytes);
    SetFileInformationByHandle(held->second, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
    Let(from);
  }

  // The volume that holds the current directory, which may be mounted in a folder of another drive.
  VolumeSpace QueryVolumeSpace() override {
    std::wstring directory = WidePath(".");
    if (!directory.empty() && directory.back() != L'\\') directory.push_back(L'\\');
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    if (directory.empty() || !GetDiskFreeSpaceExW(directory.c_str(), &available, &total, nullptr)) return {-1, -1};
    return {ToSigned(available), ToSigned(total)};
  }

  void WriteOutput(std::string_view text) override { fwrite(text.data(), 1, text.size(), stdout); }

 private:
  static std::int64_t ToSigned(ULARGE_INTEGER bytes) {
    return bytes.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes.QuadPart);
  }

  // Closes the handle held under the name, if any.
  void Let(const std::string& path) {
    const auto held = held_.find(path);
    if (held == held_.end()) return;
    CloseHandle(held->second);
    held_.erase(held);
  }

  std::optional<FileIdentity> measured_;
  std::string measuredName_;
  HANDLE log_ = INVALID_HANDLE_VALUE;   // the live log, from the first change on
  std::map<std::string, HANDLE> held_;  // the copies that the walk found movable, until they move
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
