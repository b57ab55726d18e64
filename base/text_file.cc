#include "base/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/file_table.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kEndOfText = 0x1A;
constexpr uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

HostAccess access_for(TextMode mode) {
  switch (mode) {
    case TextMode::reading:
      return HostAccess::read_only;
    case TextMode::writing:
    case TextMode::replacing:
      return HostAccess::write_only;
    case TextMode::appending:
      break;
  }
  return HostAccess::read_write;
}

// The name errors on an open file give (a fresh file open for replacing
// goes by the name of the file it replaces).
std::string shown_name(const OpenFile& file) { return file.host.path; }
std::string shown_name(int number) {
  const OpenFile* file = open_file_under(number);
  return file == nullptr ? std::string() : shown_name(*file);
}

std::size_t buffer_size(TextMode mode) {
  return mode == TextMode::reading ? kTextReadBlock : kTextBufferSize;
}

HostFile open_or_create(const HostPath& path, TextMode mode, FileUse use,
                        bool follow_link = true) {
  HostOpen open = host_open(path, access_for(mode), use, false, follow_link);
  if (open.outcome == OpenOutcome::missing) {
    if (mode == TextMode::reading) raise_file_error(kFileNotFound, path.path);
    host_create(path, use);
    open = host_open(path, access_for(mode), use, false, follow_link);
    if (open.outcome == OpenOutcome::missing) {
      raise_file_error(missing_file_error(HostCall::open, use), path.path);
    }
  }
  return open.file;
}

// Opens file for replacing the file that path leads to: a fresh file under
// a name of its own in that file's directory, with the old file's access.
void open_replacement(OpenFile& file, const HostPath& path) {
  HostPath target = host_link_end(path);
  HostPath fresh;
  file.host = host_create_unique(target, fresh, file.use());
  // Errors on it concern the file it replaces: that is the name anyone knows.
  file.host.path = target.path;
  if (target.exists) {
    try {
      host_take_access_of(target, file.host, file.use());
    } catch (const RunError&) {
      try {
        host_close(file.host, file.use());
      } catch (const RunError&) {
        // The copying's failure is the one to report.
      }
      host_discard(fresh);
      throw;
    }
  }
  file.replacement = OpenFile::Replacement{fresh, target};
  // Nobody sees the fresh file until it is complete, so its write-outs can
  // be handed over many at a time. Without room for that, one at a time.
  std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[kTextGatherSize]);
  if (room) {
    file.buffer = std::move(room);
    file.gathers = true;
  }
}

// Places the file where appending starts (see append_start).
void seek_append_start(OpenFile& file) {
  uint64_t size = host_size(file.host, file.use());
  if (size == 0) return;
  uint64_t from = size > kAppendLookBack ? size - kAppendLookBack : 0;
  uint8_t tail[kAppendLookBack];
  std::size_t got =
      host_read_at(file.host, tail, size - from, from, file.use());
  std::string_view last(reinterpret_cast<const char*>(tail), got);
  host_seek(file.host, from + append_start(last), file.use());
}

// Hands the pending bytes to the file system, cutting the file to nothing
// first if it was opened for writing and this is its first write-out. False
// when the file system took the bytes only in part.
bool write_out(OpenFile& file) {
  if (file.discard_pending) {
    host_truncate(file.host, 0, file.use());
    file.discard_pending = false;
  }
  std::size_t wrote =
      host_write(file.host, file.buffer.get(), file.position, file.use());
  if (wrote < file.position) return false;
  file.position = 0;
  return true;
}

// Drops the first n pending bytes, which the file system has taken.
void drop_pending(OpenFile& file, std::size_t n) {
  std::memmove(file.buffer.get(), file.buffer.get() + n, file.position - n);
  file.position -= n;
  file.gathered -= std::min(file.gathered, n);
}

