// Names matched without regard to case: each part of a path against the
// entries of its directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/host_call.h"
#include "base/host_file.h"
#include "run/errors.h"

namespace marl {
namespace {

// Whether something has the name (a link counts as itself).
bool entry_exists(const std::string& path) {
  struct stat status;
  return host_call(HostCall::status,
                   [&] { return ::lstat(path.c_str(), &status); }) == 0;
}

// The entry of directory whose upper-case form is part: the one spelt in
// upper case if there is one, else the lowest in byte order. When the
// directory cannot be listed, part itself (the open then decides).
std::optional<std::string> matching_entry(const std::string& directory,
                                          const Text& part) {
  // The upper-case spelling wins anyway: a board directory of thousands of
  // files is listed only when it is not there.
  if (entry_exists(directory == "." ? part : directory + part)) return part;
  DIR* listing = nullptr;
  if (host_call(HostCall::list, [&] {
        listing = ::opendir(directory.c_str());
        return listing == nullptr ? -1 : 0;
      }) != 0) {
    return part;
  }
  std::optional<std::string> best;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || upper_case(name) != part) continue;
    if (name == part) {
      best = name;
      break;
    }
    if (!best || name < *best) best = name;
  }
  ::closedir(listing);
  return best;
}

}  // namespace

int current_directory_depth() {
  std::vector<char> buffer(4096);
  while (host_call(HostCall::status, [&] {
           return ::getcwd(buffer.data(), buffer.size()) == nullptr ? -1 : 0;
         }) != 0) {
    if (errno != ERANGE) return 0;
    buffer.resize(buffer.size() * 2);
  }
  std::string path = buffer.data();
  int depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  }
  return depth;
}

HostPath find_host_path(const DosName& name) {
  HostPath found;
  if (name.device == DosDevice::null) return HostPath{"/dev/null", true, true};
  if (name.device == DosDevice::console) {
    return HostPath{"/dev/tty", true, true};
  }
  std::string path = name.absolute ? "/" : "";
  for (int i = 0; i < name.parent_steps; ++i) path += "../";
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    std::string directory = path.empty() ? "." : path;
    std::optional<std::string> entry = matching_entry(directory, name.parts[i]);
    bool last = i + 1 == name.parts.size();
    if (!entry && !last) raise_error(kPathNotFound);
    path += entry ? *entry : name.parts[i];
    if (!last) path += "/";
  }
  if (path.empty()) path.push_back('.');
  struct stat status;
  found.path = path;
  found.exists = host_call(HostCall::status,
                           [&] { return ::stat(path.c_str(), &status); }) == 0;
  return found;
}

HostPath host_sibling(const HostPath& file, const Text& name) {
  std::size_t slash = file.path.rfind('/');
  std::string directory = slash == std::string::npos
                              ? std::string(".")
                              : file.path.substr(0, slash + 1);
  std::optional<std::string> entry = matching_entry(directory, name);
  std::string path =
      (directory == "." ? std::string() : directory) + (entry ? *entry : name);
  return HostPath{path, entry_exists(path)};
}

}  // namespace marl
