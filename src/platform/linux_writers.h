#pragma once

#include <sys/stat.h>

namespace pelkwardt {

/// What a run can find out about the processes that have a file open for writing.
enum class Writers {
  None,      ///< the kernel's lease check found no process on this machine with the file open for writing
  NoneSeen,  ///< no lease could be had; no process whose descriptors this run may read has it open for writing
  Someone,   ///< a process has the file open for writing, or another run is taking it
};

/// Looks for writers of a regular file: `file` is a descriptor of it, `reader` one opened for reading
/// only (-1 with `readerError` the open's errno where that failed), `status` its fstat; `mayTakeOwnersUid` where the
/// run holds CAP_SETUID, and may ask for the lease as the file's owner. A lease that the check takes stays with
/// `reader` until that is closed, which the caller must do before it opens the file for writing: the
/// kernel would break the lease for its own holder too.
Writers FindWriters(int file, int reader, int readerError, const struct stat& status, bool mayTakeOwnersUid);

}  // namespace pelkwardt
