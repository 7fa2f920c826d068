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

/// The volume figures that the free-space check compares.
struct VolumeSpace {
  std::int64_t FreeBytes;   ///< bytes that the calling user can still fill
  std::int64_t TotalBytes;  ///< the volume's size as the calling user sees it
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

  /// Whether the byte position in a name lies between two characters of the encoding that the system
  /// reads names in; a position that splits a character would give names that two logs could share.
  virtual bool IsCharacterBoundary(std::string_view name, std::size_t position) = 0;

  /// What a rename or a delete could do with the entry at path; changes nothing. Where the system can,
  /// an entry found Movable or Removable stays so until RemoveFile or RenameFile takes it, or ReleaseLog:
  /// no other process can open it meanwhile in a way that would stop that.
  virtual SlotEntry InspectSlot(const std::string& path) = 0;

  /// The size in bytes of the file that FileExists finds at path; -1 when FileExists would be false or
  /// the file has no write permission. Remembers which file it measured, for HoldLog. Never opens the
  /// file for reading, writing or deleting, so it refuses and blocks no other opener.
  virtual std::int64_t MeasureLogSize(const std::string& path) = 0;

  /// Right before a rotation's first change: true when path still names the file that MeasureLogSize
  /// measured, no other process that this run can see has that file open for writing, and a rename can
  /// take it out of its directory. The file is then held against other runs until ReleaseLog. False
  /// when any of this fails; nothing has changed then.
  virtual bool HoldLog(const std::string& path) = 0;

  /// Lets go of whatever HoldLog and InspectSlot hold.
  virtual void ReleaseLog() = 0;

  /// Removes the file; fails without effect when it is read-only, missing or cannot be removed.
  virtual void RemoveFile(const std::string& path) = 0;

  /// Gives the file the new name; never replaces an existing file or directory, and fails without
  /// effect instead.
  virtual void RenameFile(const std::string& from, const std::string& to) = 0;

  /// Both figures of the current directory's volume, from one query of the system; both -1 when it fails.
  virtual VolumeSpace QueryVolumeSpace() = 0;

  /// Writes text to standard output, each "\n" as CR LF; a failed write is dropped in silence.
  virtual void WriteOutput(std::string_view text) = 0;
};

/// The argument vector of this process, entry 0 naming the program, split as the tool's callers expect.
ArgumentList ProgramArguments(int argc, char** argv);

/// The operating system's implementation; standard output is flushed when it is destroyed.
std::unique_ptr<Platform> CreateSystemPlatform();

}  // namespace pelkwardt
