// Every door line of the guide per host, docs/boards.md, run as its host runs
// it, on a pseudo-terminal that is its handles and its controlling terminal,
// as every host gives a door the caller's connection. The lines are read
// from the guide itself (each fenced block after a
// "<!-- guide-test: HOST -->" marker), so the guide and this test cannot
// drift apart. Each line is cut to its host's field as the host cuts it, and
// must then count the door once in the board's register and start the door
// (a stub that records its working directory and arguments) with all its
// arguments, the drop file included, and nothing else on the caller's side.
//
// A board's tree is made under the scratch directory and the guide's
// absolute paths are moved into it (/sbbs/... becomes SCRATCH/sbbs/...);
// the package's /usr/bin/marl, /usr/bin/marl-door and
// /usr/libexec/marl/marl-nightly, and cmake --install's /usr/local/...
// ones, name those of an install of this build (`cmake --install` to a
// prefix of its own). Each line runs as printed and with the /usr/local
// paths. The board's PATH holds setsid and nothing of marl's: a line that
// calls marl or its wrapper by a bare name counts nothing, as on a board
// whose search path lacks their directory.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/installed_build.h"

namespace marl_e2e {
namespace {

const std::string kGuide = std::string(MARL_SOURCE) + "/docs/boards.md";

// Synchronet's command line (LEN_CMD) and WWIV's chain Filename field.
constexpr std::size_t kSynchronetCommandLength = 100;
constexpr std::size_t kWwivFilenameLength = 78;

struct GuideBlock {
  std::string host;
  int line = 0;  // of the marker, for the failure message
  std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// A line a host would run to count a door: every fenced block holding one
// must be marked, or the guide gives a line this test does not try.
bool holds_a_door_line(const std::vector<std::string>& block) {
  for (const std::string& line : block) {
    if (line.starts_with("marl[")) continue;  // the system log's lines
    if (line.find("marl-door") != std::string::npos ||
        line.find("setsid -w marl") != std::string::npos ||
        line.find("marl -C") != std::string::npos ||
        line.find("marl COMPILE") != std::string::npos ||
        line.find("/marl-nightly ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct Guide {
  std::vector<GuideBlock> blocks;
  std::vector<int> unmarked_door_blocks;  // line numbers of their fences
  std::vector<std::string> faults;        // a marker without a block after it
};

Guide read_guide() {
  Guide guide;
  const std::vector<std::string> lines = lines_of(read_file(kGuide));
  const std::string marker = "<!-- guide-test: ";
  std::string pending_host;
  int pending_line = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(marker)) {
      const std::size_t end = line.find(" -->");
      pending_host = line.substr(marker.size(), end - marker.size());
      pending_line = static_cast<int>(i + 1);
      continue;
    }
    if (!line.starts_with("```")) {
      if (!pending_host.empty() && !trimmed(line).empty()) {
        guide.faults.push_back("line " + std::to_string(pending_line) +
                               ": the marker is not followed by a block");
        pending_host.clear();
      }
      continue;
    }
    std::vector<std::string> block;
    const int fence = static_cast<int>(i + 1);
    for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) {
      block.push_back(lines[i]);
    }
    if (!pending_host.empty()) {
      guide.blocks.push_back({pending_host, pending_line, block});
      pending_host.clear();
    } else if (holds_a_door_line(block)) {
      guide.unmarked_door_blocks.push_back(fence);
    }
  }
  return guide;
}

std::vector<GuideBlock> blocks_of(const std::string& host) {
  std::vector<GuideBlock> found;
  for (const GuideBlock& block : read_guide().blocks) {
    if (block.host == host) found.push_back(block);
  }
  return found;
}

void replace_all(std::string& text, const std::string& from,
                 const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The line as printed, with the package's paths swapped for cmake
// --install's longer ones: the sysop may give either.
std::string with_local_prefix(std::string line) {
  replace_all(line, "/usr/bin/", "/usr/local/bin/");
  replace_all(line, "/usr/libexec/", "/usr/local/libexec/");
  return line;
}

// The line as printed and with cmake --install's paths.
std::vector<std::string> both_prefixes(const std::string& line) {
  return {line, with_local_prefix(line)};
}

// What a host keeps of a line typed into a field of that many characters:
// the rest is cut off without a word.
std::string as_stored(const std::string& line, std::size_t field) {
  return line.substr(0, std::min(line.size(), field));
}

// True when the character before an absolute path may start it in a command
// line or a Hjson value: not inside another path or word.
bool starts_a_path(const std::string& text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ' ' || before == '"' || before == '=' || before == '(' ||
         before == '\t' || before == '\'';
}

// A DOOR.SYS of the long kind (52 lines, CR LF) with the caller's full
// name (line 10) and alias (line 36); DOOR32.SYS's 11 lines with the
// handle (line 7).
std::string door_sys(const std::string& name, const std::string& alias) {
  std::string text;
  for (int line = 1; line <= 52; ++line) {
    text += line == 1 ? "COM0:" : line == 10 ? name : line == 36 ? alias : "0";
    text += "\r\n";
  }
  return text;
}
std::string door32_sys(const std::string& handle) {
  return "2\r\n5\r\n38400\r\nMystic\r\n7\r\nAnn Smith\r\n" + handle +
         "\r\n20\r\n60\r\n1\r\n1\r\n";
}

// The callers the drop files name, one per host, so that a session shows
// whose drop file its user came from.
constexpr char kSynchronetCaller[] = "Sysop's Ann";  // the alias
constexpr char kWwivCaller[] = "Wanda Vee";          // the full name: no alias
constexpr char kEnigmaCaller[] = "Ann Smith";        // {userName}
constexpr char kMysticCaller[] = "Mystic Meg";       // the handle

// One board's tree under a root directory, with stub doors at the places
// the guide's lines start them and the drop files the hosts write for
// node 1.
class Board {
 public:
  explicit Board(std::string root) : root_(std::move(root)) {
    for (const char* door :
         {"/sbbs/xtrn/lord/lord", "/home/wwiv/chains/lord/lord",
          "/home/wwiv/chains/tw2002/tw2002", "/home/enigma/doors/lord/start.sh",
          "/home/enigma/doors/tw2002/start.sh", "/bbs/doors/lord/lord",
          "/mystic/doors/lord/lord"}) {
      make_door(root_ + door);
    }
    // The board's search path: setsid, as the system has it, and no marl.
    std::filesystem::create_directories(root_ + "/board-bin");
    const std::string setsid = find_program("setsid");
    if (!setsid.empty()) {
      std::filesystem::create_symlink(setsid, root_ + "/board-bin/setsid");
    }
    for (const char* directory :
         {"/sbbs/xtrn/doors", "/sbbs/node1", "/home/wwiv/chains",
          "/home/wwiv/e/1/temp", "/home/enigma/doors", "/home/enigma/nodes/1",
          "/bbs/doors", "/mystic/doors", "/mystic/temp1"}) {
      std::filesystem::create_directories(root_ + directory);
    }
    write_file(root_ + "/sbbs/node1/DOOR.SYS",
               door_sys("Ann Smith", kSynchronetCaller));
    write_file(root_ + "/home/wwiv/e/1/temp/DOOR.SYS",
               door_sys(kWwivCaller, ""));
    write_file(root_ + "/home/wwiv/e/1/temp/DOOR32.SYS",
               door32_sys(kWwivCaller));
    write_file(root_ + "/home/enigma/nodes/1/DOOR.SYS",
               door_sys("Enigma's Ann", "Enigma's Annie"));
    write_file(root_ + "/mystic/temp1/DOOR32.SYS", door32_sys(kMysticCaller));
  }

  const std::string& root() const { return root_; }
  // The board's PATH: setsid only, so that marl's programs are reached by
  // their full paths or not at all.
  std::string search_path() const { return root_ + "/board-bin"; }

  // program run with arguments in directory as the board's host runs it:
  // with the board's PATH, and time enough for a door on a loaded machine.
  Command command(std::string program, std::vector<std::string> arguments,
                  std::string directory) const {
    Command run;
    run.program = std::move(program);
    run.arguments = std::move(arguments);
    run.directory = std::move(directory);
    run.set_environment = {{"PATH", search_path()}};
    run.timeout_milliseconds = 30000;
    return run;
  }

  // The guide's absolute paths moved into this board's tree.
  std::string local(std::string text) const {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      bool replaced = false;
      if (text[at] == '/' && starts_a_path(text, at)) {
        for (const auto& [from, to] :
             std::vector<std::pair<std::string, std::string>>{
                 {"/usr/libexec/marl/marl-nightly",
                  installed_build() + "/libexec/marl/marl-nightly"},
                 {"/usr/local/libexec/marl/marl-nightly",
                  installed_build() + "/libexec/marl/marl-nightly"},
                 {"/usr/bin/marl-door", installed_build() + "/bin/marl-door"},
                 {"/usr/local/bin/marl-door",
                  installed_build() + "/bin/marl-door"},
                 {"/usr/bin/marl", installed_build() + "/bin/marl"},
                 {"/usr/local/bin/marl", installed_build() + "/bin/marl"},
                 {"/sbbs/", root_ + "/sbbs/"},
                 {"/home/", root_ + "/home/"},
                 {"/bbs/", root_ + "/bbs/"},
                 {"/mystic/", root_ + "/mystic/"}}) {
          if (text.compare(at, from.size(), from) == 0) {
            out += to;
            at += from.size();
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) out += text[at++];
    }
    return out;
  }

  // What the stub doors recorded, one line a start: "directory [arg]...".
  std::string door_starts() const { return read_file(root_ + "/door-starts"); }

  // Every register in the tree, as "path-from-root: bytes".
  std::vector<std::string> registers() const {
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root_)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      if (name == "GAME.DAT") found.push_back(entry.path().string());
    }
    return found;
  }

 private:
  void make_door(const std::string& path) const {
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    write_file(path,
               "#!/bin/sh\n{ printf '%s' \"$(pwd)\"; "
               "for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } "
               ">> '" +
                   root_ +
                   "/door-starts'\n"
                   "echo door started\n");
    chmod(path.c_str(), 0755);
  }

  std::string root_;
};

// What one run of a door line must leave: the door started once in its
// directory with its arguments, the caller's side showing the door's output
// only, one count of the door in the board's register and nowhere else,
// and, for a line through marl-door, the session in the log beside it with
// the node (and the user) the line passed. kCountOnly: a line that counts
// with marl alone, and so records no session.
constexpr int64_t kCountOnly = -1;

void expect_counted_and_started(const Board& board, const RunResult& result,
                                const std::string& door_start,
                                const std::string& door_directory,
                                const std::string& door_name, int64_t node = 1,
                                const std::string& user = "") {
  EXPECT_EQ(result.ending(), "exit 0");
  // The terminal's output processing makes the door's LF a CR LF.
  EXPECT_EQ(result.out, "door started\r\n");
  EXPECT_EQ(board.door_starts(), door_start + "\n");
  const std::string register_path = board.root() + door_directory + "/GAME.DAT";
  EXPECT_EQ(board.registers(), std::vector<std::string>{register_path});
  EXPECT_EQ(read_file(register_path), record(door_name, kOne));
  const std::vector<LoggedSession> sessions =
      sessions_in(read_file(board.root() + door_directory + "/SESSION.LOG"));
  if (node == kCountOnly) {
    EXPECT_EQ(sessions.size(), 0u);
    return;
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].door, door_name);
  EXPECT_EQ(sessions[0].node, static_cast<uint32_t>(node));
  EXPECT_EQ(sessions[0].user, user);
}

bool through_the_wrapper(const std::string& line) {
  return line.find("marl-door") != std::string::npos;
}

std::string door_name_of(const std::string& line) {
  return line.find("TW2002") != std::string::npos ? "TW2002" : "LORD";
}

class GuideDoorLines : public MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    ASSERT_FALSE(installed_build().empty())
        << "cmake --install of the build failed";
  }

