/*
 * Checks the door usage bulletins from a fixed log of sessions to the finished lines. The tests
 * pick settings, doors_of replays the log through window_doors as of a fixed Wednesday noon, and
 * lines_of hands one window's doors to window_report_lines and collects the output. Some tests
 * compare whole bulletins byte for byte, others stop at the door sums or call played_text and
 * window_from directly. Dates and window starts depend on the process's TZ, so the tests that need
 * them hold a LocalZone while they run.
 */
#include "bulletin/window_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "bulletin/bulletin_layout.h"
#include "run/local_time.h"

namespace marl {
namespace {

constexpr int64_t kMonth = 1798761600;         // Fri 2027-01-01 00:00 UTC
constexpr int64_t kWeek = kMonth + 3 * 86400;  // Mon 2027-01-04 00:00
constexpr int64_t kNow = kWeek + 2 * 86400 + 12 * 3600;  // Wed 12:00

// The reports are in the board's local time: UTC here, unless a test says.
class LocalZone {
 public:
  // The old value is copied into before_ before setenv runs, because the pointer from getenv may
  // not outlive a change to the environment. tzset then makes the C library's local time follow
  // the new zone.
  explicit LocalZone(const char* zone) {
    const char* before = getenv("TZ");
    if (before) before_ = before, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  // An unset TZ is not the same as an empty one, hence had_: the variable is removed if it was
  // absent before. The second tzset is needed so that later tests do not keep this zone.
  ~LocalZone() {
    if (had_) {
      setenv("TZ", before_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string before_;
  bool had_ = false;
};

Session session(const char* door, const char* user, int64_t start,
                uint32_t seconds) {
  Session s;
  s.set_door(door);
  s.set_user(user);
  s.start = start;
  s.seconds = seconds;
  s.node = 1;
  return s;
}

// A small board's log: a week and a month of play.
const std::vector<Session>& fixture_log() {
  // Built once and shared by the tests, so it must stay const. The starts are UTC seconds,
  // independent of the zone in force, and are deliberately left out of time order here: BRE's
  // Saturday session follows those of the next week.
  static const std::vector<Session> log = {
      session("LORD", "Alice", kWeek + 10 * 3600, 1500),
      session("LORD", "Bob", kWeek + 86400 + 20 * 3600, 900),
      session("LORD", "Sysop", kWeek + 2 * 86400 + 9 * 3600, 3600),
      session("BRE", "Alice", kMonth + 86400 + 15 * 3600, 5400),
      session("TW2002", "Bob", kWeek + 2 * 86400 + 11 * 3600, 30),
      session("TW2002", "Carol", kMonth - 86400, 600),
      session("LORD", "Carol", kMonth, 120),
  };
  return log;
}

// Two players per door leave room for Alice and Bob on LORD. The 45-second minimum drops Bob's
// 30-second TW2002 session, and SYSOP matches the log's "Sysop" whatever the case.
Settings fixture_settings() {
  Settings s;
  s.present = true;
  s.windows = {{WindowKind::week, 0, "WEEK"}, {WindowKind::month, 0, "MONTH"}};
  s.players = 2;
  s.never_shown = {"SYSOP"};
  s.minimum_seconds = 45;
  s.names = {{"LORD", "Legend of the Red Dragon"}};
  return s;
}

// The result holds one list of doors per entry of settings.windows, in the same order, so index 0
// is the week and 1 the month with the fixture's settings.
std::vector<std::vector<ReportDoor>> doors_of(
    const Settings& settings, const std::vector<Session>& log,
    const std::vector<Text>& registered = {}) {
  // window_doors gets no container but a function that feeds it sessions: it passes in take, and
  // the lambda calls that once per session in log order.
  return window_doors(settings, kNow, registered,
                      [&](const std::function<void(const Session&)>& take) {
                        for (const Session& s : log) take(s);
                      });
}

// Format 0 gives the colour bulletin and 1 the plain one. The index window picks both the setting
// and its doors, so it must be below settings.windows.size().
std::vector<Text> lines_of(int format, const Settings& settings,
                           std::size_t window,
                           const std::vector<Session>& log) {
  const auto per_window = doors_of(settings, log);
  std::vector<Text> lines;
  window_report_lines(format, settings.windows[window],
                      window_from(settings.windows[window], kNow), settings,
                      per_window[window],
                      [&](const Text& line) { lines.push_back(line); });
  return lines;
}

const Text B3 = "\xb3";
Text blanks(int n) { return Text(n, ' '); }

TEST(WindowReport, ThePlainWeekBulletinByteForByte) {
  // LORD's three runs add up to 1500 + 900 + 3600 = 6000 seconds, shown as 1:40:00. The Sysop's
  // hour is in that sum and sets the last date, 01-06, though he is not listed. BRE is absent
  // because it was played on Saturday, before the week began.
  LocalZone utc("UTC");
  const std::vector<Text> expected = {
      Text(79, '-'),
      blanks(23) + "DOOR USAGE STATISTICS: THIS WEEK",
      Text(79, '-'),
      blanks(13) + "sessions since 2027-01-04 00:00, 45 seconds or longer",
      "",
      "     DOOR" + blanks(17) + "  RUNS      TIME LAST       " + B3 +
          Text(24, '\xc1'),
      blanks(54) + B3,
      "Legend of the Red Dragon       3   1:40:00 2027-01-06 " + B3 +
          Text(24, '\xdf'),
      "    1. Alice                   1   0:25:00 2027-01-04 " + B3,
      "    2. Bob                     1   0:15:00 2027-01-05 " + B3,
      "",
      Text(80, '\xcd'),
      kCreditLine,
      "",
      "",
      "\x01P",
  };
  EXPECT_EQ(lines_of(1, fixture_settings(), 0, fixture_log()), expected);
}

TEST(WindowReport, TheColourWeekBulletinByteForByte) {
  LocalZone utc("UTC");
  const Text esc = "\x1b";
  const Text c0 = "\x1b[1;30;40m", c1 = "\x1b[1;36;40m", c2 = "\x1b[1;33;40m",
             c3 = "\x1b[1;37;40m", c4 = "\x1b[1;31;40m", c5 = "\x1b[1;34;40m";
  Text bar;
  // The colour bar repeats the colour sequence before each block, so it is 24 pairs and not one
  // sequence followed by 24 blocks.
  for (int i = 0; i < 24; ++i) bar += c1 + "\xdf";
  const std::vector<Text> expected = {
      esc + "[?7h" + esc + "[40m" + esc + "[2J" + esc + "[0;1;30m" +
          Text(79, '\xdc'),
      esc + "[0;31;47m" + blanks(23) + "DOOR USAGE STATISTICS: THIS WEEK" +
          blanks(24) + esc + "[0;40m",
      esc + "[1;30;40m" + Text(79, '\xdf') + esc + "[0m",
      c0 + blanks(13) + "sessions since 2027-01-04 00:00, 45 seconds or longer",
      "",
      c0 + "     " + c3 + "DOOR" + c0 + blanks(17) + c3 +
          "  RUNS      TIME LAST      " + c0 + " " + B3 + Text(24, '\xc1'),
      blanks(54) + B3,
      c2 + "Legend of the Red Dragon " + " " + c5 + "     3   1:40:00 " + c3 +
          "2027-01-06 " + c0 + B3 + bar,
      c0 + "    1. " + c3 + "Alice             " + " " + c5 +
          "     1   0:25:00 " + c3 + "2027-01-04 " + c0 + B3,
      c0 + "    2. " + c3 + "Bob               " + " " + c5 +
          "     1   0:15:00 " + c3 + "2027-01-05 " + c0 + B3,
      "",
      c0 + Text(80, '\xcd'),
      c4 + kCreditLine,
      "",
      "",
      "\x01P",
      c3,
  };
  EXPECT_EQ(lines_of(0, fixture_settings(), 0, fixture_log()), expected);
}

// The month holds the week, the first of the month from 00:00 on, and a
// door played only before the week; a bar is the door's share of the most
// launched door's 24 blocks (1 of 4: 6).
TEST(WindowReport, ThePlainMonthBulletinByteForByte) {
  // Carol's session at exactly kMonth counts, which makes 6000 + 120 = 6120 seconds, or 1:42:00;
  // her TW2002 session a day earlier does not. With 120 seconds she comes after Alice and Bob and
  // is cut by the limit of two players.
  LocalZone utc("UTC");
  const std::vector<Text> expected = {
      Text(79, '-'),
      blanks(23) + "DOOR USAGE STATISTICS: THIS MONTH",
      Text(79, '-'),
      blanks(13) + "sessions since 2027-01-01 00:00, 45 seconds or longer",
      "",
      "     DOOR" + blanks(17) + "  RUNS      TIME LAST       " + B3 +
          Text(24, '\xc1'),
      blanks(54) + B3,
      "Legend of the Red Dragon       4   1:42:00 2027-01-06 " + B3 +
          Text(24, '\xdf'),
      "    1. Alice                   1   0:25:00 2027-01-04 " + B3,
      "    2. Bob                     1   0:15:00 2027-01-05 " + B3,
      "BRE                            1   1:30:00 2027-01-02 " + B3 +
          Text(6, '\xdf'),
      "    1. Alice                   1   1:30:00 2027-01-02 " + B3,
      "",
      Text(80, '\xcd'),
      kCreditLine,
      "",
      "",
      "\x01P",
  };
  EXPECT_EQ(lines_of(1, fixture_settings(), 1, fixture_log()), expected);
}

// A bar is the door's share of the most launched door's 24 blocks, rounded
// half up.
TEST(WindowReport, BarsAreSharesOfTheTopDoorRoundedHalfUp) {
  LocalZone utc("UTC");
  struct Case {
    // The bar is 24 * launches / top: 1 of 48 is 0.5 and gives 1 block, 1 of 49 is just under a
    // half and gives none, 3 of 16 is 4.5 and gives 5.
    int top, launches, blocks;
  } cases[] = {{48, 1, 1}, {49, 1, 0},   {16, 1, 2},
               {16, 3, 5}, {16, 15, 23}, {16, 16, 24}};
  for (const Case& c : cases) {
    std::vector<Session> log;
    // Sessions of 60 seconds clear the fixture's 45-second minimum, and a start at exactly kWeek
    // still belongs to the week, so the launches counted equal the loop's count.
    for (int i = 0; i < c.top; ++i)
      log.push_back(session("TOP", "A", kWeek, 60));
    for (int i = 0; i < c.launches; ++i) {
      log.push_back(session("OTHER", "A", kWeek, 60));
    }
    Settings settings = fixture_settings();
    settings.players = 0;
    Text row;
    for (const Text& line : lines_of(1, settings, 0, log)) {
      // The row is found by name and not by place, since with 16 of 16 the two doors tie.
      if (line.starts_with("OTHER")) row = line;
    }
    const std::size_t bar = row.rfind(B3);
    // Without this stop a missing row could pass: npos + 1 wraps to 0, and an empty row would
    // equal the empty bar expected for 1 of 49.
    ASSERT_NE(bar, Text::npos) << c.top << " " << c.launches;
    EXPECT_EQ(row.substr(bar + 1), Text(c.blocks, '\xdf'))
        << c.top << " " << c.launches;
  }
}

// What each setting leaves in a window's doors: name, launches, seconds,
// and the players shown.
TEST(WindowReport, EachSettingShapesTheDoors) {
  LocalZone utc("UTC");
  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    std::vector<Text> registered;
    // "DOOR launches seconds [players...]" per door of the month.
    std::vector<std::string> month;
  } cases[] = {
      {"the fixture's settings",
       [](Settings&) {},
       {},
       {"LORD 4 6120 Alice Bob", "BRE 1 5400 Alice"}},
      {"no minimum: the 30-second session counts",
       [](Settings& s) { s.minimum_seconds = 0; },
       {},
       {"LORD 4 6120 Alice Bob", "BRE 1 5400 Alice", "TW2002 1 30 Bob"}},
      {"a minimum above every session",
       [](Settings& s) { s.minimum_seconds = 6000; },
       {},
       {}},
      {"top 1", [](Settings& s) { s.top = 1; }, {}, {"LORD 4 6120 Alice Bob"}},
      {"LORD left out",
       [](Settings& s) { s.left_out = {"LORD"}; },
       {},
       {"BRE 1 5400 Alice"}},
      {"no players",
       [](Settings& s) { s.players = 0; },
       {},
       {"LORD 4 6120", "BRE 1 5400"}},
      {"one player",
       [](Settings& s) { s.players = 1; },
       {},
       {"LORD 4 6120 Alice", "BRE 1 5400 Alice"}},
      {"the sysop shown, Alice never",
       [](Settings& s) {
         // This replaces the fixture's list, so Sysop appears. Alice's 1500 seconds stay in LORD's
         // 6120, and BRE keeps its sums with no player to show.
         s.never_shown = {"ALICE"};
         // Room for more than the three players left, who come out by time played: Sysop 3600, Bob
         // 900, Carol 120.
         s.players = 5;
       },
       {},
       {"LORD 4 6120 Sysop Bob Carol", "BRE 1 5400"}},
      {"unplayed doors hidden",
       [](Settings&) {},
       {"LORD", "TW2002", "ZORK", "BRE"},
       {"LORD 4 6120 Alice Bob", "BRE 1 5400 Alice"}},
      {"unplayed doors shown, by name, left-out ones not",
       [](Settings& s) {
         // TW2002 is registered twice but listed once, with zeros: its one session of the month is
         // shorter than the minimum, so it counts as unplayed.
         s.show_unplayed = true;
         s.left_out = {"ZORK"};
       },
       {"ZORK", "TW2002", "LORD", "ADVENT", "BRE", "TW2002"},
       {"LORD 4 6120 Alice Bob", "BRE 1 5400 Alice", "ADVENT 0 0",
        "TW2002 0 0"}},
      {"unplayed doors shown as far as top allows",
       [](Settings& s) {
         s.show_unplayed = true;
         // The two played doors take the first places, leaving one for ADVENT, which sorts before
         // ZORK.
         s.top = 3;
       },
       {"ZORK", "ADVENT"},
       {"LORD 4 6120 Alice Bob", "BRE 1 5400 Alice", "ADVENT 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings = fixture_settings();
    // Edits a fresh copy of the fixture's settings, so no case sees another's changes.
    c.set(settings);
    const auto per_window = doors_of(settings, fixture_log(), c.registered);
    std::vector<std::string> month;
    for (const ReportDoor& door : per_window[1]) {
      // door.door is the log's key, LORD, and not the long name that [names] gives it in the
      // bulletin.
      std::string row = door.door + " " + std::to_string(door.sums.launches) +
                        " " + std::to_string(door.sums.seconds);
      for (const ReportPlayer& player : door.players) row += " " + player.name;
      month.push_back(row);
    }
    EXPECT_EQ(month, c.month);
  }
}

// Names from the log (doors, users) and from [names] are bytes: each
// control byte is shown as '?', so none acts on a caller's terminal or
// breaks a line.
TEST(WindowReport, ControlBytesOfEveryNameAreShownAsMarks) {
  LocalZone utc("UTC");
  Settings settings = fixture_settings();
  settings.windows = {{WindowKind::all_time, 0, "ALLTIME"}};
  settings.names = {{"LORD", "Legend\r\n\x1b[2J\x7f"}};
  const std::vector<Session> log = {
      session("LORD", "Eve\x1b]0;owned\x07", kWeek, 100),
      session("EVIL\x1b[5m\x01", "Mallory\r\n", kWeek, 100),
  };
  for (int format : {0, 1}) {
    const std::vector<Text> lines = lines_of(format, settings, 0, log);
    std::string rows;
    // Skips the seven heading lines and the six closing lines of the plain bulletin. Colour closes
    // with one line more, so there the slice also takes in the blank line after the rows, which
    // adds nothing.
    for (std::size_t i = 7; i < lines.size() - 6; ++i) rows += lines[i];
    // Colour rows carry escape sequences of their own, so a search for control bytes makes sense
    // in the plain format alone.
    if (format == 1) {
      for (char c : rows) {
        // Where char is signed, bytes such as \xb3 are negative and would pass for control bytes
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << int(byte);
      }
    }
    EXPECT_NE(rows.find("Legend???[2J?"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Eve?]0;owned?"), std::string::npos) << rows;
    EXPECT_NE(rows.find("EVIL?[5m?"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Mallory??"), std::string::npos) << rows;
  }
}

TEST(WindowReport, PlayedTimeIsHoursMinutesAndSeconds) {
  struct Case {
    // Wider than one session's 32-bit seconds, as a sum of sessions can exceed that. The last
    // case, 4294967295, is 1193046 hours with 1695 seconds left, 28:15; hours simply grow, while
    // minutes and seconds keep two digits.
    uint64_t seconds;
    const char* text;
  } cases[] = {{0, "0:00:00"},
               {14, "0:00:14"},
               {59, "0:00:59"},
               {60, "0:01:00"},
               {61, "0:01:01"},
               {3599, "0:59:59"},
               {3600, "1:00:00"},
               {3660 + 549, "1:10:09"},
               {360000, "100:00:00"},
               {3599999, "999:59:59"},
               {4294967295u, "1193046:28:15"}};
  for (const Case& c : cases) {
    EXPECT_EQ(played_text(c.seconds), c.text) << c.seconds;
  }
}

// Weeks from Monday 00:00 and months from the first, in the board's zone,
// also across a change of daylight saving time.
TEST(WindowReport, WindowsStartInTheBoardsLocalTime) {
  struct Case {
    const char* zone;
    const char* words;
    int64_t now;
    int64_t from;
  } cases[] = {
      {"UTC", "this week", kNow, kWeek},
      {"UTC", "this week", kWeek, kWeek},
      {"UTC", "this week", kWeek - 1, kWeek - 7 * 86400},
      {"UTC", "this month", kNow, kMonth},
      {"UTC", "7 days", kNow, kNow - 7 * 86400},
      {"UTC", "all time", kNow, INT64_MIN},
      // Berlin is an hour ahead in winter: its Monday starts at 23:00 UTC.
      {"Europe/Berlin", "week", kNow, kWeek - 3600},
      {"Europe/Berlin", "month", kNow, kMonth - 3600},
      // Sunday 2027-03-28 moves Berlin's clocks on: the week of Thu
      // 2027-04-01 began Monday 03-29 00:00 CEST, 03-28 22:00 UTC.
      {"Europe/Berlin", "week", 1806400800 + 2 * 86400, 1806271200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.words);
    // Lives for one pass of the loop, so the former zone is back before the next case, even when
    // the ASSERT below leaves the test early.
    LocalZone zone(c.zone);
    ReportWindow window;
    ASSERT_TRUE(read_window(c.words, window));
    EXPECT_EQ(window_from(window, c.now), c.from);
  }
}

}  // namespace
}  // namespace marl
