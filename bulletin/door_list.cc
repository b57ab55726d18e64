// The lists marl --list and --json print (door_list.h), a window's too
// (window_list.h).

#include "bulletin/door_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "bulletin/ranking.h"
#include "bulletin/settings.h"
#include "bulletin/window_list.h"
#include "bulletin/window_report.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/local_time.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/standard_output.h"

namespace marl {
namespace {

// Counts up to this are whole numbers that every double form spells exactly.
constexpr Real kExactWhole = 9007199254740992.0;  // 2^53

// The limit itself is left out, because 2^53 + 1 rounds to the same double: 9007199254740991 is
// whole here, 9007199254740992 is not.
bool whole(Real x) {
  return std::isfinite(x) && x == std::floor(x) && std::fabs(x) < kExactWhole;
}

std::string whole_digits(Real x) {
  char digits[24];
  // Negative zero equals 0, so it is swapped for 0.0 here; "%.0f" would spell it "-0".
  std::snprintf(digits, sizeof digits, "%.0f", x == 0 ? 0.0 : x);
  return digits;
}

std::string count_text(Real count) {
  if (whole(count)) return whole_digits(count);
  return trim_left(number_text(count));
}

std::string json_count(Real count) {
  // JSON has no number for infinity or not-a-number, so both must leave before to_chars, which
  // would spell them as words.
  if (!std::isfinite(count)) return "null";
  if (whole(count)) return whole_digits(count);
  char digits[32];
  // The shortest digits that read back as the same double.
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  // to_chars writes no terminating null, so the string is cut at the end pointer.
  return std::string(digits, end);
}

}  // namespace

std::string utf8_of(const Text& name) {
  std::string text;
  for (char c : name) text += cp437_glyph(static_cast<uint8_t>(c));
  return text;
}

std::string json_string(const std::string& utf8) {
  std::string text = "\"";
  for (char c : utf8) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without this cast.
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

namespace {

// The length of the UTF-8 sequence at bytes[at], 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence(const std::string& bytes, std::size_t at) {
  // A place past the end reads as 0, which lies outside every continuation range, so a sequence
  // cut short fails without a length check. The caller keeps at below the size; otherwise that 0
  // would count as a one-byte sequence.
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
    // Only the second byte's range depends on the lead: after E0 a lower one is overlong, after ED
    // a higher one is a surrogate, so ED A0 80 (U+D800) is refused.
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
      // Only one byte is skipped, so the next is tested as a possible start: a cut E2 82 gives two
      // U+FFFD.
      ++at;
    } else {
      text.append(bytes, at, length);
      at += length;
    }
  }
  return text;
}

// The rows of a ranked register, one after another: a row per ranked line
// but the last (the bulletin's rows), each with its competition rank.
class ListedRows {
 public:
  explicit ListedRows(const Ranking& ranked) : ranked_(ranked) {}

  // The next row into door, which holds the row before (its count and rank
  // decide a tie); false after the last.
  bool next(ListedDoor& door) {
    // The bulletin has a row for every ranked line but the last.
    if (row_ + 1 >= ranked_.lines()) return false;
    const Real count = ranked_.key(row_);
    const bool tie = row_ > 0 && count == door.count;
    door.rank = tie ? door.rank : static_cast<int>(row_) + 1;
    door.count = count;
    ranked_.name(row_, door.name);
    door.name = trim_right(door.name);
    ++row_;
    return true;
  }

 private:
  const Ranking& ranked_;
  std::size_t row_ = 0;
};

// The register of the current directory ranked, read under the shared lock
// (let go again before anything is written); none when there is no
// register. Raises the system's numbered error when it cannot be read.
// A stop signal (Ctrl+Z) acts only once the lock is let go: a listing
// stopped while it reads would keep every count waiting.
std::optional<Ranking> ranked_register() {
  // Let go after the register (declared first, so gone last), however the
  // reading ends.
  struct HeldStops {
    HeldStops() { hold_signals(HeldSignals::stop); }
    ~HeldStops() { release_held_signals(); }
  } held;
  std::optional<Ranking> ranked;
  RecordFile file = open_existing_register();
  if (file.is_open()) {
    ranked.emplace(rank_register(file));
    file.close();
  }
  return ranked;
}

