#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run_settings.h"

namespace pelkwardt {

/// The names of one log's rotation slots: the log's name less its last four bytes, "_", the slot in five
/// digits, then those four bytes (Vorbank.LOG, 1 -> Vorbank_00001.LOG). The cut is by bytes alone; a
/// name of three bytes or fewer contributes nothing. The name is laid out once, and each slot only
/// rewrites the digits, so a cascade forms its names without allocating.
class SlotName {
 public:
  explicit SlotName(std::string_view logFileName);

  /// The name of slot, which lies from 0 to 99999; valid until the next call.
  const std::string& For(std::int32_t slot);

 private:
  std::string name_;
  std::size_t digitsAt_;
};

/// Where the slot number goes into the log's name: the count of bytes before its last four.
std::size_t SlotNumberPosition(std::string_view logFileName);

/// The name of the given slot (0 to 99999) of the log; touches no file.
std::string RotatedFileName(std::string_view logFileName, std::int32_t slot);

/// Max-Groesse in bytes; a negative Max-Groesse acts as 0, so the threshold is never negative.
std::int64_t SizeThreshold(std::int32_t maxLogSizeMB);

/// Deletes the copy in the top slot, moves every lower copy up one slot and renames the live log to
/// slot 1. Changes nothing when the live log could not reach slot 1 (a blocked cascade would cost a
/// copy on every run), when the slot number would split a character of the log's name, or when the log
/// cannot be held right before the first change. Every pass makes its own existence tests; failures are
/// passed over.
void RotateLogFiles(const RunSettings& settings, Platform& platform);

/// Rotates the live log when it exists, may be written and has reached its size threshold.
void CheckLogSizeAndRotate(const RunSettings& settings, Platform& platform);

}  // namespace pelkwardt
