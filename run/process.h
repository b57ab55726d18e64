// The process's contact with the host: standard handles, break signals,
// standard output, the environment, and running a program to its end.
// Implemented in run_posix.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marl {

// The first thing a run does: any of descriptors 0, 1 and 2 that is closed
// is opened on /dev/null, so that no file the run opens takes its number and
// receives what is meant for the screen; SIGPIPE is ignored, so that a
// caller who hung up (a pipe or socket with nobody at the other end) makes
// writes to standard output fail instead of ending the run.
void prepare_process();

// Whether handle (0, 1 or 2) was closed when prepare_process found it.
bool handle_closed_at_start(int handle);

// Ends the process at once, with the status set below (0 until it is set)
// and "marl: Out of memory" on standard error, using no memory of its own.
[[noreturn]] void end_process_without_memory();
// The exit status of end_process_without_memory: 0 for a count, whose door
// launch must go on, 1 for every run that a sysop or a script waits on.
void set_exit_status_without_memory(int status);

// Root acts as the directory's owner: run as root (effective uid 0) in a
// current directory whose owner is not root, the process takes that owner's
// identity for good, before it opens anything: the supplementary groups of
// the owner's passwd entry (initgroups) and its primary group, or, for an
// owner without one, no supplementary groups and the directory's group;
// then the owner's uid, real, effective and saved alike, all of it checked
// afterwards. Run by anyone else, or in a directory root owns, it changes
// nothing. False when the identity could not be taken whole, with the
// system's error number for it (Permission denied, Out of memory).
bool take_directory_owner_identity(int& error_number);

// One line in the system log (syslog, facility LOG_USER, ident "marl").
// Never waits long: a log daemon that takes nothing cannot hold the run.
void log_to_system(const std::string& line);

bool standard_input_is_terminal();
bool standard_output_is_terminal();

// Ctrl+C checking: break signals are ignored for the run and put back to
// what they were at start around commands and at the end.
void ignore_break_signals();
void restore_break_signals();

// Signals held back (blocked) from hold_signals to release_held_signals:
// sent meanwhile, they act once released. The stop signals (SIGTSTP,
// SIGTTIN, SIGTTOU) alone, for a reader: it writes nothing, so ending it
// midway leaves nothing half done (its locks go with the process), but a
// stop would keep its lock held. With the termination signals (SIGHUP,
// SIGTERM) too, for the locked section, whose writes must not stop halfway.
// While one hold lasts, another does nothing; so does a release without a
// hold.
enum class HeldSignals { stop, stop_and_end };
void hold_signals(HeldSignals held);
void release_held_signals();

// From catch_ to release_, SIGHUP and SIGTERM only mark that the run was
// asked to end (end_signal_caught) and cut a wait for input short, so that the
// run can end as every run does, the terminal given back.
void catch_end_signals();
void release_end_signals();
bool end_signal_caught();

// The next byte of standard input, or -1 at its end (or when it fails, or
// when an end signal was caught). One
// byte per read: what follows the line stays in standard input for whoever
// reads it next (the script that ran marl, say).
int read_standard_input_byte();

// Writes all of bytes to the descriptor, again after an interrupted call:
// 0 when all went out, else the errno of the write that stopped it (EIO for
// a write that took nothing). The one write loop of the terminal and the
// standard streams; the files have theirs in the file layer
// (base/host_file.h), with its fault hooks and size limits.
int write_all(int descriptor, std::string_view bytes);

// Writes the redirected console's output to standard output as far as it
// goes; a failure is not reported: there is nobody left to tell. (The
// answers before a run, which must report one, write through StandardAnswer
// of standard_output.h.)
void write_standard_output_unchecked(const std::string& bytes);

// The value of an environment entry, or nullptr.
const char* environment_value(const char* name);

enum class StartResult { ran, no_memory, cannot_start };

// Runs program with the arguments (argv[1..]) and the process's environment,
// waits for it, ignores its status. The program starts with SIGPIPE at its
// default action.
StartResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments);

// The absolute path of the current directory, as the system spells it
// (links resolved). false, with the system's numbered error, when there is
// none to be had (the directory was removed, the path is too long).
bool current_directory_path(std::string& path, int& error_number);

// The time now in seconds since 1970-01-01 00:00 UTC: a session's start,
// the retention's bound.
int64_t utc_seconds_now();

// Waits about the given time.
void pause_milliseconds(int milliseconds);

}  // namespace marl
