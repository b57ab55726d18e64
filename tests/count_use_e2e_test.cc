// Use counting as a BBS's door script runs it: `marl DOORNAME` in the
// board's directory, standard output on a pipe. The register's bytes, the
// lines on standard output and the exit status are the contract.
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

// With standard output redirected, show_line writes the line and CR LF.
std::string incrementing(std::string_view argument_text) {
  return "Incrementing " + std::string(argument_text) + "\r\n";
}

// Every ending of a use-counting run: status 0, nothing but the
// "Incrementing" lines (no error report), nothing on standard error.
void expect_quiet_end(const RunResult& result, std::string_view out) {
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
}

using CountUse = MarlTest;

TEST_F(CountUse, FirstRunCreatesRegisterSecondRunCountsIt) {
  expect_quiet_end(marl({"lord"}), incrementing("LORD"));
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  EXPECT_EQ(bytes_of("GAME.DAT"), bytes("4C 4F 52 44") + std::string(21, ' ') +
                                      bytes("00 00 00 00 00 00 F0 3F"));

  expect_quiet_end(marl({"lord"}), incrementing("LORD") + incrementing("LORD"));
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  EXPECT_EQ(bytes_of("GAME.DAT"), bytes("4C 4F 52 44") + std::string(21, ' ') +
                                      bytes("00 00 00 00 00 00 00 40"));
}

// A register copied from a DOS board keeps its lower-case file name, and
// names written by other tools may be lower case too.
TEST_F(CountUse, LowerCaseRegisterAndNameAreFound) {
  put_file("game.dat", record("TW2002", kOne) + record("Lord", kOne));
  expect_quiet_end(marl({"lord"}), incrementing("LORD") + incrementing("LORD"));
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"game.dat"});
  EXPECT_EQ(bytes_of("game.dat"),
            record("TW2002", kOne) + record("Lord", kTwo));
}

TEST_F(CountUse, FirstMatchingRecordWins) {
  std::string before = record("LORD", kOne) + record("LORD", kOne);
  put_file("GAME.DAT", before);
  expect_quiet_end(marl({"LORD"}), incrementing("LORD") + incrementing("LORD"));
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kTwo) + record("LORD", kOne));
}

// Names over 25 characters are stored cut to 25; the key is cut the same
// way, so the door keeps one record instead of a new one per launch.
TEST_F(CountUse, LongNameKeepsCountingItsOneRecord) {
  const std::string stored = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const std::string first = stored + "12345";
  const std::string second = stored + "67890";

  expect_quiet_end(marl({first}), incrementing(first));
  EXPECT_EQ(bytes_of("GAME.DAT"), record(stored, kOne));
  expect_quiet_end(marl({first}), incrementing(first) + incrementing(first));
  EXPECT_EQ(bytes_of("GAME.DAT"), record(stored, kTwo));
  expect_quiet_end(marl({second}), incrementing(second) + incrementing(second));
  EXPECT_EQ(bytes_of("GAME.DAT"), record(stored, kThree));
}

// Argument texts that do not select a mode, each counted as a door of the
// stored name, and counted again on a second command.
struct DoorCase {
  const char* label;
  std::vector<std::string> arguments;
  std::string shown;   // the argument text in the "Incrementing" line
  std::string stored;  // the record's name, before blank padding
};
void PrintTo(const DoorCase& row, std::ostream* out) { *out << row.label; }

class CountedAsDoor : public MarlTest,
                      public ::testing::WithParamInterface<DoorCase> {};

TEST_P(CountedAsDoor, AppendsThenCountsRecord) {
  const DoorCase& door = GetParam();
  expect_quiet_end(marl(door.arguments), incrementing(door.shown));
  EXPECT_EQ(bytes_of("GAME.DAT"), record(door.stored, kOne));

  expect_quiet_end(marl(door.arguments),
                   incrementing(door.shown) + incrementing(door.shown));
  EXPECT_EQ(bytes_of("GAME.DAT"), record(door.stored, kTwo));
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentTexts, CountedAsDoor,
    ::testing::Values(
        DoorCase{
            "ModeWordWithTrailingBlank", {"COMPILE "}, "COMPILE ", "COMPILE"},
        DoorCase{"LongerWordStartingWithModeWord",
                 {"compilex"},
                 "COMPILEX",
                 "COMPILEX"},
        DoorCase{"ModeWordAndFurtherWordInOneArgumentWithATab",
                 {"DELETE\tx"},
                 "DELETE\tX",
                 "DELETE\tX"},
        DoorCase{"BlanksAroundName", {"  lord  "}, "LORD  ", "LORD"},
        DoorCase{"BlankInsideName",
                 {"legend of", "the red dragon"},
                 "LEGEND OF THE RED DRAGON",
                 "LEGEND OF THE RED DRAGON"},
        DoorCase{"TabIsNotABlank", {"\tlord"}, "\tLORD", "\tLORD"},
        DoorCase{"BytesAboveAsciiKept", {"caf\x82"}, "CAF\x82", "CAF\x82"}),
    [](const auto& info) { return std::string(info.param.label); });

