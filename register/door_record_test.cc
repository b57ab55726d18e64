#include "register/door_record.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "register/door_register.h"

namespace marl {
namespace {

std::string bytes_of(const DoorRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

TEST(DoorRecord, NameAndCountBytes) {
  DoorRecord record;
  record.set_name("LORD");
  record.set_count(1.0);
  EXPECT_EQ(bytes_of(record), std::string("LORD") + std::string(21, ' ') +
                                  std::string("\0\0\0\0\0\0\xf0\x3f", 8));
  record.set_count(2.0);
  EXPECT_EQ(bytes_of(record).substr(25), std::string("\0\0\0\0\0\0\0\x40", 8));
  EXPECT_EQ(record.count(), 2.0);
}

TEST(DoorRecord, LongNameIsCutAndReadBackWhole) {
  DoorRecord record;
  record.set_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(record.name(), "ABCDEFGHIJKLMNOPQRSTUVWXY");
  DoorRecord zeros;
  EXPECT_EQ(zeros.name(), std::string(25, '\0'));
  EXPECT_EQ(zeros.count(), 0.0);
}

TEST(NameMatches, TrimmedUpperCasedName) {
  struct Case {
    Text stored;
    Text key;
    bool matches;
  } cases[] = {
      {"LORD", "LORD", true},
      {"lord", "LORD", true},        // written by other means
      {"LORD", "LORD ", false},      // the key is trimmed by its maker
      {"", "", true},                // 25 blanks
      {" LORD", "LORD", false},      // leading blanks stay
      {"L\x82RD", "L\x82RD", true},  // bytes above 0x7F compare as they are
      {"LORDS", "LORD", false},      // the key is only the name's start
      {"LORD", "LORDS", false},
      {std::string("LORD\0", 5), "LORD", false},  // a zero byte is no blank
      {"LO RD", "LO RD", true},                   // blanks inside stay
      {"LO RD", "LO", false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
  };
  for (const Case& c : cases) {
    DoorRecord record;
    record.set_name(c.stored);
    EXPECT_EQ(name_matches(record, c.key), c.matches) << c.stored;
  }
  DoorRecord never_written;
  EXPECT_FALSE(name_matches(never_written, ""));
}

// Every byte value at every place of names that fill one, two or all of
// the eight-byte words the comparison takes at once, against the rule
// itself: trim_right(upper_case(name)) == key, for the key the rule makes
// and for keys one byte off it.
TEST(NameMatches, EveryByteAtEveryPlaceAsTheRuleHasIt) {
  for (const Text& base : {Text("lord0000"), Text("legend of the red dra"),
                           Text("abcdefghijklmnopqrstuvwxy")}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        Text stored = base;
        stored[at] = static_cast<char>(value);
        DoorRecord record;
        record.set_name(stored);
        const Text rule = trim_right(upper_case(record.name()));
        Text raw = rule;
        if (at < raw.size()) raw[at] = static_cast<char>(value);
        Text flipped = rule;
        if (at < flipped.size()) flipped[at] ^= 0x20;
        for (const Text& key : {rule, raw, flipped}) {
          ASSERT_EQ(name_matches(record, key), key == rule)
              << "byte " << value << " at " << at << " of " << base;
        }
      }
    }
  }
}

TEST(DoorKey, NameAsStored) {
  EXPECT_EQ(door_key("LORD  "), "LORD");
  EXPECT_EQ(door_key(""), "");
  // A long name is found again by the 25 bytes the register keeps.
  EXPECT_EQ(door_key("LEGEND OF THE RED DRAGON II"),
            "LEGEND OF THE RED DRAGON");
  EXPECT_EQ(door_key("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            "ABCDEFGHIJKLMNOPQRSTUVWXY");
}

}  // namespace
}  // namespace marl
