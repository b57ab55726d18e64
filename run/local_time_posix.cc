#include <time.h>

#include "run/local_time.h"

namespace marl {
namespace {

struct tm local_of(int64_t at) {
  const time_t t = static_cast<time_t>(at);
  struct tm local {};
  // The zone is read once, by the first call (a date per report row must
  // not read /etc/localtime again each time).
  localtime_r(&t, &local);
  return local;
}

// Midnight of the local day that fields name (their time of day ignored),
// as the zone has it on that day (a daylight saving change included).
int64_t local_midnight(struct tm fields) {
  fields.tm_hour = 0;
  fields.tm_min = 0;
  fields.tm_sec = 0;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

std::string formatted(const struct tm& fields, const char* format) {
  char text[32];
  const std::size_t length = strftime(text, sizeof text, format, &fields);
  return std::string(text, length);
}

}  // namespace

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t steady_milliseconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t local_week_start(int64_t at) {
  struct tm fields = local_of(at);
  // tm_wday counts from Sunday; an ISO week starts on Monday.
  fields.tm_mday -= (fields.tm_wday + 6) % 7;
  return local_midnight(fields);
}

int64_t local_month_start(int64_t at) {
  struct tm fields = local_of(at);
  fields.tm_mday = 1;
  return local_midnight(fields);
}

std::string local_date_text(int64_t at) {
  return formatted(local_of(at), "%Y-%m-%d");
}

std::string local_minute_text(int64_t at) {
  return formatted(local_of(at), "%Y-%m-%d %H:%M");
}

std::string utc_text(int64_t at) {
  const time_t t = static_cast<time_t>(at);
  struct tm utc {};
  gmtime_r(&t, &utc);
  return formatted(utc, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace marl
