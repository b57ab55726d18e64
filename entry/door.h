// marl-door: the one line a board's door entry needs. It counts the launch
// with marl off the caller's terminal, runs the door as its child on that
// terminal, and when the door ends records the session (start, seconds,
// node, user) with marl, off the terminal again; then it ends as the door
// ended.
//
//   marl-door [-C DIRECTORY] [-n NODE] [-u USER] [-d DROPFILE] DOORNAME
//             COMMAND [ARGUMENT...]
//   marl-door --help | --version
//
// door_line.cc reads the command line and decides; door_posix.cc does what
// touches the system (processes, signals, clocks, the system log).
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marl::door {

enum class DoorRequest { run, help, version, wrong };

struct DoorLine {
  DoorRequest request = DoorRequest::run;
  std::string directory = ".";       // -C: where game.dat is
  std::string node = "0";            // -n: decimal, as given
  std::string user;                  // -u: the caller's name, as given
  std::string drop_file;             // -d: the host's drop file, as given
  std::string door;                  // DOORNAME, as given
  std::vector<std::string> command;  // COMMAND and its arguments
};

// The program's arguments, argv[1] on. -C, -n, -u and -d each take the next
// argument and may come in any order before DOORNAME, each once; --help
// and --version are options only as the one argument. A NODE that is no
// decimal number up to 4294967295 is wrong.
DoorLine read_door_line(const std::vector<std::string>& arguments);

// The texts: --help's on standard output, the usage error's on standard
// error, the version's.
std::string door_help_text();
std::string door_usage_error_text();
std::string door_version_text();

// Whether DOORNAME starts with one of marl's mode words (COMPILE or
// DELETE, alone or with more words; read as marl reads it: leading blanks
// skipped, cut at the first CR, in any case): marl would compile or remove
// instead of counting, so it is no door's name.
bool starts_with_mode_word(const std::string& door);

// The drop files marl-door reads the caller's name from.
enum class DropFile { unknown, door_sys, door32_sys, dorinfo_def };

// The kind of the drop file at path with the bytes text: by its name, in
// any case (DOOR.SYS, DOOR32.SYS, DORINFO*.DEF), else by its first lines
// where only one kind starts so; else unknown.
DropFile drop_file_kind(const std::string& path, const std::string& text);

// The caller's name in a drop file of that kind: DOOR.SYS's alias line
// (36, in the 52-line kind) when it is there and not blank, else its
// full-name line (10); DOOR32.SYS's handle (line 7); DORINFO*.DEF's first
// and last name (lines 7 and 8). Lines end in LF or CR LF; the name is
// cut at a NUL, trimmed of blanks and cut to a session record's 31 bytes,
// its other bytes as they are. Empty when the file has no such line.
std::string user_in_drop_file(DropFile kind, const std::string& text);

// The largest drop file read.
inline constexpr std::size_t kDropFileLimit = 64 * 1024;

// The lines the system log gets.
std::string mode_word_line(const std::string& door);
std::string not_recorded_line(const std::string& door,
                              const std::string& reason);
std::string no_user_line(const std::string& door, const std::string& drop_file,
                         const std::string& reason);

// Whether a signal that reached marl-door (its number, its si_code, the
// process that sent it) is to go on to the door. The terminal sends its
// own (Ctrl+C, Ctrl+\, Ctrl+Z, a new size) to the whole foreground group,
// the door included, and a full pipe or a limit is about marl-door itself:
// those sent by the kernel stay here. Anything a process sent, and the
// kernel's hang-up and timers, go on, but never back to the door that sent
// it.
bool passed_on(int signal, int code, pid_t sender, pid_t door);

// What the door came to.
struct DoorEnd {
  int start_error = 0;  // errno of a door that could not be started
  bool signalled = false;
  int status = 0;        // the exit status, or the signal that ended it
  int64_t start = 0;     // UTC seconds when it started
  uint32_t seconds = 0;  // how long it ran, by the monotonic clock
  sigset_t host_mask{};  // the signal mask marl-door was started with
};

// The exit status of a door that could not be started (126, or 127 when
// there is no such program) and the line on standard error.
int start_failure_status(int error);
std::string start_failure_line(const std::string& command, int error);

// --- door_posix.cc --------------------------------------------------------

// The marl installed beside this program.
std::string marl_beside_me();

// Runs program with arguments in a session of its own (no controlling
// terminal), its standard input and output on /dev/null, and waits for it.
// Its standard error is kept (up to a line's worth) in error_text. It
// starts with the signal mask mask (null: this process's). True when it
// exited 0.
bool run_off_terminal(const std::string& program,
                      const std::vector<std::string>& arguments,
                      std::string& error_text, const sigset_t* mask = nullptr);

// Runs command as a child in this process's group, with its terminal,
// handles, environment, directory and signal dispositions; passes on the
// signals sent to this process until it ends.
DoorEnd run_door(const std::vector<std::string>& command);

// Replaces this program with command (for a door that is not counted).
// Returns only when it cannot be run, with errno.
int replace_with(const std::vector<std::string>& command);

// The bytes of the plain file at path, at most kDropFileLimit of them:
// opened without waiting on a FIFO or following a link at its end, and
// nothing but a plain file read. False with the reason when it cannot be.
bool read_drop_file(const std::string& path, std::string& text,
                    std::string& reason);

// One line in the system log (facility user, ident marl), never waiting
// long on a log daemon that takes nothing.
void log_line(const std::string& line);

void write_error(const std::string& text);
void write_output(const std::string& text);

// Ends this process as the door ended: its exit status, or the same
// signal at its default action (128 + the signal when that leaves the
// process alive).
[[noreturn]] void end_as(const DoorEnd& end);

}  // namespace marl::door
