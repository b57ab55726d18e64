// The host's file services: the one place that calls the file system.
// Record and text files reach the disk only through these functions.
//
// Names arrive resolved (file_name.h). Each part of a path is matched against
// the existing directory entries without regard to case, the way the DOS file
// system finds "GAME.DAT" for game.dat; a file that has to be created gets the
// upper-cased name. When several entries differ only in case, the one spelt
// in upper case wins, otherwise the lowest in byte order.
//
// Each reaches the file system through host_system() (host_system.h),
// whose calls give back a value or the system's error; a failing call
// raises the system's numbered error here (host_errors.h), once. For tests,
// fail_host_call (fault_injection.h) makes a chosen call fail the way a full
// disk or a busy file would, and MemorySystem (host_memory.h) stands in for
// the disk.
//
// They are written in host_posix.cc, with the names found and walked, and
// links followed under the ownership rule, by the helpers of host_walk.h.
// Every error names the file it concerns (RunError::file) as the host
// spells it from the run's directory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/fault_injection.h"
#include "base/file_name.h"
#include "base/host_errors.h"
#include "base/host_system.h"

namespace marl {

enum class HostAccess { read_write, write_only, read_only };

// The options of the calls below, each named where it is passed.

// A symbolic link at the path's end: followed under the rule of
// find_host_path, or not (an open refuses it with 75, a status is the
// link's own).
enum class AtLink { follow, stop };

// An open refused for lack of access (EACCES, EPERM, EROFS): raised, or
// given back as OpenOutcome::no_access, so that the caller tries another
// access.
enum class OnRefusal { raise, give_back };

// Who may use a file made new: those its directory lets (host_create), or
// its maker alone (mode 0600), whatever the directory's group may do.
enum class NewFile { as_directory, maker_only };

// Whose permission bits a refusal is explained by: the file's, or those of
// the directory it is in.
enum class RefusedBy { file, directory };

// A lock file that is missing: made, or left missing.
enum class IfMissing { make, leave };

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A directory reached by a walk from the current directory, held open for
// as long as a name in it is in use: what is done with the name is done in
// that directory, whatever is renamed or linked along its path meanwhile.
struct HostDirectory {
  int descriptor = -1;
  HostDirectory() = default;
  explicit HostDirectory(int d) : descriptor(d) {}
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;
  ~HostDirectory();
};

struct HostPath {
  std::string path;     // as the host spells it: "Text/NEWS.ANS", "/dev/null"
  bool exists = false;  // something of that name exists now (a link counts)
  bool device = false;  // NUL or CON: the one kind of path that is no file
  // Where the name is: the entry named entry of directory (null: the
  // current directory). An empty entry stands for path itself, taken from
  // the current directory.
  std::shared_ptr<const HostDirectory> directory{};
  std::string entry{};
  // The name an open that finds no file reports it under, where the caller
  // knows it better than path ("marl.cfg", as the sysop writes it); empty:
  // path.
  std::string missing_as{};
};

// An open file of the host's, which closes itself: a file dropped on any
// path, an error's included, is closed with it, reporting nothing.
// host_close closes it where a late failure is to be reported; release()
// lets it go at once (for a descriptor held only for its lock). Moved, not
// copied: one descriptor, one owner.
struct HostFile {
  int descriptor = -1;
  bool regular = true;  // a plain file; devices are never cut or synced
  FileIdentity identity;
  std::string path{};  // the name it was opened by, for the errors on it

  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  ~HostFile() { release(); }

