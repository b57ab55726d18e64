// `marl --list` and `marl --json` as a sysop or a script runs them: the
// doors in the bulletin's order on standard output, nothing written, nothing
// cleared; a failure is one line on standard error and exit status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// What a test puts for the "generated" time once it has checked it.
const std::string kGenerated = "\"generated\": \"<the run's time>\"";

// The --json document of the directory: its absolute path, the total of
// the counts, the doors.
std::string json_document(const std::string& directory,
                          const std::string& total, const std::string& doors) {
  return "{\n"
         "  \"format\": 1,\n"
         "  " +
         kGenerated +
         ",\n"
         "  \"directory\": \"" +
         directory +
         "\",\n"
         "  \"total\": " +
         total + ",\n" + "  \"doors\": " + doors + "\n}\n";
}

const std::string kFiveDoorsJsonDoors =
    "[\n"
    "    {\"rank\": 1, \"name\": \"LORD\", \"count\": 12},\n"
    "    {\"rank\": 2, \"name\": \"BRE\", \"count\": 9},\n"
    "    {\"rank\": 2, \"name\": \"TW2002\", \"count\": 9},\n"
    "    {\"rank\": 4, \"name\": \"LEGEND OF THE RED DRAGON2\", \"count\": "
    "1},\n"
    "    {\"rank\": 4, \"name\": \"\xc3\x89LITE\", \"count\": 1}\n"
    "  ]";

// Where a run's directory is, as the system spells it (links resolved).
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The time "generated" stands for: "YYYY-MM-DDTHH:MM:SSZ", UTC; -1 when it
// is not in that form.
time_t rfc3339_utc_time(const std::string& text) {
  if (text.size() != 20) return -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char expected = std::string("0000-00-00T00:00:00Z")[i];
    if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != expected) {
      return -1;
    }
  }
  std::tm parts{};
  parts.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  parts.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  parts.tm_mday = std::stoi(text.substr(8, 2));
  parts.tm_hour = std::stoi(text.substr(11, 2));
  parts.tm_min = std::stoi(text.substr(14, 2));
  parts.tm_sec = std::stoi(text.substr(17, 2));
  if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
    return -1;
  }
  return timegm(&parts);
}

class List : public MarlTest {
 protected:
  // marl with these arguments, printing a --json document: its "generated"
  // time is checked (UTC, RFC 3339, within the run) and then put as
  // kGenerated, so that the rest compares byte for byte.
  RunResult json_run(const std::vector<std::string>& arguments) {
    const time_t before = time(nullptr);
    RunResult result = marl(arguments);
    const time_t after = time(nullptr);
    const std::string key = "\n  \"generated\": \"";
    const std::size_t at = result.out.find(key);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no generated time: " << result.out;
      return result;
    }
    const std::size_t start = at + key.size();
    const std::size_t end = result.out.find('"', start);
    const std::string generated = result.out.substr(start, end - start);
    const time_t when = rfc3339_utc_time(generated);
    EXPECT_NE(when, -1) << generated;
    EXPECT_LE(before, when) << generated;
    EXPECT_LE(when, after) << generated;
    result.out.replace(at + 3, end + 1 - (at + 3), kGenerated);
    return result;
  }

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
  const std::string json =
      json_document(real_path(scratch()), "32", kFiveDoorsJsonDoors);
  const struct {
    const char* option;
    const std::string& expected;
  } forms[] = {{"--list", kFiveDoorsList},
               {"--json", json},
               {"--LIST", kFiveDoorsList},
               {"  --Json", json}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.option);
    RunResult result =
        form.expected == json ? json_run({form.option}) : marl({form.option});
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
      "import datetime, json, sys\n"
      "document = json.load(sys.stdin)\n"
      "doors = document['doors']\n"
      "for d in doors: print(d['rank'], repr(d['count']), d['name'])\n"
      "print(sorted(document))\n"
      "print(document['format'], document['directory'] == sys.argv[1])\n"
      "print(repr(document['total']), document['total'] == sum(\n"
      "    d['count'] for d in doors))\n"
      "datetime.datetime.strptime(document['generated'],\n"
      "                           '%Y-%m-%dT%H:%M:%SZ')\n",
      real_path(scratch())};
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
            "8 0.3 HALF\n"
            "['directory', 'doors', 'format', 'generated', 'total']\n"
            "1 True\n"
            "12345678901234608 True\n");
}