  // A fresh board per run, so that each line's count stands alone.
  Board fresh_board() {
    const std::string root = path("board" + std::to_string(++boards_));
    return Board(root);
  }

 private:
  int boards_ = 0;
};

// The guide has no fenced door line that this test does not run, and each
// host the tests imitate has lines to run.
TEST(Guide, EveryDoorLineIsRunByTheseTests) {
  ASSERT_TRUE(exists(kGuide)) << kGuide;
  const Guide guide = read_guide();
  EXPECT_EQ(guide.faults, std::vector<std::string>{});
  EXPECT_EQ(guide.unmarked_door_blocks, std::vector<int>{})
      << "fenced blocks of " << kGuide
      << " that give a door line without a guide-test marker";
  const std::vector<std::string> hosts = {
      "synchronet",       "wwiv",         "enigma", "script", "mystic",
      "synchronet-event", "enigma-event", "cron",   "setup",  "enigma-submit",
      "enigma-bulletin"};
  for (const std::string& host : hosts) {
    EXPECT_FALSE(blocks_of(host).empty()) << host;
  }
  for (const GuideBlock& block : guide.blocks) {
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), block.host), hosts.end())
        << "line " << block.line << ": unknown host " << block.host;
  }
}

// A user with a group of its own, made when missing. Tests running at the
// same time make users too: a refusal (the user database locked) is retried.
bool ensure_account(const std::string& user) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (getpwnam(user.c_str()) != nullptr) return true;
    Command add;
    add.program = "/usr/sbin/useradd";
    add.arguments = {"-M", "-U", "-s", "/usr/sbin/nologin", user};
    run_program(add);
    usleep(50000);
  }
  return false;
}

