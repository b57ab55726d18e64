// marl.ini, read and checked (settings.h).

#include "bulletin/settings.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/cp437.h"
#include "base/small_file.h"

namespace marl {
namespace {

// marl.ini is a few lines; anything far larger is no settings file.
constexpr std::size_t kSettingsLimit = 64 * 1024;
constexpr int kMostDays = 3660;
constexpr std::size_t kNameField = 25;  // a door's name in the register
// The fix that Parse::fail gives when its caller has none of its own, as for an unknown key.
constexpr char kSeeManual[] = "see SETTINGS in marl(1)";

// Lower case, blanks at the ends gone, each run of blanks inside as one.
std::string folded(std::string_view words) {
  // A blank is only remembered when it is met, and written before the next other character. Blanks
  // at the front are dropped because text is still empty then, those at the end because nothing
  // follows them: " This   Month " gives "this month".
  std::string text;
  bool blank = false;
  for (char c : words) {
    if (c == ' ' || c == '\t') {
      blank = !text.empty();
      continue;
    }
    if (blank) text += ' ';
    blank = false;
    text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return text;
}

// A door's or a user's name as marl compares them: upper case, trailing
// blanks gone.
Text compared_name(std::string_view name) {
  // Unlike folded, this keeps the blanks inside a name as they are: " New User " becomes "NEW
  // USER", but two blanks between the words stay two.
  return trim_right(upper_case(trim_left(Text(name))));
}

// A whole number and nothing else. from_chars takes no leading blank or plus sign and reports a
// number too large for an int as an error; stop == end refuses leftovers, as in "1e3", where it
// stops at the e. "-1" is read and then fails against low. value may already be changed when this
// returns false, so a caller must not use it then.
bool read_whole(std::string_view text, int low, int high, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && value >= low && value <= high;
}

// Splits at commas, trims the items and drops the empty ones: "a, ,b," gives "a" and "b", an empty
// list gives none. A caller that needs at least one item checks for that itself, as set_windows
// does.
std::vector<std::string> items_of(std::string_view list) {
  std::vector<std::string> items;
  std::size_t at = 0;
  // at may equal the size, for an empty list or after a comma at the end; the item is then empty
  // and dropped. The last item has comma at the size, so at ends one past it and the loop stops.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    std::string item(list.substr(at, comma - at));
    const std::size_t first = item.find_first_not_of(" \t");
    if (first != std::string::npos) {
      item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
      items.push_back(item);
    }
    at = comma + 1;
  }
  return items;
}

// A [files] entry, put with its window once every line is read.
struct FileEntry {
  ReportWindow window;
  Text file;
  // Kept because an entry without its window is found only after the parse, when Parse::line has
  // moved on.
  int line;
};

// What the parse keeps from line to line.
struct Parse {
  std::string_view bytes;
  std::size_t at = 0;  // the next line's start
  int line = 0;        // the line last handed to the parser
  // Set by parse_settings before the parser runs. The setters write straight into it, so a failed
  // parse can leave it half filled.
  Settings* settings;
  SettingsFault fault;
  bool faulty = false;
  std::vector<std::string> seen;  // "section/key" of every key set
  std::vector<FileEntry> files;

