// What a bulletin is made of: the ranking of the register (ranking.h) and
// the order it sorts by (rank_order.h), the bulletin layouts
// (bulletin_layout.h), and what suits them to the board's host
// (host_flavour.h, sauce.h, bulletin_look.h).

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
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
#include "bulletin/bulletin_layout.h"
#include "bulletin/bulletin_look.h"
#include "bulletin/host_flavour.h"
#include "bulletin/rank_order.h"
#include "bulletin/ranking.h"
#include "bulletin/sauce.h"
#include "bulletin/window_list.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/local_time.h"
#include "run/process.h"

namespace marl {

// --- The ranking: the export, the lists, the Ranking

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
    // Ranked counts come in runs of one count: the last entry first.
    if (last_ != nullptr && last_->bits == bits) return last_->text;
    Entry& entry = entries_[(bits ^ (bits >> 29) ^ (bits >> 52)) % kEntries];
    if (!entry.made || entry.bits != bits) {
      entry.text = number_text(count);
      entry.bits = bits;
      entry.made = true;
    }
    last_ = &entry;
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
  const Entry* last_ = nullptr;
};

// The lines of a list gathered into one text and handed to its writer
// 64 KiB at a time: the writer gets the same bytes, in the same order and
// under the same step, as from a write for each line, for a call in a
// thousand lines.
class LineBatch {
 public:
  explicit LineBatch(TextWriter& list) : list_(list) {
    bytes_.reserve(kBatch + 256);
  }
  // The line being made: its bytes go at the end of this text.
  Text& line() { return bytes_; }
  void end_line() {
    bytes_ += "\r\n";
    if (bytes_.size() >= kBatch) hand_over();
  }
  void hand_over() {
    if (bytes_.empty()) return;
    list_.write_text(bytes_);
    bytes_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 64 * 1024;
  TextWriter& list_;
  Text bytes_;
};

// Writes one line per record, and one more for the read past the end, and
// returns how many. A shared lock keeps a node that is counting from
// changing a record while it is read.
std::size_t export_register() {
  step(rank_step::export_register);
  // Made afresh: an unsorted list left behind by an interrupted run is not
  // ranked again, and a link planted in its place is not written through.
  // Made before the lock is taken, so that nothing waits while it is held.
  TextWriter list = TextWriter::create(kUnsortedList);
  RecordFile file = open_register(FileLock::shared);
  RegisterReader records(file);
  DoorRecord record;
  CountTexts counts;
  // Each line as kListTemplate gives it: the name, the count text, CR LF.
  LineBatch lines(list);
  std::size_t written = 0;
  while (records.next(record)) {
    Text& line = lines.line();
    line.append(
        reinterpret_cast<const char*>(record.bytes.data()) + kNameOffset,
        kNameLength);
    line += counts.text_of(record.count());
    lines.end_line();
    ++written;
  }
  lines.hand_over();
  close_register(file);
  list.close();
  return written;
}

void append_empty_line() {
  step(rank_step::append_empty_line);
  TextWriter list = TextWriter::open_made_appending(kUnsortedList);
  list.write_line("");
  list.close();
}

// The key of a loaded line: the count read back from its count text.
Real line_key(const Text& line) { return text_number(count_text_of(line)); }

constexpr int32_t kFetchAhead = 32;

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
  const std::size_t exported = export_register();
  append_empty_line();

