// marl --list --window W and marl --json [--window W]: the doors of a
// window (as a report has them: the sessions of marl.ini's minimum seconds
// or longer, doors left out, unplayed ones as marl.ini says), for a person
// or a script.
//
// --list --window W, one door a line, most launched first:
//   rank  launches  time played (h:mm:ss)  last played (local date)  name
// --json gains, after "doors", a member "windows": one object per window
// (W alone when given, else marl.ini's windows):
//   {"window": "this week", "from": "2026-12-28T00:00:00Z" (null: all
//    time), "minimum_seconds": 45, "doors": [{"rank": 1, "name": "LORD",
//    "shown": "Legend of the Red Dragon" (when [names] has one),
//    "launches": 3, "seconds": 754, "last_played": "...Z" (null: none),
//    "players": [{"name", "launches", "seconds", "last_played"}] (when
//    marl.ini lets names be shown)}]}
// --json without --window and without windows in marl.ini, and --list
// without --window, are the register's list as ever, byte for byte.
#pragma once

#include <functional>
#include <string>

#include "bulletin/door_list.h"
#include "bulletin/settings.h"

namespace marl {

// The request; window is empty without --window. Exit status 0 or 1.
int answer_window_list_request(ListForm form, const std::string& window);

// The --json document as marl --json prints it with these settings (their
// windows' member included), handed to put a block at a time: DOORS.JSON.
void write_window_json_document(
    const Settings& settings,
    const std::function<void(const std::string&)>& put);

}  // namespace marl
