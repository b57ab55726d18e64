// The window reports a COMPILE writes beside the classic bulletins
// (window_report.h).

#include "bulletin/window_report.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text_file.h"
#include "bulletin/bulletin_layout.h"
#include "bulletin/host_flavour.h"
#include "bulletin/sauce.h"
#include "register/door_register.h"
#include "run/local_time.h"
#include "run/process.h"

namespace marl {
namespace {

constexpr std::size_t kWidth = 79;  // the headings' width
constexpr std::size_t kNameWidth = 25;
constexpr std::size_t kRunsWidth = 6;
constexpr std::size_t kTimeWidth = 9;  // h:mm:ss up to 999:59:59
constexpr std::size_t kDateWidth = 10;
// Three blanks, a two-wide rank, ". " and these 18 make 25, the same as kNameWidth, so a player's
// figures stand right under the door's.
constexpr std::size_t kPlayerWidth = 18;  // after "   1. "
constexpr int kFullBar = 24;
constexpr char kVerticalLine[] = "\xb3";
constexpr char kEsc[] = "\x1b";
// The step the error report names for a failure in the reports.
constexpr StepLocation kWriteReports{0, 0x0043, 0x0010};

// A field's bytes, shown: 0x00-0x1F and 0x7F as '?' (a name from the log,
// the register or [names] never reaches a caller's terminal as a control
// sequence, nor breaks a line), cut or blank-filled to width.
Text shown_field(std::string_view bytes, std::size_t width) {
  // Bytes from 0x80 up pass unchanged, since they are printable glyphs in code page 437. Exactly
  // width bytes come back, which keeps the columns after the field in line.
  Text field(bytes.substr(0, std::min(width, bytes.size())));
  for (char& c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  field.resize(width, ' ');
  return field;
}

// A text of 39 bytes gets (79 - 39) / 2 = 20 blanks before it and 20 after. The right side is
// filled too, so that a background colour covers the full heading; callers that don't want the
// fill trim it. A text longer than kWidth comes back uncut.
Text centred(const Text& text) {
  const std::size_t left =
      text.size() < kWidth ? (kWidth - text.size()) / 2 : 0;
  Text line = Text(left, ' ') + text;
  if (line.size() < kWidth) line.resize(kWidth, ' ');
  return line;
}

// An unplayed door has no last session; its blanks keep the bar column in place.
Text date_field(int64_t last) {
  return last == INT64_MIN ? Text(kDateWidth, ' ')
                           : shown_field(local_date_text(last), kDateWidth);
}

// With a top of 10, 5 launches give 12 blocks. With a top of 100, 1 launch gives 0.24 and so no
// block at all, while 3 give 0.72 and one block. The zero test on top also prevents a division by
// zero when the list holds only unplayed doors.
int bar_of(uint64_t launches, uint64_t top) {
  if (top == 0 || launches == 0) return 0;
  // Rounded half up, in whole numbers: no count is too large for it.
  const long double share = static_cast<long double>(launches) * kFullBar /
                            static_cast<long double>(top);
  return std::min(kFullBar, static_cast<int>(share + 0.5L));
}

// Most launched first, then most played, then by name.
bool door_before(const ReportDoor& a, const ReportDoor& b) {
  if (a.sums.launches != b.sums.launches) {
    return a.sums.launches > b.sums.launches;
  }
  if (a.sums.seconds != b.sums.seconds) return a.sums.seconds > b.sums.seconds;
  // Comparing names last gives doors with equal figures a fixed order, so the same log yields the
  // same report.
  return a.door < b.door;
}

// Most played first, then most launched, then by name.
bool player_before(const ReportPlayer& a, const ReportPlayer& b) {
  if (a.sums.seconds != b.sums.seconds) return a.sums.seconds > b.sums.seconds;
  if (a.sums.launches != b.sums.launches) {
    return a.sums.launches > b.sums.launches;
  }
  return a.name < b.name;
}

void add_session(WindowSums& sums, const Session& session) {
  ++sums.launches;
  sums.seconds += session.seconds;
  // Taking the maximum makes the result independent of the order in which sessions arrive, and
  // INT64_MIN as the initial value gives way to the first real start.
  sums.last = std::max(sums.last, session.start);
}

// The view points into the caller's bytes and holds only while they do; index_of copies the name
// before keeping it. Only blanks are removed, and a field of nothing but blanks yields an empty
// view.
std::string_view trimmed_view(const uint8_t* bytes, std::size_t size) {
  while (size > 0 && bytes[size - 1] == ' ') --size;
  return {reinterpret_cast<const char*>(bytes), size};
}

// Together with std::equal_to<>, is_transparent lets find take a string_view directly, so looking
// up a session's name builds no temporary string.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using NameIndex =
    std::unordered_map<std::string, uint32_t, ViewHash, std::equal_to<>>;

// Numbers are handed out densely in order of first appearance, so names[at] is the name behind
// number at, and callers can use at to address their own tables. A number stays valid as the
// tables grow, because names are only appended.
uint32_t index_of(NameIndex& index, std::vector<Text>& names,
                  std::string_view name) {
  auto found = index.find(name);
  if (found != index.end()) return found->second;
  const auto at = static_cast<uint32_t>(names.size());
  names.emplace_back(name);
  index.emplace(names.back(), at);
  return at;
}

// The columns after the name: launches, time played, last played.
Text figures(const WindowSums& sums) {
  return right_aligned(std::to_string(sums.launches), kRunsWidth) + " " +
         right_aligned(played_text(sums.seconds), kTimeWidth) + " ";
}

Text column_titles(int format) {
  const Text words = right_aligned("RUNS", kRunsWidth) + " " +
                     right_aligned("TIME", kTimeWidth) + " " + "LAST      ";
  // The rule is the vertical line followed by one tick for each of the 24 possible blocks, so it
  // spans exactly a full bar.
  const Text rule = Text(kVerticalLine) + Text(kFullBar, '\xc1');
  // Five blanks, DOOR and 17 more blanks make 26 columns: the 25 of the name field and the blank
  // after it.
  if (format == 1) return "     DOOR" + Text(17, ' ') + words + " " + rule;
  const Text c0 = kRuleColour;
  const Text c3 = kTitleColour;
  return c0 + "     " + c3 + "DOOR" + c0 + Text(17, ' ') + c3 + words + c0 +
         " " + rule;
}

}  // namespace

// 3909 seconds give 3909 / 3600 = 1, 65 % 60 = 5 and 3909 % 60 = 9, hence 1:05:09. Hours are
// neither padded nor carried into days.
std::string played_text(uint64_t seconds) {
  const auto two = [](uint64_t part) {
    return (part < 10 ? "0" : "") + std::to_string(part);
  };
  return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
         two(seconds % 60);
}

int64_t window_from(const ReportWindow& window, int64_t now) {
  switch (window.kind) {
    case WindowKind::week:
      return local_week_start(now);
    case WindowKind::month:
      return local_month_start(now);
    case WindowKind::days:
      // A window of days slides with the clock instead of starting at midnight: 7 days reach back
      // exactly 604800 seconds from now.
      return now - static_cast<int64_t>(window.days) * 86400;
    case WindowKind::all_time:
      break;
  }
  // All time lands here; each start compares as at or after INT64_MIN, so no session is turned
  // away.
  return INT64_MIN;
}

// Works in two passes: the first totals doors and settles which of them each window shows, the
// second gathers players for those alone. Both use the same counts test and the same window
// starts, so a player's figures are drawn from the sessions that made up the door's.
std::vector<std::vector<ReportDoor>> window_doors(
    const Settings& settings, int64_t now, const std::vector<Text>& registered,
    const std::function<void(const std::function<void(const Session&)>&)>&
        sessions) {
  const std::size_t windows = settings.windows.size();
  std::vector<int64_t> from;
  for (const ReportWindow& window : settings.windows) {
    from.push_back(window_from(window, now));
  }
  const auto counts = [&](const Session& session) {
    return session.seconds >= static_cast<uint32_t>(settings.minimum_seconds);
  };
  // One pass: a sum per door and window.
  NameIndex index;
  std::vector<Text> names;
  // One flat table with a row of windows slots per door: with 3 windows, door 2 in window 1 has
  // slot 2 * 3 + 1 = 7. The row length is fixed, so appending doors leaves existing sums where
  // they are.
  std::vector<WindowSums> sums;
  sessions([&](const Session& session) {
    if (!counts(session)) return;
    const std::string_view door =
        trimmed_view(session.door.data(), session.door.size());
    const uint32_t at = index_of(index, names, door);
    // index_of may just have added a name, so the table has to grow before the slot is used. New
    // slots start with zero counts and no last session.
    if (sums.size() < names.size() * windows)
      sums.resize(names.size() * windows);
    // Windows overlap, so one session may add to several: one from this morning can count in the
    // week, the month and all time.
    for (std::size_t w = 0; w < windows; ++w) {
      if (session.start >= from[w])
        add_session(sums[at * windows + w], session);
    }
  });

  std::vector<std::vector<ReportDoor>> per_window(windows);
  for (std::size_t w = 0; w < windows; ++w) {
    std::vector<ReportDoor>& doors = per_window[w];
    for (std::size_t at = 0; at < names.size(); ++at) {
      const WindowSums& door_sums = sums[at * windows + w];
      // A door is in names once any counted session mentions it, even one older than this window,
      // hence the test for zero launches.
      if (door_sums.launches == 0 || settings.leaves_out(names[at])) continue;
      doors.push_back({names[at], door_sums, {}});
    }
    const std::size_t played = doors.size();
    // Only the first top doors need to be in order, as the rest are dropped. A top of 0 sets no
    // limit.
    if (settings.top > 0 && played > static_cast<std::size_t>(settings.top)) {
      std::partial_sort(doors.begin(), doors.begin() + settings.top,
                        doors.end(), door_before);
      doors.resize(settings.top);
    } else {
      std::sort(doors.begin(), doors.end(), door_before);
    }
    if (!settings.show_unplayed) continue;
    // Unplayed doors after the played ones, by name, as far as top allows.
    std::vector<ReportDoor> unplayed;
    for (const Text& door : registered) {
      auto found = index.find(std::string_view(door));
      // The zero test is needed here as well: a door played only before this window is in the
      // index but still counts as unplayed in it. One whose sessions were all too short is not in
      // the index at all.
      if (found != index.end() &&
          sums[found->second * windows + w].launches > 0)
        continue;
      if (settings.leaves_out(door)) continue;
      unplayed.push_back({door, {}, {}});
    }
    // All figures are zero here, so door_before orders by name alone. That puts equal keys side by
    // side, which std::unique needs to drop repeated ones.
    std::sort(unplayed.begin(), unplayed.end(), door_before);
    unplayed.erase(std::unique(unplayed.begin(), unplayed.end(),
                               [](const ReportDoor& a, const ReportDoor& b) {
                                 return a.door == b.door;
                               }),
                   unplayed.end());
    for (ReportDoor& door : unplayed) {
      // top limits played and unplayed doors together: with a top of 10 and 7 played doors, at
      // most 3 unplayed ones follow.
      if (settings.top > 0 &&
          doors.size() >= static_cast<std::size_t>(settings.top))
        break;
      doors.push_back(std::move(door));
    }
  }
  if (settings.players == 0) return per_window;

  // A second pass for the players of the doors shown only: a sum per
  // player and window of each such door.
  struct Shown {
    // The pointers lead into per_window, so its door lists must not be resized or reordered from
    // here on; only each row's players change.
    std::vector<std::pair<std::size_t, ReportDoor*>> rows;  // window, row
    NameIndex player_index;
    std::vector<Text> players;
    std::vector<WindowSums> sums;  // player * windows + window
  };
  std::unordered_map<std::string, Shown, ViewHash, std::equal_to<>> shown;
  for (std::size_t w = 0; w < windows; ++w) {
    for (ReportDoor& door : per_window[w]) {
      // A door shown in several windows has one entry with a row for each, so its players are
      // counted once and shared out by window.
      if (door.sums.launches > 0) shown[door.door].rows.push_back({w, &door});
    }
  }
  if (shown.empty()) return per_window;
  sessions([&](const Session& session) {
    if (!counts(session)) return;
    auto found =
        shown.find(trimmed_view(session.door.data(), session.door.size()));
    if (found == shown.end()) return;
    const std::string_view user =
        trimmed_view(session.user.data(), session.user.size());
    // Sessions without a user name or with one the settings hide are skipped here only. They stay
    // in the door's own totals, so the players listed may add up to less than the door.
    if (user.empty() || settings.never_shows(Text(user))) return;
    Shown& door = found->second;
    const uint32_t at = index_of(door.player_index, door.players, user);
    if (door.sums.size() < door.players.size() * windows) {
      door.sums.resize(door.players.size() * windows);
    }
    for (std::size_t w = 0; w < windows; ++w) {
      if (session.start >= from[w])
        add_session(door.sums[at * windows + w], session);
    }
  });
  for (auto& [name, door] : shown) {
    for (auto& [w, row] : door.rows) {
      for (std::size_t at = 0; at < door.players.size(); ++at) {
        const WindowSums& player = door.sums[at * windows + w];
        // The player table covers all windows of the door, so a player active only in an older,
        // wider window has no launches here and is left out.
        if (player.launches > 0)
          row->players.push_back({door.players[at], player});
      }
      std::vector<ReportPlayer>& players = row->players;
      // std::partial_sort needs a middle within the range, so keep is held to the number of
      // players found.
      const std::size_t keep =
          std::min(players.size(), static_cast<std::size_t>(settings.players));
      std::partial_sort(players.begin(), players.begin() + keep, players.end(),
                        player_before);
      players.resize(keep);
    }
  }
  return per_window;
}

// Emits heading, column titles, door rows with their players, and footer, one call of line for
// each. Both formats share the same column widths; the colour one only adds escape sequences.
// doors must be in the order window_doors gives, because the bars are scaled to the first.
void window_report_lines(int format, const ReportWindow& window, int64_t from,
                         const Settings& settings,
                         const std::vector<ReportDoor>& doors,
                         const std::function<void(const Text&)>& line) {
  const bool colour = format == 0;
  const Text esc = kEsc;
  const Text c0 = kRuleColour;
  const Text title = "DOOR USAGE STATISTICS: " + window_title(window);
  Text subtitle = from == INT64_MIN
                      ? Text("every session kept")
                      : "sessions since " + local_minute_text(from);
  if (settings.minimum_seconds > 0) {
    subtitle +=
        ", " + std::to_string(settings.minimum_seconds) + " seconds or longer";
  }
  if (colour) {
    // The black background is set before the screen is cleared, so that terminals which clear with
    // the current colour fill it black. The heading's edges are half blocks, lower ones above the
    // title and upper ones below it.
    line(esc + "[?7h" + esc + "[40m" + esc + "[2J" + esc + "[0;1;30m" +
         Text(kWidth, '\xdc'));
    line(esc + "[0;31;47m" + centred(title) + esc + "[0;40m");
    line(esc + "[1;30;40m" + Text(kWidth, '\xdf') + esc + "[0m");
    line(c0 + trim_right(centred(subtitle)));
  } else {
    line(Text(kWidth, '-'));
    line(trim_right(centred(title)));
    line(Text(kWidth, '-'));
    line(trim_right(centred(subtitle)));
  }
  line("");
  line(column_titles(format));
  // The fields take 25 + 6 + 9 + 10 = 50 columns and the blanks after each of them 4, so the line
  // stands in column 55, as it does in the rows below.
  line(Text(kNameWidth + kRunsWidth + kTimeWidth + kDateWidth + 4, ' ') +
       kVerticalLine);

  // The first door has the most launches. With no doors, or only unplayed ones, top is 0 and
  // bar_of draws nothing.
  const uint64_t top = doors.empty() ? 0 : doors.front().sums.launches;
  for (const ReportDoor& door : doors) {
    Text name = shown_field(settings.shown_name(door.door), kNameWidth);
    show_host_codes_as_text(settings.look.flavour.host, name);
    const Text date = date_field(door.sums.last);
    const int bars = bar_of(door.sums.launches, top);
    Text row;
    if (colour) {
      row = kNameColour + name + " " + kCountColour + figures(door.sums) +
            kTitleColour + date + " " + c0 + kVerticalLine;
      for (int b = 0; b < bars; ++b) row += Text(kBarColour) + '\xdf';
    } else {
      row = name + " " + figures(door.sums) + date + " " + kVerticalLine +
            Text(bars, '\xdf');
    }
    line(row);
    int rank = 0;
    for (const ReportPlayer& player : door.players) {
      const Text number = right_aligned(std::to_string(++rank), 2) + ". ";
      Text who = shown_field(player.name, kPlayerWidth);
      show_host_codes_as_text(settings.look.flavour.host, who);
      const Text when = date_field(player.sums.last);
      if (colour) {
        line(c0 + "   " + number + kTitleColour + who + " " + kCountColour +
             figures(player.sums) + kTitleColour + when + " " + c0 +
             kVerticalLine);
      } else {
        line("   " + number + who + " " + figures(player.sums) + when + " " +
             kVerticalLine);
      }
    }
  }
  for (const Text& footer :
       footer_for(bulletin_formats()[format], settings.look.flavour)) {
    line(footer);
  }
}

std::vector<Text> registered_doors() {
  std::vector<Text> registered;
  RecordFile file = open_existing_register();
  // A missing register is no error: the list is just empty, and the report shows played doors
  // alone.
  if (!file.is_open()) return registered;
  RegisterReader reader(file);
  DoorRecord record;
  while (reader.next(record)) {
    // Trimming matches trimmed_view, so a key from the register finds the same door in the log's
    // index. A name of blanks only becomes empty here and is passed over by the next test as well.
    Text name = trim_right(record.name());
    // The read past the end gives zero bytes: no door.
    if (name.find_first_not_of('\0') == Text::npos) continue;
    registered.push_back(std::move(name));
  }
  file.close();
  return registered;
}

// Raises at the first window whose file matches base, so it has to run before anything is written
// for it to protect the classic bulletins.
void check_window_files(const Settings& settings, const Text& base) {
  for (const ReportWindow& window : settings.windows) {
    if (same_file_name(window.file, base)) {
      raise_file_error(kIllegalFunctionCall, kSettingsName,
                       "the " + window_words(window) +
                           " report would replace the classic bulletins " +
                           printable_text(base),
                       "give it another file in [files]");
    }
  }
}

void write_window_reports(const Settings& settings) {
  if (settings.windows.empty()) return;
  step(kWriteReports);
  // The time is read once, so the counting and the "sessions since" lines agree even if midnight
  // passes during the run.
  const int64_t now = utc_seconds_now();
  std::vector<Text> registered;
  if (settings.show_unplayed) registered = registered_doors();
  const auto sessions = [](const std::function<void(const Session&)>& take) {
    for_each_session(take);
  };
  // All figures are gathered before the first bulletin is opened, so an error while reading the
  // log or the register leaves the reports untouched.
  const std::vector<std::vector<ReportDoor>> per_window =
      window_doors(settings, now, registered, sessions);
  std::span<const BulletinFormat> formats = bulletin_formats();
  for (std::size_t w = 0; w < settings.windows.size(); ++w) {
    const ReportWindow& window = settings.windows[w];
    std::vector<TextWriter> bulletins;
    for (const BulletinFormat& format : formats) {
      bulletins.push_back(TextWriter::open_replacing(
          join(window.file, Text(format.extension))));
    }
    for (std::size_t f = 0; f < bulletins.size(); ++f) {
      // The colour one ends with its SAUCE record unless marl.ini says no.
      const bool sauce =
          settings.look.report_sauce && formats[f].extension == ".ANS";
      SauceTally tally;
      // The position in formats doubles as the format number, so the colour format has to come
      // first and the plain one second.
      window_report_lines(static_cast<int>(f), window, window_from(window, now),
                          settings, per_window[w], [&](const Text& text) {
                            bulletins[f].write_line(text);
                            if (sauce) tally.add_line(text);
                          });
      // The tail depends on the tally of the lines written, so it can only follow the last of
      // them.
      if (sauce) {
        bulletins[f].write_text(
            sauce_tail(sauce_fields_of(settings.look), tally));
      }
    }
    close_all(bulletins);
  }
}

}  // namespace marl
