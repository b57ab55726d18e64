// What each file system call is made for, and the system's numbered error
// that a refusal of it becomes. The host's error codes become those numbers
// in one table (host_posix.cc), where the same code may mean
// different errors for different uses: an unknown refusal of an open for
// reading is "File not found", of an open for writing "Too many files".
#pragma once

#include <string>

#include "errors/errors.h"

namespace marl {

// What a file is open for; decides how a refusal is numbered.
enum class FileUse {
  text_reading,
  text_writing,
  text_appending,
  record,
  other
};

// The file system calls, for the error table and for fault injection.
enum class HostCall {
  open,
  create,
  close,
  size,
  read,
  write,
  seek,
  truncate,
  sync,
  lock,
  rename,
  remove,
  attributes,  // a file's permissions, owner, ACL and extended attributes
  status,      // what a name or an open file is: its status, a link's
               // target, the descriptor's flags, the working directory
  list,        // a directory's entries
};

// The system's error number for the host's error code error in a call made
// for use.
int host_error_number(int error, HostCall call, FileUse use);

// The number for a call made for use that found nothing of its name.
int missing_file_error(HostCall call, FileUse use);

// Raises host_error_number(error, call, use), naming file (as the host
// spells it from the run's directory; empty when the call was on none).
[[noreturn]] void raise_host_error(int error, HostCall call, FileUse use,
                                   const std::string& file);

// Why the user running marl may not write the file or directory that
// descriptor stands for (with entry, a name in that directory; "" for the
// descriptor itself): when its permission bits refuse it, error gets the
// reason "not writable by USER" and, where one change is sure to mend it,
// the fix: "add USER to group GROUP" for one the group may write, of a
// group the user is not in; "chmod u+w NAME" for the user's own. The names
// are the system's. False, and error as it was, when the bits allow it (the
// refusal is an ACL's, a read-only disk's): nothing sure to say.
bool explain_write_refusal(int descriptor, const char* entry, RunError& error);

// Why the open file descriptor, which says what the run is to do, is not
// used: error gets the reason "belongs to OWNER, not to USER or root" ("not
// to root" for root). No
// fix: a file another user put there is to be looked at before it is
// taken over.
void explain_foreign_owner(int descriptor, RunError& error);

}  // namespace marl
