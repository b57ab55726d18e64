// The compile run (compile_run.h) and its status file MARL.STA
// (compile_status.h).

#include "bulletin/compile_run.h"

#include <charconv>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/lock_file.h"
#include "base/number.h"
#include "base/small_file.h"
#include "base/text_file.h"
#include "bulletin/bulletin_layout.h"
#include "bulletin/bulletin_look.h"
#include "bulletin/compile_status.h"
#include "bulletin/door_list.h"
#include "bulletin/ranking.h"
#include "bulletin/settings.h"
#include "bulletin/window_report.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/session_log.h"
#include "run/console.h"
#include "run/local_time.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/standard_output.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0042;
constexpr char kConfigName[] = "marl.cfg";

// The steps of the compile run outside the ranking, as the error report
// names them (none has a line label).
namespace compile_step {
constexpr StepLocation announce{0, kSegment, 0x0010};
constexpr StepLocation read_base_name{0, kSegment, 0x0040};
constexpr StepLocation open_bulletins{0, kSegment, 0x0050};
constexpr StepLocation write_headings{0, kSegment, 0x0060};
constexpr StepLocation read_top{0, kSegment, 0x0070};
constexpr StepLocation write_rows{0, kSegment, 0x0080};
constexpr StepLocation write_footers{0, kSegment, 0x0090};
constexpr StepLocation finish{0, kSegment, 0x00A0};
}  // namespace compile_step

// The base name of the bulletins, from marl.cfg. Where the bulletins go is
// the sysop's to say: a marl.cfg that belongs to anyone but the user running
// the compile or root is refused (75).
Text read_base_name() {
  // One that is not there is named as the sysop writes it.
  TextReader config = TextReader::open(kConfigName, {.missing = kConfigName});
  config.require_owned_by_user_or_root();
  Text base = config.read_line();
  config.close();
  return base;
}

// Opens the bulletin base + extension for replacing. A name that is no
// file name is marl.cfg's fault: the error names marl.cfg, and a line
// ended by LF alone (which leaves the LF in the name) says how to mend it.
TextWriter open_bulletin(const Text& base, std::string_view extension) {
  NameBlame blame{.file = kConfigName};
  if (base.find('\n') != Text::npos) blame.fix = "its line must end with CR LF";
  return TextWriter::open_replacing(join(base, Text(extension)),
                                    {.bad_name = blame});
}

// Each line is counted for the bulletin's SAUCE record where it has one.
template <class Lines>
void write_lines(TextWriter& bulletin, const Lines& lines, SauceTally* tally) {
  for (const auto& each : lines) {
    const Text line(each);
    bulletin.write_line(line);
    if (tally) tally->add_line(line);
  }
}

// One row per ranked line but the last, which is the extra line of the
// export (also when it is the only line: an empty register has no rows);
// every bar is measured against the count of the first. A line's row is
// written once the next line is read. Each row is built whole in one text
// kept from row to row, its line end with it, and handed over in one write:
// the file gets the same bytes as from one write per piece.
void write_rows(std::span<TextWriter> bulletins, BoardHost host,
                std::span<SauceTally* const> tallies) {
  std::span<const BulletinFormat> formats = bulletin_formats();
  step(compile_step::read_top);
  TextReader list = TextReader::open_made(kRankedList);
  Text ranked_line = list.read_line();
  const Real top = text_number(count_text_of(ranked_line));
  step(compile_step::write_rows);
  // Most hosts give no byte of a row a meaning: asked once, not per row.
  const bool host_has_codes = !host_code_characters(host).empty();
  Text next_line;
  BulletinRow row;
  Text line;
  // The rows come highest count first, so equal counts follow each other:
  // the bar of a count is worked out once for all of them.
  Text measured;
  int bars = bar_length(measured, top);
  while (!list.at_end()) {
    list.read_line(next_line);
    bulletin_row(ranked_line, row);
    if (host_has_codes) {
      show_host_codes_as_text(host, row.name);
      show_host_codes_as_text(host, row.count);
    }
    if (row.count != measured) {
      bars = bar_length(row.count, top);
      measured = row.count;
    }
    for (std::size_t i = 0; i < formats.size(); ++i) {
      build_row(formats[i], row, bars, line);
      if (tallies[i]) tallies[i]->add_line(line);
      line += "\r\n";
      bulletins[i].write_text(line);
    }
    std::swap(ranked_line, next_line);
  }
  list.close();
}

