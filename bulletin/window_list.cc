/*
 * Adds windowed usage figures to the register's door list, as aligned text rows or as a JSON
 * member. A request loads the settings, lets a window given in words replace the configured ones,
 * and fixes one current time for both the counting and the printed window starts. window_addition
 * packs the work into callbacks sharing a per_window vector that the caller owns: read fills it
 * through window_doors, then rows or members formats it, so read has to run first. Both formatters
 * rely on doors already sorted by launches.
 */
#include "bulletin/window_list.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/cp437.h"
#include "bulletin/settings.h"
#include "bulletin/window_report.h"
#include "errors/errors.h"
#include "run/local_time.h"
#include "run/process.h"
#include "run/standard_output.h"

namespace marl {
namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed. One byte may
// become several in the result, so its size is no measure of columns.
std::string utf8_of(const Text& name) {
  std::string text;
  for (char c : name) text += cp437_glyph(static_cast<uint8_t>(c));
  return text;
}

// INT64_MIN stands for "no time": the start of an all-time window and the last launch of an
// unplayed door both come out as a bare null, without quotes.
std::string json_time(int64_t at) {
  return at == INT64_MIN ? "null" : json_string(utc_text(at));
}

// Sizes are unsigned, so the comparison comes before the subtraction; otherwise a longer text
// would wrap to a huge padding. Text wider than width comes back whole.
std::string right(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// Competition ranks by launches: 1, 2, 2, 4.
std::vector<std::size_t> ranks_of(const std::vector<ReportDoor>& doors) {
  std::vector<std::size_t> ranks;
  for (std::size_t i = 0; i < doors.size(); ++i) {
    // Only neighbours are compared, so equal counts must stand together. For launches 9, 4, 4, 1
    // the third door copies the 2 before it and the fourth gets i + 1 = 4.
    const bool tie =
        i > 0 && doors[i].sums.launches == doors[i - 1].sums.launches;
    ranks.push_back(tie ? ranks.back() : i + 1);
  }
  return ranks;
}

void list_rows(const std::vector<ReportDoor>& doors, std::string& text) {
  const std::vector<std::size_t> ranks = ranks_of(doors);
  // Widths are measured over all rows before the first one is written. The name stands last in its
  // row and so needs no width.
  std::size_t widths[3] = {0, 0, 0};
  for (std::size_t i = 0; i < doors.size(); ++i) {
    widths[0] = std::max(widths[0], std::to_string(ranks[i]).size());
    widths[1] =
        std::max(widths[1], std::to_string(doors[i].sums.launches).size());
    widths[2] = std::max(widths[2], played_text(doors[i].sums.seconds).size());
  }
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const WindowSums& sums = doors[i].sums;
    text += right(std::to_string(ranks[i]), widths[0]) + "  " +
            right(std::to_string(sums.launches), widths[1]) + "  " +
            right(played_text(sums.seconds), widths[2]) + "  " +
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
      // The member appears only when the settings give the door a different name; "name" stays the
      // register's key either way.
      if (shown != door.door) {
        text += ", \"shown\": " + json_string(utf8_of(shown));
      }
      text += ", \"launches\": " + std::to_string(door.sums.launches) +
              ", \"seconds\": " + std::to_string(door.sums.seconds) +
              ", \"last_played\": " + json_time(door.sums.last);
      // A door without players to show still gets an empty array: the member's presence depends on
      // the settings alone.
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
    // Without doors the bracket closes on the same line, giving "doors": [].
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
  // settings and per_window are captured by reference and must outlive the returned addition; now
  // is copied.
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
    // The given window replaces all configured ones, while minimum seconds, left-out doors and the
    // other settings stay in force.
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
