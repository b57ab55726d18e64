/*
 * Holds the failures and the crash that tests ask for and picks the outcome of each call while one
 * is pending. The flag armed sums up that state for next_host_fault, so the functions that change
 * the list or the countdown refresh it through update_armed. A write cut short puts its remaining
 * room back in the list as a new failure.
 */
#include "base/fault_injection.h"

#include <vector>

namespace marl {
namespace {

struct PendingFailure {
  HostCall call;
  int remaining;
  int error;
  long partial_bytes;
};

std::vector<PendingFailure> g_failures;
int g_calls_to_crash = 0;

void update_armed() {
  fault_hooks::armed = !g_failures.empty() || g_calls_to_crash > 0;
}

}  // namespace

namespace fault_hooks {

int calls_made[kCallKinds] = {};
bool armed = false;

// Every failure asked for this kind comes one call closer; the first that
// is due fires, one due after it waits for the next call.
HostFault armed_fault(HostCall call) {
  if (g_calls_to_crash > 0 && --g_calls_to_crash == 0) {
    update_armed();
    return HostFault{HostFault::Kind::crash};
  }
  HostFault fired;
  for (auto it = g_failures.begin(); it != g_failures.end();) {
    if (it->call != call) {
      ++it;
    } else if (it->remaining <= 1 && fired.kind == HostFault::Kind::none) {
      fired = HostFault{HostFault::Kind::fail, it->error, it->partial_bytes};
      it = g_failures.erase(it);
    } else {
      // A failure held back by one fired just now stays at 1 and is due at the next call of its
      // kind.
      if (it->remaining > 1) --it->remaining;
      ++it;
    }
  }
  update_armed();
  return fired;
}

}  // namespace fault_hooks

std::size_t partial_write_bytes(const HostFault& fault, std::size_t n) {
  std::size_t partial = static_cast<std::size_t>(fault.partial_bytes);
  std::size_t room = partial > n ? partial - n : 0;
  // With room for 10, a write of 4 leaves 6; a write of 8 then writes 6 and leaves 0, and the next
  // one fails. Going in front, the leftover fires before other failures due at the same write.
  g_failures.insert(
      g_failures.begin(),
      PendingFailure{HostCall::write, 1, fault.error, static_cast<long>(room)});
  update_armed();
  return partial < n ? partial : n;
}

void fail_host_call(HostCall call, int nth, int error, long partial_bytes) {
  g_failures.push_back(PendingFailure{call, nth, error, partial_bytes});
  update_armed();
}

void clear_host_failures() {
  g_failures.clear();
  g_calls_to_crash = 0;
  update_armed();
  for (int& made : fault_hooks::calls_made) made = 0;
}

int host_calls_made(HostCall call) {
  return fault_hooks::calls_made[static_cast<unsigned>(call)];
}

void crash_at_host_call(int nth) {
  g_calls_to_crash = nth;
  update_armed();
}

}  // namespace marl
