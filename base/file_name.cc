/*
 * Turns a typed name into a resolved DOS name by text work alone. resolve_file_name refuses drive
 * prefixes and bad characters, folds case, cuts the name at its separators, then walks the parts,
 * resolving dots and shaping the rest to 8.3. Only then are depth, length and devices judged,
 * since all three depend on the resolved form. The parts and their spellings grow and shrink
 * together, which written_part relies on.
 */
#include "base/file_name.h"

#include <cstring>
#include <string_view>

#include "errors/errors.h"

namespace marl {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_refused_character(unsigned char c) {
  // The control range is tested first, as strchr would also match a zero byte at the string's end.
  // Wildcards are missing here because they are refused only in the last part.
  return c < 0x20 || std::strchr("+,:;<=>[]|\"", c) != nullptr;
}

// DOS gives these names to devices in every directory; only NUL and CON
// have a counterpart here.
constexpr char kOtherDevices[][7] = {
    "AUX",  "PRN",  "CLOCK$", "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5",   "LPT6", "LPT7", "LPT8", "LPT9",
};

// A part other than . and .., already in upper case, in its 8.3 form.
Text shaped_part(const Text& part) {
  // An empty part comes from a doubled or a trailing separator, as in "a//b" or "text/".
  if (part.empty() || part[0] == '.') raise_error(kBadFileName);
  std::size_t dot = part.find('.');
  if (dot != Text::npos && part.find('.', dot + 1) != Text::npos) {
    raise_error(kBadFileName);
  }
  Text base = part.substr(0, dot);
  Text extension = dot == Text::npos ? Text() : part.substr(dot + 1);
  if (base.size() > 8) {
    // The ninth character starts the extension; a dot of its own after it
    // would be a second one.
    if (dot != Text::npos) raise_error(kBadFileName);
    // VERYLONGNAME becomes VERYLONG and NAME, and the next step cuts NAME to NAM.
    extension = base.substr(8);
    base.resize(8);
  }
  if (extension.size() > 3) extension.resize(3);
  return extension.empty() ? base : base + "." + extension;
}

// Compares what precedes the dot, so NUL.TXT is still the null device.
DosDevice device_of(const Text& part) {
  std::string_view base(part);
  base = base.substr(0, base.find('.'));
  if (base == "NUL") return DosDevice::null;
  if (base == "CON") return DosDevice::console;
  for (std::string_view other : kOtherDevices) {
    if (base == other) raise_error(kDeviceUnavailable);
  }
  return DosDevice::none;
}

}  // namespace

Text DosName::text() const {
  if (device == DosDevice::null) return "NUL";
  if (device == DosDevice::console) return "CON";
  Text text = absolute ? "\\" : "";
  for (int i = 0; i < parent_steps; ++i) text += "..\\";
  for (const Text& part : parts) text += part + "\\";
  // Drops the last separator, but keeps the lone backslash that is the root.
  if (text.size() > (absolute ? 1u : 0u)) text.pop_back();
  return text;
}

Text DosName::written_part(std::size_t i) const {
  if (i < written.size() && upper_case(written[i]) == parts[i]) {
    return written[i];
  }
  return parts[i];
}

DosName resolve_file_name(const Text& name, int current_depth) {
  if (name.empty()) raise_error(kBadFileNameOrNumber);
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') {
    raise_error(kDeviceUnavailable);
  }
  Text upper = upper_case(name);
  for (unsigned char c : upper) {
    if (is_refused_character(c)) raise_error(kBadFileName);
  }

  std::vector<Text> given;
  std::vector<Text> spelt;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is stored too.
  for (std::size_t i = 0; i <= upper.size(); ++i) {
    if (i == upper.size() || is_separator(upper[i])) {
      given.push_back(upper.substr(start, i - start));
      spelt.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }

  DosName resolved;
  resolved.absolute = is_separator(upper[0]);
  // A leading separator leaves an empty first part, which is skipped here and not refused.
  for (std::size_t i = resolved.absolute ? 1 : 0; i < given.size(); ++i) {
    const Text& part = given[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.parts.empty()) {
        resolved.parts.pop_back();
        resolved.written.pop_back();
      } else if (resolved.absolute) {
        // Nothing lies above the root, whereas a relative name may climb as far as current_depth.
        raise_error(kBadFileName);
      } else {
        ++resolved.parent_steps;
      }
      continue;
    }
    if (i + 1 == given.size() && part.find_first_of("*?") != Text::npos) {
      raise_error(kBadFileName);
    }
    resolved.parts.push_back(shaped_part(part));
    resolved.written.push_back(resolved.parts.back() == part ? spelt[i] : part);
  }
  if (resolved.parent_steps > current_depth) raise_error(kBadFileName);
  if (static_cast<int>(resolved.text().size()) > kMaxResolvedNameLength) {
    raise_error(kBadFileName);
  }
  if (!resolved.parts.empty())
    resolved.device = device_of(resolved.parts.back());
  return resolved;
}

}  // namespace marl
