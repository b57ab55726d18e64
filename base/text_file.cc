// Opening a text file by its mode: the mode table, and what each mode does
// to open, make or replace the file. Reading lines is text_lines.cc's,
// writing write_out_buffer.cc's.
#include "base/text_file.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_table.h"
#include "base/made_files.h"
#include "base/replacement.h"
#include "base/text_lines.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {
namespace {

// The mode table: how a file is opened for each TextMode.
struct ModeEntry {
  HostAccess access;
  bool reads;     // read line by line through a read-ahead buffer
  bool discards;  // its old contents go at the first write-out
  bool appends;   // written from append_start on
  bool replaces;  // written to a fresh file that takes the old one's place
};

constexpr ModeEntry kModes[] = {
    // reading: a missing file is error 53
    {HostAccess::read_only, true, false, false, false},
    // writing: made empty when missing
    {HostAccess::write_only, false, true, false, false},
    // appending: made empty when missing
    {HostAccess::read_write, false, false, true, false},
    // replacing: written as a file open for writing is; only its making
    // and its closing differ (replacement.h)
    {HostAccess::write_only, false, false, false, true},
};
static_assert(static_cast<int>(TextMode::reading) == 0 &&
              static_cast<int>(TextMode::writing) == 1 &&
              static_cast<int>(TextMode::appending) == 2 &&
              static_cast<int>(TextMode::replacing) == 3);

const ModeEntry& mode_entry(TextMode mode) {
  return kModes[static_cast<int>(mode)];
}

// Gives file the state of a text file open in mode, with its buffer: a
// read-ahead block for reading, the write-out buffer otherwise
// (write_out_buffer.h).
// Error 7 without room for it.
void give_text_state(OpenFile& file, TextMode mode) {
  if (mode_entry(mode).reads) {
    TextReading reading;
    reading.buffer.reset(new (std::nothrow) uint8_t[kTextReadBlock]);
    if (!reading.buffer) raise_error(kOutOfMemory);
    file.state = std::move(reading);
    return;
  }
  TextWriting writing;
  writing.appending = mode_entry(mode).appends;
  give_write_buffer(writing);
  file.state = std::move(writing);
}

HostFile open_or_create(const HostPath& path, TextMode mode, FileUse use,
                        AtLink at_link = AtLink::follow) {
  const ModeEntry& how = mode_entry(mode);
  HostOpen open = host_open(path, how.access, use, OnRefusal::raise, at_link);
  if (open.outcome == OpenOutcome::missing) {
    if (how.reads) raise_file_error(kFileNotFound, path.path);
    host_create(path, use);
    open = host_open(path, how.access, use, OnRefusal::raise, at_link);
    if (open.outcome == OpenOutcome::missing) {
      raise_file_error(missing_file_error(HostCall::open, use), path.path);
    }
  }
  return std::move(open.file);
}

// Places the file where appending starts (see append_start).
void seek_append_start(OpenFile& file) {
  uint64_t size = host_size(file.host, file.use());
  if (size == 0) return;
  uint64_t from = size > kAppendLookBack ? size - kAppendLookBack : 0;
  uint8_t tail[kAppendLookBack];
  std::size_t got =
      host_read_at(file.host, tail, size - from, from, file.use());
  std::string_view last(reinterpret_cast<const char*>(tail), got);
  host_seek(file.host, from + append_start(last), file.use());
}

// The file of a resolved name opened, for number (none: for a TextReader).
std::unique_ptr<OpenFile> opened_resolved(const DosName& resolved,
                                          std::optional<int> number,
                                          TextMode mode, AtLink at_link) {
  const ModeEntry& how = mode_entry(mode);
  if (number) check_number_free(*number);
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  HostPath path = find_host_path(resolved);
  // A device holds nothing that two writers could spoil: NUL.ANS and NUL.ASC
  // may both be open for writing.
  FileIdentity identity;
  if (!how.reads && resolved.device == DosDevice::none &&
      host_identity(path, &identity) && file_is_open(identity)) {
    raise_file_error(kFileAlreadyOpen, path.path);
  }
  give_text_state(*file, mode);

  if (how.replaces) {
    // A device is no file that readers find whole: refused.
    if (resolved.device != DosDevice::none) {
      raise_file_error(kPathFileAccessError, resolved.text());
    }
    make_text_replacement(*file, path);
    return file;
  }
  file->host = open_or_create(path, mode, file->use(), at_link);
  // A failure from here on closes the file with its OpenFile.
  if (how.appends) seek_append_start(*file);
  file->not_at_end = true;
  if (!how.reads) file->writing().discard_pending = how.discards;
  return file;
}

// The file opened, for number (none: for a TextReader).
std::unique_ptr<OpenFile> opened_text(const Text& name,
                                      std::optional<int> number, TextMode mode,
                                      AtLink at_link) {
  return opened_resolved(resolve_file_name_here(name), number, mode, at_link);
}

void open_text(const Text& name, int number, TextMode mode, AtLink at_link) {
  install_file(number, opened_text(name, number, mode, at_link));
}

// The files this run made with create_text_file, each held by a descriptor
// of its own from its making until forget_made_text_files: every reopen is
// of that file, whatever was renamed over its name meanwhile.
struct MadeFile {
  std::string name;  // as resolved: DosName::text()
  HostFile host;
};

std::vector<MadeFile>& made_files() {
  static std::vector<MadeFile> files;
  return files;
}

MadeFile* made_file(const std::string& name) {
  for (MadeFile& made : made_files()) {
    if (made.name == name) return &made;
  }
  return nullptr;
}

void keep_made_file(const std::string& name, const HostFile& host,
                    FileUse use) {
  HostFile kept = host_duplicate(host, use);
  if (MadeFile* made = made_file(name)) {
    // Made again: the old one is no longer this run's to read.
    made->host = std::move(kept);
    return;
  }
  made_files().push_back({name, std::move(kept)});
}

// Opens the file made under resolved again, through its own descriptor,
// from its start (appending moves on to where appending starts).
std::unique_ptr<OpenFile> reopened_made(const MadeFile& made,
                                        const DosName& resolved,
                                        std::optional<int> number,
                                        TextMode mode) {
  if (number) check_number_free(*number);
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  give_text_state(*file, mode);
  file->host = host_duplicate(made.host, file->use());
  host_seek(file->host, 0, file->use());
  if (mode_entry(mode).appends) seek_append_start(*file);
  file->not_at_end = true;
  if (!mode_entry(mode).reads) {
    file->writing().discard_pending = mode_entry(mode).discards;
  }
  return file;
}

// open_made_text_file's file, for number (none: for a TextReader).
std::unique_ptr<OpenFile> opened_made(const Text& name,
                                      std::optional<int> number,
                                      TextMode mode) {
  const DosName resolved = resolve_file_name_here(name);
  if (const MadeFile* made = made_file(resolved.text())) {
    return reopened_made(*made, resolved, number, mode);
  }
  return opened_text(name, number, mode, AtLink::stop);
}

}  // namespace

