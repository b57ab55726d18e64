#include "run/run_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/test_support.h"
#include "errors/errors.h"
#include "run/console.h"

namespace marl {
namespace {

TEST(CommandLineText, ArgumentRules) {
  struct Case {
    std::vector<std::string> arguments;
    Text expected;
  } cases[] = {
      {{}, ""},
      {{"compile"}, "COMPILE"},
      {{"  compile"}, "COMPILE"},
      {{"", "compile"}, "COMPILE"},   // a blank then the word
      {{"compile", ""}, "COMPILE "},  // the word then a blank
      {{"lord  "}, "LORD  "},
      {{"\tlord"}, "\tLORD"},
      {{"Legend", "of", "the", "Red", "Dragon"}, "LEGEND OF THE RED DRAGON"},
      {{"lord\rjunk"}, "LORD"},
      {{"caf\x82"}, "CAF\x82"},
      {{"a-z{|}~"}, "A-Z{|}~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_line_text_from(c.arguments), c.expected)
        << ::testing::PrintToString(c.arguments);
  }
}

// The allocation-free look at argv that picks the exit status of a process
// without memory agrees with the run's own choice of a count.
TEST(ArgvNamesADoor, AgreesWithTheModeChoice) {
  struct Case {
    std::vector<std::string> arguments;
    bool door;
  } cases[] = {
      {{"lord"}, true},
      {{}, false},
      {{"compile"}, false},
      {{"  Compile"}, false},
      {{"", "compile"}, false},
      {{" ", "delete"}, false},
      {{"compile", ""}, true},
      {{"compile now"}, false},
      {{"compiler"}, true},
      {{"delete\rjunk"}, false},
      {{"--list"}, false},
      {{"--JSON"}, false},
      {{"--help"}, false},
      {{"/?"}, false},
      {{"--version"}, false},
      {{"-C", "/bbs/doors", "compile"}, false},
      {{"-C", "/bbs/doors", "lord"}, true},
      {{"--", "-lord"}, true},
      {{"--", "compile"}, false},
      {{"-C", "a", "-C", "b", "lord"}, true},
      {{"-C", "a", "-C", "b", "--list"}, false},
      {{"-x"}, false},
      {{std::string(40000, 'a')}, true},
      {{"compile" + std::string(20, ' ') + "x"}, false},
      {{"compile" + std::string(20, ' ')}, true},
      {{"delete", "lord"}, false},
      {{"DELETE LORD"}, false},
      {{"delete", "", "", "lord"}, false},
      {{"delete "}, true},
      {{"delete\tlord"}, true},
      {{"delete" + std::string(40000, ' ') + "x"}, false},
      {{"--", "delete", "-x"}, false},
      {{"compile", "now"}, false},
      {{"-" + std::string(30, 'x')}, false},
      {{"--", "-" + std::string(30, 'x')}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts = {"marl"};
    texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    EXPECT_EQ(argv_names_a_door(static_cast<int>(texts.size()), argv.data()),
              c.door)
        << ::testing::PrintToString(c.arguments);
  }
}

// The first word of the argument text: a mode word alone, a mode word with
// more words (DELETE's door, COMPILE's usage error) and the words after it
// as written; a mode word followed by blanks only is a door's name.
TEST(ModeWords, FirstWordAndTheRest) {
  struct Case {
    std::vector<std::string> arguments;
    ModeWords words;
    std::string after;
  } cases[] = {
      {{"compile"}, ModeWords::compile, ""},
      {{"  Delete"}, ModeWords::remove, ""},
      {{"delete", "bre"}, ModeWords::remove_named, "bre"},
      {{"DELETE  Legend of", "the  red "},
       ModeWords::remove_named,
       "Legend of the  red "},
      {{"", "delete", "", "x"}, ModeWords::remove_named, "x"},
      {{"delete", "lord\rjunk"}, ModeWords::remove_named, "lord"},
      {{"compile", "now"}, ModeWords::compile_and_more, "now"},
      {{"compile", ""}, ModeWords::door, ""},
      {{"delete   "}, ModeWords::door, ""},
      {{"deleted", "x"}, ModeWords::door, "x"},
      {{"lord"}, ModeWords::door, ""},
      {{}, ModeWords::door, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(mode_words_of(c.arguments), c.words);
    EXPECT_EQ(names_a_door(c.arguments), c.words == ModeWords::door);
    if (c.words != ModeWords::door) {
      EXPECT_EQ(words_after_mode_word(c.arguments), c.after);
    }
  }
}

TEST(CommandLineText, LongerThanATextIsIllegal) {
  try {
    command_line_text_from({std::string(40000, 'x')});
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 5);
  }
}

}  // namespace
}  // namespace marl

namespace marl {
namespace {

// run_command in a scratch directory, its output captured as a redirected
// standard output would receive it.
class RunCommand : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    set_console(std::make_unique<Console>(80, 25, nullptr, true));
    console().capture_redirected_output(&shown_);
  }
  void TearDown() override {
    unsetenv("COMSPEC");
    ScratchDirectoryTest::TearDown();
  }

  static int command_error(const Text& line) {
    try {
      run_command(command_interpreter(), line);
    } catch (const RunError& error) {
      return error.number;
    }
    return 0;
  }

  // A COMSPEC that notes its arguments, one "|" after each, in "log".
  void set_logging_interpreter() {
    std::filesystem::path shell = scratch_ / "shell.sh";
    std::ofstream(shell) << "#!/bin/sh\nprintf '%s|' \"$@\" >> "
                         << scratch_ / "log"
                         << "\n";
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    setenv("COMSPEC", shell.c_str(), 1);
  }

  std::string logged() const {
    std::ifstream log(scratch_ / "log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }

  std::string shown_;
};

// Only a COMSPEC with a name in it is an interpreter to run.
TEST_F(RunCommand, ComspecNamesTheInterpreter) {
  unsetenv("COMSPEC");
  EXPECT_EQ(command_interpreter(), nullptr);
  setenv("COMSPEC", "", 1);
  EXPECT_EQ(command_interpreter(), nullptr);
  setenv("COMSPEC", "/bin/true", 1);
  EXPECT_STREQ(command_interpreter(), "/bin/true");
}

TEST_F(RunCommand, LongestLineIs124Characters) {
  set_logging_interpreter();
  Text line = "DEL " + Text(120, 'X');
  EXPECT_EQ(command_error(line), 0);
  EXPECT_EQ(command_error(line + "X"), 5);
  EXPECT_EQ(logged(), "/C|" + line + "|");
}

TEST_F(RunCommand, MissingInterpreterIsAnIllegalFunctionCall) {
  setenv("COMSPEC", (scratch_ / "COMMAND.COM").c_str(), 1);
  EXPECT_EQ(command_error("DEL SCORES.FMT > NUL"), 5);
}

TEST_F(RunCommand, InterpreterGetsSlashCAndTheLine) {
  set_logging_interpreter();
  EXPECT_EQ(command_error("DEL SCORES.FMT > NUL"), 0);
  EXPECT_EQ(logged(), "/C|DEL SCORES.FMT > NUL|");
  EXPECT_EQ(shown_, "");
}

}  // namespace
}  // namespace marl
