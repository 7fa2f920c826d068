#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "run_settings.h"

namespace pelkwardt {

/// What a rotation can do with the entry at a slot's name.
enum class SlotEntry {
  Free,       ///< no entry at all, in a directory that exists: a rename can put a copy there
  Blocking,   ///< anything that no rename can move away: a directory, FIFO, device, dangling link, a file
              ///< dated outside the window, a copy that is pinned or in use
  Movable,    ///< a copy (a file that FileExists finds) that a rename can move
  Removable,  ///< a movable copy that a delete also removes
};

// Every operation the tool needs of the operating system. The build links exactly one implementation
// (posix.cpp or win32.cpp); the logic only ever sees this interface.
class Platform {
 public:
  virtual ~Platform() = default;

  /// Takes the log's directory, following the path as given, for the rest of the run: every later name
  /// in that directory is found in it, even when a directory on the path is renamed or replaced
  /// meanwhile. Names in any other directory are resolved as paths.
  virtual void OpenLogDirectory(const std::string& logFileName) = 0;

  /// True when path names an existing file that is not a directory and whose modification time, in
  /// local time, lies from 1980-01-01 to 2107-12-31; false in every other case.
  virtual bool FileExists(const std::string& path) = 0;

  /// What a rename or a delete could do with the entry at path; looks and changes nothing else.
  virtual SlotEntry InspectSlot(const std::string& path) = 0;

  /// Opens the existing file with write access while no other process writes it and takes its size in
  /// bytes; -1 when that open fails. Never creates, truncates, blocks or changes the file.
  virtual std::int64_t MeasureLogSize(const std::string& path) = 0;

  /// Holds the file just measured open with write access until ReleaseLog, so that no other run rotates
  /// it meanwhile; false when another run or a writer holds it, or path no longer names that file.
  virtual bool HoldLog(const std::string& path) = 0;

  /// Closes whatever MeasureLogSize and HoldLog keep open.
  virtual void ReleaseLog() = 0;

  /// Removes the file; fails without effect when it is read-only, missing or cannot be removed.
  virtual void RemoveFile(const std::string& path) = 0;

  /// Gives the file the new name; never replaces an existing file or directory, and fails without
  /// effect instead.
  virtual void RenameFile(const std::string& from, const std::string& to) = 0;

  /// Bytes on the current directory's volume that the calling user can still fill; -1 when the query fails.
  virtual std::int64_t FreeBytes() = 0;

  /// Total size of the current directory's volume in bytes; -1 when the query fails.
  virtual std::int64_t TotalBytes() = 0;

  /// Writes text to standard output, each "\n" as CR LF; a failed write is dropped in silence.
  virtual void WriteOutput(std::string_view text) = 0;
};

/// The argument vector of this process, entry 0 naming the program, split as the tool's callers expect.
ArgumentList ProgramArguments(int argc, char** argv);

/// The operating system's implementation; standard output is flushed when it is destroyed.
std::unique_ptr<Platform> CreateSystemPlatform();

}  // namespace pelkwardt