  // Keeps the first fault and ignores later ones. The fault takes the number that stands in line
  // at this moment, so code that runs after the parse sets line first. The result is false so that
  // a setter can fail and return in one statement.
  bool fail(std::string reason, std::string fix = kSeeManual) {
    if (!faulty) {
      faulty = true;
      fault = {line, std::move(reason), std::move(fix)};
    }
    return false;
  }
};

// The list is built aside and moved into the settings only when every item is good.
bool set_windows(Parse& parse, std::string_view value) {
  std::vector<ReportWindow> windows;
  for (const std::string& item : items_of(value)) {
    ReportWindow window;
    if (!read_window(item, window)) {
      return parse.fail("'" + printable_text(item) + "' is no window",
                        "write this week, this month, N days or all time");
    }
    // operator== compares the file too, so the default goes in before the search. It follows from
    // kind and days alone, which makes "week, this week" two equal windows. A [files] entry
    // replaces it after the parse.
    window.file = default_window_file(window);
    if (std::find(windows.begin(), windows.end(), window) != windows.end()) {
      return parse.fail("the window " + window_words(window) + " twice",
                        "name each window once");
    }
    windows.push_back(window);
  }
  if (windows.empty()) {
    return parse.fail("windows names none",
                      "write this week, this month, N days or all time");
  }
  parse.settings->windows = std::move(windows);
  return true;
}

bool set_whole(Parse& parse, std::string_view key, std::string_view value,
               int high, int& to) {
  if (!read_whole(value, 0, high, to)) {
    return parse.fail(
        std::string(key) + " must be a whole number from 0 to " +
            std::to_string(high),
        "write " + std::string(key) + " = 0 to " + std::to_string(high));
  }
  return true;
}

// No name can be refused, and an empty list is allowed; the bool is what KeyRow::set returns.
// Names are stored as compared_name gives them, and leaves_out and never_shows rely on that when
// they compare with ==.
bool set_names(std::string_view value, std::vector<Text>& names) {
  names.clear();
  for (const std::string& item : items_of(value)) {
    names.push_back(compared_name(item));
  }
  return true;
}

bool set_yes_no(Parse& parse, std::string_view key, std::string_view value,
                bool& to) {
  const std::string word = folded(value);
  if (word != "yes" && word != "no") {
    return parse.fail(std::string(key) + " must be yes or no",
                      "write " + std::string(key) + " = yes or " +
                          std::string(key) + " = no");
  }
  to = word == "yes";
  return true;
}

// A SAUCE text: at most its field's width.
bool set_sauce_text(Parse& parse, std::string_view key, std::string_view value,
                    std::size_t width, Text& to) {
  // A value that is too long is refused with its line, where sauce_record would cut it to its
  // field.
  if (value.size() > width) {
    return parse.fail(std::string(key) + " has more than " +
                          std::to_string(width) + " characters",
                      "make it shorter");
  }
  to = Text(value);
  return true;
}

// json = yes, no or the base name of the file (BASE.JSON).
bool set_json(Parse& parse, std::string_view value) {
  BulletinLook& look = parse.settings->look;
  const std::string word = folded(value);
  look.json = word != "no";
  // Only the folded copy is in lower case, so the base keeps its spelling: "json = Stats" gives
  // json true and the base "Stats". With yes or no the base stays empty.
  look.json_base = word == "yes" || word == "no" ? Text() : Text(value);
  // To the two lines above an empty value looks like a file with no name, so it is refused here.
  if (word.empty()) {
    return parse.fail("json names no file",
                      "write json = yes, json = no or json = BASE");
  }
  return true;
}

// One key of a section other than [files] and [names].
struct KeyRow {
  const char* section;
  const char* key;
  // A plain function pointer, so the lambdas in kKeys capture nothing and reach the settings
  // through parse. False means that parse.fail was called.
  bool (*set)(Parse& parse, std::string_view value);
};

// Sections and keys must stand here as folded leaves them, in lower case with single blanks,
// because take_pair compares the folded words with ==. A row for [files] or [names] would not be
// reached: take_pair deals with those sections before it looks here.
const KeyRow kKeys[] = {
    {"reports", "windows", set_windows},
    {"reports", "top",
     [](Parse& p, std::string_view v) {
       return set_whole(p, "top", v, 100000, p.settings->top);
     }},
    {"reports", "leave out",
     [](Parse& p, std::string_view v) {
       return set_names(v, p.settings->left_out);
     }},
    {"reports", "unplayed",
     [](Parse& p, std::string_view v) {
       const std::string word = folded(v);
       if (word != "show" && word != "hide") {
         return p.fail("unplayed must be show or hide",
                       "write unplayed = show or unplayed = hide");
       }
       p.settings->show_unplayed = word == "show";
       return true;
     }},
    {"reports", "minimum seconds",
     [](Parse& p, std::string_view v) {
       return set_whole(p, "minimum seconds", v, 86400,
                        p.settings->minimum_seconds);
     }},
    {"reports", "players",
     [](Parse& p, std::string_view v) {
       return set_whole(p, "players", v, 100, p.settings->players);
     }},
    {"reports", "never shown",
     [](Parse& p, std::string_view v) {
       return set_names(v, p.settings->never_shown);
     }},
    {"sessions", "retention",
     [](Parse& p, std::string_view v) {
       return set_whole(p, "retention", v, 36600, p.settings->retention_days);
     }},
    {"bulletins", "host",
     [](Parse& p, std::string_view v) {
       const std::optional<BoardHost> host = board_host_named(folded(v));
       if (!host) {
         return p.fail("'" + printable_text(std::string(v)) + "' is no host",
                       "write synchronet, wwiv, enigma, mystic, talisman or "
                       "none");
       }
       p.settings->look.flavour.host = *host;
       return true;
     }},
    {"bulletins", "pause",
     [](Parse& p, std::string_view v) {
       const std::optional<ClosingPause> pause = closing_pause_named(folded(v));
       if (!pause) {
         return p.fail("pause must be keep, none or host",
                       "write pause = keep, pause = none or pause = host");
       }
       p.settings->look.flavour.pause = *pause;
       return true;
     }},
    {"bulletins", "sauce",
     [](Parse& p, std::string_view v) {
       return set_yes_no(p, "sauce", v, p.settings->look.report_sauce);
     }},
    {"bulletins", "classic sauce",
     [](Parse& p, std::string_view v) {
       return set_yes_no(p, "classic sauce", v, p.settings->look.classic_sauce);
     }},
    {"bulletins", "title",
     [](Parse& p, std::string_view v) {
       // 35, and 20 for the two keys below, are the widths of these fields in the SAUCE record.
       return set_sauce_text(p, "title", v, 35, p.settings->look.title);
     }},
    {"bulletins", "author",
     [](Parse& p, std::string_view v) {
       return set_sauce_text(p, "author", v, 20, p.settings->look.author);
     }},
    {"bulletins", "group",
     [](Parse& p, std::string_view v) {
       return set_sauce_text(p, "group", v, 20, p.settings->look.group);
     }},
    {"web", "json", set_json},
};

// take_pair passes section and key normalised, so top and Top are both "reports/top" and count as
// one key. The section is part of the mark, so the same key may stand in two sections.
bool set_once(Parse& parse, const std::string& section,
              const std::string& key) {
  const std::string both = section + "/" + key;
  if (std::find(parse.seen.begin(), parse.seen.end(), both) !=
      parse.seen.end()) {
    return parse.fail(key + " set twice in [" + section + "]",
                      "keep one of the lines");
  }
  parse.seen.push_back(both);
  return true;
}

// Only collects the entry. [files] may stand above [reports], so whether the window is one of
// those listed can be told only after the last line, in parse_settings.
bool take_file(Parse& parse, const std::string& key, std::string_view value) {
  ReportWindow window;
  if (!read_window(key, window)) {
    return parse.fail("'" + printable_text(key) + "' in [files] is no window",
                      "write this week, this month, N days or all time");
  }
  if (value.empty()) {
    return parse.fail("no file name for " + window_words(window),
                      "write " + window_words(window) + " = WEEK");
  }
  parse.files.push_back({window, Text(value), parse.line});
  return true;
}

// A name written in UTF-8 (as most editors save it) in code page 437, the
// bulletins' bytes: each character by the byte whose glyph it is. Text
// that is no UTF-8, or has a character code page 437 lacks, is taken as
// the bytes it is (written in code page 437 already).
Text in_code_page(std::string_view text) {
  // ASCII bytes are the same in both encodings, so such text needs no search.
  if (std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    return Text(text);
  }
  Text bytes;
  std::size_t at = 0;
  while (at < text.size()) {
    int found = -1;
    std::size_t length = 0;
    // Tries the bytes from 0x20 up and keeps the longest glyph that the text has at this place; on
    // a tie the lower byte wins. A glyph must be longer than length, so an empty one is not taken
    // and each round moves at forward. For C3 A9, an e with an acute accent, it finds 0x82 and
    // steps two bytes.
    for (int byte = 0x20; byte < 256; ++byte) {
      const std::string_view glyph = cp437_glyph(static_cast<uint8_t>(byte));
      if (glyph.size() > length && text.substr(at, glyph.size()) == glyph) {
        found = byte;
        length = glyph.size();
      }
    }
    // One character without a byte gives up the whole conversion, with what bytes already holds,
    // so the result is no mix of two encodings. A lone 0x82, code page 437 already, ends here too,
    // as no UTF-8 character starts with it.
    if (found < 0) return Text(text);
    bytes += static_cast<char>(found);
    at += length;
  }
  return bytes;
}

// The door is stored as compared_name gives it, so that shown_name finds it with ==; the shown
// text keeps its case. set_once has run before, so a door has at most one entry.
bool take_name(Parse& parse, std::string_view door, std::string_view shown) {
  const Text name = compared_name(door);
  if (name.empty() || name.size() > kNameField) {
    return parse.fail("a door's name has 1 to 25 characters",
                      "write the name as the register has it");
  }
  if (shown.empty()) {
    return parse.fail("no name is shown for " + printable_text(name),
                      "write " + printable_text(name) + " = its name");
  }
  parse.settings->names.push_back({name, in_code_page(shown)});
  return true;
}

// The parser's handler, called with each key and the section it stands in. inih takes nonzero as
// success and 0 as an error on the line; the reason itself travels in parse.fault.
int take_pair(void* context, const char* section_text, const char* key_text,
              const char* value_text) {
  Parse& parse = *static_cast<Parse*>(context);
  // A fault is kept already, so a further pair must change nothing.
  if (parse.faulty) return 1;
  const std::string section = folded(section_text);
  const std::string_view value = value_text;
  if (section.empty()) {
    return parse.fail(
        "a key before any section",
        "put it under [reports], [files], [names], [sessions], [bulletins] "
        "or [web]");
  }
  if (section == "names") {
    // Door names are no keywords: they go through compared_name instead of folded, which keeps the
    // blanks inside them. A fault therefore shows them in upper case, as in "LORD set twice in
    // [names]".
    if (!set_once(parse, section, compared_name(key_text))) return 0;
    return take_name(parse, key_text, value);
  }
  const std::string key = folded(key_text);
  if (!set_once(parse, section, key)) return 0;
  if (section == "files") return take_file(parse, key, value);
  bool known_section = false;
  for (const KeyRow& row : kKeys) {
    if (section != row.section) continue;
    known_section = true;
    if (key == row.key) return row.set(parse, value);
  }
  if (!known_section) {
    return parse.fail("unknown section [" + printable_text(section) + "]",
                      kSeeManual);
  }
  return parse.fail("unknown key '" + printable_text(key) + "' in [" + section +
                    "]");
}

// Hands the parser one line at a time, its leading blanks left out (so an
// indented key is never taken for the rest of the line above), and counts
// the lines for the faults.
char* next_line(char* into, int room, void* context) {
  // Does for the parser what fgets would: puts one line with its newline into the buffer, or
  // returns nullptr at the end. A kept fault also gives nullptr, which ends the parse early.
  Parse& parse = *static_cast<Parse*>(context);
  if (parse.at >= parse.bytes.size() || parse.faulty) return nullptr;
  std::size_t end = parse.bytes.find('\n', parse.at);
  end = end == std::string_view::npos ? parse.bytes.size() : end + 1;
  std::string_view line = parse.bytes.substr(parse.at, end - parse.at);
  parse.at = end;
  // Blank lines and comments are counted too, so the number is the one an editor shows.
  ++parse.line;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  // The parser works on zero-terminated strings, so what follows a zero byte in the line would be
  // dropped unseen.
  if (line.find('\0') != std::string_view::npos) {
    parse.fail("a zero byte in the line", "save the file as text");
    return nullptr;
  }
  // The parser needs room for the line, its CR LF and a zero byte.
  if (line.size() + 1 > static_cast<std::size_t>(room)) {
    // With a room of 200 the limit named is 197. The line is refused whole: handed over in pieces,
    // its rest would look like a line of its own.
    parse.fail("longer than " + std::to_string(room - 3) + " characters",
               "make the line shorter");
    return nullptr;
  }
  std::memcpy(into, line.data(), line.size());
  into[line.size()] = '\0';
  return into;
}

}  // namespace

bool read_window(std::string_view words, ReportWindow& window) {
  std::string text = folded(words);
  // "this week" and "week" become one here; folded has left a single blank after "this".
  if (text.starts_with("this ")) text = text.substr(5);
  // Reset before the tests, so a refusal leaves all_time with 0 days and no file, and "all time"
  // has nothing more to set.
  window = ReportWindow{};
  if (text == "week") {
    window.kind = WindowKind::week;
    return true;
  }
  if (text == "month") {
    window.kind = WindowKind::month;
    return true;
  }
  if (text == "all time" || text == "all") return true;
  std::string_view rest = text;
  // Splits "7d" into "7" and "d", and "30 days" into "30" and "days" once the single blank is
  // gone. "days" and "-3 days" have no digit in front, so read_whole gets an empty text and
  // refuses it.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    ++digits;
  }
  std::string_view unit = rest.substr(digits);
  if (unit.starts_with(' ')) unit.remove_prefix(1);
  int days = 0;
  if (!read_whole(rest.substr(0, digits), 1, kMostDays, days)) return false;
  if (unit != "days" && unit != "day" && unit != "d") return false;
  window.kind = WindowKind::days;
  window.days = days;
  return true;
}

