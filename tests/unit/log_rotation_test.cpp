#include "log_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"

namespace pelkwardt {
namespace {

TEST(RotatedFileNameTest, CutsFourBytesBeforeTheEnd) {
  const struct {
    std::string logFileName;
    std::int32_t slot;
    std::string expected;
  } cases[] = {
      {"Vorbank.LOG", 1, "Vorbank_00001.LOG"},
      {"Vorbank.LOG", 12345, "Vorbank_12345.LOG"},
      {"Vorbank.LOG", 0, "Vorbank_00000.LOG"},
      {"Vorbank.LOG", 99999, "Vorbank_99999.LOG"},
      {"log\\Vorbank.LOG", 3, "log\\Vorbank_00003.LOG"},
      {"Vorbank.js", 2, "Vorban_00002k.js"},
      {"Vorbank", 7, "Vor_00007bank"},
      {"log\\ab", 1, "lo_00001g\\ab"},
      {"a.lo", 1, "_00001a.lo"},
      {"abc", 1, "_00001"},
      {"", 42, "_00042"},
      {"\xfc.LOG", 5, "\xfc_00005.LOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logFileName + " slot " + std::to_string(c.slot));
    EXPECT_EQ(RotatedFileName(c.logFileName, c.slot), c.expected);
  }
}

TEST(SlotNameTest, RewritesOnlyTheDigits) {
  SlotName name("Vorbank.LOG");
  EXPECT_EQ(name.For(99999), "Vorbank_99999.LOG");
  EXPECT_EQ(name.For(7), "Vorbank_00007.LOG");
}

TEST(SizeThresholdTest, Is64BitMegabytesAndNeverNegative) {
  EXPECT_EQ(SizeThreshold(0), 0);
  EXPECT_EQ(SizeThreshold(2), 2'097'152);
  EXPECT_EQ(SizeThreshold(2047), 2'146'435'072);
  EXPECT_EQ(SizeThreshold(2048), 2'147'483'648);
  EXPECT_EQ(SizeThreshold(INT32_MAX), std::int64_t{INT32_MAX} << 20);
  EXPECT_EQ(SizeThreshold(-5), 0);
  EXPECT_EQ(SizeThreshold(INT32_MIN), 0);
}

class RotationTest : public ::testing::Test {
 protected:
  void AddFile(const std::string& name, std::int64_t size = 0) {
    platform.files[name].content = name;
    platform.files[name].size = size;
  }

  void Run(std::int32_t maxRotatedFiles, std::int32_t maxLogSizeMB = 0) {
    settings.LogFileName = "Vorbank.LOG";
    settings.MaxRotatedFiles = maxRotatedFiles;
    settings.MaxLogSizeMB = maxLogSizeMB;
    CheckLogSizeAndRotate(settings, platform);
  }

  // Name -> original name of every file afterwards.
  std::map<std::string, std::string> Where() const { return platform.Contents(); }

  FakePlatform platform;
  RunSettings settings;
};

TEST_F(RotationTest, WorkedExampleMeasuresPlansThenHoldsTheLogRightBeforeTheFirstChange) {
  AddFile("Vorbank.LOG", 2'097'152);
  for (const char* copy : {"Vorbank_00001.LOG", "Vorbank_00002.LOG", "Vorbank_00003.LOG"}) AddFile(copy);
  Run(3, 2);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{
                                "directory Vorbank.LOG",
                                "measure Vorbank.LOG",
                                "boundary 7",
                                "inspect Vorbank_00001.LOG",
                                "inspect Vorbank_00002.LOG",
                                "inspect Vorbank_00003.LOG",
                                "exists Vorbank_00003.LOG",
                                "hold Vorbank.LOG",
                                "remove Vorbank_00003.LOG",
                                "exists Vorbank_00002.LOG",
                                "rename Vorbank_00002.LOG Vorbank_00003.LOG",
                                "exists Vorbank_00001.LOG",
                                "rename Vorbank_00001.LOG Vorbank_00002.LOG",
                                "exists Vorbank.LOG",
                                "rename Vorbank.LOG Vorbank_00001.LOG",
                                "release",
                            }));
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00001.LOG", "Vorbank.LOG"},
                                                         {"Vorbank_00002.LOG", "Vorbank_00001.LOG"},
                                                         {"Vorbank_00003.LOG", "Vorbank_00002.LOG"}}));
}

TEST_F(RotationTest, ALogBelowItsThresholdIsOnlyMeasured) {
  AddFile("Vorbank.LOG", 2'097'151);
  Run(3, 2);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"directory Vorbank.LOG", "measure Vorbank.LOG", "release"}));
  platform.files["Vorbank.LOG"].size = 5'368'709'120;  // 5 GiB: a 64-bit size still rotates
  Run(3, 2);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00001.LOG", "Vorbank.LOG"}}));
}

