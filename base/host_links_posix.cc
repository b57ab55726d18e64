// Symbolic links, followed only under the ownership rule.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/host_call.h"
#include "base/host_file.h"
#include "run/errors.h"

namespace marl {
namespace {

// The status of path itself, a link not followed; false when nothing is
// there (or nothing can be seen).
bool link_status(const std::string& path, struct stat* status) {
  return host_call(HostCall::status,
                   [&] { return ::lstat(path.c_str(), status); }) == 0;
}

}  // namespace

HostPath host_link_end(const HostPath& path) {
  // As many links in a row as the kernel follows.
  constexpr int kMaxLinks = 40;
  std::string at = path.path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    if (!link_status(at, &status)) {
      // Nothing there yet (or nothing to see): the open that follows decides.
      return HostPath{at, false};
    }
    if (!S_ISLNK(status.st_mode)) return HostPath{at, true};
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
      raise_error(kPathFileAccessError);
    }
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 256);
    long length = host_call(HostCall::status, [&] {
      return ::readlink(at.c_str(), target.data(), target.size());
    });
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
      raise_error(kPathFileAccessError);
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    std::size_t slash = at.rfind('/');
    if (next.empty() || next[0] == '/' || slash == std::string::npos) {
      at = next;
    } else {
      at = at.substr(0, slash + 1) + next;
    }
  }
  raise_error(kPathFileAccessError);
}

bool host_plain_file(const HostPath& path) {
  struct stat status;
  return link_status(path.path, &status) && S_ISREG(status.st_mode);
}

}  // namespace marl
