#include "base/lock_file.h"

#include <chrono>
#include <utility>

#include "base/file_name.h"
#include "base/host_file.h"  // resolve_file_name_here
#include "base/host_state.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "errors/errors.h"

namespace marl {

void LockedSection::observe(const Observer* observer) {
  host_state().section_observer = observer;
}

void LockedSection::begin() {
  if (const Observer* observer = host_state().section_observer) {
    observer->section_begins();
  }
}

void LockedSection::end() {
  if (const Observer* observer = host_state().section_observer) {
    observer->section_ends();
  }
}

void FileLockHold::match_access_of(const HostFile& guarded) const {
  host_match_lock_access(file_, guarded);
}

LockFileOutcome FileLockHold::lock(const Text& lock_name,
                                   const Text& guarded_name, LockByte byte,
                                   FileLock kind, IfMissing if_missing) {
  release();
  const DosName name = resolve_file_name_here(lock_name);
  const Text guarded = upper_case(guarded_name);
  // One bound for the whole wait, however often the lock file is replaced
  // meanwhile.
  const LockDeadline deadline = lock_deadline();
  for (;;) {
    HostPath path = find_host_path(name);
    HostFile file;
    const LockFileOutcome outcome =
        host_open_lock_file(path, guarded, &file, if_missing);
    if (outcome != LockFileOutcome::opened) return outcome;
    // A run that fails takes back a lock file it made (made_files.h).
    note_lock_file(path, guarded);
    if (!path.exists) note_made_file(path, file.identity, MadeKind::lock_file);
    host_lock_byte(file, static_cast<int>(byte), kind, deadline);
    // A lock on a file that no longer has the name keeps out nobody who
    // comes after: the lock file was removed or replaced while this run
    // waited, and the others take their locks on the one there now.
    if (host_names_file(find_host_path(name), file)) {
      file_ = std::move(file);
      return LockFileOutcome::opened;
    }
    file.release();
    if (std::chrono::steady_clock::now() >= deadline) {
      raise_file_error(kPermissionDenied, path.path);
    }
  }
}

void FileLockHold::take(const Text& lock_name, const Text& guarded_name,
                        LockByte byte, FileLock kind) {
  const LockFileOutcome outcome =
      lock(lock_name, guarded_name, byte, kind, IfMissing::make);
  if (outcome == LockFileOutcome::opened) return;
  // A writer never goes on without the lock: one who cannot take it is
  // refused, whatever else it could open. Where the permission bits refuse
  // the user (the lock file's, or the directory's while there is none),
  // the line says so and names the one change that mends it.
  const Text guarded = upper_case(guarded_name);
  const HostPath path = find_host_path(resolve_file_name_here(lock_name));
  const bool missing = outcome != LockFileOutcome::refused;
  RunError error{kPathFileAccessError, current_step(), path.path};
  if (host_explain_write_refusal(
          path, missing ? RefusedBy::directory : RefusedBy::file, error) &&
      !error.fix.empty()) {
    throw error;
  }
  error.reason.clear();
  error.file = path.path;
  error.fix = missing ? join("none yet, and only a user who may write ",
                             guarded, " and its directory makes one")
                      : join("give it ", guarded,
                             "'s group, mode and ACL, or remove it while no "
                             "node counts");
  throw error;
}

bool FileLockHold::take_if_open_to_user(const Text& lock_name,
                                        const Text& guarded_name, LockByte byte,
                                        FileLock kind) {
  return lock(lock_name, guarded_name, byte, kind, IfMissing::leave) ==
         LockFileOutcome::opened;
}

}  // namespace marl
