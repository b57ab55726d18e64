/*
 * Checks how parse_command takes command lines apart, from a table of lines with the kind,
 * operands and redirection expected. No command is run.
 */
#include "run/interpreter.h"

#include <gtest/gtest.h>

namespace marl {
namespace {

using Kind = ParsedCommand::Kind;

// "DELTREE x" shows that the whole first word must match, not just its start. For a verb that is
// not known the operands stay empty, yet the redirection is still recorded, as "echo hi > NUL"
// shows.
TEST(ParseCommand, TheSystemsCommandLinesAndOthers) {
  struct Case {
    Text line;
    Kind kind;
    std::vector<Text> operands;
    bool redirected;
    Text target;
  } cases[] = {
      {"DEL SCORES.FMT > NUL", Kind::remove, {"SCORES.FMT"}, true, "NUL"},
      {"DEL game.DAT", Kind::remove, {"game.DAT"}, false, ""},
      {"del  x.tmp>out.txt", Kind::remove, {"x.tmp"}, true, "out.txt"},
      {"ERASE a", Kind::remove, {"a"}, false, ""},
      {"RENAME game.$$$ game.DAT",
       Kind::rename,
       {"game.$$$", "game.DAT"},
       false,
       ""},
      {"ren a b", Kind::rename, {"a", "b"}, false, ""},
      {"DEL", Kind::remove, {}, false, ""},
      {"DELTREE x", Kind::other, {}, false, ""},
      {"echo hi > NUL", Kind::other, {}, true, "NUL"},
      {"", Kind::other, {}, false, ""},
  };
  for (const Case& c : cases) {
    // The line is streamed into each check, since the loop alone would not tell which case failed.
    ParsedCommand command = parse_command(c.line);
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.operands, c.operands) << c.line;
    EXPECT_EQ(command.redirected, c.redirected) << c.line;
    EXPECT_EQ(command.output_target, c.target) << c.line;
  }
}

}  // namespace
}  // namespace marl