// read_window takes these words back, so a fix such as "write this week = WEEK" can be typed into
// marl.ini as it stands.
std::string window_words(const ReportWindow& window) {
  switch (window.kind) {
    case WindowKind::week:
      return "this week";
    case WindowKind::month:
      return "this month";
    case WindowKind::days:
      return std::to_string(window.days) +
             (window.days == 1 ? " day" : " days");
    case WindowKind::all_time:
      break;
  }
  return "all time";
}

Text window_title(const ReportWindow& window) {
  if (window.kind == WindowKind::days) {
    // A window of days reaches back N times 24 hours from now, so one day is the last 24 hours and
    // not the calendar day.
    return window.days == 1 ? "LAST 24 HOURS"
                            : "LAST " + std::to_string(window.days) + " DAYS";
  }
  return upper_case(window_words(window));
}

// Different windows get different names here, so two files can clash only through an entry in
// [files].
Text default_window_file(const ReportWindow& window) {
  switch (window.kind) {
    case WindowKind::week:
      return "WEEK";
    case WindowKind::month:
      return "MONTH";
    case WindowKind::days:
      return "DAYS" + std::to_string(window.days);
    case WindowKind::all_time:
      break;
  }
  return "ALLTIME";
}

bool same_file_name(const Text& a, const Text& b) {
  // The spelling made here serves the comparison alone; the window keeps its file as written.
  // "text\W" and "TEXT/w" both become "TEXT/W".
  const auto spelt = [](Text name) {
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    return upper_case(trim_right(trim_left(name)));
  };
  return spelt(a) == spelt(b);
}

