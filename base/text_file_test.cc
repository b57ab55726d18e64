#include "base/text_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "base/file_table.h"
#include "base/host_file.h"
#include "base/record_file.h"
#include "base/replacement.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

const Text kTemplate = "&&&&&&&&&&&&&&&&&&&&&&&&&##########";

class TextFileTest : public ScratchDirectoryTest {
 protected:
  static std::set<std::string> entries(const std::string& directory = ".") {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // What writing through a file opened with mode leaves in a file that held
  // before.
  static std::string written(const std::function<void(int)>& writes,
                             TextMode mode = TextMode::writing,
                             const std::string& before = "") {
    if (!before.empty()) put_file("OUT.TXT", before);
    open_text_file("out.txt", 1, mode);
    writes(1);
    close_file(1);
    return file_bytes("OUT.TXT");
  }
};

TEST_F(TextFileTest, WritingIsLiteral) {
  EXPECT_EQ(written([](int n) { write_line(n, ""); }), "\r\n");
  EXPECT_EQ(written([](int n) { write_line(n, Text("\0\x1b[1m\xdb", 6)); }),
            Text("\0\x1b[1m\xdb\r\n", 8));
  EXPECT_EQ(written([](int n) { write_text(n, ""); }), "");
  // A line left open stays without its line end.
  EXPECT_EQ(written([](int n) { write_text(n, "open"); }), "open");
}

TEST_F(TextFileTest, LineStaysOpenAcrossWritesToOtherFiles) {
  open_text_file("a.txt", 1, TextMode::writing);
  open_text_file("b.txt", 2, TextMode::writing);
  write_text(1, "A");
  write_line(2, "other");
  write_text(1, "B");
  write_text(2, "x");
  write_line(1, "C");
  close_all_files();
  EXPECT_EQ(file_bytes("A.TXT"), "ABC\r\n");
  EXPECT_EQ(file_bytes("B.TXT"), "other\r\nx");
}

TEST_F(TextFileTest, LongLineIsOneLine) {
  Text row;
  for (int i = 0; i < 589; ++i) row += static_cast<char>('A' + i % 26);
  std::string bytes = written([&](int n) {
    for (std::size_t i = 0; i < row.size(); i += 31) {
      write_text(n, row.substr(i, 31));
    }
    write_line(n, "");
  });
  EXPECT_EQ(bytes, row + "\r\n");

  open_text_file("out.txt", 1, TextMode::reading);
  EXPECT_EQ(read_line(1), row);
  EXPECT_TRUE(at_end(1));
}

TEST_F(TextFileTest, TemplateLineWritesItsItemsOnly) {
  Text name = "LORD" + Text(21, ' ');
  EXPECT_EQ(written([&](int n) {
              write_template_line(n, kTemplate, {name, " 12"});
            }),
            name + " 12\r\n");

  Text empty_name(25, '\0');
  EXPECT_EQ(written([&](int n) {
              write_template_line(n, kTemplate, {empty_name, " 0"});
            }),
            empty_name + " 0\r\n");
  open_text_file("out.txt", 1, TextMode::reading);
  EXPECT_EQ(read_line(1), " 0");
}

// The old content goes at the first write-out, which hands over exactly
// 512 bytes, or at closing.
TEST_F(TextFileTest, WritingDiscardsTheOldContentAtTheFirstWriteOut) {
  EXPECT_EQ(written([](int) {}, TextMode::writing, "old content\r\n"), "");

  put_file("OUT.TXT", "old content\r\n");
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(512, 'a'));
  EXPECT_EQ(file_bytes("OUT.TXT"), "old content\r\n");
  write_text(1, "b");
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(512, 'a'));
  write_text(1, Text(511, 'b'));
  EXPECT_EQ(fs::file_size("OUT.TXT"), 512u);
  write_text(1, "c");
  EXPECT_EQ(fs::file_size("OUT.TXT"), 1024u);
  close_file(1);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(512, 'a') + Text(512, 'b') + "c");
}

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
    EXPECT_EQ(written([](int n) { write_line(n, "X"); }, TextMode::appending,
                      c.before),
              c.after)
        << c.before;
  }
}