void open_text_file(const Text& name, int number, TextMode mode) {
  open_text(name, number, mode, AtLink::follow);
}

void open_made_text_file(const Text& name, int number, TextMode mode) {
  install_file(number, opened_made(name, number, mode));
}

// TextReader

TextReader::TextReader(std::unique_ptr<OpenFile> file)
    : file_(std::move(file)) {}
TextReader::TextReader(TextReader&&) noexcept = default;
TextReader::~TextReader() {
  if (file_) host_close_quietly(file_->host, file_->use());
}

TextReader TextReader::open(const Text& name) {
  return TextReader(
      opened_text(name, std::nullopt, TextMode::reading, AtLink::follow));
}

TextReader TextReader::open_made(const Text& name) {
  return TextReader(opened_made(name, std::nullopt, TextMode::reading));
}

bool TextReader::at_end() { return text_at_end(*file_); }

Text TextReader::read_line() {
  Text line;
  read_line(line);
  return line;
}

void TextReader::read_line(Text& line) { read_line_in(*file_, line); }

void TextReader::require_owned_by_user_or_root() const {
  require_owned_of(*file_);
}

// TextWriter

TextWriter::TextWriter(std::unique_ptr<OpenFile> file)
    : file_(std::move(file)) {}
TextWriter::TextWriter(TextWriter&&) noexcept = default;
TextWriter::~TextWriter() {
  if (file_) abandon_open_file(*file_);
}

