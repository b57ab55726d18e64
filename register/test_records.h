// For the tests of the register and of the modes over it: a register
// record's bytes, as a test writes a register to start from or compares
// one with what a run left.
#pragma once

#include <string>

#include "register/door_record.h"

namespace marl {

// The name blank-padded to 25 bytes, then the count as a little-endian
// double (small whole counts only need the top two bytes).
inline std::string record(const std::string& name, double count) {
  DoorRecord r;
  r.set_name(name);
  r.set_count(count);
  return std::string(r.bytes.begin(), r.bytes.end());
}

}  // namespace marl
