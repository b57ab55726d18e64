// Bulletins made for the board's host and for its web page, as marl.ini
// asks: door names shown as text on each host, the closing pause, the SAUCE
// record, DOORS.JSON beside the bulletins and marl-nightly's pictures. Each
// bulletin compared byte for byte.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/bulletin_bytes.h"
#include "tests/e2e_support.h"
#include "tests/installed_build.h"

namespace marl_e2e {
namespace {

std::string padded(const std::string& name) {
  return name + blanks(25 - static_cast<int>(name.size()));
}

std::string little_endian(uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
  return text;
}

std::string utc_date() {
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char text[16];
  strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

class HostBulletins : public MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    put_file("marl.cfg", "BULL\r\n");
    // Names with every host's code characters, counts 3, 2 and 1.
    put_file("GAME.DAT", record("AT@HOME", kThree) + record("PIPE|07", kTwo) +
                             record("HALF%OFF", kOne));
  }

  RunResult compile() {
    Command command = marl_command({"COMPILE"});
    command.set_environment = {{"TZ", "UTC"}};
    return run_program(command);
  }

  // The bulletins of the three doors shown under these names, closed by
  // pause (no line when empty).
  static std::string colour(const std::vector<std::string>& names,
                            const std::string& pause) {
    std::string text = kColourHeadings;
    const int bars[] = {48, 32, 16};
    const char* counts[] = {"00003", "00002", "00001"};
    for (int i = 0; i < 3; ++i) {
      text += colour_row(padded(names[i]), counts[i], bars[i]);
    }
    text += lines({"", c0 + times('\xcd', 80), c4 + kCredit, "", ""});
    if (!pause.empty()) text += pause + "\r\n";
    return text + c3 + "\r\n";
  }
  static std::string plain(const std::vector<std::string>& names,
                           const std::string& pause) {
    std::string text = kPlainHeadings;
    const int bars[] = {48, 32, 16};
    const char* counts[] = {"00003", "00002", "00001"};
    for (int i = 0; i < 3; ++i) {
      text += plain_row(padded(names[i]), counts[i], bars[i]);
    }
    text += lines({"", times('\xcd', 80), kCredit, "", ""});
    if (!pause.empty()) text += pause + "\r\n";
    return text;
  }
};

// Every host with every pause setting: the host's code characters in the
// names become '?', the closing Ctrl-A P stays, goes or is the host's own.
TEST_F(HostBulletins, EachHostWithEachPause) {
  struct HostCase {
    const char* host;
    std::vector<std::string> names;
    const char* own_pause;
  } hosts[] = {
      {"none", {"AT@HOME", "PIPE|07", "HALF%OFF"}, "\x01P"},
      {"synchronet", {"AT?HOME", "PIPE|07", "HALF%OFF"}, "\x01P"},
      {"wwiv", {"AT@HOME", "PIPE?07", "HALF%OFF"}, ""},
      {"enigma", {"AT@HOME", "PIPE?07", "HALF?OFF"}, ""},
      {"mystic", {"AT@HOME", "PIPE?07", "HALF%OFF"}, "|PA"},
      {"talisman", {"AT?HOME", "PIPE|07", "HALF%OFF"}, ""},
  };
  for (const HostCase& h : hosts) {
    for (const char* pause : {"keep", "none", "host"}) {
      SCOPED_TRACE(std::string(h.host) + ", pause " + pause);
      put_file("marl.ini", std::string("[bulletins]\r\nhost = ") + h.host +
                               "\r\npause = " + pause + "\r\n");
      RunResult result = compile();
      ASSERT_EQ(result.ending(), "exit 0") << result.out << result.err;
      const std::string closing = std::string(pause) == "keep"   ? "\x01P"
                                  : std::string(pause) == "none" ? ""
                                                                 : h.own_pause;
      EXPECT_EQ(bytes_of("BULL.ANS"), colour(h.names, closing));
      EXPECT_EQ(bytes_of("BULL.ASC"), plain(h.names, closing));
    }
  }
}

// The classic colour bulletin carries a SAUCE record when asked, after one
// end-of-file byte: its size without the record, 80 columns, the rows it
// draws (three doors: 6 heading rows, 3 rows, the footer down to the pause,
// or to the credit line without it). The plain one never does.
TEST_F(HostBulletins, ClassicSauceWhenAsked) {
  const std::vector<std::string> names = {"AT@HOME", "PIPE|07", "HALF%OFF"};
  struct Case {
    const char* pause;
    std::string closing;
    int rows;
  } cases[] = {
      {"keep", "\x01P", 15},
      {"none", "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause);
    put_file("marl.ini", std::string("[bulletins]\r\nclassic sauce = yes\r\n"
                                     "title = Doors of the Lair\r\n"
                                     "author = The Sysop\r\n"
                                     "group = Lair BBS\r\npause = ") +
                             c.pause + "\r\n");
    const std::string date_before = utc_date();
    RunResult result = compile();
    ASSERT_EQ(result.ending(), "exit 0") << result.out << result.err;
    const std::string classic = colour(names, c.closing);
    const std::string written = bytes_of("BULL.ANS");
    ASSERT_EQ(written.size(), classic.size() + 1 + 128);
    EXPECT_EQ(written.substr(0, classic.size()), classic);
    const std::string date = written.substr(classic.size() + 1 + 82, 8);
    EXPECT_TRUE(date == date_before || date == utc_date()) << date;
    EXPECT_EQ(written.substr(classic.size()),
              std::string("\x1a"
                          "SAUCE00"
                          "Doors of the Lair") +
                  blanks(18) + "The Sysop" + blanks(11) + "Lair BBS" +
                  blanks(12) + date + little_endian(classic.size(), 4) +
                  std::string("\x01\x01\x50\x00", 4) +
                  little_endian(c.rows, 2) + std::string(5, '\0') + "\x0c" +
                  "IBM VGA" + std::string(15, '\0'));
    EXPECT_EQ(bytes_of("BULL.ASC"), plain(names, c.closing));
  }
}

// json = yes writes BULL.JSON beside the bulletins, json = BASE writes
// BASE.JSON: the document marl --json prints, generated a moment apart.
TEST_F(HostBulletins, JsonBesideTheBulletinsIsTheJsonDocument) {
  ASSERT_EQ(mkdir(path("www").c_str(), 0755), 0);
  const std::regex generated(
      "\"generated\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T"
      "[0-9]{2}:[0-9]{2}:[0-9]{2}Z\"");
  struct Case {
    const char* setting;
    const char* file;
  } cases[] = {
      {"yes", "BULL.JSON"},
      {"www/doors", "www/DOORS.JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    put_file("marl.ini", std::string("[web]\r\njson = ") + c.setting + "\r\n");
    RunResult result = compile();
    ASSERT_EQ(result.ending(), "exit 0") << result.out << result.err;
    RunResult listed = marl({"--json"});
    ASSERT_EQ(listed.ending(), "exit 0");
    const std::string json = bytes_of(c.file);
    EXPECT_TRUE(std::regex_search(json, generated)) << json;
    EXPECT_EQ(std::regex_replace(json, generated, "@"),
              std::regex_replace(listed.out, generated, "@"));
    EXPECT_NE(json.find("{\"rank\": 1, \"name\": \"AT@HOME\", \"count\": 3}"),
              std::string::npos)
        << json;
    struct stat status {};
    ASSERT_EQ(stat(path(c.file).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
  }
  // Without the setting no JSON file is made.
  unlink(path("BULL.JSON").c_str());
  put_file("marl.ini", "[web]\r\njson = no\r\n");
  ASSERT_EQ(compile().ending(), "exit 0");
  EXPECT_FALSE(exists(path("BULL.JSON")));
}

// A link someone else planted as the JSON file is never written through:
// the compile fails naming it, after the bulletins were put in place.
TEST_F(HostBulletins, PlantedJsonLinkIsRefused) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) {
    GTEST_SKIP() << "needs root to give a link away";
  }
  put_file("victim", "kept\n");
  ASSERT_EQ(symlink("victim", path("BULL.JSON").c_str()), 0);
  ASSERT_EQ(
      lchown(path("BULL.JSON").c_str(), nobody->pw_uid, static_cast<gid_t>(-1)),
      0);
  put_file("marl.ini", "[web]\r\njson = yes\r\n");
  RunResult result = compile();
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.err, "marl: BULL.JSON: Path/File access error\n");
  EXPECT_EQ(bytes_of("victim"), "kept\n");
  EXPECT_EQ(bytes_of("BULL.ASC"),
            plain({"AT@HOME", "PIPE|07", "HALF%OFF"}, "\x01P"));
}

// A bad setting fails the compile before any bulletin is replaced.
TEST_F(HostBulletins, BadSettingKeepsTheOldBulletins) {
  put_file("BULL.ANS", "old\r\n");
  put_file("marl.ini", "; the board\r\n[bulletins]\r\nhost = renegade\r\n");
  RunResult result = compile();
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.err,
            "marl: marl.ini: line 3: 'renegade' is no host (write "
            "synchronet, wwiv, enigma, mystic, talisman or none)\n");
  EXPECT_EQ(bytes_of("BULL.ANS"), "old\r\n");
}

// The window reports follow the host and the pause as the classic ones do,
// and end with a SAUCE record unless marl.ini says sauce = no; DOORS.JSON
// then holds the windows as --json prints them.
TEST_F(HostBulletins, WindowReportsAreMadeForTheHostToo) {
  const int64_t now = time(nullptr);
  put_file("session.log",
           session_bytes("AT@HOME", "BOB|BLUE", now - 600, 300, 1) +
               session_bytes("HALF%OFF", "ANN%UN", now - 300, 120, 2));
  struct Case {
    const char* settings;
    bool sauce;
  } cases[] = {
      {"", true},
      {"sauce = no\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    put_file("marl.ini",
             std::string("[reports]\r\nwindows = all time\r\nplayers = 1\r\n"
                         "[bulletins]\r\nhost = enigma\r\npause = none\r\n") +
                 c.settings + "[web]\r\njson = yes\r\n");
    RunResult result = compile();
    ASSERT_EQ(result.ending(), "exit 0") << result.out << result.err;
    for (const char* report : {"ALLTIME.ANS", "ALLTIME.ASC"}) {
      SCOPED_TRACE(report);
      std::string text = bytes_of(report);
      const bool colour = std::string(report) == "ALLTIME.ANS";
      const std::size_t end = text.find('\x1a');
      if (colour && c.sauce) {
        ASSERT_EQ(end, text.size() - 129);
        EXPECT_EQ(text.substr(end + 1, 42),
                  "SAUCE00Door usage statistics" + blanks(14));
        EXPECT_EQ(little_endian(end, 4), text.substr(end + 1 + 90, 4));
        text.resize(end);
      } else {
        EXPECT_EQ(end, std::string::npos);
      }
      // The names and players with the host's codes as '?', nothing else
      // of them changed; no closing pause.
      EXPECT_NE(text.find("AT@HOME"), std::string::npos);
      EXPECT_NE(text.find("HALF?OFF"), std::string::npos);
      EXPECT_NE(text.find("BOB?BLUE"), std::string::npos);
      EXPECT_NE(text.find("ANN?UN"), std::string::npos);
      EXPECT_EQ(text.find("HALF%OFF"), std::string::npos);
      EXPECT_EQ(text.find('|'), std::string::npos);
      EXPECT_EQ(text.find("\x01P"), std::string::npos);
    }
    RunResult listed = marl({"--json"});
    ASSERT_EQ(listed.ending(), "exit 0");
    const std::regex generated("\"generated\": \"[^\"]*\"");
    const std::string json = bytes_of("BULL.JSON");
    EXPECT_NE(json.find("\"windows\""), std::string::npos) << json;
    EXPECT_EQ(std::regex_replace(json, generated, "@"),
              std::regex_replace(listed.out, generated, "@"));
  }
}

// marl-nightly --pictures draws a PNG of each colour bulletin the compile
// wrote, as the directory's owner; a failing or missing ansilove never
// fails the job, whose bulletins were written.
class NightlyPictures : public MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    if (installed_build().empty()) GTEST_SKIP() << "the install failed";
    ASSERT_EQ(mkdir(path("doors").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("doors/Text").c_str(), 0755), 0);
    put_file("doors/marl.cfg", "text/doors\r\n");
    put_file("doors/GAME.DAT", record("LORD", kTwo));
  }

  RunResult nightly(const std::string& search_path) {
    Command command;
    command.program = installed_build() + "/libexec/marl/marl-nightly";
    command.arguments = {"--pictures", path("doors")};
    command.directory = scratch();
    command.set_environment = {{"PATH", search_path}};
    return run_program(command);
  }
};

