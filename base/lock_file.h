// Lock files: a plain file beside the file it guards (GAME.LCK beside
// GAME.DAT) whose single bytes are locks, each held by an open file
// description until it is let go or closed. The lock file takes the guarded
// file's access (host_file.h: host_open_lock_file, host_match_lock_access):
// whoever may write the guarded file may open it, nobody else, so a reader
// can never keep a writer waiting. Every writer takes its lock there; there
// is no other lock to fall back to, which would not keep out those who take
// this one.
//
// Byte 0 is the register's lock (shared for reading it whole, exclusive for
// changing it), byte 1 the compile runs' turn; the two do not wait for each
// other.
#pragma once

#include "base/host_file.h"
#include "base/text.h"

namespace marl {

enum class LockByte { register_use = 0, compile_turn = 1 };

// A lock taken on a lock file, let go when it is released or destroyed.
class FileLockHold {
 public:
  FileLockHold() = default;
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;
  // A move hands the lock over: the moved-from hold has none. The lock
  // goes with its file, which closes itself.
  FileLockHold(FileLockHold&& other) noexcept = default;
  FileLockHold& operator=(FileLockHold&& other) noexcept = default;

  void release() { file_.release(); }

  // Opens (or makes) the lock file lock_name (a name in the current
  // directory or below, resolved as any file name is) that guards the file
  // guarded_name beside it, and waits (bounded) for byte's lock of that
  // kind. Once it has the lock, it looks whether the name still leads to
  // the file it locked: when the lock file was removed or replaced
  // meanwhile, it takes the lock again on the one there now, all within the
  // one bound. For a writer: the user may neither open nor make the lock
  // file raises 75 naming it, with what the sysop can do about it. Errors:
  // 70 when the lock is not had in time, 75 for anything but a plain file
  // at the lock file's name (or a link refused), and those of resolving the
  // names.
  void take(const Text& lock_name, const Text& guarded_name, LockByte byte,
            FileLock kind);

  // The same for a reader, who writes nothing and so may go on without the
  // lock: false, with nothing held, when the user may not open the lock
  // file, and when there is none (none is made: a reader's would be one the
  // writers cannot open).
  bool take_if_open_to_user(const Text& lock_name, const Text& guarded_name,
                            LockByte byte, FileLock kind);

  // Whether the file this lock is on still has a name: a lock file removed
  // (or replaced by a rename over it) while the lock is held keeps out
  // nobody who comes after, as the next run makes a new one. False with no
  // lock held.
  bool still_named() const;

  // Brings the lock file's access in line with the guarded file, when the
  // user owns the lock file (host_match_lock_access).
  void match_access_of(const HostFile& guarded) const;

 private:
  LockFileOutcome lock(const Text& lock_name, const Text& guarded_name,
                       LockByte byte, FileLock kind, IfMissing if_missing);

  HostFile file_;
};

}  // namespace marl
