#include "base/replacement.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/file_table.h"
#include "base/record_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

class ReplacementTest : public TextFileTestBase {};

// A text replacement and a record replacement are in the registry from
// their making: the run's end abandons both, whatever they hold, and leaves
// the old files as they were, no fresh file behind and every number free.
// Once one is committed it is out of the registry, and abandoning the rest
// leaves it in place.
TEST_F(ReplacementTest, RunsEndAbandonsWhatIsNotCommitted) {
  const std::string big(3000, 'n');  // more than one write-out held back
  for (bool commit_bulletin : {false, true}) {
    SCOPED_TRACE(commit_bulletin);
    put_file("BULL.ANS", "old ans\r\n");
    put_file("GAME.DAT", std::string(33, 'r'));
    open_text_file("bull.ans", 1, TextMode::replacing);
    write_line(1, big);
    open_record_file("game.dat", 2, 33);
    create_replacement(2, "GAME.$$$", 3, 33);
    const uint8_t record[33] = {'x'};
    write_record(3, 1, record);
    EXPECT_EQ(entries().size(), 4u);  // two old files, two fresh ones
    if (commit_bulletin) commit_replacement(1);
    abandon_replacements();
    EXPECT_EQ(file_bytes("BULL.ANS"),
              commit_bulletin ? big + "\r\n" : "old ans\r\n");
    EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'r'));
    EXPECT_EQ(entries(), (std::set<std::string>{"BULL.ANS", "GAME.DAT"}));
    close_file(2);
    EXPECT_EQ(open_file_under(1), nullptr);
    EXPECT_EQ(open_file_under(3), nullptr);
  }
}

// A committed record replacement takes the old file's place in one step.
TEST_F(ReplacementTest, CommitPutsTheRecordReplacementInPlace) {
  put_file("GAME.DAT", std::string(33, 'r'));
  open_record_file("game.dat", 2, 33);
  create_replacement(2, "GAME.$$$", 3, 33);
  const uint8_t record[33] = {'x'};
  write_record(3, 1, record);
  sync_record_file(3);
  commit_replacement(3);
  close_file(2);
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string("x") + std::string(32, '\0'));
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
  abandon_replacements();  // nothing left to abandon
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
}

}  // namespace
}  // namespace marl
