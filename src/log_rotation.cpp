#include "log_rotation.h"

#include <algorithm>

namespace pelkwardt {
namespace {

constexpr std::size_t SlotDigits = 5;
constexpr std::size_t TailBytes = 4;
constexpr std::int64_t BytesPerMegabyte = 1024 * 1024;

// Walks the occupied slots from 1 upwards. The cascade can end with the live log in slot 1 only when
// the first free name comes before anything that will not move, and the copy in the top slot, if the
// walk reaches it, is one that the delete removes. Slots above the top never move.
bool LiveLogCanReachSlotOne(const RunSettings& settings, Platform& platform) {
  SlotName name(settings.LogFileName);
  for (std::int32_t slot = 1;; ++slot) {
    const SlotEntry entry = platform.InspectSlot(name.For(slot));
    if (entry == SlotEntry::Free) return true;
    if (entry == SlotEntry::Blocking || slot > settings.MaxRotatedFiles) return false;
    if (slot == settings.MaxRotatedFiles) return entry == SlotEntry::Removable;
  }
}

}  // namespace

std::size_t SlotNumberPosition(std::string_view logFileName) {
  return logFileName.size() > TailBytes ? logFileName.size() - TailBytes : 0;
}

SlotName::SlotName(std::string_view logFileName) {
  const std::size_t length = logFileName.size();
  const std::size_t headBytes = SlotNumberPosition(logFileName);
  const std::size_t tailBytes = length >= TailBytes ? TailBytes : 0;
  name_.reserve(headBytes + 1 + SlotDigits + tailBytes);
  name_.append(logFileName.substr(0, headBytes));
  name_.push_back('_');
  digitsAt_ = name_.size();
  name_.append(SlotDigits, '0');
  name_.append(logFileName.substr(length - tailBytes));
}

const std::string& SlotName::For(std::int32_t slot) {
  for (std::size_t i = SlotDigits; i-- > 0;) {
    name_[digitsAt_ + i] = static_cast<char>('0' + slot % 10);
    slot /= 10;
  }
  return name_;
}

std::string RotatedFileName(std::string_view logFileName, std::int32_t slot) {
  return SlotName(logFileName).For(slot);
}

std::int64_t SizeThreshold(std::int32_t maxLogSizeMB) {
  return std::max<std::int64_t>(maxLogSizeMB, 0) * BytesPerMegabyte;
}

void RotateLogFiles(const RunSettings& settings, Platform& platform) {
  const std::int32_t top = settings.MaxRotatedFiles;
  // Names whose slot number splits a character would decode, in a multi-byte encoding, to text that
  // another log's copies may have as well: such a log is never rotated.
  const std::string& log = settings.LogFileName;
  if (top < 0 || !platform.IsCharacterBoundary(log, SlotNumberPosition(log))) return;
  if (!LiveLogCanReachSlotOne(settings, platform)) return;
  // The log is checked and held only right before the first delete or rename, so that the passes over
  // empty slots before it keep no writer waiting. A run that cannot hold it changes nothing.
  bool held = false;
  const auto mayChange = [&] { return held || (held = platform.HoldLog(settings.LogFileName)); };
  SlotName current(settings.LogFileName);
  SlotName next(settings.LogFileName);
  for (std::int32_t i = top; i >= 0; --i) {
    const std::string& currentName = current.For(i);
    const std::string& nextName = next.For(i + 1);
    if (i == top && platform.FileExists(currentName)) {
      if (!mayChange()) return;
      platform.RemoveFile(currentName);
    }
    if (i > 0 && i < top && platform.FileExists(currentName)) {
      if (!mayChange()) return;
      platform.RenameFile(currentName, nextName);
    }
    if (i == 0 && platform.FileExists(settings.LogFileName)) {
      if (!mayChange()) return;
      platform.RenameFile(settings.LogFileName, nextName);
    }
  }
}

void CheckLogSizeAndRotate(const RunSettings& settings, Platform& platform) {
  platform.OpenLogDirectory(settings.LogFileName);
  // The existence test gives the size: a run that is not due opens nothing. A log that is missing or
  // cannot be written measures -1, below every threshold.
  if (platform.MeasureLogSize(settings.LogFileName) >= SizeThreshold(settings.MaxLogSizeMB)) {
    RotateLogFiles(settings, platform);
  }
  platform.ReleaseLog();
}

}  // namespace pelkwardt
