// marl-door around a door: the count at the launch, the door as its child
// (signals passed on, its ending kept), the session recorded when the door
// ends, whatever ended it; and marl --record-session on its own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

using Logged = LoggedSession;

// The clock marl-door reads a session's start from: time() is the coarse
// one, which may still say the second before.
int64_t now() {
  struct timespec wall {};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  return static_cast<int64_t>(wall.tv_sec);
}

class DoorSession : public MarlTest {
 protected:
  Command door_command(std::vector<std::string> arguments) const {
    Command command;
    command.program = MARL_DOOR_BINARY;
    command.arguments = std::move(arguments);
    command.directory = scratch();
    command.set_environment = {{"PATH", "/usr/bin:/bin"}};
    command.timeout_milliseconds = 30000;
    // A door killed by a fault leaves no core file in the scratch.
    command.limits = {{RLIMIT_CORE, 0}};
    return command;
  }

  std::vector<Logged> logged() const {
    return sessions_in(bytes_of("SESSION.LOG"));
  }

  // Waits until the door wrote its process id into name.
  pid_t door_pid(const std::string& name) const {
    for (int i = 0; i < 400; ++i) {
      const std::string text = read_file(path(name));
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

// However the door ends, marl-door ends the same way, with the session
// recorded (door, node, user, when, how long) and the launch counted once.
TEST_F(DoorSession, EndsAsTheDoorEndedWithTheSessionRecorded) {
  struct Case {
    const char* door;  // a shell line
    const char* ending;
  } cases[] = {
      {"exit 0", "exit 0"},
      {"exit 7", "exit 7"},
      {"exit 255", "exit 255"},
      {"kill -TERM $$", "signal 15"},
      {"kill -USR1 $$", "signal 10"},
      {"kill -SEGV $$", "signal 11"},
      {"kill -KILL $$", "signal 9"},
      // A signal whose default leaves the door running, then an exit.
      {"kill -WINCH $$; exit 3", "exit 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.door);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    const int64_t before = now();
    RunResult result = run_program(door_command(
        {"-n", "12", "-u", "Ann  Smith", "lord", "/bin/sh", "-c", c.door}));
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
    const std::vector<Logged> sessions = logged();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].door, "LORD");
    EXPECT_EQ(sessions[0].user, "Ann  Smith");
    EXPECT_EQ(sessions[0].node, 12u);
    EXPECT_GE(sessions[0].start, before);
    EXPECT_LE(sessions[0].start, now());
    EXPECT_LE(sessions[0].seconds, 1u);
  }
}

// The seconds are the door's time by the clock, to the nearest second; no
// node and no user given leave 0 and blanks; the register's key of the
// door is what a count keys it by.
TEST_F(DoorSession, RecordsTheTimePlayed) {
  RunResult result =
      run_program(door_command({"  Trade Wars", "/bin/sleep", "2.2"}));
  EXPECT_EQ(result.ending(), "exit 0");
  const std::vector<Logged> sessions = logged();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].door, "TRADE WARS");
  EXPECT_EQ(sessions[0].seconds, 2u);
  EXPECT_EQ(sessions[0].node, 0u);
  EXPECT_EQ(sessions[0].user, "");
}

