// `marl --help`, `-h`, `/?` and `--version` as a sysop types them: the text
// on standard output with LF line ends, exit status 0, and no door counted
// (no register made). A command line that is wrong (no door's name, an
// unknown option, an option with more words, COMPILE with more words) gets
// two lines on standard error, what is wrong and "Try 'marl --help' for more
// information.", exit status 2, and counts nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

// The two lines a wrong command line gets on standard error.
std::string usage_error(const std::string& complaint) {
  return "marl: " + complaint + "\nTry 'marl --help' for more information.\n";
}

// "marl 1.0.0": the project's version, three numbers.
bool is_version_line(const std::string& out) {
  if (!out.starts_with("marl ") || !out.ends_with("\n")) return false;
  std::string version = out.substr(5, out.size() - 6);
  int numbers = 0;
  bool digit_before = false;
  for (char c : version) {
    if (c >= '0' && c <= '9') {
      if (!digit_before) ++numbers;
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return numbers == 3 && digit_before;
}

using Usage = MarlTest;

TEST_F(Usage, HelpTextsPrintTheUsageAndCountNothing) {
  const std::string help = marl({"--help"}).out;
  EXPECT_TRUE(help.starts_with("Usage: marl DOORNAME ")) << help;
  EXPECT_EQ(help.find('\r'), std::string::npos);
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"--HELP"}, {"--Help"},   {"-h"},
      {"-H"},     {"/?"},     {"  --help"}, {"", "-h"}};
  for (const auto& arguments : asks) {
    SCOPED_TRACE(arguments.back());
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, help);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
  }
}

// Every command line the help text shows ("marl DELETE DOORNAME") is one
// that marl takes: run with a door's name and a directory put in, none is a
// usage error.
TEST_F(Usage, HelpShowsOnlyCommandLinesThatWork) {
  const std::string help = marl({"--help"}).out;
  std::vector<std::vector<std::string>> shown;
  std::size_t at = 0;
  while (at < help.size()) {
    std::size_t end = help.find('\n', at);
    std::string line = help.substr(at, end - at);
    at = end + 1;
    const std::size_t start = line.find("marl ");
    if (!(line.starts_with("Usage: marl ") ||
          line.starts_with("       marl "))) {
      continue;
    }
    // The command line ends at two blanks; the words after it explain it.
    std::string words =
        line.substr(start + 5, line.find("  ", start) - start - 5);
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
    shown.push_back(arguments);
  }
  EXPECT_GE(shown.size(), 9u) << help;
  put_file("marl.cfg", "BULL\r\n");
  for (const auto& arguments : shown) {
    std::string text;
    for (const std::string& argument : arguments) text += argument + " ";
    SCOPED_TRACE(text);
    Command command = marl_command(arguments);
    command.standard_input = "q\r";
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0") << result.err;
  }
}

