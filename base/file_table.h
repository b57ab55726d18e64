// What an open file holds (OpenFile), for the objects that own one
// (RecordFile, TextReader, TextWriter), and file numbers: a file opened by
// the numbered calls of record_file.h and text_file.h is held under a
// number from 1 to 255 chosen by the caller, a number holding at most one
// open file. No mode opens a file by number; base's unit tests still do,
// and close what they opened with close_file and close_all_files. The
// run's end walks no table: every file a mode opened has closed itself.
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
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {

// Closes the file under number (writing out a text file's buffer first); a
// number with no open file is ignored.
void close_file(int number);

// Closes every open file. Every file is closed and freed even when a
// write-out fails; the first such failure is raised after all are closed.
void close_all_files();

// Raises 75, naming the file, unless the file open under number (either
// kind) belongs to the user running marl or to root: for a file that says
// what the run is to do. Error 52 for a number with no open file.
void require_owned_by_user_or_root(int number);

// Raises 75 for the file open under number, which the run may not change
// (a record file open for reading only): the file named, with why and the
// fix where its permission bits tell them (explain_write_refusal). Error 52
// for a number with no open file.
[[noreturn]] void raise_write_refused(int number);

// The end-of-file test of either kind (text: error 54 when open for writing
// or appending). Error 52 for a number with no open file.
bool at_end(int number);

// The table itself, for the file layer.

inline constexpr int kMaxFileNumber = 255;
enum class FileKind { record, text };

// What each kind of open file holds besides its name and host file.

// A record file (record_file.h): its record length, and the access it could
// be opened with.
struct RecordState {
  int record_length = 0;
  HostAccess access = HostAccess::read_write;
};

// A text file open for reading (text_lines.cc): bytes buffer[position..count)
// are fetched ahead.
struct TextReading {
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t count = 0;
  std::size_t position = 0;
};

// A text file open for writing or appending (write_out_buffer.cc):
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
  bool discard_pending = false;  // the old contents go at the first write
  std::vector<TextMark> marks;
};

struct OpenFile {
  DosName name;  // as resolved at open; a reopen resolves nothing again
  HostFile host;
  bool not_at_end = true;
  std::variant<RecordState, TextReading, TextWriting> state;

  // A fresh file that takes the place of another when it is complete (a
  // text file open for replacing, a record file made by
  // create_replacement).
  std::optional<Replacement> replacement;

  // The lock the file is open under (the register's, on GAME.LCK), let go
  // when the file is closed.
  FileLockHold lock;

  FileKind kind() const {
    return std::holds_alternative<RecordState>(state) ? FileKind::record
                                                      : FileKind::text;
  }
  FileUse use() const;
  // The kind's own part; the caller knows the kind.
  RecordState& record() { return *std::get_if<RecordState>(&state); }
  const RecordState& record() const {
    return *std::get_if<RecordState>(&state);
  }
  TextReading& reading() { return *std::get_if<TextReading>(&state); }
  TextWriting& writing() { return *std::get_if<TextWriting>(&state); }
  bool is_reading() const { return std::holds_alternative<TextReading>(state); }
};

// Error 52 for a number of 0 or above 255, 55 when a file is open under it.
void check_number_free(int number);

// The file under number. Error 52 when the number is out of range or has no
// open file, 54 when the file is of the other kind.
OpenFile& file_under(int number, FileKind kind);

// The file under number as it is, nothing handed over first; null when the
// number is out of range or has no open file.
OpenFile* open_file_under(int number);

// Puts file under number (which check_number_free has passed).
OpenFile& install_file(int number, std::unique_ptr<OpenFile> file);

// require_owned_by_user_or_root for a file open under no number (a
// TextReader).
void require_owned_of(const OpenFile& file);

// raise_write_refused for a file open under no number (a RecordFile).
[[noreturn]] void raise_write_refused_of(const OpenFile& file);

// The number the file is open under; 0 for a file held as an object.
int number_of(const OpenFile& file);

// Frees number and closes its file without writing anything out or
// raising anything.
void discard_file(int number);

// Whether some open plain file (not a device), under any number, is the file
// with identity.
bool file_is_open(const FileIdentity& identity);

}  // namespace marl
