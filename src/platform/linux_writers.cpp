// How a run on Linux learns whether another process has the log open for writing. The kernel answers
// that question for every process on the machine through a read lease, which it refuses while anyone
// has the file open for writing. Where no lease can be had, the run looks through the descriptors of
// the processes it may look at instead.
#include "platform/linux_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelkwardt {
namespace {

// File systems whose files are shared with other machines or with a server process: the kernel's
// lease only counts this machine's openers of its own inode, and NFS and SMB refuse a lease with
// EAGAIN whenever the server has granted no delegation or oplock, writer or not.
bool IsSharedFileSystem(int file) {
  struct statfs volume {};
  if (fstatfs(file, &volume) != 0) return false;
  switch (static_cast<unsigned long>(volume.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:  // FUSE, and virtiofs, which speaks its protocol
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x47504653:  // GPFS
      return true;
    default:
      return false;
  }
}

// The outcome of asking for a read lease: -1 with errno as fcntl left it.
int TakeReadLease(int reader) {
  return fcntl(reader, F_SETLEASE, F_RDLCK);
}

// The kernel grants a lease to the file's owner, by file-system uid, as well as to a holder of
// CAP_LEASE. A container's root usually lacks CAP_LEASE but keeps CAP_SETUID, which lets it take on
// the owner's file-system uid for this one call; where the owner is not mapped into the run's user
// namespace, the switch does not happen. Nothing else runs under the owner's uid: false when the run
// could not return to its own, and the run must then change nothing.
bool TakeReadLeaseAsOwner(int reader, uid_t owner, int& lease) {
  const auto previous = static_cast<uid_t>(setfsuid(owner));
  // setfsuid answers the uid in force before the call, so a second call tells whether the first took.
  errno = EACCES;
  if (static_cast<uid_t>(setfsuid(owner)) == owner) lease = TakeReadLease(reader);
  const int error = errno;
  setfsuid(previous);
  errno = error;
  return static_cast<uid_t>(setfsuid(previous)) == previous;
}

// The number that a /proc entry's name is, -1 for any other name.
long EntryNumber(const char* name) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(name, &end, 10);
  return *name >= '0' && *name <= '9' && *end == '\0' && errno == 0 ? number : -1;
}

// Whether the descriptor named in /proc/PID/fdinfo was opened with write access.
bool OpenForWriting(long process, long descriptor) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/fdinfo/%ld", process, descriptor);
  const int info = open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char text[512];
  const ssize_t length = read(info, text, sizeof text - 1);
  close(info);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return false;
  const unsigned long mode = std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

// Whether the process has a descriptor open for writing on the file. The kernel shows a process's
// descriptors only to its own user and to a holder of CAP_SYS_PTRACE (which a container's root lacks),
// and only within the run's PID namespace: any other process is not seen.
bool ProcessWrites(long process, const struct stat& file) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/fd", process);
  const int descriptors = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return false;
  DIR* listing = fdopendir(descriptors);
  if (listing == nullptr) {
    close(descriptors);
    return false;
  }
  bool writes = false;
  while (!writes) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const long descriptor = EntryNumber(entry->d_name);
    if (descriptor < 0) continue;
    // The entry leads to the open file itself; cached attributes suffice, so that a descriptor on an
    // unreachable network file never keeps the run waiting.
    struct statx target {};
    if (statx(descriptors, entry->d_name, AT_STATX_DONT_SYNC, STATX_INO, &target) != 0) continue;
    if (makedev(target.stx_dev_major, target.stx_dev_minor) != file.st_dev || target.stx_ino != file.st_ino) {
      continue;
    }
    writes = OpenForWriting(process, descriptor);
  }
  closedir(listing);
  return writes;
}

// Whether a process that this run may look at, other than the run itself, has the file open for
// writing.
bool VisibleProcessWrites(const struct stat& file) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const long self = getpid();
  bool writes = false;
  while (!writes) {
    const dirent* entry = readdir(processes);
    if (entry == nullptr) break;
    const long process = EntryNumber(entry->d_name);
    if (process >= 0 && process != self) writes = ProcessWrites(process, file);
  }
  closedir(processes);
  return writes;
}

}  // namespace

Writers FindWriters(int file, int reader, int readerError, const struct stat& status, bool mayTakeOwnersUid) {
  // An open for reading fails with EAGAIN only where another process holds a write lease on the file,
  // as a writer may, or a file server for its client: the open has just asked it to let go.
  if (reader < 0 && readerError == EWOULDBLOCK) return Writers::Someone;
  int lease = -1;
  int error = EACCES;
  if (reader >= 0) {
    lease = TakeReadLease(reader);
    error = errno;
    if (lease != 0 && error == EACCES && mayTakeOwnersUid) {
      if (!TakeReadLeaseAsOwner(reader, status.st_uid, lease)) return Writers::Someone;
      error = errno;
    }
  }
  if (lease == 0) return Writers::None;
  // EAGAIN from a local file system is the kernel saying that a writer holds the file, or that another
  // run holds it for a rotation. From a shared file system it says nothing, nor does any other error
  // (no lease for this uid, leases switched off, a file system without them): the processes must tell.
  if ((error == EAGAIN || error == EBUSY) && !IsSharedFileSystem(file)) return Writers::Someone;
  return VisibleProcessWrites(status) ? Writers::Someone : Writers::NoneSeen;
}

}  // namespace pelkwardt