// The guide's set-up of a shared door directory, run as printed (with
// names of the tests' own: the board user marlg-board, the node account
// marlg-node1 and the group marlg-nodes), for real as root: the directory
// is the board user's and the group's, mode 3775; the node counts there and
// its register takes the group; the sticky bit keeps the node from renaming
// the board user's marl.cfg; and root's nightly compile writes the
// bulletins as the board user.
TEST_F(GuideDoorLines, TheSharedDirectoryAsSetUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (real users)";
  const std::vector<GuideBlock> blocks = blocks_of("setup");
  ASSERT_EQ(blocks.size(), 1u);
  const std::string board_user = "marlg-board", node = "marlg-node1",
                    group = "marlg-nodes";
  ASSERT_TRUE(ensure_account(board_user));
  ASSERT_TRUE(ensure_account(node));
  Board board = fresh_board();
  std::string script;
  for (std::string line : blocks.front().lines) {
    replace_all(line, "bbsnodes", group);
    replace_all(line, " node1", " " + node);
    replace_all(line, " sbbs", " " + board_user);
    script += board.local(line) + "\n";
  }
  // groupadd fails when an earlier run made the group: the rest still runs.
  // Tests running at the same time lock the user database now and then:
  // the set-up is run again until the node and the board's user are in the
  // group.
  Command set_up = board.command("/bin/sh", {"-c", script}, board.root());
  set_up.set_environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  auto node_in_group = [&] {
    const struct group* entry = getgrnam(group.c_str());
    if (entry == nullptr) return false;
    int members = 0;
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
      if (node == *member || board_user == *member) ++members;
    }
    return members == 2;
  };
  RunResult done = run_program(set_up);
  for (int attempt = 0; attempt < 50 && !node_in_group(); ++attempt) {
    usleep(100000);
    done = run_program(set_up);
  }
  EXPECT_TRUE(node_in_group()) << done.err;
  const struct group* nodes = getgrnam(group.c_str());
  ASSERT_NE(nodes, nullptr) << done.err;
  const gid_t nodes_gid = nodes->gr_gid;
  const passwd* owner = getpwnam(board_user.c_str());
  ASSERT_NE(owner, nullptr);
  const uid_t owner_uid = owner->pw_uid;

  const std::string doors = board.root() + "/sbbs/xtrn/doors";
  struct stat status {};
  ASSERT_EQ(stat(doors.c_str(), &status), 0) << done.err;
  EXPECT_EQ(status.st_mode & 07777, 03775u);
  EXPECT_EQ(status.st_uid, owner_uid);
  EXPECT_EQ(status.st_gid, nodes_gid);

  auto as = [&](const std::string& user, const std::string& line) {
    Command command =
        board.command("/usr/bin/setpriv",
                      {"--reuid=" + user, "--regid=" + user, "--init-groups",
                       "--", "/bin/sh", "-c", line},
                      doors);
    command.set_environment = {{"PATH", "/usr/bin:/bin"}};
    return run_program(command);
  };
  EXPECT_EQ(as(board_user, "printf 'DOORS\\r\\n' > marl.cfg").ending(),
            "exit 0");
  RunResult counted =
      as(node, installed_build() + "/bin/marl LORD </dev/null >/dev/null");
  EXPECT_EQ(counted.ending(), "exit 0") << counted.err;
  EXPECT_EQ(read_file(doors + "/GAME.DAT"), record("LORD", kOne));
  ASSERT_EQ(stat((doors + "/GAME.DAT").c_str(), &status), 0);
  EXPECT_EQ(status.st_gid, nodes_gid);

  RunResult renamed = as(node, "mv -f marl.cfg stolen.cfg");
  EXPECT_NE(renamed.ending(), "exit 0") << "the sticky bit did not hold";
  EXPECT_EQ(read_file(doors + "/marl.cfg"), "DOORS\r\n");

  RunResult compiled = run_program(board.command(
      installed_build() + "/libexec/marl/marl-nightly", {doors}, "/"));
  EXPECT_EQ(compiled.ending(), "exit 0") << compiled.out << compiled.err;
  ASSERT_EQ(stat((doors + "/DOORS.ANS").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, owner_uid);
}

