#include "entry/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marl {
namespace {

std::string shown(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text;
}

// Command lines that are right: the directories to enter, what is asked
// and the mode's arguments as the run gets them.
TEST(ReadCommandLine, RightOnesGiveDirectoriesRequestAndArguments) {
  using R = UsageRequest;
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> directories;
    UsageRequest request;
    std::vector<std::string> mode_arguments;
  } cases[] = {
      {{"lord"}, {}, R::none, {"lord"}},
      {{"Legend", "of", "the"}, {}, R::none, {"Legend", "of", "the"}},
      {{"COMPILE"}, {}, R::none, {"COMPILE"}},
      {{"DELETE", "bre"}, {}, R::none, {"DELETE", "bre"}},
      {{"compile", ""}, {}, R::none, {"compile", ""}},
      // Options on the whole argument text, in any case, after blanks.
      {{"--help"}, {}, R::help, {}},
      {{"--Help"}, {}, R::help, {}},
      {{"  --help"}, {}, R::help, {}},
      {{"", "-h"}, {}, R::help, {}},
      {{"-H"}, {}, R::help, {}},
      {{"/?"}, {}, R::help, {}},
      {{"--VERSION"}, {}, R::version, {}},
      {{"--list"}, {}, R::list, {}},
      {{"--Json"}, {}, R::json, {}},
      // Texts that only look like asking are doors.
      {{"/h"}, {}, R::none, {"/h"}},
      {{"\t--help"}, {}, R::none, {"\t--help"}},
      {{"TW-2002"}, {}, R::none, {"TW-2002"}},
      // "--" ends the options and is dropped; what follows is the door.
      {{"--", "-X"}, {}, R::none, {"-X"}},
      {{"--", "--help"}, {}, R::none, {"--help"}},
      {{"--", "--"}, {}, R::none, {"--"}},
      {{"LORD", "--", "-x"}, {}, R::none, {"LORD", "-x"}},
      {{"--", "compile"}, {}, R::none, {"compile"}},
      // -C DIR at the front, as often as given, in order.
      {{"-C", "/bbs", "lord"}, {"/bbs"}, R::none, {"lord"}},
      {{"-C", "a", "-C", "b", "--list"}, {"a", "b"}, R::list, {}},
      {{"-C", ".", "--", "-C"}, {"."}, R::none, {"-C"}},
      {{"-C", "-C", "lord"}, {"-C"}, R::none, {"lord"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    const CommandLine line = read_command_line(c.arguments);
    EXPECT_EQ(line.request, c.request) << line.complaint;
    EXPECT_EQ(line.directories, c.directories);
    EXPECT_EQ(line.arguments, c.mode_arguments);
    EXPECT_EQ(line.complaint, "");
  }
}

// A wrong command line says what is wrong, as the GNU tools say it.
TEST(ReadCommandLine, WrongOnesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  } cases[] = {
      // No door's name at all.
      {{}, "missing operand"},
      {{"--"}, "missing operand"},
      {{"-C", "."}, "missing operand"},
      {{"-C", ".", "--"}, "missing operand"},
      {{""}, "empty door name"},
      {{"   "}, "empty door name"},
      {{"", ""}, "empty door name"},
      {{"--", ""}, "empty door name"},
      // Unknown options, in any case, also after blanks, shown as written.
      {{"--lsit"}, "unrecognized option '--lsit'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-X"}, "invalid option -- 'X'"},
      {{"-"}, "unrecognized option '-'"},
      {{"-c", "."}, "invalid option -- 'c'"},
      {{"-help"}, "unrecognized option '-help'"},
      {{"--helpme"}, "unrecognized option '--helpme'"},
      {{"-v"}, "invalid option -- 'v'"},
      {{"--version2"}, "unrecognized option '--version2'"},
      {{"  --lsit"}, "unrecognized option '  --lsit'"},
      {{" -x", "LORD"}, "invalid option -- 'x'"},
      {{"--help "}, "unrecognized option '--help '"},
      {{"--l\x1b[2J"}, "unrecognized option '--l\\x1B[2J'"},
      {{"--" + std::string(200, 'x')},
       "unrecognized option '--" + std::string(98, 'x') + "...'"},
      // Options with more words: the first other word is the extra one.
      {{"--list", "x"}, "extra operand 'x'"},
      {{"--json", "x"}, "extra operand 'x'"},
      {{"--help", "x"}, "extra operand 'x'"},
      {{"--HELP", "EXTRA"}, "extra operand 'EXTRA'"},
      {{"--version", "--version"}, "extra operand '--version'"},
      {{"-h", "-h"}, "extra operand '-h'"},
      {{"/?", "x"}, "extra operand 'x'"},
      {{"x", "/?"}, "extra operand 'x'"},
      {{"LORD", "--help"}, "extra operand 'LORD'"},
      {{"COMPILE", "--list"}, "extra operand 'COMPILE'"},
      // COMPILE takes no more words, in one argument or in several.
      {{"COMPILE", "NOW"}, "extra operand 'NOW'"},
      {{"compile", "now", "please"}, "extra operand 'now'"},
      {{"Compile now"}, "extra operand 'now'"},
      {{"--", "compile", "-x"}, "extra operand '-x'"},
      // An unknown option after a door word or a mode word.
      {{"LORD", "-x"}, "invalid option -- 'x'"},
      {{"TW-2002", "-"}, "unrecognized option '-'"},
      {{"DELETE", "-x"}, "invalid option -- 'x'"},
      // -C DIR without its DIR, not first, or in another case.
      {{"-C"}, "option requires an argument -- 'C'"},
      {{"-C", ""}, "invalid argument '' for '-C'"},
      {{"-C", "", "LORD"}, "invalid argument '' for '-C'"},
      {{"-C", ".", "-C"}, "option requires an argument -- 'C'"},
      {{"LORD", "-C", "."}, "option '-C' must come first"},
      {{"--list", "-C", "."}, "extra operand '-C'"},
      {{"-C.", "LORD"}, "unrecognized option '-C.'"},
      {{"-C=.", "LORD"}, "unrecognized option '-C=.'"},
      {{"-C", ".", "LORD", "-x"}, "invalid option -- 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    const CommandLine line = read_command_line(c.arguments);
    EXPECT_EQ(line.request, UsageRequest::wrong);
    EXPECT_EQ(line.complaint, c.complaint);
    // Nothing of a wrong line is acted on: no directory, no mode.
    EXPECT_EQ(line.directories, std::vector<std::string>{});
    EXPECT_EQ(line.arguments, std::vector<std::string>{});
  }
}

// A huge argument is no option: looked at by its start only, it is a door.
TEST(ReadCommandLine, HugeArgumentIsADoor) {
  const std::string huge(1 << 20, 'A');
  const CommandLine line = read_command_line({huge});
  EXPECT_EQ(line.request, UsageRequest::none);
  EXPECT_EQ(line.arguments, std::vector<std::string>{huge});
  EXPECT_EQ(read_command_line({"--list" + std::string(1 << 20, ' ')}).request,
            UsageRequest::wrong);
}

// Only a command line that runs no option and names no mode counts a door:
// a count's failure is logged, not told, and its screen never waits.
TEST(CountsADoor, OnlyADoorsNameCounts) {
  struct Case {
    std::vector<std::string> arguments;
    bool counts;
  } cases[] = {
      {{"lord"}, true},
      {{"-C", "/bbs", "Legend", "of"}, true},
      {{"--", "-X"}, true},
      {{"compile", ""}, true},  // the door "COMPILE "
      {{"compiler"}, true},
      {{"COMPILE"}, false},
      {{"--", "delete"}, false},
      {{"delete", "bre"}, false},
      {{"--list"}, false},
      {{"--json"}, false},
      {{"--help"}, false},
      {{"--version"}, false},
      {{"lord", "-x"}, false},  // a usage error
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    EXPECT_EQ(counts_a_door(read_command_line(c.arguments)), c.counts);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Every line of the help text fits an 80-column terminal and ends in LF
// alone.
TEST(UsageText, FitsTheTerminal) {
  const std::string help = usage_text();
  ASSERT_TRUE(help.starts_with("Usage: marl DOORNAME ")) << help;
  EXPECT_TRUE(help.ends_with("\n"));
  EXPECT_EQ(help.find('\r'), std::string::npos);
  for (const std::string& line : lines_of(help)) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

// Every command line the help text shows ("marl DELETE DOORNAME") is one
// that marl takes: with a door's name and a directory put in, none is a
// usage error.
TEST(UsageText, ShowsOnlyCommandLinesThatAreRight) {
  int shown_lines = 0;
  for (const std::string& line : lines_of(usage_text())) {
    if (!(line.starts_with("Usage: marl ") ||
          line.starts_with("       marl "))) {
      continue;
    }
    ++shown_lines;
    // The command line ends at two blanks; the words after it explain it.
    const std::size_t start = line.find("marl ") + 5;
    const std::string words =
        line.substr(start, line.find("  ", start) - start);
    std::vector<std::string> arguments;
    std::size_t w = 0;
    while (w < words.size()) {
      std::size_t blank = words.find(' ', w);
      std::string word = words.substr(w, blank - w);
      w = blank == std::string::npos ? words.size() : blank + 1;
      if (word == "DOORNAME") word = "LORD";
      if (word == "DIR") word = ".";
      if (word == "...") word = "--version";
      arguments.push_back(word);
    }
    SCOPED_TRACE(line);
    const CommandLine read = read_command_line(arguments);
    EXPECT_NE(read.request, UsageRequest::wrong) << read.complaint;
  }
  EXPECT_GE(shown_lines, 9);
}

TEST(UsageErrorText, WhatIsWrongAndWhereToLook) {
  EXPECT_EQ(usage_error_text("missing operand"),
            "marl: missing operand\n"
            "Try 'marl --help' for more information.\n");
}

TEST(VersionText, NameAndVersion) {
  EXPECT_EQ(version_text("1.2.3"), "marl 1.2.3\n");
}

}  // namespace
}  // namespace marl
