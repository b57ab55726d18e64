// `marl --help`, `-h`, `/?` and `--version` as a sysop types them: the text
// on standard output with LF line ends, exit status 0, and no door counted
// (no register made). Any other text, even one that starts like them, is
// still a door's name.
#include <unistd.h>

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
    "\n"
    "--list and --json are for people and scripts, not door scripts: they\n"
    "read game.dat and change nothing, and a failure is a line on standard\n"
    "error.\n"
    "\n"
    "marl works in the current directory. The door's name is the whole\n"
    "argument text, in upper case. See marl(1) for the exit statuses,\n"
    "the files, the error messages and examples.\n";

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

// Only the whole argument text selects a usage text; these are doors.
TEST_F(Usage, TextsThatOnlyLookLikeAskingAreDoors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;   // the argument text in the "Incrementing" line
    std::string stored;  // the record's name
  } cases[] = {
      {{"--helpme"}, "--HELPME", "--HELPME"},
      {{"--help", "extra"}, "--HELP EXTRA", "--HELP EXTRA"},
      {{"--help "}, "--HELP ", "--HELP"},
      {{"-help"}, "-HELP", "-HELP"},
      {{"/h"}, "/H", "/H"},
      {{"/?/"}, "/?/", "/?/"},
      {{"-v"}, "-V", "-V"},
      {{"--version2"}, "--VERSION2", "--VERSION2"},
      {{"\t--help"}, "\t--HELP", "\t--HELP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    unlink(path("GAME.DAT").c_str());
    RunResult result = marl(c.arguments);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "Incrementing " + c.shown + "\r\n");
    EXPECT_EQ(bytes_of("GAME.DAT"), record(c.stored, kOne));
  }
}

}  // namespace
}  // namespace marl_e2e
