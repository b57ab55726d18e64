#include "base/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/record_file.h"
#include "base/replacement.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public TextFileTestBase {};

// How a case opens its file: TextReader::open, TextWriter::create or
// TextWriter::open_made_appending.
enum class TextMode { reading, writing, appending };

TEST_F(TextFileTest, AppendingStartsAtTheEndOrAtAnEndOfTextByte) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string filler(200, '.');
  const Case cases[] = {
      {"A\r\n", "A\r\nX\r\n"},
      {"A\r\n\x1a", "A\r\nX\r\n"},
      // Bytes after the start that the new text does not reach stay.
      {"A\x1a"
       "BCDE",
       "AX\r\nDE"},
      // The first 0x1A of the last 128 bytes.
      {"A\x1a\x1a\x1a\x1a\x1a", "AX\r\n\x1a\x1a"},
      // One earlier than the last 128 bytes is not looked for.
      {"\x1a" + filler, "\x1a" + filler + "X\r\n"},
      {filler.substr(0, 72) + "\x1a" + filler.substr(0, 127),
       filler.substr(0, 72) + "X\r\n" + filler.substr(0, 125)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appended([](TextWriter& out) { out.write_line("X"); }, c.before),
              c.after)
        << c.before;
  }
}

TEST_F(TextFileTest, MissingFilesAreCreatedForWritingAndAppending) {
  TextWriter list = TextWriter::open_made_appending("scores.fmt");
  list.write_line("X");
  TextWriter made = TextWriter::create("Scores.Blt");
  list.close();
  made.close();
  EXPECT_EQ(entries(), (std::set<std::string>{"SCORES.BLT", "SCORES.FMT"}));
  EXPECT_EQ(file_bytes("SCORES.FMT"), "X\r\n");
  EXPECT_EQ(file_bytes("SCORES.BLT"), "");

  EXPECT_EQ(error_of([] { TextReader::open("marl.cfg"); }), kFileNotFound);
  EXPECT_FALSE(fs::exists("MARL.CFG"));
}

TEST_F(TextFileTest, NamesAreMatchedWhateverTheirCase) {
  put_file("marl.cfg", "news\r\n");
  fs::create_directory("Text");
  TextReader in = TextReader::open("MARL.CFG");
  EXPECT_EQ(in.read_line(), "news");
  TextWriter out = TextWriter::create("text/news.ans");
  out.write_line("hello");
  in.close();
  out.close();
  EXPECT_EQ(entries(), (std::set<std::string>{"Text", "marl.cfg"}));
  EXPECT_EQ(file_bytes("Text/NEWS.ANS"), "hello\r\n");

  forget_made_text_files();  // found by its name, as any file
  TextWriter again = TextWriter::open_made_appending("TEXT\\News.Ans");
  again.write_line("again");
  again.close();
  EXPECT_EQ(entries("Text"), std::set<std::string>{"NEWS.ANS"});
  EXPECT_EQ(file_bytes("Text/NEWS.ANS"), "hello\r\nagain\r\n");
}

TEST_F(TextFileTest, RefusedOpens) {
  fs::create_directory("Text");
  struct Case {
    Text name;
    TextMode mode;
    int error;
  };
  const Case cases[] = {
      {"", TextMode::reading, kBadFileNameOrNumber},
      {"c:news.ans", TextMode::writing, kDeviceUnavailable},
      {"lpt1", TextMode::writing, kDeviceUnavailable},
      {"aux.txt", TextMode::reading, kDeviceUnavailable},
      {"news;1", TextMode::writing, kBadFileName},
      {"none/news.ans", TextMode::writing, kPathNotFound},
      {"none/news.ans", TextMode::reading, kPathNotFound},
      {"text", TextMode::reading, kPathFileAccessError},
      {"text", TextMode::writing, kPathFileAccessError},
      {"text", TextMode::appending, kPathFileAccessError},
  };
  // Each mode as a run opens by it: a text read, a list made, a list
  // appended to.
  const auto open_as = [](const Text& name, TextMode mode) {
    if (mode == TextMode::reading) {
      TextReader::open(name);
    } else if (mode == TextMode::writing) {
      TextWriter::create(name);
    } else {
      TextWriter::open_made_appending(name);
    }
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { open_as(c.name, c.mode); }), c.error) << c.name;
  }
}

