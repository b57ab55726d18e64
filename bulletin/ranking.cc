#include "bulletin/ranking.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/file_table.h"
#include "base/record_file.h"
#include "base/text_file.h"
#include "register/door_record.h"
#include "run/errors.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0041;

// File numbers of the ranking's phases.
constexpr int kExportRegister = 3;
constexpr int kExportList = 4;
constexpr int kClosingLine = 7;
constexpr int kCountingList = 5;
constexpr int kLoadList = 1;
constexpr int kRankedOut = 5;

// Register records fetched by one read of the export.
constexpr int32_t kExportBatch = 2048;

// The line labels of the ranking's statements.
void at_line(uint16_t label) { at_step(label, kSegment, label * 4); }

// An entry while the sort runs: its key and where its name was. The names
// follow their keys once the order is known, so an exchange moves 16 bytes.
struct SortEntry {
  Real key;
  int32_t name;
};
using SortEntries = std::vector<SortEntry>;

void exchange(SortEntries& entries, int32_t a, int32_t b) {
  std::swap(entries[a], entries[b]);
}

// Writes one line per record, and one more for the read past the end. A
// shared lock keeps a node that is counting from changing a record while it
// is read.
void export_register() {
  at_step(0, kSegment, 0x0010);
  open_record_file(kRegisterName, kExportRegister, kDoorRecordLength);
  // Made afresh: an unsorted list left behind by an interrupted run is not
  // ranked again, and a link planted in its place is not written through.
  // Made before the lock is taken, so that nothing waits while it is held.
  create_text_file(kUnsortedList, kExportList);
  lock_record_file(kExportRegister, RegisterLock::shared);
  // Under the lock nobody changes the register, so records are fetched many
  // at a time; the loop still stops at the first record read short.
  std::vector<uint8_t> block(kExportBatch * kDoorRecordLength);
  DoorRecord record;
  Real rec = 1;
  while (!at_end(kExportRegister)) {
    const int32_t read = read_records(kExportRegister, nearest_int32(rec),
                                      kExportBatch, block.data());
    for (int32_t i = 0; i < read; ++i) {
      std::copy_n(block.data() + i * kDoorRecordLength, kDoorRecordLength,
                  record.bytes.data());
      write_template_line(kExportList, kListTemplate,
                          {record.name(), number_text(record.count())});
      rec = add(rec, 1);
    }
  }
  close_file(kExportRegister);
  close_file(kExportList);
}

void append_empty_line() {
  at_step(0, kSegment, 0x0020);
  open_text_file(kUnsortedList, kClosingLine, TextMode::appending);
  write_line(kClosingLine, "");
  close_file(kClosingLine);
}

// The number of non-empty lines of the unsorted list.
Real count_entries() {
  at_step(0, kSegment, 0x0030);
  Real n = 0;
  open_text_file(kUnsortedList, kCountingList, TextMode::reading);
  Text line;
  while (!at_end(kCountingList)) {
    read_line(kCountingList, line);
    if (line.empty()) n = subtract(n, 1);
    n = add(n, 1);
  }
  close_file(kCountingList);
  return n;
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
  at_line(230);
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
      at_line(230);
      lo = i + 1;
      bounds = back;
    } else {
      sort_range(e, i + 1, hi, back);
      at_line(230);
      hi = i - 1;
      bounds = front;
    }
  }
}

// Entries lo..hi of the ranking tables in ranked order: entry k holds the
// key that ends at place k and the place its name comes from.
SortEntries ranked_entries(const std::vector<Real>& keys, int32_t lo,
                           int32_t hi) {
  SortEntries entries(static_cast<std::size_t>(std::max(lo, hi)) + 1);
  for (int32_t k = lo; k <= hi; ++k) entries[k] = {keys[k], k};
  sort_range(entries, lo, hi, KeyBounds{});
  return entries;
}

// The names of the loaded entries: the first 25 bytes of each line in a slot
// of its own, all in one block. Written out in ranked order, they are
// visited at random, so a slot is fetched a few rows before it is needed.
class NameSlots {
 public:
  explicit NameSlots(std::size_t entries)
      : bytes_(entries * kWidth, '\0'), lengths_(entries, 0) {}

  void put(std::size_t entry, const Text& line) {
    const std::size_t length = std::min(line.size(), kWidth);
    line.copy(&bytes_[entry * kWidth], length);
    lengths_[entry] = static_cast<uint8_t>(length);
  }

  void get(std::size_t entry, Text& name) const {
    name.assign(&bytes_[entry * kWidth], lengths_[entry]);
  }

  void fetch(std::size_t entry) const {
    __builtin_prefetch(&bytes_[entry * kWidth]);
    __builtin_prefetch(&lengths_[entry]);
  }

 private:
  static constexpr std::size_t kWidth = 25;
  std::string bytes_;
  std::vector<uint8_t> lengths_;
};

constexpr int32_t kFetchAhead = 16;

}  // namespace

Text count_text_of(const Text& line) {
  return mid_part(line, 26, text_length(line));
}

void quick_sort(RankingTables& tables, int32_t lo, int32_t hi) {
  SortEntries entries = ranked_entries(tables.keys, lo, hi);
  // Each name moves to its key's place along the cycles of the order, so no
  // second table of names is needed; a placed entry names its own place.
  std::vector<Text>& names = tables.names;
  for (int32_t k = lo; k <= hi; ++k) {
    tables.keys[k] = entries[k].key;
    if (entries[k].name == k) continue;
    Text held = std::move(names[k]);
    int32_t at = k;
    while (entries[at].name != k) {
      const int32_t from = entries[at].name;
      names[at] = std::move(names[from]);
      entries[at].name = at;
      at = from;
    }
    names[at] = std::move(held);
    entries[at].name = at;
  }
}

void build_ranking() {
  export_register();
  append_empty_line();
  Real n = count_entries();

  at_line(25);
  int32_t lo = 1;
  int32_t hi = nearest_int32(n);
  NameSlots names(static_cast<std::size_t>(hi) + 1);
  std::vector<Real> keys(static_cast<std::size_t>(hi) + 1);

  at_line(50);
  open_text_file(kUnsortedList, kLoadList, TextMode::reading);
  create_text_file(kRankedList, kRankedOut);
  Text line;
  for (int32_t i = 1; i <= hi; ++i) {
    at_line(90);
    read_line(kLoadList, line);
    at_line(100);
    names.put(i, line);
    at_line(111);
    keys[i] = text_number(count_text_of(line));
  }

  at_line(180);
  const SortEntries ranked = ranked_entries(keys, lo, hi);

  at_line(200);
  Text name;
  for (int32_t i = 1; i <= hi; ++i) {
    if (i + kFetchAhead <= hi) names.fetch(ranked[i + kFetchAhead].name);
    names.get(ranked[i].name, name);
    write_text(kRankedOut, name);
    write_line(kRankedOut, number_text(ranked[i].key));
  }
  at_line(230);
  close_all_files();
}

}  // namespace marl
