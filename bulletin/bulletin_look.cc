#include "bulletin/bulletin_look.h"

#include <string>

#include "base/host_file.h"
#include "base/text_file.h"
#include "bulletin/window_list.h"
#include "errors/errors.h"
#include "run/local_time.h"
#include "run/process.h"

namespace marl {
namespace {

// Written after the bulletins are in place, as the error report names it.
constexpr StepLocation kWriteJson{0, 0x0042, 0x00B0};

// A name shaped as a bulletin's is, with an extension of three characters
// that is then made the four of ".JSON".
constexpr char kShapedExtension[] = ".JSN";
constexpr char kJsonExtension[] = ".JSON";

}  // namespace

SauceFields sauce_fields_of(const BulletinLook& look) {
  // "2027-01-03" as SAUCE has it: 20270103.
  Text date = local_date_text(utc_seconds_now());
  std::erase(date, '-');
  return {look.title, look.author, look.group, date};
}

DosName json_file_name(const Text& base) {
  DosName name = resolve_file_name_here(join(base, kShapedExtension));
  if (name.device != DosDevice::none || name.parts.empty()) return name;
  Text& last = name.parts.back();
  last.replace(last.size() - (sizeof kShapedExtension - 1),
               sizeof kShapedExtension - 1, kJsonExtension);
  name.written.back() = last;
  return name;
}

void write_doors_json(const Text& base, const Settings& settings) {
  step(kWriteJson);
  TextWriter file = TextWriter::open_replacing(json_file_name(base));
  write_window_json_document(
      settings, [&file](const std::string& block) { file.write_text(block); });
  file.close();
}

}  // namespace marl
