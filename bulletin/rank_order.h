// The order the ranking puts its entries in: largest key first, by the
// quicksort whose pivot is drawn from random_fraction, so equal keys come out
// in the same order in every run over the same list.
//
// The quicksort, on entries lo..hi: a range of two is exchanged when its
// first key is the smaller; in a larger range the pivot place is
// lo + floor(random_fraction() * (hi - lo + 1)), exchanged with hi; each pass
// restarts both scans from the ends (the front one over keys >= pivot, the
// back one over keys <= pivot) and exchanges where they stop, until they
// meet; the pivot goes to the meeting place; then the smaller part is sorted
// before the larger one. This file finds that order draw for draw, without
// the rescans and without the quadratic time it would take on many equal
// keys, and nests no deeper than log2(n) + 1 calls.
#pragma once

#include <cstdint>
#include <vector>

#include "base/number.h"

namespace marl {

// One place of the ranked order: the key that ends there and the place in
// the loaded list it comes from (its name's place).
struct RankedEntry {
  Real key;
  int32_t from;
};

// Entries lo..hi of keys (indexed from 1; keys[0] is never used) in ranked
// order: entry k of the result, lo <= k <= hi, is what ends at place k.
// Draws from random_fraction as the quicksort does.
std::vector<RankedEntry> ranked_order(const std::vector<Real>& keys, int32_t lo,
                                      int32_t hi);

}  // namespace marl
