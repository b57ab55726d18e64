/*
 * Checks the ranking through its results, in two groups of tests. The BuildRanking tests put a
 * register into a scratch directory, run build_ranking and compare the bytes of the lists with
 * expected texts written out here. Most RankRegister tests state no expected list: they rank the
 * same register bytes once through the files and once in memory and require equal results, so they
 * lean on the first group for what a correct list is. The random state is reset ahead of the runs,
 * so that a result does not depend on what ran before.
 */
#include "bulletin/ranking.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "base/number.h"
#include "base/test_support.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"

namespace marl {
namespace {

// build_ranking in a scratch directory.
class BuildRanking : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // Gives each test the same starting random state, whichever tests ran before it in the
    // process.
    reset_random();
  }

  // Lays the records end to end in the order given, with nothing before or between them. set_name
  // fills a short name up with blanks, which is why the expected lists show "LORD" followed by 21
  // of them.
  void write_register(const std::vector<std::pair<Text, Real>>& doors) {
    std::string bytes;
    for (const auto& [name, count] : doors) {
      DoorRecord record;
      record.set_name(name);
      record.set_count(count);
      bytes.append(record.bytes.begin(), record.bytes.end());
    }
    put_file("GAME.DAT", bytes);
  }
};

// Built from a length and a byte, because a plain literal would end at its first zero byte.
const std::string kZeros25(25, '\0');

// The extra line looks different in the two lists. Unsorted it is 25 zero bytes and " 0"; once
// read back without the zero bytes its name is " 0", and the count text " 0" after that name gives
// " 0 0".
TEST_F(BuildRanking, TwoDoorsGiveThreeRankedLines) {
  write_register({{"LORD", 5}, {"BRE", 9}});
  build_ranking();
  EXPECT_EQ(file_bytes("SCORES.FMT"),
            "LORD" + std::string(21, ' ') + " 5\r\n" + "BRE" +
                std::string(22, ' ') + " 9\r\n" + kZeros25 + " 0\r\n" + "\r\n");
  EXPECT_EQ(file_bytes("SCORES.BLT"), "BRE" + std::string(22, ' ') + " 9\r\n" +
                                          "LORD" + std::string(21, ' ') +
                                          " 5\r\n" + " 0 0\r\n");
}

// No register is put in place first, so this also fixes that build_ranking leaves an empty
// GAME.DAT behind. Opening with open_existing_register does not do that (see
// MissingRegisterIsNotMade).
TEST_F(BuildRanking, EmptyRegisterGivesTheExtraLineOnly) {
  build_ranking();
  EXPECT_EQ(file_bytes("GAME.DAT"), "");
  EXPECT_EQ(file_bytes("SCORES.FMT"), kZeros25 + " 0\r\n\r\n");
  EXPECT_EQ(file_bytes("SCORES.BLT"), " 0 0\r\n");
}

// The counts differ in their number of digits to tell ranking by value from ranking by text:
// compared as text, 999 would come before 12345 and 1234.
TEST_F(BuildRanking, CountsOfThousandsRankByTheirWholeValue) {
  write_register({{"SMALL", 999}, {"BIG", 12345}, {"MID", 1234}});
  build_ranking();
  EXPECT_EQ(file_bytes("SCORES.BLT"),
            "BIG" + std::string(22, ' ') + " 12345\r\n" + "MID" +
                std::string(22, ' ') + " 1234\r\n" + "SMALL" +
                std::string(20, ' ') + " 999\r\n" + " 0 0\r\n");
}

