/*
 * Checks which bytes a TextWriter puts on disk, and when. Most tests write through a writer and
 * compare the raw file; some read it back with TextReader. Text gathers in a block belonging to
 * the writer, so the host sees a write only when that block is handed over or the file closes. The
 * failure tests rely on this: they fill or part-fill the block first, then arm fail_host_call, so
 * the fault lands on a known call.
 */
#include "base/write_out_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/host_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class WriteOutBufferTest : public TextFileTestBase {};

TEST_F(WriteOutBufferTest, WritingIsLiteral) {
  EXPECT_EQ(written_by([](TextWriter& out) { out.write_line(""); }), "\r\n");
  // The length is given because the text starts with a NUL, where a plain C string would end. Six
  // bytes go in and eight come out, the last two being CR LF.
  EXPECT_EQ(written_by([](TextWriter& out) {
              out.write_line(Text("\0\x1b[1m\xdb", 6));
            }),
            Text("\0\x1b[1m\xdb\r\n", 8));
  EXPECT_EQ(written_by([](TextWriter& out) { out.write_text(""); }), "");
  // A line left open stays without its line end.
  EXPECT_EQ(written_by([](TextWriter& out) { out.write_text("open"); }),
            "open");
}

TEST_F(WriteOutBufferTest, LineStaysOpenAcrossWritesToOtherFiles) {
  TextWriter a = TextWriter::create("a.txt");
  TextWriter b = TextWriter::create("b.txt");
  a.write_text("A");
  b.write_line("other");
  a.write_text("B");
  b.write_text("x");
  a.write_line("C");
  a.close();
  b.close();
  EXPECT_EQ(file_bytes("A.TXT"), "ABC\r\n");
  EXPECT_EQ(file_bytes("B.TXT"), "other\r\nx");
}

TEST_F(WriteOutBufferTest, LongLineIsOneLine) {
  Text row;
  for (int i = 0; i < 589; ++i) row += static_cast<char>('A' + i % 26);
  std::string bytes = written_by([&](TextWriter& out) {
    // 589 is 19 times 31, so the row goes out in 19 whole pieces and the empty write_line only
    // ends the line.
    for (std::size_t i = 0; i < row.size(); i += 31) {
      out.write_text(row.substr(i, 31));
    }
    out.write_line("");
  });
  EXPECT_EQ(bytes, row + "\r\n");

  TextReader in = TextReader::open("out.txt");
  EXPECT_EQ(in.read_line(), row);
  EXPECT_TRUE(in.at_end());
}

TEST_F(WriteOutBufferTest, TemplateLineWritesItsItemsOnly) {
  Text name = "LORD" + Text(21, ' ');
  EXPECT_EQ(written_by([&](TextWriter& out) {
              out.write_template_line(kTemplate, {name, " 12"});
            }),
            name + " 12\r\n");

  Text empty_name(25, '\0');
  EXPECT_EQ(written_by([&](TextWriter& out) {
              out.write_template_line(kTemplate, {empty_name, " 0"});
            }),
            empty_name + " 0\r\n");
  // The 25 NULs are in the file, yet read_line gives back only the count: they are dropped on
  // reading, not on writing.
  TextReader in = TextReader::open("out.txt");
  EXPECT_EQ(in.read_line(), " 0");
}

// A block is handed to the file system once a byte comes after it; what is
// left goes at closing.
TEST_F(WriteOutBufferTest, BlockIsHandedOverOnceAByteComesAfterIt) {
  TextWriter out = TextWriter::create("out.txt");
  out.write_text(Text(kTextBlockSize, 'a'));
  EXPECT_EQ(fs::file_size("OUT.TXT"), 0u);
  out.write_text("b");
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(kTextBlockSize, 'a'));
  // With the pending "b" this fills the second block exactly, so the size on disk stays at one
  // block until "c" arrives.
  out.write_text(Text(kTextBlockSize - 1, 'b'));
  EXPECT_EQ(fs::file_size("OUT.TXT"), kTextBlockSize);
  out.write_text("c");
  EXPECT_EQ(fs::file_size("OUT.TXT"), 2 * kTextBlockSize);
  out.close();
  EXPECT_EQ(file_bytes("OUT.TXT"),
            Text(kTextBlockSize, 'a') + Text(kTextBlockSize, 'b') + "c");
}

TEST_F(WriteOutBufferTest, WriteDoneInPartClosesWithDiskFull) {
  TextWriter out = TextWriter::create("out.txt");
  out.write_text(Text(kTextBlockSize, 'a'));
  // Armed while a full block is pending, so the next byte forces the write; 100 bytes of it land
  // before the error.
  fail_host_call(HostCall::write, 1, ENOSPC, 100);
  EXPECT_EQ(error_of([&] { out.write_text("b"); }), kDiskFull);
  EXPECT_EQ(error_of([&] { out.write_text("b"); }), kBadFileNameOrNumber);
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(100, 'a'));  // what was written stays
}

TEST_F(WriteOutBufferTest, FailingWriteOutAtCloseStillClosesTheFile) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {{ENOSPC, kDiskFull}, {EIO, kDeviceIoError}};
  for (const Case& c : cases) {
    TextWriter out = TextWriter::create("out.txt");
    // These nine bytes stay buffered, so the failing host write happens inside close().
    out.write_line("pending");
    fail_host_call(HostCall::write, 1, c.error);
    EXPECT_EQ(error_of([&] { out.close(); }), c.number);
    EXPECT_EQ(error_of([&] { out.write_line("more"); }), kBadFileNameOrNumber);
  }
  // The name is free for the next list made under it.
  TextWriter out = TextWriter::create("out.txt");
  out.write_line("done");
  out.close();
  EXPECT_EQ(file_bytes("OUT.TXT"), "done\r\n");
}

// A refused write keeps the file open with its bytes pending.
TEST_F(WriteOutBufferTest, RefusedWriteKeepsTheFileOpen) {
  TextWriter out = TextWriter::create("out.txt");
  out.write_text(Text(kTextBlockSize, 'a'));
  fail_host_call(HostCall::write, 1, EACCES);
  EXPECT_EQ(error_of([&] { out.write_text("b"); }), kPathFileAccessError);
  // The refused "b" was never added to the buffer, while the block of "a" was kept; this write
  // hands that block over, and the file ends in "c" alone.
  out.write_text("c");
  out.close();
  EXPECT_EQ(file_bytes("OUT.TXT"), Text(kTextBlockSize, 'a') + "c");
}

}  // namespace
}  // namespace marl