TEST_F(TextFileTest, MissingFilesAreCreatedForWritingAndAppending) {
  open_text_file("scores.fmt", 1, TextMode::appending);
  write_line(1, "X");
  open_text_file("Scores.Blt", 2, TextMode::writing);
  close_all_files();
  EXPECT_EQ(entries(), (std::set<std::string>{"SCORES.BLT", "SCORES.FMT"}));
  EXPECT_EQ(file_bytes("SCORES.FMT"), "X\r\n");
  EXPECT_EQ(file_bytes("SCORES.BLT"), "");

  EXPECT_EQ(error_of([] { open_text_file("marl.cfg", 3, TextMode::reading); }),
            kFileNotFound);
  EXPECT_EQ(error_of([] { at_end(3); }), kBadFileNameOrNumber);
  EXPECT_FALSE(fs::exists("MARL.CFG"));
}

TEST_F(TextFileTest, NamesAreMatchedWhateverTheirCase) {
  put_file("marl.cfg", "news\r\n");
  fs::create_directory("Text");
  open_text_file("MARL.CFG", 1, TextMode::reading);
  EXPECT_EQ(read_line(1), "news");
  open_text_file("text/news.ans", 2, TextMode::writing);
  write_line(2, "hello");
  close_all_files();
  EXPECT_EQ(entries(), (std::set<std::string>{"Text", "marl.cfg"}));
  EXPECT_EQ(file_bytes("Text/NEWS.ANS"), "hello\r\n");

  open_text_file("TEXT\\News.Ans", 1, TextMode::appending);
  write_line(1, "again");
  close_file(1);
  EXPECT_EQ(entries("Text"), std::set<std::string>{"NEWS.ANS"});
  EXPECT_EQ(file_bytes("Text/NEWS.ANS"), "hello\r\nagain\r\n");
}