// The directory's path as any bytes a sysop may have given it: the JSON
// string reads back through a parser as those bytes in UTF-8, a byte that
// is no part of UTF-8 as U+FFFD.
TEST_F(List, JsonDirectoryOfAnyBytes) {
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string odd = "caf\xc3\xa9 \"q\" \\ \x01 \xe9 tab\tend";
  ASSERT_EQ(mkdir(path(odd).c_str(), 0755), 0);
  put_file(odd + "/GAME.DAT", door("LORD", 3));
  RunResult listed = json_run({"-C", odd, "--json"});
  ASSERT_EQ(listed.ending(), "exit 0");
  EXPECT_EQ(listed.out, json_document(real_path(scratch()) +
                                          "/caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001 "
                                          "\xef\xbf\xbd tab\\u0009end",
                                      "3",
                                      "[\n"
                                      "    {\"rank\": 1, \"name\": \"LORD\", "
                                      "\"count\": 3}\n"
                                      "  ]"));
  Command parse;
  parse.program = python;
  parse.arguments = {"-c",
                     "import json, sys\n"
                     "print(ascii(json.load(sys.stdin)['directory']"
                     ".split('/')[-1]))\n"};
  parse.directory = scratch();
  parse.standard_input = listed.out;
  RunResult parsed = run_program(parse);
  EXPECT_EQ(parsed.ending(), "exit 0") << parsed.err;
  EXPECT_EQ(parsed.out, "'caf\\xe9 \"q\" \\\\ \\x01 \\ufffd tab\\tend'\n");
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
  std::string not_above_zero;
  for (int i = 0; i < 30; ++i) {
    not_above_zero += door("Z" + std::to_string(i), i % 3 - 1.0);
  }
  not_above_zero += door("MINF", -std::numeric_limits<double>::infinity());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"many equal counts", many_equal},
               {"counts whose text rounds", rounding},
               {"counts that are not numbers", damaged},
               {"counts of 0 and below", not_above_zero},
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

// Counts of 0 or less, and not-a-numbers that read back as -1: every door
// is listed under its own name, and the export's extra line (" 0", count
// 0) never is, wherever its count ranks it.
TEST_F(List, CountsOfZeroOrLessAreListedUnderTheirNames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    std::string bytes;
    const char* list;
    const char* total;
    const char* json_doors;
  } cases[] = {
      {"one door counted 0", door("LORD", 0), "1  0  LORD\n", "0",
       "    {\"rank\": 1, \"name\": \"LORD\", \"count\": 0}\n"},
      {"one door below 0", door("LORD", -2), "1  -2  LORD\n", "-2",
       "    {\"rank\": 1, \"name\": \"LORD\", \"count\": -2}\n"},
      {"every door below 0",
       door("LORD", -2) + door("MINUS", -3) + door("NAN", -nan),
       "1  -1  NAN\n"
       "2  -2  LORD\n"
       "3  -3  MINUS\n",
       "-6",
       "    {\"rank\": 1, \"name\": \"NAN\", \"count\": -1},\n"
       "    {\"rank\": 2, \"name\": \"LORD\", \"count\": -2},\n"
       "    {\"rank\": 3, \"name\": \"MINUS\", \"count\": -3}\n"},
      {"above, 0, below and not-a-numbers",
       door("LORD", 5) + door("ZERO", 0) + door("MINUS", -3) +
           door("NAN", -nan) + door("QNAN", nan),
       "1   5  LORD\n"
       "2   1  QNAN\n"
       "3   0  ZERO\n"
       "4  -1  NAN\n"
       "5  -3  MINUS\n",
       "2",
       "    {\"rank\": 1, \"name\": \"LORD\", \"count\": 5},\n"
       "    {\"rank\": 2, \"name\": \"QNAN\", \"count\": 1},\n"
       "    {\"rank\": 3, \"name\": \"ZERO\", \"count\": 0},\n"
       "    {\"rank\": 4, \"name\": \"NAN\", \"count\": -1},\n"
       "    {\"rank\": 5, \"name\": \"MINUS\", \"count\": -3}\n"},
      {"fractions below 0", door("HALF", -0.5) + door("LORD", 1),
       "1    1  LORD\n"
       "2  -.5  HALF\n",
       "0.5",
       "    {\"rank\": 1, \"name\": \"LORD\", \"count\": 1},\n"
       "    {\"rank\": 2, \"name\": \"HALF\", \"count\": -0.5}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", c.bytes);
    RunResult listed = marl({"--list"});
    EXPECT_EQ(listed.ending(), "exit 0");
    EXPECT_EQ(listed.out, c.list);
    EXPECT_EQ(listed_names(listed.out), bulletin_rows());
    unlink(path("BULL.ANS").c_str());
    unlink(path("BULL.ASC").c_str());
    RunResult json = json_run({"--json"});
    EXPECT_EQ(json.ending(), "exit 0");
    EXPECT_EQ(json.out,
              json_document(real_path(scratch()), c.total,
                            std::string("[\n") + c.json_doors + "  ]"));
  }
}

