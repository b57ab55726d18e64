// What each file system call is made for, and the system's numbered error
// that a refusal of it becomes. The host's error codes become those numbers
// in one table (host_errors_posix.cc), where the same code may mean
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

}  // namespace marl