// Both forms a row at a time: what a form needs to know of all the rows
// before the first (the columns' widths, the total) is found by a first
// walk over them, then each row is written as the whole text has it.
class ListForms {
 public:
  explicit ListForms(ListForm form) : form_(form) {}

  // Takes in every row, in order, before the text is asked for.
  void measure(const ListedDoor& door) {
    if (form_ == ListForm::json) {
      total_ += door.count;
    } else {
      rank_width_ = std::max(rank_width_, std::to_string(door.rank).size());
      count_width_ = std::max(count_width_, count_text(door.count).size());
    }
    ++rows_;
  }

  void head(const ListSource& source, std::string& text) const {
    if (form_ == ListForm::text) return;
    text += "{\n";
    text += "  \"format\": 1,\n";
    text += "  \"generated\": " + json_string(source.generated) + ",\n";
    text +=
        "  \"directory\": " + json_string(utf8_from_bytes(source.directory)) +
        ",\n";
    text += "  \"total\": " + json_count(total_) + ",\n";
    text += rows_ == 0 ? "  \"doors\": []\n}\n" : "  \"doors\": [\n";
  }

  // Row number `row` (from 0).
  void row(const ListedDoor& door, std::size_t row, std::string& text) const {
    if (form_ == ListForm::text) {
      text += right_aligned(std::to_string(door.rank), rank_width_) + "  " +
              right_aligned(count_text(door.count), count_width_) + "  " +
              utf8_of(door.name) + "\n";
      return;
    }
    text += "    {\"rank\": " + std::to_string(door.rank) +
            ", \"name\": " + json_string(utf8_of(door.name)) +
            ", \"count\": " + json_count(door.count) + "}";
    text += row + 1 < rows_ ? ",\n" : "\n";
  }

  void tail(std::string& text) const {
    if (form_ == ListForm::json && rows_ > 0) text += "  ]\n}\n";
  }

 private:
  ListForm form_;
  std::size_t rows_ = 0;
  std::size_t rank_width_ = 0;
  std::size_t count_width_ = 0;
  Real total_ = 0;
};

std::string whole_text(ListForm form, const std::vector<ListedDoor>& doors,
                       const ListSource& source) {
  ListForms forms(form);
  for (const ListedDoor& door : doors) forms.measure(door);
  std::string text;
  forms.head(source, text);
  for (std::size_t i = 0; i < doors.size(); ++i) forms.row(doors[i], i, text);
  forms.tail(text);
  return text;
}

// Standard output is handed this much at a time.
constexpr std::size_t kOutputBlock = 64 * 1024;

}  // namespace

std::vector<ListedDoor> listed_doors() {
  const std::optional<Ranking> ranked = ranked_register();
  std::vector<ListedDoor> doors;
  if (!ranked) return doors;
  ListedRows rows(*ranked);
  ListedDoor door{0, 0, Text()};
  while (rows.next(door)) doors.push_back(door);
  return doors;
}

std::string list_text(const std::vector<ListedDoor>& doors) {
  return whole_text(ListForm::text, doors, ListSource());
}

std::string list_json(const std::vector<ListedDoor>& doors,
                      const ListSource& source) {
  return whole_text(ListForm::json, doors, source);
}

namespace {

// The rows of ranked (none: no register) in form, after source's head and
// with addition's members before the end, handed to put a block at a time;
// put returns false to stop the rows (an output that failed).
void write_list_document(ListForm form, const std::optional<Ranking>& ranked,
                         const ListSource& source, const ListAddition& addition,
                         const std::function<bool(const std::string&)>& put) {
  ListForms forms(form);
  ListedDoor door{0, 0, Text()};
  if (ranked) {
    ListedRows rows(*ranked);
    while (rows.next(door)) forms.measure(door);
  }
  std::string text;
  forms.head(source, text);
  if (ranked) {
    ListedRows rows(*ranked);
    for (std::size_t row = 0; rows.next(door); ++row) {
      forms.row(door, row, text);
      if (text.size() >= kOutputBlock) {
        if (!put(text)) break;
        text.clear();
      }
    }
  }
  forms.tail(text);
  if (form == ListForm::json && addition.members) {
    text.resize(text.size() - 3);  // the document's closing "\n}\n"
    addition.members(text);
    text += "\n}\n";
  }
  put(text);
}

}  // namespace

