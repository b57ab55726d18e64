// Every error the file layer raises names the file it concerns, as the host
// spells it from the run's directory (a bulletin's fresh file goes by the
// bulletin's name); an error about no file names none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "base/lock_file.h"
#include "base/record_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class NamedErrors : public ScratchDirectoryTest {};

// The error an operation raised: "number file".
std::string raised(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return std::to_string(error.number) + " " + error.file;
  }
  return "none";
}

TEST_F(NamedErrors, EachNamesItsFile) {
  fs::create_directory("text");
  fs::create_directory("text/DOORS.ANS");
  fs::create_directory("SCORES.FMT");
  ASSERT_EQ(mkfifo("GAME.DAT", 0644), 0);
  put_file("text/OLD.ANS", "old\r\n");
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::string expected;
  };
  const Case cases[] = {
      {"a register that is a FIFO", [] { RecordFile::open("game.dat", 33); },
       "75 GAME.DAT"},
      {"a missing file read", [] { TextReader::open("marl.cfg"); },
       "53 MARL.CFG"},
      {"a list's name taken by a directory",
       [] { TextWriter::create("scores.fmt"); }, "75 SCORES.FMT"},
      {"a bulletin's name taken by a directory",
       [] { TextWriter::open_replacing("TEXT\\DOORS.ANS"); },
       "75 text/DOORS.ANS"},
      {"a directory of the path missing",
       [] { TextWriter::open_replacing("NODIR\\X.ANS"); }, "76 NODIR"},
      {"a missing directory as the name spelt it",
       [] { TextWriter::open_replacing("nodir/News.ANS"); }, "76 nodir"},
      {"a missing file by the name it is made under, directories as found",
       [] { TextReader::open("TEXT/Gone.ANS"); }, "53 text/GONE.ANS"},
      {"a part that 8.3 shapes is shown as shaped",
       [] { TextWriter::open_replacing("longdirname/X.ANS"); },
       "76 LONGDIRN.AME"},
      {"a device as a bulletin", [] { TextWriter::open_replacing("CON"); },
       "75 CON"},
      {"a write-out refused",
       [] {
         TextWriter bulletin = TextWriter::open_replacing("TEXT\\OLD.ANS");
         bulletin.write_line("new");
         fail_host_call(HostCall::write, 1, EIO);
         bulletin.close();
       },
       "57 text/OLD.ANS"},
      {"a name of no drive (no file)",
       [] { RecordFile::open("C:GAME.DAT", 33); }, "68 "},
      {"an empty name (no file)", [] { RecordFile::open("", 33); }, "52 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_host_failures();
    EXPECT_EQ(raised(c.operation), c.expected);
  }
}

// The register's lock not had in time names the lock file.
TEST_F(NamedErrors, ALockNotHadNamesTheLockFile) {
  int holder = hold_lock_byte(0);
  ASSERT_GE(holder, 0);
  set_lock_wait_limit(50);
  FileLockHold hold;
  EXPECT_EQ(raised([&] {
              hold.take("game.lck", "game.dat", LockByte::register_use,
                        FileLock::shared);
            }),
            "70 GAME.LCK");
  // The compile's turn is another byte: had at once.
  hold.take("game.lck", "game.dat", LockByte::compile_turn,
            FileLock::exclusive);
  close(holder);
}

}  // namespace
}  // namespace marl
