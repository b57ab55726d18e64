// Micro-benchmarks of the steps a compile run repeats for every door: the
// text form of a count and its reading back, reading a list line, and the
// ranking's sort on the kinds of key lists a board has.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "base/text_file.h"
#include "bulletin/rank_order.h"

namespace marl {
namespace {

// A small generator of its own, so that the lists do not depend on the
// library's and the sort's own generator starts afresh for every sort.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // In (0, 1].
  double fraction() { return (next() + 1.0) / 2147483648.0; }

 private:
  uint64_t state_;
};

// Counts as a board has them: about half the doors used once, a few used
// thousands of times.
Real board_count(Lcg& random) {
  return std::min(std::floor(1 / random.fraction()), 20000.0);
}

void BM_NumberText(benchmark::State& state, Real x) {
  for (auto _ : state) benchmark::DoNotOptimize(number_text(x));
}
BENCHMARK_CAPTURE(BM_NumberText, count_1, 1.0);
BENCHMARK_CAPTURE(BM_NumberText, count_12345, 12345.0);
BENCHMARK_CAPTURE(BM_NumberText, fraction, 2.5);
BENCHMARK_CAPTURE(BM_NumberText, exponent, 1e20);

void BM_TextNumber(benchmark::State& state, const char* text) {
  const Text t = text;
  for (auto _ : state) benchmark::DoNotOptimize(text_number(t));
}
BENCHMARK_CAPTURE(BM_TextNumber, count_1, " 1");
BENCHMARK_CAPTURE(BM_TextNumber, count_12345, " 12345");
BENCHMARK_CAPTURE(BM_TextNumber, fraction, " 2.5");
BENCHMARK_CAPTURE(BM_TextNumber, exponent, " 1D+20");

// A scratch directory that is the current one while it lives.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marl-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Lines per second of reading a ranked list back: a 25-byte name and a count
// text per line, as the compile run reads it three times.
void BM_ReadLine(benchmark::State& state) {
  ScratchDirectory scratch;
  const int64_t lines = state.range(0);
  {
    Lcg random(1);
    std::ofstream out("SCORES.BLT", std::ios::binary);
    for (int64_t i = 1; i <= lines; ++i) {
      out << fixed_text("DOOR" + std::to_string(i), 25)
          << number_text(board_count(random)) << "\r\n";
    }
  }
  for (auto _ : state) {
    TextReader file = TextReader::open("scores.blt");
    while (!file.at_end()) benchmark::DoNotOptimize(file.read_line());
    file.close();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ReadLine)->Arg(10000)->Unit(benchmark::kMillisecond);

enum class Keys { board, distinct, all_equal, sorted, reversed };

std::vector<Real> keys_of(Keys kind, int n) {
  Lcg random(static_cast<uint64_t>(n));
  std::vector<Real> keys;
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case Keys::board:
        keys.push_back(board_count(random));
        break;
      case Keys::distinct:
        keys.push_back(random.next());
        break;
      case Keys::all_equal:
        keys.push_back(1);
        break;
      case Keys::sorted:
        keys.push_back(n - i);
        break;
      case Keys::reversed:
        keys.push_back(i);
        break;
    }
  }
  return keys;
}

// One ranking of n entries, as build_ranking orders them.
void BM_QuickSort(benchmark::State& state, Keys kind) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Real> keys = {0};
  for (Real key : keys_of(kind, n)) keys.push_back(key);
  for (auto _ : state) {
    state.PauseTiming();
    reset_random();
    state.ResumeTiming();
    std::vector<RankedEntry> order = ranked_order(keys, 1, n);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_QuickSort, board, Keys::board)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuickSort, distinct, Keys::distinct)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuickSort, all_equal, Keys::all_equal)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuickSort, sorted, Keys::sorted)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuickSort, reversed, Keys::reversed)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marl

BENCHMARK_MAIN();