// Synchronet's door line, with %f the node's DOOR.SYS, as Synchronet starts
// it from startup_dir: a line with shell characters through "$SHELL -c",
// any other split on blanks and run as it is.
struct SynchronetLine {
  std::string command;      // the value of cmd=
  std::string startup_dir;  // as the guide gives it
  int marker_line = 0;
};

std::vector<SynchronetLine> synchronet_lines() {
  std::vector<SynchronetLine> lines;
  std::string startup_dir;
  for (const GuideBlock& block : blocks_of("synchronet")) {
    for (const std::string& line : block.lines) {
      const std::string item = trimmed(line);
      if (item.starts_with("startup_dir=")) startup_dir = item.substr(12);
    }
    for (const std::string& line : block.lines) {
      const std::string item = trimmed(line);
      if (item.starts_with("cmd=")) {
        lines.push_back({item.substr(4), startup_dir, block.line});
      }
    }
  }
  return lines;
}

bool holds_shell_characters(const std::string& line) {
  return line.find_first_of("<>|;\"") != std::string::npos;
}

std::vector<std::string> split_on_blanks(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string look_up(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  std::istringstream directories(path);
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (access((directory + "/" + program).c_str(), X_OK) == 0) {
      return directory + "/" + program;
    }
  }
  return program;
}

RunResult run_as_synchronet(const Board& board, const SynchronetLine& line,
                            const std::string& shell) {
  std::string command = board.local(line.command);
  replace_all(command, "%f", board.root() + "/sbbs/node1/DOOR.SYS");
  replace_all(command, "%#", "1");
  Command run = board.command({}, {}, board.local(line.startup_dir));
  if (holds_shell_characters(command)) {
    run.program = shell;
    run.arguments = {"-c", command};
  } else {
    std::vector<std::string> words = split_on_blanks(command);
    run.program = look_up(words.front(), board.search_path());
    run.arguments.assign(words.begin() + 1, words.end());
  }
  run.set_environment.push_back({"SHELL", shell});
  return run_on_terminal(run);
}

// Each Synchronet door line, as printed and with the /usr/local paths, cut
// to the 100 characters of the field as Synchronet stores it: it counts the
// door and starts it with its drop file.
TEST_F(GuideDoorLines, SynchronetRunsEachThroughTheShellFromStartupDir) {
  const std::vector<SynchronetLine> lines = synchronet_lines();
  ASSERT_FALSE(lines.empty());
  for (const SynchronetLine& printed : lines) {
    for (const std::string& typed : both_prefixes(printed.command)) {
      SCOPED_TRACE("docs/boards.md line " +
                   std::to_string(printed.marker_line) + ": cmd=" + typed);
      SynchronetLine line = printed;
      line.command = as_stored(typed, kSynchronetCommandLength);
      ASSERT_FALSE(line.startup_dir.empty());
      Board board = fresh_board();
      RunResult result = run_as_synchronet(board, line, "/bin/sh");
      std::string startup_dir = board.local(line.startup_dir);
      if (startup_dir.ends_with('/')) startup_dir.pop_back();
      expect_counted_and_started(
          board, result,
          startup_dir + " [" + board.root() + "/sbbs/node1/DOOR.SYS]",
          "/sbbs/xtrn/doors", door_name_of(line.command),
          through_the_wrapper(line.command) ? 1 : kCountOnly,
          kSynchronetCaller);
    }
  }
}

