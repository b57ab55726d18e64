// Door removal as a sysop runs it with the door name piped in:
// `printf 'LORD\r' | marl DELETE`. With standard output redirected the run
// writes its lines with CR LF and no colour; the typed line is echoed only on
// the screen. The register's bytes and the output are the contract.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

const std::string kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

// Everything the run writes up to and including the prompt.
std::string up_to_prompt(const std::string& count_text) {
  return "There are Currently " + count_text + " Door Listings.\r\n\r\n\r\n" +
         kPrompt;
}

const std::string kLord = record("LORD", kThree);
const std::string kTw = record("TW2002", kOne);
const std::string kBre = record("BRE", kTwo);

class DeleteDoor : public MarlTest {
 protected:
  // marl DELETE with the typed bytes on standard input.
  RunResult run_removal(const std::string& typed, const char* mode = "DELETE") {
    Command command = marl_command({mode});
    command.standard_input = typed;
    return run_program(command);
  }
};

TEST_F(DeleteDoor, TypedLines) {
  const std::string blank = record("", kOne);
  const std::string two_blanks_q = record("Q", kOne);
  struct Case {
    const char* what;
    std::string before;
    std::string typed;
    std::string after;
    std::string out_after_prompt;
  } cases[] = {
      {"a lower-case name", kLord + kTw + kBre, "tw2002\r", kLord + kBre,
       "\r\ntw2002 Has Been Deleted.\r\n"},
      {"every record of the name", kLord + kTw + kLord + kBre, "LORD\r",
       kTw + kBre, "\r\nLORD Has Been Deleted.\r\n"},
      {"a line feed after the carriage return is not read", kLord + kTw,
       "lord\r\n", kTw, "\r\nlord Has Been Deleted.\r\n"},
      {"backspace deletes", kLord + kTw, "LOX\bRD\r", kTw,
       "\r\nLORD Has Been Deleted.\r\n"},
      {"a line feed first is an empty line", kLord + blank + kTw, "\nLORD\r",
       kLord + kTw, "\r\n Has Been Deleted.\r\n"},
      {"q alone quits", kLord + kTw, "q\r", kLord + kTw, ""},
      {"Q alone quits", kLord + kTw, "Q\r", kLord + kTw, ""},
      {"a blank before q is a name", kLord + two_blanks_q, " q\r",
       kLord + two_blanks_q, "\r\n q Was Not Found.\r\n"},
      {"an empty line removes the blank name", kLord + blank + kTw, "\r",
       kLord + kTw, "\r\n Has Been Deleted.\r\n"},
      {"a name that matches nothing", kLord + kTw, "BRE\r", kLord + kTw,
       "\r\nBRE Was Not Found.\r\n"},
      {"an empty register", "", "LORD\r", "", "\r\nLORD Was Not Found.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", c.before);
    RunResult result = run_removal(c.typed);
    EXPECT_EQ(result.ending(), "exit 0");
    std::string count = " " + std::to_string(c.before.size() / 33);
    EXPECT_EQ(result.out, up_to_prompt(count) + c.out_after_prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytes_of("GAME.DAT"), c.after);
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  }
}

