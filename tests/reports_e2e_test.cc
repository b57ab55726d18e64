// marl.ini and what it turns on, as a sysop meets them: COMPILE's window
// reports beside the classic bulletins (which stay byte for byte as they
// were), --list and --json with a window, and --status after a COMPILE that
// ended well, failed, or was killed on the way.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

constexpr char kIni[] =
    "[reports]\n"
    "windows = 7 days, all time\n"
    "players = 2\n"
    "minimum seconds = 45\n"
    "never shown = Sysop\n"
    "[files]\n"
    "7 days = TEXT/DAYS7\n"
    "[names]\n"
    "LORD = Legend of the Red Dragon\n";

// A session of node 2.
std::string session_bytes(const std::string& door, const std::string& user,
                          int64_t start, uint32_t seconds) {
  return marl_e2e::session_bytes(door, user, start, seconds, 2);
}

std::string utc_date(int64_t at) {
  const time_t t = at;
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return text;
}

class Reports : public MarlTest {
 protected:
  // A board: two doors registered, a log of a few sessions, marl.cfg.
  void put_board() {
    put_file("GAME.DAT", record("LORD", kThree) + record("BRE", kOne) +
                             record("ZORK", kOne));
    put_file("marl.cfg", "BULL\r\n");
    mkdir(path("text").c_str(), 0755);
    now_ = time(nullptr);
    put_file("session.log",
             session_bytes("LORD", "Alice", now_ - 3600, 1500) +
                 session_bytes("LORD", "Bob", now_ - 7200, 900) +
                 session_bytes("LORD", "Sysop", now_ - 600, 3600) +
                 session_bytes("BRE", "Alice", now_ - 20 * 86400, 5400) +
                 session_bytes("LORD", "Carol", now_ - 100, 20) +
                 std::string(40, 'x'));  // a torn last record
  }
  RunResult run(std::vector<std::string> arguments) const {
    Command command = marl_command(std::move(arguments));
    command.set_environment.push_back({"TZ", "UTC"});
    return run_program(command);
  }
  int64_t now_ = 0;
};

