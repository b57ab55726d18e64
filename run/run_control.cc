#include "run/run_control.h"

#include <memory>
#include <new>
#include <string_view>

#include "base/host_file.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "base/number.h"
#include "errors/errors.h"
#include "run/console.h"
#include "run/process.h"
#include "run/standard_output.h"
#include "run/terminal.h"

namespace marl {
namespace {

// The longest command line the interpreter's argument text can carry.
constexpr std::size_t kMaxCommandLine = 124;

struct RunState {
  std::vector<std::string> arguments;
  bool input_redirected = false;
  bool output_redirected = false;
  bool counting = false;
  bool trap_installed = false;
  bool in_trap = false;
  std::unique_ptr<Terminal> terminal;
};

RunState g_run;

int g_key_wait_milliseconds = kReportKeyWaitMilliseconds;

// Set aside at the start and given back the moment memory runs out, so that
// the exception that says so, and the report of it, find what they need.
constexpr std::size_t kMemoryReserve = 64 * 1024;
std::unique_ptr<char[]> g_memory_reserve;
bool g_reserve_taken = false;

// Called by operator new when the system has no more memory for it.
void on_memory_exhausted() {
  if (g_memory_reserve) {
    g_memory_reserve.reset();
    throw std::bad_alloc();
  }
  if (!g_reserve_taken) {
    // Not even the reserve could be had at the start: nothing is open yet
    // and nothing has been shown, so the process ends as a failed count
    // does, before it has done anything.
    end_process_without_memory();
  }
  throw std::bad_alloc();
}

// The end of the locked section, also where none began.
void end_locked_section() {
  console().release_output();
  release_stop_and_end_signals();
}

// The tail as command_line_text takes it, before any check of its length.
std::string argument_text_bytes(const std::vector<std::string>& arguments) {
  std::string tail = argument_tail(arguments);
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return std::string();
  std::size_t stop = tail.find_first_of(std::string("\r\0", 2), start);
  return tail.substr(start, stop - start);
}

// What the run does in the register's locked section: nothing that can
// wait on the caller's side.
class SectionWatch final : public LockedSection::Observer {
 public:
  void section_begins() const override {
    console().hold_output();
    hold_stop_and_end_signals();
  }
  void section_ends() const override { end_locked_section(); }
};

const SectionWatch g_section_watch;

// Gives the terminal and the break signals back as they were at start. The
// screen keeps its contents.
void give_back_host() {
  end_locked_section();
  console().flush();
  if (g_run.terminal) g_run.terminal->restore();
  restore_break_signals();
}

// The end of an error report, and of a break: files closed, the key wait on
// a console, the host given back.
void finish_report() {
  Console& screen = console();
  end_locked_section();
  if (!g_run.input_redirected && !g_run.output_redirected) {
    screen.line_end();
    screen.show_text("Hit any key to return to system");
    screen.flush();
    // A hangup or termination meanwhile ends the wait, not the process: the
    // terminal's modes come back as after a key.
    catch_end_signals();
    pause_milliseconds(200);
    if (g_run.terminal) g_run.terminal->wait_for_key(g_key_wait_milliseconds);
    release_end_signals();
    screen.line_end();
  }
  give_back_host();
}

// The end of a run whose report could not be made.
void finish_quietly() { give_back_host(); }

void show_report(const RunError& error) {
  Console& screen = console();
  // The report has no colour of its own.
  screen.set_colour(7, 0);
  screen.line_end();
  screen.show_text(std::string(error_message(error.number)) +
                   location_text(error.where));
  screen.line_end();
  finish_report();
}

}  // namespace

std::string argument_tail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  return tail;
}

Text command_line_text_from(const std::vector<std::string>& arguments) {
  return checked_text(upper_case(argument_text_bytes(arguments)));
}

bool command_line_fits_from(const std::vector<std::string>& arguments) {
  return argument_text_bytes(arguments).size() <= kMaxTextLength;
}

bool command_line_empty_from(const std::vector<std::string>& arguments) {
  return argument_text_bytes(arguments).empty();
}

bool command_line_fits() { return command_line_fits_from(g_run.arguments); }

