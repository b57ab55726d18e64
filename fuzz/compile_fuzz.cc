// The whole compile run over a register of any bytes: the run ends (exit
// status 0 and nothing after its first line, or 1 and the report), the
// register is never changed, and a run without a report leaves both
// bulletins and no list behind. When every record is whole and no name holds a
// byte that a text line ends at, drops or is cut at (CR, LF, 0x00, 0x1A), the
// plain bulletin has a row per record under the record's name, whatever the
// counts (its other control bytes and DEL written as '?'): the export's
// extra line is the one left out.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bulletin/bulletin_layout.h"
#include "bulletin/compile_run.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kLeftovers[] = {"BULL.ANS", "BULL.ASC", "SCORES.FMT",
                                  "SCORES.BLT"};

bool present(const char* name) { return access(name, F_OK) == 0; }

constexpr std::size_t kRecord = 33;
constexpr std::size_t kName = 25;

// The records' names, sorted, when every record is whole and each name
// reads back as it is stored; nullopt otherwise.
std::optional<std::vector<std::string>> plain_names(
    const std::string& registered) {
  if (registered.size() % kRecord != 0) return std::nullopt;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < registered.size(); at += kRecord) {
    std::string name = registered.substr(at, kName);
    if (name.find_first_of(std::string("\r\n\x1a\0", 4)) != std::string::npos) {
      return std::nullopt;
    }
    for (char& c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the rows of the plain bulletin, sorted: the first 25 bytes
// of its lines after the headings up to the footer's empty line.
std::vector<std::string> row_names(const std::string& bulletin) {
  std::size_t headings = 0;
  for (const marl::BulletinFormat& format : marl::bulletin_formats()) {
    if (format.extension == ".ASC") headings = format.headings.size();
  }
  std::vector<std::string> names;
  std::size_t line = 0;
  for (std::size_t at = 0; at < bulletin.size(); ++line) {
    const std::size_t end = bulletin.find("\r\n", at);
    if (end == std::string::npos) std::abort();
    if (line >= headings) {
      if (end == at) break;  // the footer
      names.push_back(bulletin.substr(at, std::min(kName, end - at)));
    }
    at = end + 2;
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marl_fuzz::enter_scratch_directory();
  marl_fuzz::put_file("MARL.CFG", std::string("BULL\r\n"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* name : kLeftovers) unlink(name);
  const std::string registered(reinterpret_cast<const char*>(data), size);
  marl_fuzz::put_file("GAME.DAT", registered);
  int status = 0;
  std::string shown = marl_fuzz::run_in_process(
      {"COMPILE"}, [] { marl::compile_run(); }, &status);
  const std::string compiling = "Compiling Bulletin Listing.......\r\n";
  if (shown.compare(0, compiling.size(), compiling) != 0) std::abort();
  if (marl_fuzz::file_bytes("GAME.DAT") != registered) std::abort();
  // Exit status 1 exactly when the run ended with the error report.
  if ((status == 0) != (shown == compiling)) std::abort();
  if (shown == compiling) {
    if (!present("BULL.ANS") || !present("BULL.ASC")) std::abort();
    if (present("SCORES.FMT") || present("SCORES.BLT")) std::abort();
    const auto names = plain_names(registered);
    if (names && row_names(marl_fuzz::file_bytes("BULL.ASC")) != *names) {
      std::abort();
    }
  } else if (shown.find(" in line ") == std::string::npos) {
    std::abort();
  }
  return 0;
}