// Compile runs in one directory share its lists and bulletins, so they take
// turns: the turn is held from the start to the end of the run, the lists'
// deletion included, and given back however the run ends. It is a byte of
// the register's lock file, which only the register's writers can open; a
// user who can neither open nor make that file does not compile (75).
class CompileTurn {
 public:
  CompileTurn() {
    turn_.take(kRegisterLockName, kRegisterName, LockByte::compile_turn,
               FileLock::exclusive);
  }

 private:
  FileLockHold turn_;
};

// The lists go once the bulletins are whole. A sysop who named a command
// interpreter in COMSPEC has it delete them, with the command lines it
// expects; it answers to nobody (its output goes to NUL).
void remove_lists_when_done() {
  if (const char* interpreter = command_interpreter()) {
    run_command(interpreter, "DEL SCORES.FMT > NUL");
    run_command(interpreter, "DEL SCORES.BLT > NUL");
    return;
  }
  remove_lists();
}

}  // namespace

void compile_run() {
  Console& screen = console();
  step(compile_step::announce);
  screen.clear_screen();
  screen.set_colour(12);
  screen.show_line("Compiling Bulletin Listing.......");
  CompileTurn turn;
  // A marl.ini with a fault fails the run before anything is written.
  const Settings settings = settings_of_run();

  build_ranking();

  step(compile_step::read_base_name);
  Text base = read_base_name();
  check_window_files(settings, base);

  const BulletinLook& look = settings.look;

  step(compile_step::open_bulletins);
  // Callers keep reading the old bulletins until the new ones are whole; a
  // run that fails leaves the old ones as they were.
  std::span<const BulletinFormat> formats = bulletin_formats();
  std::vector<TextWriter> bulletins;
  bulletins.reserve(formats.size());
  for (const BulletinFormat& format : formats) {
    bulletins.push_back(open_bulletin(base, format.extension));
  }
  // The colour bulletin counts its bytes for its SAUCE record when
  // marl.ini asks for one.
  SauceTally colour_tally;
  std::vector<SauceTally*> tallies(formats.size(), nullptr);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (look.classic_sauce && formats[i].extension == ".ANS") {
      tallies[i] = &colour_tally;
    }
  }
  step(compile_step::write_headings);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    write_lines(bulletins[i], formats[i].headings, tallies[i]);
  }

  write_rows(bulletins, look.flavour.host, tallies);

  step(compile_step::write_footers);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    write_lines(bulletins[i], footer_for(formats[i], look.flavour), tallies[i]);
    if (tallies[i]) {
      bulletins[i].write_text(sauce_tail(sauce_fields_of(look), *tallies[i]));
    }
  }

  step(compile_step::finish);
  close_all(bulletins);
  write_window_reports(settings);
  if (look.json) {
    write_doors_json(look.json_base.empty() ? base : look.json_base, settings);
    step(compile_step::finish);
  }
  forget_made_text_files();
  remove_lists_when_done();
  // Once the bulletins are whole: the session log keeps its bounded size.
  // (marl.ini's retention; 0 keeps every session.)
  if (settings.retention_days > 0) {
    apply_session_retention(settings.retention_days);
  }
  screen.set_colour(7, 0);
  end_run();
}

// --- The compile's status, MARL.STA (compile_status.h)