  // The unsorted list is read back once. The ranking takes as many of its
  // lines, from the first, as it has non-empty ones (a name holding a line
  // end makes more lines than records): each line's name and key are taken
  // as it is read, and the lines past that number are left out once it is
  // known. A key beyond the largest double fails the run, as the key of the
  // first line of the ranking that has one.
  step(rank_step::set_bounds);
  // Room for a line a record and the closing empty line, when no name
  // holds a line end.
  Ranking ranking(exported + 1);
  step(rank_step::count_entries);
  TextReader unsorted = TextReader::open_made(kUnsortedList);
  Real n = 0;
  int64_t lines = 0;
  int64_t first_too_large = 0;  // the line of the first key beyond a double
  Text line;
  while (!unsorted.at_end()) {
    unsorted.read_line(line);
    ++lines;
    if (!line.empty()) n = add(n, 1);
    step(rank_step::take_name);
    ranking.add_name(line);
    Real key = 0;
    if (!text_number_fits(count_text_of(line), key) && first_too_large == 0) {
      first_too_large = lines;
    }
    ranking.add_key(key);
    step(rank_step::count_entries);
  }
  unsorted.close();

  step(rank_step::set_bounds);
  const int32_t hi = nearest_int32(n);
  if (first_too_large != 0 && first_too_large <= hi) {
    step(rank_step::take_key);
    raise_error(kOverflow);
  }

  step(rank_step::open_lists);
  TextWriter ranked = TextWriter::create(kRankedList);

  step(rank_step::sort);
  ranking.rank(hi);