TEST_F(RotationTest, PassesOverEmptySlotsComeBeforeTheHold) {
  AddFile("Vorbank.LOG");
  for (const char* copy : {"Vorbank_00001.LOG", "Vorbank_00002.LOG", "Vorbank_00003.LOG"}) AddFile(copy);
  Run(3000);
  const auto hold = std::find(platform.calls.begin(), platform.calls.end(), "hold Vorbank.LOG");
  ASSERT_NE(hold, platform.calls.end());
  EXPECT_EQ(*std::prev(hold), "exists Vorbank_00003.LOG");
  EXPECT_EQ(*std::next(hold), "rename Vorbank_00003.LOG Vorbank_00004.LOG");
  EXPECT_EQ(std::count(hold, platform.calls.end(), "hold Vorbank.LOG"), 1);
  EXPECT_EQ(
      std::count_if(platform.calls.begin(), hold, [](const std::string& call) { return call.rfind("exists", 0) == 0; }),
      3000 - 3 + 1);
}

// Whatever keeps the log from being held right before the first change leaves every file as it was.
TEST_F(RotationTest, ChangesNothingWhenTheLogCannotBeHeld) {
  const struct {
    const char* label;
    void (*spoil)(FakePlatform&);
  } cases[] = {
      {"a writer holds the log", [](FakePlatform& p) { p.files["Vorbank.LOG"].heldOpenForWriting = true; }},
      {"another run holds it", [](FakePlatform& p) { p.heldByAnotherRun = true; }},
      {"another file took its name", [](FakePlatform& p) { p.files["Vorbank.LOG"].content = "a new log"; }},
      {"the log is gone", [](FakePlatform& p) { p.files.erase("Vorbank.LOG"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform = FakePlatform();
    for (const char* name : {"Vorbank.LOG", "Vorbank_00001.LOG", "Vorbank_00002.LOG", "Vorbank_00003.LOG"}) {
      AddFile(name);
    }
    settings.LogFileName = "Vorbank.LOG";
    settings.MaxRotatedFiles = 3;
    ASSERT_EQ(platform.MeasureLogSize(settings.LogFileName), 0);
    c.spoil(platform);
    const auto before = Where();
    RotateLogFiles(settings, platform);
    EXPECT_EQ(Where(), before);
    EXPECT_EQ(platform.calls.back(), "hold Vorbank.LOG");
  }
}

TEST_F(RotationTest, NeverRotatesALogWhoseSlotNumberWouldSplitACharacter) {
  for (const char* name : {"Vorbank.LOG", "Vorbank_00001.LOG"}) AddFile(name);
  platform.splitsCharacter = true;
  const auto before = Where();
  Run(3);
  EXPECT_EQ(Where(), before);
  EXPECT_EQ(platform.calls,
            (std::vector<std::string>{"directory Vorbank.LOG", "measure Vorbank.LOG", "boundary 7", "release"}));
}

TEST(SlotNumberPositionTest, IsFourBytesBeforeTheEndOrTheStart) {
  EXPECT_EQ(SlotNumberPosition("Vorbank.LOG"), 7u);
  EXPECT_EQ(SlotNumberPosition("a.lo"), 0u);
  EXPECT_EQ(SlotNumberPosition("abc"), 0u);
  EXPECT_EQ(SlotNumberPosition(""), 0u);
}

TEST_F(RotationTest, NeverRotatesALogThatCannotBeWrittenOrIsMissing) {
  AddFile("Vorbank.LOG");
  platform.files["Vorbank.LOG"].readOnly = true;
  AddFile("Vorbank_00003.LOG");
  Run(3, -1);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"directory Vorbank.LOG", "measure Vorbank.LOG", "release"}));
  platform.files.erase("Vorbank.LOG");
  platform.files["Vorbank.LOG"].directory = true;
  platform.calls.clear();
  Run(3);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"directory Vorbank.LOG", "measure Vorbank.LOG", "release"}));
}

TEST_F(RotationTest, GapsMoveUpWithTheCopies) {
  for (const char* name : {"Vorbank.LOG", "Vorbank_00001.LOG", "Vorbank_00002.LOG", "Vorbank_00004.LOG"}) {
    AddFile(name);
  }
  Run(5);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00001.LOG", "Vorbank.LOG"},
                                                         {"Vorbank_00002.LOG", "Vorbank_00001.LOG"},
                                                         {"Vorbank_00003.LOG", "Vorbank_00002.LOG"},
                                                         {"Vorbank_00005.LOG", "Vorbank_00004.LOG"}}));
}

