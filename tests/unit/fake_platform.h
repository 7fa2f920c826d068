#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkwardt {

// An in-memory directory that keeps the platform contracts and records every call, so a test can
// assert the exact sequence of existence tests, deletes and renames.
class FakePlatform final : public Platform {
 public:
  struct File {
    std::int64_t size = 0;
    std::string content;
    bool readOnly = false;
    bool directory = false;           // or any other entry that is not a file
    bool heldOpenForWriting = false;  // by a writer, which HoldLog refuses
    bool pinned = false;              // in use or immutable: no rename or delete can move it
  };

  std::map<std::string, File> files;
  std::vector<std::string> calls;
  std::string output;
  bool heldByAnotherRun = false;
  bool splitsCharacter = false;         // the slot number's place in the log name splits a character
  std::optional<std::string> measured;  // the content of the file MeasureLogSize found, which is its identity
  std::int64_t freeBytes = 1 << 30;
  std::int64_t totalBytes = std::int64_t{1} << 32;

  bool FileExists(const std::string& path) override {
    calls.push_back("exists " + path);
    const auto it = files.find(path);
    return it != files.end() && !it->second.directory;
  }

  void OpenLogDirectory(const std::string& logFileName) override { calls.push_back("directory " + logFileName); }

  bool IsCharacterBoundary(std::string_view, std::size_t position) override {
    calls.push_back("boundary " + std::to_string(position));
    return !splitsCharacter;
  }

  SlotEntry InspectSlot(const std::string& path) override {
    calls.push_back("inspect " + path);
    const auto it = files.find(path);
    if (it == files.end()) return SlotEntry::Free;
    if (it->second.directory || it->second.pinned) return SlotEntry::Blocking;
    return it->second.readOnly ? SlotEntry::Movable : SlotEntry::Removable;
  }

  std::int64_t MeasureLogSize(const std::string& path) override {
    calls.push_back("measure " + path);
    const auto it = files.find(path);
    if (it == files.end() || it->second.directory || it->second.readOnly) return -1;
    measured = it->second.content;
    return it->second.size;
  }

  void RemoveFile(const std::string& path) override {
    calls.push_back("remove " + path);
    const auto it = files.find(path);
    if (it != files.end() && !it->second.directory && !it->second.readOnly && !it->second.pinned) files.erase(it);
  }

  void RenameFile(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    const auto source = files.find(from);
    if (source == files.end() || source->second.pinned || files.count(to) != 0) return;
    files[to] = source->second;
    files.erase(from);
  }

  // Holds only the file that was measured, under the name it was measured by, while nobody writes it.
  bool HoldLog(const std::string& path) override {
    calls.push_back("hold " + path);
    const auto it = files.find(path);
    return !heldByAnotherRun && measured && it != files.end() && it->second.content == *measured &&
           !it->second.heldOpenForWriting && !it->second.pinned;
  }

  void ReleaseLog() override {
    calls.push_back("release");
    measured.reset();
  }

  VolumeSpace QueryVolumeSpace() override {
    calls.push_back("volume");
    return {freeBytes, totalBytes};
  }

  void WriteOutput(std::string_view text) override { output.append(text); }

  // Name -> content of every entry, directories shown as "<dir>".
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> result;
    for (const auto& [name, file] : files) result[name] = file.directory ? "<dir>" : file.content;
    return result;
  }
};

}  // namespace pelkwardt