TEST_F(Usage, VersionTextPrintsTheVersionAndCountsNothing) {
  for (const std::string ask : {"--version", "--VERSION", "--Version"}) {
    SCOPED_TRACE(ask);
    RunResult result = marl({ask});
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_TRUE(is_version_line(result.out)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
  }
}

// Every line of the help text fits an 80-column terminal.
TEST_F(Usage, TextsFitTheTerminal) {
  const std::string help = marl({"--help"}).out;
  std::size_t at = 0;
  while (at < help.size()) {
    std::size_t end = help.find('\n', at);
    EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
    at = end + 1;
  }
}

// Texts that do not start with "-" (after their blanks) are doors, also
// when they start like asking for help in another way. Names with blanks
// and with "-" inside count as ever; after "--" a name may start with "-",
// and a mode word after "--" is still the mode word.
TEST_F(Usage, TextsThatOnlyLookLikeAskingAreDoors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;   // the argument text in the "Incrementing" line
    std::string stored;  // the record's name
  } cases[] = {
      {{"/h"}, "/H", "/H"},
      {{"/?/"}, "/?/", "/?/"},
      {{"\t--help"}, "\t--HELP", "\t--HELP"},
      {{"TW-2002"}, "TW-2002", "TW-2002"},
      {{"LEGEND", "OF", "THE", "RED", "DRAGON"},
       "LEGEND OF THE RED DRAGON",
       "LEGEND OF THE RED DRAGON"},
      {{"--", "-X"}, "-X", "-X"},
      {{"--", "--help"}, "--HELP", "--HELP"},
      {{"--", "--lsit", "-x"}, "--LSIT -X", "--LSIT -X"},
      {{"--", "--"}, "--", "--"},
      {{"LORD", "--", "-x"}, "LORD -X", "LORD -X"},
      {{"-C", ".", "--", "-C"}, "-C", "-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    unlink(path("GAME.DAT").c_str());
    RunResult result = marl(c.arguments);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "Incrementing " + c.shown + "\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytes_of("GAME.DAT"), record(c.stored, kOne));
  }
  put_file("MARL.CFG", "BULL\r\n");
  unlink(path("GAME.DAT").c_str());
  put_file("GAME.DAT", record("LORD", kOne));
  RunResult compiled = marl({"--", "compile"});
  EXPECT_EQ(compiled.ending(), "exit 0");
  EXPECT_EQ(compiled.out, "Compiling Bulletin Listing.......\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  EXPECT_TRUE(exists(path("BULL.ASC")));
}

// A wrong command line: what is wrong and where to look on standard error,
// as the GNU tools say it, exit status 2, and nothing else happens: no
// count, no file made or changed, nothing on standard output (the screen),
// no directory entered. One line of each kind of complaint; every wording
// is held by the entry's own test (ReadCommandLine.WrongOnesSayWhatIsWrong).
TEST_F(Usage, WrongCommandLinesCountNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  } wrong[] = {
      {{}, "missing operand"},
      {{"   "}, "empty door name"},
      {{"--lsit"}, "unrecognized option '--lsit'"},
      {{"-x"}, "invalid option -- 'x'"},
      // A terminal's control bytes reach standard error written out.
      {{"--l\x1b[2J"}, "unrecognized option '--l\\x1B[2J'"},
      {{"--list", "x"}, "extra operand 'x'"},
      {{"COMPILE", "NOW"}, "extra operand 'NOW'"},
      {{"LORD", "-x"}, "invalid option -- 'x'"},
      {{"-C"}, "option requires an argument -- 'C'"},
      {{"-C", ""}, "invalid argument '' for '-C'"},
      {{"LORD", "-C", "."}, "option '-C' must come first"},
  };
  mkdir(path("elsewhere").c_str(), 0755);
  for (const Case& c : wrong) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += "[" + argument + "]";
    }
    SCOPED_TRACE(shown);
    put_file("GAME.DAT", record("LORD", kOne));
    RunResult result = marl(c.arguments);
    EXPECT_EQ(result.ending(), "exit 2");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, usage_error(c.complaint));
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
    EXPECT_EQ(entries(scratch()),
              (std::vector<std::string>{"GAME.DAT", "elsewhere"}));
    EXPECT_EQ(entries(path("elsewhere")), std::vector<std::string>{});
  }
  // Also with -C in front: DIR is not even entered.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {"-C", "elsewhere", "--lsit"},
           {"-C", "elsewhere", "x", "-x"},
           {"-C", "elsewhere"},
           {"-C", "elsewhere", "compile", "x"},
           {"-C", "missing", "-x"}}) {
    SCOPED_TRACE(arguments[2 % arguments.size()]);
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 2");
    EXPECT_TRUE(
        result.err.ends_with("\nTry 'marl --help' for more information.\n"))
        << result.err;
    EXPECT_EQ(entries(path("elsewhere")), std::vector<std::string>{});
  }
}

