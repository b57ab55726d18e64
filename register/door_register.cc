#include "register/door_register.h"

#include <algorithm>

#include "base/file_table.h"
#include "run/run_control.h"

namespace marl {
namespace {

// Register records fetched by the first read, and by any read at most.
constexpr int32_t kFirstRead = 32;
constexpr int32_t kMostPerRead = 2048;

}  // namespace

Text door_key(const Text& argument_text) {
  return trim_right(left_part(argument_text, kNameLength));
}

void open_register(int number, FileLock kind) {
  open_record_file(kRegisterName, number, kDoorRecordLength);
  // Nothing waits on the caller's side while the lock is held, and a stop
  // or end signal acts only once it is released.
  begin_locked_section();
  lock_record_file(number, kind);
}

void close_register(int number) {
  close_file(number);
  end_locked_section();
}

bool open_existing_register(int number, FileLock kind) {
  if (!open_existing_record_file(kRegisterName, number, kDoorRecordLength)) {
    return false;
  }
  lock_record_file(number, kind);
  return true;
}

Real register_records(int number) {
  open_record_file(kRegisterName, number, kDoorRecordLength);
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
    block_.resize(static_cast<std::size_t>(per_read_) * kDoorRecordLength);
    held_ = read_records(number_, next_record_, per_read_, block_.data());
    next_record_ += held_;
    given_ = 0;
  }
  std::copy_n(block_.data() + given_ * kDoorRecordLength, kDoorRecordLength,
              record.bytes.data());
  ++given_;
  return true;
}

}  // namespace marl
