#include "bulletin/ranking.h"

#include <utility>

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

// The line labels of the ranking's statements.
void at_line(uint16_t label) { at_step(label, kSegment, label * 4); }

void exchange(RankingTables& tables, int32_t a, int32_t b) {
  std::swap(tables.names[a], tables.names[b]);
  std::swap(tables.keys[a], tables.keys[b]);
}

// Writes one line per record, and one more for the read past the end. A
// shared lock keeps a node that is counting from changing a record while it
// is read.
void export_register() {
  at_step(0, kSegment, 0x0010);
  open_record_file(kRegisterName, kExportRegister, kDoorRecordLength);
  lock_record_file(kExportRegister, RegisterLock::shared);
  // An unsorted list left behind by an interrupted run is not ranked again.
  open_text_file(kUnsortedList, kExportList, TextMode::writing);
  DoorRecord record;
  Real rec = 1;
  while (!at_end(kExportRegister)) {
    read_record(kExportRegister, nearest_int32(rec), record.bytes.data());
    write_template_line(kExportList, kListTemplate,
                        {record.name(), number_text(record.count())});
    rec = add(rec, 1);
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
  while (!at_end(kCountingList)) {
    if (read_line(kCountingList).empty()) n = subtract(n, 1);
    n = add(n, 1);
  }
  close_file(kCountingList);
  return n;
}

}  // namespace

Text count_text_of(const Text& line) {
  return mid_part(line, 26, text_length(line));
}

void quick_sort(RankingTables& tables, int32_t lo, int32_t hi) {
  std::vector<Real>& key = tables.keys;
  at_line(230);
  while (lo < hi) {
    if (hi - lo == 1) {
      if (key[lo] < key[hi]) exchange(tables, lo, hi);
      return;
    }
    Real span = add(subtract(hi, lo), 1);
    int32_t p =
        nearest_int32(add(lo, floor_value(multiply(random_fraction(), span))));
    exchange(tables, hi, p);
    Real pivot = key[hi];
    // Each pass of the partition restarts both scans from the ends. Every
    // entry a scan has passed keeps its side of the pivot after an exchange,
    // so the restarted scans stop where the running ones would: resuming
    // them gives the same partition without rescanning.
    int32_t i = lo;
    int32_t j = hi;
    do {
      while (i < j && key[i] >= pivot) ++i;
      while (j > i && key[j] <= pivot) --j;
      if (i < j) exchange(tables, i, j);
    } while (i < j);
    exchange(tables, i, hi);
    // Nested calls go into the smaller part only; the larger one is sorted
    // by this call, so the depth stays within log2(n) + 1.
    if (i - lo < hi - i) {
      quick_sort(tables, lo, i - 1);
      at_line(230);
      lo = i + 1;
    } else {
      quick_sort(tables, i + 1, hi);
      at_line(230);
      hi = i - 1;
    }
  }
}

void build_ranking() {
  export_register();
  append_empty_line();
  Real n = count_entries();

  at_line(25);
  int32_t lo = 1;
  int32_t hi = nearest_int32(n);
  RankingTables tables;
  tables.names.resize(hi + 1);
  tables.keys.resize(hi + 1);

  at_line(50);
  open_text_file(kUnsortedList, kLoadList, TextMode::reading);
  open_text_file(kRankedList, kRankedOut, TextMode::writing);
  for (int32_t i = 1; i <= hi; ++i) {
    at_line(90);
    Text line = read_line(kLoadList);
    at_line(100);
    tables.names[i] = mid_part(line, 1, 25);
    at_line(111);
    tables.keys[i] = text_number(count_text_of(line));
  }

  at_line(180);
  quick_sort(tables, lo, hi);

  at_line(200);
  for (int32_t i = 1; i <= hi; ++i) {
    write_text(kRankedOut, tables.names[i]);
    write_line(kRankedOut, number_text(tables.keys[i]));
  }
  at_line(230);
  close_all_files();
}

}  // namespace marl