bool Settings::leaves_out(const Text& door) const {
  // door is compared as it comes, so it must be in upper case with no trailing blanks: "lord" does
  // not match a stored "LORD". never_shows normalises its argument itself.
  return std::find(left_out.begin(), left_out.end(), door) != left_out.end();
}

bool Settings::never_shows(const Text& user) const {
  const Text name = compared_name(user);
  return std::find(never_shown.begin(), never_shown.end(), name) !=
         never_shown.end();
}

const Text& Settings::shown_name(const Text& door) const {
  // The result refers into names or to the argument itself, so it lasts no longer than these do.
  // With a temporary as door it must not be kept past the statement.
  for (const DisplayName& name : names) {
    if (name.door == door) return name.shown;
  }
  return door;
}

bool parse_settings(std::string_view bytes, Settings& settings,
                    SettingsFault& fault) {
  // The old contents go first, so no key of an earlier file remains. present stays true even when
  // the parse fails; load_settings clears it again.
  settings = Settings{};
  settings.present = true;
  Parse parse;
  parse.bytes = bytes;
  parse.settings = &settings;
  // inih returns 0 when each line was good, the number of the first bad line, or a negative number
  // when it could not do its work. Both callbacks get parse as their context, which is how they
  // share the line count and the fault.
  const int first_error =
      ini_parse_stream(next_line, &parse, take_pair, &parse);
  // A line that the parser itself could not split never reached take_pair, so no fault is kept
  // yet. The parser may have read on to the end, so line goes back to the one it names.
  if (!parse.faulty && first_error > 0) {
    parse.line = first_error;
    parse.fail("neither a section, a comment nor key = value",
               "write [section] or key = value");
  }
  if (!parse.faulty && first_error < 0) {
    parse.line = 0;
    parse.fail("could not be read", "");
  }
  // Runs after the parse, when windows is complete wherever it stood in the file. kind and days
  // find the window; the file cannot help, as the window still holds its default name.
  for (const FileEntry& entry : parse.files) {
    if (parse.faulty) break;
    auto window = std::find_if(settings.windows.begin(), settings.windows.end(),
                               [&](const ReportWindow& w) {
                                 return w.kind == entry.window.kind &&
                                        w.days == entry.window.days;
                               });
    if (window == settings.windows.end()) {
      parse.line = entry.line;
      parse.fail(window_words(entry.window) + " is not one of the windows",
                 "add it to windows in [reports]");
      break;
    }
    window->file = entry.file;
  }
  // Two windows written to one file would leave only the last.
  for (std::size_t a = 0; a < settings.windows.size() && !parse.faulty; ++a) {
    for (std::size_t b = a + 1; b < settings.windows.size(); ++b) {
      if (same_file_name(settings.windows[a].file, settings.windows[b].file)) {
        parse.line = 0;
        for (const FileEntry& entry : parse.files) {
          if (entry.window.kind == settings.windows[b].kind &&
              entry.window.days == settings.windows[b].days) {
            parse.line = entry.line;
          }
        }
        parse.fail(window_words(settings.windows[a]) + " and " +
                       window_words(settings.windows[b]) +
                       " have one file name",
                   "give each window a file of its own in [files]");
        break;
      }
    }
  }
  // On success fault stays as the caller passed it.
  if (parse.faulty) {
    fault = parse.fault;
    return false;
  }
  return true;
}

bool load_settings(Settings& settings, RunError& error) {
  // The defaults stand from here on, so a missing file is plain success with present false.
  settings = Settings{};
  SmallFileRead read = read_small_file(kSettingsName, kSettingsLimit,
                                       SmallFileOwner::user_or_root);
  if (read.outcome == SmallFileOutcome::missing) return true;
  if (read.outcome == SmallFileOutcome::failed) {
    error = read.error;
    return false;
  }
  SettingsFault fault;
  if (parse_settings(read.bytes, settings, fault)) return true;
  error = RunError{kIllegalFunctionCall, current_step(), kSettingsName,
                   (fault.line > 0 ? "line " + std::to_string(fault.line) + ": "
                                   : std::string()) +
                       fault.reason,
                   fault.fix};
  // parse_settings has set present and perhaps some keys, and a caller that goes on after false
  // must see the defaults.
  settings = Settings{};
  return false;
}

bool settings_file_here() { return small_file_there(kSettingsName); }

Settings settings_of_run() {
  Settings settings;
  RunError error{0, {}};
  // A directory without marl.ini counts as success here and raises nothing.
  if (!load_settings(settings, error)) {
    raise_file_error(error.number, error.file, error.reason, error.fix);
  }
  return settings;
}

}  // namespace marl
