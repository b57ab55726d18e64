// Today's date in the board's local time (TZ), as a SAUCE record dates a
// bulletin: CCYYMMDD.
#pragma once

#include <string>

namespace marl {

// "20261225"; eight blanks when the clock cannot be read.
std::string local_date_text();

}  // namespace marl