TEST_F(Reports, CompileWritesEachWindowAndLeavesTheClassicBulletinsAsTheyWere) {
  put_board();
  ASSERT_EQ(run({"COMPILE"}).ending(), "exit 0");
  const std::string ans = bytes_of("BULL.ANS");
  const std::string asc = bytes_of("BULL.ASC");
  ASSERT_FALSE(exists(path("TEXT/DAYS7.ANS")));
  ASSERT_FALSE(exists(path("MARL.STA")));  // no marl.ini, no status

  put_file("marl.ini", kIni);
  RunResult compiled = run({"COMPILE"});
  ASSERT_EQ(compiled.ending(), "exit 0") << compiled.err;
  EXPECT_EQ(compiled.err, "");
  EXPECT_EQ(bytes_of("BULL.ANS"), ans);
  EXPECT_EQ(bytes_of("BULL.ASC"), asc);
  for (const char* name :
       {"text/DAYS7.ANS", "text/DAYS7.ASC", "ALLTIME.ANS", "ALLTIME.ASC"}) {
    EXPECT_TRUE(exists(path(name))) << name;
  }
  // The seven days' plain bulletin: LORD's three counted sessions (Carol's
  // 20 seconds are under the minimum), its players without the sysop.
  const std::string week = bytes_of("text/DAYS7.ASC");
  const std::string today = utc_date(now_ - 600);
  EXPECT_NE(week.find("Legend of the Red Dragon       3   1:40:00 " + today),
            std::string::npos)
      << week;
  EXPECT_NE(week.find("    1. Alice                   1   0:25:00 "),
            std::string::npos);
  EXPECT_NE(week.find("    2. Bob                     1   0:15:00 "),
            std::string::npos);
  EXPECT_EQ(week.find("Sysop"), std::string::npos);
  EXPECT_EQ(week.find("BRE"), std::string::npos);  // 20 days ago
  EXPECT_NE(bytes_of("ALLTIME.ASC").find("BRE "), std::string::npos);
  // A bulletin is readable by all and writable only by its maker.
  struct stat status;
  ASSERT_EQ(stat(path("ALLTIME.ANS").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 022, 0u);
}

TEST_F(Reports, AFaultInMarlIniFailsCompileBeforeAnythingIsWritten) {
  put_board();
  struct Case {
    const char* ini;
    const char* line;
  } cases[] = {
      {"[reports]\ntpo = 10\n",
       "marl: marl.ini: line 2: unknown key 'tpo' in [reports] (see SETTINGS "
       "in marl(1))\n"},
      {"[reports]\nwindows = fortnight\n",
       "marl: marl.ini: line 2: 'fortnight' is no window (write this week, "
       "this month, N days or all time)\n"},
      {"[reports]\nwindows = all\n[files]\nall time = bull\n",
       "marl: marl.ini: the all time report would replace the classic "
       "bulletins BULL (give it another file in [files])\n"},
      {"[names]\nLORD = \x1b[5mLORD\n[reports]\nplayers = many\n",
       "marl: marl.ini: line 4: players must be a whole number from 0 to 100 "
       "(write players = 0 to 100)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    put_file("marl.ini", c.ini);
    RunResult compiled = run({"COMPILE"});
    EXPECT_EQ(compiled.ending(), "exit 1");
    EXPECT_EQ(compiled.err, c.line);
    EXPECT_FALSE(exists(path("BULL.ANS")));
    // --status tells the same line, and fails.
    RunResult status = run({"--status"});
    EXPECT_EQ(status.ending(), "exit 1");
    EXPECT_NE(status.out.find("result: failed: " +
                              std::string(c.line).substr(
                                  0, std::string(c.line).size() - 1)),
              std::string::npos)
        << status.out;
  }
}

// marl.ini is the sysop's: one of another user's, a link or a FIFO is
// refused as marl.cfg would be, and a count never so much as opens it.
TEST_F(Reports, OnlyTheSysopsOwnMarlIniIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a file given away)";
  put_board();
  put_file("marl.ini", kIni);
  ASSERT_EQ(chown(path("marl.ini").c_str(), 65534, 65534), 0);
  RunResult compiled = run({"COMPILE"});
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_TRUE(compiled.err.starts_with("marl: marl.ini: belongs to "))
      << compiled.err;
  EXPECT_FALSE(exists(path("BULL.ANS")));

  ASSERT_EQ(unlink(path("marl.ini").c_str()), 0);
  ASSERT_EQ(mkfifo(path("marl.ini").c_str(), 0644), 0);
  Command compile = marl_command({"COMPILE"});
  compile.timeout_milliseconds = 20000;
  compiled = run_program(compile);
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_EQ(compiled.err, "marl: marl.ini: not a plain file\n");

  // The count does not look: it counts, at once, with a FIFO there.
  Command count = marl_command({"LORD"});
  count.timeout_milliseconds = 20000;
  EXPECT_EQ(run_program(count).ending(), "exit 0");
  RunResult listed = run({"--list"});
  EXPECT_EQ(listed.out, "1  4  LORD\n2  1  BRE\n2  1  ZORK\n");
}

TEST_F(Reports, ListAndJsonOfAWindow) {
  put_board();
  put_file("marl.ini", kIni);
  const std::string today = utc_date(now_ - 600);
  const std::string twenty = utc_date(now_ - 20 * 86400);
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"--list", "--window", "7", "days"},
       "1  3  1:40:00  " + today + "  LORD\n"},
      {{"--list", "--window=30d"},
       "1  3  1:40:00  " + today + "  LORD\n2  1  1:30:00  " + twenty +
           "  BRE\n"},
      {{"--LIST", "--Window", "all", "time"},
       "1  3  1:40:00  " + today + "  LORD\n2  1  1:30:00  " + twenty +
           "  BRE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    RunResult listed = run(c.arguments);
    EXPECT_EQ(listed.ending(), "exit 0") << listed.err;
    EXPECT_EQ(listed.out, c.out);
  }
  // Unplayed doors, when marl.ini shows them, come after, by name.
  put_file("marl.ini", "[reports]\nunplayed = show\nminimum seconds = 45\n");
  EXPECT_EQ(run({"--list", "--window", "7 days"}).out,
            "1  3  1:40:00  " + today +
                "  LORD\n2  0  0:00:00  ----------  BRE\n"
                "2  0  0:00:00  ----------  ZORK\n");

  // A window that is none is a usage error.
  RunResult wrong = run({"--list", "--window", "fortnight"});
  EXPECT_EQ(wrong.ending(), "exit 2");
  EXPECT_EQ(wrong.err,
            "marl: invalid window 'fortnight' (write week, month, N days or "
            "all time)\nTry 'marl --help' for more information.\n");
  EXPECT_EQ(run({"--list", "--window"}).ending(), "exit 2");
}

