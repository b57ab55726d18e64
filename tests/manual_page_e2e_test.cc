// What the manual page and the help text say, held to what marl does: the
// file a count locks is the one the lock paragraph names; every option the
// OPTIONS section lists is one marl takes, and every option the help text
// shows is in it; a read-only bulletin is replaced, as the error table says.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

// Every name in a directory, the lock file included.
std::set<std::string> all_names(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// A section of the manual page's source: from its .SH line to the next.
std::string manual_section(const std::string& page, const std::string& name) {
  const std::size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end - start);
}

// The manual page's words as they render: font requests and escapes gone.
std::string plain_words(std::string text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '-') {
        plain += '-';
        ++i;
      } else if (text[i + 1] == 'f' && i + 2 < text.size()) {
        i += 2;
      } else if (text[i + 1] == '&') {
        ++i;
      } else {
        plain += text[i];
      }
    } else {
      plain += text[i];
    }
  }
  return plain;
}

using ManualPage = MarlTest;

// The file a count holds its lock on, found by what marl does (the one
// file a first count makes beside the register, and byte 0 of it held by
// the test keeps the next count waiting), is the file the lock paragraph
// and the help text name, and the paragraph puts no lock on the register.
TEST_F(ManualPage, LockParagraphNamesTheFileACountLocks) {
  ASSERT_EQ(marl({"LORD"}).ending(), "exit 0");
  std::set<std::string> made = all_names(scratch());
  ASSERT_EQ(made.erase("GAME.DAT"), 1u);
  ASSERT_EQ(made.size(), 1u) << "a count made more than the register and "
                                "one lock file";
  const std::string lock_name = *made.begin();

  const int held = open(path(lock_name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &range), 0);
  const pid_t count = start_program(marl_command({"LORD"}));
  ASSERT_GT(count, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne))
      << "the count did not wait for byte 0 of " << lock_name;
  close(held);
  EXPECT_EQ(wait_program(count).ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kTwo));

  const std::string page = read_file(std::string(MARL_SOURCE) + "/docs/marl.1");
  const std::size_t start = page.find("\n.PP\nSeveral nodes may run");
  ASSERT_NE(start, std::string::npos) << "no lock paragraph in marl.1";
  const std::size_t end = page.find("\n.PP\n", start + 1);
  const std::string paragraph = plain_words(page.substr(start, end - start));
  EXPECT_NE(paragraph.find(lock_name), std::string::npos) << paragraph;
  EXPECT_NE(paragraph.find("byte 0"), std::string::npos) << paragraph;
  EXPECT_EQ(paragraph.find("flock"), std::string::npos) << paragraph;
  EXPECT_NE(plain_words(manual_section(page, "FILES")).find(lock_name),
            std::string::npos);
  EXPECT_NE(marl({"--help"}).out.find("byte 0 of " + lock_name),
            std::string::npos);
}

// The OPTIONS section's options are the ones marl takes: each of them runs
// (exit status 0, nothing on standard error), and each option the help
// text shows is listed there.
TEST_F(ManualPage, OptionsSectionListsTheOptionsMarlTakes) {
  const std::string page = read_file(std::string(MARL_SOURCE) + "/docs/marl.1");
  const std::string options = manual_section(page, "OPTIONS");
  ASSERT_FALSE(options.empty()) << "no OPTIONS section in marl.1";
  // The tags: the line after each .TP, its words that start with - or /.
  std::vector<std::string> listed;
  std::size_t at = 0;
  while ((at = options.find("\n.TP\n", at)) != std::string::npos) {
    at += 5;
    std::string tag =
        plain_words(options.substr(at, options.find('\n', at) - at));
    for (char& c : tag) {
      if (c == ',' || c == '"') c = ' ';
    }
    std::size_t w = 0;
    while (w < tag.size()) {
      std::size_t blank = tag.find(' ', w);
      if (blank == std::string::npos) blank = tag.size();
      const std::string word = tag.substr(w, blank - w);
      if (word.starts_with("-") || word == "/?") listed.push_back(word);
      w = blank + 1;
    }
  }
  put_file("GAME.DAT", record("LORD", kOne));
  for (const std::string& option : listed) {
    SCOPED_TRACE(option);
    std::vector<std::string> arguments = {option};
    if (option == "-C") arguments = {"-C", ".", "--version"};
    if (option == "--") arguments = {"--", "-X"};
    RunResult result = marl(arguments);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne) + record("-X", kOne))
      << "only the -- line counts";
  const std::set<std::string> in_section(listed.begin(), listed.end());
  const std::string help = marl({"--help"}).out;
  for (const std::string option :
       {"--list", "--json", "--help", "-h", "/?", "--version", "-C"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_TRUE(in_section.contains(option)) << option << " not in OPTIONS";
  }
}

// A bulletin kept read-only is replaced all the same (the directory is
// what the compile writes), and keeps its mode: a read-only bulletin is no
// failure of the compile.
TEST_F(ManualPage, ReadOnlyBulletinIsReplaced) {
  if (!nobody_available()) GTEST_SKIP() << "needs root to run as nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  put_file("marl.cfg", "BULL\r\n");
  put_file("GAME.DAT", record("LORD", kOne));
  for (const char* name : {"BULL.ANS", "BULL.ASC", "GAME.DAT"}) {
    if (std::string(name) != "GAME.DAT") put_file(name, "old bulletin\r\n");
    ASSERT_EQ(chown(path(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(chmod(path("BULL.ANS").c_str(), 0444), 0);
  ASSERT_EQ(chmod(path("BULL.ASC").c_str(), 0444), 0);
  ASSERT_EQ(chown(scratch().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  Command command = marl_command({"COMPILE"});
  command.as_nobody = true;
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "Compiling Bulletin Listing.......\r\n");
  EXPECT_EQ(result.err, "");
  for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(bytes_of(name), "old bulletin\r\n");
    EXPECT_NE(bytes_of(name).find("LORD"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(stat(path(name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
  }
}

// The error report and marl-nightly's report send the sysop to ERRORS:
// every message a report can show has its entry there, with what to do.
TEST_F(ManualPage, ErrorsSectionHasAnEntryForEveryMessage) {
  const std::string page = read_file(std::string(MARL_SOURCE) + "/docs/marl.1");
  const std::string errors = plain_words(manual_section(page, "ERRORS"));
  ASSERT_FALSE(errors.empty()) << "no ERRORS section in marl.1";
  std::set<std::string> messages;
  for (int number = 0; number < 256; ++number) {
    messages.insert(marl::error_message(number));
  }
  for (const std::string& message : messages) {
    EXPECT_NE(errors.find(message), std::string::npos)
        << "ERRORS has no entry for \"" << message << "\"";
  }
  // The section marl-nightly's report names is this one.
  const std::string nightly =
      read_file(std::string(MARL_SOURCE) + "/scripts/marl-nightly.in");
  const std::size_t pointer = nightly.find("What each message means");
  ASSERT_NE(pointer, std::string::npos);
  const std::string line =
      nightly.substr(pointer, nightly.find('\n', pointer) - pointer);
  EXPECT_NE(line.find("marl(1), ERRORS"), std::string::npos) << line;
}

}  // namespace
}  // namespace marl_e2e
