// Small files that a run reads or writes whole, outside the file objects and
// without raising: the settings (marl.ini), which the answers before a run
// read too, and the compile's status (MARL.STA), which is written also after
// a compile has failed, where nothing may be raised any more.
//
// Their calls go to the host itself (real_host_system), not through
// host_system(): a run makes the same calls of the file layer whether or
// not a marl.ini is there, so the fault sweeps over the register's and the
// bulletins' calls (fault_injection.h) meet the same calls as ever.
#pragma once

#include <cstddef>
#include <string>

#include "errors/errors.h"

namespace marl {

enum class SmallFileOutcome { read, missing, failed };

struct SmallFileRead {
  SmallFileOutcome outcome = SmallFileOutcome::missing;
  std::string bytes;      // read: the whole file
  RunError error{0, {}};  // failed: the number, the file, the reason
};

// Whose file is taken: anyone's, or only one of the user running marl or of
// root (a file that says what the run is to do, as marl.cfg).
enum class SmallFileOwner { anyone, user_or_root };

// Reads name, in the current directory and spelt exactly, whole. Never
// through a symbolic link and never anything but a plain file (75: a FIFO
// is refused without waiting for a writer); a file of another owner when
// only the user's or root's is taken (75, "belongs to ..."); one larger
// than limit bytes (75, "larger than N bytes").
SmallFileRead read_small_file(const char* name, std::size_t limit,
                              SmallFileOwner owner);

// Whether anything has the name (spelt exactly, in the current directory),
// as read_small_file would find it: a link or a FIFO there counts too.
bool small_file_there(const char* name);

// Puts bytes in place as the whole of name, in the current directory, in
// one step: written to a fresh file beside it (made exclusively, readable by
// all, writable by its maker), synced, renamed over name, the directory
// synced. Whatever name was before (a link, a FIFO) is replaced, never
// written through. 0, or the system's numbered error; nothing is left
// beside name on a failure.
int replace_small_file(const char* name, const std::string& bytes);

}  // namespace marl
