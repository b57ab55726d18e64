// SAUCE: the record that ANSI art files carry at their end, after one
// end-of-file byte 0x1A, at which every host stops showing the file. Picture
// tools (ansilove) read from it how wide the picture is and how to draw it.
// marl writes no comment block. The record is 128 bytes, little-endian:
//
//   offset size
//        0    5  "SAUCE"
//        5    2  "00" (the version)
//        7   35  title, blanks after it
//       42   20  author, blanks after it
//       62   20  group, blanks after it
//       82    8  date, CCYYMMDD
//       90    4  file size: the bytes before the 0x1A (at most 0xFFFFFFFF)
//       94    1  data type: 1, character
//       95    1  file type: 1, ANSi
//       96    2  width: 80 columns
//       98    2  height: the rows drawn on 80 columns (at most 65535)
//      100    4  two numbers unused for ANSi: 0
//      104    1  comment lines: 0
//      105    1  flags: 0x0C, letter spacing 9 pixels (as a VGA text
//                screen shows the line-drawing characters joined) and the
//                legacy aspect of a CRT; no iCE colours
//      106   22  font: "IBM VGA", zero bytes after it
//
// Texts are code page 437: their control bytes (0x00-0x1F, 0x7F) are
// written as '?', and a longer text is cut to its field.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace marl {

inline constexpr std::size_t kSauceLength = 128;
inline constexpr char kEndOfFile = '\x1a';

struct SauceFields {
  Text title;
  Text author;
  Text group;
  Text date;  // CCYYMMDD
};

// What a SAUCE record says of the bytes before it, counted as they are
// written: their number, and the rows they draw on a screen 80 columns wide
// (a row counts once something is drawn on it; CR, LF, line wrap after the
// 80th column, and the cursor moves ESC [ H, f, A, B, C, D, s and u are
// followed; other sequences draw nothing).
class SauceTally {
 public:
  void add(std::string_view bytes);
  void add_line(std::string_view line);  // the line, then CR LF

  uint64_t size() const { return size_; }
  uint32_t rows() const { return last_drawn_row_; }
  bool ends_with_end_of_file() const { return last_ == kEndOfFile; }

 private:
  void control(char final_byte);

  uint64_t size_ = 0;
  char last_ = 0;
  // The cursor, from 1; column 81 is a wrap still to come.
  uint32_t row_ = 1;
  uint32_t column_ = 1;
  uint32_t saved_row_ = 1;
  uint32_t saved_column_ = 1;
  uint32_t last_drawn_row_ = 0;
  // Within ESC [ ... : the numbers so far.
  enum class Escape { none, escape, sequence } escape_ = Escape::none;
  uint32_t numbers_[2] = {0, 0};
  int number_count_ = 0;
};

// The 128-byte record for the bytes tally counted.
Text sauce_record(const SauceFields& fields, const SauceTally& tally);

// What follows the bytes tally counted: the end-of-file byte (unless they
// end with one already), then the record.
Text sauce_tail(const SauceFields& fields, const SauceTally& tally);

}  // namespace marl
