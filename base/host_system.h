// The file system as marl uses it: one small interface whose calls give
// back a value or the system's error (errno), nothing more. What a refusal
// means to the run (its number, the file it names) is decided above it,
// once, by the calls of host_file.h and the errno table (host_errors.h).
//
// The real one is the host's (host_posix.cc). Tests put another in its
// place: the fault wrapper (fault_injection.h), which fails a chosen call,
// and the in-memory file system (host_memory.h).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/host_errors.h"

namespace marl {

// What a call gave: a value (a descriptor, a count of bytes, 0), or the
// system's error code, never both.
struct HostResult {
  long value = 0;
  int error = 0;
  bool failed() const { return error != 0; }
};

// How other runs may share a locked byte: readers together, or one alone.
enum class FileLock { shared, exclusive };

// Each call is one system call, on a descriptor, or on a name in the
// directory open as directory (AT_FDCWD: the current directory). The flags
// and modes are the host's (open(2), fstatat(2)).
class HostSystem {
 public:
  virtual ~HostSystem() = default;

  // Opens an existing name. create makes one: exclusively with O_CREAT |
  // O_EXCL, or unnamed with O_TMPFILE.
  virtual HostResult open(int directory, const char* name, int flags,
                          mode_t mode) = 0;
  virtual HostResult create(int directory, const char* name, int flags,
                            mode_t mode) = 0;
  // Gives the unnamed file open as fd the name in directory.
  virtual HostResult link_in(int fd, int directory, const char* name) = 0;
  // Closes fd; what is reported is a late failure (the descriptor is gone
  // all the same). release closes it reporting nothing, for a file let go.
  virtual HostResult close(int fd) = 0;
  virtual void release(int fd) = 0;

  virtual HostResult status(int fd, struct stat* status) = 0;
  virtual HostResult status_at(int directory, const char* name, int flags,
                               struct stat* status) = 0;
  // The status of fd for its size (a call of its own for the fault sweeps).
  virtual HostResult size(int fd, struct stat* status) = 0;

  // One read or write; read_at and write_at at a position, the file's own
  // position left as it is.
  virtual HostResult read(int fd, void* buffer, std::size_t n) = 0;
  virtual HostResult read_at(int fd, void* buffer, std::size_t n,
                             uint64_t position) = 0;
  virtual HostResult write(int fd, const void* bytes, std::size_t n) = 0;
  virtual HostResult write_at(int fd, const void* bytes, std::size_t n,
                              uint64_t position) = 0;
  virtual HostResult seek(int fd, uint64_t position) = 0;
  // A second descriptor of the open file, sharing its position.
  virtual HostResult duplicate(int fd) = 0;
  // Whether the open file has a hole (a range with no data) before its
  // end; a file system that reports none gives 0.
  virtual HostResult has_hole(int fd) = 0;
  virtual HostResult truncate(int fd, uint64_t length) = 0;
  virtual HostResult sync(int fd) = 0;

  // A lock on one byte of the open file description fd (independent of the
  // locks on other bytes), held until it is closed. try_lock takes it now
  // or fails with EAGAIN; wait_lock waits for it at most for as long as
  // left, then fails with EINTR, whatever signal mask the run has.
  virtual HostResult try_lock(int fd, int byte, FileLock kind) = 0;
  virtual HostResult wait_lock(int fd, int byte, FileLock kind,
                               std::chrono::steady_clock::duration left) = 0;
  // A lock of the whole file, taken now or not (EWOULDBLOCK), kept on a
  // file only while it is written: a run's clean-up leaves it alone.
  virtual HostResult try_lock_whole(int fd) = 0;

  virtual HostResult rename(int from_directory, const char* from,
                            int to_directory, const char* to) = 0;
  virtual HostResult remove(int directory, const char* name) = 0;

  // The names in the directory open as directory, "." and ".." included;
  // an empty list when it cannot be listed.
  virtual std::vector<std::string> list(int directory) = 0;

  // What a name is, without using it: a descriptor that only looks
  // (O_PATH), a link's target, whether the user may write it, the
  // descriptor's flags. enter makes the directory open as fd the current
  // one; current_directory gives its path.
  virtual HostResult look(int directory, const char* name, int flags) = 0;
  virtual HostResult read_link(int fd, char* buffer, std::size_t n) = 0;
  virtual HostResult may_write(int directory, const char* name) = 0;
  virtual HostResult flags(int fd) = 0;
  virtual HostResult set_flags(int fd, int flags) = 0;
  virtual HostResult enter(int fd) = 0;
  virtual HostResult current_directory(std::string* path) = 0;