// Hands the first n pending bytes of a gathering file over (n is the
// gathered write-outs, or all that is pending), so that the file system
// answers as it would have answered each 512-byte write-out: a write taken
// only in part up to a point inside a write-out ends there, as that
// write-out would have; one taken up to a write-out's start goes on with
// the next write-out's own write. False when the bytes were taken only in
// part; a refusal raises.
bool hand_over(OpenFile& file, std::size_t n) {
  std::size_t done = 0;
  try {
    while (done < n) {
      std::size_t wrote =
          host_write(file.host, file.buffer.get() + done, n - done, file.use());
      done += wrote;
      if (done < n && (wrote == 0 || done % kTextBufferSize != 0)) {
        drop_pending(file, done);
        return false;
      }
    }
  } catch (const RunError&) {
    drop_pending(file, done);
    throw;
  }
  drop_pending(file, done);
  return true;
}

[[noreturn]] void close_for_disk_full(int number) {
  const std::string shown = shown_name(number);
  // A file open for replacing goes, and the old one stays.
  abandon_text_file(number);
  raise_file_error(kDiskFull, shown);
}

OpenFile& file_for_writing(int number) {
  OpenFile& file = file_under(number, FileKind::text);
  if (file.mode == TextMode::reading) {
    raise_file_error(kBadFileMode, shown_name(file));
  }
  return file;
}

// The write-out of the 512 bytes at the buffer's end, asked for because more
// bytes come: handed over at once, or gathered by a file that gathers (those
// of an earlier step handed over first).
void ask_write_out(OpenFile& file, int number) {
  if (!file.gathers) {
    if (!write_out(file)) close_for_disk_full(number);
    return;
  }
  if (file.gathered == 0) file.gathered_step = current_step();
  file.gathered += kTextBufferSize;
  if (file.gathered + kTextBufferSize > kTextGatherSize) {
    write_out_gathered(file, number);
  }
}

void store(OpenFile& file, int number, const uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    if (file.position - file.gathered == kTextBufferSize) {
      ask_write_out(file, number);
    }
    std::size_t room =
        std::min(n, kTextBufferSize - (file.position - file.gathered));
    std::memcpy(file.buffer.get() + file.position, bytes, room);
    file.position += room;
    bytes += room;
    n -= room;
  }
}

