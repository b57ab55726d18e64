// File numbers: a file opened by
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

#include "base/open_file.h"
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

// The number the file is open under; 0 for a file held as an object.
int number_of(const OpenFile& file);

// Frees number and closes its file without writing anything out or
// raising anything.
void discard_file(int number);

// Whether some open plain file (not a device), under any number, is the file
// with identity.
bool file_is_open(const FileIdentity& identity);

}  // namespace marl
