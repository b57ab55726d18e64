// Links and special files planted in a door directory, run against the
// built marl: anyone who can write the directory can leave a link or a FIFO
// under a name marl uses, and a compile run by root must neither write
// through it nor hang on it.
//
// - The two lists are made afresh: a link in their place is removed, not
//   followed, so its target keeps its bytes and the bulletins come out as on
//   a clean board.
// - Every other file marl opens must be a regular file: a FIFO, a socket or
//   a device is refused at once with "Path/File access error" (counting ends
//   quietly as on any failure), and the register stays as it was.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "tests/e2e_support.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

using marl_e2e::RunResult;

using marl_e2e::kCompiling;
const std::string kRegister =
    door_record("LORD", 5) + door_record("BRE", 9) + door_record("TW2002", 1);
// A hang shows up as a run killed at this limit.
constexpr int kTimeLimit = 5000;
// A list that would be written through to /dev/zero's end stops here.
constexpr rlim_t kFileSizeLimit = 1 << 20;

std::string link_target(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, n);
}

std::string file_type(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "missing";
  if (S_ISLNK(status.st_mode)) return "link to " + link_target(path);
  if (S_ISFIFO(status.st_mode)) return "fifo";
  if (S_ISSOCK(status.st_mode)) return "socket";
  if (S_ISREG(status.st_mode)) return "file";
  return "other";
}

class PlantedFiles : public marl_e2e::MarlTest {
 protected:
  void put_board() const {
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "BULL\r\n");
  }

  RunResult run(const std::vector<std::string>& arguments,
                const std::string& typed = "") const {
    marl_e2e::Command command = marl_command(arguments);
    command.standard_input = typed;
    command.timeout_milliseconds = kTimeLimit;
    command.limits = {{RLIMIT_FSIZE, kFileSizeLimit}};
    return marl_e2e::run_program(command);
  }

  void empty_scratch() const {
    for (const std::string& name : marl_e2e::entries(scratch())) {
      ASSERT_EQ(unlink(path(name).c_str()), 0) << name;
    }
  }

  void make_fifo(const std::string& name) const {
    ASSERT_EQ(mkfifo(path(name).c_str(), 0666), 0) << std::strerror(errno);
  }
  void make_socket(const std::string& name) const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string where = path(name);
    ASSERT_LT(where.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, where.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0)
        << std::strerror(errno);
    close(fd);  // the socket file stays
  }
  void make_link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0)
        << std::strerror(errno);
  }

  // The bulletins of a clean compile of the board.
  void compile_clean_board(std::string* ans, std::string* asc) {
    put_board();
    RunResult clean = run({"COMPILE"});
    ASSERT_EQ(clean.ending(), "exit 0");
    ASSERT_EQ(clean.out, kCompiling);
    *ans = bytes_of("BULL.ANS");
    *asc = bytes_of("BULL.ASC");
    ASSERT_FALSE(ans->empty());
    for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
      ASSERT_EQ(unlink(path(name).c_str()), 0);
    }
  }
};

// A link of a list's name, to a file outside the door directory, to the
// register, or to nothing yet.
TEST_F(PlantedFiles, ListLinksAreReplacedNotFollowed) {
  std::string ans, asc;
  compile_clean_board(&ans, &asc);
  ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
  const std::string victim = "elsewhere/victim";
  const std::string victim_bytes = "root's own file\r\n";
  struct Case {
    const char* list;
    std::string target;  // relative to the scratch directory
    bool target_exists;
  };
  const Case cases[] = {
      {"SCORES.FMT", victim, true},
      {"SCORES.BLT", victim, true},
      {"SCORES.FMT", "GAME.DAT", true},
      {"SCORES.BLT", "GAME.DAT", true},
      {"SCORES.FMT", "elsewhere/new", false},
      {"SCORES.BLT", "elsewhere/new", false},
      {"scores.fmt", victim, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " -> " + c.target);
    for (const std::string& name : marl_e2e::entries(scratch())) {
      if (name != "elsewhere") unlink(path(name).c_str());
    }
    unlink(path("elsewhere/new").c_str());
    put_board();
    put_file(victim, victim_bytes);
    make_link(path(c.target), c.list);
    RunResult result = run({"COMPILE"});
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, kCompiling);
    EXPECT_EQ(bytes_of(victim), victim_bytes);
    EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
    EXPECT_EQ(marl_e2e::exists(path(c.target)), c.target_exists);
    EXPECT_EQ(bytes_of("BULL.ANS"), ans);
    EXPECT_EQ(bytes_of("BULL.ASC"), asc);
    // The link went with the list it was replaced by.
    EXPECT_EQ(file_type(path(c.list)), "missing");
    EXPECT_EQ(marl_e2e::entries(scratch()),
              (std::vector<std::string>{"BULL.ANS", "BULL.ASC", "GAME.DAT",
                                        "MARL.CFG", "elsewhere"}));
  }
}

