// marl COMPILE run as a sysop runs it: the bulletins compared byte for byte,
// the lists gone afterwards, the register untouched, and the error reports.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/bulletin_bytes.h"
#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

class CompileRun : public MarlTest {
 protected:
  // A row of the bulletins: the text before the count (a name blank-padded
  // to 25 bytes), the count's text and the number of blocks.
  struct Row {
    std::string name;
    std::string count;
    int bars;
  };
  struct Bulletins {
    std::string plain;   // the .ASC
    std::string colour;  // the .ANS
  };

  // Both bulletins as a compile writes them with these rows.
  static Bulletins bulletins(const std::vector<Row>& rows) {
    Bulletins expected{kPlainHeadings, kColourHeadings};
    for (const Row& row : rows) {
      expected.plain += plain_row(row.name, row.count, row.bars);
      expected.colour += colour_row(row.name, row.count, row.bars);
    }
    expected.plain += kPlainFooter;
    expected.colour += kColourFooter;
    return expected;
  }

  void SetUp() override {
    MarlTest::SetUp();
    put_file("marl.cfg", "BULL\r\n");
  }

  // Runs the compile run and checks what every normal one leaves.
  void compile() {
    std::string register_before = bytes_of("GAME.DAT");
    RunResult result = marl({"COMPILE"});
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "Compiling Bulletin Listing.......\r\n");
    EXPECT_EQ(bytes_of("GAME.DAT"), register_before);
    for (const std::string& name : entries(scratch())) {
      EXPECT_EQ(name.rfind("SCORES", 0), std::string::npos) << name;
    }
  }
};