// The walk from slot 1 decides before the first delete whether the live log can reach slot 1. When it
// cannot, nothing is deleted or moved; otherwise the cascade runs as always.
TEST_F(RotationTest, ChangesNothingUnlessTheLiveLogCanReachSlotOne) {
  enum Kind { Copy, ReadOnlyCopy, Directory, Pinned };
  const struct {
    const char* label;
    std::int32_t maxRotatedFiles;
    std::map<int, Kind> slots;
    bool rotates;
  } cases[] = {
      {"a directory at slot 1", 3, {{1, Directory}, {3, Copy}}, false},
      {"a pinned copy at slot 1", 3, {{1, Pinned}, {2, Copy}, {3, Copy}}, false},
      {"a directory in the occupied chain", 3, {{1, Copy}, {2, Directory}, {3, Copy}}, false},
      {"a pinned copy in the occupied chain", 4, {{1, Copy}, {2, Copy}, {3, Pinned}}, false},
      {"a full chain whose top copy is read-only", 3, {{1, Copy}, {2, Copy}, {3, ReadOnlyCopy}}, false},
      {"a full chain whose top copy is pinned", 2, {{1, Copy}, {2, Pinned}}, false},
      {"a directory at the top", 2, {{1, Copy}, {2, Directory}}, false},
      {"Max-Anzahl 0 with a slot 1 copy", 0, {{0, Copy}, {1, Copy}}, false},
      {"Max-Anzahl 0 with a slot 0 copy only", 0, {{0, Copy}}, true},
      {"a blocker above the first gap", 5, {{1, Copy}, {3, Directory}, {4, Pinned}}, true},
      {"a read-only copy below the top", 3, {{1, ReadOnlyCopy}, {2, Copy}, {3, Copy}}, true},
      {"a read-only top copy behind a gap", 3, {{1, Copy}, {3, ReadOnlyCopy}}, true},
      {"a blocker above the top", 2, {{1, Copy}, {2, Copy}, {3, Directory}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform = FakePlatform();
    AddFile("Vorbank.LOG");
    for (const auto& [slot, kind] : c.slots) {
      const std::string name = RotatedFileName("Vorbank.LOG", slot);
      AddFile(name);
      platform.files[name].readOnly = kind == ReadOnlyCopy;
      platform.files[name].directory = kind == Directory;
      platform.files[name].pinned = kind == Pinned;
    }
    const auto before = Where();
    Run(c.maxRotatedFiles);
    const bool changedNothing = Where() == before;
    EXPECT_EQ(changedNothing, !c.rotates);
    EXPECT_EQ(Where().count("Vorbank_00001.LOG") && Where().at("Vorbank_00001.LOG") == "Vorbank.LOG", c.rotates);
    const auto firstChange = std::find_if(platform.calls.begin(), platform.calls.end(), [](const std::string& call) {
      return call.rfind("remove", 0) == 0 || call.rfind("rename", 0) == 0;
    });
    EXPECT_EQ(firstChange != platform.calls.end(), c.rotates);
  }
}

TEST_F(RotationTest, AWalkOverEmptySlotsTestsSlotOneOnly) {
  AddFile("Vorbank.LOG");
  Run(99998);
  const auto inspected = std::count_if(platform.calls.begin(), platform.calls.end(),
                                       [](const std::string& call) { return call.rfind("inspect", 0) == 0; });
  EXPECT_EQ(inspected, 1);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00001.LOG", "Vorbank.LOG"}}));
}

TEST_F(RotationTest, ReadOnlyTopCopyBlocksTheWholeCascade) {
  for (const char* name : {"Vorbank.LOG", "Vorbank_00001.LOG", "Vorbank_00002.LOG"}) AddFile(name);
  platform.files["Vorbank_00002.LOG"].readOnly = true;
  const auto before = Where();
  Run(2);
  EXPECT_EQ(Where(), before);
}

TEST_F(RotationTest, MaxAnzahlZeroDeletesSlotZeroAndFillsSlotOneOnce) {
  for (const char* name : {"Vorbank.LOG", "Vorbank_00000.LOG"}) AddFile(name);
  Run(0);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00001.LOG", "Vorbank.LOG"}}));
  AddFile("Vorbank.LOG");
  platform.files["Vorbank.LOG"].content = "new live";
  AddFile("Vorbank_00000.LOG");
  Run(0);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank.LOG", "new live"},
                                                         {"Vorbank_00000.LOG", "Vorbank_00000.LOG"},
                                                         {"Vorbank_00001.LOG", "Vorbank.LOG"}}));
}

TEST_F(RotationTest, NegativeMaxAnzahlMovesNothingAndSlotsOutsideTheRangeStay) {
  for (const char* name : {"Vorbank.LOG", "Vorbank_00000.LOG", "Vorbank_00003.LOG"}) AddFile(name);
  Run(-1);
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"directory Vorbank.LOG", "measure Vorbank.LOG", "release"}));
  Run(2);
  EXPECT_EQ(Where(), (std::map<std::string, std::string>{{"Vorbank_00000.LOG", "Vorbank_00000.LOG"},
                                                         {"Vorbank_00001.LOG", "Vorbank.LOG"},
                                                         {"Vorbank_00003.LOG", "Vorbank_00003.LOG"}}));
}

}  // namespace
}  // namespace pelkwardt
