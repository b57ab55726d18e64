#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
      {{"-d", "/bbs/node1/DOOR.SYS", "-u", "Ann", "LORD", "./lord"},
       DoorRequest::run,
       ".",
       "0",
       "Ann",
       "LORD",
       {"./lord"}},
      {{"-d", "a", "-d", "b", "LORD", "x"}, DoorRequest::wrong},
      {{"-d"}, DoorRequest::wrong},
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
    EXPECT_EQ(line.drop_file,
              c.arguments[0] == "-d" ? c.arguments[1] : std::string());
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

// A drop file of count lines, each ended by end: the numbered ones (from 1)
// as given, those past count left out, the others "0".
std::string drop_file(
    std::size_t count,
    const std::vector<std::pair<std::size_t, std::string>>& lines,
    const std::string& end = "\r\n") {
  std::vector<std::string> all(count, "0");
  for (const auto& [number, text] : lines) {
    if (number <= count) all[number - 1] = text;
  }
  std::string file;
  for (const std::string& line : all) file += line + end;
  return file;
}

// The long DOOR.SYS (52 lines) with the full name and the alias; the short
// one (31 lines) with the full name only; DOOR32.SYS's 11 lines with the
// real name (6) and the handle (7); DORINFO1.DEF's 13.
std::string door_sys(const std::string& name, const std::string& alias,
                     std::size_t count = 52, const std::string& end = "\r\n") {
  return drop_file(
      count,
      {{1, "COM0:"}, {2, "38400"}, {10, name}, {11, "Here"}, {36, alias}}, end);
}
std::string door32_sys(const std::string& handle,
                       const std::string& end = "\r\n") {
  return drop_file(11,
                   {{1, "2"},
                    {2, "5"},
                    {3, "38400"},
                    {4, "Host 1.0"},
                    {5, "12"},
                    {6, "Ann Smith"},
                    {7, handle},
                    {8, "100"},
                    {9, "60"},
                    {10, "1"},
                    {11, "1"}},
                   end);
}
std::string dorinfo(const std::string& first, const std::string& last,
                    const std::string& end = "\r\n") {
  return drop_file(13,
                   {{1, "Some Board"},
                    {2, "Sys"},
                    {3, "Op"},
                    {4, "COM1"},
                    {5, "38400 BAUD,N,8,1"},
                    {7, first},
                    {8, last},
                    {9, "Here"},
                    {10, "1"}},
                   end);
}

// The name a session records, by the drop file's name or else its first
// lines: the alias before the full name, the handle before the real name,
// the first and last name joined; trimmed, cut, and nothing where a
// line is missing or the kind unknown.
TEST(DropFile, TheCallersNameByKind) {
  const std::string long_name(40, 'N');
  struct Case {
    const char* what;
    std::string path, text, user;
  } cases[] = {
      {"DOOR.SYS: the alias", "/n/DOOR.SYS", door_sys("Ann Smith", "Annie"),
       "Annie"},
      {"door.sys: LF lines", "/n/door.sys",
       door_sys("Ann Smith", "Annie", 52, "\n"), "Annie"},
      {"DOOR.SYS: a blank alias", "/n/DOOR.SYS", door_sys("Ann Smith", "  "),
       "Ann Smith"},
      {"DOOR.SYS: the short kind", "/n/Door.Sys", door_sys("Ann Smith", "", 31),
       "Ann Smith"},
      {"DOOR.SYS: too few lines", "/n/DOOR.SYS", "COM0:\r\n38400\r\n", ""},
      {"DOOR.SYS: the last line unended", "/n/DOOR.SYS",
       door_sys("Ann Smith", "", 9) + "Bob Jones", "Bob Jones"},
      {"DOOR.SYS by its first line", "/n/drop.1", door_sys(" Ann ", ""), "Ann"},
      {"DOOR32.SYS: the handle", "/n/DOOR32.SYS", door32_sys("Annie"), "Annie"},
      {"door32.sys: LF lines", "/tmp/door32.sys", door32_sys("Annie", "\n"),
       "Annie"},
      {"DOOR32.SYS by its first lines", "/n/d", door32_sys("\tAnnie\t"),
       "Annie"},
      {"DOOR32.SYS: no handle line", "/n/DOOR32.SYS", "2\r\n5\r\n", ""},
      {"DORINFO1.DEF: both names", "/n/DORINFO1.DEF", dorinfo("Ann", "Smith"),
       "Ann Smith"},
      {"dorinfo3.def: no last name", "/n/dorinfo3.def",
       dorinfo("Annie", "", "\n"), "Annie"},
      {"DORINFO by its lines", "/n/info", dorinfo("Ann", "Smith"), "Ann Smith"},
      {"a name cut to 31 bytes, blanks at the cut left out", "/n/DOOR32.SYS",
       door32_sys(std::string(30, 'A') + " B" + long_name),
       std::string(30, 'A')},
      {"a long name cut to 31 bytes", "/n/DOOR.SYS", door_sys(long_name, ""),
       std::string(31, 'N')},
      {"the name's bytes as they are", "/n/DOOR32.SYS",
       door32_sys("\x8e\x1b[31m|04R\xe9mi"), "\x8e\x1b[31m|04R\xe9mi"},
      {"a NUL ends the name", "/n/DOOR32.SYS",
       door32_sys(std::string("Ann\0Smith", 9)), "Ann"},
      {"CHAIN.TXT: not read", "/n/CHAIN.TXT", "12\nAnnie\nAnn Smith\n", ""},
      {"binary junk", "/n/drop",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\n\xff\xfe\n",
                   14),
       ""},
      {"an empty file", "/n/DOOR.SYS", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(user_in_drop_file(drop_file_kind(c.path, c.text), c.text),
              c.user);
  }
}

