// The fault wrapper the fault-injection tests arm (fault_injection.h).

#include "base/fault_injection.h"

#include <memory>
#include <vector>

#include "base/host_state.h"
#include "base/host_system.h"

namespace marl {
namespace {

// One failure asked for and not yet fired. remaining counts down on calls of its own kind alone,
// and 1 means the next such call; partial_bytes matters to writes only.
struct PendingFailure {
  HostCall call;
  int remaining;
  int error;
  long partial_bytes;
};

// Indexed by HostCall, which has fewer kinds than this.
constexpr int kCallKinds = 32;

// The real host system with the faults a test asked for: each call is
// counted by its kind, then made, failed, or ended by a crash.
class FaultySystem final : public HostSystemWrapper {
 public:
  // Starts out over the host's own system; wrap() later changes the target, while the failures and
  // counts stay as they are.
  FaultySystem() : HostSystemWrapper(real_host_system()) {}

  // What the tests asked for, and the calls made since they were cleared.
  std::vector<PendingFailure> failures;
  // Counts down over calls of every kind together, unlike remaining; 0 means no crash is armed.
  int calls_to_crash = 0;
  int calls_made[kCallKinds] = {};

  // Every failure asked for this kind comes one call closer; the first that
  // is due fires, one due after it waits for the next call.
  HostFault next(HostCall call) {
    // Counted before anything is decided, so that host_calls_made also includes calls that are
    // failed on request and calls made while nothing is armed.
    ++calls_made[static_cast<unsigned>(call)];
    if (failures.empty() && calls_to_crash == 0) return HostFault{};
    // With 3 armed, two calls of whatever kind pass and the third gets the crash. The counter is
    // then back at 0, which disarms it, and the pending failures are not moved on by that call.
    if (calls_to_crash > 0 && --calls_to_crash == 0) {
      return HostFault{HostFault::Kind::crash};
    }
    HostFault fired;
    for (auto it = failures.begin(); it != failures.end();) {
      // A failure of another kind keeps its count: the third sync stays the third sync however
      // many writes come between.
      if (it->call != call) {
        ++it;
      } else if (it->remaining <= 1 && fired.kind == HostFault::Kind::none) {
        // Two failures both armed with nth 2 show the rule: the first call brings both to 1, the
        // second fires and erases the earlier one, and the later one stays at 1 and fires on the
        // third call. An nth of 0 or less fires on the next call, like 1.
        fired = HostFault{HostFault::Kind::fail, it->error, it->partial_bytes};
        it = failures.erase(it);
      } else {
        // Stops at 1, so a failure that is due but has to wait is still due at the next call.
        if (it->remaining > 1) --it->remaining;
        ++it;
      }
    }
    return fired;
  }

  // What room is left over goes to the writes after it.
  std::size_t partial(const HostFault& fault, std::size_t n) {
    // Needs partial_bytes above 0, which hooked_write checks first; a negative value would turn
    // into a huge room here.
    const std::size_t room = static_cast<std::size_t>(fault.partial_bytes);
    // Queues the follow-up for the very next write, at the front so that it fires before other
    // write failures already due. With 10 bytes of room and a write of 4, all 4 are written and a
    // failure with 6 is queued; a write of 8 then gets 6 and queues one with 0, and the write
    // after that fails with the error.
    failures.insert(failures.begin(),
                    PendingFailure{HostCall::write, 1, fault.error,
                                   static_cast<long>(room > n ? room - n : 0)});
    return room < n ? room : n;
  }

