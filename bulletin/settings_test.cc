/*
 * Checks that the bytes of a marl.ini become the right settings or the right fault, first in
 * memory and then through a file on disk. The parse tests hand text straight to parse_settings and
 * look at the fields it set, or at the line, reason and fix of the fault. The window tests send
 * words through read_window and its result on to the functions that name a window. The fixture's
 * tests work in a scratch directory and call load_settings, so they also cover what kind of file
 * may stand there and whose it may be.
 */
#include "bulletin/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/test_support.h"

namespace marl {
namespace {

// Good files: what each key leaves in the settings.
TEST(SettingsParse, GoodFilesSetEachKey) {
  Settings s;
  SettingsFault fault;
  // The text mixes what a sysop may type: lines ended by CR LF and by LF, an indented key,
  // capitals in sections and keys, two blanks inside a key, a comment behind a value and a last
  // line with no newline.
  ASSERT_TRUE(parse_settings(
      "; the board's reports\r\n"
      "[Reports]\r\n"
      "  Windows = this week, This Month,30 days , all time\r\n"
      "top = 10\r\n"
      "leave out = test, New User \r\n"
      "unplayed = SHOW\r\n"
      "minimum  seconds = 45 ; a caller who drops out at once\r\n"
      "players = 3\r\n"
      "never shown = Sysop, guest\r\n"
      "[files]\r\n"
      "30 days = text/days30\r\n"
      "[names]\r\n"
      "lord = Legend of the Red Dragon\r\n"
      "[sessions]\n"
      "# a year and a month\n"
      "retention = 400",
      s, fault))
      << fault.line << ": " << fault.reason;
  EXPECT_TRUE(s.present);
  ASSERT_EQ(s.windows.size(), 4u);
  EXPECT_EQ(s.windows[0], (ReportWindow{WindowKind::week, 0, "WEEK"}));
  EXPECT_EQ(s.windows[1], (ReportWindow{WindowKind::month, 0, "MONTH"}));
  // The one window that [files] names takes that text with its case kept; the other three have
  // their default names.
  EXPECT_EQ(s.windows[2], (ReportWindow{WindowKind::days, 30, "text/days30"}));
  EXPECT_EQ(s.windows[3], (ReportWindow{WindowKind::all_time, 0, "ALLTIME"}));
  EXPECT_EQ(s.top, 10);
  // The file says test and New User. leaves_out is asked in upper case because it compares its
  // argument unchanged.
  EXPECT_TRUE(s.leaves_out("TEST"));
  EXPECT_TRUE(s.leaves_out("NEW USER"));
  EXPECT_FALSE(s.leaves_out("LORD"));
  EXPECT_TRUE(s.show_unplayed);
  EXPECT_EQ(s.minimum_seconds, 45);
  EXPECT_EQ(s.players, 3);
  EXPECT_TRUE(s.never_shows("SYSOP"));
  // never_shows trims its argument and puts it in upper case first, so this still matches the
  // stored GUEST.
  EXPECT_TRUE(s.never_shows("Guest  "));
  EXPECT_FALSE(s.never_shows("Guesty"));
  EXPECT_EQ(s.shown_name("LORD"), "Legend of the Red Dragon");
  EXPECT_EQ(s.shown_name("BRE"), "BRE");
  EXPECT_EQ(s.retention_days, 400);
}

// A shown name saved in UTF-8 becomes the code page 437 bytes of the
// bulletins; one in code page 437 already, or with a character it lacks,
// stays as written.
TEST(SettingsParse, ShownNamesInUtf8BecomeCodePage437) {
  // C3 A9 is an e with an acute accent, byte 82 in code page 437, and E2 96 88 is the full block,
  // byte DB. The third value has a bare 82, which is no UTF-8, and the last a snowman, which code
  // page 437 lacks; both come back whole and unchanged.
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"Legend of the Red Dragon", "Legend of the Red Dragon"},
      {"L\xc3\xa9gende \xe2\x96\x88 Caf\xc3\xa9", "L\x82gende \xdb Caf\x82"},
      {"L\x82gende", "L\x82gende"},
      {"Snow \xe2\x98\x83", "Snow \xe2\x98\x83"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Settings s;
    SettingsFault fault;
    ASSERT_TRUE(
        parse_settings(std::string("[names]\nLORD = ") + c.value, s, fault));
    EXPECT_EQ(s.shown_name("LORD"), c.shown);
  }
}

TEST(SettingsParse, AnEmptyFileKeepsTheDefaults) {
  Settings s;
  SettingsFault fault;
  ASSERT_TRUE(parse_settings("", s, fault));
  // present tells an empty marl.ini from none at all, where load_settings leaves it false.
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.windows.empty());
  EXPECT_EQ(s.top, 0);
  EXPECT_FALSE(s.show_unplayed);
  EXPECT_EQ(s.players, 0);
  EXPECT_EQ(s.retention_days, kDefaultSessionRetentionDays);
}