void write_json_document(const std::function<void(const std::string&)>& put,
                         const ListAddition& addition) {
  std::optional<Ranking> ranked = ranked_register();
  if (addition.read) addition.read();
  ListSource source;
  int error = 0;
  if (!current_directory_path(source.directory, error)) raise_error(error);
  source.generated = utc_text(utc_seconds_now());
  write_list_document(ListForm::json, ranked, source, addition,
                      [&put](const std::string& text) {
                        put(text);
                        return true;
                      });
}

int answer_list_request(ListForm form) {
  return answer_list_request(form, ListAddition{});
}

int answer_list_request(ListForm form, const ListAddition& addition) {
  // The register is held ranked, as compactly as the compile run holds it,
  // and the text is made and written a block at a time from it: no list
  // of rows and no whole text is ever made. Nothing can be written before
  // the whole register is read: its last record may be the first row.
  // A failure ends the run with one line (run_to_end), about the register
  // while it is read (or the file the failure names) and standard output
  // while the text is made.
  set_unnamed_failure_file(kRegisterName);
  std::optional<Ranking> ranked = ranked_register();
  if (addition.read) addition.read();
  ListSource source;
  int error = 0;
  const bool located = current_directory_path(source.directory, error);
  if (form == ListForm::json) {
    source.generated = utc_text(utc_seconds_now());
    if (!located) {
      write_standard_error(failure_line(".", error_message(error)));
      return 1;
    }
  }
  if (!ranked) {
    // An empty list is an answer, but a sysop in the wrong directory
    // should hear why it is empty.
    write_standard_error(failure_line(
        upper_case(kRegisterName),
        "no register here (nothing counted yet" +
            (located ? " in " + printable_text(source.directory) : "") + ")"));
  }
  set_unnamed_failure_file("standard output");
  StandardAnswer answer;
  {
    if (form == ListForm::text && addition.rows) {
      std::string text;
      addition.rows(text);
      answer.write(text);
      return answer.end();
    }
    write_list_document(
        form, ranked, source, addition,
        [&answer](const std::string& text) { return answer.write(text); });
  }
  return answer.end();
}

// --- The lists of a window's sessions (window_list.h)

namespace {

std::string json_time(int64_t at) {
  return at == INT64_MIN ? "null" : json_string(utc_text(at));
}

// Competition ranks by launches: 1, 2, 2, 4.
std::vector<std::size_t> ranks_of(const std::vector<ReportDoor>& doors) {
  std::vector<std::size_t> ranks;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const bool tie =
        i > 0 && doors[i].sums.launches == doors[i - 1].sums.launches;
    ranks.push_back(tie ? ranks.back() : i + 1);
  }
  return ranks;
}

void list_rows(const std::vector<ReportDoor>& doors, std::string& text) {
  const std::vector<std::size_t> ranks = ranks_of(doors);
  std::size_t widths[3] = {0, 0, 0};
  for (std::size_t i = 0; i < doors.size(); ++i) {
    widths[0] = std::max(widths[0], std::to_string(ranks[i]).size());
    widths[1] =
        std::max(widths[1], std::to_string(doors[i].sums.launches).size());
    widths[2] = std::max(widths[2], played_text(doors[i].sums.seconds).size());
  }
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const WindowSums& sums = doors[i].sums;
    text += right_aligned(std::to_string(ranks[i]), widths[0]) + "  " +
            right_aligned(std::to_string(sums.launches), widths[1]) + "  " +
            right_aligned(played_text(sums.seconds), widths[2]) + "  " +
            (sums.last == INT64_MIN ? std::string(10, '-')
                                    : local_date_text(sums.last)) +
            "  " + utf8_of(doors[i].door) + "\n";
  }
}