// No register: the list is empty, and standard error says why, naming the
// directory, so that a sysop in the wrong one sees it. An empty register is
// a register: no such line.
TEST_F(List, MissingRegisterIsAnEmptyList) {
  const std::string why =
      "marl: GAME.DAT: no register here (nothing "
      "counted yet in " +
      real_path(scratch()) + ")\n";
  RunResult listed = marl({"--list"});
  EXPECT_EQ(listed.ending(), "exit 0");
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, why);
  RunResult json = json_run({"--json"});
  EXPECT_EQ(json.ending(), "exit 0");
  EXPECT_EQ(json.out, json_document(real_path(scratch()), "0", "[]"));
  EXPECT_EQ(json.err, why);
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
  // From another directory too, with -C, and in a directory of any bytes.
  ASSERT_EQ(mkdir(path("doors\x90").c_str(), 0755), 0);
  RunResult elsewhere = marl({"-C", "doors\x90", "--list"});
  EXPECT_EQ(elsewhere.ending(), "exit 0");
  EXPECT_EQ(elsewhere.err,
            "marl: GAME.DAT: no register here (nothing "
            "counted yet in " +
                real_path(scratch()) + "/doors\\x90)\n");
  put_file("GAME.DAT", "");
  for (const char* form : {"--list", "--json"}) {
    RunResult empty = marl({form});
    EXPECT_EQ(empty.ending(), "exit 0");
    EXPECT_EQ(empty.err, "") << form;
  }
}

// A directory removed under the run has no path to tell: --json fails as
// it does for a register it cannot read, --list does not need one.
TEST_F(List, JsonWhereTheDirectoryIsGone) {
  const std::string shell = find_program("sh");
  if (shell.empty()) GTEST_SKIP() << "no sh";
  Command command;
  command.program = shell;
  command.arguments = {
      "-c", std::string("mkdir gone && cd gone && rmdir ../gone && ") +
                MARL_BINARY + " --json; echo \"json $?\"; " + MARL_BINARY +
                " --list; echo \"list $?\""};
  command.directory = scratch();
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "json 1\nlist 0\n");
  EXPECT_EQ(result.err,
            "marl: .: Path not found\n"
            "marl: GAME.DAT: no register here (nothing counted yet)\n");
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

// Standard output closed, full, or a pipe nobody reads: the list (or the
// help, or the version) could not be delivered, so the run says so and
// fails.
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
    for (const char* option : {"--list", "--json", "--help", "--version"}) {
      SCOPED_TRACE(option);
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