// The export's extra line (count 0) is the ranked list's last line, also
// when counts of 0 or less rank with or below it: the doors keep their
// ranked order before it, and the bulletin's last row left out is it.
TEST_F(BuildRanking, ExtraLineIsLastWhereverItsCountRanks) {
  // ranked leaves out the extra line, which the check in the loop adds. A minus sign takes the
  // place of the leading blank, so the count text is "-4" beside " 1" and still starts in column
  // 26.
  struct Case {
    const char* what;
    std::vector<std::pair<Text, Real>> doors;
    std::string ranked;
  } cases[] = {
      {"below 0", {{"NEG", -4}}, "NEG" + std::string(22, ' ') + "-4\r\n"},
      {"0 and below beside 1",
       {{"NEG", -4}, {"ZERO", 0}, {"ONE", 1}},
       "ONE" + std::string(22, ' ') + " 1\r\n" + "ZERO" + std::string(21, ' ') +
           " 0\r\n" + "NEG" + std::string(22, ' ') + "-4\r\n"},
      {"all 0",
       {{"A", 0}, {"B", 0}, {"C", 0}},
       "A" + std::string(24, ' ') + " 0\r\n" + "B" + std::string(24, ' ') +
           " 0\r\n" + "C" + std::string(24, ' ') + " 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp ran once for the whole test, so each further case needs its own reset to start from
    // the same state as the first.
    reset_random();
    write_register(c.doors);
    build_ranking();
    EXPECT_EQ(file_bytes("SCORES.BLT"), c.ranked + " 0 0\r\n");
  }
}

TEST_F(BuildRanking, ListLeftByAnInterruptedRunIsNotRankedAgain) {
  // A complete old list, closing empty line included. Its count 7 would rank above LORD's 2, so a
  // leftover line would show at the top of the result.
  put_file("SCORES.FMT",
           "OLD" + std::string(22, ' ') + " 7\r\n" + kZeros25 + " 0\r\n\r\n");
  write_register({{"LORD", 2}});
  build_ranking();
  EXPECT_EQ(file_bytes("SCORES.BLT"),
            "LORD" + std::string(21, ' ') + " 2\r\n" + " 0 0\r\n");
}

// The lists go whatever the case of their names; one that is not there, or
// that cannot be removed (a directory in its place), is left quietly, and
// nothing else is touched.
TEST_F(BuildRanking, ListsAreRemovedWhateverTheirCase) {
  write_register({{"LORD", 2}});
  build_ranking();
  remove_lists();
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
  // The second call finds no lists at all and must neither fail nor touch the register.
  remove_lists();
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});

  put_file("scores.fmt", "x");
  put_file("Scores.Blt", "x");
  remove_lists();
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});

  std::filesystem::create_directory(scratch_ / "SCORES.FMT");
  // The inner directory makes the outer one non-empty, so an ordinary remove fails on it.
  // SCORES.BLT must still go, which shows that failing on one list does not stop the removal of
  // the other.
  std::filesystem::create_directory(scratch_ / "SCORES.FMT" / "in");
  put_file("SCORES.BLT", "x");
  remove_lists();
  EXPECT_EQ(entries(), (std::set<std::string>{"GAME.DAT", "SCORES.FMT"}));
}

TEST_F(BuildRanking, MoreThanTwoHundredDoors) {
  std::vector<std::pair<Text, Real>> doors;
  // Counts rise with the place in the register, so the ranked list is the register's exact reverse
  // and D450 must come first.
  for (int i = 1; i <= 450; ++i) {
    doors.push_back({std::string("D").append(std::to_string(i)), i});
  }
  write_register(doors);
  build_ranking();
  std::string ranked = file_bytes("SCORES.BLT");
  // The first line is 31 bytes: 25 for the name, 4 for " 450" and 2 for CR LF. The last is 6
  // bytes, and 450 doors with the extra line give 451 line ends.
  EXPECT_EQ(ranked.substr(0, 31), "D450" + std::string(21, ' ') + " 450\r\n");
  EXPECT_EQ(ranked.substr(ranked.size() - 6), " 0 0\r\n");
  EXPECT_EQ(std::count(ranked.begin(), ranked.end(), '\n'), 451);
}

TEST_F(BuildRanking, UnreadableRegisterFailsWithoutALabel) {
  // A directory under the register's name cannot be opened as a file, which brings about the
  // failure without relying on file permissions.
  std::filesystem::create_directory("GAME.DAT");
  try {
    build_ranking();
    // Reached when build_ranking returns normally; without it the test would pass although nothing
    // was thrown.
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 75);
    EXPECT_EQ(error.where.label, 0);
  }
}

// The export made in memory (rank_register) reads back as the one written to
// scores.fmt does: the ranking gives the ranked list that build_ranking
// writes, byte for byte once written the same way, on registers sound and
// damaged.
class RankRegister : public BuildRanking {
 protected:
  // The ranked list build_ranking writes for bytes as the register.
  std::string ranked_on_disk(const std::string& bytes) {
    // Overwrites the register left by an earlier call, so the two helpers can be called in either
    // order.
    put_file("GAME.DAT", bytes);
    reset_random();
    build_ranking();
    return file_bytes("SCORES.BLT");
  }

