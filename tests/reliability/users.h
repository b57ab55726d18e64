// Real users and groups for the tests that run marl as other users of the
// machine (they need root), and the status of the files those runs leave.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_reliability {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;     // the primary group
  gid_t member = 0;  // the group asked for (see ensure_user)
};

// How a user is in the group ensure_user names.
enum class InGroup {
  kAsPrimary,  // the group is the user's primary group
  kAsFurther,  // the user has a group of its own and is a member of this one
};

// The user and the group, made when missing; account, when given, gets
// their ids. Tests running at the same time may make them too: the tools'
// refusals (the database locked, the name taken) are retried until the
// entries are there.
inline bool ensure_user(const std::string& user, const std::string& group,
                        InGroup in_group, Account* account = nullptr) {
  auto run_tool = [](const std::vector<std::string>& words) {
    marl_e2e::Command command;
    command.program = words[0];
    command.arguments.assign(words.begin() + 1, words.end());
    marl_e2e::run_program(command);
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    const struct group* named = getgrnam(group.c_str());
    if (named == nullptr) {
      run_tool({"/usr/sbin/groupadd", "-f", group});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const gid_t member = named->gr_gid;
    const passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr) {
      if (in_group == InGroup::kAsPrimary) {
        run_tool({"/usr/sbin/useradd", "-M", "-N", "-g", group, "-s",
                  "/usr/sbin/nologin", user});
      } else {
        run_tool({"/usr/sbin/useradd", "-M", "-U", "-G", group, "-s",
                  "/usr/sbin/nologin", user});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (account != nullptr) {
      account->uid = entry->pw_uid;
      account->gid = entry->pw_gid;
      account->member = member;
    }
    return true;
  }
  return false;
}

// The file's own status (a link's, not its target's); zeros when there is
// no such file.
inline struct stat status_of(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

// A command that runs line with /bin/sh -c as user, with all the user's
// groups (as root when user is empty), words being the shell's $0, $1 ...
// (e.g. "umask 022; exec \"$0\" \"$@\"" with marl and its arguments).
inline marl_e2e::Command shell_as(const std::string& user,
                                  const std::string& line,
                                  const std::vector<std::string>& words = {}) {
  marl_e2e::Command command;
  if (user.empty()) {
    command.program = "/bin/sh";
    command.arguments = {"-c", line};
  } else {
    command.program = "/usr/bin/setpriv";
    command.arguments = {
        "--reuid=" + user,
        "--regid=" + std::to_string(getpwnam(user.c_str())->pw_gid),
        "--init-groups",
        "/bin/sh",
        "-c",
        line};
  }
  command.arguments.insert(command.arguments.end(), words.begin(), words.end());
  return command;
}

}  // namespace marl_reliability
