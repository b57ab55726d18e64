#include "bulletin/door_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "base/file_table.h"
#include "bulletin/ranking.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/process.h"
#include "run/standard_output.h"

namespace marl {
namespace {

constexpr int kListRegister = 1;

// Counts up to this are whole numbers that every double form spells exactly.
constexpr Real kExactWhole = 9007199254740992.0;  // 2^53

bool whole(Real x) {
  return std::isfinite(x) && x == std::floor(x) && std::fabs(x) < kExactWhole;
}

std::string whole_digits(Real x) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%.0f", x == 0 ? 0.0 : x);
  return digits;
}

std::string utf8_of(const Text& name) {
  std::string text;
  for (char c : name) text += cp437_glyph(static_cast<uint8_t>(c));
  return text;
}

std::string count_text(Real count) {
  if (whole(count)) return whole_digits(count);
  return trim_left(number_text(count));
}

std::string json_count(Real count) {
  if (!std::isfinite(count)) return "null";
  if (whole(count)) return whole_digits(count);
  char digits[32];
  // The shortest digits that read back as the same double.
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  return std::string(digits, end);
}

std::string json_string(const std::string& utf8) {
  std::string text = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// The length of the UTF-8 sequence at bytes[at], 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i])
                                 : 0u;
  };
  const unsigned lead = byte(0);
  const auto follows = [&](std::size_t i, unsigned low, unsigned high) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) &&
                   follows(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::string right_aligned(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string failure_line(const std::string& file, const std::string& reason) {
  return "marl: " + file + ": " + reason + "\n";
}

// Bytes as UTF-8: a valid sequence as it is, every other byte as U+FFFD.
std::string utf8_from_bytes(const std::string& bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    if (length == 0) {
      text += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    } else {
      text.append(bytes, at, length);
      at += length;
    }
  }
  return text;
}

}  // namespace

std::vector<ListedDoor> listed_doors(bool& found) {
  std::vector<RankedLine> ranked;
  found = false;
  try {
    if (open_existing_register(kListRegister)) {
      found = true;
      ranked = rank_register(kListRegister);
    }
    close_all_files();
  } catch (const RunError&) {
    close_all_files();
    throw;
  }
  // The bulletin has a row for every ranked line but the last.
  if (!ranked.empty()) ranked.pop_back();
  std::vector<ListedDoor> doors;
  for (std::size_t row = 0; row < ranked.size(); ++row) {
    const Real count = ranked[row].key;
    const bool tie = row > 0 && count == doors.back().count;
    doors.push_back({tie ? doors.back().rank : static_cast<int>(row) + 1, count,
                     trim_right(ranked[row].name)});
  }
  return doors;
}

std::string list_text(const std::vector<ListedDoor>& doors) {
  std::size_t rank_width = 0;
  std::size_t count_width = 0;
  for (const ListedDoor& door : doors) {
    rank_width = std::max(rank_width, std::to_string(door.rank).size());
    count_width = std::max(count_width, count_text(door.count).size());
  }
  std::string text;
  for (const ListedDoor& door : doors) {
    text += right_aligned(std::to_string(door.rank), rank_width) + "  " +
            right_aligned(count_text(door.count), count_width) + "  " +
            utf8_of(door.name) + "\n";
  }
  return text;
}

std::string list_json(const std::vector<ListedDoor>& doors,
                      const ListSource& source) {
  Real total = 0;
  for (const ListedDoor& door : doors) total += door.count;
  std::string text = "{\n";
  text += "  \"format\": 1,\n";
  text += "  \"generated\": " + json_string(source.generated) + ",\n";
  text += "  \"directory\": " + json_string(utf8_from_bytes(source.directory)) +
          ",\n";
  text += "  \"total\": " + json_count(total) + ",\n";
  if (doors.empty()) return text + "  \"doors\": []\n}\n";
  text += "  \"doors\": [\n";
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const ListedDoor& door = doors[i];
    text += "    {\"rank\": " + std::to_string(door.rank) +
            ", \"name\": " + json_string(utf8_of(door.name)) +
            ", \"count\": " + json_count(door.count) + "}";
    text += i + 1 < doors.size() ? ",\n" : "\n";
  }
  return text + "  ]\n}\n";
}

int answer_list_request(ListForm form) {
  std::vector<ListedDoor> doors;
  bool found = false;
  try {
    doors = listed_doors(found);
  } catch (const RunError& error) {
    // The file the error names, the register when it names none.
    write_standard_error(failure_line(
        printable_text(error.file.empty() ? kRegisterName : error.file),
        error_message(error.number)));
    return 1;
  } catch (const std::bad_alloc&) {
    doors = std::vector<ListedDoor>();
    write_standard_error(
        failure_line(kRegisterName, error_message(kOutOfMemory)));
    return 1;
  }
  ListSource source;
  int error = 0;
  const bool located = current_directory_path(source.directory, error);
  if (form == ListForm::json) {
    source.generated = utc_time_text();
    if (!located) {
      write_standard_error(failure_line(".", error_message(error)));
      return 1;
    }
  }
  if (!found) {
    // An empty list is an answer, but a sysop in the wrong directory
    // should hear why it is empty.
    write_standard_error(failure_line(
        upper_case(kRegisterName),
        "no register here (nothing counted yet" +
            (located ? " in " + printable_text(source.directory) : "") + ")"));
  }
  std::string text;
  try {
    text = form == ListForm::json ? list_json(doors, source) : list_text(doors);
  } catch (const std::bad_alloc&) {
    doors = std::vector<ListedDoor>();
    write_standard_error(
        failure_line("standard output", error_message(kOutOfMemory)));
    return 1;
  }
  std::string reason;
  if (!write_standard_output(text, reason)) {
    write_standard_error(failure_line("standard output", reason));
    return 1;
  }
  return 0;
}

}  // namespace marl