void store(OpenFile& file, int number, const Text& t) {
  store(file, number, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

// The first byte from run on that a line has to look at by itself: a CR, a
// zero byte or a 0x1A; end when there is none.
const uint8_t* special_in_line(const uint8_t* run, const uint8_t* end) {
  for (uint8_t special : {kCarriageReturn, uint8_t{0}, kEndOfText}) {
    const void* found = std::memchr(run, special, end - run);
    if (found != nullptr) end = static_cast<const uint8_t*>(found);
  }
  return end;
}

// How the bytes of a text read as lines, over a Source of them that has
//   std::span<const uint8_t> at_hand(): the bytes not yet taken that are at
//       hand, fetching more when none are; none at the end of the data;
//   void take(std::size_t n): the first n bytes at hand are read;
//   void end_text(): a 0x1A is next, and no byte is to be had from now on.

// The bytes at hand from the next one on; none at the end of the data or at
// a 0x1A, which ends the readable text for good and stays unread. (Marked
// inline: read_line asks it at every run of bytes.)
template <class Source>
inline std::span<const uint8_t> text_at_hand(Source& source) {
  std::span<const uint8_t> bytes = source.at_hand();
  if (!bytes.empty() && bytes.front() == kEndOfText) {
    source.end_text();
    return {};
  }
  return bytes;
}

// The next line into line, without its line end; false, and nothing taken,
// when no byte is at hand for its first.
template <class Source>
bool take_line(Source& source, Text& line) {
  std::span<const uint8_t> bytes = text_at_hand(source);
  if (bytes.empty()) return false;
  line.clear();
  // Bytes that are simply part of the line are taken a run at a time: all of
  // them up to the next CR, zero byte or 0x1A at hand.
  do {
    const uint8_t* run = bytes.data();
    const uint8_t* end = run + bytes.size();
    const uint8_t* stop = special_in_line(run, end);
    const std::size_t length = static_cast<std::size_t>(stop - run);
    line.append(reinterpret_cast<const char*>(run), length);
    if (stop == end || *stop == kEndOfText) {
      source.take(length);
    } else {
      const uint8_t special = *stop;
      source.take(length + 1);
      // A CR right after an LF of the line belongs to the line.
      if (special == kCarriageReturn) {
        if (line.empty() || static_cast<uint8_t>(line.back()) != kLineFeed) {
          std::span<const uint8_t> after = text_at_hand(source);
          if (!after.empty() && after.front() == kLineFeed) source.take(1);
          return true;
        }
        line.push_back(static_cast<char>(kCarriageReturn));
      }
    }
    bytes = text_at_hand(source);
  } while (!bytes.empty());
  return true;
}

// A text file open for reading as a Source: its read buffer, refilled from
// the host.
class FileBytes {
 public:
  explicit FileBytes(OpenFile& file) : file_(file) {}

  std::span<const uint8_t> at_hand() {
    if (!file_.not_at_end) return {};
    if (file_.position == file_.count && !refill()) return {};
    return {file_.buffer.get() + file_.position, file_.count - file_.position};
  }

  void take(std::size_t n) { file_.position += n; }
  void end_text() { file_.not_at_end = false; }

 private:
  // The next block of the file into the buffer; false at the end of it.
  bool refill() {
    file_.count =
        host_read(file_.host, file_.buffer.get(), kTextReadBlock, file_.use());
    file_.position = 0;
    file_.not_at_end = file_.count > 0;
    return file_.not_at_end;
  }

  OpenFile& file_;
};

// Bytes in memory as a Source.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::string_view bytes)
      : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  std::span<const uint8_t> at_hand() const { return bytes_; }
  void take(std::size_t n) { bytes_ = bytes_.subspan(n); }
  void end_text() { bytes_ = {}; }

 private:
  std::span<const uint8_t> bytes_;
};

void open_text(const Text& name, int number, TextMode mode, bool follow_link) {
  write_out_earlier_steps();
  DosName resolved = resolve_file_name_here(name);
  check_number_free(number);
  auto file = std::make_unique<OpenFile>();
  file->kind = FileKind::text;
  file->mode = mode;
  file->name = resolved;
  HostPath path = find_host_path(resolved);
  // A device holds nothing that two writers could spoil: NUL.ANS and NUL.ASC
  // may both be open for writing.
  FileIdentity identity;
  if (mode != TextMode::reading && resolved.device == DosDevice::none &&
      host_identity(path, &identity) && file_is_open(identity)) {
    raise_file_error(kFileAlreadyOpen, path.path);
  }
  file->buffer.reset(new (std::nothrow) uint8_t[buffer_size(mode)]);
  if (!file->buffer) raise_error(kOutOfMemory);

  if (mode == TextMode::replacing) {
    // A device is no file that readers find whole: refused.
    if (resolved.device != DosDevice::none) {
      raise_file_error(kPathFileAccessError, resolved.text());
    }
    // Written as a file open for writing is; only its closing differs.
    file->mode = TextMode::writing;
    open_replacement(*file, path);
    install_file(number, std::move(file));
    return;
  }
  file->host = open_or_create(path, mode, file->use(), follow_link);
  try {
    if (mode == TextMode::appending) seek_append_start(*file);
  } catch (const RunError&) {
    try {
      host_close(file->host, file->use());
    } catch (const RunError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  file->not_at_end = true;
  file->discard_pending = mode == TextMode::writing;
  install_file(number, std::move(file));
}

}  // namespace

void open_text_file(const Text& name, int number, TextMode mode) {
  open_text(name, number, mode, true);
}

void open_made_text_file(const Text& name, int number, TextMode mode) {
  open_text(name, number, mode, false);
}

void create_text_file(const Text& name, int number) {
  write_out_earlier_steps();
  DosName resolved = resolve_file_name_here(name);
  check_number_free(number);
  auto file = std::make_unique<OpenFile>();
  file->kind = FileKind::text;
  file->mode = TextMode::writing;
  file->name = resolved;
  if (resolved.device != DosDevice::none) {
    // NUL and CON are no files to make: written as open_text_file does.
    open_text_file(name, number, TextMode::writing);
    return;
  }
  // The entry itself, not what a link of the name leads to, is the file
  // that would be replaced.
  FileIdentity identity;
  HostPath path = find_host_path(resolved);
  if (host_identity(path, &identity, false) && file_is_open(identity)) {
    raise_file_error(kFileAlreadyOpen, path.path);
  }
  file->buffer.reset(new (std::nothrow) uint8_t[kTextBufferSize]);
  if (!file->buffer) raise_error(kOutOfMemory);
  file->host = host_create_fresh(path, file->use());
  file->not_at_end = true;
  file->discard_pending = false;  // new and empty
  install_file(number, std::move(file));
}

void write_text(int number, const Text& t) {
  store(file_for_writing(number), number, t);
}

void write_line(int number, const Text& t) {
  OpenFile& file = file_for_writing(number);
  store(file, number, t);
  store(file, number, kLineEnd, sizeof kLineEnd);
}

void write_template_line(int number, const Text& field_template,
                         std::initializer_list<Text> items) {
  OpenFile& file = file_for_writing(number);
  const Text* item = items.begin();
  for (char c : field_template) {
    if (item == items.end()) break;
    if (c == '&') store(file, number, *item++);
  }
  store(file, number, kLineEnd, sizeof kLineEnd);
}

Text read_line(int number) {
  Text line;
  read_line(number, line);
  return line;
}

void read_line(int number, Text& line) {
  OpenFile& file = file_under(number, FileKind::text);
  if (file.mode != TextMode::reading) {
    raise_file_error(kInputPastEnd, shown_name(file));
  }
  FileBytes bytes(file);
  if (!take_line(bytes, line)) {
    raise_file_error(kInputPastEnd, shown_name(file));
  }
}

std::vector<Text> text_lines(std::string_view bytes) {
  MemoryBytes source(bytes);
  std::vector<Text> lines;
  Text line;
  while (take_line(source, line)) lines.push_back(std::move(line));
  return lines;
}

std::size_t append_start(std::string_view file_end) {
  const std::size_t from =
      file_end.size() > kAppendLookBack ? file_end.size() - kAppendLookBack : 0;
  const std::size_t mark = file_end.find(static_cast<char>(kEndOfText), from);
  return mark == std::string_view::npos ? file_end.size() : mark;
}

void abandon_text_file(int number) {
  OpenFile* file = open_file_under(number);
  if (file == nullptr || file->kind != FileKind::text) return;
  const std::optional<OpenFile::Replacement> replacement = file->replacement;
  try {
    discard_file(number);
  } catch (const RunError&) {
    // Its contents are not wanted.
  }
  if (replacement) host_discard(replacement->fresh);
}

void abandon_replacements() {
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    const OpenFile* file = open_file_under(number);
    if (file != nullptr && file->kind == FileKind::text && file->replacement) {
      abandon_text_file(number);
    }
  }
}

void write_out_gathered(OpenFile& file, int number) {
  const StepLocation step = file.gathered_step;
  bool whole = false;
  try {
    whole = hand_over(file, file.gathered);
  } catch (RunError& error) {
    if (error.file.empty()) error.file = shown_name(file);
    // Any failure ends the run, whose replacements never take a place.
    error.where = step;
    abandon_text_file(number);
    throw;
  }
  if (!whole) {
    const std::string shown = shown_name(file);
    abandon_text_file(number);
    throw RunError{kDiskFull, step, shown};
  }
}

void write_out_at_close(OpenFile& file) {
  if (!file.replacement) {
    if (!write_out(file)) raise_file_error(kDiskFull, shown_name(file));
    return;
  }
  // Readers see the old file until the new one is whole on the disk.
  const OpenFile::Replacement replacement = *file.replacement;
  file.replacement.reset();
  try {
    // What was gathered under an earlier step has been handed over at the
    // step's end (write_out_earlier_steps): the rest is this step's.
    bool whole =
        file.gathers ? hand_over(file, file.position) : write_out(file);
    if (!whole) raise_file_error(kDiskFull, replacement.target.path);
    host_sync(file.host, file.use());
    host_rename(replacement.fresh, replacement.target);
  } catch (const RunError&) {
    host_discard(replacement.fresh);
    throw;
  }
  host_sync_directory(replacement.target);
}

bool text_at_end(OpenFile& file) {
  if (file.mode != TextMode::reading) {
    raise_file_error(kBadFileMode, shown_name(file));
  }
  FileBytes bytes(file);
  return text_at_hand(bytes).empty();
}

}  // namespace marl
