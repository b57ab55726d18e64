// A file system held in memory, for unit tests that need no real one
// (ninja's VirtualFileSystem): put in place with use_host_system, it serves
// every call of the file layer, name lookup, locks and replacements
// included. Every file belongs to root and keeps no extended attributes;
// nothing is ever on a disk, so a sync only counts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host_system.h"

namespace marl {

class MemorySystem final : public HostSystem {
 public:
  MemorySystem();

  // For the tests: a file put in place whole (its directories made), its
  // bytes ("" when there is none), a directory, a symbolic link, whether
  // something has the name. Paths are from the current directory.
  void put_file(const std::string& path, const std::string& bytes);
  std::string file_bytes(const std::string& path) const;
  void make_directory(const std::string& path);
  void make_link(const std::string& path, const std::string& target);
  bool exists(const std::string& path) const;
  // The names in the directory at path, "." and ".." left out.
  std::vector<std::string> names(const std::string& path = ".") const;
  int syncs() const { return syncs_; }
  // Descriptors still open: a test sees that nothing was left open.
  std::size_t open_descriptors() const { return open_.size(); }

  HostResult open(int directory, const char* name, int flags,
                  mode_t mode) override;
  HostResult create(int directory, const char* name, int flags,
                    mode_t mode) override;
  HostResult link_in(int fd, int directory, const char* name) override;
  HostResult close(int fd) override;
  void release(int fd) override;
  HostResult status(int fd, struct stat* status) override;
  HostResult status_at(int directory, const char* name, int flags,
                       struct stat* status) override;
  HostResult size(int fd, struct stat* status) override;
  HostResult read(int fd, void* buffer, std::size_t n) override;
  HostResult read_at(int fd, void* buffer, std::size_t n,
                     uint64_t position) override;
  HostResult write(int fd, const void* bytes, std::size_t n) override;
  HostResult write_at(int fd, const void* bytes, std::size_t n,
                      uint64_t position) override;
  HostResult seek(int fd, uint64_t position) override;
  HostResult duplicate(int fd) override;
  HostResult has_hole(int fd) override;
  HostResult truncate(int fd, uint64_t length) override;
  HostResult sync(int fd) override;
  HostResult try_lock(int fd, int byte, FileLock kind) override;
  HostResult wait_lock(int fd, int byte, FileLock kind,
                       std::chrono::steady_clock::duration left) override;
  HostResult try_lock_whole(int fd) override;
  HostResult rename(int from_directory, const char* from, int to_directory,
                    const char* to) override;
  HostResult remove(int directory, const char* name) override;
  std::vector<std::string> list(int directory) override;
  HostResult look(int directory, const char* name, int flags) override;
  HostResult read_link(int fd, char* buffer, std::size_t n) override;
  HostResult may_write(int directory, const char* name) override;
  HostResult flags(int fd) override;
  HostResult set_flags(int fd, int flags) override;
  HostResult enter(int fd) override;
  HostResult current_directory(std::string* path) override;
  HostResult open_model(int directory, const char* name, int flags) override;
  HostResult access_status(int fd, struct stat* status) override;
  HostResult change_owner(int fd, uid_t owner, gid_t group) override;
  HostResult change_mode(int fd, mode_t mode) override;
  HostResult list_attributes(int fd, char* names, std::size_t size) override;
  HostResult get_attribute(int fd, const char* name, void* value,
                           std::size_t size) override;
  HostResult set_attribute(int fd, const char* name, const void* value,
                           std::size_t size) override;
  HostResult remove_attribute(int fd, const char* name) override;

 private:
  enum class Kind { file, directory, link };
  struct Node {
    Kind kind = Kind::file;
    std::string bytes{};                   // a file's
    std::map<std::string, int> entries{};  // a directory's
    std::string target{};                  // a link's
    mode_t mode = 0644;
    uid_t owner = 0;
    gid_t group = 0;
    int links = 0;
    int parent = 0;  // a directory's
  };
  // What an open gives: shared by a descriptor and its duplicates.
  struct Description {
    int node = 0;
    int flags = 0;
    uint64_t position = 0;
  };
  // Where a name leads: the directory holding it, its last part, and what
  // has that name (-1: nothing).
  struct Place {
    int directory = -1;
    std::string name{};
    int node = -1;
  };

  int new_node(Kind kind, int parent);
  int descriptor_for(int node, int flags);
  Description* described(int fd) const;
  // The directory a call names by descriptor (AT_FDCWD: the current one),
  // or -1.
  int directory_node(int directory) const;
  // Finds name from the directory node start; a link on the way is
  // followed, one at the end only with follow_end. errno-like code in
  // *error, 0 when found or when only the last part is missing.
  Place find(int start, const std::string& name, bool follow_end,
             int* error) const;
  void fill(int node, struct stat* status) const;
  void drop(int fd);
  bool lock_conflicts(const Description* by, int node, int byte,
                      FileLock kind) const;

  std::vector<Node> nodes_;
  std::map<int, std::shared_ptr<Description>> open_;
  int next_descriptor_ = 1000;
  int current_ = 0;
  int syncs_ = 0;
  struct ByteLock {
    const Description* holder;
    int node;
    int byte;
    FileLock kind;
  };
  std::vector<ByteLock> byte_locks_;
  std::vector<std::pair<const Description*, int>> whole_locks_;
};

}  // namespace marl
