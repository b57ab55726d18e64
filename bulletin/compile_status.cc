/*
 * Keeps the record of the last compile in a small text file and answers questions about it.
 * record_compile_start writes a record with only a start time, and record_compile_end replaces it
 * with one that also has the end, the duration and the result. The end needs the same
 * CompileTiming the start filled in. status_bytes and read_status are the two directions of one
 * format, so a change to either must be matched in the other. answer_status_request reads the
 * record back and prints it as text or JSON.
 */
#include "bulletin/compile_status.h"

#include <charconv>
#include <string_view>

#include "base/cp437.h"
#include "base/small_file.h"
#include "errors/errors.h"
#include "run/local_time.h"
#include "run/process.h"
#include "run/standard_output.h"

namespace marl {
namespace {

constexpr char kFirstLine[] = "marl compile status 1";
constexpr std::size_t kStatusLimit = 4096;

// Takes the text only if it is a number from end to end: "12x" stops at the x and is refused, and
// so is a number too large for 64 bits. value is left alone when the conversion fails.
bool read_number(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string json_text(const std::string& bytes) {
  std::string text = "\"";
  for (char c : bytes) {
    // Where char is signed, byte 0xE1 would be negative; the cast makes it 225 for the comparisons
    // and the glyph lookup.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // The line was written as printable ASCII; anything else is shown
      // as its code page 437 glyph.
      text += cp437_glyph(byte);
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// Adding 1000 keeps the leading zeros of the fraction: 2045 ms leaves 45, which becomes 1045, and
// without its first digit 045, giving "2.045 s". Meant for durations of zero or more.
std::string seconds_text(int64_t milliseconds) {
  const std::string digits = std::to_string(milliseconds % 1000 + 1000);
  return std::to_string(milliseconds / 1000) + "." + digits.substr(1) + " s";
}

}  // namespace

// The failure text must hold no line feed, as read_status would take what follows it for a line of
// its own.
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

// Strict: an unknown key, a wrong first line or a line without a blank refuses the whole record.
// status is reset first and filled along the way, so after false it may hold part of a record.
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
    // The last line needs its line feed too, so a record cut off inside a line is refused.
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
    // Only the first blank separates, so a failure message keeps its own blanks.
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
        // Drops the 7 characters of "failed ": "failed marl: x" gives "marl: x".
        status.failure = std::string(value.substr(7));
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  status.ended = ended && timed && result;
  // The three end lines come together or not at all. With "started" alone all three flags are
  // false and the record is good but unfinished; "ended" without "result" is refused. An empty
  // file fails for want of "started".
  return started && (ended == timed) && (ended == result);
}

void record_compile_status(const CompileStatus& status) {
  replace_small_file(kStatusName, status_bytes(status));
}

void record_compile_start(CompileTiming& timing) {
  timing.started = utc_seconds_now();
  // The duration is taken from the steady clock, so setting the system's clock during a run does
  // not distort it.
  timing.started_milliseconds = steady_milliseconds();
  CompileStatus status;
  status.started = timing.started;
  record_compile_status(status);
}

// A null failure means the run succeeded.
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
    // A missing record is an answer, not an error: the exit code is that of the output alone.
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
  // read_status keeps the failure text byte for byte, so it is made printable again before it is
  // shown.
  const std::string shown_failure = printable_text(status.failure);
  if (json) {
    text = "{\n  \"format\": 1,\n  \"status\": {\n";
    text += "    \"started\": " + json_text(utc_text(status.started)) + ",\n";
    if (status.ended) {
      text += "    \"ended\": " + json_text(utc_text(status.ended_at)) + ",\n";
      text += "    \"milliseconds\": " + std::to_string(status.milliseconds) +
              ",\n";
      text += std::string("    \"result\": ") +
              (status.ok ? "\"ok\"" : "\"failed\"");
      // The comma goes in front because "failure" is there only after a failed run; the "result"
      // line before it ends without one.
      if (!status.ok) text += ",\n    \"failure\": " + json_text(shown_failure);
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
  // A failed write decides the exit code first. Otherwise 0 means the last compile ended well, and
  // 1 that it failed or has not ended.
  return written != 0 ? written : (status.ended && status.ok ? 0 : 1);
}

}  // namespace marl
