// The platform operations on Linux, with the same outcomes that the tool's Windows callers see: a
// read-only file is never rotated, not even by root, and a rename never replaces anything.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/linux_writers.h"
#include "platform/platform.h"

namespace pelkwardt {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr std::size_t OutputBufferBytes = 512;

// An entry that no rename or delete can take out of its directory, not even root's: an immutable or
// append-only file, or one that something is mounted on.
constexpr std::uint64_t PinnedAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;

// 1980-01-01 and 2108-01-01 at 00:00 UTC. No time zone is a day or more away from UTC, so local time
// can move a file across the edge of the DOS date range only within a day of either date.
constexpr time_t DosRangeStartUtc = 315532800;
constexpr time_t DosRangeEndUtc = 4354819200;
constexpr time_t Day = 24 * 60 * 60;

// The range of a DOS date, which Windows requires of a file's modification time in local time. Only a
// time near an edge needs the time zone, whose rules are read from disk on first use.
bool InDosDateRange(time_t modified) {
  if (modified >= DosRangeStartUtc + Day && modified < DosRangeEndUtc - Day) return true;
  if (modified < DosRangeStartUtc - Day || modified >= DosRangeEndUtc + Day) return false;
  struct tm local {};
  if (localtime_r(&modified, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  return year >= 1980 && year <= 2107;
}

bool IsReadOnly(mode_t mode) {
  return (mode & AnyWriteBit) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const struct statx& a, const struct stat& b) {
  return makedev(a.stx_dev_major, a.stx_dev_minor) == b.st_dev && a.stx_ino == b.st_ino;
}

// Whether the capability is in this process's effective set.
bool HasCapability(unsigned capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 && (data[capability / 32].effective & (1u << capability % 32)) != 0;
}

std::int64_t VolumeBytes(fsblkcnt_t blocks, unsigned long blockSize) {
  const auto bytes = static_cast<unsigned __int128>(blocks) * blockSize;
  constexpr auto limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return bytes > limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bytes);
}

// Writes all of data to standard output, retrying after signals; whatever cannot be written is dropped.
void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A name as the *at system calls take it: a directory descriptor and a path relative to it.
struct Location {
  int directory;
  const char* name;
};

// The entry at a name, not followed, as the file system has it now: through FUSE and network mounts
// the kernel's cache may still show what stood there a moment ago, before a run on the mount's other
// side changed it. On a local file system this is a plain stat.
bool CurrentEntry(const Location& at, struct statx& entry) {
  return statx(at.directory, at.name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_MODE | STATX_INO,
               &entry) == 0;
}

bool SameFile(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor && a.stx_ino == b.stx_ino;
}

bool SameEntry(const Location& at, const struct statx& file) {
  struct statx now {};
  return CurrentEntry(at, now) && SameFile(now, file);
}

// What linkat answers where the file system, or its policy for this user, makes no hard links; a
// rename may still work there.
bool CannotLink(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EMLINK;
}

// A rename without replacing in two steps, for file systems that refuse the flag: a new link, which
// fails where the name is taken, then the removal of the old name, only while it still stands for the
// file that was there before the link. The new name's identity is no check: some file systems (sshfs)
// number files by name, so that two names of one file show two numbers. Should the removal fail, the
// new link is taken back only where both names show the same file, so that no failure in between can
// take away the last name of a content. False, with errno, when no link was made.
bool LinkThenUnlink(const Location& source, const Location& target) {
  struct statx before {};
  if (!CurrentEntry(source, before)) return false;
  if (linkat(source.directory, source.name, target.directory, target.name, 0) != 0) return false;
  if (!SameEntry(source, before)) return true;
  if (unlinkat(source.directory, source.name, 0) == 0 || errno == ENOENT) return true;
  struct statx linked {};
  if (CurrentEntry(target, linked) && SameEntry(source, linked)) unlinkat(target.directory, target.name, 0);
  return true;
}

// For a file system that has neither a rename that refuses to replace nor hard links: a plain rename
// into a name that is free right before it. Only a process that takes the same name in the moment
// between could lose its file to it.
void RenameIntoFreeName(const Location& source, const Location& target) {
  struct stat existing {};
  if (fstatat(target.directory, target.name, &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
  renameat(source.directory, source.name, target.directory, target.name);
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // Blocked, these signals cannot end the run: a write to a broken pipe fails with EPIPE, one beyond
    // the file-size limit with EFBIG, and a broken read lease is of no interest. One call for all three.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    sigaddset(&blocked, SIGIO);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    // With standard output closed, the first file opened would take descriptor 1 and receive the
    // tool's texts. Fill any closed standard descriptor with /dev/null so that no log ever can; one
    // poll tells which are closed.
    pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(standard, 3, 0) > 0) {
      for (const pollfd& descriptor : standard) {
        if ((descriptor.revents & POLLNVAL) != 0) open("/dev/null", O_RDWR);
      }
    }
  }

  ~PosixPlatform() override {
    ReleaseLog();
    if (directory_ >= 0) close(directory_);
    Flush();
  }

  // A log name without a directory part lies in the current directory, which the process holds already.
  void OpenLogDirectory(const std::string& logFileName) override {
    const std::size_t slash = logFileName.rfind('/');
    if (slash == std::string::npos) return;
    directoryPrefix_ = logFileName.substr(0, slash + 1);
    // On failure the descriptor stays invalid, so that every name in the directory counts as missing.
    directory_ = open(directoryPrefix_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  bool FileExists(const std::string& path) override {
    struct stat status {};
    return Find(path, status);
  }

  // Linux takes names as bytes: no byte position splits anything.
  bool IsCharacterBoundary(std::string_view, std::size_t) override { return true; }

  SlotEntry InspectSlot(const std::string& path) override {
    const Location at = Locate(path);
    struct statx entry {};
    if (statx(at.directory, at.name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MTIME | STATX_INO,
              &entry) != 0) {
      return errno == ENOENT && MayCreateIn(at) ? SlotEntry::Free : SlotEntry::Blocking;
    }
    inspectedName_ = path;
    inspectedEntry_ = entry;
    if (!MayMove(at, entry)) return SlotEntry::Blocking;
    // A symbolic link counts as a copy when it leads to one, and is moved and deleted as a link.
    const bool link = S_ISLNK(entry.stx_mode);
    struct stat target {};
    if (link && fstatat(at.directory, at.name, &target, 0) != 0) return SlotEntry::Blocking;
    const bool regular = link ? S_ISREG(target.st_mode) : S_ISREG(entry.stx_mode);
    const time_t modified = link ? target.st_mtime : static_cast<time_t>(entry.stx_mtime.tv_sec);
    if (!regular || !InDosDateRange(modified)) return SlotEntry::Blocking;
    return link || !IsReadOnly(entry.stx_mode) ? SlotEntry::Removable : SlotEntry::Movable;
  }

  // The existence test's stat has the size: measuring opens nothing, which no writer, lease holder or
  // copy-on-write file system can notice.
  std::int64_t MeasureLogSize(const std::string& path) override {
    ReleaseLog();
    if (!Find(path, measuredFile_) || IsReadOnly(measuredFile_.st_mode)) return -1;
    measured_ = true;
    return measuredFile_.st_size;
  }

  // The file is taken by a path descriptor, which opens nothing, and opened through it only once it is
  // known to be the regular file measured: a name swapped for a device meanwhile is never opened.
  // Then the writer check, and the hold: a write descriptor, which is what another run's lease check
  // finds, and a lock on the last byte any file can have, which never meets a writer's record locks
  // on its data and which a run without a lease check finds. Both need write access to the log, so no
  // mere reader can hold a run off, except that a reader's read lock over the whole file does keep the
  // lock from being taken: a run whose lease has shown that no other process writes the log goes on
  // then.
  bool HoldLog(const std::string& path) override {
    if (!measured_) return false;
    const Location at = Locate(path);
    file_ = openat(at.directory, at.name, O_PATH | O_CLOEXEC);
    struct stat status {};
    if (file_ < 0 || fstat(file_, &status) != 0 || !SameFile(status, measuredFile_)) return false;
    const int reader = Reopen(at, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int readerError = errno;
    const Writers writers = FindWriters(file_, reader, readerError, status, HasCapability(CAP_SETUID));
    // The lease ends with the reader, right before the write open, which it would otherwise refuse.
    if (reader >= 0) close(reader);
    if (writers == Writers::Someone) return false;
    held_ = Reopen(at, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (held_ < 0) return false;
    struct flock lock = LastByte(F_WRLCK);
    if (fcntl(held_, F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        struct flock writer = LastByte(F_RDLCK);
        const bool onlyReaders = fcntl(held_, F_OFD_GETLK, &writer) == 0 && writer.l_type == F_UNLCK;
        if (!onlyReaders || writers != Writers::None) return false;
      }
      // Any other error: no record locks on this file system, so the writer check decides alone.
    }
    // Another run may have rotated the file away meanwhile, and the live log's own rename must be one
    // that can succeed, or the cascade would move the copies for nothing.
    struct statx entry {};
    if (statx(at.directory, at.name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_INO, &entry) != 0 ||
        !MayMove(at, entry)) {
      return false;
    }
    struct stat target {};
    if (!S_ISLNK(entry.stx_mode)) return SameFile(entry, measuredFile_);
    return fstatat(at.directory, at.name, &target, 0) == 0 && SameFile(target, measuredFile_);
  }

  void ReleaseLog() override {
    for (int* fd : {&held_, &file_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    measured_ = false;
  }

  // The top copy that the plan walk inspected is removed only while it still stands at its name: a run
  // on the other side of a mount, which no lock keeps apart from this one, may have put the copy that
  // it moved up, or the log it rotated, there meanwhile.
  void RemoveFile(const std::string& path) override {
    const Location at = Locate(path);
    struct statx entry {};
    if (!CurrentEntry(at, entry) || (S_ISREG(entry.stx_mode) && IsReadOnly(entry.stx_mode)) ||
        (path == inspectedName_ && !SameFile(entry, inspectedEntry_))) {
      return;
    }
    unlinkat(at.directory, at.name, 0);
  }

  // A rename that refuses to replace, in one step where the file system can, else in two.
  void RenameFile(const std::string& from, const std::string& to) override {
    const Location source = Locate(from);
    const Location target = Locate(to);
    if (renameat2(source.directory, source.name, target.directory, target.name, RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) return;
    if (LinkThenUnlink(source, target) || !CannotLink(errno)) return;
    RenameIntoFreeName(source, target);
  }

  VolumeSpace QueryVolumeSpace() override {
    struct statvfs volume {};
    if (statvfs(".", &volume) != 0) return {-1, -1};
    return {VolumeBytes(volume.f_bavail, volume.f_frsize), VolumeBytes(volume.f_blocks, volume.f_frsize)};
  }

  // A console sees every text at once; a file or pipe gets it in 512-byte blocks and the rest when the
  // process ends. Only a run that prints asks which it is.
  void WriteOutput(std::string_view text) override {
    if (!outputKindKnown_) {
      unbuffered_ = isatty(STDOUT_FILENO) == 1;
      outputKindKnown_ = true;
    }
    for (char c : text) {
      if (c == '\n') Put('\r');
      Put(c);
    }
    if (unbuffered_) Flush();
  }

 private:
  // A name in the log's directory is found in the directory taken at the start; any other name (where
  // the slot number's cut crosses a separator) is resolved as a path.
  Location Locate(const std::string& path) const {
    const bool inLogDirectory = path.compare(0, directoryPrefix_.size(), directoryPrefix_) == 0 &&
                                path.find('/', directoryPrefix_.size()) == std::string::npos;
    if (!inLogDirectory) return {AT_FDCWD, path.c_str()};
    return {directory_, path.c_str() + directoryPrefix_.size()};
  }

  // The existence test: a regular file, the link followed, dated within the DOS date range.
  bool Find(const std::string& path, struct stat& status) const {
    const Location at = Locate(path);
    return fstatat(at.directory, at.name, &status, 0) == 0 && S_ISREG(status.st_mode) &&
           InDosDateRange(status.st_mtime);
  }

  // The measured file opened anew through its path descriptor, which reaches that very file whatever
  // its name leads to now. Where /proc is missing, the name is opened, without following a symbolic
  // link (which could lead to a device), and kept only if it still is the file measured.
  int Reopen(const Location& at, int flags) const {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file_);
    const int fd = open(self, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int byName = openat(at.directory, at.name, flags | O_NOFOLLOW);
    struct stat opened {};
    if (byName < 0 || (fstat(byName, &opened) == 0 && SameFile(opened, measuredFile_))) return byName;
    close(byName);
    errno = ESTALE;
    return -1;
  }

  // A free name is of use only where a rename can create it. The log's own directory is a given: a
  // directory that takes no new entries takes no renames at all, so the cascade fails alike at every
  // step and loses nothing. A directory of its own, where the slot number's cut crosses a separator,
  // must exist and take new entries.
  static bool MayCreateIn(const Location& at) {
    const char* slash = std::strrchr(at.name, '/');
    if (slash == nullptr) return true;
    const std::string parent(at.name, static_cast<std::size_t>(slash - at.name) + 1);
    struct stat status {};
    return fstatat(at.directory, parent.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode) &&
           faccessat(at.directory, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  // Whether this process may take the entry out of its directory, by rename or delete. In a sticky
  // directory the kernel allows it only to the owner of the entry or of the directory, or to a process
  // that may override ownership: there the cascade could delete the top copy and then fail to move the
  // others. A directory of its own must also take changes at all.
  bool MayDetach(const Location& at, uid_t owner) {
    const char* slash = std::strrchr(at.name, '/');
    struct stat parent {};
    if (slash == nullptr) {
      if (!logDirectoryKnown_ && fstatat(at.directory, ".", &logDirectory_, 0) != 0) return false;
      logDirectoryKnown_ = true;
      parent = logDirectory_;
    } else {
      const std::string name(at.name, static_cast<std::size_t>(slash - at.name) + 1);
      if (fstatat(at.directory, name.c_str(), &parent, 0) != 0 ||
          faccessat(at.directory, name.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
      }
    }
    if ((parent.st_mode & S_ISVTX) == 0) return true;
    const uid_t self = geteuid();
    return owner == self || parent.st_uid == self || HasCapability(CAP_FOWNER);
  }

  // Whether a rename or delete can take the entry (not followed) out of its directory at all.
  bool MayMove(const Location& at, const struct statx& entry) {
    return (entry.stx_attributes & PinnedAttributes) == 0 && MayDetach(at, entry.stx_uid);
  }

  static struct flock LastByte(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = std::numeric_limits<off_t>::max();
    lock.l_len = 1;
    return lock;
  }

  void Put(char c) {
    if (used_ == OutputBufferBytes) Flush();
    buffer_[used_++] = c;
  }

  void Flush() {
    WriteAll(buffer_, used_);
    used_ = 0;
  }

  std::string directoryPrefix_;  // the log name up to its last '/', empty for the current directory
  int directory_ = AT_FDCWD;
  bool logDirectoryKnown_ = false;
  struct stat logDirectory_ {};
  std::string inspectedName_;  // the last occupied slot name that the plan walk inspected
  struct statx inspectedEntry_ {};
  bool measured_ = false;
  struct stat measuredFile_ {};  // what the measure's existence test found
  int file_ = -1;                // the held file's path descriptor
  int held_ = -1;                // the write descriptor that holds the log for a rotation
  bool outputKindKnown_ = false;
  bool unbuffered_ = false;
  char buffer_[OutputBufferBytes] = {};
  std::size_t used_ = 0;
};

}  // namespace

ArgumentList ProgramArguments(int argc, char** argv) {
  return ArgumentList(argv, argv + argc);
}

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace pelkwardt
