// Who may use a file: its permission bits, owner and group, ACL and other
// extended attributes, copied from the file it replaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_call.h"
#include "base/host_file.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Where permissions and attributes are copied from: a file held open, by a
// descriptor that reads and writes nothing of it when it could not be opened
// for reading (then its attributes are read through /proc/self/fd, which
// leads to that very file).
struct AttributeSource {
  int descriptor = -1;
  bool path_only = false;

  std::string proc() const {
    return "/proc/self/fd/" + std::to_string(descriptor);
  }
  long status(struct stat* status) const { return ::fstat(descriptor, status); }
  long list(char* names, std::size_t size) const {
    return path_only ? ::listxattr(proc().c_str(), names, size)
                     : ::flistxattr(descriptor, names, size);
  }
  long get(const char* name, void* value, std::size_t size) const {
    return path_only ? ::getxattr(proc().c_str(), name, value, size)
                     : ::fgetxattr(descriptor, name, value, size);
  }
};

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use, const std::string& file,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size =
        host_call(HostCall::attributes, [&] { return read(nullptr, 0); });
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use, file);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = host_call(HostCall::attributes,
                         [&] { return read(bytes.data(), bytes.size()); });
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) raise_host_error(errno, HostCall::attributes, use, file);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
}

// Every extended attribute, the POSIX ACL (system.posix_acl_access) among
// them. Set after the mode: the ACL carries the group bits as its mask.
void copy_extended_attributes(const AttributeSource& model,
                              const HostFile& file, FileUse use) {
  bool unsupported = false;
  std::vector<char> names = read_sized(
      [&](char* buffer, std::size_t size) { return model.list(buffer, size); },
      use, file.path, &unsupported);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    std::vector<char> value = read_sized(
        [&](char* buffer, std::size_t size) {
          return model.get(name, buffer, size);
        },
        use, file.path);
    if (host_call(HostCall::attributes, [&] {
          return ::fsetxattr(file.descriptor, name, value.data(), value.size(),
                             0);
        }) != 0) {
      raise_host_error(errno, HostCall::attributes, use, file.path);
    }
  }
}

void take_access(const AttributeSource& model, const HostFile& file,
                 FileUse use) {
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return model.status(&status); }) !=
      0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  // The owner first: changing it may clear the set-id bits again.
  if (host_call(HostCall::attributes, [&] {
        return ::fchown(file.descriptor, status.st_uid, status.st_gid);
      }) != 0) {
    // Not ours to give away: keep our user, try the group alone.
    if (host_call(HostCall::attributes, [&] {
          return ::fchown(file.descriptor, static_cast<uid_t>(-1),
                          status.st_gid);
        }) != 0) {
      // Stays in the user's own group.
    }
  }
  if (host_call(HostCall::attributes, [&] {
        return ::fchmod(file.descriptor, status.st_mode & 07777);
      }) != 0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  copy_extended_attributes(model, file, use);
}

}  // namespace

void host_take_access_of(const HostPath& model, const HostFile& file,
                         FileUse use) {
  // The model held open, never through a link at its name: for reading
  // when it can be, else for its attributes alone.
  AttributeSource source;
  const int directory = host_walk::directory_of(model);
  const char* entry = host_walk::entry_of(model);
  long descriptor = host_walk::open_at(
      HostCall::attributes, directory, entry,
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0 && (errno == EACCES || errno == EPERM)) {
    source.path_only = true;
    descriptor = host_walk::open_at(HostCall::attributes, directory, entry,
                                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (descriptor < 0) {
    if (errno == ELOOP) raise_file_error(kPathFileAccessError, model.path);
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  source.descriptor = static_cast<int>(descriptor);
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return source.status(&status); }) !=
      0) {
    int error = errno;
    ::close(source.descriptor);
    raise_host_error(error, HostCall::attributes, use, model.path);
  }
  // Only a plain file is replaced, and one with other names only when it is
  // the user's own: replacing one name of it would split it.
  if (!host_walk::usable_file(status)) {
    ::close(source.descriptor);
    raise_file_error(kPathFileAccessError, model.path);
  }
  try {
    take_access(source, file, use);
  } catch (const RunError&) {
    ::close(source.descriptor);
    throw;
  }
  ::close(source.descriptor);
}

void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.descriptor, false}, file, use);
}

HostFile host_create_replacement(HostPath& path, const HostFile& model,
                                 FileUse use) {
  HostFile file = host_create_fresh(path, use);
  try {
    host_take_access_of(model, file, use);
  } catch (const RunError&) {
    host_close_quietly(file, use);  // the copying's failure is reported
    host_discard(path);
    throw;
  }
  return file;
}

}  // namespace marl
