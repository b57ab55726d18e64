// read_line over a file of any bytes, until at_end: it always ends (every
// line takes at least one byte), no line holds a zero byte or a 0x1A, the
// lines together hold no more bytes than the file, and a read at the end
// fails with error 62 and nothing else; the same bytes read from memory
// (text_lines) give the same lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/text_file.h"
#include "base/text_lines.h"
#include "errors/errors.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marl_fuzz::enter_scratch_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marl_fuzz::put_file("LINES.TXT", data, size);
  size_t taken = 0;
  size_t lines = 0;
  const std::vector<marl::Text> from_memory = marl::text_lines(
      std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    marl::TextReader file = marl::TextReader::open("lines.txt");
    while (!file.at_end()) {
      marl::Text line = file.read_line();
      if (line.find('\0') != marl::Text::npos ||
          line.find('\x1a') != marl::Text::npos) {
        std::abort();
      }
      if (lines >= from_memory.size() || from_memory[lines] != line) {
        std::abort();
      }
      taken += line.size();
      if (++lines > size || taken > size) std::abort();
    }
    int error = 0;
    try {
      file.read_line();
    } catch (const marl::RunError& e) {
      error = e.number;
    }
    if (error != marl::kInputPastEnd) std::abort();
    if (lines != from_memory.size()) std::abort();
    file.close();
  } catch (const marl::RunError&) {
    std::abort();  // nothing else may fail on a readable file
  }
  return 0;
}