// What the field does to a line too long for it, as the test above holds
// the guide's lines to it: the door starts all the same, counted, but
// without its drop file.
TEST_F(GuideDoorLines, ALineTooLongForTheFieldLosesItsDropFile) {
  const std::string directory =
      "/sbbs/xtrn/doors-of-the-board-that-runs-"
      "more-doors-than-any-other";
  const std::string typed =
      "/usr/bin/marl-door -C " + directory + " LORD ./lord %f";
  ASSERT_GT(typed.size(), kSynchronetCommandLength);
  ASSERT_LE(typed.size() - 3, kSynchronetCommandLength);  // all but " %f"
  const SynchronetLine line = {as_stored(typed, kSynchronetCommandLength),
                               "/sbbs/xtrn/lord/", 0};
  Board board = fresh_board();
  std::filesystem::create_directories(board.root() + directory);
  RunResult result = run_as_synchronet(board, line, "/bin/sh");
  expect_counted_and_started(board, result, board.root() + "/sbbs/xtrn/lord",
                             directory, "LORD", 0);
}

// Synchronet under systemd may give the board's user /usr/sbin/nologin as
// its shell: a line with shell characters then neither counts nor starts
// the door, and shows the caller nologin's words; the wrapper line, which
// needs no shell, still does both.
TEST_F(GuideDoorLines, SynchronetWithoutALoginShellTheWrapperStillWorks) {
  if (!exists("/usr/sbin/nologin")) GTEST_SKIP() << "no /usr/sbin/nologin";
  bool a_line_works = false;
  for (const SynchronetLine& line : synchronet_lines()) {
    SCOPED_TRACE("docs/boards.md line " + std::to_string(line.marker_line) +
                 ": cmd=" + line.command);
    Board board = fresh_board();
    RunResult result = run_as_synchronet(board, line, "/usr/sbin/nologin");
    if (holds_shell_characters(line.command)) {
      EXPECT_NE(result.ending(), "exit 0");
      EXPECT_NE(result.out.find("This account is currently not available."),
                std::string::npos)
          << result.out;
      EXPECT_EQ(board.door_starts(), "");
      EXPECT_EQ(board.registers(), std::vector<std::string>{});
      continue;
    }
    a_line_works = true;
    expect_counted_and_started(board, result,
                               board.root() + "/sbbs/xtrn/lord [" +
                                   board.root() + "/sbbs/node1/DOOR.SYS]",
                               "/sbbs/xtrn/doors", door_name_of(line.command),
                               1, kSynchronetCaller);
  }
  EXPECT_TRUE(a_line_works) << "the guide gives no Synchronet line that "
                               "works without the board user's shell";
}

// WWIV's chain Filename, with %N the node and %R its DOOR.SYS, run as WWIV
// runs every chain: "/bin/bash -c" from the BBS root.
TEST_F(GuideDoorLines, WwivRunsEachThroughBashFromTheBbsRoot) {
  if (!exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  std::vector<std::string> lines;
  for (const GuideBlock& block : blocks_of("wwiv")) {
    for (const std::string& printed : block.lines) {
      if (trimmed(printed).empty()) continue;
      for (const std::string& typed : both_prefixes(trimmed(printed))) {
        lines.push_back(as_stored(typed, kWwivFilenameLength));
      }
    }
  }
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    SCOPED_TRACE("Filename " + line);
    Board board = fresh_board();
    const std::string temp = board.root() + "/home/wwiv/e/1/temp/";
    auto filled = [&](std::string text) {
      replace_all(text, "%N", "1");
      replace_all(text, "%R", temp + "DOOR.SYS");
      replace_all(text, "%E", temp + "DOOR32.SYS");
      return text;
    };
    const std::string command = filled(board.local(line));
    // The door's arguments: the words after its path, after the name.
    std::vector<std::string> words = split_on_blanks(line);
    const auto door = std::find(words.begin(), words.end(), door_name_of(line));
    ASSERT_LT(door + 1, words.end());
    std::string start = board.root() + "/home/wwiv";
    for (auto word = door + 2; word < words.end(); ++word) {
      start += " [" + filled(*word) + "]";
    }
    RunResult result = run_on_terminal(board.command(
        "/bin/bash", {"-c", command}, board.root() + "/home/wwiv"));
    expect_counted_and_started(board, result, start, "/home/wwiv/chains",
                               door_name_of(line), 1, kWwivCaller);

    // Launch From "Temp/Node Directory": the relative paths lead nowhere,
    // and the door neither starts nor is counted, as the guide says.
    Board elsewhere = fresh_board();
    std::string from_temp = elsewhere.local(line);
    replace_all(from_temp, "%N", "1");
    replace_all(from_temp, "%R", temp + "DOOR.SYS");
    replace_all(from_temp, "%E", temp + "DOOR32.SYS");
    result = run_on_terminal(
        elsewhere.command("/bin/bash", {"-c", from_temp},
                          elsewhere.root() + "/home/wwiv/e/1/temp"));
    EXPECT_NE(result.ending(), "exit 0");
    EXPECT_EQ(elsewhere.door_starts(), "");
    EXPECT_EQ(elsewhere.registers(), std::vector<std::string>{});
  }
}

