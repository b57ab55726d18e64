// Fault injection for tests: a chosen file system call fails the way a full
// disk or a busy file would, or the process ends before it as in a crash.
// The calls below put a wrapper of the host system in place (host_system.h)
// that asks next_host_fault before each call; a run that no test arms makes
// its calls without it.
#pragma once

#include <cstddef>

#include "base/host_errors.h"
#include "base/host_system.h"

namespace marl {

// Makes the nth next call of that kind fail with the host's error code error
// (for tests). A write with partial_bytes > 0 first writes that many bytes
// and reports them, and the write after it fails with error. Like a disk with
// partial_bytes of room, a write shorter than that is done whole and leaves
// the rest of the room to the writes after it.
void fail_host_call(HostCall call, int nth, int error, long partial_bytes = 0);
void clear_host_failures();

// The faults asked for from now on are those of system (the in-memory
// file system of a unit test), until the next clear_host_failures, which
// goes back to the host's own.
void inject_faults_into(HostSystem& system);

// Calls of that kind made (failed on request or not) since the last
// clear_host_failures: a fault test knows its nth call was never reached.
int host_calls_made(HostCall call);

// Makes the nth next file system call of any kind end the process at once by
// SIGKILL before it is made, as a crash or a power cut would (for tests that
// run a mode in a child process).
void crash_at_host_call(int nth);

// What the file layer does at one call.
struct HostFault {
  enum class Kind { none, fail, crash };
  Kind kind = Kind::none;
  int error = 0;           // for fail: the host's error code
  long partial_bytes = 0;  // for a failing write: bytes written first
};

// Counts a call of that kind about to be made and says what to do with it
// (the wrapper asks it before each call; the tests of the wrapper's rules
// ask it directly).
HostFault next_host_fault(HostCall call);

// For a failing write of n bytes with partial_bytes > 0: how many bytes are
// written. What room is left over goes to the writes after it, and the
// write that finds none fails.
std::size_t partial_write_bytes(const HostFault& fault, std::size_t n);

}  // namespace marl
