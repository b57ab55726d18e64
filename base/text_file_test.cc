#include "base/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/file_table.h"
#include "base/host_file.h"
#include "base/record_file.h"
#include "base/replacement.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public TextFileTestBase {};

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

TEST_F(TextFileTest, ModesAndNumbers) {
  put_file("IN.TXT", "A\r\n");
  open_text_file("in.txt", 1, TextMode::reading);
  open_text_file("out.txt", 2, TextMode::writing);
  open_text_file("add.txt", 3, TextMode::appending);
  EXPECT_EQ(error_of([] { write_text(1, "x"); }), kBadFileMode);
  EXPECT_EQ(error_of([] { write_line(1, "x"); }), kBadFileMode);
  EXPECT_EQ(error_of([] { write_template_line(1, kTemplate, {"x"}); }),
            kBadFileMode);
  for (int number : {2, 3}) {
    EXPECT_EQ(error_of([&] { at_end(number); }), kBadFileMode);
    EXPECT_EQ(error_of([&] { read_line(number); }), kInputPastEnd);
  }
  for (int number : {0, 256, 4}) {
    EXPECT_EQ(error_of([&] { write_text(number, "x"); }), kBadFileNameOrNumber);
    EXPECT_EQ(error_of([&] { read_line(number); }), kBadFileNameOrNumber);
    EXPECT_EQ(error_of([&] { at_end(number); }), kBadFileNameOrNumber);
  }
  EXPECT_EQ(error_of([] { open_text_file("x.txt", 0, TextMode::writing); }),
            kBadFileNameOrNumber);
  EXPECT_EQ(error_of([] { open_text_file("x.txt", 256, TextMode::writing); }),
            kBadFileNameOrNumber);
  EXPECT_EQ(error_of([] { open_text_file("x.txt", 2, TextMode::writing); }),
            kFileAlreadyOpen);
  EXPECT_EQ(error_of([] { close_file(4); }), 0);
  EXPECT_EQ(error_of([] { close_file(0); }), kBadFileNameOrNumber);
  EXPECT_EQ(read_line(1), "A");
  EXPECT_FALSE(fs::exists("X.TXT"));
}

TEST_F(TextFileTest, FileOpenUnderAnyNumberIsNotOpenedForWriting) {
  put_file("SCORES.BLT", "A\r\n");
  open_text_file("scores.blt", 1, TextMode::reading);
  open_text_file("SCORES.BLT", 2, TextMode::reading);  // reading twice is fine
  for (TextMode mode : {TextMode::writing, TextMode::appending}) {
    EXPECT_EQ(error_of([&] { open_text_file("Scores.Blt", 3, mode); }),
              kFileAlreadyOpen);
  }
  close_all_files();
  open_record_file("game.dat", 1, 33);
  EXPECT_EQ(error_of([] { open_text_file("GAME.DAT", 2, TextMode::writing); }),
            kFileAlreadyOpen);
  open_text_file("game.dat", 2, TextMode::reading);
  EXPECT_EQ(error_of([] { at_end(3); }), kBadFileNameOrNumber);
  EXPECT_EQ(file_bytes("SCORES.BLT"), "A\r\n");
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

TEST_F(TextFileTest, CloseAllFilesClosesEveryFileDespiteAFailure) {
  open_text_file("a.txt", 1, TextMode::writing);
  open_text_file("b.txt", 2, TextMode::writing);
  write_line(1, "a");
  write_line(2, "b");
  fail_host_call(HostCall::write, 1, EIO);
  EXPECT_EQ(error_of(close_all_files), kDeviceIoError);
  EXPECT_EQ(error_of([] { at_end(1); }), kBadFileNameOrNumber);
  EXPECT_EQ(error_of([] { at_end(2); }), kBadFileNameOrNumber);
  EXPECT_EQ(file_bytes("B.TXT"), "b\r\n");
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