namespace {

constexpr char kFirstLine[] = "marl compile status 1";
constexpr std::size_t kStatusLimit = 4096;

bool read_number(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string seconds_text(int64_t milliseconds) {
  const std::string digits = std::to_string(milliseconds % 1000 + 1000);
  return std::to_string(milliseconds / 1000) + "." + digits.substr(1) + " s";
}

}  // namespace

std::string status_bytes(const CompileStatus& status) {
  std::string bytes = std::string(kFirstLine) + "\n";
  bytes += "started " + std::to_string(status.started) + "\n";
  if (status.ended) {
    bytes += "ended " + std::to_string(status.ended_at) + "\n";
    bytes += "milliseconds " + std::to_string(status.milliseconds) + "\n";
    bytes += status.ok ? std::string("result ok\n")
                       : "result failed " + status.failure + "\n";
  }
  return bytes;
}

bool read_status(const std::string& bytes, CompileStatus& status) {
  status = CompileStatus{};
  std::string_view rest = bytes;
  bool first = true;
  bool started = false;
  bool result = false;
  bool ended = false;
  bool timed = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first) {
      if (line != kFirstLine) return false;
      first = false;
      continue;
    }
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "started") {
      started = read_number(value, status.started);
    } else if (key == "ended") {
      ended = read_number(value, status.ended_at);
    } else if (key == "milliseconds") {
      timed = read_number(value, status.milliseconds);
    } else if (key == "result") {
      result = true;
      if (value == "ok") {
        status.ok = true;
      } else if (value.starts_with("failed ")) {
        status.failure = std::string(value.substr(7));
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  status.ended = ended && timed && result;
  return started && (ended == timed) && (ended == result);
}

void record_compile_status(const CompileStatus& status) {
  replace_small_file(kStatusName, status_bytes(status));
}

void record_compile_start(CompileTiming& timing) {
  timing.started = utc_seconds_now();
  timing.started_milliseconds = steady_milliseconds();
  CompileStatus status;
  status.started = timing.started;
  record_compile_status(status);
}

void record_compile_end(const CompileTiming& timing, const RunError* failure) {
  CompileStatus status;
  status.started = timing.started;
  status.ended = true;
  status.ended_at = utc_seconds_now();
  status.milliseconds = steady_milliseconds() - timing.started_milliseconds;
  status.ok = failure == nullptr;
  if (failure)
    status.failure = "marl: " + printable_text(failure_text(*failure));
  record_compile_status(status);
}

int answer_status_request(bool json) {
  const SmallFileRead read =
      read_small_file(kStatusName, kStatusLimit, SmallFileOwner::anyone);
  CompileStatus status;
  if (read.outcome == SmallFileOutcome::missing) {
    StandardAnswer answer;
    answer.write(json ? "{\n  \"format\": 1,\n  \"status\": null\n}\n"
                      : "no COMPILE has recorded its status here (a COMPILE "
                        "records it where there is a marl.ini)\n");
    return answer.end();
  }
  if (read.outcome == SmallFileOutcome::failed) {
    write_standard_error("marl: " + printable_text(failure_text(read.error)) +
                         "\n");
    return 1;
  }
  if (!read_status(read.bytes, status)) {
    write_standard_error(std::string("marl: ") + kStatusName +
                         ": not a status marl wrote (the next COMPILE "
                         "writes it anew)\n");
    return 1;
  }
  std::string text;
  const std::string shown_failure = printable_text(status.failure);
  if (json) {
    text = "{\n  \"format\": 1,\n  \"status\": {\n";
    text += "    \"started\": " + json_string(utc_text(status.started)) + ",\n";
    if (status.ended) {
      text +=
          "    \"ended\": " + json_string(utc_text(status.ended_at)) + ",\n";
      text += "    \"milliseconds\": " + std::to_string(status.milliseconds) +
              ",\n";
      text += std::string("    \"result\": ") +
              (status.ok ? "\"ok\"" : "\"failed\"");
      if (!status.ok)
        text += ",\n    \"failure\": " + json_string(utf8_of(shown_failure));
      text += "\n";
    } else {
      text += "    \"ended\": null,\n    \"milliseconds\": null,\n";
      text += "    \"result\": \"unfinished\"\n";
    }
    text += "  }\n}\n";
  } else {
    text = "last COMPILE started " + local_minute_text(status.started) + "\n";
    if (status.ended) {
      text += "ended " + local_minute_text(status.ended_at) + ", took " +
              seconds_text(status.milliseconds) + "\n";
      text += status.ok ? std::string("result: ok\n")
                        : "result: failed: " + shown_failure + "\n";
    } else {
      text += "not ended: still running, or stopped before its end\n";
    }
  }
  StandardAnswer answer;
  answer.write(text);
  const int written = answer.end();
  return written != 0 ? written : (status.ended && status.ok ? 0 : 1);
}

}  // namespace marl