// Every fault names its line and says what to write instead.
TEST(SettingsParse, FaultsNameTheirLineAndTheFix) {
  struct Case {
    const char* bytes;
    int line;
    const char* reason;
    const char* fix;
  } cases[] = {
      {"[reports]\ntpo = 10\n", 2, "unknown key 'tpo' in [reports]",
       "see SETTINGS in marl(1)"},
      {"[report]\ntop = 10\n", 2, "unknown section [report]",
       "see SETTINGS in marl(1)"},
      {"top = 10\n", 1, "a key before any section",
       "put it under [reports], [files], [names], [sessions], [bulletins] "
       "or [web]"},
      {"[reports]\n\ntop = ten\n", 3,
       "top must be a whole number from 0 to 100000",
       "write top = 0 to 100000"},
      {"[reports]\ntop = -1\n", 2,
       "top must be a whole number from 0 to 100000",
       "write top = 0 to 100000"},
      {"[reports]\ntop = 10\nTop = 5\n", 3, "top set twice in [reports]",
       "keep one of the lines"},
      {"[reports]\nwindows = this week, fortnight\n", 2,
       "'fortnight' is no window",
       "write this week, this month, N days or all time"},
      {"[reports]\nwindows = week, this week\n", 2,
       "the window this week twice", "name each window once"},
      {"[reports]\nwindows = 0 days\n", 2, "'0 days' is no window",
       "write this week, this month, N days or all time"},
      {"[reports]\nwindows = ,\n", 2, "windows names none",
       "write this week, this month, N days or all time"},
      {"[reports]\nunplayed = maybe\n", 2, "unplayed must be show or hide",
       "write unplayed = show or unplayed = hide"},
      {"[reports]\nminimum seconds = 86401\n", 2,
       "minimum seconds must be a whole number from 0 to 86400",
       "write minimum seconds = 0 to 86400"},
      {"[sessions]\nretention = 1e3\n", 2,
       "retention must be a whole number from 0 to 36600",
       "write retention = 0 to 36600"},
      {"[reports]\nwindows = week\n[files]\nthis month = MONTH\n", 4,
       "this month is not one of the windows",
       "add it to windows in [reports]"},
      {"[files]\nfortnight = TWO\n", 2, "'fortnight' in [files] is no window",
       "write this week, this month, N days or all time"},
      {"[names]\nLORD =\n", 2, "no name is shown for LORD",
       "write LORD = its name"},
      {"[names]\nA DOOR NAME LONGER THAN 25 = x\n", 2,
       "a door's name has 1 to 25 characters",
       "write the name as the register has it"},
      {"[names]\nLORD = one\nlord = two\n", 3, "LORD set twice in [names]",
       "keep one of the lines"},
      {"[reports]\nwindows = week, month\n[files]\nthis week = text\\W\nthis "
       "month = TEXT/w\n",
       5, "this week and this month have one file name",
       "give each window a file of its own in [files]"},
      {"[reports]\njust words\n", 2,
       "neither a section, a comment nor key = value",
       "write [section] or key = value"},
      {"[reports]\ntop = 1\0\n", 2, "a zero byte in the line",
       "save the file as text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Settings s;
    SettingsFault fault;
    // string_view stops at the zero byte, so that row measures 17. The 3 adds the zero byte, the
    // newline and the literal's own closing zero, which is as far as the literal goes. The row is
    // known by its reason, so the text here and in the table must stay the same.
    const std::string bytes(
        c.bytes,
        std::string_view(c.bytes).size() +
            (std::string_view(c.reason) == "a zero byte in the line" ? 3 : 0));
    EXPECT_FALSE(parse_settings(bytes, s, fault));
    EXPECT_EQ(fault.line, c.line);
    EXPECT_EQ(fault.reason, c.reason);
    EXPECT_EQ(fault.fix, c.fix);
  }
}

TEST(SettingsParse, ALineTooLongForTheParserIsAFault) {
  Settings s;
  SettingsFault fault;
  // The line has 7 + 300 characters and a newline, more than the parser's buffer holds. The 197 is
  // next_line's room less 3, so a parser built with another line length would give another number.
  EXPECT_FALSE(parse_settings("[names]\nLORD = " + std::string(300, 'x') + "\n",
                              s, fault));
  EXPECT_EQ(fault.line, 2);
  EXPECT_EQ(fault.reason, "longer than 197 characters");
}

TEST(SettingsWindows, WordsTitlesAndFiles) {
  // canonical is what window_words writes whatever the spelling was: "7d" comes back as "7 days".
  // days is 0 for the windows that are not counted in days.
  struct Case {
    const char* words;
    WindowKind kind;
    int days;
    const char* canonical;
    const char* title;
    const char* file;
  } cases[] = {
      {"this week", WindowKind::week, 0, "this week", "THIS WEEK", "WEEK"},
      {"WEEK", WindowKind::week, 0, "this week", "THIS WEEK", "WEEK"},
      {" this   month ", WindowKind::month, 0, "this month", "THIS MONTH",
       "MONTH"},
      {"30 days", WindowKind::days, 30, "30 days", "LAST 30 DAYS", "DAYS30"},
      {"7d", WindowKind::days, 7, "7 days", "LAST 7 DAYS", "DAYS7"},
      {"1 day", WindowKind::days, 1, "1 day", "LAST 24 HOURS", "DAYS1"},
      {"all", WindowKind::all_time, 0, "all time", "ALL TIME", "ALLTIME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ReportWindow window;
    ASSERT_TRUE(read_window(c.words, window));
    EXPECT_EQ(window.kind, c.kind);
    EXPECT_EQ(window.days, c.days);
    EXPECT_EQ(window_words(window), c.canonical);
    EXPECT_EQ(window_title(window), c.title);
    EXPECT_EQ(default_window_file(window), c.file);
  }
  // 0 and 3661 lie just outside 1 to 3660, "days" and "-3 days" do not start with a digit, and "30
  // weeks" and "30 days ago" have a unit that read_window does not take.
  for (const char* bad : {"", "days", "0 days", "3661 days", "30 weeks",
                          "last week", "30 days ago", "-3 days"}) {
    ReportWindow window;
    EXPECT_FALSE(read_window(bad, window)) << bad;
  }
}

// marl.ini as a run finds it in its directory.
class SettingsFile : public ScratchDirectoryTest {};

TEST_F(SettingsFile, NoneIsTheDefaults) {
  Settings s;
  RunError error{0, {}};
  ASSERT_TRUE(load_settings(s, error));
  // The call succeeded although nothing was read; present is how a caller can tell.
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.windows.empty());
}

TEST_F(SettingsFile, AFaultIsOneLineNamingTheFile) {
  put_file("marl.ini", "[reports]\r\ntop = x\r\n");
  Settings s;
  RunError error{0, {}};
  ASSERT_FALSE(load_settings(s, error));
  EXPECT_EQ(failure_text(error),
            "marl.ini: line 2: top must be a whole number from 0 to 100000 "
            "(write top = 0 to 100000)");
  // The parse had set present before it met the fault; load_settings has put the defaults back.
  EXPECT_FALSE(s.present);
}

// What may stand under the name: the user's or root's plain file only.
TEST_F(SettingsFile, OnlyTheUsersOwnPlainFileIsRead) {
  struct Case {
    const char* what;
    // Puts the thing under the name marl.ini. An ASSERT that fails inside leaves only the lambda,
    // not the test.
    std::function<void()> plant;
    // nullptr marks the case that needs root. Its text goes on after "belongs to ", so only the
    // start is compared.
    const char* reason;
  } cases[] = {
      {"a link to a good file",
       [] {
         put_file("real.ini", "[reports]\n");
         ASSERT_EQ(symlink("real.ini", "marl.ini"), 0);
       },
       "marl.ini: a symbolic link"},
      {"a FIFO with no writer", [] { ASSERT_EQ(mkfifo("marl.ini", 0644), 0); },
       "marl.ini: not a plain file"},
      {"a directory", [] { ASSERT_EQ(mkdir("marl.ini", 0755), 0); },
       "marl.ini: not a plain file"},
      {"another user's file",
       [] {
         // Made first and given away after. The refusal is by owner: the case runs as root, whom
         // the file's mode would not stop.
         put_file("marl.ini", "[reports]\n");
         ASSERT_EQ(chown("marl.ini", 65534, 65534), 0);
       },
       nullptr},
      {"a file far too large",
       [] { put_file("marl.ini", std::string(70000, ';')); },
       "marl.ini: larger than 65536 bytes"},
  };
  // The cases share one directory, so what the last one left is removed first: unlink takes files,
  // links and the FIFO, rmdir the directory. Calls that find nothing fail, and their results are
  // not looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file away takes root; a plain user skips that case.
    if (c.reason == nullptr && geteuid() != 0) continue;
    ::unlink("real.ini");
    ::unlink("marl.ini");
    ::rmdir("marl.ini");
    c.plant();
    Settings s;
    RunError error{0, {}};
    // A plain blocking open of a FIFO for reading waits for a writer, and here there is none. A
    // test that hangs at this call points to how the file is opened.
    ASSERT_FALSE(load_settings(s, error));
    // The cases here fail before any line is parsed and have this number; a fault in the text gets
    // kIllegalFunctionCall.
    EXPECT_EQ(error.number, kPathFileAccessError);
    if (c.reason) {
      EXPECT_EQ(failure_text(error), c.reason);
    } else {
      EXPECT_TRUE(failure_text(error).starts_with("marl.ini: belongs to "))
          << failure_text(error);
    }
  }
}

}  // namespace
}  // namespace marl