  // Closes the file now, reporting nothing; a closed one is left as it is.
  void release();
  bool is_open() const { return descriptor >= 0; }
};

// Directories between the root and the current directory.
int current_directory_depth();

// resolve_file_name of a name opened from the current directory. How deep
// that directory is matters only to a name with a .. part, so only such a
// name has it looked up.
DosName resolve_file_name_here(const Text& name, const NameBlame& blame = {});

// The host path of name, each part matched without regard to case. Error 76
// when a directory of the path does not exist. NUL is /dev/null, CON the
// terminal (/dev/tty).
//
// The path is walked from the current directory (or the root, for an
// absolute name) one directory at a time, each held open before the next
// is looked up in it, so no rename or link along the path can send a later
// step elsewhere. A symbolic link on the way, and at the end when a file is
// opened through it, is followed only when it belongs to the user running
// marl, to root, or to the owner of the directory that holds it (the
// kernel's protected_symlinks rule); its owner is read from the link
// itself, held open, and so is its target. Any other link is refused with
// 75, before anything is read or written through it.
HostPath find_host_path(const DosName& name);

// Makes directory (a Linux path, spelt exactly, absolute or relative to the
// current directory) the current directory, walked as find_host_path walks
// a name: one directory at a time, each held open, a symbolic link followed
// only under the same rule (75 for one refused), then entered by its
// descriptor, so that nothing renamed or swapped along the path meanwhile
// can send the run elsewhere. Run as root, every link followed must also
// belong to root or to the owner of the directory reached, the user root
// then runs as: a link of a node's, even in the node's own directory, never
// leads root into a directory of root's or of another user's (75). 76 when
// a directory of it does not exist.
void host_enter_directory(const std::string& directory);

// The identity of what path names now; false when nothing is there. With
// AtLink::stop, a symbolic link's own identity.
bool host_identity(const HostPath& path, FileIdentity* identity,
                   AtLink at_link = AtLink::follow);

enum class OpenOutcome { opened, missing, no_access };
struct HostOpen {
  OpenOutcome outcome = OpenOutcome::opened;
  HostFile file;
};

// Opens the existing file at path. A missing file gives OpenOutcome::missing;
// a refusal for lack of access is raised or given back (OnRefusal); any
// other failure raises. Anything but a
// regular file (a directory, a FIFO, a socket, a device), also at the end
// of a link, is refused at once with 75, unless path is a device of its own
// (NUL, CON): the open never waits for a FIFO's other end or a line. So is
// a file with more than one name (hard link) that the user running marl
// does not own: another name of it may be a file marl must not touch. With
// AtLink::stop, a symbolic link at path is refused with 75 too; with
// AtLink::follow, links are followed under the rule of find_host_path.
HostOpen host_open(const HostPath& path, HostAccess access, FileUse use,
                   OnRefusal on_refusal, AtLink at_link = AtLink::follow);

// Creates the file empty; an existing one (or a link) is left alone. Error
// 67 when the directory has no room for it.
//
// Every file marl makes takes the group of its directory, and is readable
// by that group when the directory is writable by it, whatever the umask (a
// refusal to change the group is no error). A record file (the register)
// is then writable by that group too: the next node of the board's group
// can count in it. Any other file (a bulletin, a list), which only the
// compile run writes, is writable by its maker alone: no group or other
// write bit, no write in an ACL it takes from its directory but the
// owner's.
void host_create(const HostPath& path, FileUse use);

// Why the user may not write the file at path (or, with
// RefusedBy::directory, the directory it is in, then named in error.file):
// explain_write_refusal (host_errors.h) on it. False, error as it was, when
// its permission bits allow it.
bool host_explain_write_refusal(const HostPath& path, RefusedBy refused_by,
                                RunError& error);

// Makes a new empty file at path, open for reading and writing. Nothing that
// already has the name is opened, a link included: false when something
// does, and the caller removes it first. NewFile::maker_only is for a file
// only this run is to write.
bool host_create_new(const HostPath& path, FileUse use, HostFile* file,
                     NewFile access = NewFile::as_directory);

// Makes a new empty file at path as host_create_new does; a file or link
// already there (left by an interrupted run, or planted) is removed first,
// never opened or written through, and the new file then gets the name in
// upper case, as every new file does (path then says so). 75 when the name
// keeps coming back.
HostFile host_create_fresh(HostPath& path, FileUse use,
                           NewFile access = NewFile::as_directory);

// A second descriptor of the open file, sharing its position: the same file
// whatever is renamed over its name or removed meanwhile. Closed on its own.
HostFile host_duplicate(const HostFile& file, FileUse use);

// Gives file the permission bits of the open file model, its ACL and other
// extended attributes, and where the host allows it (running as root, or a
// group the user is in) its owner and group, so that a file that replaces
// another serves the same users (the new register: every node keeps
// writing it). Any of it but the owner and group that cannot be copied
// raises (75 for a refusal), so that the caller keeps the old file.
void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use);