TEST_F(TextFileTest, ReadingLines) {
  struct Case {
    std::string bytes;
    std::vector<Text> lines;
  };
  const std::string long_line(600, 'x');
  const Case cases[] = {
      {"A\r\nB", {"A", "B"}},
      {"A\rB\r\n", {"A", "B"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\r\r\n", {"A\n\r"}},
      {"A\r\r\n", {"A", ""}},
      {"A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"A\r\x1a", {"A"}},
      {"AB\x1a"
       "C\r\n",
       {"AB"}},
      {std::string("\0A\0\r\n", 5), {"A"}},
      {std::string("\0\0\0", 3), {""}},
      {"\r\n\r\n", {"", ""}},
      {"\n", {"\n"}},
      {long_line + "\r\nB\r\n", {long_line, "B"}},
      {"", {}},
      {"\x1a"
       "A\r\n",
       {}},
  };
  for (const Case& c : cases) {
    put_file("IN.TXT", c.bytes);
    open_text_file("in.txt", 1, TextMode::reading);
    std::vector<Text> lines;
    while (!at_end(1)) lines.push_back(read_line(1));
    EXPECT_EQ(lines, c.lines) << c.bytes;
    EXPECT_EQ(error_of([] { read_line(1); }), kInputPastEnd) << c.bytes;
    EXPECT_TRUE(at_end(1));
    close_file(1);
    // The same bytes in memory read as the same lines.
    EXPECT_EQ(text_lines(c.bytes), c.lines) << c.bytes;
  }
}

// A file is read a block of kTextReadBlock bytes at a time: a line end, a
// zero byte or a 0x1A on either side of a block's end reads as it does
// anywhere else, from the file and from the same bytes in memory.
TEST_F(TextFileTest, ReadingLinesAcrossReadBlocks) {
  const std::string full(kTextReadBlock - 1, 'x');  // one byte short
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Text> lines;
  };
  const Case cases[] = {
      {"CR ends a block, its LF begins the next",
       full + "\r\nB\r\n",
       {full, "B"}},
      {"CR LF begins the next block", full + "A\r\nB", {full + "A", "B"}},
      {"a lone CR ends a block", full + "\rB\r\n", {full, "B"}},
      {"CR ends the file at a block's end", full + "\r", {full}},
      {"LF ends a block, a CR of the line begins the next",
       full + "\n\rB\r\n",
       {full + "\n\rB"}},
      {"LF CR across the blocks, then CR LF",
       full + "\n\r\r\n",
       {full + "\n\r"}},
      {"zero bytes about a block's end",
       full + std::string("\0\0A\r\n", 5),
       {full + "A"}},
      {"0x1A begins the next block",
       full + "A\x1a"
              "B\r\n",
       {full + "A"}},
      {"0x1A right after a CR at a block's end",
       full + "\r\x1a"
              "B",
       {full}},
      {"a line over three blocks",
       full + full + "xx\r\nB",
       {full + full + "xx", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("IN.TXT", c.bytes);
    open_text_file("in.txt", 1, TextMode::reading);
    std::vector<Text> lines;
    while (!at_end(1)) lines.push_back(read_line(1));
    EXPECT_EQ(error_of([] { read_line(1); }), kInputPastEnd);
    close_file(1);
    EXPECT_TRUE(lines == c.lines);
    EXPECT_TRUE(text_lines(c.bytes) == c.lines);
  }
}

// Where appending starts, counted from the first byte given: only the last
// kAppendLookBack bytes are looked at, however many are given.
TEST(AppendStart, FirstEndOfTextByteOfTheLastBytesElseTheEnd) {
  const std::string dots(kAppendLookBack, '.');
  struct Case {
    std::string bytes;
    std::size_t start;
  };
  const Case cases[] = {
      {"", 0},
      {"A\r\n", 3},
      {"A\r\n\x1a", 3},
      {"\x1a", 0},
      {"A\x1a\x1a\x1a", 1},
      // The first of the last kAppendLookBack bytes is looked at ...
      {"\x1a" + dots.substr(1), 0},
      {"A\x1a" + dots.substr(1), 1},
      // ... one before them is not.
      {"\x1a" + dots, kAppendLookBack + 1},
      {"\x1a" + dots + "\x1a", kAppendLookBack + 1},
      {"\x1a\x1a" + dots.substr(1), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(append_start(c.bytes), c.start) << c.bytes;
    // Given only the file's last bytes, the same place counted from them.
    const std::size_t from =
        c.bytes.size() - std::min(c.bytes.size(), dots.size());
    EXPECT_EQ(from + append_start(std::string_view(c.bytes).substr(from)),
              c.start)
        << c.bytes;
  }
}

// read_line stops without at_end being asked, and at_end looks ahead.
TEST_F(TextFileTest, AtEndLooksAheadWithoutConsuming) {
  put_file("IN.TXT", "A\r\nB");
  open_text_file("in.txt", 1, TextMode::reading);
  EXPECT_FALSE(at_end(1));
  EXPECT_FALSE(at_end(1));
  EXPECT_EQ(read_line(1), "A");
  EXPECT_EQ(read_line(1), "B");
  EXPECT_TRUE(at_end(1));
  EXPECT_EQ(error_of([] { read_line(1); }), kInputPastEnd);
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
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { open_text_file(c.name, 1, c.mode); }), c.error)
        << c.name;
    EXPECT_EQ(error_of([] { at_end(1); }), kBadFileNameOrNumber) << c.name;
  }
}

// A list this run made, found a link when it is opened again (planted by
// someone who may write the directory meanwhile): refused, and nothing is
// read or written through it.
TEST_F(TextFileTest, MadeFileOpenedAgainIsNeverALink) {
  put_file("secret", "PASSWORD\r\n");
  for (TextMode mode : {TextMode::reading, TextMode::appending}) {
    create_text_file("scores.fmt", 1);
    write_line(1, "LORD");
    close_file(1);
    fs::remove("SCORES.FMT");
    fs::create_symlink("secret", "SCORES.FMT");
    EXPECT_EQ(error_of([&] { open_made_text_file("scores.fmt", 1, mode); }),
              kPathFileAccessError);
    EXPECT_EQ(error_of([] { at_end(1); }), kBadFileNameOrNumber);
    EXPECT_EQ(file_bytes("secret"), "PASSWORD\r\n");
    fs::remove("SCORES.FMT");
  }
  // The file it made is opened as any other.
  create_text_file("scores.fmt", 1);
  write_line(1, "LORD");
  close_file(1);
  open_made_text_file("scores.fmt", 1, TextMode::reading);
  EXPECT_EQ(read_line(1), "LORD");
  close_file(1);
}

TEST_F(TextFileTest, NullDevice) {
  open_text_file("nul.ans", 1, TextMode::writing);
  open_text_file("nul.asc", 2, TextMode::writing);
  write_line(1, Text(2000, 'x'));
  write_line(2, "x");
  close_all_files();
  open_text_file("NUL.TXT", 1, TextMode::reading);
  EXPECT_TRUE(at_end(1));
  close_file(1);
  open_text_file("nul", 1, TextMode::appending);
  write_line(1, "x");
  close_file(1);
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
  for (const Case& c : cases) {
    fail_host_call(HostCall::open, 1, c.error);
    EXPECT_EQ(error_of([&] { open_text_file("in.txt", 1, c.mode); }), c.number)
        << c.error;
    EXPECT_EQ(error_of([] { at_end(1); }), kBadFileNameOrNumber);
  }
  fail_host_call(HostCall::create, 1, ENOSPC);
  EXPECT_EQ(error_of([] { open_text_file("new.txt", 1, TextMode::writing); }),
            kTooManyFiles);
  EXPECT_EQ(file_bytes("IN.TXT"), "A\r\n");
}

TEST_F(TextFileTest, WriteOutDoneInPartClosesWithDiskFull) {
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(512, 'a'));
  fail_host_call(HostCall::write, 1, ENOSPC, 100);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kDiskFull);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kBadFileNameOrNumber);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(100, 'a'));  // what was written stays
}

