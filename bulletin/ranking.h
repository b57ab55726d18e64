// Ranking: the register is exported to the unsorted list scores.fmt, loaded
// into a Ranking, sorted by count (highest first) and written to the ranked
// list scores.blt. --list and --json rank the same export, made in memory,
// with the same Ranking (rank_register).
//
// Each line of both lists is a door's 25-byte name as stored followed at once
// by the text form of its count, so the count text starts in column 26:
//   "LORD" 21 x 20 " 12" CR LF
// The export reads one record past the end of the register, which gives one
// extra line: 25 zero bytes and " 0". Zero bytes are dropped when a line is
// read back, so that line loads as the name " 0" with the count 0. It is
// the last line of the ranked list, where the bulletin leaves it out: with
// counts of 1 or more it sorts there, and when a count of 0 or less sorts
// below it, it is moved there from its sorted place. The unsorted list ends
// with one empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/number.h"
#include "base/record_file.h"
#include "base/text.h"
#include "bulletin/rank_order.h"

namespace marl {

inline constexpr char kUnsortedList[] = "scores.fmt";
inline constexpr char kRankedList[] = "scores.blt";

// The template through which the export writes a name and a count text.
inline constexpr char kListTemplate[] = "&&&&&&&&&&&&&&&&&&&&&&&&&##########";

// Reads game.dat, writes scores.fmt and scores.blt, closes what it opened.
void build_ranking();

// Removes the two lists, found by their names whatever their case. One that
// is not there, or that cannot be removed, is left without a word: nothing
// is lost, and the next compile makes it afresh.
void remove_lists();

// The ranking of the unsorted list's lines, the one COMPILE writes as the
// ranked list and --list and --json show: each line's name (its first 25
// bytes, as the list gave it back) and its key (the count read back from its
// count text), in ranked_order's order (rank_order.h), with the export's
// extra line last.
//
// Held compactly: a slot of 26 bytes for each line's name, and the ranked
// order (a key and a place, 16 bytes), so about 1.5 times the register's
// size for a register whose names hold no line end.
class Ranking {
 public:
  // Room for this many lines, taken once: a growing table would hold its
  // old and its new room at once.
  explicit Ranking(std::size_t lines);

  // The lines in the list's order: the name of the next line, then its key.
  void add_name(const Text& line);
  void add_key(Real key);
  void add(const Text& line);  // both

  // Ranks the first n lines added (the list's non-empty lines, as many as
  // the list holds); the keys are let go.
  void rank(int32_t n);

  // Ranked lines, the export's extra line included (last).
  std::size_t lines() const { return lines_; }
  // The count that line (from 0) was ranked by.
  Real key(std::size_t line) const { return order_[line + 1].key; }
  // Its name as the unsorted list gave it back, at most 25 bytes.
  void name(std::size_t line, Text& name) const;
  // The same at the end of to.
  void append_name(std::size_t line, Text& to) const;
  // Asks for the name of line ahead of its use: the names are visited in
  // ranked order, at random in memory.
  void fetch(std::size_t line) const;

 private:
  std::string names_;               // kNameLength bytes for each line added
  std::vector<uint8_t> lengths_;    // how many of them are the name's
  std::vector<Real> keys_;          // from 1: key k is line k - 1's
  std::vector<RankedEntry> order_;  // from 1: entry k is ranked line k - 1
  std::size_t lines_ = 0;
};

// The ranking that build_ranking would write for the register open as
// file, worked out in memory: the same export, read back by the rules of
// a text file (made and read back a block at a time, never all at once);
// no file is written. Reads the register from its first record, under
// whatever lock the caller holds.
Ranking rank_register(RecordFile& file);

// The count text of a list line: everything from column 26 on.
Text count_text_of(const Text& line);

}  // namespace marl
