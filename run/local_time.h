// The board's local time (TZ, as the C library reads it): where a
// window's sessions start, and the dates a report shows (the time now is
// run/process.h's utc_seconds_now).
#pragma once

#include <cstdint>
#include <string>

namespace marl {

// Milliseconds of a clock that only goes forward, for how long things take.
int64_t steady_milliseconds();

// The first second of the ISO week (from Monday 00:00) and of the month
// (its first day 00:00) that hold the time at, in local time.
int64_t local_week_start(int64_t at);
int64_t local_month_start(int64_t at);

// The time at in local time: "2027-01-02" and "2027-01-02 13:05".
std::string local_date_text(int64_t at);
std::string local_minute_text(int64_t at);

// The time at in UTC, RFC 3339 to the second: "2027-01-02T13:05:09Z".
std::string utc_text(int64_t at);

}  // namespace marl
