// What an open file holds, for the objects that own one (RecordFile,
// TextReader, TextWriter): its name, its host file, what its kind keeps,
// and the replacement or lock it goes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/file_name.h"
#include "base/host_file.h"
#include "base/lock_file.h"
#include "base/replacement.h"
#include "errors/errors.h"

namespace marl {

// What each kind of open file holds besides its name and host file.

// A record file (record_file.h): its record length, and the access it could
// be opened with.
struct RecordState {
  int record_length = 0;
  HostAccess access = HostAccess::read_write;
};

// A text file open for reading (text_lines.h): bytes buffer[position..count)
// are fetched ahead.
struct TextReading {
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t count = 0;
  std::size_t position = 0;
};

// A text file open for writing or appending (write_out_buffer.h):
// buffer[0..position) is pending, after `handed` bytes already handed to the
// file system. marks holds where the run was as bytes came: each step from
// the byte it first stored on, so that a failed write is reported at the
// step that would have asked for it in 512-byte write-outs.
struct TextMark {
  uint64_t from = 0;
  StepLocation step;
};
struct TextWriting {
  bool appending = false;
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t room = 0;  // of buffer
  std::size_t position = 0;
  uint64_t handed = 0;
  std::vector<TextMark> marks;
};

struct OpenFile {
  DosName name;  // as resolved at open; a reopen resolves nothing again
  HostFile host;
  bool not_at_end = true;
  std::variant<RecordState, TextReading, TextWriting> state;

  // A fresh file that takes the place of another when it is complete (a
  // bulletin open for replacing, a record file made by
  // RecordFile::create_replacement).
  std::optional<Replacement> replacement;

  // The lock the file is open under (the register's, on GAME.LCK), let go
  // when the file is closed.
  FileLockHold lock;

  FileUse use() const;
  // The kind's own part; the caller knows the kind.
  RecordState& record() { return *std::get_if<RecordState>(&state); }
  const RecordState& record() const {
    return *std::get_if<RecordState>(&state);
  }
  TextReading& reading() { return *std::get_if<TextReading>(&state); }
  TextWriting& writing() { return *std::get_if<TextWriting>(&state); }
};

// Raises 75, naming the file, unless file (either kind) belongs to the
// user running marl or to root: for a file that says what the run is to do.
void require_owned_of(const OpenFile& file);

// Raises 75 for file, which the run may not change (a record file open for
// reading only): the file named, with why and the fix where its permission
// bits tell them (explain_write_refusal).
[[noreturn]] void raise_write_refused_of(const OpenFile& file);

}  // namespace marl