// The mode words choose another mode: the register gets no record of that
// name and no count, and nothing says "Incrementing".
struct ModeCase {
  const char* label;
  std::vector<std::string> arguments;
};
void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.label; }

class ModeWord : public MarlTest,
                 public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeWord, IsNotCountedAsDoor) {
  const std::string before = record("LORD", kOne);
  put_file("GAME.DAT", before);
  RunResult result = marl(GetParam().arguments);
  // The mode ran and failed (no marl.cfg; no typed line): a count never
  // would.
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out.find("Incrementing"), std::string::npos) << result.out;
  EXPECT_EQ(bytes_of("GAME.DAT"), before);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentTexts, ModeWord,
    ::testing::Values(ModeCase{"CompileLower", {"compile"}},
                      ModeCase{"CompileMixed", {"Compile"}},
                      ModeCase{"CompileUpper", {"COMPILE"}},
                      ModeCase{"CompileLeadingBlanks", {"  compile"}},
                      ModeCase{"CompileAfterEmptyArgument", {"", "compile"}},
                      ModeCase{"DeleteUpper", {"DELETE"}},
                      ModeCase{"DeleteLeadingBlanks", {" delete"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Failures end the run quietly with the register as it was: a door launch
// must never stop on a message or lose the board's counts.
using CountUseFailure = MarlTest;

TEST_F(CountUseFailure, ReadOnlyRegisterIsLeftAlone) {
  if (!nobody_available()) GTEST_SKIP() << "needs root and user nobody";
  const std::string before = record("LORD", kOne);
  put_file("GAME.DAT", before);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0444), 0);

  // A user who may not write the register may not make its lock file
  // either: the count ends before the register is read.
  Command found = marl_command({"lord"});
  found.as_nobody = true;
  expect_quiet_end(run_program(found), incrementing("LORD"));
  EXPECT_EQ(bytes_of("GAME.DAT"), before);

  Command missing = marl_command({"tw2002"});
  missing.as_nobody = true;
  expect_quiet_end(run_program(missing), incrementing("TW2002"));
  EXPECT_EQ(bytes_of("GAME.DAT"), before);
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
}

TEST_F(CountUseFailure, RegisterThatCannotBeCreated) {
  if (!nobody_available()) GTEST_SKIP() << "needs root and user nobody";
  Command command = marl_command({"lord"});
  command.as_nobody = true;
  expect_quiet_end(run_program(command), incrementing("LORD"));
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
}

TEST_F(CountUseFailure, RegisterIsDirectory) {
  ASSERT_EQ(mkdir(path("GAME.DAT").c_str(), 0755), 0);
  expect_quiet_end(marl({"lord"}), incrementing("LORD"));
  EXPECT_TRUE(is_directory(path("GAME.DAT")));
  EXPECT_EQ(entries(path("GAME.DAT")), std::vector<std::string>{});
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
}

// A full disk, made with a file size limit: an append that does not fit
// whole must leave the register at its old length and bytes, not with a
// torn record that would shift every later record.
struct FullDiskCase {
  const char* label;
  std::optional<std::string> before;  // no register at all when empty
  rlim_t limit;
  std::string argument;
  std::string out;
  std::optional<std::string> after;  // no register left when empty
};
void PrintTo(const FullDiskCase& row, std::ostream* out) { *out << row.label; }

class FullDisk : public MarlTest,
                 public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, RegisterKeepsItsBytes) {
  const FullDiskCase& disk = GetParam();
  if (disk.before) put_file("GAME.DAT", *disk.before);
  Command command = marl_command({disk.argument});
  command.limits = {{RLIMIT_FSIZE, disk.limit}};
  expect_quiet_end(run_program(command), disk.out);
  if (!disk.after) {
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
    EXPECT_FALSE(exists(path("GAME.LCK")));
    return;
  }
  ASSERT_TRUE(exists(path("GAME.DAT")));
  EXPECT_EQ(bytes_of("GAME.DAT"), *disk.after);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, FullDisk,
    ::testing::Values(
        FullDiskCase{"NoRoomAtAll", record("LORD", kOne), 33, "tw2002",
                     incrementing("TW2002"), record("LORD", kOne)},
        FullDiskCase{"RoomForPartOfRecord", record("LORD", kOne), 40, "tw2002",
                     incrementing("TW2002"), record("LORD", kOne)},
        FullDiskCase{"RoomForAllButLastByte", record("LORD", kOne), 65,
                     "tw2002", incrementing("TW2002"), record("LORD", kOne)},
        // The register is created empty before the write; the failed
        // count takes it back, and its lock file with it.
        FullDiskCase{"NewRegister", std::nullopt, 20, "lord",
                     incrementing("LORD"), std::nullopt},
        // Counting in place needs no room: the limit does not get in the
        // way of a found door.
        FullDiskCase{"FoundDoorStillCounted", record("LORD", kOne), 33, "lord",
                     incrementing("LORD") + incrementing("LORD"),
                     record("LORD", kTwo)}),
    [](const auto& info) { return std::string(info.param.label); });