TEST_F(TextFileTest, FailingWriteOutAtCloseStillFreesTheNumber) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {{ENOSPC, kDiskFull}, {EIO, kDeviceIoError}};
  for (const Case& c : cases) {
    open_text_file("out.txt", 1, TextMode::writing);
    write_line(1, "pending");
    fail_host_call(HostCall::write, 1, c.error);
    EXPECT_EQ(error_of([] { close_file(1); }), c.number);
    EXPECT_EQ(error_of([] { at_end(1); }), kBadFileNameOrNumber);
  }
  // The number is free for the next open.
  open_text_file("out.txt", 1, TextMode::writing);
  write_line(1, "done");
  close_file(1);
  EXPECT_EQ(file_bytes("OUT.TXT"), "done\r\n");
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

// A refused write-out keeps the file open with its bytes pending.
TEST_F(TextFileTest, RefusedWriteOutKeepsTheFileOpen) {
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(512, 'a'));
  fail_host_call(HostCall::write, 1, EACCES);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kPathFileAccessError);
  write_text(1, "c");
  close_file(1);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(512, 'a') + "c");
}

TEST_F(TextFileTest, RefusedReadKeepsTheFileOpen) {
  put_file("IN.TXT", "A\r\n");
  open_text_file("in.txt", 1, TextMode::reading);
  fail_host_call(HostCall::read, 1, EIO);
  EXPECT_EQ(error_of([] { read_line(1); }), kDeviceIoError);
  EXPECT_EQ(read_line(1), "A");
  EXPECT_TRUE(at_end(1));
}

