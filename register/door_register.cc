#include "register/door_register.h"

#include <cstring>

#include "base/host_file.h"  // resolve_file_name_here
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
void refuse_register_with_hole(RecordFile& file) {
  if (file.has_hole()) {
    const std::string path = file.host().path;
    file.close();
    raise_file_error(kDiskMediaError, path, kRegisterHoleReason);
  }
}

}  // namespace

Text door_key(const Text& argument_text) {
  return trim_right(left_part(argument_text, kNameLength));
}

RecordFile open_register(FileLock kind) {
  // Nothing waits on the caller's side while the lock is held, and a stop
  // or end signal acts only once it is released.
  LockedSection::begin();
  // Opened once the lock is had: whoever replaced the register before has
  // put the new one in place by then. A user who cannot take the lock
  // never gets to the register.
  FileLockHold lock;
  lock.take(kRegisterLockName, kRegisterName, LockByte::register_use, kind);
  RecordFile file = RecordFile::open(kRegisterName, kDoorRecordLength);
  lock.match_access_of(file.host());
  refuse_register_with_hole(file);
  file.keep_lock(std::move(lock));
  return file;
}

void close_register(RecordFile& file) {
  file.close();  // which lets the lock go
  LockedSection::end();
}

RecordFile open_existing_register() {
  // A reader who cannot open the lock file reads without it; none is made
  // here, where the run may be a reader's.
  FileLockHold lock;
  lock.take_if_open_to_user(kRegisterLockName, kRegisterName,
                            LockByte::register_use, FileLock::shared);
  RecordFile file = RecordFile::open_existing(kRegisterName, kDoorRecordLength);
  if (!file.is_open()) return file;
  file.keep_lock(std::move(lock));
  refuse_register_with_hole(file);
  return file;
}

Real register_records() {
  // Made here, if missing, before any lock is taken: the lock file a run
  // that fails takes its locks on before it takes the register back.
  note_lock_file(find_host_path(resolve_file_name_here(kRegisterLockName)),
                 upper_case(kRegisterName));
  RecordFile file = RecordFile::open(kRegisterName, kDoorRecordLength);
  refuse_register_with_hole(file);
  Real records = divide(file.length(), kDoorRecordLength);
  file.close();
  return records;
}

RegisterReader::RegisterReader(RecordFile& file)
    : file_(&file.open_file()), per_read_(kFirstRead) {}

bool RegisterReader::next(DoorRecord& record) {
  if (given_ == held_) {
    if (record_at_end(*file_)) return false;
    if (held_ == per_read_ && per_read_ < kMostPerRead) per_read_ *= 2;
    if (!block_) {
      // Room for the largest read, taken once: every read fills the block
      // from its start (read_records zero-fills what it does not read) and
      // is handed out whole before the next, so nothing is copied or
      // cleared, and only the pages the reads fill are ever touched.
      block_.reset(new uint8_t[static_cast<std::size_t>(kMostPerRead) *
                               kDoorRecordLength]);
    }
    held_ = read_records_in(*file_, next_record_, per_read_, block_.get());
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