// The bulletins of each register, byte for byte: one case per way through
// the compile. The rules each case meets are held one by one in the
// bulletin's unit tests: the ranking (BuildRanking, RankedOrder), a row's
// name and count (BulletinRow), the bar (BarLength) and the formats' bytes
// (BulletinFormats).
TEST_F(CompileRun, BulletinsOfEachRegister) {
  using namespace std::string_literals;
  const std::string kZero = "00 00 00 00 00 00 00 00";
  const std::string kMinusTwo = "00 00 00 00 00 00 00 C0";
  const std::string kMinusThree = "00 00 00 00 00 00 08 C0";
  const std::string kFive = "00 00 00 00 00 00 14 40";
  const std::string kNine = "00 00 00 00 00 00 22 40";
  const std::string kQuietNan = "00 00 00 00 00 00 F8 7F";
  const std::string kIndefinite = "00 00 00 00 00 00 F8 FF";
  struct Case {
    const char* what;
    std::string before;       // empty: no register at all
    std::vector<Row> rows;    // a name with a count is padded to 25 bytes
    std::string listed = "";  // what --list shows, when it is looked at
  } cases[] = {
      {"two doors ranked by count",
       record("LORD", kFive) + record("BRE", kNine),
       {{"BRE", "00009", 48}, {"LORD", "00005", 27}}},
      {"a full-length name runs into the count",
       record("ABCDEFGHIJKLMNOPQRSTUVWXY", kThree),
       {{"ABCDEFGHIJKLMNOPQRSTUVWXY", "00003", 48}}},
      // Names are data: a name's bytes that a terminal or the board would
      // act on (ESC, BEL, CR, LF, TAB, DEL) reach no caller through a
      // bulletin; each is written as '?'. The register keeps them. A zero
      // byte is dropped, and a CR ends the line, as the lists are read back:
      // "CR" becomes a row of its own with the extra line's count text, and
      // the rest of that name's line is a row of its own with no count.
      // --list shows the bytes as their glyphs.
      {"names' control bytes",
       record("\x1b[2JCLS", "00 00 00 00 00 00 18 40") +            // 6
           record("\x1b]2;OWNED\x07", "00 00 00 00 00 00 14 40") +  // 5
           record("BEL\aDEL\x7f", "00 00 00 00 00 00 10 40") +      // 4
           record("NUL\0ZERO"s, "00 00 00 00 00 00 08 40") +        // 3
           record("CR\rSPLIT", kTwo) + record("LF\nTAB\tEND", kOne),
       {{"?[2JCLS", "00006", 48},
        {"?]2;OWNED?", "00005", 40},
        {"BEL?DEL?", "00004", 32},
        {"NULZERO", "00003", 24},
        {"LF?TAB?END", "00001", 8},
        {"CR 0", "", 0},
        {"SPLIT" + blanks(18) + "2 ", "00000", 0}},
       "1  6  \u2190[2JCLS\n"
       "2  5  \u2190]2;OWNED\u2022\n"
       "3  4  BEL\u2022DEL\u2302\n"
       "4  3  NULZERO\n"
       "5  1  LF\u25D9TAB\u25CBEND\n"
       "6  0  CR\n"
       "6  0  SPLIT                  2\n"},
      // Counts of 0 or less, and not-a-numbers that read back as 1 or -1:
      // every door keeps its row under its own name, wherever its count
      // ranks it against the export's extra line (count 0), and the extra
      // line gets none. Equal counts follow each other.
      {"several counted 0 beside one above",
       record("LORD", kZero) + record("BRE", kZero) + record("TW2002", kThree) +
           record("USURPER", kZero),
       {{"TW2002", "00003", 48},
        {"BRE", "00000", 0},
        {"LORD", "00000", 0},
        {"USURPER", "00000", 0}}},
      {"above, 0, below and not-a-numbers",
       record("LORD", kFive) + record("ZERO", kZero) +
           record("MINUS", kMinusThree) + record("NAN", kIndefinite) +
           record("QNAN", kQuietNan),
       {{"LORD", "00005", 48},
        {"QNAN", "00001", 10},
        {"ZERO", "00000", 0},
        {"NAN", "000-1", 0},
        {"MINUS", "000-3", 0}}},
      // The top count below 0: no bars at all.
      {"every door below 0",
       record("LORD", kMinusTwo) + record("MINUS", kMinusThree) +
           record("NAN", kIndefinite),
       {{"NAN", "000-1", 0}, {"LORD", "000-2", 0}, {"MINUS", "000-3", 0}}},
      // Empty lines (CRs in a row in a name) leave as many lines at the end
      // of the unsorted list out of the ranking, here BIG's: its count,
      // whose text reads back beyond the largest double, is never read back
      // and fails nothing. LORD's line is the last one ranked, and goes last
      // as the extra line does.
      {"a count beyond a double on a line past the ranking",
       record("A\r\r\r", kThree) + record("LORD", kFive) +
           record("BIG", "FF FF FF FF FF FF EF 7F"),
       {{"A 0", "", 0},
        {" 0", "", 0},
        {" 0", "", 0},
        {blanks(22) + "3 0", "", 0}}},
      // The register is made, empty; the bulletins have no rows.
      {"no register", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("GAME.DAT").c_str());
    if (!c.before.empty()) put_file("GAME.DAT", c.before);
    compile();
    EXPECT_EQ(bytes_of("GAME.DAT"), c.before);
    std::vector<Row> rows = c.rows;
    for (Row& row : rows) {
      if (!row.count.empty() && row.name.size() < 25) {
        row.name += blanks(25 - static_cast<int>(row.name.size()));
      }
    }
    const Bulletins expected = bulletins(rows);
    EXPECT_EQ(bytes_of("BULL.ASC"), expected.plain);
    EXPECT_EQ(bytes_of("BULL.ANS"), expected.colour);
    if (!c.listed.empty()) {
      RunResult listed = marl({"--list"});
      EXPECT_EQ(listed.ending(), "exit 0");
      EXPECT_EQ(listed.out, c.listed);
    }
  }
}

TEST_F(CompileRun, BulletinsReplaceOldOnes) {
  put_file("GAME.DAT", record("LORD", kTwo));
  put_file("bull.asc", std::string(5000, 'x'));
  compile();
  EXPECT_EQ(bytes_of("bull.asc"),
            bulletins({{"LORD" + blanks(21), "00002", 48}}).plain);
  EXPECT_EQ(entries(scratch()),
            (std::vector<std::string>{"BULL.ANS", "GAME.DAT", "bull.asc",
                                      "marl.cfg"}));
}

TEST_F(CompileRun, BaseNameInADirectoryOfAnyCase) {
  ASSERT_EQ(mkdir(path("Text").c_str(), 0755), 0);
  put_file("marl.cfg", "text/news\r\nignored second line\r\n");
  put_file("GAME.DAT", record("LORD", kTwo));
  compile();
  EXPECT_EQ(entries(path("Text")),
            (std::vector<std::string>{"NEWS.ANS", "NEWS.ASC"}));
  EXPECT_EQ(bytes_of("Text/NEWS.ASC"),
            bulletins({{"LORD" + blanks(21), "00002", 48}}).plain);
}

