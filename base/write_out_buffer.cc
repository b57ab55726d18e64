// TextWriter's writes (text_file.h) through the write-out buffer of
// write_out_buffer.h.
#include "base/write_out_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "base/open_file.h"
#include "base/replacement.h"
#include "base/text_file.h"
#include "base/text_lines.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

// The step the run is in, put back when this goes: a write is handed over
// under the step that asked for it.
class StepAside {
 public:
  explicit StepAside(const StepLocation& asking) : was_(current_step()) {
    step(asking);
  }
  StepAside(const StepAside&) = delete;
  StepAside& operator=(const StepAside&) = delete;
  ~StepAside() { step(was_); }

 private:
  StepLocation was_;
};

uint64_t stored(const TextWriting& out) { return out.handed + out.position; }

// The step under which the write-out that ends at byte `end` (of what the
// file was given) was asked for: the one the next byte came under, or the
// step the run is in when no byte came after it yet (the closing, or the
// byte that fills the buffer over).
StepLocation asking_step(const TextWriting& out, uint64_t end) {
  if (end >= stored(out)) return current_step();
  auto after = std::upper_bound(
      out.marks.begin(), out.marks.end(), end,
      [](uint64_t at, const TextMark& mark) { return at < mark.from; });
  return std::prev(after)->step;
}

// The end of the 512-byte write-out that holds byte `at`, at most `end`.
uint64_t write_out_end(uint64_t at, uint64_t end) {
  return std::min(end, (at / kTextBufferSize + 1) * kTextBufferSize);
}

// Hands bytes [from, to) of what the file was given (pending, from `handed`
// on) over, under the step that asked for them, as the file system would
// have taken each 512-byte write-out of them: a write taken only in part up
// to a point inside a write-out ends there, as that write-out would have;
// one taken up to a write-out's start goes on with the next write-out's own
// write. A refusal raises under that step. Returns how far the bytes were
// taken (to, when all were).
uint64_t hand_over_part(OpenFile& file, TextWriting& out, uint64_t from,
                        uint64_t to, const StepLocation& asking) {
  StepAside aside(asking);
  const uint8_t* bytes = out.buffer.get() + (from - out.handed);
  uint64_t done = from;
  while (done < to) {
    std::size_t wrote =
        host_write(file.host, bytes + (done - from), to - done, file.use());
    done += wrote;
    if (done < to && (wrote == 0 || done % kTextBufferSize != 0)) break;
  }
  return done;
}

// Hands every pending byte over, one write for each run of write-outs asked
// for under one step. The step of the write-out taken only in part, when
// one was; none when all were taken.
std::optional<StepLocation> hand_over(OpenFile& file, TextWriting& out) {
  const uint64_t end = stored(out);
  uint64_t from = out.handed;
  while (from < end) {
    uint64_t to = write_out_end(from, end);
    const StepLocation asking = asking_step(out, to);
    while (to < end && asking_step(out, write_out_end(to, end)) == asking) {
      to = write_out_end(to, end);
    }
    const uint64_t done = hand_over_part(file, out, from, to, asking);
    if (done < to) return asking_step(out, write_out_end(done, end));
    from = to;
  }
  out.handed = end;
  out.position = 0;
  // Of the marks, only the last one at or before what is handed on is
  // still needed.
  auto first = std::upper_bound(
      out.marks.begin(), out.marks.end(), out.handed,
      [](uint64_t at, const TextMark& mark) { return at < mark.from; });
  if (first != out.marks.begin()) out.marks.erase(out.marks.begin(), first - 1);
  return std::nullopt;
}

void store(OpenFile& file, const uint8_t* bytes, std::size_t n) {
  TextWriting& out = file.writing();
  const StepLocation now = current_step();
  if (out.marks.empty() || !(out.marks.back().step == now)) {
    out.marks.push_back({stored(out), now});
  }
  while (n > 0) {
    if (out.position == out.room) {
      if (const std::optional<StepLocation> failed = hand_over(file, out)) {
        // A replacement goes, the old file stays.
        StepAside aside(*failed);
        abandon_for_disk_full_of(file);
      }
    }
    std::size_t room = std::min(n, out.room - out.position);
    std::memcpy(out.buffer.get() + out.position, bytes, room);
    out.position += room;
    bytes += room;
    n -= room;
  }
}

void store(OpenFile& file, const Text& t) {
  store(file, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

}  // namespace

void give_write_buffer(TextWriting& out) {
  out.buffer.reset(new (std::nothrow) uint8_t[kTextBlockSize]);
  out.room = kTextBlockSize;
  if (!out.buffer) {
    out.buffer.reset(new (std::nothrow) uint8_t[kTextBufferSize]);
    out.room = kTextBufferSize;
  }
  if (!out.buffer) raise_error(kOutOfMemory);
}

void write_text_in(OpenFile& file, const Text& t) { store(file, t); }

void write_line_in(OpenFile& file, const Text& t) {
  store(file, t);
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_template_line_in(OpenFile& file, const Text& field_template,
                            std::initializer_list<Text> items) {
  const Text* item = items.begin();
  for (char c : field_template) {
    if (item == items.end()) break;
    if (c == '&') store(file, *item++);
  }
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_out_at_close(OpenFile& file, const std::string& shown) {
  if (const std::optional<StepLocation> failed =
          hand_over(file, file.writing())) {
    StepAside aside(*failed);
    raise_file_error(kDiskFull, shown);
  }
}

}  // namespace marl
