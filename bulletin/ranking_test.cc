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
#include <string>
#include <utility>

#include "base/file_table.h"
#include "base/number.h"
#include "base/test_support.h"
#include "register/door_record.h"
#include "run/errors.h"

namespace marl {
namespace {

// build_ranking in a scratch directory.
class BuildRanking : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    reset_random();
  }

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

const std::string kZeros25(25, '\0');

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

TEST_F(BuildRanking, EmptyRegisterGivesTheExtraLineOnly) {
  build_ranking();
  EXPECT_EQ(file_bytes("GAME.DAT"), "");
  EXPECT_EQ(file_bytes("SCORES.FMT"), kZeros25 + " 0\r\n\r\n");
  EXPECT_EQ(file_bytes("SCORES.BLT"), " 0 0\r\n");
}

TEST_F(BuildRanking, CountsOfThousandsRankByTheirWholeValue) {
  write_register({{"SMALL", 999}, {"BIG", 12345}, {"MID", 1234}});
  build_ranking();
  EXPECT_EQ(file_bytes("SCORES.BLT"),
            "BIG" + std::string(22, ' ') + " 12345\r\n" + "MID" +
                std::string(22, ' ') + " 1234\r\n" + "SMALL" +
                std::string(20, ' ') + " 999\r\n" + " 0 0\r\n");
}

TEST_F(BuildRanking, ListLeftByAnInterruptedRunIsNotRankedAgain) {
  put_file("SCORES.FMT",
           "OLD" + std::string(22, ' ') + " 7\r\n" + kZeros25 + " 0\r\n\r\n");
  write_register({{"LORD", 2}});
  build_ranking();
  EXPECT_EQ(file_bytes("SCORES.BLT"),
            "LORD" + std::string(21, ' ') + " 2\r\n" + " 0 0\r\n");
}

TEST_F(BuildRanking, MoreThanTwoHundredDoors) {
  std::vector<std::pair<Text, Real>> doors;
  for (int i = 1; i <= 450; ++i) {
    doors.push_back({std::string("D").append(std::to_string(i)), i});
  }
  write_register(doors);
  build_ranking();
  std::string ranked = file_bytes("SCORES.BLT");
  EXPECT_EQ(ranked.substr(0, 31), "D450" + std::string(21, ' ') + " 450\r\n");
  EXPECT_EQ(ranked.substr(ranked.size() - 6), " 0 0\r\n");
  EXPECT_EQ(std::count(ranked.begin(), ranked.end(), '\n'), 451);
}

TEST_F(BuildRanking, UnreadableRegisterFailsWithoutALabel) {
  std::filesystem::create_directory("GAME.DAT");
  try {
    build_ranking();
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 75);
    EXPECT_EQ(error.where.label, 0);
  }
}

}  // namespace
}  // namespace marl
