// `marl --list` and `marl --json` as a sysop or a script runs them: the
// doors in the bulletin's order on standard output, nothing written, nothing
// cleared; a failure is one line on standard error and exit status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

// A register record: name blank-padded to 25 bytes, count as a double.
std::string door(const std::string& name, double count) {
  std::string bytes = name;
  bytes.resize(25, ' ');
  const uint64_t bits = std::bit_cast<uint64_t>(count);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(bits >> (8 * i));
  return bytes;
}

// Five doors: a tie at 9, a name of the full 25 bytes, a code page 437 name
// (0x90 is E acute) whose count is damaged: not a number, which the ranking
// reads back as 1 and ties with the long name.
std::string five_doors() {
  return door("LORD", 12) + door("BRE", 9) + door("TW2002", 9) +
         door("LEGEND OF THE RED DRAGON2", 1) +
         door("\x90LITE", std::numeric_limits<double>::quiet_NaN());
}

const std::string kFiveDoorsList =
    "1  12  LORD\n"
    "2   9  BRE\n"
    "2   9  TW2002\n"
    "4   1  LEGEND OF THE RED DRAGON2\n"
    "4   1  \xc3\x89LITE\n";

const std::string kFiveDoorsJson =
    "{\"doors\": [\n"
    "  {\"rank\": 1, \"name\": \"LORD\", \"count\": 12},\n"
    "  {\"rank\": 2, \"name\": \"BRE\", \"count\": 9},\n"
    "  {\"rank\": 2, \"name\": \"TW2002\", \"count\": 9},\n"
    "  {\"rank\": 4, \"name\": \"LEGEND OF THE RED DRAGON2\", \"count\": 1},\n"
    "  {\"rank\": 4, \"name\": \"\xc3\x89LITE\", \"count\": 1}\n"
    "]}\n";

class List : public MarlTest {
 protected:
  // The names of the rows of the plain bulletin that COMPILE writes now,
  // blanks after them removed.
  std::vector<std::string> bulletin_rows() {
    put_file("marl.cfg", "BULL\r\n");
    RunResult compiled = marl({"COMPILE"});
    EXPECT_EQ(compiled.ending(), "exit 0");
    std::vector<std::string> rows;
    const std::string bulletin = bytes_of("BULL.ASC");
    std::size_t at = 0;
    for (int line = 0; at < bulletin.size(); ++line) {
      std::size_t end = bulletin.find("\r\n", at);
      std::string text = bulletin.substr(at, end - at);
      at = end + 2;
      if (line < 7) continue;   // the headings
      if (text.empty()) break;  // the footer
      std::string name = text.substr(0, 25);
      name.erase(name.find_last_not_of(' ') + 1);
      rows.push_back(name);
    }
    return rows;
  }
};

// The last column of each --list line.
std::vector<std::string> listed_names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    std::string line = list.substr(at, end - at);
    std::size_t count_end = line.find_first_not_of(' ');
    count_end = line.find(
        "  ", line.find_first_not_of(' ', line.find("  ", count_end)));
    names.push_back(line.substr(count_end + 2));
    at = end + 1;
  }
  return names;
}

TEST_F(List, FiveDoorsAsTextAndAsJson) {
  put_file("GAME.DAT", five_doors());
  const struct {
    const char* option;
    const std::string& expected;
  } forms[] = {{"--list", kFiveDoorsList},
               {"--json", kFiveDoorsJson},
               {"--LIST", kFiveDoorsList},
               {"  --Json", kFiveDoorsJson}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.option);
    RunResult result = marl({form.option});
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, form.expected);
    EXPECT_EQ(result.err, "");
    // Nothing written, the register untouched.
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
    EXPECT_EQ(bytes_of("GAME.DAT"), five_doors());
  }
}

TEST_F(List, JsonReadsBackThroughAParser) {
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  put_file("GAME.DAT", five_doors() + door("HALF", 0.1 + 0.2) +
                           door("SAY \"HI\" \\O/", 7) +
                           door("BIG", 12345678901234567.0));
  RunResult listed = marl({"--json"});
  ASSERT_EQ(listed.ending(), "exit 0");
  Command parse;
  parse.program = python;
  parse.arguments = {
      "-c",
      "import json, sys\n"
      "doors = json.load(sys.stdin)['doors']\n"
      "for d in doors: print(d['rank'], repr(d['count']), d['name'])\n"};
  parse.directory = scratch();
  parse.set_environment = {{"PYTHONIOENCODING", "utf-8"}};
  parse.standard_input = listed.out;
  RunResult parsed = run_program(parse);
  EXPECT_EQ(parsed.ending(), "exit 0") << parsed.err;
  // Counts are those the ranking reads back from their text form: 0.1 + 0.2
  // is written " .3", 12345678901234567 " 1.234567890123457D+16"; each
  // comes through the parser as that same double.
  EXPECT_EQ(parsed.out,
            "1 12345678901234570 BIG\n"
            "2 12 LORD\n"
            "3 9 TW2002\n"
            "3 9 BRE\n"
            "5 7 SAY \"HI\" \\O/\n"
            "6 1 LEGEND OF THE RED DRAGON2\n"
            "6 1 \xc3\x89LITE\n"
            "8 0.3 HALF\n");
}

