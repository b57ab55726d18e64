// Text line files: lines of bytes each ended by CR LF, written literally
// through a 512-byte buffer and read back line by line. Reading drops zero
// bytes and stops at a 0x1A byte; appending starts at a 0x1A byte found in the
// file's last 128 bytes. Nothing is ever added at the end of a file.
#pragma once

#include <initializer_list>

#include "base/text.h"

namespace marl {

enum class TextMode { reading, writing, appending };

// Errors 7, 52, 53, 55, 64, 67, 68, 70, 75, 76.
void open_text_file(const Text& name, int number, TextMode mode);

// Makes a new, empty file under name and opens it for writing. Whatever had
// the name before (a list left by an interrupted run, a link, a FIFO) is
// removed first and never opened, so nothing is written through it and
// nothing it points to changes. Errors as for open_text_file for writing.
void create_text_file(const Text& name, int number);

// Errors 52, 54, and 61 (file closed) for a write-out done only in part.
void write_text(int number, const Text& t);
void write_line(int number, const Text& t);

// Writes the items through a field template: each '&' takes one whole item,
// no other template character is written; then CR LF.
void write_template_line(int number, const Text& field_template,
                         std::initializer_list<Text> items);

// The next line without its line end. Error 62 at the end, or on a file open
// for writing or appending; 52.
Text read_line(int number);
// The same into line, whose room is kept from line to line.
void read_line(int number, Text& line);

}  // namespace marl