  step(rank_step::write_ranked);
  CountTexts counts;
  LineBatch batch(ranked);
  const std::size_t ranked_lines = ranking.lines();
  for (std::size_t i = 0; i < ranked_lines; ++i) {
    if (i + kFetchAhead < ranked_lines) ranking.fetch(i + kFetchAhead);
    ranking.append_name(i, batch.line());
    batch.line() += counts.text_of(ranking.key(i));
    batch.end_line();
  }
  batch.hand_over();
  step(rank_step::close_lists);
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
  // Read in ranked order, from anywhere in them.
  host_advise_large_table(names_.data(), names_.capacity());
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

void Ranking::append_name(std::size_t line, Text& to) const {
  const std::size_t from = static_cast<std::size_t>(order_[line + 1].from) - 1;
  to.append(names_, from * kNameLength, lengths_[from]);
}

void Ranking::fetch(std::size_t line) const {
  const std::size_t from = static_cast<std::size_t>(order_[line + 1].from) - 1;
  // Both cache lines a name may lie across.
  __builtin_prefetch(&names_[from * kNameLength]);
  __builtin_prefetch(&names_[from * kNameLength + kNameLength - 1]);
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

// --- The ranked order

namespace {

// The step of the sort's statements: line 230 of the ranking.
constexpr StepLocation kSortStep = line(230);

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
  // One pass: a new extreme starts its count again.
  for (int32_t k = lo; k <= hi; ++k) {
    const Real x = entries[k].key;
    if (x != x) {
      bounds.ordered = false;
      return bounds;
    }
    if (x < bounds.least) {
      bounds.least = x;
      bounds.least_count = 0;
    }
    if (x > bounds.greatest) {
      bounds.greatest = x;
      bounds.greatest_count = 0;
    }
    bounds.least_count += x == bounds.least;
    bounds.greatest_count += x == bounds.greatest;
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
    // lo + floor(random_fraction() * (hi - lo + 1)), in plain arithmetic:
    // whole numbers below 2^31 and a fraction below 1 can fault no checked
    // operation, and the same IEEE operations give the same place.
    const Real span = static_cast<Real>(hi - lo) + 1;
    const int32_t p =
        lo + static_cast<int32_t>(std::floor(random_fraction() * span));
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
  const std::size_t size = static_cast<std::size_t>(std::max(lo, hi)) + 1;
  SortEntries entries;
  entries.reserve(size);
  // Its pages are asked for as huge ones before they are first written: the
  // names are fetched in this order, from anywhere in the ranking.
  host_advise_large_table(entries.data(), size * sizeof(RankedEntry));
  entries.resize(size);
  for (int32_t k = lo; k <= hi; ++k) entries[k] = {keys[k], k};
  sort_range(entries, lo, hi, KeyBounds{});
  return entries;
}

// --- The bulletin layouts

namespace {

constexpr int kFullBar = 48;
constexpr std::size_t kCountWidth = 5;

// The bytes of one layout line, made when marl is compiled: literals and
// runs of one byte joined with +, kept in the program's read-only data.
template <std::size_t N>
struct Bytes {
  std::array<char, N> data{};

  constexpr Bytes() = default;
  constexpr Bytes(const char (&literal)[N + 1]) {
    std::copy_n(literal, N, data.begin());
  }
  constexpr std::string_view view() const { return {data.data(), N}; }
};
template <std::size_t N>
Bytes(const char (&)[N]) -> Bytes<N - 1>;

template <std::size_t A, std::size_t B>
constexpr Bytes<A + B> operator+(const Bytes<A>& a, const Bytes<B>& b) {
  Bytes<A + B> joined;
  std::copy_n(a.data.begin(), A, joined.data.begin());
  std::copy_n(b.data.begin(), B, joined.data.begin() + A);
  return joined;
}
template <std::size_t A, std::size_t M>
constexpr Bytes<A + M - 1> operator+(const Bytes<A>& a, const char (&b)[M]) {
  return a + Bytes<M - 1>(b);
}

template <std::size_t N>
constexpr Bytes<N> times(char byte) {
  Bytes<N> run;
  run.data.fill(byte);
  return run;
}

constexpr Bytes esc("\x1b");
constexpr Bytes c0(kRuleColour);
constexpr Bytes c3(kTitleColour);
constexpr Bytes kVerticalLine("\xb3");

// The colour bulletin.
constexpr auto kColourHeading1 = esc + "[?7h" + esc + "[40m" + esc + "[2J" +
                                 esc + "[0;1;30m" + times<54>('\xdc') + esc +
                                 "[s";
constexpr auto kColourHeading2 = esc + "[u" + times<26>('\xdc') + esc +
                                 "[2;1H" + esc + "[47m" + times<30>(' ') + esc +
                                 "[40m" + esc + "[s";
constexpr auto kColourHeading3 = esc + "[u" + esc + "[0;31;47m" +
                                 "DOOR USAGE STATISTICS" + times<29>(' ') +
                                 esc + "[3;1H" + esc + "[40m" + esc + "[s";
constexpr auto kColourHeading4 =
    esc + "[u" + esc + "[1;30;40m" + times<64>('\xdf') + esc + "[s";
constexpr auto kColourHeading5 = esc + "[u" + times<16>('\xdf') + esc + "[0m";
constexpr auto kColourHeading7 = c0 + times<5>(' ') + c3 + "DOOR" + c0 +
                                 times<13>(' ') + c3 + "ACCESSED" + c0 +
                                 kVerticalLine + c0 + times<48>('\xc1');
constexpr auto kUnderTitles = times<30>(' ') + kVerticalLine;
constexpr std::string_view kColourHeadings[] = {
    kColourHeading1.view(), kColourHeading2.view(), kColourHeading3.view(),
    kColourHeading4.view(), kColourHeading5.view(), "",
    kColourHeading7.view(), kUnderTitles.view(),
};
constexpr auto kColourRule = c0 + times<80>('\xcd');
constexpr auto kColourCredit = Bytes(kCreditColour) + kCreditLine;
constexpr auto kColourBar = c0 + kVerticalLine;
constexpr auto kColourBlock = Bytes(kBarColour) + "\xdf";
constexpr std::string_view kColourFooter[] = {
    "", kColourRule.view(), kColourCredit.view(), "", "", "\x01P", c3.view(),
};

// The plain bulletin.
constexpr auto kDashes = times<79>('-');
constexpr auto kPlainTitle = times<27>(' ') + "Doors Usage Statistics";
constexpr auto kPlainTitles =
    times<5>(' ') + "DOOR" + times<12>(' ') + "ACCESSED " + times<49>('\xc1');
constexpr std::string_view kPlainHeadings[] = {
    kDashes.view(),      kPlainTitle.view(),  kDashes.view(), "", "",
    kPlainTitles.view(), kUnderTitles.view(),
};
constexpr auto kPlainRule = times<80>('\xcd');
constexpr std::string_view kPlainFooter[] = {
    "", kPlainRule.view(), kCreditLine, "", "", "\x01P",
};

constexpr BulletinFormat kFormats[] = {
    {
        .extension = ".ANS",
        .headings = kColourHeadings,
        .before_name = kNameColour,
        .before_count = kCountColour,
        .before_bar = kColourBar.view(),
        .block = kColourBlock.view(),
        .footer = kColourFooter,
    },
    {
        .extension = ".ASC",
        .headings = kPlainHeadings,
        .before_name = "",
        .before_count = "",
        .before_bar = kVerticalLine.view(),
        .block = "\xdf",
        .footer = kPlainFooter,
    },
};

// Whether a byte of text is below 0x20 or is 0x7F. Of eight bytes w at a
// time: (w - 0x20 in each byte) & ~w has a byte's high bit set only where
// some byte is below 0x20, and w ^ 0x7F in each byte has a zero byte where
// w has a 0x7F.
bool holds_control_byte(const Text& text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const uint64_t deletes = w ^ (kOnes * 0x7F);
    if ((((w - kOnes * 0x20) & ~w) | ((deletes - kOnes) & ~deletes)) &
        kHighBits) {
      return true;
    }
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Every byte 0x00-0x1F and 0x7F of text as '?'. Texts hardly ever hold
// one, so they are looked at eight bytes at a time first.
void show_control_bytes_as_marks(Text& text) {
  if (!holds_control_byte(text)) return;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
}

}  // namespace

std::span<const BulletinFormat> bulletin_formats() { return kFormats; }

void bulletin_row(const Text& ranked_line, BulletinRow& row) {
  row.name.assign(ranked_line, 0,
                  std::min<std::size_t>(kNameLength, ranked_line.size()));
  // A name is data: a byte that a caller's terminal or the board's display
  // would act on (ESC, BEL, CR, DEL...) is shown as '?'.
  show_control_bytes_as_marks(row.name);
  // The count text is everything from column 26 on, blanks in front left out.
  std::size_t digits = ranked_line.find_first_not_of(' ', kNameLength);
  if (digits == Text::npos) digits = ranked_line.size();
  const std::size_t length = ranked_line.size() - digits;
  const std::size_t zeros =
      length == 0 || length >= kCountWidth ? 0 : kCountWidth - length;
  row.count.assign(zeros, '0');
  row.count.append(ranked_line, digits, length);
  // marl's own count texts never hold one; a list that is not marl's might.
  show_control_bytes_as_marks(row.count);
}

int bar_length(const Text& row_count, Real top) {
  if (!(top > 0)) return 0;
  Real count = text_number(row_count);
  // A bar of a negative share has no blocks, however far below zero.
  if (!(count > 0)) return 0;
  Real share = divide(multiply(count, kFullBar), top);
  return nearest_int32(floor_value(add(share, 0.5)));
}

void build_row(const BulletinFormat& format, const BulletinRow& row, int bars,
               Text& line) {
  line.assign(format.before_name);
  line.append(row.name);
  line.append(format.before_count);
  line.append(row.count);
  line.append(format.before_bar);
  checked_text(line);
  for (int bar = 0; bar < bars; ++bar) line.append(format.block);
}

// --- Made for the board's host: its codes as text, its pause

namespace {

struct HostEntry {
  BoardHost host;
  std::string_view word;
  std::string_view codes;  // printable characters; control bytes go anyway
  std::string_view pause;  // in a file; empty where the menu pauses
};

constexpr std::array<HostEntry, 6> kHosts = {{
    {BoardHost::none, "none", "", kClassicPause},
    {BoardHost::synchronet, "synchronet", "@", kClassicPause},
    {BoardHost::wwiv, "wwiv", "|", ""},
    {BoardHost::enigma, "enigma", "|%", ""},
    {BoardHost::mystic, "mystic", "|", "|PA"},
    {BoardHost::talisman, "talisman", "@", ""},
}};

const HostEntry& entry_of(BoardHost host) {
  for (const HostEntry& entry : kHosts) {
    if (entry.host == host) return entry;
  }
  return kHosts[0];
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<BoardHost> board_host_named(std::string_view word) {
  for (const HostEntry& entry : kHosts) {
    if (same_word(word, entry.word)) return entry.host;
  }
  return std::nullopt;
}

std::optional<ClosingPause> closing_pause_named(std::string_view word) {
  if (same_word(word, "keep")) return ClosingPause::keep;
  if (same_word(word, "none")) return ClosingPause::none;
  if (same_word(word, "host")) return ClosingPause::host;
  return std::nullopt;
}

std::string_view host_code_characters(BoardHost host) {
  return entry_of(host).codes;
}

void show_host_codes_as_text(BoardHost host, Text& text) {
  const std::string_view codes = host_code_characters(host);
  if (codes.empty()) return;
  for (std::size_t at = text.find_first_of(codes); at != Text::npos;
       at = text.find_first_of(codes, at + 1)) {
    text[at] = '?';
  }
}

Text closing_pause(const HostFlavour& flavour) {
  switch (flavour.pause) {
    case ClosingPause::keep:
      return kClassicPause;
    case ClosingPause::none:
      return Text();
    case ClosingPause::host:
      return Text(entry_of(flavour.host).pause);
  }
  return kClassicPause;
}

std::vector<Text> footer_for(const BulletinFormat& format,
                             const HostFlavour& flavour) {
  const Text pause = closing_pause(flavour);
  std::vector<Text> footer;
  footer.reserve(format.footer.size());
  for (std::string_view line : format.footer) {
    if (line != kClassicPause) {
      footer.emplace_back(line);
    } else if (!pause.empty()) {
      footer.push_back(pause);
    }
  }
  return footer;
}

// --- The SAUCE record after the bulletin's end

namespace {

constexpr uint32_t kWidth = 80;
constexpr uint8_t kCharacterData = 1;
constexpr uint8_t kAnsiFile = 1;
constexpr uint8_t kNineDotsLegacyAspect = 0x04 | 0x08;
constexpr char kFont[] = "IBM VGA";

// text in a field of width: control bytes as '?', cut, then pad bytes.
void append_field(Text& record, const Text& text, std::size_t width, char pad) {
  const std::size_t length = std::min(text.size(), width);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    record += byte < 0x20 || byte == 0x7F ? '?' : text[i];
  }
  record.append(width - length, pad);
}

void append_little_endian(Text& record, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    record += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

uint32_t moved(uint32_t at, uint32_t by, bool forward) {
  const uint32_t step = std::max<uint32_t>(by, 1);
  if (forward) return at + step;
  return at > step ? at - step : 1;
}

}  // namespace

void SauceTally::add(std::string_view bytes) {
  size_ += bytes.size();
  if (!bytes.empty()) last_ = bytes.back();
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (escape_ == Escape::escape) {
      escape_ = c == '[' ? Escape::sequence : Escape::none;
      numbers_[0] = numbers_[1] = 0;
      number_count_ = 0;
      continue;
    }
    if (escape_ == Escape::sequence) {
      if (c >= '0' && c <= '9') {
        if (number_count_ == 0) number_count_ = 1;
        if (number_count_ <= 2) {
          uint32_t& number = numbers_[number_count_ - 1];
          number = std::min<uint32_t>(number * 10 + (c - '0'), 1000000);
        }
      } else if (c == ';') {
        number_count_ = std::max(number_count_, 1) + 1;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        control(c);
        escape_ = Escape::none;
      }
      continue;
    }
    if (c == '\x1b') {
      escape_ = Escape::escape;
    } else if (c == '\r') {
      column_ = 1;
    } else if (c == '\n') {
      ++row_;
    } else if (byte >= 0x20) {
      if (column_ > kWidth) {
        ++row_;
        column_ = 1;
      }
      last_drawn_row_ = std::max(last_drawn_row_, row_);
      ++column_;
    }
  }
}

void SauceTally::add_line(std::string_view line) {
  add(line);
  add("\r\n");
}

void SauceTally::control(char final_byte) {
  const uint32_t first = numbers_[0];
  switch (final_byte) {
    case 'H':
    case 'f':
      row_ = std::max<uint32_t>(first, 1);
      column_ = std::clamp<uint32_t>(numbers_[1], 1, kWidth);
      break;
    case 'A':
      row_ = moved(row_, first, false);
      break;
    case 'B':
      row_ = moved(row_, first, true);
      break;
    case 'C':
      column_ = std::min(moved(column_, first, true), kWidth);
      break;
    case 'D':
      column_ = moved(std::min(column_, kWidth), first, false);
      break;
    case 's':
      saved_row_ = row_;
      saved_column_ = column_;
      break;
    case 'u':
      row_ = saved_row_;
      column_ = saved_column_;
      break;
    default:
      break;
  }
}

Text sauce_record(const SauceFields& fields, const SauceTally& tally) {
  Text record = "SAUCE00";
  append_field(record, fields.title, 35, ' ');
  append_field(record, fields.author, 20, ' ');
  append_field(record, fields.group, 20, ' ');
  append_field(record, fields.date, 8, ' ');
  const uint64_t size = tally.size() - (tally.ends_with_end_of_file() ? 1 : 0);
  append_little_endian(
      record, std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()),
      4);
  record += static_cast<char>(kCharacterData);
  record += static_cast<char>(kAnsiFile);
  append_little_endian(record, kWidth, 2);
  append_little_endian(record, std::min<uint32_t>(tally.rows(), 0xFFFF), 2);
  append_little_endian(record, 0, 4);
  record += '\0';  // no comment lines
  record += static_cast<char>(kNineDotsLegacyAspect);
  append_field(record, kFont, 22, '\0');
  return record;
}

Text sauce_tail(const SauceFields& fields, const SauceTally& tally) {
  Text tail;
  if (!tally.ends_with_end_of_file()) tail += kEndOfFile;
  return tail + sauce_record(fields, tally);
}

// --- What marl.ini says of the bulletins beyond their rows

namespace {

// Written after the bulletins are in place, as the error report names it.
constexpr StepLocation kWriteJson{0, 0x0042, 0x00B0};

// A name shaped as a bulletin's is, with an extension of three characters
// that is then made the four of ".JSON".
constexpr char kShapedExtension[] = ".JSN";
constexpr char kJsonExtension[] = ".JSON";

}  // namespace

SauceFields sauce_fields_of(const BulletinLook& look) {
  // "2027-01-03" as SAUCE has it: 20270103.
  Text date = local_date_text(utc_seconds_now());
  std::erase(date, '-');
  return {look.title, look.author, look.group, date};
}

DosName json_file_name(const Text& base) {
  DosName name = resolve_file_name_here(join(base, kShapedExtension));
  if (name.device != DosDevice::none || name.parts.empty()) return name;
  Text& last = name.parts.back();
  last.replace(last.size() - (sizeof kShapedExtension - 1),
               sizeof kShapedExtension - 1, kJsonExtension);
  name.written.back() = last;
  return name;
}

void write_doors_json(const Text& base, const Settings& settings) {
  step(kWriteJson);
  TextWriter file = TextWriter::open_replacing(json_file_name(base));
  write_window_json_document(
      settings, [&file](const std::string& block) { file.write_text(block); });
  file.close();
}

}  // namespace marl
