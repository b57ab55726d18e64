#include "bulletin/rank_order.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/number.h"
#include "base/text.h"

namespace marl {
namespace {

// Entries as the ranking holds them: a name and a key per place, from 1.
struct RankingTables {
  std::vector<Text> names;
  std::vector<Real> keys;
};

// The tables in the order ranked_order gives for entries lo..hi.
void quick_sort(RankingTables& tables, int32_t lo, int32_t hi) {
  const std::vector<RankedEntry> order = ranked_order(tables.keys, lo, hi);
  const RankingTables loaded = tables;
  for (int32_t k = lo; k <= hi; ++k) {
    tables.keys[k] = order[k].key;
    tables.names[k] = loaded.names[order[k].from];
  }
}

RankingTables tables_of(const std::vector<Real>& keys) {
  RankingTables tables;
  tables.names.push_back("");
  tables.keys.push_back(0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    tables.names.push_back(std::string("E").append(std::to_string(i + 1)));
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

TEST(RankedOrder, ThreeDoorsWithTheFirstDraw) {
  reset_random();
  RankingTables tables = tables_of({5, 9, 7});
  quick_sort(tables, 1, 3);
  EXPECT_EQ(tables.keys, (std::vector<Real>{0, 9, 7, 5}));
  EXPECT_EQ(tables.names, (std::vector<Text>{"", "E2", "E3", "E1"}));
  // One range of three drew once: the next draw is the generator's second.
  EXPECT_EQ(random_fraction(), 0.5334240198135376);
}

TEST(RankedOrder, TwoEntriesDrawNothing) {
  reset_random();
  RankingTables tables = tables_of({1, 2});
  quick_sort(tables, 1, 2);
  EXPECT_EQ(tables.keys, (std::vector<Real>{0, 2, 1}));
  EXPECT_EQ(random_fraction(), 0.7055475115776062);
}

enum class KeyList {
  few_values,  // 1 to 12 values, many entries on each
  board,       // half the counts 1, a few in the thousands
  distinct,
  ranked,    // highest first already
  reversed,  // lowest first
  all_equal,
  rare_high,   // one value but for a few higher ones
  odd_values,  // zeros of both signs and infinities among them
};

std::vector<Real> key_list(KeyList kind, int n, std::mt19937& random) {
  std::vector<Real> keys;
  const int values = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < n; ++i) {
    const double u = (random() + 1.0) / 4294967296.0;  // (0, 1]
    switch (kind) {
      case KeyList::few_values:
        keys.push_back(static_cast<Real>(random() % values));
        break;
      case KeyList::board:
        keys.push_back(std::min(std::floor(1 / u), 5000.0));
        break;
      case KeyList::distinct:
        keys.push_back(random());
        break;
      case KeyList::ranked:
        keys.push_back(n - i);
        break;
      case KeyList::reversed:
        keys.push_back(i);
        break;
      case KeyList::all_equal:
        keys.push_back(7);
        break;
      case KeyList::rare_high:
        keys.push_back(random() % 50 == 0 ? 9 : 1);
        break;
      case KeyList::odd_values: {
        constexpr Real kOdd[] = {0.0, -0.0,
                                 std::numeric_limits<Real>::infinity(),
                                 -std::numeric_limits<Real>::infinity()};
        const uint32_t pick = random() % 12;
        keys.push_back(pick < 4 ? kOdd[pick] : pick % 3);
        break;
      }
    }
  }
  return keys;
}

std::vector<uint64_t> bits_of(const std::vector<Real>& keys) {
  std::vector<uint64_t> bits;
  for (Real key : keys) bits.push_back(std::bit_cast<uint64_t>(key));
  return bits;
}

// The sort's result is the one order that the step-by-step sort gives for
// the same draws, equal keys included: every list kind, sizes around the
// points where the sort changes its way of working, whole lists and parts,
// and generator states other than the first.
TEST(RankedOrder, SameOrderAsTheStepByStepSort) {
  const KeyList kinds[] = {KeyList::few_values, KeyList::board,
                           KeyList::distinct,   KeyList::ranked,
                           KeyList::reversed,   KeyList::all_equal,
                           KeyList::rare_high,  KeyList::odd_values};
  const int sizes[] = {1,  2,  3,  4,  5,   7,   15,   16,  17,
                       18, 31, 64, 65, 300, 999, 2000, 4000};
  std::mt19937 random(20240611);
  for (KeyList kind : kinds) {
    for (int n : sizes) {
      for (int round = 0; round < (n < 100 ? 6 : 2); ++round) {
        const std::vector<Real> keys = key_list(kind, n, random);
        // Every third round sorts a part of the list only.
        const int lo = round % 3 == 2 ? 1 + static_cast<int>(random() % n) : 1;
        const int hi =
            round % 3 == 2 ? lo + static_cast<int>(random() % (n - lo + 1)) : n;
        const int skipped_draws = static_cast<int>(random() % 5);
        RankingTables expected = tables_of(keys);
        RankingTables actual = expected;
        reset_random();
        for (int d = 0; d < skipped_draws; ++d) random_fraction();
        literal_sort(expected, lo, hi);
        const Real expected_next = random_fraction();
        reset_random();
        for (int d = 0; d < skipped_draws; ++d) random_fraction();
        quick_sort(actual, lo, hi);
        SCOPED_TRACE(::testing::Message()
                     << "kind " << static_cast<int>(kind) << ", " << n
                     << " entries, " << lo << " to " << hi);
        ASSERT_EQ(actual.names, expected.names);
        ASSERT_EQ(bits_of(actual.keys), bits_of(expected.keys));
        // The same number of draws: a later sort would go on from here.
        ASSERT_EQ(random_fraction(), expected_next);
      }
    }
  }
}

TEST(RankedOrder, EqualKeysComeOutTheSameEveryRun) {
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

TEST(RankedOrder, ManyEqualKeysDoNotNestDeeply) {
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

}  // namespace
}  // namespace marl
