#include "bulletin/ranking.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/file_table.h"
#include "base/record_file.h"
#include "base/text_file.h"
#include "base/text_lines.h"
#include "bulletin/rank_order.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"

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

// A labelled statement of the ranking: the label, and its code location
// derived from it.
constexpr StepLocation line(uint16_t label) {
  return {label, kSegment, static_cast<uint16_t>(label * 4)};
}

// The steps of the ranking, as the error report names them: the three
// phases before the load have no line label, every statement after them
// has its own.
namespace rank_step {
constexpr StepLocation export_register{0, kSegment, 0x0010};
constexpr StepLocation append_empty_line{0, kSegment, 0x0020};
constexpr StepLocation count_entries{0, kSegment, 0x0030};
constexpr StepLocation set_bounds = line(25);
constexpr StepLocation open_lists = line(50);
constexpr StepLocation read_entry = line(90);
constexpr StepLocation take_name = line(100);
constexpr StepLocation take_key = line(111);
constexpr StepLocation sort = line(180);
constexpr StepLocation write_ranked = line(200);
constexpr StepLocation close_lists = line(230);
}  // namespace rank_step

// Writes one line per record, and one more for the read past the end. A
// shared lock keeps a node that is counting from changing a record while it
// is read.
void export_register() {
  step(rank_step::export_register);
  // Made afresh: an unsorted list left behind by an interrupted run is not
  // ranked again, and a link planted in its place is not written through.
  // Made before the lock is taken, so that nothing waits while it is held.
  create_text_file(kUnsortedList, kExportList);
  try {
    open_register(kExportRegister, FileLock::shared);
  } catch (const RunError& error) {
    // A damaged register is refused with nothing written: not even the
    // empty list is left.
    if (error.number == kDiskMediaError) {
      const HostPath list = find_host_path(open_file_under(kExportList)->name);
      discard_file(kExportList);
      host_discard(list);
    }
    throw;
  }
  RegisterReader records(kExportRegister);
  DoorRecord record;
  while (records.next(record)) {
    write_template_line(kExportList, kListTemplate,
                        {record.name(), number_text(record.count())});
  }
  close_register(kExportRegister);
  close_file(kExportList);
}

void append_empty_line() {
  step(rank_step::append_empty_line);
  open_made_text_file(kUnsortedList, kClosingLine, TextMode::appending);
  write_line(kClosingLine, "");
  close_file(kClosingLine);
}

// The number of non-empty lines of the unsorted list.
Real count_entries() {
  step(rank_step::count_entries);
  Real n = 0;
  open_made_text_file(kUnsortedList, kCountingList, TextMode::reading);
  Text line;
  while (!at_end(kCountingList)) {
    read_line(kCountingList, line);
    if (line.empty()) n = subtract(n, 1);
    n = add(n, 1);
  }
  close_file(kCountingList);
  return n;
}

// The key of a loaded line: the count read back from its count text.
Real line_key(const Text& line) { return text_number(count_text_of(line)); }

// The names of the loaded entries: the first kNameLength bytes of each line
// in a slot of its own, all in one block. Written out in ranked order, they
// are visited at random, so a slot is fetched a few rows before it is needed.
class NameSlots {
 public:
  explicit NameSlots(std::size_t entries)
      : bytes_(entries * kNameLength, '\0'), lengths_(entries, 0) {}

  void put(std::size_t entry, const Text& line) {
    const std::size_t length = std::min<std::size_t>(line.size(), kNameLength);
    line.copy(&bytes_[entry * kNameLength], length);
    lengths_[entry] = static_cast<uint8_t>(length);
  }

  void get(std::size_t entry, Text& name) const {
    name.assign(&bytes_[entry * kNameLength], lengths_[entry]);
  }

  void fetch(std::size_t entry) const {
    __builtin_prefetch(&bytes_[entry * kNameLength]);
    __builtin_prefetch(&lengths_[entry]);
  }

