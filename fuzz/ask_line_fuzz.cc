// ask_line over any redirected standard input: it returns a line of at most
// 255 characters and no line end (a CR or an LF ends it), or fails with
// error 62 when the input ends before a line end, or ends the run with the
// break; never anything else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "errors/errors.h"
#include "run/console.h"
#include "run/line_input.h"
#include "run/run_control.h"

namespace {

int g_null = -1;

// A file holding the input, positioned at its start.
int input_file(const uint8_t* data, size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fflush(file);
  int fd = dup(fileno(file));
  std::fclose(file);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Standard output stays on /dev/null: "*Break*" and the report go there.
  dup2(g_null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int input = input_file(data, size);
  dup2(input, 0);
  close(input);
  marl::start_run({"DELETE"});
  marl::set_console(std::make_unique<marl::Console>(80, 25, nullptr, true));
  std::string shown;
  marl::console().capture_redirected_output(&shown);
  int status = marl::run_mode([] {
    marl::console().show_text(
        "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ");
    marl::Text line = marl::ask_line();
    if (line.size() > 255) std::abort();
    if (line.find('\r') != marl::Text::npos) std::abort();
    if (line.find('\n') != marl::Text::npos) std::abort();
    marl::end_run();
  });
  marl::console().capture_redirected_output(nullptr);
  // The only report ask_line may cause: the input ended before Enter; the
  // run then ends with exit status 1, otherwise with 0.
  const bool report = shown.find(" in line ") != std::string::npos;
  if (report &&
      shown.find("Input past end of file in line") == std::string::npos) {
    std::abort();
  }
  if (status != (report ? 1 : 0)) std::abort();
  dup2(g_null, 0);
  return 0;
}