// What an open's errors name where its caller says: a missing file under
// the name given for it, a name that is no file name blamed on the file
// given (with its fix); every other error names the host path.
TEST_F(TextFileTest, OpenNamingNamesTheFileTheCallerKnows) {
  fs::create_directory("Text");
  const OpenNaming naming{.missing = "marl.cfg",
                          .bad_name = {.file = "marl.cfg", .fix = "mend it"}};
  struct Case {
    Text name;
    bool replacing;
    int error;
    std::string file;
    std::string fix;
  };
  const Case cases[] = {
      {"marl.cfg", false, kFileNotFound, "marl.cfg", ""},
      {"none/marl.cfg", false, kPathNotFound, "none", ""},
      {"text", false, kPathFileAccessError, "Text", ""},
      {"news;1.ans", true, kBadFileName, "marl.cfg", "mend it"},
      {"c:news.ans", true, kDeviceUnavailable, "marl.cfg", "mend it"},
      {"news.ans.ans", true, kBadFileName, "marl.cfg", "mend it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.replacing) {
        TextWriter::open_replacing(c.name, naming);
      } else {
        TextReader::open(c.name, naming);
      }
      ADD_FAILURE() << "opened";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, c.error);
      EXPECT_EQ(error.file, c.file);
      EXPECT_EQ(error.fix, c.fix);
    }
    // Without a naming, the name is the host's, or none for a bad name.
    const int plain = error_of([&] {
      if (c.replacing) {
        TextWriter::open_replacing(c.name);
      } else {
        TextReader::open(c.name);
      }
    });
    EXPECT_EQ(plain, c.error);
  }
}

// A list this run made, found a link or another file when it is opened
// again (put there by someone who may write the directory meanwhile): the
// run's own file is read and appended to, through the descriptor it kept;
// nothing is read or written through what took the name.
TEST_F(TextFileTest, MadeFileOpenedAgainIsTheRunsOwn) {
  put_file("secret", "PASSWORD\r\n");
  const std::string planted = "X" + std::string(25, ' ') + "\x1b[2J\r\n";
  struct Case {
    const char* what;
    std::function<void()> swap;
    std::string at_the_name;  // what the name then reads as
  };
  const Case cases[] = {
      {"a link", [] { fs::create_symlink("secret", "SCORES.FMT"); },
       "PASSWORD\r\n"},
      {"a file renamed over it",
       [&] {
         put_file("planted", planted);
         fs::rename("planted", "SCORES.FMT");
       },
       planted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextWriter made = TextWriter::create("scores.fmt");
    made.write_line("LORD");
    made.close();
    fs::remove("SCORES.FMT");
    c.swap();
    TextWriter appended = TextWriter::open_made_appending("scores.fmt");
    appended.write_line("BRE");
    appended.close();
    TextReader in = TextReader::open_made("scores.fmt");
    EXPECT_EQ(in.read_line(), "LORD");
    EXPECT_EQ(in.read_line(), "BRE");
    EXPECT_TRUE(in.at_end());
    in.close();
    EXPECT_EQ(file_bytes("secret"), "PASSWORD\r\n");
    EXPECT_EQ(file_bytes("SCORES.FMT"), c.at_the_name);
    fs::remove("SCORES.FMT");
  }
  // Only its maker may write it: a node of the directory's group cannot put
  // bytes into it either.
  TextWriter made = TextWriter::create("scores.fmt");
  EXPECT_EQ(fs::status("SCORES.FMT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  made.close();
  forget_made_text_files();
  // Once the run lets its files go, a link at the name is refused again.
  fs::remove("SCORES.FMT");
  fs::create_symlink("secret", "SCORES.FMT");
  EXPECT_EQ(error_of([] { TextReader::open_made("scores.fmt"); }),
            kPathFileAccessError);
  EXPECT_EQ(error_of([] { TextWriter::open_made_appending("scores.fmt"); }),
            kPathFileAccessError);
  EXPECT_EQ(file_bytes("secret"), "PASSWORD\r\n");
  fs::remove("SCORES.FMT");
  // The file it made is opened as any other.
  TextWriter again = TextWriter::create("scores.fmt");
  again.write_line("LORD");
  again.close();
  TextReader in = TextReader::open_made("scores.fmt");
  EXPECT_EQ(in.read_line(), "LORD");
  in.close();
}

TEST_F(TextFileTest, NullDevice) {
  TextWriter ans = TextWriter::create("nul.ans");
  TextWriter asc = TextWriter::create("nul.asc");
  ans.write_line(Text(2000, 'x'));
  asc.write_line("x");
  ans.close();
  asc.close();
  TextReader in = TextReader::open("NUL.TXT");
  EXPECT_TRUE(in.at_end());
  in.close();
  TextWriter added = TextWriter::open_made_appending("nul");
  added.write_line("x");
  added.close();
  EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(TextFileTest, OpenRefusalsByUse) {
  put_file("IN.TXT", "A\r\n");
  struct Case {
    int error;
    TextMode mode;
    int number;
  };
  const Case cases[] = {
      {EMFILE, TextMode::writing, kTooManyFiles},
      {EMFILE, TextMode::reading, kTooManyFiles},
      {EACCES, TextMode::appending, kPathFileAccessError},
      {EROFS, TextMode::writing, kPermissionDenied},
      {ELOOP, TextMode::reading, kFileNotFound},
      {ELOOP, TextMode::writing, kTooManyFiles},
      {ELOOP, TextMode::appending, kPathFileAccessError},
  };
  // A list is made afresh (create), the others opened (open).
  for (const Case& c : cases) {
    const bool made = c.mode == TextMode::writing;
    fail_host_call(made ? HostCall::create : HostCall::open, 1, c.error);
    EXPECT_EQ(error_of([&] {
                if (made) {
                  TextWriter::create("new.txt");
                } else if (c.mode == TextMode::reading) {
                  TextReader::open("in.txt");
                } else {
                  TextWriter::open_made_appending("in.txt");
                }
              }),
              c.number)
        << c.error;
  }
  fail_host_call(HostCall::create, 1, ENOSPC);
  EXPECT_EQ(error_of([] { TextWriter::create("new.txt"); }), kTooManyFiles);
  EXPECT_EQ(file_bytes("IN.TXT"), "A\r\n");
}

// Closing the bulletins together: each is put in place in turn until one
// fails; that failure is raised, and no bulletin after it replaces its old
// file (those before it stay in place).
TEST_F(TextFileTest, CloseAllStopsPuttingInPlaceAtTheFirstFailure) {
  struct Case {
    const char* what;
    int failing_write;  // the nth bulletin's write-out fails (0: none)
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"none fails", 0, {"new 0", "new 1", "new 2"}},
      {"the first", 1, {"old 0", "old 1", "old 2"}},
      {"the second", 2, {"new 0", "old 1", "old 2"}},
  };
  const std::vector<std::string> names = {"A.ANS", "B.ANS", "C.ANS"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int raised = 0;
    {
      std::vector<TextWriter> bulletins;
      for (std::size_t i = 0; i < names.size(); ++i) {
        put_file(names[i], "old " + std::to_string(i));
        bulletins.push_back(TextWriter::open_replacing(names[i]));
        bulletins.back().write_text("new " + std::to_string(i));
      }
      if (c.failing_write != 0) {
        fail_host_call(HostCall::write, c.failing_write, EIO);
      }
      raised = error_of([&] { close_all(bulletins); });
    }
    EXPECT_EQ(raised, c.failing_write == 0 ? 0 : kDeviceIoError);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(file_bytes(names[i]), c.after[i]) << names[i];
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"A.ANS", "B.ANS", "C.ANS"}));
  }
}

}  // namespace
}  // namespace marl