// A register whose length is not a multiple of 33: the new record goes to
// record nearest_int32(length / 33 + 1), so a short tail is overwritten
// (40 bytes: 2.21 -> record 2) and a longer one is left before it
// (50 bytes: 2.52 -> record 3, the gap read back as zeros).
struct PartialCase {
  const char* label;
  int tail;
  std::string after_tail;  // what lies between the tail and the new record
  size_t new_record_at;
};
void PrintTo(const PartialCase& row, std::ostream* out) { *out << row.label; }

class PartialLastRecord : public MarlTest,
                          public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialLastRecord, NewRecordGoesToRoundedRecordNumber) {
  const PartialCase& partial = GetParam();
  const std::string tail(partial.tail, '\xAA');
  put_file("GAME.DAT", record("LORD", kOne) + tail);
  expect_quiet_end(marl({"tw2002"}), incrementing("TW2002"));

  std::string expected = record("LORD", kOne);
  if (partial.new_record_at > 33) expected += tail + partial.after_tail;
  ASSERT_EQ(expected.size(), partial.new_record_at);
  expected += record("TW2002", kOne);
  EXPECT_EQ(bytes_of("GAME.DAT"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    RegisterLengths, PartialLastRecord,
    ::testing::Values(PartialCase{"Length40", 7, "", 33},
                      PartialCase{"Length50", 17, std::string(16, '\0'), 66}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace marl_e2e

namespace marl_e2e {
namespace {

// A board with thousands of doors: the register is read many records at a
// time, and for every register size, from one door to thousands, the door
// is still found at its own record, the first match still wins, and a new
// door still goes to record length / 33 + 1 (rounded), after a partial last
// record too.
TEST_F(CountUse, LargeRegisterIsSearchedRecordByRecord) {
  auto doors = [](int from, int to) {
    std::string bytes;
    for (int i = from; i <= to; ++i) {
      bytes += record("DOOR" + std::to_string(i), kOne);
    }
    return bytes;
  };
  const std::string lord_one = record("LORD", kOne);
  const std::string lord_two = record("LORD", kTwo);
  // A partial last record holding the whole name LORD and 5 bytes of a
  // count of 1.0 (the rest reads as zeros, so it is counted as 0 + 1).
  const std::string lord_tail = lord_one.substr(0, 30);
  const std::string shown = incrementing("LORD");
  for (int n : {1,    2,    31,   32,   33,   63,   64,   65,   95,
                96,   97,   223,  224,  225,  2015, 2016, 2017, 2047,
                2048, 2049, 4063, 4064, 4065, 6111, 6112, 6113}) {
    struct Case {
      const char* what;
      std::string before;
      bool found;
      std::string after;
    } cases[] = {
        {"the door as record n, again after it",
         doors(1, n - 1) + lord_one + doors(n + 1, n + 3) + lord_one, true,
         doors(1, n - 1) + lord_two + doors(n + 1, n + 3) + lord_one},
        {"a new door after n records", doors(1, n), false,
         doors(1, n) + lord_one},
        {"the door as a partial record after n records",
         doors(1, n) + lord_tail, true, doors(1, n) + lord_one},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", n = " << n);
      put_file("GAME.DAT", c.before);
      expect_quiet_end(marl({"lord"}), c.found ? shown + shown : shown);
      const std::string after = bytes_of("GAME.DAT");
      EXPECT_EQ(after.size(), c.after.size());
      EXPECT_TRUE(after == c.after) << "the register differs";
    }
  }
}

}  // namespace
}  // namespace marl_e2e
