#include "bulletin/rank_order.h"

#include <algorithm>
#include <utility>

#include "errors/errors.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0041;

// The step of the sort's statements: line 230 of the ranking.
constexpr StepLocation kSortStep{230, kSegment, 230 * 4};

// An entry while the sort runs: its key and where its name was. The names
// follow their keys once the order is known, so an exchange moves 16 bytes.
using SortEntries = std::vector<RankedEntry>;

void exchange(SortEntries& entries, int32_t a, int32_t b) {
  std::swap(entries[a], entries[b]);
}

// Ranges smaller than this are partitioned without looking at their bounds
// first: scanning them costs less than finding the bounds would.
constexpr int32_t kBoundedRange = 16;

// The least and greatest key of a range and how many entries hold each.
// With them a draw of either extreme is partitioned without scanning: every
// other key is on one side of the pivot, so the scans would run to the end.
struct KeyBounds {
  bool known = false;
  bool ordered = true;  // false when a key is not a number: no extremes
  Real least = 0;
  Real greatest = 0;
  int32_t least_count = 0;
  int32_t greatest_count = 0;

  bool usable() const { return known && ordered; }
};

KeyBounds bounds_of(const SortEntries& entries, int32_t lo, int32_t hi) {
  KeyBounds bounds;
  bounds.known = true;
  bounds.least = entries[lo].key;
  bounds.greatest = entries[lo].key;
  for (int32_t k = lo; k <= hi; ++k) {
    const Real x = entries[k].key;
    if (x != x) {
      bounds.ordered = false;
      return bounds;
    }
    bounds.least = x < bounds.least ? x : bounds.least;
    bounds.greatest = x > bounds.greatest ? x : bounds.greatest;
  }
  for (int32_t k = lo; k <= hi; ++k) {
    bounds.least_count += entries[k].key == bounds.least;
    bounds.greatest_count += entries[k].key == bounds.greatest;
  }
  return bounds;
}

// One entry less of an extreme key; the bounds are found again once the last
// entry holding it has left the range.
void lose_extremes(KeyBounds& bounds, int32_t least, int32_t greatest) {
  bounds.least_count -= least;
  bounds.greatest_count -= greatest;
  if (bounds.least_count <= 0 || bounds.greatest_count <= 0) {
    bounds.known = false;
  }
}

// The partition of lo..hi around the pivot at hi; returns the pivot's place.
// Each pass restarts both scans from the ends. Every entry a scan has passed
// keeps its side of the pivot after an exchange, so the restarted scans stop
// where the running ones would: resuming them gives the same partition
// without rescanning.
int32_t partition(SortEntries& e, int32_t lo, int32_t hi, Real pivot) {
  int32_t i = lo;
  int32_t j = hi;
  do {
    while (i < j && e[i].key >= pivot) ++i;
    while (j > i && e[j].key <= pivot) --j;
    if (i < j) exchange(e, i, j);
  } while (i < j);
  exchange(e, i, hi);
  return i;
}

// quick_sort with what is known of the range's keys. It makes the same
// draws and the same exchanges, in the same order, as the sort whose scans
// always run to their end; the bounds only skip scans whose end is known.
// That matters with many equal keys: a draw of the least key moves nothing
// and leaves all the other entries in one part, and a board has thousands of
// doors used once.
void sort_range(SortEntries& e, int32_t lo, int32_t hi, KeyBounds bounds) {
  step(kSortStep);
  while (lo < hi) {
    if (hi - lo == 1) {
      if (e[lo].key < e[hi].key) exchange(e, lo, hi);
      return;
    }
    Real span = add(subtract(hi, lo), 1);
    int32_t p =
        nearest_int32(add(lo, floor_value(multiply(random_fraction(), span))));
    exchange(e, hi, p);
    Real pivot = e[hi].key;
    if (!bounds.known && hi - lo + 1 >= kBoundedRange) {
      bounds = bounds_of(e, lo, hi);
    }
    // The least key: the scan from the front runs up to the pivot, which
    // stays where it is, and the rest of the range is sorted next.
    if (bounds.usable() && pivot == bounds.least) {
      lose_extremes(bounds, 1, pivot == bounds.greatest ? 1 : 0);
      hi = hi - 1;
      continue;
    }
    int32_t i;
    KeyBounds front;  // of lo..i-1
    KeyBounds back;   // of i+1..hi
    if (bounds.usable() && pivot == bounds.greatest) {
      // The greatest key: the scan from the front stops at the first smaller
      // key, which some entry holds, and the one from the back runs down to
      // it. The front part holds the pivot's key only.
      i = lo;
      while (e[i].key >= pivot) ++i;
      exchange(e, i, hi);
      front = {true, true, pivot, pivot, i - lo, i - lo};
      back = bounds;
      lose_extremes(back, 0, i - lo + 1);
    } else {
      i = partition(e, lo, hi, pivot);
    }
    // Nested calls go into the smaller part only; the larger one is sorted
    // by this call, so the depth stays within log2(n) + 1.
    if (i - lo < hi - i) {
      sort_range(e, lo, i - 1, front);
      step(kSortStep);
      lo = i + 1;
      bounds = back;
    } else {
      sort_range(e, i + 1, hi, back);
      step(kSortStep);
      hi = i - 1;
      bounds = front;
    }
  }
}

}  // namespace

std::vector<RankedEntry> ranked_order(const std::vector<Real>& keys, int32_t lo,
                                      int32_t hi) {
  SortEntries entries(static_cast<std::size_t>(std::max(lo, hi)) + 1);
  for (int32_t k = lo; k <= hi; ++k) entries[k] = {keys[k], k};
  sort_range(entries, lo, hi, KeyBounds{});
  return entries;
}

}  // namespace marl
