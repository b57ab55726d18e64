// marl.ini: the sysop's optional settings for the window reports, beside
// marl.cfg and trusted by the same rule (the user's own file or root's).
// Without it marl does what it always did, byte for byte: no report, no
// new member in --json.
//
//   [reports]
//   windows = this week, this month, 30 days, all time
//   top = 10                  ; doors in a report, 0 for every door
//   leave out = TEST, NEWUSER ; doors no report shows
//   unplayed = hide           ; or show: doors no session counts for
//   minimum seconds = 45      ; a shorter session counts in no report
//   players = 3               ; top players shown per door, 0 for none
//   never shown = Sysop, Guest
//
//   [files]                   ; the base name of each window's bulletins
//   this week = WEEK          ; WEEK.ANS and WEEK.ASC
//
//   [names]                   ; what a report shows for a door
//   LORD = Legend of the Red Dragon
//
//   [sessions]
//   retention = 400           ; days a session is kept (400), 0 for ever
//
//   [bulletins]               ; made for the board's host (bulletin_look.h)
//   host = synchronet
//   pause = host
//   classic sauce = yes
//
//   [web]
//   json = yes
//
// Sections and keys are matched without regard to case; a key may appear
// once. Lines start with a comment (';' or '#'), a section or "key =
// value"; leading blanks are no part of a line. Anything else, an unknown
// section or key and a bad value is refused with the line it is on and
// the fix (SettingsFault).
//
// New keys: a member of Settings and a row of kKeys in settings.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "bulletin/bulletin_look.h"
#include "errors/errors.h"
#include "register/session_log.h"

namespace marl {

inline constexpr char kSettingsName[] = "marl.ini";

// The span of sessions a report covers, in the board's local time (TZ):
// the ISO week from Monday 00:00, the month from its first day 00:00, the
// last N days (N times 24 hours back from now), or every session kept.
enum class WindowKind { week, month, days, all_time };

struct ReportWindow {
  WindowKind kind = WindowKind::all_time;
  int days = 0;  // WindowKind::days
  Text file;     // the base name of its two bulletins
  bool operator==(const ReportWindow&) const = default;
};

// A window as the sysop writes it, in marl.ini or after --window: "this
// week" or "week", "this month" or "month", "N days" (1 to 3660; "1 day"
// too) or "Nd", "all time" or "all". Case and extra blanks do not matter.
// false when words are none of these. The file is left empty.
bool read_window(std::string_view words, ReportWindow& window);

// The window's own words ("this week", "30 days", "all time"), its title on
// a bulletin ("THIS WEEK", "LAST 30 DAYS", "ALL TIME") and its bulletins'
// base name when [files] names none (WEEK, MONTH, DAYS30, ALLTIME).
std::string window_words(const ReportWindow& window);
Text window_title(const ReportWindow& window);
Text default_window_file(const ReportWindow& window);

struct DisplayName {
  Text door;   // upper case, trailing blanks removed, as the register has it
  Text shown;  // code page 437 (from UTF-8 when it was written so)
};

struct Settings {
  bool present = false;  // a marl.ini was read
  std::vector<ReportWindow> windows;
  int top = 0;                 // doors per report; 0: every door
  std::vector<Text> left_out;  // door names as DisplayName::door
  bool show_unplayed = false;
  int minimum_seconds = 0;
  int players = 0;                // per door; 0: no player is named
  std::vector<Text> never_shown;  // upper case, trailing blanks removed
  std::vector<DisplayName> names;
  // Days a session is kept (prune_sessions at COMPILE); 0: for ever.
  int retention_days = kDefaultSessionRetentionDays;
  // [bulletins] and [web]: the host, the closing pause, SAUCE, DOORS.JSON.
  BulletinLook look;

  bool leaves_out(const Text& door) const;
  bool never_shows(const Text& user) const;
  // The name a report shows for the door: its [names] entry, or the door.
  const Text& shown_name(const Text& door) const;
};

// A fault in marl.ini: the line (from 1; 0 for the file as a whole), what
// is wrong and how to mend it.
struct SettingsFault {
  int line = 0;
  std::string reason;
  std::string fix;
};

// Whether two base names name one file as marl finds names (without regard
// to case, \ and / alike).
bool same_file_name(const Text& a, const Text& b);

// The settings that the bytes of a marl.ini say; false with the first
// fault.
bool parse_settings(std::string_view bytes, Settings& settings,
                    SettingsFault& fault);

// marl.ini of the current directory, read through its descriptor (never
// through a link, never a FIFO, only the user's own or root's). true with
// the settings (present false and the defaults when there is none); false
// with error: the file named "marl.ini", the reason "line 4: unknown key
// 'tpo' in [reports]" and its fix. Nothing is raised.
bool load_settings(Settings& settings, RunError& error);

// Whether anything is under the name marl.ini here (a file, or a link or a
// FIFO that load_settings refuses).
bool settings_file_here();

// load_settings for a run: the error is raised.
Settings settings_of_run();

}  // namespace marl