  HostResult open(int d, const char* name, int flags, mode_t mode) override {
    return hooked(HostCall::open,
                  [&] { return target().open(d, name, flags, mode); });
  }
  HostResult create(int d, const char* name, int flags, mode_t mode) override {
    return hooked(HostCall::create,
                  [&] { return target().create(d, name, flags, mode); });
  }
  // Counted as a create, so the nth create a test asks for may be either a create or a link_in.
  HostResult link_in(int fd, int d, const char* name) override {
    return hooked(HostCall::create,
                  [&] { return target().link_in(fd, d, name); });
  }
  // A close takes effect whatever it reports: a failure asked for is
  // reported after it.
  HostResult close(int fd) override {
    HostFault fault = next(HostCall::close);
    if (fault.kind == HostFault::Kind::crash) end_as_crash();
    // The descriptor is really closed even when a failure is to be reported; skipping this would
    // leak it in the test's process. Only a crash comes before the close.
    HostResult closed = target().close(fd);
    if (fault.kind == HostFault::Kind::none) return closed;
    return HostResult{-1, fault.error};
  }
  HostResult status(int fd, struct stat* s) override {
    return hooked(HostCall::status, [&] { return target().status(fd, s); });
  }
  HostResult status_at(int d, const char* name, int flags,
                       struct stat* s) override {
    return hooked(HostCall::status,
                  [&] { return target().status_at(d, name, flags, s); });
  }
  HostResult size(int fd, struct stat* s) override {
    return hooked(HostCall::size, [&] { return target().size(fd, s); });
  }
  HostResult read(int fd, void* buffer, std::size_t n) override {
    return hooked(HostCall::read, [&] { return target().read(fd, buffer, n); });
  }
  HostResult read_at(int fd, void* buffer, std::size_t n,
                     uint64_t position) override {
    return hooked(HostCall::read,
                  [&] { return target().read_at(fd, buffer, n, position); });
  }
  // Both kinds of write go through hooked_write and share one count and one room, so a room begun
  // by write can run out in write_at.
  HostResult write(int fd, const void* bytes, std::size_t n) override {
    return hooked_write(
        n, [&](std::size_t count) { return target().write(fd, bytes, count); });
  }
  HostResult write_at(int fd, const void* bytes, std::size_t n,
                      uint64_t position) override {
    return hooked_write(n, [&](std::size_t count) {
      return target().write_at(fd, bytes, count, position);
    });
  }
  HostResult seek(int fd, uint64_t position) override {
    return hooked(HostCall::seek, [&] { return target().seek(fd, position); });
  }
  HostResult truncate(int fd, uint64_t length) override {
    return hooked(HostCall::truncate,
                  [&] { return target().truncate(fd, length); });
  }
  HostResult sync(int fd) override {
    return hooked(HostCall::sync, [&] { return target().sync(fd); });
  }
  // The trying and the waiting locks count together under one kind; a failed wait_lock returns at
  // once, without waiting.
  HostResult try_lock(int fd, int byte, FileLock kind) override {
    return hooked(HostCall::lock,
                  [&] { return target().try_lock(fd, byte, kind); });
  }
  HostResult wait_lock(int fd, int byte, FileLock kind,
                       std::chrono::steady_clock::duration left) override {
    return hooked(HostCall::lock,
                  [&] { return target().wait_lock(fd, byte, kind, left); });
  }
  HostResult try_lock_whole(int fd) override {
    return hooked(HostCall::lock, [&] { return target().try_lock_whole(fd); });
  }
  HostResult rename(int from_d, const char* from, int to_d,
                    const char* to) override {
    return hooked(HostCall::rename,
                  [&] { return target().rename(from_d, from, to_d, to); });
  }
  HostResult remove(int d, const char* name) override {
    return hooked(HostCall::remove, [&] { return target().remove(d, name); });
  }
  std::vector<std::string> list(int d) override {
    // A listing that fails is an empty one.
    const HostFault fault = next(HostCall::list);
    // This call returns names and not a HostResult, so it cannot go through hooked and repeats its
    // steps; the error code of a failure is dropped.
    if (fault.kind == HostFault::Kind::crash) end_as_crash();
    if (fault.kind == HostFault::Kind::fail) return {};
    return target().list(d);
  }

  // From here to current_directory the calls share the status kind with status and status_at. A
  // test that picks the nth status call has to count all of them.
  HostResult look(int d, const char* name, int flags) override {
    return hooked(HostCall::status,
                  [&] { return target().look(d, name, flags); });
  }
  HostResult read_link(int fd, char* buffer, std::size_t n) override {
    return hooked(HostCall::status,
                  [&] { return target().read_link(fd, buffer, n); });
  }
  HostResult may_write(int d, const char* name) override {
    return hooked(HostCall::status,
                  [&] { return target().may_write(d, name); });
  }
  HostResult flags(int fd) override {
    return hooked(HostCall::status, [&] { return target().flags(fd); });
  }
  HostResult set_flags(int fd, int flags) override {
    return hooked(HostCall::status,
                  [&] { return target().set_flags(fd, flags); });
  }
  HostResult enter(int fd) override {
    return hooked(HostCall::status, [&] { return target().enter(fd); });
  }
  HostResult current_directory(std::string* path) override {
    return hooked(HostCall::status,
                  [&] { return target().current_directory(path); });
  }
  // The calls that read or change owner, mode and extended attributes share one kind, and opening
  // the model for them counts as well.
  HostResult open_model(int d, const char* name, int flags) override {
    return hooked(HostCall::attributes,
                  [&] { return target().open_model(d, name, flags); });
  }
  HostResult access_status(int fd, struct stat* s) override {
    return hooked(HostCall::attributes,
                  [&] { return target().access_status(fd, s); });
  }
  HostResult change_owner(int fd, uid_t owner, gid_t group) override {
    return hooked(HostCall::attributes,
                  [&] { return target().change_owner(fd, owner, group); });
  }
  HostResult change_mode(int fd, mode_t mode) override {
    return hooked(HostCall::attributes,
                  [&] { return target().change_mode(fd, mode); });
  }
  HostResult list_attributes(int fd, char* names, std::size_t size) override {
    return hooked(HostCall::attributes,
                  [&] { return target().list_attributes(fd, names, size); });
  }
  HostResult get_attribute(int fd, const char* name, void* value,
                           std::size_t size) override {
    return hooked(HostCall::attributes, [&] {
      return target().get_attribute(fd, name, value, size);
    });
  }
  HostResult set_attribute(int fd, const char* name, const void* value,
                           std::size_t size) override {
    return hooked(HostCall::attributes, [&] {
      return target().set_attribute(fd, name, value, size);
    });
  }
  HostResult remove_attribute(int fd, const char* name) override {
    return hooked(HostCall::attributes,
                  [&] { return target().remove_attribute(fd, name); });
  }

