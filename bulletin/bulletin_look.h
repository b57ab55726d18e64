// What marl.ini says of the bulletins beyond their rows: the board's host
// and the closing pause (host_flavour.h), the SAUCE record at the end of
// each colour bulletin (sauce.h), and the copy of the --json document that
// COMPILE writes for a board's web page:
//
//   [bulletins]
//   host = synchronet         ; or wwiv, enigma, mystic, talisman, none
//   pause = keep              ; or none, host
//   sauce = yes               ; the window reports' SAUCE record (or no)
//   classic sauce = no        ; the classic DOORS.ANS's (or yes)
//   title = Door usage        ; SAUCE title, author and group
//   author = The Sysop
//   group = My BBS
//
//   [web]
//   json = yes                ; BASE.JSON beside the bulletins, or
//                             ; json = www/doors: www/DOORS.JSON; or no
//
// Without marl.ini (or without these keys) nothing changes: no host, the
// pause kept, no SAUCE on the classic bulletin, no JSON file.
#pragma once

#include "base/file_name.h"
#include "base/text.h"
#include "bulletin/host_flavour.h"
#include "bulletin/sauce.h"

namespace marl {

struct Settings;

inline constexpr char kDefaultSauceTitle[] = "Door usage statistics";

struct BulletinLook {
  HostFlavour flavour;
  bool report_sauce = true;
  bool classic_sauce = false;
  Text title = kDefaultSauceTitle;
  Text author;
  Text group;
  bool json = false;
  Text json_base;  // empty: the bulletins' base name (marl.cfg)
};

// The SAUCE texts of look, dated today (local time).
SauceFields sauce_fields_of(const BulletinLook& look);

// The resolved name of the JSON file of base: base + ".JSON", the name
// made by the rules of a bulletin's (base + ".ANS"), its last part longer
// than 8.3. The errors of file_name.h.
DosName json_file_name(const Text& base);

// Writes the --json document to the JSON file of base, replacing it as a
// bulletin is replaced (whole, by a rename; only its maker may write it).
// The document is read from the register after the bulletins are in
// place: a count made meanwhile is in it.
void write_doors_json(const Text& base, const Settings& settings);

}  // namespace marl
