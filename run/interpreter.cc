/*
 * Splits a command line into verb, operands and redirection target, runs DEL or REN through the
 * file helpers, and delivers the resulting message. parse_command touches no files and shows
 * nothing, so it can be tested on text alone. interpret_command calls it first, then run_parsed,
 * and only then picks the console, NUL or a file for the message. An empty message stands for
 * success.
 */
#include "run/interpreter.h"

#include "run/console.h"
#include "run/interpreter_files.h"

namespace marl {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<Text> words_of(const Text& text) {
  std::vector<Text> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // Trailing blanks bring the outer loop round once more with nothing left to collect; without
    // this test "a " would give a second, empty word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool is_null_device(const Text& name) {
  Text upper = upper_case(name);
  // The rfind from position 0 is a prefix test: "nul" and "NUL.TXT" are the device, "NULL" is an
  // ordinary file.
  return upper == "NUL" || upper.rfind("NUL.", 0) == 0;
}

// The interpreter's answer to a command, as DOS words it.
Text run_parsed(const ParsedCommand& command) {
  const std::vector<Text>& names = command.operands;
  if (command.kind == ParsedCommand::Kind::remove) {
    if (names.empty()) return "Required parameter missing";
    if (names.size() > 1) return "Too many parameters";
    switch (remove_named_file(names[0])) {
      case FileOutcome::done:
        return "";
      case FileOutcome::not_found:
        return "File not found";
      default:
        return "Access denied";
    }
  }
  if (names.size() < 2) return "Required parameter missing";
  if (names.size() > 2) return "Too many parameters";
  switch (rename_named_file(names[0], names[1])) {
    case FileOutcome::done:
      return "";
    case FileOutcome::failed:
      return "Access denied";
    // A missing source and a name already taken share one message, so the two outcomes are not
    // told apart here.
    default:
      return "Duplicate file name or file not found";
  }
}

}  // namespace

ParsedCommand parse_command(const Text& command_line) {
  ParsedCommand command;
  Text line = command_line;
  // The first '>' splits the line and needs no blanks around it: "del  x.tmp>out.txt" leaves "del
  // x.tmp" as the command and "out.txt" as the target.
  std::size_t arrow = line.find('>');
  if (arrow != Text::npos) {
    std::vector<Text> target = words_of(line.substr(arrow + 1));
    command.redirected = true;
    command.output_target = target.empty() ? Text() : target[0];
    // Cut before the words are taken, or the arrow and its target would count as operands.
    line.resize(arrow);
  }
  std::vector<Text> words = words_of(line);
  if (words.empty()) return command;
  Text verb = upper_case(words[0]);
  if (verb == "DEL" || verb == "ERASE") {
    command.kind = ParsedCommand::Kind::remove;
  } else if (verb == "REN" || verb == "RENAME") {
    command.kind = ParsedCommand::Kind::rename;
  } else {
    return command;
  }
  command.operands.assign(words.begin() + 1, words.end());
  return command;
}

void interpret_command(const Text& command_line) {
  ParsedCommand command = parse_command(command_line);
  Text message = run_parsed(command);
  if (!command.redirected) {
    if (!message.empty()) console().show_line(message);
  } else if (!is_null_device(command.output_target)) {
    // As with DOS, the target is made even when there is nothing to say.
    write_named_file(command.output_target,
                     message.empty() ? message : message + "\r\n");
  }
}

}  // namespace marl