// A name from a script or a shell ends with LF (echo), CR (printf '\r') or
// CR LF: each is one line end and removes the door the same way, with the
// same output; the CR LF is not read as a second, empty line.
TEST_F(DeleteDoor, NameEndedByAnyLineEnd) {
  const std::string blank = record("", kOne);
  const std::string before = kLord + blank + kTw + kLord;
  const std::string removed = blank + kTw;
  const std::string out = up_to_prompt(" 4") + "\r\nlord Has Been Deleted.\r\n";
  for (const std::string typed :
       {"lord\n", "lord\r", "lord\r\n", "lord\nq\n", "lord\r\nq\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    put_file("GAME.DAT", before);
    RunResult result = run_removal(typed);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(bytes_of("GAME.DAT"), removed);
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  }
  // As a sysop types it: echo through a shell, and a here-document.
  const std::string shell = find_program("sh");
  if (shell.empty()) GTEST_SKIP() << "no sh";
  for (const std::string& line :
       {std::string("echo lord | ") + MARL_BINARY + " DELETE",
        std::string(MARL_BINARY) + " DELETE <<EOF\nlord\nEOF"}) {
    SCOPED_TRACE(line);
    put_file("GAME.DAT", before);
    Command command;
    command.program = shell;
    command.arguments = {"-c", line};
    command.directory = scratch();
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(bytes_of("GAME.DAT"), removed);
  }
}

TEST_F(DeleteDoor, MissingRegisterIsCreatedEmpty) {
  RunResult result = run_removal("q\r", "delete");
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, up_to_prompt(" 0"));
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  EXPECT_EQ(bytes_of("GAME.DAT"), "");
}

// A name longer than the 25 bytes a record stores removes every door that
// the long name was counted under.
TEST_F(DeleteDoor, LongNameRemovesItsStoredForm) {
  const std::string stored = record("LEGEND OF THE RED DRAGON ", kTwo);
  put_file("GAME.DAT", kLord + stored + kTw + stored);
  RunResult result = run_removal("Legend of the Red Dragon II\r");
  EXPECT_EQ(result.out, up_to_prompt(" 4") +
                            "\r\nLegend of the Red Dragon II Has Been "
                            "Deleted.\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), kLord + kTw);
}

// A partial last record shows as a fraction of a record.
TEST_F(DeleteDoor, DamagedRegisterCountsAFraction) {
  put_file("GAME.DAT", kLord + kTw + std::string(11, 'X'));
  RunResult result = run_removal("Q\r");
  EXPECT_EQ(result.out, up_to_prompt(" 2.333333333333333"));
  EXPECT_EQ(bytes_of("GAME.DAT"), kLord + kTw + std::string(11, 'X'));
}

TEST_F(DeleteDoor, InputEndingBeforeEnterIsReported) {
  for (const std::string typed : {"", "LORD", "LORD\b"}) {
    SCOPED_TRACE(typed);
    put_file("GAME.DAT", kLord + kTw);
    RunResult result = run_removal(typed);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(result.err, "marl: Input past end of file\n");
    EXPECT_EQ(result.out, up_to_prompt(" 2") +
                              "\r\nInput past end of file in line 230 of "
                              "module MARL1    at address 0032:0040\r\n");
    EXPECT_EQ(bytes_of("GAME.DAT"), kLord + kTw);
    EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
  }
}

TEST_F(DeleteDoor, UnwritableDirectoryIsReportedAndTheRegisterKept) {
  if (!nobody_available()) GTEST_SKIP() << "needs root to run as nobody";
  put_file("GAME.DAT", kLord + kTw);
  // nobody may read and write the register but not make files beside it.
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 0755), 0);
  Command command = marl_command({"DELETE"});
  command.standard_input = "LORD\r";
  command.as_nobody = true;
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out, up_to_prompt(" 2") +
                            "\r\nPath/File access error in line 230 of "
                            "module MARL1    at address 0032:0070\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), kLord + kTw);
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
}

