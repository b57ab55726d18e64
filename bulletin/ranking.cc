#include "bulletin/ranking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_name.h"
#include "base/host_file.h"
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

// The count texts of number_text, kept for the counts met before: on a
// board most doors share a few small counts, and the text of a count costs
// more than the rest of its line.
class CountTexts {
 public:
  const Text& text_of(Real count) {
    // The same bits, not only an equal value: 0 and -0 may read apart.
    const uint64_t bits = std::bit_cast<uint64_t>(count);
    Entry& entry = entries_[(bits ^ (bits >> 29) ^ (bits >> 52)) % kEntries];
    if (!entry.made || entry.bits != bits) {
      entry.text = number_text(count);
      entry.bits = bits;
      entry.made = true;
    }
    return entry.text;
  }

 private:
  static constexpr std::size_t kEntries = 256;
  struct Entry {
    uint64_t bits = 0;
    bool made = false;
    Text text;
  };
  std::array<Entry, kEntries> entries_;
};

// Writes one line per record, and one more for the read past the end. A
// shared lock keeps a node that is counting from changing a record while it
// is read.
void export_register() {
  step(rank_step::export_register);
  // Made afresh: an unsorted list left behind by an interrupted run is not
  // ranked again, and a link planted in its place is not written through.
  // Made before the lock is taken, so that nothing waits while it is held.
  TextWriter list = TextWriter::create(kUnsortedList);
  RecordFile file = [&list] {
    try {
      return open_register(FileLock::shared);
    } catch (const RunError& error) {
      // A damaged register is refused with nothing written: not even the
      // empty list is left.
      if (error.number == kDiskMediaError) list.remove_made();
      throw;
    }
  }();
  RegisterReader records(file);
  DoorRecord record;
  CountTexts counts;
  while (records.next(record)) {
    list.write_template_line(kListTemplate,
                             {record.name(), counts.text_of(record.count())});
  }
  close_register(file);
  list.close();
}

void append_empty_line() {
  step(rank_step::append_empty_line);
  TextWriter list = TextWriter::open_made_appending(kUnsortedList);
  list.write_line("");
  list.close();
}

// The number of non-empty lines of the unsorted list.
Real count_entries() {
  step(rank_step::count_entries);
  Real n = 0;
  TextReader list = TextReader::open_made(kUnsortedList);
  Text line;
  while (!list.at_end()) {
    list.read_line(line);
    if (line.empty()) n = subtract(n, 1);
    n = add(n, 1);
  }
  list.close();
  return n;
}

// The key of a loaded line: the count read back from its count text.
Real line_key(const Text& line) { return text_number(count_text_of(line)); }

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

// The unsorted list as the export and the closing empty line leave it in
// the file (a line per record read, then the empty line, appended as to the
// file), as a source of bytes for take_line (text_lines.h): made from the
// register a block at a time, and only as far as it is read. The last
// kAppendLookBack bytes are held back until the export is done, as the
// empty line may be written over any of them.
class UnsortedListBytes {
 public:
  explicit UnsortedListBytes(RecordFile& file) : records_(file) {}

  std::span<const uint8_t> at_hand() {
    if (taken_ == ready_ && !exported_ && !ended_) fill();
    return {reinterpret_cast<const uint8_t*>(bytes_.data()) + taken_,
            ready_ - taken_};
  }
  void take(std::size_t n) { taken_ += n; }
  void end_text() {
    ended_ = true;
    bytes_ = std::string();
    taken_ = ready_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  void fill() {
    bytes_.erase(0, taken_);
    ready_ -= taken_;
    taken_ = 0;
    DoorRecord record;
    while (bytes_.size() < ready_ + kBlock + kAppendLookBack) {
      if (!records_.next(record)) {
        close_list();
        return;
      }
      bytes_ += record.name();
      bytes_ += counts_.text_of(record.count());
      bytes_ += "\r\n";
    }
    ready_ = bytes_.size() - kAppendLookBack;
  }

  // The closing empty line, appended where appending starts: the bytes
  // from ready_ on are the list's last kAppendLookBack or more (or all).
  void close_list() {
    exported_ = true;
    const std::size_t start =
        ready_ + append_start(std::string_view(bytes_).substr(ready_));
    bytes_.replace(start, std::min<std::size_t>(2, bytes_.size() - start),
                   "\r\n");
    ready_ = bytes_.size();
  }

  RegisterReader records_;
  CountTexts counts_;
  std::string bytes_;
  std::size_t taken_ = 0;  // of bytes_, handed out
  std::size_t ready_ = 0;  // of bytes_, to be handed out
  bool exported_ = false;
  bool ended_ = false;
};

}  // namespace