// Each special file in each place, in each mode that opens it. A list in
// such a place is made afresh like a linked one; everything else is refused.
TEST_F(PlantedFiles, SpecialFilesAreRefusedAtOnce) {
  std::string ans, asc;
  compile_clean_board(&ans, &asc);
  using Plant = std::function<void()>;
  const Plant fifo_cfg = [this] {
    unlink(path("MARL.CFG").c_str());
    make_fifo("MARL.CFG");
  };
  const Plant socket_cfg = [this] {
    unlink(path("MARL.CFG").c_str());
    make_socket("MARL.CFG");
  };
  const Plant zero_cfg = [this] {
    unlink(path("MARL.CFG").c_str());
    make_link("/dev/zero", "MARL.CFG");
  };
  auto register_as = [this](const char* target) -> Plant {
    return [this, target] {
      unlink(path("GAME.DAT").c_str());
      make_link(target, "GAME.DAT");
    };
  };
  const Plant fifo_register = [this] {
    unlink(path("GAME.DAT").c_str());
    make_fifo("GAME.DAT");
  };
  auto fifo = [this](const char* name) -> Plant {
    return [this, name] { make_fifo(name); };
  };
  auto zero_link = [this](const char* name) -> Plant {
    return [this, name] { make_link("/dev/zero", name); };
  };
  const std::string counted_quietly = "Incrementing LORD\r\n";
  struct Case {
    const char* what;
    Plant plant;
    std::vector<std::string> arguments;
    int error;            // the report's number; 0: none
    const char* planted;  // the name planted, left as it was unless a list
  };
  const Case cases[] = {
      {"marl.cfg a FIFO", fifo_cfg, {"COMPILE"}, 75, "MARL.CFG"},
      {"marl.cfg a socket", socket_cfg, {"COMPILE"}, 75, "MARL.CFG"},
      {"marl.cfg a link to /dev/zero", zero_cfg, {"COMPILE"}, 75, "MARL.CFG"},
      {"BULL.ANS a FIFO", fifo("BULL.ANS"), {"COMPILE"}, 75, "BULL.ANS"},
      {"BULL.ASC a FIFO", fifo("BULL.ASC"), {"COMPILE"}, 75, "BULL.ASC"},
      {"scores.fmt a FIFO", fifo("SCORES.FMT"), {"COMPILE"}, 0, nullptr},
      {"scores.blt a FIFO", fifo("SCORES.BLT"), {"COMPILE"}, 0, nullptr},
      {"scores.fmt a link to /dev/zero",
       zero_link("SCORES.FMT"),
       {"COMPILE"},
       0,
       nullptr},
      {"game.dat a link to /dev/zero",
       register_as("/dev/zero"),
       {"COMPILE"},
       75,
       "GAME.DAT"},
      {"game.dat a link to /dev/full",
       register_as("/dev/full"),
       {"COMPILE"},
       75,
       "GAME.DAT"},
      {"game.dat a FIFO", fifo_register, {"COMPILE"}, 75, "GAME.DAT"},
      {"game.dat a link to /dev/zero",
       register_as("/dev/zero"),
       {"LORD"},
       0,
       "GAME.DAT"},
      {"game.dat a link to /dev/full",
       register_as("/dev/full"),
       {"LORD"},
       0,
       "GAME.DAT"},
      {"game.dat a FIFO", fifo_register, {"LORD"}, 0, "GAME.DAT"},
      {"game.dat a link to /dev/zero",
       register_as("/dev/zero"),
       {"DELETE"},
       75,
       "GAME.DAT"},
      {"game.dat a link to /dev/full",
       register_as("/dev/full"),
       {"DELETE"},
       75,
       "GAME.DAT"},
      {"game.dat a FIFO", fifo_register, {"DELETE"}, 75, "GAME.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", marl " + c.arguments[0]);
    empty_scratch();
    put_board();
    c.plant();
    const std::string planted =
        c.planted != nullptr ? file_type(path(c.planted)) : "";
    RunResult result = run(c.arguments, "LORD\r");
    EXPECT_EQ(result.ending(), c.error != 0 ? "exit 1" : "exit 0");
    EXPECT_EQ(reported_error(result.out), c.error) << result.out;
    if (c.planted != nullptr) {
      EXPECT_EQ(file_type(path(c.planted)), planted);
    }
    if (c.planted == nullptr || std::string(c.planted) != "GAME.DAT") {
      EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
    }
    if (c.arguments[0] == "LORD") {
      EXPECT_EQ(result.out, counted_quietly);
    }
    if (c.error == 0 && c.arguments[0] == "COMPILE") {
      EXPECT_EQ(result.out, kCompiling);
      EXPECT_EQ(bytes_of("BULL.ANS"), ans);
      EXPECT_EQ(bytes_of("BULL.ASC"), asc);
      EXPECT_FALSE(marl_e2e::exists(path("SCORES.FMT")));
      EXPECT_FALSE(marl_e2e::exists(path("SCORES.BLT")));
    }
  }
}

}  // namespace
}  // namespace marl_reliability
