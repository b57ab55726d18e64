// The door register game.dat: 33-byte records with no header, record k at
// byte 33*(k-1).
//
//   bytes  0-24  name   the door's name, blank-padded on the right, cut at 25
//   bytes 25-32  count  IEEE-754 binary64, least significant byte first
//
// The count 1.0 is stored as 00 00 00 00 00 00 F0 3F.
#pragma once

#include <array>
#include <cstdint>

#include "base/number.h"
#include "base/text.h"

namespace marl {

inline constexpr int kNameOffset = 0;
inline constexpr int kNameLength = 25;
inline constexpr int kCountOffset = kNameOffset + kNameLength;
inline constexpr int kCountLength = 8;
inline constexpr int kDoorRecordLength = kCountOffset + kCountLength;
static_assert(kDoorRecordLength == 33, "a register record is 33 bytes");

inline constexpr char kRegisterName[] = "game.dat";
// The lock file beside the register (lock_file.h): byte 0 the register's
// lock, byte 1 the compile runs' turn.
inline constexpr char kRegisterLockName[] = "game.lck";

// The record buffer that reads fill and writes take, shared by every mode.
struct DoorRecord {
  std::array<uint8_t, kDoorRecordLength> bytes{};

  // All 25 bytes as stored, trailing blanks and zero bytes included.
  Text name() const;
  // Stores the first 25 bytes of name, blank-filled.
  void set_name(const Text& name);
  Real count() const;
  void set_count(Real count);
};

// A record matches a key when trim_right(upper_case(name)) equals it.
bool name_matches(const DoorRecord& record, const Text& key);

}  // namespace marl
