// Fixed-record files: records of L bytes addressed by number from 1, record k
// at byte L*(k-1), no header, any length accepted. Reads and writes go
// straight to the file at an absolute position; nothing is cached.
//
// The not-at-end flag (at_end reports its inverse) is set at open and by every
// whole read or successful write, and cleared by a read that gets fewer than
// L bytes (the rest of the buffer is then zero-filled). A loop that tests
// at_end before each read therefore reads one record past the last one.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text.h"

namespace marl {

struct OpenFile;
class FileLockHold;
struct HostFile;

// A record file held by the mode that uses it, as a local object: closed
// (quietly, a replacement removed) when it goes, whichever way the mode
// ends, so a failure's unwinding lets its lock go at once.
//
// Errors of the opens: the system's, as the errno table numbers them
// (base/host_posix.cc); those of file_name.h for the name; 75 for a
// directory; 5 for a record length outside 1..32767. Errors of the reads
// and writes: the system's; 63 for a record number out of range, 75 for a
// file open for writing only (a read) or reading only (a write).
class RecordFile {
 public:
  RecordFile();  // closed
  RecordFile(RecordFile&&) noexcept;
  RecordFile& operator=(RecordFile&&) noexcept;
  ~RecordFile();

  // Opens name for reading and writing (created empty when missing),
  // falling back to writing only, then reading only, when access is
  // refused.
  static RecordFile open(const Text& name, int record_length);
  // The same for a file that must already exist: a closed RecordFile, with
  // nothing opened and nothing made, when there is no file of that name.
  static RecordFile open_existing(const Text& name, int record_length);
  // A new, empty record file named name, open for reading and writing, that
  // is to take the place of model. It is made afresh (whatever had the name
  // before, a file left over by an interrupted run or a link, is removed
  // first, so none of its contents and nothing it points to is written
  // through) in the directory of the model's file itself (at the end of its
  // symbolic links, followed under the rule of host_file.h), and gets the
  // model's permissions, ACL and other extended attributes, and where the
  // host allows it its owner. Refused with 75, nothing made: a link that
  // someone else planted, and a model with more than one hard link
  // (replacing one of its names would split it). Whatever of the model's
  // access cannot be copied (owner aside) raises, nothing left made. It is
  // put in place by commit(), which the caller syncs it for first.
  static RecordFile create_replacement(const RecordFile& model,
                                       const Text& name, int record_length);

  bool is_open() const { return file_ != nullptr; }
  // Fills all L bytes of buffer from record k; zero fill past the end. A
  // refused read leaves buffer as it was.
  void read(int32_t k, uint8_t* buffer);
  // Reads records first to first+count-1 into buffer (count*L bytes) at
  // once, as read would one by one while the not-at-end flag holds:
  // returns how many of them such a loop would read (all, or up to and
  // including the first record read short) and leaves the flag as the last
  // of those reads would. Everything past the data read is zero. Fewer than
  // count are read, with the flag still set, where records stop being
  // addressable (the next read then refuses the next number).
  int32_t read_many(int32_t first, int32_t count, uint8_t* buffer);
  // Writes the L bytes of buffer as record k. 61 (file closed) when fewer
  // than L bytes could be written: the file is then closed (a replacement
  // removed), and a record that was to extend the file leaves it at its
  // old length.
  void write(int32_t k, const uint8_t* buffer);
  bool read_only() const;
  bool has_hole() const;
  // The size of the file in bytes now.
  int32_t length() const;
  void sync();
  bool at_end() const;
  const HostFile& host() const;
  // As raise_write_refused_of (open_file.h) for this file.
  [[noreturn]] void raise_write_refused() const;

  // Holds lock until the file is closed.
  void keep_lock(FileLockHold&& lock);
  // Whether the lock kept with the file is on a file that still has a name
  // (FileLockHold::still_named); false with none kept.
  bool lock_still_named() const;

  // Closes the file; a late failure is raised once it is closed.
  void close();
  // A replacement: closed (the caller synced it first), renamed over the
  // file it replaces, the directory synced; a failure removes it.
  void commit();
  // Closes the file reporting nothing; a replacement is removed.
  void abandon();

 private:
  explicit RecordFile(std::unique_ptr<OpenFile> file);
  std::unique_ptr<OpenFile> file_;
};

// The record calls on an open record file, under RecordFile's at_end and
// read_many.
bool record_at_end(const OpenFile& file);
int32_t read_records_in(OpenFile& file, int32_t first, int32_t count,
                        uint8_t* buffer);

}  // namespace marl
