// write_text, write_line and write_template_line (text_file.h) through the
// write-out buffer of write_out_buffer.h.
#include "base/write_out_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/file_table.h"
#include "base/replacement.h"
#include "base/text_file.h"
#include "base/text_lines.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

// Hands the pending bytes to the file system, cutting the file to nothing
// first if it was opened for writing and this is its first write-out. False
// when the file system took the bytes only in part.
bool write_out(OpenFile& file, TextWriting& out) {
  if (out.discard_pending) {
    host_truncate(file.host, 0, file.use());
    out.discard_pending = false;
  }
  std::size_t wrote =
      host_write(file.host, out.buffer.get(), out.position, file.use());
  if (wrote < out.position) return false;
  out.position = 0;
  return true;
}

// The file under number, open for writing or appending.
OpenFile& file_for_writing(int number) {
  OpenFile& file = file_under(number, FileKind::text);
  if (file.is_reading()) raise_file_error(kBadFileMode, file.host.path);
  return file;
}

// The write-out of the 512 bytes at the buffer's end, asked for because more
// bytes come: handed over at once, or held by a replacement that holds its
// write-outs back.
void ask_write_out(OpenFile& file, TextWriting& out) {
  if (out.gathers) {
    hold_write_out(file);
  } else if (!write_out(file, out)) {
    // A replacement goes, the old file stays.
    abandon_for_disk_full_of(file);
  }
}

void store(OpenFile& file, const uint8_t* bytes, std::size_t n) {
  TextWriting& out = file.writing();
  while (n > 0) {
    if (out.position - out.gathered == kTextBufferSize) {
      ask_write_out(file, out);
    }
    std::size_t room =
        std::min(n, kTextBufferSize - (out.position - out.gathered));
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

void write_text(int number, const Text& t) {
  store(file_for_writing(number), t);
}

void write_line(int number, const Text& t) {
  write_line_in(file_for_writing(number), t);
}

void write_line_in(OpenFile& file, const Text& t) {
  store(file, t);
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_template_line(int number, const Text& field_template,
                         std::initializer_list<Text> items) {
  OpenFile& file = file_for_writing(number);
  const Text* item = items.begin();
  for (char c : field_template) {
    if (item == items.end()) break;
    if (c == '&') store(file, *item++);
  }
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_out_at_close(OpenFile& file) {
  if (file.replacement) {
    commit_at_close(file);
  } else if (!write_out(file, file.writing())) {
    raise_file_error(kDiskFull, file.host.path);
  }
}

}  // namespace marl