ModeWords mode_words_of(const std::vector<std::string>& arguments) {
  const std::string text = argument_text_bytes(arguments);
  struct Word {
    std::string_view word;
    ModeWords alone;
    ModeWords more;
  };
  for (const Word& w :
       {Word{kCompileWord, ModeWords::compile, ModeWords::compile_and_more},
        Word{kDeleteWord, ModeWords::remove, ModeWords::remove_named}}) {
    const std::size_t n = w.word.size();
    if (text.size() < n || upper_case(text.substr(0, n)) != w.word) continue;
    if (text.size() == n) return w.alone;
    if (text[n] == ' ' && text.find_first_not_of(' ', n) != std::string::npos) {
      return w.more;
    }
  }
  return ModeWords::door;
}

ModeWords mode_words() { return mode_words_of(g_run.arguments); }

std::string words_after_mode_word(const std::vector<std::string>& arguments) {
  const std::string text = argument_text_bytes(arguments);
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::string();
  const std::size_t start = text.find_first_not_of(' ', blank);
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string words_after_mode_word() {
  return words_after_mode_word(g_run.arguments);
}

bool names_a_door(const std::vector<std::string>& arguments) {
  return mode_words_of(arguments) == ModeWords::door;
}

namespace {

// The argument text of argv from argument first on, one byte at a time and
// allocating nothing: joined with single blanks, leading blanks skipped,
// letters in upper case, ended at the first CR.
class ArgvText {
 public:
  ArgvText(int argc, char* const* argv, int first)
      : argc_(argc),
        argv_(argv),
        at_(first),
        byte_(first < argc ? argv[first] : nullptr) {}

  bool next(char& byte) {
    while (at_ < argc_) {
      if (*byte_ == '\0') {
        if (++at_ == argc_) return false;
        byte_ = argv_[at_];
        if (started_) {
          byte = ' ';
          return true;
        }
        continue;
      }
      const char c = *byte_++;
      if (c == '\r') {
        at_ = argc_;
        return false;
      }
      if (c == ' ' && !started_) continue;
      started_ = true;
      byte = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      return true;
    }
    return false;
  }

 private:
  int argc_;
  char* const* argv_;
  int at_;
  const char* byte_;
  bool started_ = false;
};

}  // namespace

bool argv_names_a_door(int argc, char* const* argv) {
  int first = 1;
  while (first + 1 < argc && std::string_view(argv[first]) == "-C") first += 2;
  // After "--" the words are a mode word or a door's name, whatever they
  // start with.
  const bool options_ended =
      first < argc && std::string_view(argv[first]) == "--";
  if (options_ended) ++first;
  // The argument text's first bytes, enough to tell every word marl knows
  // (none is longer than 16) from a door's name; more is a door's name.
  ArgvText reader(argc, argv, first);
  char start[18];
  std::size_t length = 0;
  char byte = 0;
  while (length < sizeof start && reader.next(byte)) start[length++] = byte;
  std::string_view text(start, length);
  for (std::string_view word : {kCompileWord, kDeleteWord}) {
    if (!text.starts_with(word)) continue;
    if (text.size() == word.size()) return false;
    if (text[word.size()] != ' ') continue;
    // More words after the blanks make DELETE NAME, or a usage error.
    if (text.find_first_not_of(' ', word.size()) != std::string_view::npos) {
      return false;
    }
    while (reader.next(byte)) {
      if (byte != ' ') return false;
    }
    return true;
  }
  if (text.empty()) return false;
  if (!options_ended && (text.front() == '-' || text == "/?")) return false;
  return true;
}

int end_failed_run(const std::vector<std::string>& arguments, bool count,
                   const RunError& error) {
  try {
    if (count) {
      // The door as the count looked for it, its start only when it is long.
      constexpr std::size_t kShown = 100;
      std::string door = argument_text_bytes(arguments);
      const bool cut = door.size() > kShown;
      if (cut) door.resize(kShown);
      door = trim_right(upper_case(door));
      log_to_system("door " + printable_text(door) + (cut ? "..." : "") +
                    " not counted: " + printable_text(failure_text(error)));
      return 0;
    }
    write_standard_error("marl: " + printable_text(failure_text(error)) + "\n");
  } catch (const std::bad_alloc&) {
    if (!count) {
      write_standard_error("marl: ");
      write_standard_error(error_message(error.number));
      write_standard_error("\n");
    }
  }
  return count ? 0 : 1;
}

void start_run(const std::vector<std::string>& arguments) {
  start_run(arguments, names_a_door(arguments));
}

void start_run(const std::vector<std::string>& arguments, bool counting) {
  g_run = RunState{};
  forget_made_files();
  g_run.arguments = arguments;
  g_run.counting = counting;
  reserve_memory();
  g_run.input_redirected = !standard_input_is_terminal();
  g_run.output_redirected = !standard_output_is_terminal();
  ignore_break_signals();
  ignore_file_size_signal();
  reset_random();
  LockedSection::observe(&g_section_watch);
  g_run.terminal = Terminal::open(g_run.counting);
  int width = g_run.terminal ? g_run.terminal->width() : 80;
  int height = g_run.terminal ? g_run.terminal->height() : 25;
  set_console(std::make_unique<Console>(width, height, g_run.terminal.get(),
                                        g_run.output_redirected));
}

bool input_redirected() { return g_run.input_redirected; }
bool output_redirected() { return g_run.output_redirected; }

Text command_line_text() { return command_line_text_from(g_run.arguments); }

void close_run() {
  // Every file the mode opened was closed by its owner on the way out.
  give_back_host();
}

void end_run() {
  close_run();
  throw RunEnded{};
}

void end_with_break() {
  Console& screen = console();
  screen.set_colour(7, 0);
  screen.show_text_here("*Break*");
  finish_report();
  throw RunEnded{};
}

void install_quiet_end_trap() { g_run.trap_installed = true; }

void reserve_memory() {
  std::set_new_handler(on_memory_exhausted);
  if (!g_memory_reserve) {
    g_memory_reserve.reset(new (std::nothrow) char[kMemoryReserve]);
  }
  if (g_memory_reserve) g_reserve_taken = true;
}

void set_report_key_wait_limit(int milliseconds) {
  g_key_wait_milliseconds = milliseconds;
}

namespace {

RunError out_of_memory() {
  g_memory_reserve.reset();
  return RunError{kOutOfMemory, current_step()};
}

// Report errors that happen while the report is made are not reported
// again: the files are closed and the host given back all the same.
void report(const RunError& error) {
  try {
    show_report(error);
  } catch (const RunError&) {
    finish_quietly();
  } catch (const std::bad_alloc&) {
    finish_quietly();
  }
}

void end_by_trap() {
  g_run.in_trap = true;
  try {
    end_run();
  } catch (const RunEnded&) {
  } catch (const RunError& inner) {
    report(inner);
  } catch (const std::bad_alloc&) {
    report(out_of_memory());
  }
}

void handle_error(const RunError& error) {
  if (g_run.trap_installed && !g_run.in_trap) {
    end_by_trap();
  } else {
    report(error);
  }
}

}  // namespace

int run_mode(const std::function<void()>& mode) { return run_mode(mode, {}); }

int run_mode(const std::function<void()>& mode,
             const std::function<void(const RunError&)>& failed) {
  try {
    mode();
    close_run();
  } catch (const RunEnded&) {
  } catch (const RunError& error) {
    handle_error(error);
    // Every file closed itself on the way here (a replacement's fresh file
    // with it): what the run made goes again.
    take_back_made_files();
    if (failed) failed(error);
    return end_failed_run(g_run.arguments, g_run.counting, error);
  } catch (const std::bad_alloc&) {
    const RunError error = out_of_memory();
    handle_error(error);
    take_back_made_files();
    if (failed) failed(error);
    return end_failed_run(g_run.arguments, g_run.counting, error);
  }
  return 0;
}

const char* command_interpreter() {
  const char* comspec = environment_value("COMSPEC");
  return comspec != nullptr && *comspec != '\0' ? comspec : nullptr;
}

void run_command(const char* interpreter, const Text& command_line) {
  if (command_line.size() > kMaxCommandLine) raise_error(kIllegalFunctionCall);
  Console& screen = console();
  screen.flush();
  if (g_run.terminal) g_run.terminal->hand_over(screen.row(), screen.column());
  restore_break_signals();
  StartResult result = run_program(interpreter, {"/C", command_line});
  ignore_break_signals();
  int row;
  int column;
  if (g_run.terminal && g_run.terminal->take_back(row, column)) {
    screen.take_back_cursor(row, column);
  }
  if (result == StartResult::no_memory) raise_error(kOutOfMemory);
  if (result == StartResult::cannot_start) raise_error(kIllegalFunctionCall);
}

}  // namespace marl