// The keys of an ENiGMA½ door entry that say what runs where. Hjson takes a
// value without quotes to the end of its line, commas included: a line that
// holds a second key after a comma is the fault ENiGMA½ refuses to start on.
struct EnigmaEntry {
  std::string key;  // the menu entry's own, on its first line
  std::string name, cmd, cwd, pre_cmd, art;
  std::vector<std::string> args, pre_cmd_args;
  std::vector<std::string> faults;
};

std::vector<std::string> json_strings(const std::string& array) {
  std::vector<std::string> strings;
  for (std::size_t at = array.find('"'); at != std::string::npos;
       at = array.find('"', at + 1)) {
    std::string text;
    for (++at; at < array.size() && array[at] != '"'; ++at) {
      if (array[at] == '\\' && at + 1 < array.size()) ++at;
      text += array[at];
    }
    strings.push_back(text);
  }
  return strings;
}

EnigmaEntry enigma_entry(const GuideBlock& block) {
  EnigmaEntry entry;
  if (!block.lines.empty() && block.lines.front().ends_with(": {")) {
    const std::string& first = block.lines.front();
    entry.key = first.substr(0, first.size() - 3);
  }
  for (const std::string& printed : block.lines) {
    const std::string line = trimmed(printed);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = trimmed(line.substr(colon + 1));
    if (value.empty() || value[0] == '{') continue;
    if (value[0] != '[' && value[0] != '"') {
      const std::size_t comma = value.find(',');
      if (comma != std::string::npos &&
          value.find(':', comma) != std::string::npos) {
        entry.faults.push_back("several keys on one line: " + line);
      }
    }
    if (key == "name") entry.name = value;
    if (key == "art") entry.art = value;
    if (key == "cmd") entry.cmd = value;
    if (key == "cwd") entry.cwd = value;
    if (key == "preCmd") entry.pre_cmd = value;
    if (key == "args") entry.args = json_strings(value);
    if (key == "preCmdArgs") entry.pre_cmd_args = json_strings(value);
  }
  return entry;
}

// ENiGMA½ runs preCmd with preCmdArgs, then cmd with args, both in cwd (the
// directory of cmd when the entry gives none), with {node} and
// {dropFilePath} filled in; preCmd's output is not relayed to the caller
// and its exit status is ignored.
TEST_F(GuideDoorLines, EnigmaRunsPreCmdThenTheDoorInCwd) {
  std::vector<std::string> keys;
  for (const GuideBlock& printed : blocks_of("enigma")) {
    GuideBlock local = printed;
    for (std::string& line : local.lines) line = with_local_prefix(line);
    for (const bool as_printed : {true, false}) {
      const GuideBlock& block = as_printed ? printed : local;
      SCOPED_TRACE("docs/boards.md line " + std::to_string(block.line) +
                   (as_printed ? "" : ", with /usr/local"));
      const EnigmaEntry entry = enigma_entry(block);
      EXPECT_EQ(entry.faults, std::vector<std::string>{});
      ASSERT_FALSE(entry.cmd.empty());
      ASSERT_FALSE(entry.name.empty());
      if (as_printed) keys.push_back(entry.key);
      Board board = fresh_board();
      const std::string door_sys =
          board.root() + "/home/enigma/nodes/1/DOOR.SYS";
      auto filled = [&](std::vector<std::string> arguments) {
        for (std::string& argument : arguments) {
          argument = board.local(argument);
          replace_all(argument, "{node}", "1");
          replace_all(argument, "{userName}", kEnigmaCaller);
          replace_all(argument, "{dropFilePath}", door_sys);
        }
        return arguments;
      };
      const std::string cmd = board.local(entry.cmd);
      const std::string cwd =
          entry.cwd.empty() ? std::filesystem::path(cmd).parent_path().string()
                            : board.local(entry.cwd);
      if (!entry.pre_cmd.empty()) {
        run_on_terminal(board.command(board.local(entry.pre_cmd),
                                      filled(entry.pre_cmd_args), cwd));
      }
      RunResult result =
          run_on_terminal(board.command(cmd, filled(entry.args), cwd));
      const bool wrapped = through_the_wrapper(entry.cmd);
      expect_counted_and_started(
          board, result, cwd + " [1] [" + door_sys + "]", "/home/enigma/doors",
          entry.name, wrapped ? 1 : kCountOnly, wrapped ? kEnigmaCaller : "");
    }
  }
  // Of two entries with one key ENiGMA½ keeps the second only.
  std::vector<std::string> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.size(), keys.size()) << "the door entries share a key";
  EXPECT_EQ(std::count(keys.begin(), keys.end(), ""), 0);
}

