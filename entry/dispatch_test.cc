#include "entry/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "register/test_records.h"
#include "run/run_control.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

// The mode the arguments choose, run as main runs it, in a child of its
// own: no terminal (a session of its own has none), standard input from
// typed, standard output (the screen, redirected) kept in a file.
class Dispatch : public ScratchDirectoryTest {
 protected:
  struct Ran {
    int status = -1;    // run_mode's exit status
    bool done = false;  // false: DELETE NAME found no such door
    std::string screen;
  };

  Ran run(const std::vector<std::string>& arguments,
          const std::string& typed = "") {
    put_file("typed", typed);
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      const int in = ::open("typed", O_RDONLY);
      const int out = ::open("screen", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(99);
      ::close(in);
      ::close(out);
      start_run(arguments);
      // As main has it: a mode that ends the run itself found what it was
      // asked for.
      bool done = true;
      const int status = run_mode([&done] { done = run_chosen_mode(); });
      _exit(status * 2 + (done ? 1 : 0));
    }
    Ran ran;
    int wait_status = 0;
    EXPECT_EQ(waitpid(child, &wait_status, 0), child);
    EXPECT_TRUE(WIFEXITED(wait_status));
    const int code = WEXITSTATUS(wait_status);
    EXPECT_NE(code, 99);
    ran.status = code / 2;
    ran.done = code % 2 == 1;
    ran.screen = file_bytes("screen");
    std::filesystem::remove("typed");
    std::filesystem::remove("screen");
    return ran;
  }
};

// Each choice of the argument text runs its mode, seen by what that mode
// does to a board of LORD (2) and BRE (1) with a marl.cfg.
TEST_F(Dispatch, EachChoiceRunsItsMode) {
  const std::string board = record("LORD", 2) + record("BRE", 1);
  const std::string listings =
      "There are Currently  2 Door Listings.\r\n\r\n\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string typed;
    int status;
    bool done;
    std::string screen;
    std::string after;  // the register after the run
    bool bulletins;     // BULL.ASC and BULL.ANS written
  } cases[] = {
      {{"LORD"},
       "",
       0,
       true,
       "Incrementing LORD\r\nIncrementing LORD\r\n",
       record("LORD", 3) + record("BRE", 1),
       false},
      {{"Trade", "Wars"},
       "",
       0,
       true,
       "Incrementing TRADE WARS\r\n",
       board + record("TRADE WARS", 1),
       false},
      // A longer word that starts like a mode word, and a mode word with
      // only a blank after it, are doors' names.
      {{"compiler"},
       "",
       0,
       true,
       "Incrementing COMPILER\r\n",
       board + record("COMPILER", 1),
       false},
      {{"delete", ""},
       "",
       0,
       true,
       "Incrementing DELETE \r\n",
       board + record("DELETE", 1),
       false},
      {{"compile"},
       "",
       0,
       true,
       "Compiling Bulletin Listing.......\r\n",
       board,
       true},
      {{"DELETE"},
       "lord\r",
       0,
       true,
       "",  // the prompt's screen: looked at by the removal's own tests
       record("BRE", 1),
       false},
      {{"delete", "bre"},
       "",
       0,
       true,
       listings + "bre Has Been Deleted.\r\n",
       record("LORD", 2),
       false},
      {{"DELETE", "tw2002"},
       "",
       0,
       false,
       listings + "tw2002 Was Not Found.\r\n",
       board,
       false},
      // Answered as a usage error before the run: nothing happens here.
      {{"COMPILE", "NOW"}, "", 0, true, "", board, false},
      // An argument text longer than a text: a count that cannot be made,
      // dropped quietly.
      {{std::string(70000, 'A')}, "", 0, true, "", board, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front().substr(0, 20) + " (" +
                 std::to_string(c.arguments.size()) + " arguments)");
    put_file("GAME.DAT", board);
    put_file("marl.cfg", "BULL\r\n");
    fs::remove("BULL.ASC");
    fs::remove("BULL.ANS");
    const Ran ran = run(c.arguments, c.typed);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.done, c.done);
    if (!c.screen.empty()) {
      EXPECT_EQ(ran.screen, c.screen);
    }
    EXPECT_EQ(file_bytes("GAME.DAT"), c.after);
    EXPECT_EQ(fs::exists("BULL.ASC"), c.bulletins);
    EXPECT_EQ(fs::exists("BULL.ANS"), c.bulletins);
  }
}

// A mode that fails ends with the exit status of its kind: a count never
// holds up the door (0), a COMPILE says it failed (1).
TEST_F(Dispatch, FailedRunsEndByTheirKind) {
  fs::create_directory("GAME.DAT");
  const Ran counted = run({"LORD"});
  EXPECT_EQ(counted.status, 0);
  EXPECT_EQ(counted.screen, "Incrementing LORD\r\n");
  const Ran compiled = run({"COMPILE"});  // no marl.cfg
  EXPECT_EQ(compiled.status, 1);
  EXPECT_TRUE(compiled.screen.starts_with("Compiling Bulletin Listing"))
      << compiled.screen;
  EXPECT_TRUE(fs::is_directory("GAME.DAT"));
}

}  // namespace
}  // namespace marl
