// The clocks a run reads: the calendar time in UTC seconds, for the
// sessions' start and the retention of old ones.
#pragma once

#include <cstdint>

namespace marl {

// Seconds since 1970-01-01 00:00 UTC.
int64_t utc_seconds_now();

}  // namespace marl