TextWriter TextWriter::open_replacing(const Text& name) {
  return TextWriter(
      opened_text(name, std::nullopt, TextMode::replacing, AtLink::follow));
}

TextWriter TextWriter::open_replacing(const DosName& name) {
  return TextWriter(
      opened_resolved(name, std::nullopt, TextMode::replacing, AtLink::follow));
}

OpenFile& TextWriter::open_file() {
  if (!file_ || !file_->host.is_open()) raise_error(kBadFileNameOrNumber);
  return *file_;
}

void TextWriter::write_line(const Text& t) { write_line_in(open_file(), t); }

void TextWriter::write_text(const Text& t) { write_text_in(open_file(), t); }

void TextWriter::write_template_line(const Text& field_template,
                                     std::initializer_list<Text> items) {
  write_template_line_in(open_file(), field_template, items);
}

void TextWriter::close() {
  if (!file_) return;
  std::unique_ptr<OpenFile> file = std::move(file_);
  if (!file->host.is_open()) return;  // abandoned after a failed write
  // A failure leaves the file (a replacement's fresh one removed) to go
  // with the OpenFile.
  if (file->replacement) {
    commit_at_close(*file);
  } else {
    write_out_at_close(*file, file->host.path);
  }
  host_close(file->host, file->use());
}

void TextWriter::remove_made() {
  if (!file_) return;
  const HostPath path = find_host_path(file_->name);
  std::unique_ptr<OpenFile> file = std::move(file_);
  abandon_open_file(*file);
  host_discard(path);
}

void close_all(std::span<TextWriter> writers) {
  for (TextWriter& writer : writers) writer.close();
}

void TextReader::close() {
  if (!file_) return;
  std::unique_ptr<OpenFile> file = std::move(file_);
  host_close(file->host, file->use());
}

void forget_made_text_files() {
  made_files().clear();  // each closes itself
}

namespace {

// create_text_file's file, for number (none: for a TextWriter).
std::unique_ptr<OpenFile> created_text(const Text& name,
                                       std::optional<int> number) {
  DosName resolved = resolve_file_name_here(name);
  if (number) check_number_free(*number);
  if (resolved.device != DosDevice::none) {
    // NUL and CON are no files to make: written as open_text_file does.
    return opened_text(name, number, TextMode::writing, AtLink::follow);
  }
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  // The entry itself, not what a link of the name leads to, is the file
  // that would be replaced.
  FileIdentity identity;
  HostPath path = find_host_path(resolved);
  if (host_identity(path, &identity, AtLink::stop) && file_is_open(identity)) {
    raise_file_error(kFileAlreadyOpen, path.path);
  }
  give_text_state(*file, TextMode::writing);
  // Only this run writes it: no one else may put bytes in it meanwhile.
  file->host = host_create_fresh(path, file->use(), NewFile::maker_only);
  // A run that fails takes it back (made_files.h).
  note_made_file(path, file->host.identity, MadeKind::list);
  keep_made_file(resolved.text(), file->host, file->use());
  file->not_at_end = true;
  file->writing().discard_pending = false;  // new and empty
  return file;
}

}  // namespace

void create_text_file(const Text& name, int number) {
  install_file(number, created_text(name, number));
}

TextWriter TextWriter::create(const Text& name) {
  return TextWriter(created_text(name, std::nullopt));
}

TextWriter TextWriter::open_made_appending(const Text& name) {
  return TextWriter(opened_made(name, std::nullopt, TextMode::appending));
}

}  // namespace marl
