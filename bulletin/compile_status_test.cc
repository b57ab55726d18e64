/*
 * Pins the status format from both sides: exact bytes from status_bytes, a round trip of the
 * fields through read_status, and near-miss texts that read_status must refuse.
 */
#include "bulletin/compile_status.h"

#include <gtest/gtest.h>

#include <string>

namespace marl {
namespace {

// What a COMPILE writes reads back as it was: started only (killed on its
// way), ended well, ended with its failure line.
TEST(CompileStatus, EachOutcomeReadsBackAsWritten) {
  CompileStatus started;
  started.started = 1798848000;
  // Each status is copied from the one before, so failed keeps ok's times and differs only in its
  // result.
  CompileStatus ok = started;
  ok.ended = true;
  ok.ended_at = 1798848002;
  ok.milliseconds = 2150;
  ok.ok = true;
  CompileStatus failed = ok;
  failed.ok = false;
  failed.failure = "marl: GAME.DAT: Permission denied";
  // Literal bytes catch a format change made alike in writer and reader, which the round trip
  // would pass.
  EXPECT_EQ(status_bytes(started),
            "marl compile status 1\nstarted 1798848000\n");
  EXPECT_EQ(status_bytes(failed),
            "marl compile status 1\nstarted 1798848000\nended "
            "1798848002\nmilliseconds 2150\nresult failed marl: GAME.DAT: "
            "Permission denied\n");
  for (const CompileStatus& status : {started, ok, failed}) {
    // Fresh for each status, so a field the reader forgot to set can't match by a value left from
    // the previous round.
    CompileStatus back;
    ASSERT_TRUE(read_status(status_bytes(status), back));
    EXPECT_EQ(back.started, status.started);
    EXPECT_EQ(back.ended, status.ended);
    EXPECT_EQ(back.ended_at, status.ended_at);
    EXPECT_EQ(back.milliseconds, status.milliseconds);
    EXPECT_EQ(back.ok, status.ok);
    EXPECT_EQ(back.failure, status.failure);
  }
}

// Anything else under the name (damaged, cut short, planted) is no status.
TEST(CompileStatus, BytesMarlDidNotWriteAreNoStatus) {
  // A missing final newline is refused, and so is "ended" without both "milliseconds" and
  // "result".
  for (const char* bytes : {
           "",
           "marl compile status 2\nstarted 1\n",
           "started 1\n",
           "marl compile status 1\n",
           "marl compile status 1\nstarted 1",
           "marl compile status 1\nstarted x\n",
           "marl compile status 1\nstarted 1\nended 2\n",
           "marl compile status 1\nstarted 1\nended 2\nmilliseconds 3\n",
           "marl compile status 1\nstarted 1\nended 2\nmilliseconds 3\nresult "
           "maybe\n",
           "marl compile status 1\nstarted 1\nowner root\n",
       }) {
    CompileStatus status;
    EXPECT_FALSE(read_status(bytes, status)) << bytes;
  }
}

}  // namespace
}  // namespace marl
