#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "entry/door.h"

namespace marl::door {
namespace {

// The options before the door's name, in any order and each once; the
// rest is the door's name and its command, whatever they start with.
TEST(DoorLine, ReadsTheOptionsBeforeTheDoorsName) {
  struct Case {
    std::vector<std::string> arguments;
    DoorRequest request;
    std::string directory = {}, node = {}, user = {}, door = {};
    std::vector<std::string> command = {};
  } cases[] = {
      {{"LORD", "./lord"}, DoorRequest::run, ".", "0", "", "LORD", {"./lord"}},
      {{"-u", "Ann Smith", "-C", "/bbs", "-n", "07", "LORD", "./lord", "-n"},
       DoorRequest::run,
       "/bbs",
       "07",
       "Ann Smith",
       "LORD",
       {"./lord", "-n"}},
      {{"-X", "./lord"}, DoorRequest::run, ".", "0", "", "-X", {"./lord"}},
      {{"--help", "./lord"},
       DoorRequest::run,
       ".",
       "0",
       "",
       "--help",
       {"./lord"}},
      {{"-n", "4294967295", "LORD", "x"},
       DoorRequest::run,
       ".",
       "4294967295",
       "",
       "LORD",
       {"x"}},
      {{"--help"}, DoorRequest::help, ".", "0", "", "", {}},
      {{"--version"}, DoorRequest::version, ".", "0", "", "", {}},
      {{"-n", "4294967296", "LORD", "x"}, DoorRequest::wrong},
      {{"-n", "", "LORD", "x"}, DoorRequest::wrong},
      {{"-n", "+1", "LORD", "x"}, DoorRequest::wrong},
      {{"-n", "1", "-n", "1", "LORD", "x"}, DoorRequest::wrong},
      {{"-C", ".", "-C", ".", "LORD", "x"}, DoorRequest::wrong},
      {{"-u", "Ann", "LORD"}, DoorRequest::wrong},
      {{"-u"}, DoorRequest::wrong},
      {{}, DoorRequest::wrong},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.arguments) what += " [" + a + "]";
    SCOPED_TRACE(what);
    const DoorLine line = read_door_line(c.arguments);
    EXPECT_EQ(line.request, c.request);
    if (c.request != DoorRequest::run) continue;
    EXPECT_EQ(line.directory, c.directory);
    EXPECT_EQ(line.node, c.node);
    EXPECT_EQ(line.user, c.user);
    EXPECT_EQ(line.door, c.door);
    EXPECT_EQ(line.command, c.command);
  }
}

// marl reads a name from its first non-blank up to its first CR, in any
// case: a mode word alone, or with more than blanks after it, is no door.
TEST(DoorLine, TellsModeWordsFromDoorNames) {
  struct Case {
    const char* name;
    bool mode_word;
  } cases[] = {
      {"COMPILE", true},        {"compile", true},
      {"  Delete  LORD", true}, {"DELETE\r LORD", true},
      {"COMPILE\rX", true},     {"DELETE ", false},
      {"COMPILER", false},      {"DELETED", false},
      {"LORD", false},          {"", false},
      {"COMPIL", false},        {"DELETE\tLORD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_mode_word(c.name), c.mode_word) << c.name;
  }
}

// What goes on to the door: whatever another process sent, never what the
// door sent itself; of the kernel's, not those the terminal sends the
// whole group (the door has had them) or those about marl-door itself.
TEST(DoorLine, PassesOnWhatTheDoorHasNotHad) {
  constexpr pid_t kDoor = 200;
  constexpr int kKernel = 0x80;  // SI_KERNEL
  struct Case {
    int signal, code;
    pid_t sender;
    bool passed;
  } cases[] = {
      {SIGHUP, SI_USER, 1, true},       {SIGTERM, SI_USER, 1, true},
      {SIGINT, SI_USER, 1, true},       {SIGWINCH, SI_USER, 1, true},
      {SIGUSR1, SI_QUEUE, 1, true},     {SIGUSR2, SI_TKILL, 1, true},
      {SIGTERM, SI_USER, kDoor, false}, {SIGHUP, kKernel, 0, true},
      {SIGALRM, kKernel, 0, true},      {SIGCONT, kKernel, 0, true},
      {SIGINT, kKernel, 0, false},      {SIGQUIT, kKernel, 0, false},
      {SIGTSTP, kKernel, 0, false},     {SIGWINCH, kKernel, 0, false},
      {SIGPIPE, kKernel, 0, false},     {SIGXFSZ, kKernel, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passed_on(c.signal, c.code, c.sender, kDoor), c.passed)
        << strsignal(c.signal) << " code " << c.code << " from " << c.sender;
  }
}

// The exit status and line of a door that cannot be started, as a
// shell's exec gives them.
TEST(DoorLine, AStartFailureEndsAsExecDoes) {
  EXPECT_EQ(start_failure_status(ENOENT), 127);
  EXPECT_EQ(start_failure_status(EACCES), 126);
  EXPECT_EQ(start_failure_line("./lord", ENOENT),
            "marl-door: ./lord: not found\n");
  EXPECT_EQ(start_failure_line("./lord", EACCES),
            "marl-door: ./lord: Permission denied\n");
}

}  // namespace
}  // namespace marl::door
