// Name resolution over any name: it resolves or fails with error 52, 64 or
// 68 and nothing else. A resolved name is in DOS form: upper case, no byte
// below 0x20 and none of the refused characters, 8.3 parts, at most 129
// characters, never climbing above the root. A relative name is then
// matched against a scratch directory holding names in several cases.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_name.h"
#include "base/host_file.h"
#include "errors/errors.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kDepth = 3;

bool dos_part(const marl::Text& part) {
  if (part.empty()) return false;
  std::size_t dot = part.find('.');
  std::size_t base = dot == marl::Text::npos ? part.size() : dot;
  if (base == 0 || base > 8) return false;
  if (dot != marl::Text::npos &&
      (part.size() - dot - 1 > 3 ||
       part.find('.', dot + 1) != marl::Text::npos)) {
    return false;
  }
  for (unsigned char c : part) {
    if (c < 0x20 || (c >= 'a' && c <= 'z') ||
        std::strchr("+,:;<=>[]|\"\\/", c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marl_fuzz::enter_scratch_directory();
  marl_fuzz::put_file("game.dat", std::string());
  marl_fuzz::put_file("Game.Dat", std::string());
  marl_fuzz::put_file("SCORES.FMT", std::string());
  mkdir("Text", 0755);
  marl_fuzz::put_file("Text/doors.ans", std::string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const marl::Text name(reinterpret_cast<const char*>(data), size);
  marl::DosName resolved;
  try {
    resolved = marl::resolve_file_name(name, kDepth);
  } catch (const marl::RunError& error) {
    if (error.number != marl::kBadFileNameOrNumber &&
        error.number != marl::kBadFileName &&
        error.number != marl::kDeviceUnavailable) {
      std::abort();
    }
    return 0;
  }
  if (resolved.device != marl::DosDevice::none) return 0;
  if (resolved.parent_steps < 0 || resolved.parent_steps > kDepth) std::abort();
  if (resolved.absolute && resolved.parent_steps != 0) std::abort();
  for (const marl::Text& part : resolved.parts) {
    if (!dos_part(part)) std::abort();
  }
  if (resolved.text().size() > marl::kMaxResolvedNameLength) std::abort();

  if (!resolved.absolute && resolved.parent_steps == 0) {
    try {
      marl::find_host_path(resolved);
    } catch (const marl::RunError& error) {
      if (error.number != marl::kPathNotFound) std::abort();
    }
  }
  return 0;
}