TEST_F(NightlyPictures, DrawnAsTheOwnerBesideTheBulletin) {
  if (find_program("ansilove").empty()) {
    GTEST_SKIP() << "ansilove is not installed";
  }
  const passwd* nobody = getpwnam("nobody");
  const bool as_owner = geteuid() == 0 && nobody != nullptr;
  if (as_owner) {
    for (const char* name :
         {"doors", "doors/Text", "doors/GAME.DAT", "doors/marl.cfg"}) {
      ASSERT_EQ(chown(path(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
  }
  // A colour file the compile did not write (the owner's, an hour old) and
  // a new one of another user's get no picture.
  put_file("doors/OTHER.ANS", "other\r\n");
  const timeval hour_ago[2] = {{time(nullptr) - 3600, 0},
                               {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(path("doors/OTHER.ANS").c_str(), hour_ago), 0);
  if (as_owner) {
    ASSERT_EQ(
        chown(path("doors/OTHER.ANS").c_str(), nobody->pw_uid, nobody->pw_gid),
        0);
    put_file("doors/PLANTED.ANS", "planted\r\n");
  }
  RunResult result = nightly("/usr/bin:/bin");
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::string picture = bytes_of("doors/Text/DOORS.PNG");
  EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(exists(path("doors/OTHER.PNG")));
  EXPECT_FALSE(exists(path("doors/PLANTED.PNG")));
  struct stat status {};
  ASSERT_EQ(stat(path("doors/Text/DOORS.PNG").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  if (as_owner) {
    EXPECT_EQ(status.st_uid, nobody->pw_uid);
  }
  // Nothing is left beside it.
  EXPECT_EQ(entries(path("doors/Text")),
            (std::vector<std::string>{"DOORS.ANS", "DOORS.ASC", "DOORS.PNG"}));
}

TEST_F(NightlyPictures, AFailingAnsiloveIsReportedAndTheJobStillPasses) {
  ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
  write_file(path("bin/ansilove"), "#!/bin/sh\necho 'no font' >&2\nexit 1\n");
  ASSERT_EQ(chmod(path("bin/ansilove").c_str(), 0755), 0);
  put_file("doors/Text/DOORS.PNG", "old picture");
  RunResult result = nightly(path("bin") + ":/usr/bin:/bin");
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "marl-nightly: " + path("doors") +
                            "/Text/DOORS.PNG: not drawn (ansilove: no font)\n");
  EXPECT_EQ(bytes_of("doors/Text/DOORS.PNG"), "old picture");
  EXPECT_TRUE(exists(path("doors/Text/DOORS.ANS")));
  EXPECT_EQ(entries(path("doors/Text")),
            (std::vector<std::string>{"DOORS.ANS", "DOORS.ASC", "DOORS.PNG"}));
}

TEST_F(NightlyPictures, NoAnsiloveDrawsNothingAndSaysNothing) {
  // ansilove hidden behind a file nobody may run, in a mount namespace of
  // the run's own.
  const std::string ansilove = find_program("ansilove");
  std::vector<std::string> hide;
  if (!ansilove.empty()) {
    if (geteuid() != 0 || find_program("unshare").empty()) {
      GTEST_SKIP() << "needs root to hide ansilove";
    }
    put_file("not-a-program", "");
    hide = {"unshare",
            "-m",
            "sh",
            "-c",
            "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
            path("not-a-program"),
            ansilove};
  }
  Command command;
  command.program = hide.empty()
                        ? installed_build() + "/libexec/marl/marl-nightly"
                        : find_program("unshare");
  if (!hide.empty()) {
    command.arguments.assign(hide.begin() + 1, hide.end());
    command.arguments.push_back(installed_build() +
                                "/libexec/marl/marl-nightly");
  }
  command.arguments.push_back("--pictures");
  command.arguments.push_back(path("doors"));
  command.directory = scratch();
  command.set_environment = {{"PATH", "/usr/bin:/bin"}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(entries(path("doors/Text")),
            (std::vector<std::string>{"DOORS.ANS", "DOORS.ASC"}));
}

}  // namespace
}  // namespace marl_e2e
