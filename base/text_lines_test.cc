#include "base/text_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

class TextLinesTest : public TextFileTestBase {};

TEST_F(TextLinesTest, ReadingLines) {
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
    TextReader in = TextReader::open("in.txt");
    std::vector<Text> lines;
    while (!in.at_end()) lines.push_back(in.read_line());
    EXPECT_EQ(lines, c.lines) << c.bytes;
    EXPECT_EQ(error_of([&] { in.read_line(); }), kInputPastEnd) << c.bytes;
    EXPECT_TRUE(in.at_end());
    in.close();
    // The same bytes in memory read as the same lines.
    EXPECT_EQ(text_lines(c.bytes), c.lines) << c.bytes;
  }
}

// A file is read a block of kTextReadBlock bytes at a time: a line end, a
// zero byte or a 0x1A on either side of a block's end reads as it does
// anywhere else, from the file and from the same bytes in memory.
TEST_F(TextLinesTest, ReadingLinesAcrossReadBlocks) {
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
    TextReader in = TextReader::open("in.txt");
    std::vector<Text> lines;
    while (!in.at_end()) lines.push_back(in.read_line());
    EXPECT_EQ(error_of([&] { in.read_line(); }), kInputPastEnd);
    in.close();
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
TEST_F(TextLinesTest, AtEndLooksAheadWithoutConsuming) {
  put_file("IN.TXT", "A\r\nB");
  TextReader in = TextReader::open("in.txt");
  EXPECT_FALSE(in.at_end());
  EXPECT_FALSE(in.at_end());
  EXPECT_EQ(in.read_line(), "A");
  EXPECT_EQ(in.read_line(), "B");
  EXPECT_TRUE(in.at_end());
  EXPECT_EQ(error_of([&] { in.read_line(); }), kInputPastEnd);
}

TEST_F(TextLinesTest, RefusedReadKeepsTheFileOpen) {
  put_file("IN.TXT", "A\r\n");
  TextReader in = TextReader::open("in.txt");
  fail_host_call(HostCall::read, 1, EIO);
  EXPECT_EQ(error_of([&] { in.read_line(); }), kDeviceIoError);
  EXPECT_EQ(in.read_line(), "A");
  EXPECT_TRUE(in.at_end());
}

}  // namespace
}  // namespace marl
