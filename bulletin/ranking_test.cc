#include "bulletin/ranking.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/file_table.h"
#include "base/number.h"
#include "base/test_support.h"
#include "register/door_record.h"
#include "run/errors.h"

namespace marl {
namespace {

RankingTables tables_of(const std::vector<Real>& keys) {
  RankingTables tables;
  tables.names.push_back("");
  tables.keys.push_back(0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    tables.names.push_back("E" + std::to_string(i + 1));
    tables.keys.push_back(keys[i]);
  }
  return tables;
}

// The sort step by step as the ranking describes it: both scans restart from
// the ends on every pass and both parts are sorted by nested calls, the
// smaller first.
void literal_sort(RankingTables& t, int lo, int hi) {
  auto swap_entries = [&t](int a, int b) {
    std::swap(t.names[a], t.names[b]);
    std::swap(t.keys[a], t.keys[b]);
  };
  if (!(lo < hi)) return;
  if (hi - lo == 1) {
    if (t.keys[lo] < t.keys[hi]) swap_entries(lo, hi);
    return;
  }
  int p = lo + static_cast<int>(floor_value(random_fraction() * (hi - lo + 1)));
  swap_entries(hi, p);
  Real pivot = t.keys[hi];
  int i;
  int j;
  do {
    i = lo;
    j = hi;
    while (i < j && t.keys[i] >= pivot) ++i;
    while (j > i && t.keys[j] <= pivot) --j;
    if (i < j) swap_entries(i, j);
  } while (!(i >= j));
  swap_entries(i, hi);
  if (i - lo < hi - i) {
    literal_sort(t, lo, i - 1);
    literal_sort(t, i + 1, hi);
  } else {
    literal_sort(t, i + 1, hi);
    literal_sort(t, lo, i - 1);
  }
}

TEST(QuickSort, ThreeDoorsWithTheFirstDraw) {
  reset_random();
  RankingTables tables = tables_of({5, 9, 7});
  quick_sort(tables, 1, 3);
  EXPECT_EQ(tables.keys, (std::vector<Real>{0, 9, 7, 5}));
  EXPECT_EQ(tables.names, (std::vector<Text>{"", "E2", "E3", "E1"}));
  // One range of three drew once: the next draw is the generator's second.
  EXPECT_EQ(random_fraction(), 0.5334240198135376);
}

TEST(QuickSort, TwoEntriesDrawNothing) {
  reset_random();
  RankingTables tables = tables_of({1, 2});
  quick_sort(tables, 1, 2);
  EXPECT_EQ(tables.keys, (std::vector<Real>{0, 2, 1}));
  EXPECT_EQ(random_fraction(), 0.7055475115776062);
}

TEST(QuickSort, SameOrderAsTheStepByStepSort) {
  std::srand(7);
  for (int round = 0; round < 200; ++round) {
    int n = 1 + std::rand() % 300;
    int distinct = 1 + std::rand() % 12;  // many equal keys
    std::vector<Real> keys;
    for (int i = 0; i < n; ++i) keys.push_back(std::rand() % distinct);
    RankingTables expected = tables_of(keys);
    RankingTables actual = expected;
    reset_random();
    literal_sort(expected, 1, n);
    reset_random();
    quick_sort(actual, 1, n);
    ASSERT_EQ(actual.names, expected.names) << "round " << round;
    ASSERT_EQ(actual.keys, expected.keys);
  }
}

TEST(QuickSort, EqualKeysComeOutTheSameEveryRun) {
  std::vector<Real> keys(1000, 3.0);
  reset_random();
  RankingTables first = tables_of(keys);
  quick_sort(first, 1, 1000);
  reset_random();
  RankingTables second = tables_of(keys);
  quick_sort(second, 1, 1000);
  EXPECT_EQ(first.names, second.names);
}

// Sorts on a thread with a small stack, which a nesting as deep as the
// number of entries would overflow.
void* sort_equal_keys(void* tables) {
  RankingTables& t = *static_cast<RankingTables*>(tables);
  quick_sort(t, 1, static_cast<int32_t>(t.keys.size()) - 1);
  return nullptr;
}

TEST(QuickSort, ManyEqualKeysDoNotNestDeeply) {
  // With one key everywhere every partition leaves all entries but one on
  // one side; nesting into that side would go a level deeper per entry.
  RankingTables tables = tables_of(std::vector<Real>(20000, 1.0));
  reset_random();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t sorter;
  ASSERT_EQ(pthread_create(&sorter, &attributes, sort_equal_keys, &tables), 0);
  pthread_join(sorter, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(tables.keys[20000], 1.0);
}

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
  for (int i = 1; i <= 450; ++i) doors.push_back({"D" + std::to_string(i), i});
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