// What leads a caller to the entries and shows the bulletin: every door
// entry and the bulletin's entry have a submit item that leads to them
// (@menu:KEY), each on a key of its own; the bulletin's entry shows the
// colour bulletin that the guide's nightly event compiles, by its whole
// name, clearing the screen and waiting for a key. The event is an entry
// for inside the events block config.hjson already has, not a second
// eventScheduler or events key (Hjson keeps the last of two keys).
TEST_F(GuideDoorLines, EnigmaMenuItemsBulletinAndEventFitTogether) {
  std::vector<std::string> entries;
  for (const GuideBlock& block : blocks_of("enigma")) {
    entries.push_back(enigma_entry(block).key);
  }
  const std::vector<GuideBlock> bulletins = blocks_of("enigma-bulletin");
  ASSERT_EQ(bulletins.size(), 1u);
  const EnigmaEntry bulletin = enigma_entry(bulletins.front());
  EXPECT_EQ(bulletin.faults, std::vector<std::string>{});
  ASSERT_FALSE(bulletin.key.empty());
  entries.push_back(bulletin.key);
  bool clears = false, pauses = false;
  for (const std::string& line : bulletins.front().lines) {
    clears = clears || trimmed(line) == "cls: true";
    pauses = pauses || trimmed(line) == "pause: true";
  }
  EXPECT_TRUE(clears);
  EXPECT_TRUE(pauses);

  std::vector<std::string> targets, commands;
  for (const GuideBlock& block : blocks_of("enigma-submit")) {
    for (const std::string& printed : block.lines) {
      const std::string line = trimmed(printed);
      if (line.starts_with("action: @menu:"))
        targets.push_back(line.substr(14));
      if (line.starts_with("value: ")) commands.push_back(line);
    }
  }
  std::sort(entries.begin(), entries.end());
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, entries) << "a submit item for each entry, and no other";
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(std::adjacent_find(commands.begin(), commands.end()),
            commands.end())
      << "two submit items on one key";

  const std::vector<GuideBlock> events = blocks_of("enigma-event");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_FALSE(events.front().lines.empty());
  EXPECT_EQ(events.front().lines.front(), "marlCompile: {");
  std::string door_directory;
  for (const std::string& line : events.front().lines) {
    EXPECT_FALSE(trimmed(line).starts_with("eventScheduler:")) << line;
    EXPECT_FALSE(trimmed(line).starts_with("events:")) << line;
    if (trimmed(line).starts_with("args:")) {
      const std::vector<std::string> arguments = json_strings(line);
      if (!arguments.empty()) door_directory = arguments.back();
    }
  }
  // The guide's marl.cfg names the bulletins DOORS, in the door directory.
  EXPECT_EQ(bulletin.art, door_directory + "/DOORS.ANS");
  Board board = fresh_board();
  const std::string doors = board.local(door_directory);
  write_file(doors + "/marl.cfg", "DOORS\r\n");
  write_file(doors + "/GAME.DAT", record("LORD", kOne));
  RunResult compiled = run_program(board.command(
      installed_build() + "/libexec/marl/marl-nightly", {doors}, "/"));
  EXPECT_EQ(compiled.ending(), "exit 0") << compiled.out;
  EXPECT_TRUE(exists(board.local(bulletin.art))) << bulletin.art;
}

// The door scripts of hosts that run one program with the node (Talisman's
// RUNDOOR, Mystic's data line, which adds its temporary directory): each is
// written where its first comment line says and started with node 1 and
// Mystic's temporary directory from elsewhere; it counts in the directory
// above its own and starts the door there, and a script that reads the drop
// file records Mystic's caller. Mystic's data lines then run through
// /bin/sh with their placeholders filled in.
TEST_F(GuideDoorLines, DoorScriptsAndMysticDataLines) {
  struct Script {
    std::string path;  // as the guide names it
    std::string text;
  };
  std::vector<Script> scripts;
  for (const GuideBlock& block : blocks_of("script")) {
    ASSERT_GE(block.lines.size(), 2u) << "line " << block.line;
    const std::string& comment = block.lines[1];
    ASSERT_TRUE(comment.starts_with("# /")) << "line " << block.line;
    std::string text;
    for (const std::string& line : block.lines) text += line + "\n";
    scripts.push_back({comment.substr(2, comment.find(':') - 2), text});
  }
  auto install_scripts = [&](const Board& board) {
    for (const Script& script : scripts) {
      const std::string path = board.root() + script.path;
      write_file(path, board.local(script.text));
      chmod(path.c_str(), 0755);
    }
  };
  auto door_directory_of = [](const std::string& script) {
    return std::filesystem::path(script).parent_path().parent_path().string();
  };

  for (const Script& script : scripts) {
    SCOPED_TRACE(script.path);
    Board board = fresh_board();
    install_scripts(board);
    RunResult result = run_on_terminal(
        board.command(board.root() + script.path,
                      {"1", board.root() + "/mystic/temp1"}, board.root()));
    const std::string script_directory =
        std::filesystem::path(script.path).parent_path().string();
    const bool reads_the_drop_file =
        script.text.find(" -d ") != std::string::npos;
    expect_counted_and_started(board, result,
                               board.root() + script_directory + " [1]",
                               door_directory_of(script.path), "LORD", 1,
                               reads_the_drop_file ? kMysticCaller : "");
  }

  for (const GuideBlock& block : blocks_of("mystic")) {
    for (const std::string& printed : block.lines) {
      const std::string line = trimmed(printed);
      if (line.empty()) continue;
      SCOPED_TRACE("docs/boards.md line " + std::to_string(block.line) + ": " +
                   line);
      const std::string script_path = line.substr(0, line.find(' '));
      Board board = fresh_board();
      install_scripts(board);
      std::string command = board.local(line);
      replace_all(command, "%3", "1");
      replace_all(command, "%N", "1");
      replace_all(command, "%P", board.root() + "/mystic/temp1");
      RunResult result = run_on_terminal(
          board.command("/bin/sh", {"-c", command}, board.root()));
      expect_counted_and_started(
          board, result,
          board.root() +
              std::filesystem::path(script_path).parent_path().string() +
              " [1]",
          door_directory_of(script_path), "LORD", 1, kMysticCaller);
    }
  }
}

