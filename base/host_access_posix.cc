// Who may use a file: its permission bits, owner and group, ACL and other
// extended attributes, copied from the file it replaces.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/host_call.h"
#include "base/host_file.h"
#include "run/errors.h"

namespace marl {
namespace {

// Where permissions and attributes are copied from: the file at the end of
// a name's links (the calls do not follow links, so they read the file
// itself).
struct AttributeSource {
  const char* path = nullptr;

  long status(struct stat* status) const { return ::lstat(path, status); }
  long list(char* names, std::size_t size) const {
    return ::llistxattr(path, names, size);
  }
  long get(const char* name, void* value, std::size_t size) const {
    return ::lgetxattr(path, name, value, size);
  }
};

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size =
        host_call(HostCall::attributes, [&] { return read(nullptr, 0); });
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = host_call(HostCall::attributes,
                         [&] { return read(bytes.data(), bytes.size()); });
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) raise_host_error(errno, HostCall::attributes, use);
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
      use, &unsupported);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    std::vector<char> value = read_sized(
        [&](char* buffer, std::size_t size) {
          return model.get(name, buffer, size);
        },
        use);
    if (host_call(HostCall::attributes, [&] {
          return ::fsetxattr(file.descriptor, name, value.data(), value.size(),
                             0);
        }) != 0) {
      raise_host_error(errno, HostCall::attributes, use);
    }
  }
}

void take_access(const AttributeSource& model, const HostFile& file,
                 FileUse use) {
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return model.status(&status); }) !=
      0) {
    raise_host_error(errno, HostCall::attributes, use);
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
    raise_host_error(errno, HostCall::attributes, use);
  }
  copy_extended_attributes(model, file, use);
}

}  // namespace

void host_take_access_of(const HostPath& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.path.c_str()}, file, use);
}

HostFile host_create_replacement(HostPath& path, const HostPath& model,
                                 FileUse use) {
  HostFile file = host_create_fresh(path, use);
  if (!model.exists) return file;
  try {
    host_take_access_of(model, file, use);
  } catch (const RunError&) {
    try {
      host_close(file, use);
    } catch (const RunError&) {
      // The copying's failure is the one to report.
    }
    host_discard(path);
    throw;
  }
  return file;
}

}  // namespace marl
