/*
 * Chains clock reading, zone conversion and formatting so the result is eight characters wide even
 * on failure.
 */
#include <time.h>

#include "run/local_date.h"

namespace marl {

std::string local_date_text() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char text[16] = "";
  // Order matters: localtime_r fills local before strftime reads it.
  if (now == static_cast<time_t>(-1) ||
      ::localtime_r(&now, &local) == nullptr ||
      ::strftime(text, sizeof text, "%Y%m%d", &local) != 8) {
    return std::string(8, ' ');
  }
  return text;
}

}  // namespace marl