namespace marl {
namespace {

// A bulletin held as a TextWriter: closed, it takes the old file's place;
// dropped, or failing anywhere on the way (a held write-out handed over
// when the run moves on, the last write-out, the sync, the rename), it
// leaves the old file as it was and no fresh file beside it, the failure
// raised with its own error, at the step that asked for the write-out.
TEST_F(TextFileTest, TextWriterPutsInPlaceOrLeavesNoTrace) {
  const std::string big(600, 'b');  // a first write-out asked for
  struct Case {
    const char* what;
    HostCall call;
    int error;
    long partial_bytes;
    bool closed;   // close() called
    bool step_on;  // a step marked after the lines, before the close
    int raised;
  } cases[] = {
      {"closed", HostCall::open, 0, 0, true, false, 0},
      {"dropped", HostCall::open, 0, 0, false, false, 0},
      {"a held write-out cut short", HostCall::write, ENOSPC, 100, true, true,
       kDiskFull},
      {"the last write-out refused", HostCall::write, EIO, 0, true, false,
       kDeviceIoError},
      {"the sync", HostCall::sync, EIO, 0, true, false, kDeviceIoError},
      {"the rename", HostCall::rename, EACCES, 0, true, false,
       kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("BULL.ANS", "old\r\n");
    constexpr StepLocation kFirst{0, 0x0042, 0x0010};
    constexpr StepLocation kNext{0, 0x0042, 0x0020};
    step(kFirst);
    std::optional<RunError> failure;
    try {
      TextWriter bulletin = TextWriter::open_replacing("bull.ans");
      clear_host_failures();
      if (c.error != 0) fail_host_call(c.call, 1, c.error, c.partial_bytes);
      bulletin.write_line(big);
      bulletin.write_line("end");
      if (c.step_on) step(kNext);
      if (c.closed) bulletin.close();
    } catch (const RunError& error) {
      failure = error;
    }
    clear_host_failures();
    EXPECT_EQ(failure ? failure->number : 0, c.raised);
    if (failure && c.step_on) {
      EXPECT_EQ(failure->where, kFirst);
    }
    const bool replaced = c.raised == 0 && c.closed;
    EXPECT_EQ(file_bytes("BULL.ANS"),
              replaced ? big + "\r\nend\r\n" : "old\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"BULL.ANS"});
  }
}

}  // namespace
}  // namespace marl