// marl DELETE NAME: the door the rest of the command line names, as a
// count of those words would count it, is removed without the prompt. The
// screen has the removal's lines without the prompt's; standard input is
// not read; a door that is not there is one line on standard error and exit
// status 1. No door "DELETE NAME" is ever counted.
TEST_F(DeleteDoor, NamedOnTheCommandLine) {
  const std::string legend = record("LEGEND OF THE RED DRAGON", kOne);
  const std::string long_stored = record("LEGEND OF THE RED DRAGON ", kTwo);
  const std::string dash = record("-X", kOne);
  const std::string q = record("Q", kOne);
  // The screen up to the result's line.
  const auto listings = [](const std::string& count) {
    return "There are Currently " + count + " Door Listings.\r\n\r\n\r\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string before;
    std::string after;
    std::string result;  // the last line, after the listings
    std::string err;     // empty: removed, exit 0; else exit 1
  } cases[] = {
      {{"DELETE", "bre"},
       kLord + kBre + kTw,
       kLord + kTw,
       "bre Has Been Deleted.",
       ""},
      {{"delete", "lord"},
       kLord + kTw + kLord,
       kTw,
       "lord Has Been Deleted.",
       ""},
      {{"Delete LORD"}, kLord + kTw, kTw, "LORD Has Been Deleted.", ""},
      {{"DELETE", "  lord  "}, kLord + kTw, kTw, "lord Has Been Deleted.", ""},
      {{"  delete", "", "lord"},
       kLord + kTw,
       kTw,
       "lord Has Been Deleted.",
       ""},
      {{"DELETE", "Legend", "of", "the", "red", "dragon"},
       kTw + legend,
       kTw,
       "Legend of the red dragon Has Been Deleted.",
       ""},
      {{"DELETE", "Legend of the Red Dragon II"},
       long_stored + kTw + long_stored,
       kTw,
       "Legend of the Red Dragon II Has Been Deleted.",
       ""},
      {{"DELETE", "q"}, kLord + q, kLord, "q Has Been Deleted.", ""},
      {{"--", "DELETE", "-x"}, dash + kLord, kLord, "-x Has Been Deleted.", ""},
      {{"-C", ".", "DELETE", "tw2002"},
       kTw,
       "",
       "tw2002 Has Been Deleted.",
       ""},
      {{"DELETE", "nope"},
       kLord + kTw,
       kLord + kTw,
       "nope Was Not Found.",
       "marl: GAME.DAT: door 'nope' not found\n"},
      {{"DELETE", "LORD X"},
       kLord,
       kLord,
       "LORD X Was Not Found.",
       "marl: GAME.DAT: door 'LORD X' not found\n"},
      {{"DELETE", "caf\x82"},
       kLord,
       kLord,
       "caf\x82 Was Not Found.",
       "marl: GAME.DAT: door 'caf\\x82' not found\n"},
      {{"DELETE", "lord"},
       "",
       "",
       "lord Was Not Found.",
       "marl: GAME.DAT: door 'lord' not found\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += "[" + argument + "]";
    }
    SCOPED_TRACE(shown);
    put_file("GAME.DAT", c.before);
    Command command = marl_command(c.arguments);
    command.standard_input = "lord\r";  // never read
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), c.err.empty() ? "exit 0" : "exit 1");
    EXPECT_EQ(result.out, listings(" " + std::to_string(c.before.size() / 33)) +
                              c.result + "\r\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(bytes_of("GAME.DAT"), c.after);
  }
  // Without a register: made empty, as the prompt's removal makes it.
  unlink(path("GAME.DAT").c_str());
  RunResult missing = marl({"DELETE", "LORD"});
  EXPECT_EQ(missing.ending(), "exit 1");
  EXPECT_EQ(bytes_of("GAME.DAT"), "");
}

// DELETE NAME fails as the removal at the prompt does: its report, one
// line on standard error, exit status 1, the register as it was.
TEST_F(DeleteDoor, NamedRemovalThatFails) {
  if (!nobody_available()) GTEST_SKIP() << "needs root to run as nobody";
  put_file("GAME.DAT", kLord + kTw);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 0755), 0);
  Command command = marl_command({"DELETE", "LORD"});
  command.as_nobody = true;
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out,
            "There are Currently  2 Door Listings.\r\n\r\n\r\n\r\n"
            "Path/File access error in line 230 of module MARL1    at "
            "address 0032:0070\r\n");
  EXPECT_TRUE(result.err.starts_with("marl: ")) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_EQ(bytes_of("GAME.DAT"), kLord + kTw);
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{"GAME.DAT"});
}

}  // namespace
}  // namespace marl_e2e
