// The built-in command interpreter that stands in for the DOS one when
// COMSPEC is not set. It understands what this system's command lines need:
// DEL (ERASE) of a file and REN (RENAME) old new, names matched without
// regard to case, and an output redirection "> NUL" or "> file"; it answers
// with DOS's own messages. Anything else goes to /bin/sh -c.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace marl {

// A command line taken apart.
struct ParsedCommand {
  enum class Kind { remove, rename, other } kind = Kind::other;
  std::vector<Text> operands;  // the file names of DEL or REN
  bool redirected = false;     // "> target" was given
  Text output_target;          // the target of the redirection
};

ParsedCommand parse_command(const Text& command_line);

// Runs a command line as the built-in interpreter does; its messages go to
// the console (or the redirection's target).
void interpret_command(const Text& command_line);

}  // namespace marl
