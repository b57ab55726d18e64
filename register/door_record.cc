#include "register/door_record.h"

#include <bit>
#include <cstring>

namespace marl {

Text DoorRecord::name() const {
  return Text(reinterpret_cast<const char*>(bytes.data()) + kNameOffset,
              kNameLength);
}

void DoorRecord::set_name(const Text& name) {
  std::size_t stored = name.size() < kNameLength ? name.size() : kNameLength;
  std::memset(bytes.data() + kNameOffset, 0x20, kNameLength);
  std::memcpy(bytes.data() + kNameOffset, name.data(), stored);
}

Real DoorRecord::count() const {
  uint64_t bits = 0;
  for (int i = kCountLength - 1; i >= 0; --i) {
    bits = (bits << 8) | bytes[kCountOffset + i];
  }
  return std::bit_cast<Real>(bits);
}

void DoorRecord::set_count(Real count) {
  uint64_t bits = std::bit_cast<uint64_t>(count);
  for (int i = 0; i < kCountLength; ++i) {
    bytes[kCountOffset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;

uint64_t word_at(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The eight bytes of word with a-z in upper case, all at once: a byte below
// 0x80 has its top bit set by adding 0x80 - 'a' when it is 'a' or above, and
// by adding 0x80 - 'z' - 1 when it is above 'z' (neither sum carries into
// the next byte); 0x20 is taken from exactly the bytes in between.
uint64_t upper_case_word(uint64_t word) {
  const uint64_t low = word & (0x7F * kEveryByte);
  const uint64_t from_a = low + (0x80 - 'a') * kEveryByte;
  const uint64_t past_z = low + (0x80 - 'z' - 1) * kEveryByte;
  const uint64_t lower = from_a & ~past_z & ~word & (0x80 * kEveryByte);
  return word - (lower >> 2);
}

}  // namespace

// Compared in place, eight bytes at a time where it can: the search calls
// this for every record of the register. A name whose blanks are trimmed
// neither ends in a blank nor is longer than 25 bytes, so such a key matches
// nothing; otherwise the name matches when its first bytes are the key's, in
// upper case (compared first: most names differ from the key there), and the
// rest of the 25 are blanks.
bool name_matches(const DoorRecord& record, const Text& key) {
  const std::size_t length = key.size();
  if (length > kNameLength) return false;
  if (length > 0 && key[length - 1] == ' ') return false;
  const uint8_t* name = record.bytes.data() + kNameOffset;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (upper_case_word(word_at(name + i)) != word_at(key.data() + i)) {
      return false;
    }
  }
  for (; i < length; ++i) {
    uint8_t c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - ('a' - 'A'));
    if (c != static_cast<uint8_t>(key[i])) return false;
  }
  for (; i + 8 <= kNameLength; i += 8) {
    if (word_at(name + i) != ' ' * kEveryByte) return false;
  }
  for (; i < kNameLength; ++i) {
    if (name[i] != ' ') return false;
  }
  return true;
}

}  // namespace marl
