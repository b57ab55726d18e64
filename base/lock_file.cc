#include "base/lock_file.h"

#include <utility>

#include "base/file_name.h"
#include "base/file_table.h"
#include "base/made_files.h"
#include "errors/errors.h"

namespace marl {

FileLockHold::FileLockHold(FileLockHold&& other) noexcept
    : file_(std::exchange(other.file_, HostFile{})) {}

FileLockHold& FileLockHold::operator=(FileLockHold&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, HostFile{});
  }
  return *this;
}

void FileLockHold::keep_until_closed(int number) {
  open_file_under(number)->lock = std::move(*this);
}

bool FileLockHold::take(const Text& lock_name, const Text& guarded_name,
                        LockByte byte, FileLock kind, bool make) {
  release();
  const HostPath lock = find_host_path(resolve_file_name_here(lock_name));
  HostFile file;
  if (host_open_lock_file(lock, upper_case(guarded_name), &file, make) ==
      LockFileOutcome::no_access) {
    return false;
  }
  // A run that fails takes back a lock file it made (made_files.h).
  note_lock_file(lock, upper_case(guarded_name));
  if (!lock.exists) note_made_file(lock, file.identity, MadeKind::lock_file);
  try {
    host_lock_byte(file, static_cast<int>(byte), kind == FileLock::exclusive,
                   lock_deadline());
  } catch (const RunError&) {
    host_release(file);
    throw;
  }
  file_ = file;
  return true;
}

}  // namespace marl
