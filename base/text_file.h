// Text line files: lines of bytes each ended by CR LF, written literally
// through a 512-byte buffer and read back line by line. Reading drops zero
// bytes and stops at a 0x1A byte; appending starts at a 0x1A byte found in the
// file's last 128 bytes. Nothing is ever added at the end of a file.
//
// The files are opened by mode (the mode table of files.cc), read by the
// rules of text_lines.h, written through the buffer of write_out_buffer.h,
// and a file open for replacing is made and put in place as replacement.h
// says.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>

#include "base/file_name.h"
#include "base/text.h"

namespace marl {

struct OpenFile;

// What the errors of an open name, where the caller knows the file better
// than its host path does: the name a missing file is reported under
// (empty: its path), and whom a name that is no file name is blamed on
// (file_name.h).
struct OpenNaming {
  std::string missing{};
  NameBlame bad_name{};
};

// Errors of the calls below: the system's, as the errno table numbers them
// (base/host_posix.cc); those of file_name.h for the name; 75 for
// what is refused below; 7 for lack of memory.

// A text file open for reading, held by the mode that reads it as a local
// object and closed when it goes (reporting nothing), whichever way the
// mode ends.
class TextReader {
 public:
  // Opens an existing file by its name (53 when there is none); naming
  // says what its errors name where the caller knows better.
  static TextReader open(const Text& name, const OpenNaming& naming = {});
  // Opens again a file this run made with TextWriter::create: through the
  // descriptor the run kept of it, never by its name, so a file renamed
  // over the name since (by anyone who may write the directory) is never
  // read. A name this run made nothing under is opened as open does, but
  // never through a symbolic link (75).
  static TextReader open_made(const Text& name);
  TextReader(TextReader&&) noexcept;
  TextReader& operator=(TextReader&&) = delete;
  ~TextReader();

  bool at_end();
  // The next line without its line end. Error 62 at the end.
  Text read_line();
  // The same into line, whose room is kept from line to line.
  void read_line(Text& line);
  // As require_owned_of (open_file.h), for this file.
  void require_owned_by_user_or_root() const;
  void close();

 private:
  explicit TextReader(std::unique_ptr<OpenFile> file);
  std::unique_ptr<OpenFile> file_;
};

// A text file open for writing, held by the mode that writes it: a
// replacement (a bulletin), whose close() puts it in place, or a list the
// run makes afresh or appends to. Going without close(), or after a failed
// write, closes it writing nothing more; a replacement's fresh file is
// removed and the old file stays as it was. It is written as every text
// file is (write_out_buffer.h): 61 (file closed) for a write-out done only
// in part, and 52 once a failed write has closed the file.
class TextWriter {
 public:
  // Opens name for replacing: written into a fresh file beside the old
  // one, so that readers see the old file whole until the new one is. The
  // file at the name's end is the one replaced (links are followed under
  // the rule of host_file.h; 75 for one refused, nothing made). It must be
  // a plain file, and one with a single name unless it is the user's own
  // (else 75); a device (NUL, CON) is refused with 75 too: a replaced file
  // is one that readers always find whole. The fresh file is made
  // exclusively in that file's directory under a name of its own (its
  // name, a dot and a random suffix), never through anything already
  // there, and given the old file's permissions, ACL and other extended
  // attributes, and where the host allows it its owner; a new file takes
  // the directory's group as every new file does. close() writes it out,
  // syncs it and renames it over the old file in one step, then syncs the
  // directory; a failure on the way removes it and leaves the old file as
  // it was (replacement.h). A directory that takes no new file fails the
  // open. Errors on the fresh file name the file it replaces; naming says
  // what a name that is no file name is blamed on.
  static TextWriter open_replacing(const Text& name,
                                   const OpenNaming& naming = {});
  // The same for a name already resolved, which may have a part longer
  // than 8.3 (DOORS.JSON).
  static TextWriter open_replacing(const DosName& name);
  // Makes a new, empty file under name and opens it for writing. Whatever
  // had the name before (a list left by an interrupted run, a link, a
  // FIFO) is removed first and never opened, so nothing is written through
  // it and nothing it points to changes. The file is readable and writable
  // by its maker alone (0600), and the run keeps a descriptor of it until
  // forget_made_text_files. NUL and CON are written as devices.
  static TextWriter create(const Text& name);
  // Opens for appending, as TextReader::open_made opens for reading, a file
  // this run made (made empty when there is none); appending starts at a
  // 0x1A among the file's last 128 bytes (text_lines.h).
  static TextWriter open_made_appending(const Text& name);
  TextWriter(TextWriter&&) noexcept;
  TextWriter& operator=(TextWriter&&) = delete;
  ~TextWriter();

  void write_text(const Text& t);
  void write_line(const Text& t);
  // Writes the items through a field template: each '&' takes one whole
  // item, no other template character is written; then CR LF.
  void write_template_line(const Text& field_template,
                           std::initializer_list<Text> items);
  // Writes out what is pending and closes the file; a replacement is
  // synced and renamed over the old file (replacement.h).
  void close();

 private:
  explicit TextWriter(std::unique_ptr<OpenFile> file);
  OpenFile& open_file();
  std::unique_ptr<OpenFile> file_;
};

// Closes every writer in turn. The first failure is raised at once: the
// writers not yet closed are then abandoned with their objects: after a
// failure no later writer is put in place.
void close_all(std::span<TextWriter> writers);

// Lets go the descriptors kept of the files made with TextWriter::create;
// a reopen then goes by name again.
void forget_made_text_files();

}  // namespace marl
