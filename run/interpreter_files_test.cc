/*
 * Runs the delete, rename and redirection helpers on real files and checks both the outcome
 * returned and what is left in the directory. Lookups ignore case, while names of newly made files
 * come out in upper case.
 */
#include "run/interpreter_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/test_support.h"

namespace marl {
namespace {

class InterpreterFilesTest : public ScratchDirectoryTest {};

// The register changes places with its copy through DEL and REN.
TEST_F(InterpreterFilesTest, InterpreterRemovesAndRenamesWhateverTheCase) {
  put_file("game.dat", "old");
  put_file("GAME.$$$", "new");
  EXPECT_EQ(remove_named_file("game.DAT"), FileOutcome::done);
  // The same call again proves that the file is gone, not merely reported as deleted.
  EXPECT_EQ(remove_named_file("game.DAT"), FileOutcome::not_found);
  EXPECT_EQ(rename_named_file("game.$$$", "game.DAT"), FileOutcome::done);
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
  EXPECT_EQ(file_bytes("GAME.DAT"), "new");

  put_file("other.dat", "other");
  // "Game.dat" differs only in case from the GAME.DAT made above, so the name counts as taken.
  EXPECT_EQ(rename_named_file("OTHER.DAT", "Game.dat"), FileOutcome::exists);
  EXPECT_EQ(rename_named_file("none.dat", "x.dat"), FileOutcome::not_found);
  EXPECT_EQ(rename_named_file("other.dat", "sub/x.dat"), FileOutcome::failed);
  EXPECT_EQ(remove_named_file("none/x.dat"), FileOutcome::not_found);
  // The refused renames must have left the file as it was.
  EXPECT_EQ(file_bytes("other.dat"), "other");
}

TEST_F(InterpreterFilesTest, InterpreterRedirectionEmptiesItsTarget) {
  put_file("log.txt", "a long old text");
  EXPECT_EQ(write_named_file("LOG.TXT", "File not found\r\n"),
            FileOutcome::done);
  EXPECT_EQ(write_named_file("new.txt", ""), FileOutcome::done);
  // The existing log.txt keeps its lower-case name though it was written as LOG.TXT.
  EXPECT_EQ(entries(), (std::set<std::string>{"NEW.TXT", "log.txt"}));
  EXPECT_EQ(file_bytes("log.txt"), "File not found\r\n");
  EXPECT_EQ(file_bytes("NEW.TXT"), "");
  // A missing directory is failed here, not not_found, because write_named_file maps every
  // RunError to failed.
  EXPECT_EQ(write_named_file("none/x.txt", "x"), FileOutcome::failed);
}

}  // namespace
}  // namespace marl
