// DOS file names: the rules that turn a name a file is opened by (a
// RecordFile's, a TextReader's or TextWriter's) into the resolved name the
// file system is asked for. Pure text work; no file system access (host_file.h
// matches the result against the directories).
//
// Both \ and / separate the parts; letters a-z become A-Z and nothing else is
// changed; . and .. are resolved; each part is shaped to 8.3 (a ninth
// character before any dot gets a dot in front of it, an extension keeps
// three characters). A drive prefix (C:) names no drive on this host. NUL
// and CON, with any extension and in any directory, are the devices; the
// other DOS device names are refused.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace marl {

// The longest resolved name (its text form, see DosName::text).
inline constexpr int kMaxResolvedNameLength = 129;

enum class DosDevice { none, null, console };

struct DosName {
  DosDevice device = DosDevice::none;
  // Begins at the root (the name began with \ or /); otherwise it is taken
  // from the current directory.
  bool absolute = false;
  // A relative name's leading .. parts, which climb out of the current
  // directory.
  int parent_steps = 0;
  // The shaped parts after the leading .. parts, upper case; the last one is
  // the file. Empty when the name resolves to a directory itself ("." or
  // "A\..").
  std::vector<Text> parts;
  // The parts as the name spelt them, for messages about a directory that
  // is not there: where a part's shape is its upper-case spelling alone, the
  // name's own spelling ("text" for TEXT), else the shaped part.
  std::vector<Text> written;

  // "\DIR\FILE.EXT" for an absolute name, "..\FILE.EXT" or "FILE.EXT" for a
  // relative one, "NUL" or "CON" for a device.
  Text text() const;

  // written[i] where it still spells parts[i], else parts[i].
  Text written_part(std::size_t i) const;
};

// Whom a name that is no file name is blamed on, where the caller knows
// better than the name itself (a bulletin's name comes from marl.cfg): the
// file its errors name, and how to mend it. Empty: they name no file.
struct NameBlame {
  std::string file{};
  std::string fix{};
};

// Resolves name. current_depth is the number of directories between the root
// and the current directory, the most that a relative name's .. parts may
// climb. Errors: 52 (empty name), 64 (a refused name, see the rules above),
// 68 (a drive prefix, or a device other than NUL and CON), each naming
// blame's file.
DosName resolve_file_name(const Text& name, int current_depth,
                          const NameBlame& blame = {});

}  // namespace marl
