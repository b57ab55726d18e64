// What a run made, so that a run that fails can take it back: the empty
// register it made, its lock file, the lists of a compile. A sysop who types
// `marl COMPILE` in the wrong directory finds nothing left there.
//
// Nothing is taken back that something else uses by then: the register
// only while it is still the very file made and still empty, under its
// lock; the lists only while they are the very files made, during the
// compile runs' turn; the lock file only once its register is gone, while
// it is the very file made, with both its locks held. A lock that another
// run holds leaves its files alone.
#pragma once

#include "base/host_file.h"
#include "base/text.h"

namespace marl {

enum class MadeKind {
  empty_file,  // the register, made empty where there was none
  lock_file,   // the lock file beside it
  list,        // a compile's list
};

// Notes that the run made the file at path, which has identity now.
void note_made_file(const HostPath& path, const FileIdentity& identity,
                    MadeKind kind);

// Notes the lock file the run took a lock on (made or not), and the name of
// the file it guards (upper case): its locks say whether another run uses
// the files made.
void note_lock_file(const HostPath& path, const Text& guarded_name);

// Forgets every file noted: the start of a run.
void forget_made_files();

// The end of a run that failed, once its files are closed: removes what it
// made and nothing else uses (above), the lock file's locks taken at once
// or not at all. Raises nothing: a file that cannot be removed stays.
void take_back_made_files();

}  // namespace marl
