#include "base/write_out_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/file_table.h"
#include "base/host_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class WriteOutBufferTest : public TextFileTestBase {};

TEST_F(WriteOutBufferTest, WritingIsLiteral) {
  EXPECT_EQ(written([](int n) { write_line(n, ""); }), "\r\n");
  EXPECT_EQ(written([](int n) { write_line(n, Text("\0\x1b[1m\xdb", 6)); }),
            Text("\0\x1b[1m\xdb\r\n", 8));
  EXPECT_EQ(written([](int n) { write_text(n, ""); }), "");
  // A line left open stays without its line end.
  EXPECT_EQ(written([](int n) { write_text(n, "open"); }), "open");
}

TEST_F(WriteOutBufferTest, LineStaysOpenAcrossWritesToOtherFiles) {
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

TEST_F(WriteOutBufferTest, LongLineIsOneLine) {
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

TEST_F(WriteOutBufferTest, TemplateLineWritesItsItemsOnly) {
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

// The old content goes at the first write, which hands over a whole block
// once a byte comes after it, or at closing.
TEST_F(WriteOutBufferTest, WritingDiscardsTheOldContentAtTheFirstWrite) {
  EXPECT_EQ(written([](int) {}, TextMode::writing, "old content\r\n"), "");

  put_file("OUT.TXT", "old content\r\n");
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(kTextBlockSize, 'a'));
  EXPECT_EQ(file_bytes("OUT.TXT"), "old content\r\n");
  write_text(1, "b");
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(kTextBlockSize, 'a'));
  write_text(1, Text(kTextBlockSize - 1, 'b'));
  EXPECT_EQ(fs::file_size("OUT.TXT"), kTextBlockSize);
  write_text(1, "c");
  EXPECT_EQ(fs::file_size("OUT.TXT"), 2 * kTextBlockSize);
  close_file(1);
  EXPECT_EQ(file_bytes("OUT.TXT"),
            Text(kTextBlockSize, 'a') + Text(kTextBlockSize, 'b') + "c");
}

TEST_F(WriteOutBufferTest, WriteDoneInPartClosesWithDiskFull) {
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(kTextBlockSize, 'a'));
  fail_host_call(HostCall::write, 1, ENOSPC, 100);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kDiskFull);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kBadFileNameOrNumber);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(100, 'a'));  // what was written stays
}

TEST_F(WriteOutBufferTest, FailingWriteOutAtCloseStillFreesTheNumber) {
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

// A refused write keeps the file open with its bytes pending.
TEST_F(WriteOutBufferTest, RefusedWriteKeepsTheFileOpen) {
  open_text_file("out.txt", 1, TextMode::writing);
  write_text(1, Text(kTextBlockSize, 'a'));
  fail_host_call(HostCall::write, 1, EACCES);
  EXPECT_EQ(error_of([] { write_text(1, "b"); }), kPathFileAccessError);
  write_text(1, "c");
  close_file(1);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(kTextBlockSize, 'a') + "c");
}

}  // namespace
}  // namespace marl
