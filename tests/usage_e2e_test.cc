// `marl --help`, `-h`, `/?` and `--version` as a sysop types them: the text
// on standard output with LF line ends, exit status 0, and no door counted
// (no register made). A command line that is wrong (no door's name, an
// unknown option, an option with more words) gets the usage line on
// standard error and exit status 2, and counts nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

const std::string kUsage =
    "Usage: marl DOORNAME    count one use of the door in game.dat\n"
    "       marl COMPILE     write the bulletins named by marl.cfg\n"
    "       marl DELETE      remove a door from game.dat (asks its name)\n"
    "       marl --list      show the doors and counts in the bulletin's "
    "order\n"
    "       marl --json      the same as one JSON document\n"
    "       marl --help      show this text (also -h and /?)\n"
    "       marl --version   show the version\n"
    "       marl -C DIR ...  any of these in DIR\n"
    "\n"
    "--list and --json are for people and scripts, not door scripts: they\n"
    "read game.dat and change nothing.\n"
    "\n"
    "marl works in the current directory, or in DIR. The door's name is the\n"
    "whole argument text, in upper case; after \"--\" it may start with "
    "\"-\".\n"
    "Any other argument that starts with \"-\", or no door's name at all, "
    "is\n"
    "a usage error: nothing is counted.\n"
    "\n"
    "See marl(1) for the exit statuses, the files, the error messages and\n"
    "examples.\n";

// The one line a wrong command line gets on standard error.
const std::string kUsageLine =
    "usage: marl [-C DIR] DOORNAME|COMPILE|DELETE|--list|--json|--help|"
    "--version\n";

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
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"--HELP"}, {"--Help"},   {"-h"},
      {"-H"},     {"/?"},     {"  --help"}, {"", "-h"}};
  for (const auto& arguments : asks) {
    SCOPED_TRACE(arguments.back());
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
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

// Every line of the help text fits an 80-column terminal, and the usage
// line is the one a wrong command line gets.
TEST_F(Usage, TextsFitTheTerminal) {
  std::size_t at = 0;
  while (at < kUsage.size()) {
    std::size_t end = kUsage.find('\n', at);
    EXPECT_LE(end - at, 79u) << kUsage.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_LE(kUsageLine.size() - 1, 79u);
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

// A wrong command line: the usage line on standard error, exit status 2,
// and nothing else happens: no count, no file made or changed, nothing on
// standard output (the screen), no directory entered.
TEST_F(Usage, WrongCommandLinesCountNothing) {
  const std::vector<std::vector<std::string>> wrong = {
      // No door's name at all.
      {},
      {""},
      {"   "},
      {"", ""},
      {"--"},
      {"--", ""},
      {"-C", "."},
      {"-C", ".", "--"},
      // Unknown options, in any case, also after blanks.
      {"--lsit"},
      {"-x"},
      {"-X"},
      {"-"},
      {"-c", "."},
      {"-help"},
      {"--helpme"},
      {"-v"},
      {"--version2"},
      {"  --lsit"},
      {" -x", "LORD"},
      // Options with more words, or a blank after them.
      {"--list", "x"},
      {"--json", "x"},
      {"--help", "x"},
      {"--HELP", "EXTRA"},
      {"--help "},
      {"--version", "--version"},
      {"-h", "-h"},
      {"/?", "x"},
      {"x", "/?"},
      // An option after a door word or a mode word.
      {"LORD", "-x"},
      {"LORD", "--help"},
      {"TW-2002", "-"},
      {"COMPILE", "--list"},
      {"DELETE", "-x"},
      // -C DIR without its DIR, not first, or in another case.
      {"-C"},
      {"-C", ""},
      {"-C", "", "LORD"},
      {"LORD", "-C", "."},
      {"--list", "-C", "."},
      {"-C", ".", "-C"},
      {"-C.", "LORD"},
      {"-C=.", "LORD"},
      {"-C", ".", "LORD", "-x"},
  };
  mkdir(path("elsewhere").c_str(), 0755);
  for (const auto& arguments : wrong) {
    std::string shown;
    for (const std::string& argument : arguments) shown += "[" + argument + "]";
    SCOPED_TRACE(shown);
    put_file("GAME.DAT", record("LORD", kOne));
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 2");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUsageLine);
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
    EXPECT_EQ(entries(scratch()),
              (std::vector<std::string>{"GAME.DAT", "elsewhere"}));
    EXPECT_EQ(entries(path("elsewhere")), std::vector<std::string>{});
  }
  // Also with -C in front: DIR is not even entered.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-C", "elsewhere", "--lsit"},
                                             {"-C", "elsewhere", "x", "-x"},
                                             {"-C", "elsewhere"},
                                             {"-C", "missing", "-x"}}) {
    SCOPED_TRACE(arguments[2 % arguments.size()]);
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 2");
    EXPECT_EQ(result.err, kUsageLine);
    EXPECT_EQ(entries(path("elsewhere")), std::vector<std::string>{});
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
       std::vector<std::vector<std::string>>{{"-C", board, "lord"},
                                             {"-C", doors, "LORD"},
                                             {"-C", "doors/node", "-C", "..",
                                              "Lord"}}) {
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
  EXPECT_NE(json.out.find("\n  \"directory\": \"" + std::string(resolved) +
                          "\",\n"),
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
  EXPECT_EQ(help.out, kUsage);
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
    const std::vector<std::string> others[] = {
        {"COMPILE"}, {"DELETE"}, {"--list"}, {"--json"}, {"--help"},
        {"--version"}};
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
      EXPECT_EQ(result.err, std::string("marl: ") + c.directory + ": " +
                                c.reason + "\n");
    }
  }
  // A second -C that fails after a first that worked is the same.
  RunResult counted = marl({"-C", ".", "-C", "missing", "LORD"});
  EXPECT_EQ(counted.ending(), "exit 0");
  EXPECT_EQ(counted.err, "");
  RunResult listed = marl({"-C", ".", "-C", "missing", "--list"});
  EXPECT_EQ(listed.ending(), "exit 1");
  EXPECT_EQ(listed.err, "marl: missing: Path not found\n");

  EXPECT_EQ(entries(scratch()),
            (std::vector<std::string>{"a file", "closed"}));
  EXPECT_EQ(bytes_of("closed/GAME.DAT"), record("LORD", kOne));
}

}  // namespace
}  // namespace marl_e2e