// The nightly lines, run as cron (with the crontab's PATH= line, which does
// not name the install's directory: the job reaches marl by the path it was
// installed with), Synchronet's timed
// events (split on blanks, from startup_dir) and ENiGMA½'s scheduler
// (@execute with its args, on a pseudo-terminal, in ENiGMA½'s own
// directory) run them, on a board
// with a count and a marl.cfg: each writes both bulletins in the door
// directory, ends with status 0 and makes no register anywhere else.
TEST_F(GuideDoorLines, NightlyLinesCompileTheBulletinsInTheDoorDirectory) {
  struct Nightly {
    Command command;
    std::string door_directory;  // in the board's tree
    bool prints_nothing;         // false: its output goes to /dev/null
    bool on_terminal = false;    // ENiGMA½ runs an event on a pseudo-terminal
  };
  auto prepared = [](const std::string& directory) {
    std::filesystem::create_directories(directory);
    write_file(directory + "/GAME.DAT", record("LORD", kOne));
    write_file(directory + "/marl.cfg", "DOORS\r\n");
  };
  auto last_word = [](const std::string& line) {
    return line.substr(line.find_last_of(' ') + 1);
  };
  std::vector<std::pair<GuideBlock, std::string>> blocks;
  for (const char* host : {"cron", "synchronet-event", "enigma-event"}) {
    for (const GuideBlock& block : blocks_of(host)) {
      blocks.push_back({block, host});
    }
  }
  for (const auto& [block, host] : blocks) {
    SCOPED_TRACE("docs/boards.md line " + std::to_string(block.line) + ": " +
                 host);
    Board board = fresh_board();
    Nightly nightly;
    nightly.command = board.command({}, {}, {});
    if (host == "cron") {
      std::string job;
      for (const std::string& line : block.lines) {
        if (line.starts_with("PATH=")) {
          EXPECT_NE(line.find("/usr/local/bin"), std::string::npos) << line;
          nightly.command.set_environment = {{"PATH", line.substr(5)}};
        } else if (!trimmed(line).empty()) {
          std::istringstream fields(line);
          std::string field;
          for (int i = 0; i < 5; ++i) fields >> field;
          std::getline(fields, job);
          job = trimmed(job);
        }
      }
      ASSERT_FALSE(job.empty());
      nightly.command.program = "/bin/sh";
      nightly.command.arguments = {"-c", board.local(job)};
      nightly.command.directory = board.root();
      nightly.door_directory = board.local(last_word(job));
      nightly.prints_nothing = true;
    } else if (host == "synchronet-event") {
      std::string cmd, startup_dir;
      for (const std::string& line : block.lines) {
        const std::string item = trimmed(line);
        if (item.starts_with("cmd=")) cmd = item.substr(4);
        if (item.starts_with("startup_dir=")) startup_dir = item.substr(12);
      }
      // The event's command line is a field of 100 characters too.
      EXPECT_LE(with_local_prefix(cmd).size(), kSynchronetCommandLength);
      cmd = as_stored(cmd, kSynchronetCommandLength);
      ASSERT_FALSE(holds_shell_characters(cmd)) << cmd;
      const std::vector<std::string> words = split_on_blanks(board.local(cmd));
      ASSERT_FALSE(words.empty());
      nightly.command.program = words.front();
      nightly.command.arguments.assign(words.begin() + 1, words.end());
      nightly.door_directory = board.local(startup_dir);
      if (nightly.door_directory.ends_with('/')) {
        nightly.door_directory.pop_back();
      }
      nightly.command.directory = nightly.door_directory;
      nightly.prints_nothing = false;
    } else {
      std::string action;
      std::vector<std::string> arguments;
      for (const std::string& line : block.lines) {
        const std::string item = trimmed(line);
        if (item.starts_with("action:")) action = trimmed(item.substr(7));
        if (item.starts_with("args:")) arguments = json_strings(item);
      }
      ASSERT_TRUE(action.starts_with("@execute:")) << action;
      ASSERT_FALSE(arguments.empty());
      nightly.command.program = board.local(action.substr(9));
      for (const std::string& argument : arguments) {
        nightly.command.arguments.push_back(board.local(argument));
      }
      nightly.command.directory = board.root() + "/home/enigma/enigma-bbs";
      std::filesystem::create_directories(nightly.command.directory);
      nightly.door_directory = nightly.command.arguments.back();
      nightly.prints_nothing = true;
      nightly.on_terminal = true;
    }
    prepared(nightly.door_directory);
    RunResult result = nightly.on_terminal ? run_on_terminal(nightly.command)
                                           : run_program(nightly.command);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.err, "");
    if (nightly.prints_nothing) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(exists(nightly.door_directory + "/DOORS.ANS"));
    EXPECT_TRUE(exists(nightly.door_directory + "/DOORS.ASC"));
    EXPECT_EQ(board.registers(),
              std::vector<std::string>{nightly.door_directory + "/GAME.DAT"});
  }
}

}  // namespace
}  // namespace marl_e2e