// One table of command lines a sysop types, in a board with a register of
// LORD and BRE and a marl.cfg: what each does, its exit status, standard
// output (the screen, redirected) and standard error, and the register
// after it.
TEST_F(Usage, CommandLinesAndWhatTheyDo) {
  const std::string board = record("LORD", kTwo) + record("BRE", kOne);
  const std::string try_help = "Try 'marl --help' for more information.\n";
  const std::string listings =
      "There are Currently  2 Door Listings.\r\n\r\n\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string ending;
    std::string out;  // "<help>": the help text
    std::string err;
    std::string after;  // the register after the run
  } cases[] = {
      {{"lord"},
       "exit 0",
       "Incrementing LORD\r\nIncrementing LORD\r\n",
       "",
       record("LORD", kThree) + record("BRE", kOne)},
      {{"Trade", "Wars"},
       "exit 0",
       "Incrementing TRADE WARS\r\n",
       "",
       board + record("TRADE WARS", kOne)},
      {{"compile"},
       "exit 0",
       "Compiling Bulletin Listing.......\r\n",
       "",
       board},
      {{"COMPILE", "now"},
       "exit 2",
       "",
       "marl: extra operand 'now'\n" + try_help,
       board},
      {{"DELETE", "bre"},
       "exit 0",
       listings + "bre Has Been Deleted.\r\n",
       "",
       record("LORD", kTwo)},
      {{"delete", "tw2002"},
       "exit 1",
       listings + "tw2002 Was Not Found.\r\n",
       "marl: GAME.DAT: door 'tw2002' not found\n",
       board},
      {{"DELETE", "-x"},
       "exit 2",
       "",
       "marl: invalid option -- 'x'\n" + try_help,
       board},
      {{"--list"}, "exit 0", "1  2  LORD\n2  1  BRE\n", "", board},
      {{"--list", "x"},
       "exit 2",
       "",
       "marl: extra operand 'x'\n" + try_help,
       board},
      {{"--lsit"},
       "exit 2",
       "",
       "marl: unrecognized option '--lsit'\n" + try_help,
       board},
      {{"-h"}, "exit 0", "<help>", "", board},
      {{"--", "-h"},
       "exit 0",
       "Incrementing -H\r\n",
       "",
       board + record("-H", kOne)},
      {{"-C"},
       "exit 2",
       "",
       "marl: option requires an argument -- 'C'\n" + try_help,
       board},
      {{}, "exit 2", "", "marl: missing operand\n" + try_help, board},
  };
  const std::string help = marl({"--help"}).out;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += "[" + argument + "]";
    }
    SCOPED_TRACE(shown);
    put_file("GAME.DAT", board);
    put_file("marl.cfg", "BULL\r\n");
    RunResult result = marl(c.arguments);
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_EQ(result.out, c.out == "<help>" ? help : c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(bytes_of("GAME.DAT"), c.after);
  }
}

// marl -C DIR: every mode and option runs in DIR, as if started there;
// the directory marl was started in is left alone.
using DirectoryOption = MarlTest;

TEST_F(DirectoryOption, EveryModeRunsInDir) {
  ASSERT_EQ(mkdir(path("doors").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("doors/node").c_str(), 0755), 0);
  const std::string board = path("doors");
  const std::string doors = "doors";

  // A count, with DIR absolute and relative; -C given twice goes on from
  // the first directory, as cd does. The first makes the register, the
  // others find the door.
  std::string shown = "Incrementing LORD\r\n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {"-C", board, "lord"},
           {"-C", doors, "LORD"},
           {"-C", "doors/node", "-C", "..", "Lord"}}) {
    RunResult counted = marl(arguments);
    EXPECT_EQ(counted.ending(), "exit 0");
    EXPECT_EQ(counted.out, shown);
    EXPECT_EQ(counted.err, "");
    shown = "Incrementing LORD\r\nIncrementing LORD\r\n";
  }
  EXPECT_EQ(bytes_of("doors/GAME.DAT"), record("LORD", kThree));
  EXPECT_EQ(marl({"-C", doors, "bre"}).ending(), "exit 0");

  RunResult listed = marl({"-C", doors, "--list"});
  EXPECT_EQ(listed.ending(), "exit 0");
  EXPECT_EQ(listed.out, "1  3  LORD\n2  1  BRE\n");
  RunResult json = marl({"-C", board, "--JSON"});
  EXPECT_EQ(json.ending(), "exit 0");
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(board.c_str(), resolved), nullptr);
  EXPECT_NE(
      json.out.find("\n  \"directory\": \"" + std::string(resolved) + "\",\n"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\n  \"total\": 4,\n"), std::string::npos)
      << json.out;

  put_file("doors/marl.cfg", "BULL\r\n");
  RunResult compiled = marl({"-C", doors, "compile"});
  EXPECT_EQ(compiled.ending(), "exit 0");
  EXPECT_EQ(compiled.out, "Compiling Bulletin Listing.......\r\n");
  EXPECT_TRUE(exists(path("doors/BULL.ANS")));
  EXPECT_TRUE(exists(path("doors/BULL.ASC")));

  Command removal = marl_command({"-C", doors, "DELETE"});
  removal.standard_input = "bre\r";
  RunResult removed = run_program(removal);
  EXPECT_EQ(removed.ending(), "exit 0");
  EXPECT_NE(removed.out.find("bre Has Been Deleted."), std::string::npos)
      << removed.out;
  EXPECT_EQ(bytes_of("doors/GAME.DAT"), record("LORD", kThree));

  RunResult help = marl({"-C", doors, "--help"});
  EXPECT_EQ(help.ending(), "exit 0");
  EXPECT_EQ(help.out, marl({"--help"}).out);
  RunResult version = marl({"-C", doors, "--version"});
  EXPECT_EQ(version.ending(), "exit 0");
  EXPECT_TRUE(is_version_line(version.out)) << version.out;

  // Nothing was made where marl was started.
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"doors"});
}