  // Who may use a file: a model opened to copy it from, its status, owner,
  // mode and extended attributes (the ACL among them). On a descriptor that
  // only looks, or AT_FDCWD, the attributes are those of the file it
  // stands for.
  virtual HostResult open_model(int directory, const char* name, int flags) = 0;
  virtual HostResult access_status(int fd, struct stat* status) = 0;
  virtual HostResult change_owner(int fd, uid_t owner, gid_t group) = 0;
  virtual HostResult change_mode(int fd, mode_t mode) = 0;
  virtual HostResult list_attributes(int fd, char* names, std::size_t size) = 0;
  virtual HostResult get_attribute(int fd, const char* name, void* value,
                                   std::size_t size) = 0;
  virtual HostResult set_attribute(int fd, const char* name, const void* value,
                                   std::size_t size) = 0;
  virtual HostResult remove_attribute(int fd, const char* name) = 0;
};

// Passes every call on to another host system: a test's system overrides
// the calls it changes (leveldb's EnvWrapper).
class HostSystemWrapper : public HostSystem {
 public:
  explicit HostSystemWrapper(HostSystem& target) : target_(&target) {}
  HostSystem& target() const { return *target_; }
  // Passes the calls on to another system from now on.
  void wrap(HostSystem& target) { target_ = &target; }

  HostResult open(int d, const char* name, int flags, mode_t mode) override {
    return target_->open(d, name, flags, mode);
  }
  HostResult create(int d, const char* name, int flags, mode_t mode) override {
    return target_->create(d, name, flags, mode);
  }
  HostResult link_in(int fd, int d, const char* name) override {
    return target_->link_in(fd, d, name);
  }
  HostResult close(int fd) override { return target_->close(fd); }
  void release(int fd) override { target_->release(fd); }
  HostResult status(int fd, struct stat* s) override {
    return target_->status(fd, s);
  }
  HostResult status_at(int d, const char* name, int flags,
                       struct stat* s) override {
    return target_->status_at(d, name, flags, s);
  }
  HostResult size(int fd, struct stat* s) override {
    return target_->size(fd, s);
  }
  HostResult read(int fd, void* buffer, std::size_t n) override {
    return target_->read(fd, buffer, n);
  }
  HostResult read_at(int fd, void* buffer, std::size_t n,
                     uint64_t position) override {
    return target_->read_at(fd, buffer, n, position);
  }
  HostResult write(int fd, const void* bytes, std::size_t n) override {
    return target_->write(fd, bytes, n);
  }
  HostResult write_at(int fd, const void* bytes, std::size_t n,
                      uint64_t position) override {
    return target_->write_at(fd, bytes, n, position);
  }
  HostResult seek(int fd, uint64_t position) override {
    return target_->seek(fd, position);
  }
  HostResult duplicate(int fd) override { return target_->duplicate(fd); }
  HostResult has_hole(int fd) override { return target_->has_hole(fd); }
  HostResult truncate(int fd, uint64_t length) override {
    return target_->truncate(fd, length);
  }
  HostResult sync(int fd) override { return target_->sync(fd); }
  HostResult try_lock(int fd, int byte, FileLock kind) override {
    return target_->try_lock(fd, byte, kind);
  }
  HostResult wait_lock(int fd, int byte, FileLock kind,
                       std::chrono::steady_clock::duration left) override {
    return target_->wait_lock(fd, byte, kind, left);
  }
  HostResult try_lock_whole(int fd) override {
    return target_->try_lock_whole(fd);
  }
  HostResult rename(int from_d, const char* from, int to_d,
                    const char* to) override {
    return target_->rename(from_d, from, to_d, to);
  }
  HostResult remove(int d, const char* name) override {
    return target_->remove(d, name);
  }
  std::vector<std::string> list(int d) override { return target_->list(d); }
  HostResult look(int d, const char* name, int flags) override {
    return target_->look(d, name, flags);
  }
  HostResult read_link(int fd, char* buffer, std::size_t n) override {
    return target_->read_link(fd, buffer, n);
  }
  HostResult may_write(int d, const char* name) override {
    return target_->may_write(d, name);
  }
  HostResult flags(int fd) override { return target_->flags(fd); }
  HostResult set_flags(int fd, int flags) override {
    return target_->set_flags(fd, flags);
  }
  HostResult enter(int fd) override { return target_->enter(fd); }
  HostResult current_directory(std::string* path) override {
    return target_->current_directory(path);
  }
  HostResult open_model(int d, const char* name, int flags) override {
    return target_->open_model(d, name, flags);
  }
  HostResult access_status(int fd, struct stat* s) override {
    return target_->access_status(fd, s);
  }
  HostResult change_owner(int fd, uid_t owner, gid_t group) override {
    return target_->change_owner(fd, owner, group);
  }
  HostResult change_mode(int fd, mode_t mode) override {
    return target_->change_mode(fd, mode);
  }
  HostResult list_attributes(int fd, char* names, std::size_t size) override {
    return target_->list_attributes(fd, names, size);
  }
  HostResult get_attribute(int fd, const char* name, void* value,
                           std::size_t size) override {
    return target_->get_attribute(fd, name, value, size);
  }
  HostResult set_attribute(int fd, const char* name, const void* value,
                           std::size_t size) override {
    return target_->set_attribute(fd, name, value, size);
  }
  HostResult remove_attribute(int fd, const char* name) override {
    return target_->remove_attribute(fd, name);
  }

 private:
  HostSystem* target_;
};

// The host system the file layer calls: the real one unless a test put
// another in its place.
HostSystem& host_system();
// The real one, for a wrapper to pass calls on to.
HostSystem& real_host_system();
// Puts system in place (null: the real one again). For tests.
void use_host_system(HostSystem* system);

// Ends the process at once, as a crash or a power cut would.
[[noreturn]] void end_as_crash();

}  // namespace marl
