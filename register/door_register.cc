#include "register/door_register.h"

#include <cstring>

#include "base/file_table.h"
#include "base/lock_file.h"
#include "base/locked_section.h"
#include "base/made_files.h"

namespace marl {
namespace {

// Register records fetched by the first read, and by any read at most.
constexpr int32_t kFirstRead = 32;
constexpr int32_t kMostPerRead = 2048;

// A register with a hole is damaged: a file system gives zero bytes for a
// hole, which read as doors of 25 zero bytes, as many as the hole is long
// (a `truncate -s 330000000` of a few bytes would be ten million records to
// rank and show). Refused before anything is read from it or written.
void refuse_register_with_hole(int number) {
  if (record_file_has_hole(number)) {
    const std::string path = open_file_under(number)->host.path;
    close_file(number);
    raise_file_error(kDiskMediaError, path, kRegisterHoleReason);
  }
}

}  // namespace

Text door_key(const Text& argument_text) {
  return trim_right(left_part(argument_text, kNameLength));
}

void open_register(int number, FileLock kind) {
  // Nothing waits on the caller's side while the lock is held, and a stop
  // or end signal acts only once it is released.
  LockedSection::begin();
  // Opened once the lock is had: whoever replaced the register before has
  // put the new one in place by then. A user who cannot take the lock
  // never gets to the register.
  FileLockHold lock;
  lock.take(kRegisterLockName, kRegisterName, LockByte::register_use, kind);
  open_record_file(kRegisterName, number, kDoorRecordLength);
  lock.match_access_of(number);
  refuse_register_with_hole(number);
  lock.keep_until_closed(number);
}

void close_register(int number) {
  close_file(number);  // which lets the lock go
  LockedSection::end();
}

bool open_existing_register(int number) {
  // A reader who cannot open the lock file reads without it; none is made
  // here, where the run may be a reader's.
  FileLockHold lock;
  lock.take_if_open_to_user(kRegisterLockName, kRegisterName,
                            LockByte::register_use, FileLock::shared);
  if (!open_existing_record_file(kRegisterName, number, kDoorRecordLength)) {
    return false;
  }
  lock.keep_until_closed(number);
  refuse_register_with_hole(number);
  return true;
}

Real register_records(int number) {
  // Made here, if missing, before any lock is taken: the lock file a run
  // that fails takes its locks on before it takes the register back.
  note_lock_file(find_host_path(resolve_file_name_here(kRegisterLockName)),
                 upper_case(kRegisterName));
  open_record_file(kRegisterName, number, kDoorRecordLength);
  refuse_register_with_hole(number);
  Real records = divide(file_length(number), kDoorRecordLength);
  close_file(number);
  return records;
}

RegisterReader::RegisterReader(int number)
    : number_(number), per_read_(kFirstRead) {}

bool RegisterReader::next(DoorRecord& record) {
  if (given_ == held_) {
    if (at_end(number_)) return false;
    if (held_ == per_read_ && per_read_ < kMostPerRead) per_read_ *= 2;
    if (!block_) {
      // Room for the largest read, taken once: every read fills the block
      // from its start (read_records zero-fills what it does not read) and
      // is handed out whole before the next, so nothing is copied or
      // cleared, and only the pages the reads fill are ever touched.
      block_.reset(new uint8_t[static_cast<std::size_t>(kMostPerRead) *
                               kDoorRecordLength]);
    }
    held_ = read_records(number_, next_record_, per_read_, block_.get());
    next_record_ += held_;
    given_ = 0;
  }
  // A copy of a known length, made in place rather than by a call.
  std::memcpy(record.bytes.data(), block_.get() + given_ * kDoorRecordLength,
              kDoorRecordLength);
  ++given_;
  return true;
}

}  // namespace marl