// A DIR that cannot be entered: a count is dropped without a word (the door
// starts as usual), every other run says why in one line and fails.
TEST_F(DirectoryOption, DirThatCannotBeEntered) {
  put_file("a file", "");
  ASSERT_EQ(mkdir(path("closed").c_str(), 0700), 0);
  put_file("closed/GAME.DAT", record("LORD", kOne));
  struct Case {
    const char* directory;
    const char* reason;
    bool as_nobody;
  } cases[] = {
      {"missing", "Path not found", false},
      {"missing/deeper", "Path not found", false},
      {"a file", "Path not found", false},
      {"closed", "Path/File access error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    if (c.as_nobody && !nobody_available()) continue;
    const std::vector<std::string> modes[] = {
        {"LORD"}, {"-C", ".", "LORD"}, {"TRADE", "WARS"}};
    for (const std::vector<std::string>& mode : modes) {
      std::vector<std::string> arguments = {"-C", c.directory};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      Command command = marl_command(arguments);
      command.as_nobody = c.as_nobody;
      RunResult counted = run_program(command);
      EXPECT_EQ(counted.ending(), "exit 0");
      EXPECT_EQ(counted.out, "");
      EXPECT_EQ(counted.err, "");
    }
    const std::vector<std::string> others[] = {{"COMPILE"}, {"DELETE"},
                                               {"--list"},  {"--json"},
                                               {"--help"},  {"--version"}};
    for (const std::vector<std::string>& mode : others) {
      SCOPED_TRACE(mode[0]);
      std::vector<std::string> arguments = {"-C", c.directory};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      Command command = marl_command(arguments);
      command.as_nobody = c.as_nobody;
      command.standard_input = "lord\r";
      RunResult result = run_program(command);
      EXPECT_EQ(result.ending(), "exit 1");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err,
                std::string("marl: ") + c.directory + ": " + c.reason + "\n");
    }
  }
  // A second -C that fails after a first that worked is the same.
  RunResult counted = marl({"-C", ".", "-C", "missing", "LORD"});
  EXPECT_EQ(counted.ending(), "exit 0");
  EXPECT_EQ(counted.err, "");
  RunResult listed = marl({"-C", ".", "-C", "missing", "--list"});
  EXPECT_EQ(listed.ending(), "exit 1");
  EXPECT_EQ(listed.err, "marl: missing: Path not found\n");

  EXPECT_EQ(entries(scratch()), (std::vector<std::string>{"a file", "closed"}));
  EXPECT_EQ(bytes_of("closed/GAME.DAT"), record("LORD", kOne));
}

}  // namespace
}  // namespace marl_e2e
