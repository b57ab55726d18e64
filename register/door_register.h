// The door register game.dat as the modes reach it: the key a door is found
// by, the register opened under its lock, and all of it read in order.
//
// Reading goes record by record as far as the first record that cannot be
// read whole: that last read is the one past the end (all zero bytes), or a
// partial last record (its bytes, then zeros). Every reader gets it too.
#pragma once

#include <cstdint>
#include <memory>

#include "base/lock_file.h"
#include "base/number.h"
#include "base/record_file.h"
#include "base/text.h"
#include "register/door_record.h"

namespace marl {

// The search key of a door: the name as the register stores it, cut to 25
// bytes, trailing blanks removed.
Text door_key(const Text& argument_text);

// Why a register with a hole (host_file.h: host_has_hole) is refused, with
// error 72, by every open below.
inline constexpr char kRegisterHoleReason[] =
    "has holes (damaged or truncated to a larger size); nothing was written";

// Waits for the register's lock on game.lck, made beside it when missing
// (lock_file.h), then opens game.dat (made empty when missing); the lock
// holds until the file is closed (close_register, or the file's end on a
// failure). A user who can neither open nor make game.lck is refused (75
// naming it), the register not even opened. The user who owns game.lck
// brings its access in line with the register's. From the wait to
// close_register is the locked section (base/locked_section.h), which the
// run observes.
RecordFile open_register(FileLock kind);

// Closes the register opened by open_register, lets the lock go, and then
// ends the locked section.
void close_register(RecordFile& file);

// Whether the lock open_register took is on a game.lck that still has its
// name (it was not removed, or replaced by a rename over it).
// Someone who may delete in the directory can remove game.lck while a run
// holds its lock; the next run then makes a new one and does not wait for
// this one. A count looks just before it writes, and counts again if so.
bool register_lock_still_held(const RecordFile& file);

// The same for an existing register only, under the shared lock and without
// the locked section (for the read-only options, which run before the
// console): a closed file, with nothing made and no lock held, when there
// is none. A reader who cannot open the lock file reads without a lock, and
// so does every run while there is no lock file (none is made). Closing the
// file lets the lock go.
RecordFile open_existing_register();

// The number of records of game.dat, opened (made empty when missing) and
// closed again, as a real: a damaged register with a partial last record
// gives a fraction. No lock: the figure is only shown.
Real register_records();

// The records of the register, from the first, fetched
// many at a time: a few by the first read, twice as many by each next one
// up to a bound, so that a door found early costs a small read and a long
// register few reads. Under a lock nobody changes the register meanwhile.
class RegisterReader {
 public:
  explicit RegisterReader(RecordFile& file);

  // The next record into record; false once the read past the end (or the
  // partial last record) has been handed out.
  bool next(DoorRecord& record);

  // The number of the record next() handed out last (0 before the first).
  int32_t record_number() const { return next_record_ - held_ + given_ - 1; }

 private:
  RecordFile* file_;
  int32_t next_record_ = 1;
  int32_t per_read_;  // records the next read fetches
  std::unique_ptr<uint8_t[]> block_;
  int32_t held_ = 0;   // records of block_ read
  int32_t given_ = 0;  // of them handed out
};

}  // namespace marl
