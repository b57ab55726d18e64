/*
 * Reads the calendar time from the C library's time(), in whole seconds.
 */
#include <time.h>

#include "run/clock.h"

namespace marl {

int64_t utc_seconds_now() { return static_cast<int64_t>(::time(nullptr)); }

}  // namespace marl
