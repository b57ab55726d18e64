// File numbers. Every open file, text or record file, is held under a file
// number from 1 to 255 chosen by the caller; a number holds at most one open
// file. close_file and close_all_files close either kind. The run's end
// closes everything through close_all_files, writing out buffered text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/file_name.h"
#include "base/host_file.h"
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

// The end-of-file test of either kind (text: error 54 when open for writing
// or appending). Error 52 for a number with no open file.
bool at_end(int number);

// The table itself, for record_file.cc and text_file.cc.

inline constexpr int kMaxFileNumber = 255;
inline constexpr std::size_t kTextBufferSize = 512;
// A file open for reading is fetched this much at a time: nothing writes a
// list while it is read, so reading ahead shows no other bytes.
inline constexpr std::size_t kTextReadBlock = 64 * 1024;
// A fresh file open for replacing, which nobody sees until it is complete,
// holds back this much of its write-outs and hands them over at once.
inline constexpr std::size_t kTextGatherSize = 256 * 1024;

enum class FileKind { record, text };

struct OpenFile {
  FileKind kind = FileKind::record;
  DosName name;  // as resolved at open; a reopen resolves nothing again
  HostFile host;
  bool not_at_end = true;

  // Record files.
  int record_length = 0;
  HostAccess access = HostAccess::read_write;

  // Text files. Reading: bytes buffer[position..count) are fetched ahead.
  // Writing and appending: buffer[0..position) is pending.
  TextMode mode = TextMode::reading;
  std::unique_ptr<uint8_t[]> buffer;
  std::size_t count = 0;
  std::size_t position = 0;
  bool discard_pending = false;

  // A fresh file open for replacing gathers its 512-byte write-outs: of the
  // pending buffer[0..position), the first `gathered` bytes are write-outs
  // asked for under gathered_step (all under that one step) and not yet
  // handed to the file system; the rest is the buffer of the next one. Zero
  // for every other file, whose write-outs are handed over when asked.
  bool gathers = false;
  std::size_t gathered = 0;
  StepLocation gathered_step;

  // A fresh file that takes the place of another when it is complete (a
  // text file open for replacing, a record file made by
  // create_replacement): where it is, and the file it replaces.
  struct Replacement {
    HostPath fresh;
    HostPath target;
  };
  std::optional<Replacement> replacement;

  FileUse use() const;
};

// Error 52 for a number of 0 or above 255, 55 when a file is open under it.
void check_number_free(int number);

// resolve_file_name of a name opened from the current directory. How deep
// that directory is matters only to a name with a .. part, so only such a
// name has it looked up.
DosName resolve_file_name_here(const Text& name);

// The file under number. Error 52 when the number is out of range or has no
// open file, 54 when the file is of the other kind.
OpenFile& file_under(int number, FileKind kind);

// The file under number as it is, nothing handed over first; null when the
// number is out of range or has no open file.
OpenFile* open_file_under(int number);

// Puts file under number (which check_number_free has passed).
OpenFile& install_file(int number, std::unique_ptr<OpenFile> file);

// Frees number and closes its file without writing anything out.
void discard_file(int number);

// Whether some open plain file (not a device), under any number, is the file
// with identity.
bool file_is_open(const FileIdentity& identity);

// text_file.cc: the last write-out of a file open for writing or appending,
// and the end-of-file look-ahead of one open for reading.
void write_out_at_close(OpenFile& file);
bool text_at_end(OpenFile& file);

// Hands to the file system the gathered write-outs of every file that were
// asked for under another step than the current one, so that a failure is
// raised before the run moves on, with the step it was asked for under.
// Every operation of the table calls it first; it costs one test when no
// file gathers.
namespace gathering {
extern bool g_some_file_gathers;
// steps_marked() when the files were last looked at: until the run marks
// another step, nothing they hold belongs to an earlier one.
extern uint64_t g_looked_at;
void write_out_earlier_steps_of_all();
}  // namespace gathering
inline void write_out_earlier_steps() {
  if (gathering::g_some_file_gathers &&
      gathering::g_looked_at != steps_marked()) {
    gathering::write_out_earlier_steps_of_all();
  }
}

// text_file.cc: hands the gathered write-outs of the file under number to
// the file system. A write-out done only in part closes the file (a
// replacement is removed) and raises 61; a refusal raises as host_write
// does; both with the step the write-outs were asked for under.
void write_out_gathered(OpenFile& file, int number);

}  // namespace marl
