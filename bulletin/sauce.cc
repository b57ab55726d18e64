/*
 * Follows what a stream of ANSI bytes draws and turns the result into the record that closes the
 * file. SauceTally::add is fed the picture piece by piece and keeps the byte count, the cursor and
 * the lowest row drawn; its state lasts between calls, so an escape sequence may be split over two
 * of them. sauce_record and sauce_tail read those totals, so they must be called after the last
 * picture byte has been added.
 */
#include "bulletin/sauce.h"

#include <algorithm>
#include <limits>

namespace marl {
namespace {

constexpr uint32_t kWidth = 80;
constexpr uint8_t kCharacterData = 1;
constexpr uint8_t kAnsiFile = 1;
constexpr uint8_t kNineDotsLegacyAspect = 0x04 | 0x08;
constexpr char kFont[] = "IBM VGA";

// text in a field of width: control bytes as '?', cut, then pad bytes.
void append_field(Text& record, const Text& text, std::size_t width, char pad) {
  const std::size_t length = std::min(text.size(), width);
  for (std::size_t i = 0; i < length; ++i) {
    // Taken as unsigned, since a code page 437 byte from 0x80 up could be negative as a char and
    // would pass for a control byte.
    const auto byte = static_cast<unsigned char>(text[i]);
    record += byte < 0x20 || byte == 0x7F ? '?' : text[i];
  }
  record.append(width - length, pad);
}

void append_little_endian(Text& record, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    record += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

uint32_t moved(uint32_t at, uint32_t by, bool forward) {
  // A number that is missing or 0 moves by 1. Going back stops at 1 without wrapping below zero:
  // from 3 by 5 gives 1.
  const uint32_t step = std::max<uint32_t>(by, 1);
  if (forward) return at + step;
  return at > step ? at - step : 1;
}

}  // namespace

void SauceTally::add(std::string_view bytes) {
  size_ += bytes.size();
  if (!bytes.empty()) last_ = bytes.back();
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (escape_ == Escape::escape) {
      escape_ = c == '[' ? Escape::sequence : Escape::none;
      numbers_[0] = numbers_[1] = 0;
      number_count_ = 0;
      continue;
    }
    if (escape_ == Escape::sequence) {
      if (c >= '0' && c <= '9') {
        if (number_count_ == 0) number_count_ = 1;
        if (number_count_ <= 2) {
          uint32_t& number = numbers_[number_count_ - 1];
          // The cap keeps the multiplication within 32 bits however many digits come.
          number = std::min<uint32_t>(number * 10 + (c - '0'), 1000000);
        }
      } else if (c == ';') {
        // A ';' before any digit leaves the first number 0, so ESC [ ; 5 H means row 0, taken as
        // 1, and column 5.
        number_count_ = std::max(number_count_, 1) + 1;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        control(c);
        escape_ = Escape::none;
      }
      continue;
    }
    if (c == '\x1b') {
      escape_ = Escape::escape;
    } else if (c == '\r') {
      column_ = 1;
    } else if (c == '\n') {
      ++row_;
    } else if (byte >= 0x20) {
      // The wrap waits for the next drawn byte, so 80 characters followed by CR LF go down one
      // row, not two.
      if (column_ > kWidth) {
        ++row_;
        column_ = 1;
      }
      last_drawn_row_ = std::max(last_drawn_row_, row_);
      ++column_;
    }
  }
}

void SauceTally::add_line(std::string_view line) {
  add(line);
  add("\r\n");
}

void SauceTally::control(char final_byte) {
  const uint32_t first = numbers_[0];
  switch (final_byte) {
    case 'H':
    case 'f':
      row_ = std::max<uint32_t>(first, 1);
      column_ = std::clamp<uint32_t>(numbers_[1], 1, kWidth);
      break;
    case 'A':
      row_ = moved(row_, first, false);
      break;
    case 'B':
      row_ = moved(row_, first, true);
      break;
    case 'C':
      column_ = std::min(moved(column_, first, true), kWidth);
      break;
    case 'D':
      // A pending wrap at column 81 counts as column 80, so one step left gives 79.
      column_ = moved(std::min(column_, kWidth), first, false);
      break;
    case 's':
      saved_row_ = row_;
      saved_column_ = column_;
      break;
    case 'u':
      row_ = saved_row_;
      column_ = saved_column_;
      break;
    default:
      break;
  }
}

Text sauce_record(const SauceFields& fields, const SauceTally& tally) {
  Text record = "SAUCE00";
  append_field(record, fields.title, 35, ' ');
  append_field(record, fields.author, 20, ' ');
  append_field(record, fields.group, 20, ' ');
  append_field(record, fields.date, 8, ' ');
  // The closing 0x1A is not part of the picture's size; when it is there, size is at least 1, so
  // this cannot go below zero.
  const uint64_t size = tally.size() - (tally.ends_with_end_of_file() ? 1 : 0);
  append_little_endian(
      record, std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()),
      4);
  record += static_cast<char>(kCharacterData);
  record += static_cast<char>(kAnsiFile);
  append_little_endian(record, kWidth, 2);
  append_little_endian(record, std::min<uint32_t>(tally.rows(), 0xFFFF), 2);
  append_little_endian(record, 0, 4);
  record += '\0';  // no comment lines
  record += static_cast<char>(kNineDotsLegacyAspect);
  append_field(record, kFont, 22, '\0');
  return record;
}

Text sauce_tail(const SauceFields& fields, const SauceTally& tally) {
  Text tail;
  if (!tally.ends_with_end_of_file()) tail += kEndOfFile;
  return tail + sauce_record(fields, tally);
}

}  // namespace marl
