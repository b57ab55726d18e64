// The fault hook around each system call of the file layer, for the
// *_posix.cc files of base/: a call runs, or fails as a test asked.
#pragma once

#include <cstddef>

#include "base/fault_injection.h"
#include "base/host_errors.h"

namespace marl {

// Makes fault happen: sets the host's error code to its error, or ends the
// process at once for a crash.
void apply_host_fault(const HostFault& fault);

// Runs a system call, or fails it as a test asked; -1 with the error code
// set on failure.
template <typename Call>
long host_call(HostCall call, Call&& run) {
  HostFault fault = next_host_fault(call);
  if (fault.kind != HostFault::Kind::none) [[unlikely]] {
    apply_host_fault(fault);
    return -1;
  }
  return static_cast<long>(run());
}

// The same for a call that takes effect whatever it reports, as close
// releases its descriptor: a failure asked for is reported after the call.
template <typename Call>
long host_call_done(HostCall call, Call&& run) {
  HostFault fault = next_host_fault(call);
  if (fault.kind == HostFault::Kind::crash) [[unlikely]] {
    apply_host_fault(fault);
  }
  long result = static_cast<long>(run());
  if (fault.kind == HostFault::Kind::none) [[likely]] {
    return result;
  }
  apply_host_fault(fault);
  return -1;
}

// A write of n bytes, write(count) making it; a write that a test wants
// done in part writes the first partial_bytes and makes a later write fail.
template <typename Write>
long host_write_call(std::size_t n, Write&& write) {
  HostFault fault = next_host_fault(HostCall::write);
  if (fault.kind == HostFault::Kind::none) [[likely]] {
    return static_cast<long>(write(n));
  }
  if (fault.kind == HostFault::Kind::crash || fault.partial_bytes <= 0) {
    apply_host_fault(fault);
    return -1;
  }
  return static_cast<long>(write(partial_write_bytes(fault, n)));
}

}  // namespace marl