  // rank_register's lines written as the ranked list's.
  std::string ranked_in_memory(const std::string& bytes) {
    put_file("GAME.DAT", bytes);
    reset_random();
    RecordFile file = open_existing_register();
    // An EXPECT rather than an ASSERT, because an ASSERT returns without a value and this function
    // returns a string.
    EXPECT_TRUE(file.is_open());
    const Ranking ranking = rank_register(file);
    // The file is closed before the names are taken out: the ranking holds its own copy of the
    // names and keys and must not need the register any more.
    file.close();
    std::string ranked;
    Text name;
    for (std::size_t line = 0; line < ranking.lines(); ++line) {
      ranking.name(line, name);
      // No padding is added here. The blanks after a name are part of what the ranking gives back,
      // and the extra line's short name must stay short to match the file.
      ranked += name + number_text(ranking.key(line)) + "\r\n";
    }
    return ranked;
  }
};

std::string record_bytes(const std::string& name, Real count) {
  DoorRecord record;
  record.set_name(name);
  record.set_count(count);
  return std::string(record.bytes.begin(), record.bytes.end());
}

// A record's 33 bytes given raw: name bytes (not padded) and count bits.
std::string raw_record(const std::string& name, uint64_t count_bits) {
  // Goes round DoorRecord so that a name can hold any bytes; what is missing up to 25 is filled
  // with zero bytes, not blanks. The count is given as the bits of a double, low byte first:
  // 0x4014000000000000 is 5.0 and is stored as six zero bytes, 0x14, 0x40.
  std::string bytes = name;
  bytes.resize(25, '\0');
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(count_bits >> (8 * i));
  return bytes;
}

TEST_F(RankRegister, SameAsTheRankedListOnDisk) {
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  const Real inf = std::numeric_limits<Real>::infinity();
  std::string equal_counts;
  for (int i = 0; i < 40; ++i) {
    // Counts run 1, 2, 3, 1, 2, 3, so 40 doors share three counts and the order among equals has
    // to agree between the two paths.
    equal_counts += record_bytes("D" + std::to_string(i), 1 + i % 3);
  }
  // Literals with a zero byte inside are given an explicit length, or they would be cut there.
  // "\x1a" stands apart from "BAD" because B, A and D are hex digits and would be read as part of
  // the escape.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"two doors", record_bytes("LORD", 5) + record_bytes("BRE", 9)},
      {"equal counts", equal_counts},
      {"a 25-byte name and code page 437",
       record_bytes("LEGEND OF THE RED DRAGON2", 3) +
           record_bytes("\x90LITE", 3) + record_bytes("X", 3)},
      {"counts whose text rounds", record_bytes("A", 12345678901234567.0) +
                                       record_bytes("B", 1.0 / 3) +
                                       record_bytes("C", 12345678901234568.0)},
      {"negative and zero counts", record_bytes("NEG", -4) +
                                       record_bytes("ZERO", 0) +
                                       record_bytes("ONE", 1)},
      {"not a number and infinity",
       record_bytes("NAN", nan) + record_bytes("INF", inf) +
           record_bytes("MINF", -inf) + record_bytes("TWO", 2)},
      {"a partial last record",
       record_bytes("LORD", 4) + std::string("PARTIAL\x20\x20\x20", 10)},
      {"a partial record in its count",
       record_bytes("LORD", 4) + record_bytes("HALF", 7).substr(0, 29)},
      {"a record of zero bytes", record_bytes("LORD", 4) +
                                     std::string(33, '\0') +
                                     record_bytes("BRE", 2)},
      {"zero bytes inside a name",
       raw_record(std::string("AB\0CD", 5), 0x4014000000000000) +
           record_bytes("LORD", 4)},
      {"line ends inside names",
       raw_record("A\r\nB", 0x4000000000000000) +
           raw_record("C\n\rD", 0x4008000000000000) +
           raw_record("\r\nE", 0x3ff0000000000000) +
           raw_record("F\r", 0x4010000000000000) +
           raw_record(std::string("G\n", 2) + std::string(23, ' '),
                      0x4014000000000000) +
           record_bytes("LORD", 6)},
      {"an end-of-text byte early", record_bytes("LORD", 4) +
                                        raw_record("\x1a"
                                                   "BAD",
                                                   0x4000000000000000) +
                                        record_bytes("BRE", 9)},
      {"an end-of-text byte in the last 128 bytes",
       record_bytes("LORD", 4) + record_bytes("BRE", 9) +
           raw_record("X\x1aY", 0x4000000000000000) + record_bytes("Z", 3)},
      {"an end-of-text byte in the first record",
       raw_record("\x1a", 0x4000000000000000) + record_bytes("LORD", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ranked_in_memory(c.bytes), ranked_on_disk(c.bytes));
  }
}