// -d: the session's user is the name in the host's drop file, read before
// the door starts (a door that removes its drop file changes nothing);
// -u wins over it. A drop file marl-door cannot read leaves the user out,
// and the door starts at once all the same, with nothing on its terminal.
TEST_F(DoorSession, RecordsTheUserOfTheDropFile) {
  std::string door_sys;
  for (int n = 1; n <= 52; ++n) {
    door_sys += n == 1    ? "COM0:"
                : n == 10 ? "Ann Smith"
                : n == 36 ? "Annie"
                          : "0";
    door_sys += "\r\n";
  }
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* make;  // a shell line run in the scratch before the door
    std::string user;
  } cases[] = {
      {"DOOR.SYS", {"-d", "node1/DOOR.SYS"}, "", "Annie"},
      {"-u first", {"-u", "Bob", "-d", "node1/DOOR.SYS"}, "", "Bob"},
      {"-u after", {"-d", "node1/DOOR.SYS", "-u", "Bob"}, "", "Bob"},
      {"missing", {"-d", "node1/DOOR32.SYS"}, "", ""},
      {"a FIFO", {"-d", "node1/FIFO.SYS"}, "mkfifo node1/FIFO.SYS", ""},
      {"a link", {"-d", "node1/LINK.SYS"}, "ln -s DOOR.SYS node1/LINK.SYS", ""},
      {"unreadable", {"-d", "node1"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    std::filesystem::create_directory(path("node1"));
    write_file(path("node1/DOOR.SYS"), door_sys);
    std::system(("cd " + scratch() + "; " + c.make).c_str());
    std::vector<std::string> arguments = c.options;
    // The door removes its drop file, as some do when they end.
    arguments.insert(arguments.end(),
                     {"LORD", "/bin/sh", "-c", "rm -f node1/DOOR.SYS"});
    RunResult result = run_program(door_command(arguments));
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_LT(result.elapsed_milliseconds, 5000);
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
    const std::vector<Logged> sessions = logged();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].user, c.user);
  }
}

