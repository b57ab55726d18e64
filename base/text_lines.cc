// Reading lines, from bytes in memory and from a text file open for reading
// (TextReader of text_file.h), by the rules of text_lines.h.
#include "base/text_lines.h"

#include <string>
#include <utility>

#include "base/open_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

// A text file open for reading as a Source: its read buffer, refilled from
// the host.
class FileBytes {
 public:
  explicit FileBytes(OpenFile& file) : file_(file), read_(file.reading()) {}

  std::span<const uint8_t> at_hand() {
    if (!file_.not_at_end) return {};
    if (read_.position == read_.count && !refill()) return {};
    return {read_.buffer.get() + read_.position, read_.count - read_.position};
  }

  void take(std::size_t n) { read_.position += n; }
  void end_text() { file_.not_at_end = false; }

 private:
  // The next block of the file into the buffer; false at the end of it.
  bool refill() {
    read_.count =
        host_read(file_.host, read_.buffer.get(), kTextReadBlock, file_.use());
    read_.position = 0;
    file_.not_at_end = read_.count > 0;
    return file_.not_at_end;
  }

  OpenFile& file_;
  TextReading& read_;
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

}  // namespace

void read_line_in(OpenFile& file, Text& line) {
  if (!file.is_reading()) raise_file_error(kInputPastEnd, file.host.path);
  FileBytes bytes(file);
  if (!take_line(bytes, line)) raise_file_error(kInputPastEnd, file.host.path);
}

bool text_at_end(OpenFile& file) {
  if (!file.is_reading()) raise_file_error(kBadFileMode, file.host.path);
  FileBytes bytes(file);
  return text_at_hand(bytes).empty();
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

}  // namespace marl