// Registers whose export is longer than the blocks it is made and read back
// in (64 KiB, the last 128 bytes held back for the closing empty line): line
// ends and end-of-text bytes on either side of a block's end, and in the
// list's last 128 bytes.
TEST_F(RankRegister, SameAsTheRankedListOnDiskAcrossBlocks) {
  // A fixed seed, so a failing register comes back on the next run. The lambda draws from this one
  // generator, so the order of the calls to doors decides the counts.
  std::mt19937 random(21);
  const auto doors = [&](int records, int from) {
    std::string bytes;
    for (int r = 0; r < records; ++r) {
      bytes += record_bytes("D" + std::to_string(from + r), random() % 50);
    }
    return bytes;
  };
  std::string line_ends;
  for (int r = 0; r < 6000; ++r) {
    // Every seventh name holds CR LF, a lone CR and a lone LF, so one record spreads over several
    // lines of the list and the line ends fall at shifting distances from a block's end.
    line_ends += r % 7 == 0 ? raw_record("A\r\nB\rC\n" + std::to_string(r),
                                         0x4000000000000000)
                            : record_bytes("E" + std::to_string(r), r % 13);
  }
  const std::string end_of_text = raw_record("X\x1aY", 0x4000000000000000);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"many doors", doors(9000, 0)},
      {"line ends in names throughout", line_ends},
      {"an end-of-text byte in the last record", doors(5000, 0) + end_of_text},
      {"an end-of-text byte before the last 128 bytes",
       doors(5000, 0) + end_of_text + doors(4, 5000)},
      {"an end-of-text byte near the first block's end",
       doors(2180, 0) + end_of_text + doors(3000, 2180)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ranked_in_memory(c.bytes), ranked_on_disk(c.bytes));
  }
  // An end-of-text byte in the list's last 128 bytes, the list ending at
  // every place around the first block's end.
  for (int at = 2150; at < 2250; ++at) {
    SCOPED_TRACE(at);
    const std::string bytes = doors(at, 0) + end_of_text + doors(2, at);
    ASSERT_EQ(ranked_in_memory(bytes), ranked_on_disk(bytes));
  }
}

// Registers of random bytes, with the bytes that text files treat apart
// made common.
TEST_F(RankRegister, SameAsTheRankedListOnDiskForRandomBytes) {
  std::mt19937 random(77);
  const char kSpecial[] = {'\0', '\r', '\n', '\x1a', ' ', '5'};
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    // Between 0 and 11 records, so empty registers are among the rounds.
    const int records = static_cast<int>(random() % 12);
    for (int r = 0; r < records; ++r) {
      std::string name;
      for (int i = 0; i < 25; ++i) {
        name += random() % 3 == 0 ? kSpecial[random() % 6]
                                  : static_cast<char>('A' + random() % 26);
      }
      // A quarter of the counts are arbitrary bits, which may be negative, tiny or not a number.
      // The others are whole numbers from 0 to 19, so ties and zeros are common.
      uint64_t bits = random() % 4 == 0
                          ? (uint64_t{random()} << 32 | random())
                          : std::bit_cast<uint64_t>(Real(random() % 20));
      // Counts beyond the largest double are refused the same way by both.
      if (std::fabs(std::bit_cast<Real>(bits)) > 1e300) bits = 0;
      bytes += raw_record(name, bits);
    }
    if (!bytes.empty() && random() % 4 == 0) {
      // Cuts 0 to 32 bytes, less than one record of 33, so at most the last record becomes partial
      // and the size cannot drop below zero.
      bytes.resize(bytes.size() - random() % 33);
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_EQ(ranked_in_memory(bytes), ranked_on_disk(bytes));
  }
}

TEST_F(RankRegister, CountTooLargeToReadBackFailsLikeTheCompile) {
  // The largest finite double: it fits in a record, but reading its text back must raise kOverflow
  // on both paths.
  const std::string bytes = record_bytes("HUGE", 1.7976931348623157e308);
  put_file("GAME.DAT", bytes);
  RecordFile file = open_existing_register();
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(error_of([&] { rank_register(file); }), kOverflow);
  file.close();
  reset_random();
  EXPECT_EQ(error_of([] { build_ranking(); }), kOverflow);
}

TEST_F(RankRegister, MissingRegisterIsNotMade) {
  EXPECT_FALSE(open_existing_register().is_open());
  // Both spellings are checked, since on a case-sensitive file system either could have been
  // created without the other.
  EXPECT_FALSE(std::filesystem::exists("GAME.DAT"));
  EXPECT_FALSE(std::filesystem::exists("game.dat"));
}

}  // namespace
}  // namespace marl