TEST_F(CompileRun, FailuresEndWithTheReport) {
  struct Case {
    const char* what;
    std::string config;  // empty: no marl.cfg at all
    std::string report;
  } cases[] = {
      {"missing marl.cfg", "",
       "File not found in line No line number in module MARL1    at address "
       "0042:0040"},
      {"empty marl.cfg", "-",
       "Input past end of file in line No line number in module MARL1    at "
       "address 0042:0040"},
      {"base name over eight characters", "NEWSLETTER\r\n",
       "Bad file name in line No line number in module MARL1    at address "
       "0042:0050"},
      {"empty base name", "\r\n",
       "Bad file name in line No line number in module MARL1    at address "
       "0042:0050"},
      {"missing directory", "nowhere/news\r\n",
       "Path not found in line No line number in module MARL1    at address "
       "0042:0050"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path("marl.cfg").c_str());
    if (c.config == "-") {
      put_file("marl.cfg", "");
    } else if (!c.config.empty()) {
      put_file("marl.cfg", c.config);
    }
    RunResult result = marl({"COMPILE"});
    // A failed compile says so to the script that ran it: exit status 1
    // and one line on standard error that ends with the report's reason.
    EXPECT_EQ(result.ending(), "exit 1");
    const std::string reason = c.report.substr(0, c.report.find(" in line"));
    EXPECT_TRUE(result.err.starts_with("marl: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(reason + "\n")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    // Standard output is redirected: the report goes there, with no key
    // wait.
    EXPECT_EQ(result.out,
              "Compiling Bulletin Listing.......\r\n\r\n" + c.report + "\r\n");
    // The failed run takes its lists back; no bulletin was written.
    EXPECT_FALSE(exists(path("SCORES.FMT")));
    EXPECT_FALSE(exists(path("SCORES.BLT")));
    EXPECT_FALSE(exists(path("BULL.ASC")));
  }
}

TEST_F(CompileRun, RankingFailureNamesItsLine) {
  put_file("GAME.DAT", record("LORD", kTwo));
  ASSERT_EQ(mkdir(path("scores.blt").c_str(), 0755), 0);
  RunResult result = marl({"COMPILE"});
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out,
            "Compiling Bulletin Listing.......\r\n\r\n"
            "Path/File access error in line 50 of module MARL1    at address "
            "0041:00C8\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kTwo));
}

TEST_F(CompileRun, ListsAreDeletedThroughComspec) {
  put_file("GAME.DAT", record("LORD", kTwo));
  put_file("shell.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> log\necho >> log\n");
  ASSERT_EQ(chmod(path("shell.sh").c_str(), 0755), 0);
  Command command = marl_command({"COMPILE"});
  command.set_environment = {{"COMSPEC", path("shell.sh")}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(bytes_of("log"),
            "/C|DEL SCORES.FMT > NUL|\n/C|DEL SCORES.BLT > NUL|\n");
  // This interpreter deleted nothing: the lists are still there.
  EXPECT_TRUE(exists(path("SCORES.FMT")));
  EXPECT_EQ(bytes_of("BULL.ASC"),
            bulletins({{"LORD" + blanks(21), "00002", 48}}).plain);
}

TEST_F(CompileRun, MissingComspecEndsWithTheReportAfterTheBulletins) {
  put_file("GAME.DAT", record("LORD", kTwo));
  Command command = marl_command({"COMPILE"});
  command.set_environment = {{"COMSPEC", path("COMMAND.COM")}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.out,
            "Compiling Bulletin Listing.......\r\n\r\n"
            "Illegal function call in line No line number in module MARL1    "
            "at address 0042:00A0\r\n");
  EXPECT_EQ(bytes_of("BULL.ASC"),
            bulletins({{"LORD" + blanks(21), "00002", 48}}).plain);
}

TEST_F(CompileRun, ColourBulletinRendersWithAnsilove) {
  std::string ansilove = find_program("ansilove");
  if (ansilove.empty()) GTEST_SKIP() << "ansilove is not installed";
  put_file("GAME.DAT", record("LORD", "00 00 00 00 00 00 14 40") +
                           record("BRE", "00 00 00 00 00 00 22 40") +
                           record("USURPER", kTwo));
  compile();
  Command render;
  render.program = ansilove;
  render.arguments = {"-o", path("bull.png"), path("BULL.ANS")};
  RunResult result = run_program(render);
  EXPECT_EQ(result.ending(), "exit 0") << result.out << result.err;
  EXPECT_GT(read_file(path("bull.png")).size(), 1000u);
  EXPECT_EQ(read_file(path("bull.png")).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace marl_e2e