// --json without --window and without windows in marl.ini is the register's
// document as ever; with them it gains "windows", which a JSON parser reads.
// A short session shows its seconds, in the bulletins and the list: a
// sysop trying a door sees it played.
TEST_F(Reports, AShortSessionShowsItsSeconds) {
  put_board();
  put_file("session.log", session_bytes("LORD", "Alice", now_ - 60, 14) +
                              session_bytes("BRE", "Bob", now_ - 30, 3661));
  put_file("marl.ini", "[reports]\nwindows = all time\nplayers = 1\n");
  ASSERT_EQ(run({"COMPILE"}).ending(), "exit 0");
  const std::string today = utc_date(now_ - 60);
  const std::string plain = bytes_of("ALLTIME.ASC");
  for (const std::string& row :
       {"LORD                           1   0:00:14 " + today + " \xb3",
        "    1. Alice                   1   0:00:14 " + today + " \xb3\r\n",
        "BRE                            1   1:01:01 " + today + " \xb3"}) {
    EXPECT_NE(plain.find(row), std::string::npos) << row << "\n" << plain;
  }
  EXPECT_NE(bytes_of("ALLTIME.ANS").find("     1   0:00:14 "),
            std::string::npos);
  EXPECT_EQ(run({"--list", "--window", "all time"}).out,
            "1  1  1:01:01  " + today + "  BRE\n1  1  0:00:14  " + today +
                "  LORD\n");
}

