#include "base/made_files.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/host_state.h"
#include "base/lock_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Whether the name still leads to the very file made (a link's own entry
// counts as itself: nothing is followed).
bool still_there(const MadeFileNote& made) {
  FileIdentity now;
  return host_identity(made.path, &now, AtLink::stop) && now == made.identity;
}

// Every call here gives back what it found and raises nothing: what cannot
// be looked at stays.
void take_back(const std::vector<MadeFileNote>& made,
               const std::optional<LockFileNote>& lock_file) {
  HostFile lock;
  bool have_lock = false;
  // The lock file made here and now, taken back with what it guards.
  std::optional<FileIdentity> lock_made;
  if (lock_file) {
    have_lock = host_open_lock_file_quietly(
        lock_file->path, lock_file->guarded_name, &lock, IfMissing::leave);
    if (!have_lock && !lock_file->path.exists) {
      // None yet (the run failed before it took a lock): one is made, as
      // any writer would make it, so that no other run can be using what
      // this one made while it is taken back; it goes too once its register
      // is gone.
      have_lock = host_open_lock_file_quietly(
          lock_file->path, lock_file->guarded_name, &lock, IfMissing::make);
      if (have_lock) lock_made = lock.identity;
    }
  }
  // Every run that writes the register or compiles holds a lock on the
  // lock file: without it (none to be opened) nothing is known to be
  // unused, and a run that holds either lock is using what this one made.
  const auto at_once = [&](LockByte byte) {
    return have_lock && host_try_lock_byte(lock, static_cast<int>(byte),
                                           FileLock::exclusive);
  };
  const bool turn = at_once(LockByte::compile_turn);
  const bool use = at_once(LockByte::register_use);
  // The register only while it is the very file made and empty: nobody
  // counted into it since. A file that stays is made or used as it is by
  // the next run.
  for (const MadeFileNote& file : made) {
    if (file.kind == MadeKind::list && turn && still_there(file)) {
      host_discard(file.path);
    }
    if (file.kind == MadeKind::empty_file && use &&
        host_is_empty_file(file.path, file.identity)) {
      host_discard(file.path);
    }
  }
  // The lock file last, once the register it guards is gone (a register
  // that stays is the board's, and so is its lock), while both its locks
  // are held, and only the very file made: a run that waits on it takes its
  // lock again by the name.
  if (!have_lock || !turn || !use ||
      host_sibling(lock_file->path, lock_file->guarded_name).exists) {
    return;
  }
  for (const MadeFileNote& file : made) {
    if (file.kind == MadeKind::lock_file && lock.identity == file.identity &&
        still_there(file)) {
      host_discard(file.path);
    }
  }
  if (lock_made &&
      still_there({lock_file->path, *lock_made, MadeKind::lock_file})) {
    host_discard(lock_file->path);
  }
}

}  // namespace

void note_made_file(const HostPath& path, const FileIdentity& identity,
                    MadeKind kind) {
  host_state().made.push_back(MadeFileNote{path, identity, kind});
}

void note_lock_file(const HostPath& path, const Text& guarded_name) {
  std::optional<LockFileNote>& noted = host_state().lock_file;
  if (!noted) noted = LockFileNote{path, guarded_name};
}

void forget_made_files() {
  host_state().made.clear();
  host_state().lock_file.reset();
}

void take_back_made_files() {
  HostState& state = host_state();
  const std::vector<MadeFileNote> made = std::exchange(state.made, {});
  const std::optional<LockFileNote> lock_file =
      std::exchange(state.lock_file, std::nullopt);
  if (!made.empty()) take_back(made, lock_file);
}

}  // namespace marl
