// Text lines: how the bytes of a text read as lines, and the end-of-file
// rules. Zero bytes are dropped, a 0x1A ends the readable text for good, a
// CR (and an LF right after it) ends a line unless it comes right after an
// LF of the line; text appended to a file starts at a 0x1A among its last
// 128 bytes. TextReader (text_file.h) reads by these rules, over the file's
// read-ahead buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace marl {

struct OpenFile;

// A file open for reading is fetched this much at a time: nothing writes a
// list while it is read, so reading ahead shows no other bytes.
inline constexpr std::size_t kTextReadBlock = 64 * 1024;

// The end-of-file test of a text file open for reading (TextReader): whether
// a byte is left to read.
bool text_at_end(OpenFile& file);

// TextReader::read_line (text_file.h) of the open file: error 62 at the end.
void read_line_in(OpenFile& file, Text& line);

inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kEndOfText = 0x1A;

// The lines that read_line gives, one after another until at_end, from a
// file holding bytes: zero bytes dropped, a 0x1A ends the text, a CR (and an
// LF right after it) ends a line unless it comes right after an LF of the
// line.
std::vector<Text> text_lines(std::string_view bytes);

// How many of a file's last bytes appending looks at.
inline constexpr std::size_t kAppendLookBack = 128;

// Where text appended to a file starts, given the file's bytes or at least
// their last kAppendLookBack (counted from the first byte given): at the
// first 0x1A among the last kAppendLookBack bytes, else at the end. The
// appended text is written over whatever follows that place.
std::size_t append_start(std::string_view file_end);

// The rules over a Source of bytes, which has
//   std::span<const uint8_t> at_hand(): the bytes not yet taken that are at
//       hand, fetching more when none are; none at the end of the data;
//   void take(std::size_t n): the first n bytes at hand are read;
//   void end_text(): a 0x1A is next, and no byte is to be had from now on.

// The first byte from run on that a line has to look at by itself: a CR, a
// zero byte or a 0x1A; end when there is none.
inline const uint8_t* special_in_line(const uint8_t* run, const uint8_t* end) {
  for (uint8_t special : {kCarriageReturn, uint8_t{0}, kEndOfText}) {
    const void* found = std::memchr(run, special, end - run);
    if (found != nullptr) end = static_cast<const uint8_t*>(found);
  }
  return end;
}

// The bytes at hand from the next one on; none at the end of the data or at
// a 0x1A, which ends the readable text for good and stays unread. (Marked
// inline: read_line asks it at every run of bytes.)
template <class Source>
inline std::span<const uint8_t> text_at_hand(Source& source) {
  std::span<const uint8_t> bytes = source.at_hand();
  if (!bytes.empty() && bytes.front() == kEndOfText) {
    source.end_text();
    return {};
  }
  return bytes;
}

// The next line into line, without its line end; false, and nothing taken,
// when no byte is at hand for its first.
template <class Source>
bool take_line(Source& source, Text& line) {
  std::span<const uint8_t> bytes = text_at_hand(source);
  if (bytes.empty()) return false;
  line.clear();
  // Bytes that are simply part of the line are taken a run at a time: all of
  // them up to the next CR, zero byte or 0x1A at hand.
  do {
    const uint8_t* run = bytes.data();
    const uint8_t* end = run + bytes.size();
    const uint8_t* stop = special_in_line(run, end);
    const std::size_t length = static_cast<std::size_t>(stop - run);
    line.append(reinterpret_cast<const char*>(run), length);
    if (stop == end || *stop == kEndOfText) {
      source.take(length);
    } else {
      const uint8_t special = *stop;
      source.take(length + 1);
      // A CR right after an LF of the line belongs to the line.
      if (special == kCarriageReturn) {
        if (line.empty() || static_cast<uint8_t>(line.back()) != kLineFeed) {
          std::span<const uint8_t> after = text_at_hand(source);
          if (!after.empty() && after.front() == kLineFeed) source.take(1);
          return true;
        }
        line.push_back(static_cast<char>(kCarriageReturn));
      }
    }
    bytes = text_at_hand(source);
  } while (!bytes.empty());
  return true;
}

}  // namespace marl
