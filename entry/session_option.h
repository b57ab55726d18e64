// marl --record-session START SECONDS NODE USER -- DOORNAME: the session a
// door ran, appended to session.log by marl-door when the door ends
// (register/session_log.h). START is the door's start in UTC seconds since
// 1970, SECONDS how long it ran, NODE the node (0: not given), USER the
// caller's name (empty: not given), DOORNAME the door's name as a count
// takes it (the words after "--", the argument text's rules).
#pragma once

#include <string>
#include <vector>

namespace marl {

inline constexpr char kRecordSessionOption[] = "--record-session";

// Whether the arguments after the -C DIRs ask to record a session.
bool asks_to_record_session(const std::vector<std::string>& arguments);

// What is wrong with such a command line for the usage error ("invalid
// number '1x' for '--record-session'"), or empty when it is right.
std::string record_session_complaint(const std::vector<std::string>& arguments);

// Records the session the right arguments give, as a run of its own, in
// run_to_end (run_control.h): 0, or a failure raised, which ends the run
// quietly, with exit status 1 and one line on standard error, "marl:
// SESSION.LOG: Permission denied" (marl-door logs it).
int record_session(const std::vector<std::string>& arguments);

}  // namespace marl