 private:
  std::string bytes_;
  std::vector<uint8_t> lengths_;
};

constexpr int32_t kFetchAhead = 16;

// The sorted entries lo..hi with the export's extra line last. That line is
// the last one the export writes, so it is loaded last, as entry hi; the
// bulletin leaves out the last ranked line, which must be that one and no
// door's. With counts of 1 or more its count of 0 sorts it last anyway;
// with a count of 0 or less, or one that reads back as less, it may sort
// anywhere, and is taken from there, every other entry keeping its place
// in the sorted order.
void put_extra_line_last(std::vector<RankedEntry>& ranked, int32_t lo,
                         int32_t hi) {
  if (hi < lo) return;
  const auto first = ranked.begin() + lo;
  const auto end = ranked.begin() + hi + 1;
  const auto extra = std::find_if(
      first, end, [hi](const RankedEntry& entry) { return entry.from == hi; });
  if (extra != end) std::rotate(extra, extra + 1, end);
}

// The unsorted list as the export and the closing empty line leave it: a
// line per record read, then the empty line, appended as to the file.
std::string unsorted_list_bytes(int number) {
  std::string bytes;
  RegisterReader records(number);
  DoorRecord record;
  while (records.next(record)) {
    bytes += record.name();
    bytes += number_text(record.count());
    bytes += "\r\n";
  }
  const std::size_t start = append_start(bytes);
  bytes.replace(start, std::min<std::size_t>(2, bytes.size() - start), "\r\n");
  return bytes;
}

}  // namespace

Text count_text_of(const Text& line) {
  return mid_part(line, kNameLength + 1, text_length(line));
}

void build_ranking() {
  export_register();
  append_empty_line();
  Real n = count_entries();

  step(rank_step::set_bounds);
  int32_t lo = 1;
  int32_t hi = nearest_int32(n);
  NameSlots names(static_cast<std::size_t>(hi) + 1);
  std::vector<Real> keys(static_cast<std::size_t>(hi) + 1);

  step(rank_step::open_lists);
  open_made_text_file(kUnsortedList, kLoadList, TextMode::reading);
  create_text_file(kRankedList, kRankedOut);
  Text line;
  for (int32_t i = 1; i <= hi; ++i) {
    step(rank_step::read_entry);
    read_line(kLoadList, line);
    step(rank_step::take_name);
    names.put(i, line);
    step(rank_step::take_key);
    keys[i] = line_key(line);
  }

  step(rank_step::sort);
  std::vector<RankedEntry> ranked = ranked_order(keys, lo, hi);
  put_extra_line_last(ranked, lo, hi);

  step(rank_step::write_ranked);
  Text name;
  for (int32_t i = 1; i <= hi; ++i) {
    if (i + kFetchAhead <= hi) names.fetch(ranked[i + kFetchAhead].from);
    names.get(ranked[i].from, name);
    write_text(kRankedOut, name);
    write_line(kRankedOut, number_text(ranked[i].key));
  }
  step(rank_step::close_lists);
  close_all_files();
}

std::vector<RankedLine> rank_register(int number) {
  const std::vector<Text> lines = text_lines(unsorted_list_bytes(number));
  // As many lines are loaded as the list has non-empty ones.
  const int32_t n = static_cast<int32_t>(
      std::count_if(lines.begin(), lines.end(),
                    [](const Text& line) { return !line.empty(); }));
  std::vector<Real> keys(static_cast<std::size_t>(n) + 1);
  for (int32_t i = 1; i <= n; ++i) keys[i] = line_key(lines[i - 1]);
  std::vector<RankedEntry> ranked = ranked_order(keys, 1, n);
  put_extra_line_last(ranked, 1, n);
  std::vector<RankedLine> result;
  result.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    result.push_back(
        {left_part(lines[ranked[i].from - 1], kNameLength), ranked[i].key});
  }
  return result;
}

}  // namespace marl