// For a file only its maker writes (a bulletin) that replaces the file at
// model: the same readers, and no writer but its maker, whatever model let
// others do. file keeps its maker as owner and takes model's group where
// the host allows it; its permission bits are model's without the group's
// and others' write and the set-id and sticky bits; model's ACL is copied
// with the write taken from every entry but the owner's, its other
// extended attributes as they are (model need not be readable). Errors as
// above. A model that is no plain file, or has more than one name (hard
// link) and is not the user's own, is refused with 75: it is no file to
// replace.
void host_take_reading_access_of(const HostPath& model, const HostFile& file,
                                 FileUse use);

// Whether users other than the current directory's owner may rename and
// remove the files in it, whoever owns them: it is writable by them (its
// group or others write bits, or an ACL entry that lets another user or a
// group write) and not sticky. In a sticky directory (chmod +t) only a
// file's owner, the directory's owner and root may rename a file, as in
// /tmp. False when the directory's status cannot be read.
bool host_others_may_rename_here();

// Makes a new empty file at path as host_create_fresh does, with the access
// of the open file model; when that cannot be given, nothing is left made
// and the error is raised.
HostFile host_create_replacement(HostPath& path, const HostFile& model,
                                 FileUse use);

// Makes a new empty file, open for reading and writing, under a name of its
// own in the directory of beside: beside's name followed by a dot and a
// random suffix, made exclusively (never through anything already there,
// another name tried when one is taken). path is set to it. Errors as for
// host_create_new; 75 when no free name is found.
HostFile host_create_unique(const HostPath& beside, HostPath& path,
                            FileUse use);

// The file that path stands for: path itself, or where its symbolic links
// lead, which may not exist yet (the rule of find_host_path; 75 for a link
// refused). The result keeps path's spelling for the errors.
HostPath host_link_end(const HostPath& path);

// The file named name in the directory of file, matched without regard to
// case as find_host_path matches (name is in upper case).
HostPath host_sibling(const HostPath& file, const Text& name);

// How many names (hard links) the open file has.
uint64_t host_link_count(const HostFile& file);

// Whether the open file belongs to the user running marl or to root.
bool host_owned_by_user_or_root(const HostFile& file);

// Closes the file; a failure that the host reports at closing (a late disk
// full on a network disk) is raised after the descriptor is gone. Closing a
// closed HostFile does nothing.
void host_close(HostFile& file, FileUse use);

// Closes the file after a failure, reporting nothing: the failure that came
// first is the one the caller raises.
void host_close_quietly(HostFile& file, FileUse use);

uint64_t host_size(const HostFile& file, FileUse use);

// Whether the open file has a hole (a range the file system holds no data
// for, as `truncate -s` to a larger size leaves) before its end. A file
// system that reports no holes gives false. The file's position is kept.
bool host_has_hole(const HostFile& file, FileUse use);

// One read of up to n bytes at the current position; 0 at the end.
std::size_t host_read(const HostFile& file, uint8_t* buffer, std::size_t n,
                      FileUse use);
// Up to n bytes at position; fewer only at the end of the file.
std::size_t host_read_at(const HostFile& file, uint8_t* buffer, std::size_t n,
                         uint64_t position, FileUse use);

// Writes all n bytes and returns n, or returns fewer when the file system
// completed the write only in part (disk full, quota, file size limit). A
// write refused with nothing written raises.
//
// host_write_at writes inside a file too: there a write that the process's
// file size limit (RLIMIT_FSIZE) would cut short is not made at all and
// returns 0, so the old bytes stay whole.
std::size_t host_write(const HostFile& file, const uint8_t* bytes,
                       std::size_t n, FileUse use);
std::size_t host_write_at(const HostFile& file, const uint8_t* bytes,
                          std::size_t n, uint64_t position, FileUse use);

void host_seek(const HostFile& file, uint64_t position, FileUse use);
void host_truncate(const HostFile& file, uint64_t length, FileUse use);
// The same raising nothing: for a record written only in part, whose
// failure is the one to report.
void host_truncate_quietly(const HostFile& file, uint64_t length);
void host_sync(const HostFile& file, FileUse use);

