/*
 * Runs sequences of calls against the injected failures and compares what each call is told to do.
 * No file is touched: outcome_of asks next_host_fault directly and turns the answer into a word. A
 * crash is only reported as an outcome here, so the test process lives on. The pending failures
 * and counts are shared by the whole process, so both tests clear them before and after.
 */
#include "base/fault_injection.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace marl {
namespace {

// What the file layer would do at one call: "-" (make it), "fail E" (fail
// with code E), "crash", or for a write cut short "write N" (N bytes).
std::string outcome_of(HostCall call, std::size_t bytes) {
  HostFault fault = next_host_fault(call);
  switch (fault.kind) {
    case HostFault::Kind::none:
      return "-";
    case HostFault::Kind::crash:
      return "crash";
    case HostFault::Kind::fail:
      break;
  }
  // Asking for the size also queues the room left over, so this must run once for each write.
  if (call == HostCall::write && fault.partial_bytes > 0) {
    return "write " + std::to_string(partial_write_bytes(fault, bytes));
  }
  return "fail " + std::to_string(fault.error);
}

struct Asked {
  HostCall call;
  int nth;
  int error;
  long partial_bytes = 0;
};

struct Step {
  HostCall call;
  std::size_t bytes;  // for a write
  const char* outcome;
};

struct Case {
  const char* what;
  std::vector<Asked> asked;
  int crash_at = 0;
  std::vector<Step> steps;
};

TEST(FaultInjection, CallsFailAsAsked) {
  constexpr HostCall R = HostCall::read;
  constexpr HostCall W = HostCall::write;
  constexpr HostCall O = HostCall::open;
  // With two read failures at nth 1, the first read takes error 5 and the second 28, since the
  // later request stays due. In the exact-fit case the write of 9 uses none of the 5 bytes of
  // room, because the failure is due only at the second write.
  const Case cases[] = {
      {"nothing asked", {}, 0, {{R, 0, "-"}, {W, 8, "-"}, {O, 0, "-"}}},
      {"the nth call of its kind only",
       {{R, 3, 5}},
       0,
       {{R, 0, "-"}, {O, 0, "-"}, {R, 0, "-"}, {R, 0, "fail 5"}, {R, 0, "-"}}},
      {"two due at once fire on the next two calls",
       {{R, 1, 5}, {R, 1, 28}},
       0,
       {{R, 0, "fail 5"}, {R, 0, "fail 28"}, {R, 0, "-"}}},
      {"each kind apart",
       {{R, 2, 5}, {O, 1, 13}},
       0,
       {{R, 0, "-"}, {O, 0, "fail 13"}, {R, 0, "fail 5"}, {O, 0, "-"}}},
      {"a crash counts calls of every kind",
       {},
       3,
       {{R, 0, "-"}, {O, 0, "-"}, {W, 4, "crash"}}},
      {"a crash comes before a failure due at the same call",
       {{O, 1, 13}},
       1,
       {{O, 0, "crash"}}},
      {"a disk with room for 10 bytes",
       {{W, 1, 28, 10}},
       0,
       {{R, 0, "-"},
        {W, 4, "write 4"},
        {W, 8, "write 6"},
        {W, 1, "fail 28"},
        {W, 1, "-"}}},
      {"a write that fits the room exactly leaves none",
       {{W, 2, 28, 5}},
       0,
       {{W, 9, "-"}, {W, 5, "write 5"}, {W, 3, "fail 28"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may end with failures still pending, as the one where a crash comes before the open
    // failure.
    clear_host_failures();
    for (const Asked& a : c.asked) {
      fail_host_call(a.call, a.nth, a.error, a.partial_bytes);
    }
    if (c.crash_at > 0) crash_at_host_call(c.crash_at);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(outcome_of(c.steps[i].call, c.steps[i].bytes),
                c.steps[i].outcome)
          << "call " << i + 1;
    }
  }
  clear_host_failures();
}

// Every call is counted, asked for or not, until the counts are cleared.
TEST(FaultInjection, CountsEveryCall) {
  clear_host_failures();
  for (int i = 0; i < 3; ++i) next_host_fault(HostCall::read);
  fail_host_call(HostCall::sync, 1, 5);
  // The first sync fails on request and the second goes through; both count.
  next_host_fault(HostCall::sync);
  next_host_fault(HostCall::sync);
  EXPECT_EQ(host_calls_made(HostCall::read), 3);
  EXPECT_EQ(host_calls_made(HostCall::sync), 2);
  EXPECT_EQ(host_calls_made(HostCall::open), 0);

  fail_host_call(HostCall::read, 1, 5);
  crash_at_host_call(1);
  // Clearing must drop the pending read failure and the crash as well as the counts, or the next
  // read would not come back as none.
  clear_host_failures();
  EXPECT_EQ(host_calls_made(HostCall::read), 0);
  EXPECT_EQ(next_host_fault(HostCall::read).kind, HostFault::Kind::none);
  EXPECT_EQ(host_calls_made(HostCall::read), 1);
  clear_host_failures();
}

}  // namespace
}  // namespace marl