 private:
  // The path of nearly every call: next is asked exactly once, since asking counts the call. The
  // real call is made only when there is no fault, so a failed call leaves the target untouched.
  template <typename Call>
  HostResult hooked(HostCall call, Call&& make) {
    HostFault fault = next(call);
    if (fault.kind == HostFault::Kind::none) return make();
    if (fault.kind == HostFault::Kind::crash) end_as_crash();
    return HostResult{-1, fault.error};
  }

  // A write that a test wants done in part writes the first partial_bytes
  // and makes a later write fail.
  template <typename Write>
  HostResult hooked_write(std::size_t n, Write&& write) {
    // The lambda takes the byte count as an argument so that a partial write can pass a smaller
    // one to the same call.
    HostFault fault = next(HostCall::write);
    if (fault.kind == HostFault::Kind::none) return write(n);
    if (fault.kind == HostFault::Kind::crash) end_as_crash();
    // No room left, or none asked for: nothing is written and the error is reported.
    if (fault.partial_bytes <= 0) return HostResult{-1, fault.error};
    // The result is the target's own, a success with a short count when the room is smaller than
    // n; the error comes at the next write.
    return write(partial(fault, n));
  }
};

// The one wrapper, made by the first test that arms or clears a fault and
// kept with the host system in use (host_state.h): a run outside the tests
// makes its calls without it.
FaultySystem& faulty() {
  // Made on first use and then reused, so the armed faults and counts last from one call to the
  // next.
  std::unique_ptr<HostSystem>& wrapper = host_state().fault_wrapper;
  if (!wrapper) wrapper = std::make_unique<FaultySystem>();
  // The cast holds as long as the slot is filled by this function alone.
  return static_cast<FaultySystem&>(*wrapper);
}

// Puts the wrapper in the path of the host calls. Arming goes through here, as a fault recorded in
// a wrapper that is not in use would never fire.
FaultySystem& use_faulty_system() {
  use_host_system(&faulty());
  return faulty();
}

}  // namespace

// Hands out the verdict without acting on it: a crash is returned as a value and the process goes
// on. The call still counts and uses up what was armed.
HostFault next_host_fault(HostCall call) { return faulty().next(call); }

// Changes state as well as answering: it queues the failure for the next write, so ask once per
// fault.
std::size_t partial_write_bytes(const HostFault& fault, std::size_t n) {
  return faulty().partial(fault, n);
}

// Adds to what is already armed, and nth counts from now, not from the last clear.
void fail_host_call(HostCall call, int nth, int error, long partial_bytes) {
  use_faulty_system().failures.push_back(
      PendingFailure{call, nth, error, partial_bytes});
}

// Keeps failures already armed and the counts; they go on against the new target.
void inject_faults_into(HostSystem& target) {
  use_faulty_system().wrap(target);
}

// Leaves the wrapper in use, so later calls are still counted, from zero, and pass through to the
// host's system.
void clear_host_failures() {
  FaultySystem& system = use_faulty_system();
  system.wrap(real_host_system());
  system.failures.clear();
  system.calls_to_crash = 0;
  for (int& made : system.calls_made) made = 0;
}

// Reads the count without putting the wrapper in use, so asking does not change how later calls
// are made.
int host_calls_made(HostCall call) {
  return faulty().calls_made[static_cast<unsigned>(call)];
}

// A second request replaces the first, and 0 takes it back.
void crash_at_host_call(int nth) { use_faulty_system().calls_to_crash = nth; }

}  // namespace marl