void json_windows(const Settings& settings, int64_t now,
                  const std::vector<std::vector<ReportDoor>>& per_window,
                  std::string& text) {
  text += ",\n  \"windows\": [";
  for (std::size_t w = 0; w < settings.windows.size(); ++w) {
    const ReportWindow& window = settings.windows[w];
    const std::vector<ReportDoor>& doors = per_window[w];
    text += w == 0 ? "\n" : ",\n";
    text +=
        "    {\"window\": " + json_string(window_words(window)) +
        ", \"from\": " + json_time(window_from(window, now)) +
        ", \"minimum_seconds\": " + std::to_string(settings.minimum_seconds) +
        ", \"doors\": [";
    const std::vector<std::size_t> ranks = ranks_of(doors);
    for (std::size_t i = 0; i < doors.size(); ++i) {
      const ReportDoor& door = doors[i];
      text += i == 0 ? "\n" : ",\n";
      text += "      {\"rank\": " + std::to_string(ranks[i]) +
              ", \"name\": " + json_string(utf8_of(door.door));
      const Text& shown = settings.shown_name(door.door);
      if (shown != door.door) {
        text += ", \"shown\": " + json_string(utf8_of(shown));
      }
      text += ", \"launches\": " + std::to_string(door.sums.launches) +
              ", \"seconds\": " + std::to_string(door.sums.seconds) +
              ", \"last_played\": " + json_time(door.sums.last);
      if (settings.players > 0) {
        text += ", \"players\": [";
        for (std::size_t p = 0; p < door.players.size(); ++p) {
          const ReportPlayer& player = door.players[p];
          text += (p == 0 ? "" : ", ");
          text += "{\"name\": " + json_string(utf8_of(player.name)) +
                  ", \"launches\": " + std::to_string(player.sums.launches) +
                  ", \"seconds\": " + std::to_string(player.sums.seconds) +
                  ", \"last_played\": " + json_time(player.sums.last) + "}";
        }
        text += "]";
      }
      text += "}";
    }
    text += doors.empty() ? "]}" : "\n    ]}";
  }
  text += "\n  ]";
}

// What the windows add to the register's list (door_list.h): per_window
// is filled where the register is read.
ListAddition window_addition(ListForm form, const Settings& settings,
                             int64_t now,
                             std::vector<std::vector<ReportDoor>>& per_window) {
  ListAddition addition;
  addition.read = [&settings, now, &per_window] {
    std::vector<Text> registered;
    if (settings.show_unplayed) registered = registered_doors();
    per_window =
        window_doors(settings, now, registered,
                     [](const std::function<void(const Session&)>& take) {
                       for_each_session(take);
                     });
  };
  if (form == ListForm::text) {
    addition.rows = [&per_window](std::string& text) {
      list_rows(per_window[0], text);
    };
  } else {
    addition.members = [&settings, now, &per_window](std::string& text) {
      json_windows(settings, now, per_window, text);
    };
  }
  return addition;
}

}  // namespace

int answer_window_list_request(ListForm form, const std::string& words) {
  Settings settings;
  RunError error{0, {}};
  if (!load_settings(settings, error)) {
    write_standard_error("marl: " + printable_text(failure_text(error)) + "\n");
    return 1;
  }
  if (!words.empty()) {
    ReportWindow window;
    if (!read_window(words, window)) {
      write_standard_error("marl: invalid window '" + printable_text(words) +
                           "' (write week, month, N days or all time)\n");
      return 2;
    }
    settings.windows = {window};
  }
  if (settings.windows.empty()) return answer_list_request(form);
  const int64_t now = utc_seconds_now();
  std::vector<std::vector<ReportDoor>> per_window;
  return answer_list_request(form,
                             window_addition(form, settings, now, per_window));
}

void write_window_json_document(
    const Settings& settings,
    const std::function<void(const std::string&)>& put) {
  const int64_t now = utc_seconds_now();
  std::vector<std::vector<ReportDoor>> per_window;
  write_json_document(
      put, settings.windows.empty()
               ? ListAddition{}
               : window_addition(ListForm::json, settings, now, per_window));
}

}  // namespace marl
