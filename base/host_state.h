// What base/ keeps from one call to the next during a run, held with the
// host system in use: the room's one mutable global (host_posix.cc). It is
// never destroyed, so a file closed by a destructor at the process's exit
// still has a system to close it with. Only base/ reaches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/host_system.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "base/number.h"
#include "base/text.h"

namespace marl {

// A file the run made, as made_files.h notes it.
struct MadeFileNote {
  HostPath path;
  FileIdentity identity;
  MadeKind kind;
};

// The lock file the run took a lock on, and the name of the file it guards.
struct LockFileNote {
  HostPath path;
  Text guarded_name;
};

// A list made with TextWriter::create, held by a descriptor of its own from
// its making until forget_made_text_files: every reopen is of that file,
// whatever was renamed over its name meanwhile.
struct KeptList {
  std::string name;  // as resolved: DosName::text()
  HostFile host;
};

struct HostState {
  // The system the file layer calls (null: the real one), and the fault
  // wrapper, made by the first test that arms a fault and kept from then on.
  HostSystem* system = nullptr;
  std::unique_ptr<HostSystem> fault_wrapper;

  // How long a run waits for a lock in all (tests shorten it).
  std::chrono::milliseconds lock_wait{kDefaultLockWaitMilliseconds};
  // Counts the unique names made, so that no two are made alike.
  uint64_t unique_names = 0;
  // The state of the random sequence (number.h).
  uint32_t random = kRandomStart;

  // What a failed run takes back (made_files.h), and the lists it keeps.
  std::vector<MadeFileNote> made;
  std::optional<LockFileNote> lock_file;
  std::vector<KeptList> kept_lists;

  // Told where the locked section begins and ends (locked_section.h).
  const LockedSection::Observer* section_observer = nullptr;
};

HostState& host_state();

}  // namespace marl
