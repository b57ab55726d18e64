// The process's contact with the host: standard handles, break signals,
// standard output, the environment, and running a program to its end.
// Implemented in process_posix.cc.
#pragma once

#include <string>
#include <vector>

namespace marl {

bool standard_input_is_terminal();
bool standard_output_is_terminal();

// Ctrl+C checking: break signals are ignored for the run and put back to
// what they were at start around commands and at the end.
void ignore_break_signals();
void restore_break_signals();

// The next byte of standard input, or -1 at its end (or when it fails). One
// byte per read: what follows the line stays in standard input for whoever
// reads it next (the script that ran marl, say).
int read_standard_input_byte();

// Writes all of the bytes to standard output (errors are ignored: there is
// nobody left to tell).
void write_standard_output(const std::string& bytes);

// The value of an environment entry, or nullptr.
const char* environment_value(const char* name);

enum class StartResult { ran, no_memory, cannot_start };

// Runs program with the arguments (argv[1..]) and the process's environment,
// waits for it, ignores its status.
StartResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments);

// Waits about the given time.
void pause_milliseconds(int milliseconds);

}  // namespace marl
