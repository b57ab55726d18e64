// Lock files: a plain file beside the file it guards (GAME.LCK beside
// GAME.DAT) whose single bytes are locks, each held by an open file
// description until it is let go or closed. Only those who may write the
// guarded file can open the lock file (marl makes it so), so a reader can
// never keep a writer waiting.
//
// Byte 0 is the register's lock (shared for reading it whole, exclusive for
// changing it), byte 1 the compile runs' turn; the two do not wait for each
// other.
#pragma once

#include "base/host_file.h"
#include "base/record_file.h"
#include "base/text.h"

namespace marl {

enum class LockByte { register_use = 0, compile_turn = 1 };

// A lock taken on a lock file, let go when it is released or destroyed.
class FileLockHold {
 public:
  FileLockHold() = default;
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;
  // A move hands the lock over: the moved-from hold has none.
  FileLockHold(FileLockHold&& other) noexcept;
  FileLockHold& operator=(FileLockHold&& other) noexcept;
  ~FileLockHold() { release(); }

  void release() { host_release(file_); }

  // Opens (or makes) the lock file lock_name (a name in the current
  // directory or below, resolved as any file name is) that guards the file
  // guarded_name beside it, and waits (bounded) for byte's lock of
  // that kind. False, with nothing held, when the user may neither open
  // nor make the lock file (someone who cannot write the guarded file).
  // Errors: 70 when the lock is not had in time, 75 for anything but a
  // plain file at the lock file's name (or a link refused), and those of
  // resolving the names. With make false a missing lock file is not made
  // (false): for a run that may be a reader's, who would make a lock file
  // the writers cannot open.
  bool take(const Text& lock_name, const Text& guarded_name, LockByte byte,
            FileLock kind, bool make = true);

  // Hands the lock over to the file open under number: it is let go when
  // that file is closed or discarded, on every way the run ends (a
  // failure's report that waits for a key holds no lock meanwhile).
  void keep_until_closed(int number);

 private:
  HostFile file_;
};

}  // namespace marl
