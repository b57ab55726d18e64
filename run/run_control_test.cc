#include "run/run_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>

#include "base/test_support.h"
#include "errors/errors.h"
#include "run/console.h"
#include "run/process.h"
#include "run/standard_error_test_support.h"

namespace marl {
namespace {

// Leading blanks go only after joining: "" and "compile" join to " compile" and give "COMPILE",
// while "compile" and "" keep the trailing blank. A tab is not a blank and stays, and the byte
// 0x82 passes through unchanged.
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
      // Blanks between the words, in an argument or as empty ones, and
      // letters in any case.
      {{"Delete", "", "", "", "", "", "", "", "", "", "", "", "", "x"}, false},
      {{"compile", " ", "", "  ", ""}, true},
      {{"  dElEtE  ", "  ", "bre"}, false},
      {{"delete\r", "bre"}, false},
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

namespace marl {
namespace {

// The end of a run before the screen is taken, as the answers and -C DIR
// meet it: whatever ends the run, the caller gets one line (a count none:
// its line goes to the system log) and the exit status.
class RunToEnd : public StandardErrorTest {};

TEST_F(RunToEnd, EveryWayOutGivesOneLineAndTheStatus) {
  struct Case {
    const char* what;
    std::function<int()> run;
    std::string unnamed;  // set_unnamed_failure_file
    bool counting;
    int status;
    std::string line;
  };
  const auto raising = [](RunError error) {
    return [error]() -> int { throw error; };
  };
  const Case cases[] = {
      {"done", [] { return 0; }, "", false, 0, ""},
      {"an answer's own failure", [] { return 1; }, "", false, 1, ""},
      {"ended by the run", []() -> int { throw RunEnded{}; }, "", false, 0, ""},
      {"a failure naming its file",
       raising(RunError{kPathNotFound, {}, "doors"}), "game.dat", false, 1,
       "marl: doors: Path not found\n"},
      {"a failure naming none, about the file set",
       raising(RunError{kDiskMediaError, {}, "", "has holes"}), "game.dat",
       false, 1, "marl: game.dat: has holes\n"},
      {"a failure about nothing", raising(RunError{kOverflow, {}}), "", false,
       1, "marl: Overflow\n"},
      {"the reason, the fix, and bytes no terminal may act on",
       raising(RunError{
           kPathFileAccessError, {}, "a\x1b]2;x\a", "not mine", "chmod u+w ."}),
       "", false, 1, "marl: a\\x1B]2;x\\x07: not mine (chmod u+w .)\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); },
       "standard output", false, 1, "marl: standard output: Out of memory\n"},
      {"a count's failure", raising(RunError{kPathNotFound, {}, "doors"}), "",
       true, 0, ""},
      {"a count out of memory", []() -> int { throw std::bad_alloc(); }, "",
       true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_unnamed_failure_file(c.unnamed);
    EXPECT_EQ(run_to_end({"LORD"}, c.counting, c.run), c.status);
    EXPECT_EQ(error_text(), c.line);
  }
  set_unnamed_failure_file({});
}

// A hold keeps its signals back until it is released, then they act; the
// stop signals alone for a reader, with the end signals for the locked
// section. The mask comes back as it was.
TEST(HeldSignals, ActOnlyOnceReleased) {
  static volatile sig_atomic_t arrived = 0;
  struct Case {
    HeldSignals held;
    int signal;
    bool waits;
  } cases[] = {
      {HeldSignals::stop, SIGTSTP, true},
      {HeldSignals::stop, SIGTTOU, true},
      {HeldSignals::stop, SIGHUP, false},
      {HeldSignals::stop_and_end, SIGTSTP, true},
      {HeldSignals::stop_and_end, SIGTTIN, true},
      {HeldSignals::stop_and_end, SIGHUP, true},
      {HeldSignals::stop_and_end, SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    struct sigaction note {};
    note.sa_handler = [](int) { arrived = 1; };
    sigemptyset(&note.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(c.signal, &note, &before), 0);
    sigset_t mask_before;
    sigprocmask(SIG_SETMASK, nullptr, &mask_before);
    arrived = 0;
    hold_signals(c.held);
    // A second hold while one lasts changes nothing.
    hold_signals(HeldSignals::stop_and_end);
    raise(c.signal);
    EXPECT_EQ(arrived == 0, c.waits);
    release_held_signals();
    EXPECT_EQ(arrived, 1);
    release_held_signals();
    sigset_t mask_after;
    sigprocmask(SIG_SETMASK, nullptr, &mask_after);
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM}) {
      EXPECT_EQ(sigismember(&mask_after, signal),
                sigismember(&mask_before, signal));
    }
    sigaction(c.signal, &before, nullptr);
  }
}

}  // namespace
}  // namespace marl