// The rows come in the bulletin's order, equal counts included, on
// registers where the ranking's pivot draws decide that order.
TEST_F(List, RowsInTheBulletinsOrder) {
  std::string many_equal;
  for (int i = 0; i < 60; ++i) {
    many_equal += door("DOOR" + std::to_string(i), 1 + i % 4);
  }
  std::string rounding;
  for (int i = 0; i < 12; ++i) {
    rounding += door("R" + std::to_string(i),
                     i % 2 ? 12345678901234567.0 + i : 1.0 / (i + 1));
  }
  std::string damaged = many_equal.substr(0, 33 * 20);
  damaged += door("NAN", std::numeric_limits<double>::quiet_NaN());
  damaged += door("INF", std::numeric_limits<double>::infinity());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"many equal counts", many_equal},
               {"counts whose text rounds", rounding},
               {"counts that are not numbers", damaged},
               {"five doors", five_doors()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", c.bytes);
    RunResult listed = marl({"--list"});
    ASSERT_EQ(listed.ending(), "exit 0");
    std::vector<std::string> names = listed_names(listed.out);
    std::vector<std::string> rows = bulletin_rows();
    if (std::string(c.what) == "five doors") {
      rows.back() = "\xc3\x89LITE";  // the bulletin keeps code page 437
    }
    EXPECT_EQ(names, rows);
  }
}

TEST_F(List, MissingRegisterIsAnEmptyList) {
  RunResult listed = marl({"--list"});
  EXPECT_EQ(listed.ending(), "exit 0");
  EXPECT_EQ(listed.out, "");
  RunResult json = marl({"--json"});
  EXPECT_EQ(json.ending(), "exit 0");
  EXPECT_EQ(json.out, "{\"doors\": []}\n");
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
}

TEST_F(List, RegisterThatCannotBeRead) {
  const std::string refused = "marl: GAME.DAT: Path/File access error\n";
  struct Case {
    const char* what;
    bool as_nobody;
  } cases[] = {{"a directory", false}, {"a FIFO", false}, {"no access", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !nobody_available()) continue;
    const std::string name = path("GAME.DAT");
    if (std::string(c.what) == "a directory") {
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    } else if (std::string(c.what) == "a FIFO") {
      ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    } else {
      put_file("GAME.DAT", five_doors());
      ASSERT_EQ(chmod(name.c_str(), 0), 0);
    }
    for (const char* option : {"--list", "--json"}) {
      // A FIFO with nobody at its other end must not hold the run.
      Command command = marl_command({option});
      command.timeout_milliseconds = 10000;
      command.as_nobody = c.as_nobody;
      RunResult result = run_program(command);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.ending(), "exit 1");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, refused);
    }
    rmdir(name.c_str());
    unlink(name.c_str());
  }
}

// Standard output closed, full, or a pipe nobody reads: the list could not
// be delivered, so the run says so and fails.
TEST_F(List, OutputThatCannotBeWritten) {
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  put_file("GAME.DAT", five_doors());
  struct Case {
    const char* what;
    const char* output;  // Python: the child's stdout
    const char* reason;
  } cases[] = {
      {"closed", "None; os.close(1)", "Bad file descriptor"},
      {"full", "open('/dev/full', 'wb')", "No space left on device"},
      {"broken pipe", "os.pipe(); os.close(out[0]); out = out[1]",
       "Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* option : {"--list", "--json"}) {
      Command command;
      command.program = python;
      // SIGPIPE as a board's shell would leave it: not ignored.
      command.arguments = {
          "-c",
          std::string("import os, subprocess, sys\n"
                      "out = ") +
              c.output +
              "\n"
              "r = subprocess.run([sys.argv[1], sys.argv[2]], stdout=out,\n"
              "    stderr=subprocess.PIPE, restore_signals=True)\n"
              "os.write(2, b'%d ' % r.returncode + r.stderr)\n",
          MARL_BINARY, option};
      command.directory = scratch();
      RunResult result = run_program(command);
      EXPECT_EQ(result.err,
                std::string("1 marl: standard output: ") + c.reason + "\n");
    }
  }
}

}  // namespace
}  // namespace marl_e2e