using LockDeadline = std::chrono::steady_clock::time_point;

// An advisory lock on byte `byte` of the lock file open as file (a record
// lock of the open file description, held until it is closed): locks on
// different bytes of one file are independent. Waits in the kernel, so
// that the lock is had the moment its holder lets go; raises 70 when it is
// not had by the deadline. The deadline holds whatever signal mask and
// dispositions the run was started with.
void host_lock_byte(const HostFile& file, int byte, FileLock kind,
                    LockDeadline deadline);

// What opening a lock file came to: opened; refused (it is there, and the
// user may not open it for reading and writing); not made (it is missing,
// and the user may not or was not to make it).
enum class LockFileOutcome { opened, refused, not_made };

// Opens the lock file at path for reading and writing, making it when it is
// missing and if_missing is IfMissing::make. Only a user who may write the file
// it guards, the file guarded_name beside it (upper case), makes one, or one
// who may write the directory while there is no such file. A new one has its
// access before any other run can open it (made unnamed, given its access,
// then linked in under its name; where the file system makes no unnamed
// files, given its access the moment it is made): the access of guarded
// (host_walk::lock_access_of), or while there is none the directory's
// group and write access. 75 for anything but a plain file there, or a link
// refused.
LockFileOutcome host_open_lock_file(const HostPath& path,
                                    const Text& guarded_name, HostFile* file,
                                    IfMissing if_missing);

// The same for a run's take-back, raising nothing: true with file open
// only where host_open_lock_file would open it without following a link
// (a link, or anything it would refuse or raise for, gives false).
bool host_open_lock_file_quietly(const HostPath& path, const Text& guarded_name,
                                 HostFile* file, IfMissing if_missing);

// Takes byte's lock of that kind on the lock file open as file at once;
// false, raising nothing, while another run holds it (or it cannot be
// had).
bool host_try_lock_byte(const HostFile& file, int byte, FileLock kind);

// Whether path's own entry (no link followed) is still the plain file with
// identity, and empty. Nothing is raised.
bool host_is_empty_file(const HostPath& path, const FileIdentity& identity);

// Brings the access of the lock file open as lock in line with the open
// file guarded that it guards (host_walk::lock_access_of), when the user
// owns it (or is root) and it differs: a register whose group, mode or ACL
// changed passes the change on at its lock file's owner's next run.
// Nothing is raised: a lock file not brought in line still works.
void host_match_lock_access(const HostFile& lock, const HostFile& guarded);

// How long a run waits for a file's lock in all: 10 seconds unless a test
// shortens it.
inline constexpr int kDefaultLockWaitMilliseconds = 10000;
void set_lock_wait_limit(int milliseconds);
LockDeadline lock_deadline();  // now + the limit

// Whether path still names the open file (it was not replaced or removed).
bool host_names_file(const HostPath& path, const HostFile& file);

// Renames and removals are made in the directories the paths were found in.
// Errors: 53 when from is missing, 75 when refused. A rename over an
// existing file replaces it in one step.
void host_rename(const HostPath& from, const HostPath& to);
// The same, its errors naming shown (the file a replacement replaces).
void host_rename(const HostPath& from, const HostPath& to,
                 const std::string& shown);
void host_remove(const HostPath& path);
// Removes the file at path when there is one, reporting nothing: for a file
// that is no longer wanted (the next run makes it afresh all the same).
void host_discard(const HostPath& path);
// Puts the directory that holds path on the disk itself, so that a rename or
// a new entry in it survives a crash.
void host_sync_directory(const HostPath& path);

// Writing past the process's file size limit then fails with EFBIG (error
// 61) instead of ending the process. Called once at the start of the run.
void ignore_file_size_signal();

// Asks that the memory of a large table (the ranking's names and order,
// tens of megabytes, read in no order) be backed by huge pages where the
// system has them, so that reading it in any order misses the address
// translation cache less. Only the whole pages inside the bytes from start
// are advised; call it before anything is written there. A hint: nothing is
// raised, and where the system keeps no huge pages nothing changes.
void host_advise_large_table(void* start, std::size_t bytes);

}  // namespace marl