// A file open for replacing hands its write-outs over many at a time, but a
// failure is raised as if each 512-byte write-out were handed over when it
// is asked for (when a 513th byte comes, or at closing): with the same
// error, at the step it was asked for under, before anything of a later
// step can fail. The file holds 700 bytes written under step 1, 100 under
// step 2, 2000 under step 3 and is closed under step 4, so its write-outs
// are asked for at step 1 (bytes 0-511), step 3 (512-2559) and at closing
// (2560-2799): step 2 asks for none, though its bytes are pending then.
// The disk takes only the first `room` bytes (a file size limit).
class ReplacingFailureTest : public TextFileTest {
 protected:
  void SetUp() override {
    TextFileTest::SetUp();
    previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit_), 0);
    // As the run does: the end of a step is the end of its write-outs.
    set_step_end_hook(&replacements_step_ended);
  }
  void TearDown() override {
    set_step_end_hook(nullptr);
    setrlimit(RLIMIT_FSIZE, &previous_limit_);
    signal(SIGXFSZ, previous_signal_);
    TextFileTest::TearDown();
  }
  void limit_file_size(rlim_t room) {
    rlimit limit = previous_limit_;
    limit.rlim_cur = room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  static constexpr std::size_t kStepBytes[] = {700, 100, 2000};
  static const std::string& contents() {
    static const std::string bytes = [] {
      std::string all;
      for (std::size_t i = 0; i < 2800; ++i) all += char('a' + i % 23);
      return all;
    }();
    return bytes;
  }
  // Writes the steps' bytes in pieces of 50 and closes under step 4.
  static void write_steps() {
    std::size_t at = 0;
    uint16_t step = 1;
    for (std::size_t bytes : kStepBytes) {
      at_step(0, 0x0042, step++);
      for (std::size_t end = at + bytes; at < end; at += 50) {
        write_text(1, contents().substr(at, 50));
      }
    }
    at_step(0, 0x0042, step);
    close_file(1);
  }

 private:
  void (*previous_signal_)(int) = SIG_DFL;
  rlimit previous_limit_{};
};

TEST_F(ReplacingFailureTest, WriteOutFailsAtTheStepThatAskedForIt) {
  struct Case {
    rlim_t room;
    uint16_t step;  // 0: no failure
  };
  const Case cases[] = {
      {0, 1},    {100, 1},  {511, 1},    {512, 3},  {600, 3},
      {1024, 3}, {2047, 3}, {2559, 3},   {2560, 4}, {2700, 4},
      {2799, 4}, {2800, 0}, {100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    put_file("OUT.TXT", "old\r\n");
    open_text_file("out.txt", 1, TextMode::replacing);
    limit_file_size(c.room);
    std::optional<RunError> failure;
    try {
      write_steps();
    } catch (const RunError& error) {
      failure = error;
    }
    limit_file_size(RLIM_INFINITY);
    abandon_file(1);
    if (c.step == 0) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(file_bytes("OUT.TXT"), contents());
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->number, kDiskFull);
      EXPECT_EQ(failure->where.offset, c.step);
      // The old file stays, and no part of the new one is left.
      EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    }
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
}

// A refused write-out (nothing written) keeps its error and step; the first
// write-out refused is the first asked for, under step 1.
TEST_F(ReplacingFailureTest, RefusedWriteOutKeepsItsErrorAndStep) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {{EIO, kDeviceIoError},
                        {EACCES, kPathFileAccessError},
                        {EROFS, kPermissionDenied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    put_file("OUT.TXT", "old\r\n");
    open_text_file("out.txt", 1, TextMode::replacing);
    fail_host_call(HostCall::write, 1, c.error);
    std::optional<RunError> failure;
    try {
      write_steps();
    } catch (const RunError& error) {
      failure = error;
    }
    clear_host_failures();
    abandon_file(1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, c.number);
    EXPECT_EQ(failure->where.offset, 1);
    EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
}

// Write-outs asked for under an earlier step fail before any operation of a
// later step can: an open (of a missing file, of an empty name), an
// end-of-file test, closing everything.
TEST_F(ReplacingFailureTest, EarlierStepFailsBeforeTheNextStepsOperations) {
  const std::function<void()> next_steps[] = {
      [] { open_text_file("missing.txt", 2, TextMode::reading); },
      [] { open_text_file("", 2, TextMode::reading); },
      [] { at_end(7); },
      [] { close_all_files(); },
  };
  for (const auto& next_step : next_steps) {
    SCOPED_TRACE(&next_step - next_steps);
    put_file("OUT.TXT", "old\r\n");
    open_text_file("out.txt", 1, TextMode::replacing);
    limit_file_size(100);
    std::optional<RunError> failure;
    try {
      at_step(0, 0x0042, 1);
      write_text(1, contents().substr(0, 700));
      at_step(0, 0x0042, 2);
      next_step();
    } catch (const RunError& error) {
      failure = error;
    }
    limit_file_size(RLIM_INFINITY);
    abandon_file(1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, kDiskFull);
    EXPECT_EQ(failure->where.offset, 1);
    EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
}

}  // namespace
}  // namespace marl