TEST_F(Reports, JsonGainsTheWindowsOnlyWhenAsked) {
  put_board();
  const auto without_time = [](std::string text) {
    const std::size_t at = text.find("\"generated\"");
    return text.erase(at, text.find('\n', at) - at);
  };
  const std::string plain = without_time(run({"--json"}).out);
  put_file("marl.ini", "[names]\nLORD = Legend\n");
  EXPECT_EQ(without_time(run({"--json"}).out), plain);
  EXPECT_EQ(plain.find("windows"), std::string::npos);

  put_file("marl.ini", kIni);
  const std::string windows = run({"--json"}).out;
  EXPECT_TRUE(without_time(windows).starts_with(
      plain.substr(0, plain.find("\n  ]") + 4) + ",\n  \"windows\": ["))
      << windows;
  put_file("doc.json", windows);
  Command parse;
  parse.program = "/usr/bin/python3";
  parse.arguments = {"-c",
                     "import json,sys; d=json.load(open('doc.json'));"
                     "w=d['windows'];"
                     "print(len(w), w[0]['window'], w[1]['from'],"
                     " w[0]['doors'][0]['shown'], w[0]['doors'][0]['seconds'],"
                     " [p['name'] for p in w[0]['doors'][0]['players']],"
                     " w[1]['doors'][1]['name'])"};
  parse.directory = scratch();
  if (!exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  EXPECT_EQ(run_program(parse).out,
            "2 7 days None Legend of the Red Dragon 6000 ['Alice', 'Bob'] "
            "BRE\n");
  // --window W gives that window alone.
  const std::string one = run({"--json", "--window", "month"}).out;
  EXPECT_NE(one.find("\"window\": \"this month\""), std::string::npos);
  EXPECT_EQ(one.find("\"window\": \"7 days\""), std::string::npos);
}

TEST_F(Reports, StatusAfterAnOkAFailedAndAKilledCompile) {
  put_board();
  RunResult none = run({"--status"});
  EXPECT_EQ(none.ending(), "exit 0");
  EXPECT_EQ(none.out,
            "no COMPILE has recorded its status here (a COMPILE records it "
            "where there is a marl.ini)\n");
  EXPECT_EQ(run({"--status", "--json"}).out,
            "{\n  \"format\": 1,\n  \"status\": null\n}\n");

  put_file("marl.ini", kIni);
  ASSERT_EQ(run({"COMPILE"}).ending(), "exit 0");
  RunResult ok = run({"--status"});
  EXPECT_EQ(ok.ending(), "exit 0");
  EXPECT_TRUE(ok.out.starts_with("last COMPILE started ")) << ok.out;
  EXPECT_NE(ok.out.find(", took 0."), std::string::npos) << ok.out;
  EXPECT_TRUE(ok.out.ends_with("\nresult: ok\n")) << ok.out;
  RunResult json = run({"--status", "--json"});
  EXPECT_NE(json.out.find("\"result\": \"ok\""), std::string::npos);

  // Failed: the register refused.
  ASSERT_EQ(unlink(path("GAME.DAT").c_str()), 0);
  ASSERT_EQ(mkdir(path("GAME.DAT").c_str(), 0755), 0);
  RunResult failed = run({"COMPILE"});
  ASSERT_EQ(failed.ending(), "exit 1");
  RunResult status = run({"--status"});
  EXPECT_EQ(status.ending(), "exit 1");
  EXPECT_TRUE(status.out.ends_with("result: failed: " + failed.err))
      << status.out << failed.err;
  json = run({"--status", "--json"});
  EXPECT_NE(json.out.find("\"result\": \"failed\",\n    \"failure\": \"marl: "),
            std::string::npos)
      << json.out;

  // Killed while it waits for its turn: started, never ended.
  ASSERT_EQ(rmdir(path("GAME.DAT").c_str()), 0);
  const int turn = hold_marl_lock(scratch(), 1);
  ASSERT_GE(turn, 0);
  Command compile = marl_command({"COMPILE"});
  const pid_t pid = start_program(compile);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 500; ++i) {
    if (read_file(path("MARL.STA")).find("ended") == std::string::npos) break;
    usleep(10000);
  }
  usleep(200000);
  kill(pid, SIGKILL);
  wait_program(pid);
  close(turn);
  RunResult killed = run({"--status"});
  EXPECT_EQ(killed.ending(), "exit 1");
  EXPECT_TRUE(
      killed.out.ends_with("\nnot ended: still running, or stopped before "
                           "its end\n"))
      << killed.out;
  EXPECT_NE(run({"--status", "--json"}).out.find("\"result\": \"unfinished\""),
            std::string::npos);
  // A status someone else planted is no answer, and never a wait.
  put_file("MARL.STA", "result ok\n");
  RunResult planted = run({"--status"});
  EXPECT_EQ(planted.ending(), "exit 1");
  EXPECT_EQ(planted.err,
            "marl: MARL.STA: not a status marl wrote (the next COMPILE "
            "writes it anew)\n");
  ASSERT_EQ(unlink(path("MARL.STA").c_str()), 0);
  ASSERT_EQ(mkfifo(path("MARL.STA").c_str(), 0644), 0);
  Command fifo = marl_command({"--status"});
  fifo.timeout_milliseconds = 20000;
  planted = run_program(fifo);
  EXPECT_EQ(planted.ending(), "exit 1");
  EXPECT_EQ(planted.err, "marl: MARL.STA: not a plain file\n");
  // The next COMPILE puts its own status in the FIFO's place.
  ASSERT_EQ(run({"COMPILE"}).ending(), "exit 0");
  EXPECT_EQ(run({"--status"}).ending(), "exit 0");
}

}  // namespace
}  // namespace marl_e2e

namespace marl_e2e {
namespace {

// COMPILE keeps the log to marl.ini's retention: the sessions that started
// before it go (and the torn slot), 0 keeps every one, none keeps 400 days.
TEST_F(Reports, CompileKeepsTheSessionsOfTheRetention) {
  struct Case {
    const char* ini;
    std::size_t records;  // whole records left
    bool torn_kept;
  } cases[] = {
      {"[sessions]\nretention = 10\n", 4, false},
      {"[sessions]\nretention = 0\n", 5, true},
      {"[reports]\n", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    put_board();
    put_file("marl.ini", c.ini);
    ASSERT_EQ(run({"COMPILE"}).ending(), "exit 0");
    const std::string log = bytes_of("session.log");
    EXPECT_EQ(log.size(), c.records * 80 + (c.torn_kept ? 40 : 0));
    EXPECT_EQ(log.find(session_bytes("BRE", "Alice", now_ - 20 * 86400,
                                     5400)) != std::string::npos,
              c.records == 5);
  }
}

}  // namespace
}  // namespace marl_e2e
