// The window reports: for each window marl.ini names (this week, this
// month, N days, all time), one colour bulletin and its plain twin beside
// the classic ones, in their look and code page 437, from the session log.
//
//   per door:   launches, time played (h:mm:ss), last played (local
//               date), bar
//   per player: under each door, the top players by time played, when
//               marl.ini lets names be shown
//
// A session counts in a window when it started at or after the window's
// start and was played at least marl.ini's minimum seconds. The doors come
// most launched first (then most played, then by name); a bar has up to 24
// blocks, the most launched door the longest. Every byte that comes from
// the log, the register or marl.ini's [names] is shown with its bytes
// 0x00-0x1F and 0x7F as '?'.
//
// Memory: one sum per door and window (a hash map), one pass over the log;
// players only for the doors a report shows, in a second pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "bulletin/settings.h"
#include "register/session_log.h"

namespace marl {

struct WindowSums {
  uint64_t launches = 0;
  uint64_t seconds = 0;
  int64_t last = INT64_MIN;  // the start of the last session; none: MIN
};

struct ReportPlayer {
  Text name;  // as the log has it, trailing blanks removed
  WindowSums sums;
};

struct ReportDoor {
  Text door;  // the register's key
  WindowSums sums;
  std::vector<ReportPlayer> players;  // most played first
};

// The first second of the window at now: INT64_MIN for all time.
int64_t window_from(const ReportWindow& window, int64_t now);

// Each window's doors in report order, the settings applied (doors left
// out, unplayed doors of registered shown or not, top), with their
// players. sessions hands every session of the log to its argument; it is
// called once, and once more when players are shown.
std::vector<std::vector<ReportDoor>> window_doors(
    const Settings& settings, int64_t now, const std::vector<Text>& registered,
    const std::function<void(const std::function<void(const Session&)>&)>&
        sessions);

// The lines of one window's bulletin, without line ends: format 0 the
// colour one (.ANS), 1 the plain one (.ASC), each with the footer of the
// classic bulletin of its kind.
void window_report_lines(int format, const ReportWindow& window, int64_t from,
                         const Settings& settings,
                         const std::vector<ReportDoor>& doors,
                         const std::function<void(const Text&)>& line);

// "h:mm:ss" of seconds: 0:00:00, 1:05:09, 123:59:59.
std::string played_text(uint64_t seconds);

// The doors of the register of the current directory, by their keys, for
// the unplayed ones (none when there is no register).
std::vector<Text> registered_doors();

// COMPILE's part: every window's two bulletins written in place (as the
// classic ones are: each replaced in one step once it is whole), from the
// session log of the current directory. Nothing when marl.ini names no
// window. Errors raised as every file error is.
void write_window_reports(const Settings& settings);

// Raises a fault of marl.ini when a window's file is the classic
// bulletins' (base, marl.cfg's): COMPILE then writes nothing.
void check_window_files(const Settings& settings, const Text& base);

}  // namespace marl
