// Ranking: the register is exported to the unsorted list scores.fmt, loaded
// into two tables, sorted by count (highest first) and written to the ranked
// list scores.blt.
//
// Each line of both lists is a door's 25-byte name as stored followed at once
// by the text form of its count, so the count text starts in column 26:
//   "LORD" 21 x 20 " 12" CR LF
// The export reads one record past the end of the register, which gives one
// extra line: 25 zero bytes and " 0". Zero bytes are dropped when a line is
// read back, so that line loads as the name " 0" with the count 0 and, with
// counts of 1 or more, always ranks last. The unsorted list ends with one
// empty line.
#pragma once

#include <vector>

#include "base/number.h"
#include "base/text.h"

namespace marl {

inline constexpr char kUnsortedList[] = "scores.fmt";
inline constexpr char kRankedList[] = "scores.blt";

// The template through which the export writes a name and a count text.
inline constexpr char kListTemplate[] = "&&&&&&&&&&&&&&&&&&&&&&&&&##########";

// Reads game.dat, writes scores.fmt and scores.blt, closes what it opened.
void build_ranking();

// The ranking tables; entry 0 exists and is never used.
struct RankingTables {
  std::vector<Text> names;
  std::vector<Real> keys;
};

// Sorts entries lo..hi of the tables, largest key first. The pivot of every
// range of three or more entries is drawn with random_fraction, so the order
// of equal keys is the same in every run: the order of the quicksort whose
// scans restart from the ends on every pass, draw for draw, found without
// its rescans, and without the quadratic time it takes on many equal keys.
void quick_sort(RankingTables& tables, int32_t lo, int32_t hi);

// The count text of a list line: everything from column 26 on.
Text count_text_of(const Text& line);

}  // namespace marl