// Every signal the host sends marl-door reaches the door, once; the door
// that ends on it ends marl-door the same way. A door that does not catch
// the hang-up dies of it, and so does marl-door, after it has recorded
// the session.
TEST_F(DoorSession, PassesOnEverySignalTheHostSends) {
  struct Case {
    int signal;
    const char* name;  // as the shell's trap names it
    bool trapped;
    std::string ending;
  } cases[] = {
      {SIGHUP, "HUP", true, "exit 40"},      {SIGINT, "INT", true, "exit 40"},
      {SIGQUIT, "QUIT", true, "exit 40"},    {SIGTERM, "TERM", true, "exit 40"},
      {SIGUSR1, "USR1", true, "exit 40"},    {SIGUSR2, "USR2", true, "exit 40"},
      {SIGWINCH, "WINCH", true, "exit 40"},  {SIGALRM, "ALRM", true, "exit 40"},
      {SIGCONT, "CONT", true, "exit 40"},    {SIGHUP, "HUP", false, "signal 1"},
      {SIGTERM, "TERM", false, "signal 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.trapped ? " caught" : " not caught"));
    std::system(("rm -rf " + scratch() + "/*").c_str());
    const std::string trap = c.trapped ? std::string("trap 'echo ") + c.name +
                                             " >> got' " + c.name + "; "
                                       : "";
    const std::string door = trap +
                             "echo $$ > pid; while [ ! -s got ]; do sleep "
                             "0.02; done; exit 40";
    const pid_t wrapper =
        start_program(door_command({"-n", "1", "LORD", "/bin/sh", "-c", door}));
    ASSERT_GT(wrapper, 0);
    ASSERT_GT(door_pid("pid"), 0);
    ASSERT_EQ(kill(wrapper, c.signal), 0);
    const RunResult result = wait_program(wrapper);
    EXPECT_EQ(result.ending(), c.ending);
    if (c.trapped) {
      EXPECT_EQ(read_file(path("got")), std::string(c.name) + "\n");
    }
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  }
}

// A door killed from outside (a node's process killed, SIGKILL) still has
// its session recorded; marl-door killed itself while the door runs keeps
// the count and leaves a sound log, with no session in it.
TEST_F(DoorSession, AKilledDoorOrWrapperLosesNothingAlreadyWritten) {
  const pid_t wrapper = start_program(
      door_command({"LORD", "/bin/sh", "-c", "echo $$ > pid; exec sleep 30"}));
  const pid_t door = door_pid("pid");
  ASSERT_GT(door, 0);
  ASSERT_EQ(kill(door, SIGKILL), 0);
  EXPECT_EQ(wait_program(wrapper).ending(), "signal 9");
  EXPECT_EQ(logged().size(), 1u);

  std::system(("rm -rf " + scratch() + "/*").c_str());
  const pid_t killed = start_program(
      door_command({"LORD", "/bin/sh", "-c", "echo $$ > pid; exec sleep 30"}));
  const pid_t orphan = door_pid("pid");
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  EXPECT_EQ(wait_program(killed).ending(), "signal 9");
  kill(orphan, SIGKILL);
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  EXPECT_EQ(bytes_of("SESSION.LOG"), "");
}

// A door stopped (as Ctrl+Z stops it) stops marl-door too, so a shell's job
// control sees the job stopped; continued, both go on, and the session is
// the door's whole run.
TEST_F(DoorSession, AStoppedDoorStopsTheWrapperUntilContinued) {
  const pid_t wrapper = start_program(
      door_command({"LORD", "/bin/sh", "-c", "kill -STOP $$; exit 4"}));
  ASSERT_GT(wrapper, 0);
  const RunResult stopped = wait_program(wrapper, true);
  EXPECT_EQ(stopped.signal, SIGSTOP);
  EXPECT_FALSE(exists(path("SESSION.LOG")));
  ASSERT_EQ(kill(wrapper, SIGCONT), 0);
  EXPECT_EQ(wait_program(wrapper).ending(), "exit 4");
  EXPECT_EQ(logged().size(), 1u);
}

// A door that cannot be started ends marl-door as a shell's exec does,
// with one line; its launch was counted (as before the door starts), no
// session is recorded. A name that begins with a mode word is neither
// counted nor recorded, and the door starts all the same.
TEST_F(DoorSession, ADoorThatCannotStartOrIsNoDoorRecordsNothing) {
  write_file(path("plain"), "not a program\n");
  struct Case {
    std::vector<std::string> arguments;
    const char* ending;
    std::string err;
    std::string counted;
  } cases[] = {
      {{"LORD", "./none"},
       "exit 127",
       "marl-door: ./none: not found\n",
       record("LORD", kOne)},
      {{"LORD", "./plain"},
       "exit 126",
       "marl-door: ./plain: Permission denied\n",
       record("LORD", kOne)},
      {{"LORD", "no-such-program-here"},
       "exit 127",
       "marl-door: no-such-program-here: not found\n",
       record("LORD", kOne)},
      {{"DELETE LORD", "/bin/sh", "-c", "exit 5"}, "exit 5", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    std::system(("rm -f " + scratch() + "/GAME.* " + scratch() + "/SESSION.LOG")
                    .c_str());
    const RunResult result = run_program(door_command(c.arguments));
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(bytes_of("GAME.DAT"), c.counted);
    EXPECT_FALSE(exists(path("SESSION.LOG")));
  }
}

// A register's lock held by a stalled process when the door ends: the
// record waits for it as a count does, at most its bound, then is dropped;
// marl-door still ends as the door did, and the caller is held no longer.
TEST_F(DoorSession, AStalledLockAtTheEndHoldsTheCallerOnlyForTheBound) {
  const std::string door = "while [ ! -e held ]; do sleep 0.02; done; exit 6";
  const pid_t wrapper =
      start_program(door_command({"LORD", "/bin/sh", "-c", door}));
  ASSERT_GT(wrapper, 0);
  for (int i = 0; i < 400 && bytes_of("GAME.DAT").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  HeldLock lock(path("GAME.DAT"));
  ASSERT_TRUE(lock.locked());
  write_file(path("held"), "");
  const auto began = std::chrono::steady_clock::now();
  const RunResult result = wait_program(wrapper);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.ending(), "exit 6");
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_EQ(bytes_of("SESSION.LOG"), "");
}

// On the caller's terminal the door is the foreground job: it reads what
// the caller types, and a Ctrl+C from the terminal reaches it once (the
// terminal sends it to the whole group; marl-door does not send it again).
class DoorOnTerminal : public TmuxTest {};

TEST_F(DoorOnTerminal, TheDoorReadsTheKeysAndGetsCtrlCOnce) {
  write_file(path("door"),
             "#!/bin/sh\ntrap 'echo INT >> ints' INT\nread a\necho got $a\n"
             "while [ ! -e ints ]; do sleep 0.02; done\n"
             "read b\necho then $b\n");
  ASSERT_EQ(chmod(path("door").c_str(), 0755), 0);
  start_shell();
  type_line(std::string("w=") + MARL_DOOR_BINARY + "; clear");
  wait_for_row(0, kShellPromptShown);
  type_line("$w -n 2 LORD ./door");
  auto shows = [](const std::string& start) {
    return [start](const std::vector<Row>& rows) {
      for (const Row& row : rows) {
        if (text_of(row).starts_with(start)) return true;
      }
      return false;
    };
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  type_line("hello");
  EXPECT_TRUE(shows("got hello")(wait_for_pane(shows("got hello"))));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  keys({"C-c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type_line("world");
  EXPECT_TRUE(shows("then world")(wait_for_pane(shows("then world"))));
  for (int i = 0; i < 200 && !exists(path("SESSION.LOG")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(bytes_of("ints"), "INT\n");
  const std::vector<Logged> sessions = sessions_in(bytes_of("SESSION.LOG"));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].node, 2u);
}

// marl --record-session alone: the sysop's run of it says what is wrong
// (usage errors, exit 2, nothing made) or what failed (exit 1, one line).
TEST_F(DoorSession, RecordSessionOption) {
  struct Case {
    std::vector<std::string> arguments;
    const char* ending;
    std::string err;
  } cases[] = {
      {{"--record-session", "1798848000", "61", "3", "Ann", "--", "lord"},
       "exit 0",
       ""},
      {{"--record-session", "1x", "61", "3", "", "--", "LORD"},
       "exit 2",
       "marl: invalid number '1x' for '--record-session'\n"
       "Try 'marl --help' for more information.\n"},
      {{"--record-session", "1", "-1", "3", "", "--", "LORD"},
       "exit 2",
       "marl: invalid number '-1' for '--record-session'\n"
       "Try 'marl --help' for more information.\n"},
      {{"--record-session", "1", "4294967296", "3", "", "--", "LORD"},
       "exit 2",
       "marl: invalid number '4294967296' for '--record-session'\n"
       "Try 'marl --help' for more information.\n"},
      {{"--record-session", "1", "1", "3", "", "LORD"},
       "exit 2",
       "marl: usage: --record-session START SECONDS NODE USER -- DOORNAME\n"
       "Try 'marl --help' for more information.\n"},
      {{"--record-session", "1", "1", "3", "", "--", "COMPILE"},
       "exit 2",
       "marl: no door's name for '--record-session'\n"
       "Try 'marl --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2] + " " +
                 c.arguments.back());
    std::system(("rm -rf " + scratch() + "/*").c_str());
    const RunResult result = marl(c.arguments);
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    const bool recorded = std::string(c.ending) == "exit 0";
    EXPECT_EQ(entries(scratch()).empty(), !recorded);
    const std::vector<Logged> sessions = sessions_in(bytes_of("SESSION.LOG"));
    EXPECT_EQ(sessions.size(), recorded ? 1u : 0u);
    if (recorded) {
      EXPECT_EQ(sessions[0].start, 1798848000);
      EXPECT_EQ(sessions[0].seconds, 61u);
      EXPECT_EQ(sessions[0].user, "Ann");
    }
  }

  std::system(("rm -rf " + scratch() + "/*").c_str());
  ASSERT_EQ(mkfifo(path("SESSION.LOG").c_str(), 0666), 0);
  const RunResult refused =
      marl({"--record-session", "1", "1", "3", "", "--", "LORD"});
  EXPECT_EQ(refused.ending(), "exit 1");
  EXPECT_EQ(refused.err, "marl: SESSION.LOG: Path/File access error\n");

  // The count never looks at the log: it counts beside the FIFO at once.
  // COMPILE writes the bulletins, then fails on the log it is to keep
  // bounded, saying so.
  EXPECT_EQ(marl({"LORD"}).ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  put_file("MARL.CFG", "DOORS\r\n");
  const RunResult compiled = marl({"COMPILE"});
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_NE(compiled.err.find("marl: SESSION.LOG: Path/File access error\n"),
            std::string::npos)
      << compiled.err;
  EXPECT_TRUE(exists(path("DOORS.ANS")));
  EXPECT_TRUE(exists(path("DOORS.ASC")));
}

}  // namespace
}  // namespace marl_e2e