// Each kind is told by its first lines only where no other kind starts
// so: a DORINFO whose board is named "1" is still no DOOR32.SYS.
TEST(DropFile, KindsByContentDoNotOverlap) {
  struct Case {
    const char* what;
    std::string text;
    DropFile kind;
  } cases[] = {
      {"DOOR.SYS", door_sys("Ann", ""), DropFile::door_sys},
      {"DOOR32.SYS", door32_sys("Ann"), DropFile::door32_sys},
      {"DORINFO", dorinfo("Ann", ""), DropFile::dorinfo_def},
      {"DORINFO of a board named 2", "2" + dorinfo("Ann", "").substr(10),
       DropFile::dorinfo_def},
      {"a port without its colon", "COM1\r\n", DropFile::unknown},
      {"a port without a number", "COM:\r\n", DropFile::unknown},
      {"a line type alone", "2\r\n", DropFile::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_file_kind("/n/drop", c.text), c.kind) << c.what;
  }
}

// What stands where the host's drop file should be: only a plain file of
// at most 64 KiB is read, at once, whatever else is there.
TEST(DropFile, ReadsOnlyASmallPlainFile) {
  char pattern[] = "/tmp/marl-drop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path directory = pattern;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  };
  const std::string small = door32_sys("Annie");
  write("DOOR32.SYS", small);
  write("LIMIT.SYS", std::string(kDropFileLimit, 'x'));
  write("BIG.SYS", std::string(kDropFileLimit + 1, 'x'));
  ASSERT_EQ(mkfifo((directory / "FIFO.SYS").c_str(), 0600), 0);
  std::filesystem::create_symlink(directory / "DOOR32.SYS",
                                  directory / "LINK.SYS");
  std::filesystem::create_directory(directory / "DIR.SYS");
  struct Case {
    const char* name;
    bool read;
    std::string text, reason;
  } cases[] = {
      {"DOOR32.SYS", true, small, ""},
      {"LIMIT.SYS", true, std::string(kDropFileLimit, 'x'), ""},
      {"BIG.SYS", false, "", "larger than 64 KiB"},
      {"FIFO.SYS", false, "", "not a plain file"},
      {"LINK.SYS", false, "", "a link"},
      {"DIR.SYS", false, "", "not a plain file"},
      {"MISSING.SYS", false, "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "left", reason;
    EXPECT_EQ(read_drop_file((directory / c.name).string(), text, reason),
              c.read);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reason, c.reason);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace marl::door
