#include "base/made_files.h"

#include <chrono>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/lock_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

struct MadeFile {
  HostPath path;
  FileIdentity identity;
  MadeKind kind;
};

std::vector<MadeFile> g_made;

struct LockFileNoted {
  HostPath path;
  Text guarded_name;
};
std::optional<LockFileNoted> g_lock_file;

// Whether the name still leads to the very file made (a link's own entry
// counts as itself: nothing is followed).
bool still_there(const MadeFile& made) {
  FileIdentity now;
  return host_identity(made.path, &now, AtLink::stop) && now == made.identity;
}

// Takes byte's exclusive lock on the lock file at once; false while another
// run holds it.
bool lock_at_once(const HostFile& lock, LockByte byte) {
  try {
    host_lock_byte(lock, static_cast<int>(byte), FileLock::exclusive,
                   std::chrono::steady_clock::now());
    return true;
  } catch (const RunError&) {
    return false;
  }
}

// Whether the register made is still that file and empty: nobody counted
// into it since.
bool still_empty(const MadeFile& made) {
  HostOpen open = host_open(made.path, HostAccess::read_only, FileUse::record,
                            OnRefusal::give_back, AtLink::stop);
  if (open.outcome != OpenOutcome::opened) return false;
  bool empty = false;
  try {
    empty = open.file.identity == made.identity &&
            host_size(open.file, FileUse::record) == 0;
  } catch (const RunError&) {
  }
  host_close_quietly(open.file, FileUse::record);
  return empty && still_there(made);
}

void take_back(const std::vector<MadeFile>& made) {
  HostFile lock;
  bool have_lock = false;
  std::vector<MadeFile> taken = made;
  if (g_lock_file) {
    have_lock =
        host_open_lock_file(g_lock_file->path, g_lock_file->guarded_name, &lock,
                            IfMissing::leave) == LockFileOutcome::opened;
    if (!have_lock && !g_lock_file->path.exists) {
      // None yet (the run failed before it took a lock): one is made, as
      // any writer would make it, so that no other run can be using what
      // this one made while it is taken back; it goes too once its register
      // is gone.
      have_lock = host_open_lock_file(
                      g_lock_file->path, g_lock_file->guarded_name, &lock,
                      IfMissing::make) == LockFileOutcome::opened;
      if (have_lock) {
        taken.push_back(
            MadeFile{g_lock_file->path, lock.identity, MadeKind::lock_file});
      }
    }
  }
  // Every run that writes the register or compiles holds a lock on the
  // lock file: without it (none to be opened) nothing is known to be
  // unused, and a run that holds either lock is using what this one made.
  const bool turn = have_lock && lock_at_once(lock, LockByte::compile_turn);
  const bool use = have_lock && lock_at_once(lock, LockByte::register_use);
  for (const MadeFile& file : taken) {
    try {
      if (file.kind == MadeKind::list && turn && still_there(file)) {
        host_discard(file.path);
      }
      if (file.kind == MadeKind::empty_file && use && still_empty(file)) {
        host_discard(file.path);
      }
    } catch (const RunError&) {
      // It stays: the next run makes or uses it as it is.
    }
  }
  // The lock file last, once the register it guards is gone (a register
  // that stays is the board's, and so is its lock), while both its locks
  // are held, and only the very file made: a run that waits on it takes its
  // lock again by the name.
  const bool guarded_gone =
      g_lock_file &&
      !host_sibling(g_lock_file->path, g_lock_file->guarded_name).exists;
  for (const MadeFile& file : taken) {
    if (file.kind == MadeKind::lock_file && have_lock && turn && use &&
        guarded_gone && lock.identity == file.identity && still_there(file)) {
      host_discard(file.path);
    }
  }
}

}  // namespace

void note_made_file(const HostPath& path, const FileIdentity& identity,
                    MadeKind kind) {
  g_made.push_back(MadeFile{path, identity, kind});
}

void note_lock_file(const HostPath& path, const Text& guarded_name) {
  if (!g_lock_file) g_lock_file = LockFileNoted{path, guarded_name};
}

void forget_made_files() {
  g_made.clear();
  g_lock_file.reset();
}

void take_back_made_files() {
  std::vector<MadeFile> made = std::exchange(g_made, {});
  try {
    if (!made.empty()) take_back(made);
  } catch (const RunError&) {
    // What could not be looked at stays.
  } catch (const std::bad_alloc&) {
  }
  g_lock_file.reset();
}

}  // namespace marl
