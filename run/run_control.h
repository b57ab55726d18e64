// Run control: the argument text, the start and the end of the run, the
// quiet-end trap and the error report, and command lines run through the
// interpreter a sysop named in COMSPEC.
//
// A mode is a procedure that ends the run itself with end_run, or returns
// when its last step is done (run_mode then closes the run as end_run does,
// with nothing to unwind). end_run and the error paths unwind to the run's
// end by throwing: run_to_end is the only place that catches, for the
// whole process (the answers before the run and the steps before the screen
// is taken included), and every way out of it leaves all files closed and
// the terminal given back. The exit status it gives the process is 0 for a
// run that did what was asked and for every count (a door launch is never
// held up by marl, also when its count fails); 1 for any other run that
// failed, which also says so in one line on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "errors/errors.h"

namespace marl {

// Start of the run: decides whether the standard handles are redirected,
// switches break checking off, takes over the screen with colour 7 on 0 and
// puts the generator at its fixed start. counting: the run is a count
// (names_a_door), whose screen never waits on its terminal
// (Terminal::never_wait) and whose failure is only logged. Without it, it
// is decided from the arguments (for tests and tools that start a run of
// their own).
void start_run(const std::vector<std::string>& arguments, bool counting);
void start_run(const std::vector<std::string>& arguments);

// The argument texts that choose a mode other than the count.
inline constexpr char kCompileWord[] = "COMPILE";
inline constexpr char kDeleteWord[] = "DELETE";

// What the argument text's first word asks for. A mode word alone picks its
// mode; a mode word, a blank and more words is DELETE with the door's name
// (DELETE LORD) or COMPILE with words it does not take (a usage error). A
// mode word with only blanks after it, or a longer word that starts like
// one (COMPILER), is a door's name.
enum class ModeWords { door, compile, remove, compile_and_more, remove_named };
ModeWords mode_words_of(const std::vector<std::string>& arguments);
ModeWords mode_words();  // of the run's arguments

// The words after the mode word and the blanks after it, as written (not
// upper-cased, trailing blanks kept), cut at the first CR; empty for none.
std::string words_after_mode_word(const std::vector<std::string>& arguments);
std::string words_after_mode_word();  // of the run's arguments

// True when the arguments name a door to count: their argument text holds
// no mode word (ModeWords::door; one too long for a text is a door's name
// too).
bool names_a_door(const std::vector<std::string>& arguments);

// The same from main's argv, allocating nothing, for the exit status of a
// process that has no memory at all: false for COMPILE, DELETE (with a
// door's name or without), every option and the usage errors that show in
// the argument text's start, after the leading "-C DIR"s; after "--" the
// words are a mode word or a door's name.
bool argv_names_a_door(int argc, char* const* argv);

bool input_redirected();
bool output_redirected();

// The argument text: the arguments joined with single blanks, leading blanks
// removed, cut at the first CR or zero byte, letters a-z in upper case.
Text command_line_text();

// Closes every file (writing out buffered text) and gives the terminal back:
// the end of a run whose mode has returned, without unwinding anything.
void close_run();

// close_run, then ends the run from wherever it is called. Never returns to
// its caller.
[[noreturn]] void end_run();

// The break (Ctrl+C at the prompt): "*Break*" right at the cursor, then the
// end of an error report: files closed, the key wait when neither standard
// handle is redirected, the terminal given back. Never returns.
[[noreturn]] void end_with_break();

// From now on every error ends the run quietly, as end_run does.
void install_quiet_end_trap();

// The first step of a process (start_run takes it again): sets memory
// aside, and makes memory exhaustion anywhere throw std::bad_alloc with
// that memory given back, so that error 7 can be raised and reported. When
// not even the reserve can be had, the process ends at the first failing
// allocation with one line on standard error, having done nothing: exit
// status 0 for a count, 1 for anything else (set_exit_status_without_memory
// in process.h, which main sets before anything is allocated).
void reserve_memory();

// The run observes the locked section (base/locked_section.h) from
// start_run on: while it lasts, the screen's grid changes, but what the
// terminal and a redirected standard output are to receive is written when
// it ends; stop and termination signals are held back until then. Every
// end of the run ends the section once all files are closed.

// The error report's key wait ends by itself after this long without a key:
// an unattended terminal does not keep the run for ever. Tests shorten it.
inline constexpr int kReportKeyWaitMilliseconds = 60000;
void set_report_key_wait_limit(int milliseconds);

// The one end of every run: runs run and returns the process exit status,
// run's own when it returns (an answer's 1 for an output that failed, say),
// 0 when it ended itself (end_run). A failure raised anywhere in it ends
// the run quietly (trap) or with the error report once the screen is taken
// (start_run), and before that with nothing on the screen; running out of
// memory anywhere is error 7. A run that fails then takes back what it
// made and nothing else uses (base/made_files.h), and ends for its caller:
// a count is dropped with one line in the system log, "door LORD not
// counted: GAME.DAT: Permission denied", and exit status 0; any other run
// writes "marl: GAME.DAT: Permission denied" (or "marl: Overflow" for an
// error about no file) on standard error and gets exit status 1. Bytes
// outside printable ASCII are written as \xHH in both lines. arguments
// and counting are the run's, for that line.
// settled, when given, is told how the run ended: nullptr when run returned
// or ended itself, the failure the caller hears of once the report is made
// and what the run made is taken back, before its line. settled raises
// nothing (COMPILE records its end in its status file).
int run_to_end(const std::vector<std::string>& arguments, bool counting,
               const std::function<int()>& run,
               const std::function<void(const RunError*)>& settled = {});

// A mode run to its end after start_run: run_to_end of the mode, the run
// closed (close_run) when it returns. 0, or 1 for a run other than a count
// that ended with an error.
int run_mode(const std::function<void()>& mode);

// From now on a failure that names no file (out of memory, say) is told as
// about file: an answer names the register while it reads it and standard
// output while it writes ("marl: standard output: Out of memory"). Empty:
// none, as at the start of a run.
void set_unnamed_failure_file(std::string file);

// The command interpreter the sysop named in COMSPEC, or nullptr when it is
// not set (or empty).
const char* command_interpreter();

// Runs interpreter with "/C" and the command line and waits for it; its
// status is not looked at. Meanwhile it has the terminal, the cursor where
// the console's is, and break signals as they were at start; afterwards the
// console's cursor is where the interpreter left it. Errors: 5 for a line
// over 124 characters or an interpreter that cannot be started, 7 for lack
// of memory.
void run_command(const char* interpreter, const Text& command_line);

// Thrown by end_run; caught by run_to_end.
struct RunEnded {};

// The command tail the arguments stand for: joined with single blanks.
std::string argument_tail(const std::vector<std::string>& arguments);

// The pure part of the argument text rules, for tests.
Text command_line_text_from(const std::vector<std::string>& arguments);

// False when the argument text would be longer than a text can be; such a
// text can only be a door's name.
bool command_line_fits();
bool command_line_fits_from(const std::vector<std::string>& arguments);

// True when the argument text would be empty: it names no door.
bool command_line_empty_from(const std::vector<std::string>& arguments);

}  // namespace marl