Text count_text_of(const Text& line) {
  return mid_part(line, kNameLength + 1, text_length(line));
}

void build_ranking() {
  export_register();
  append_empty_line();
  Real n = count_entries();

  step(rank_step::set_bounds);
  int32_t hi = nearest_int32(n);
  Ranking ranking(static_cast<std::size_t>(hi));

  step(rank_step::open_lists);
  TextReader unsorted = TextReader::open_made(kUnsortedList);
  TextWriter ranked = TextWriter::create(kRankedList);
  Text line;
  for (int32_t i = 1; i <= hi; ++i) {
    step(rank_step::read_entry);
    unsorted.read_line(line);
    step(rank_step::take_name);
    ranking.add_name(line);
    step(rank_step::take_key);
    ranking.add_key(line_key(line));
  }

  step(rank_step::sort);
  ranking.rank(hi);

  step(rank_step::write_ranked);
  Text name;
  CountTexts counts;
  const std::size_t lines = ranking.lines();
  for (std::size_t i = 0; i < lines; ++i) {
    if (i + kFetchAhead < lines) ranking.fetch(i + kFetchAhead);
    ranking.name(i, name);
    ranked.write_text(name);
    ranked.write_line(counts.text_of(ranking.key(i)));
  }
  step(rank_step::close_lists);
  unsorted.close();
  ranked.close();
}

void remove_lists() {
  for (const char* list : {kUnsortedList, kRankedList}) {
    const HostPath path =
        find_host_path(resolve_file_name(list, current_directory_depth()));
    if (path.exists) host_discard(path);
  }
}

Ranking::Ranking(std::size_t lines) {
  names_.reserve(lines * kNameLength);
  lengths_.reserve(lines);
  keys_.reserve(lines + 1);
  keys_.push_back(0);  // index 0 is never used
}

void Ranking::add_name(const Text& line) {
  const std::size_t length = std::min<std::size_t>(line.size(), kNameLength);
  names_.append(line, 0, length);
  names_.append(kNameLength - length, '\0');
  lengths_.push_back(static_cast<uint8_t>(length));
}

void Ranking::add_key(Real key) { keys_.push_back(key); }

void Ranking::add(const Text& line) {
  add_name(line);
  add_key(line_key(line));
}

void Ranking::rank(int32_t n) {
  order_ = ranked_order(keys_, 1, n);
  put_extra_line_last(order_, 1, n);
  lines_ = static_cast<std::size_t>(std::max(n, 0));
  std::vector<Real>().swap(keys_);
}

void Ranking::name(std::size_t line, Text& name) const {
  const std::size_t from = static_cast<std::size_t>(order_[line + 1].from) - 1;
  name.assign(names_, from * kNameLength, lengths_[from]);
}

void Ranking::fetch(std::size_t line) const {
  const std::size_t from = static_cast<std::size_t>(order_[line + 1].from) - 1;
  __builtin_prefetch(&names_[from * kNameLength]);
  __builtin_prefetch(&lengths_[from]);
}

Ranking rank_register(RecordFile& file) {
  // A line a record and the extra line.
  const uint64_t records =
      host_size(file.host(), FileUse::record) / kDoorRecordLength + 2;
  Ranking ranking(static_cast<std::size_t>(records));
  UnsortedListBytes list(file);
  Text line;
  // As many lines are ranked as the list has non-empty ones.
  int32_t n = 0;
  while (take_line(list, line)) {
    if (!line.empty()) ++n;
    ranking.add(line);
  }
  ranking.rank(n);
  return ranking;
}

}  // namespace marl
