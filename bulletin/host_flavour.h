// Bulletins made for the board's host. A host reads some characters of a
// file it shows as the start of a code of its own, and each closes a
// bulletin its own way:
//
//   host        codes it acts on            its own pause in a file
//   synchronet  @ (@-codes), Ctrl-A         Ctrl-A P (01 50)
//   wwiv        | (pipe codes), Ctrl-C      none: PrintFile pause=end
//   enigma      | (pipe codes), % (%XX)     none: the menu's pause: true
//   mystic      | (pipe codes)              |PA
//   talisman    @ (@...@ macros)            none
//
// On the host named, each of its code characters in a door's name (and in
// a count text) is written as '?', as the control bytes already are (so
// Ctrl-A and WWIV's heart Ctrl-C never reach any host): none of these hosts
// shows its code character by an escape that keeps a name in its 25
// columns. marl's own text holds none of them.
//
// The classic bulletins close with Ctrl-A P, Synchronet's pause, which the
// other hosts show as a lone "P". The closing pause is kept (the default),
// left out, or the host's own: Ctrl-A P on Synchronet, |PA on Mystic, and
// left out on a host that pauses from its menu instead.
//
// Without a host and with the pause kept, every byte stays as it is.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace marl {

struct BulletinFormat;

enum class BoardHost { none, synchronet, wwiv, enigma, mystic, talisman };
enum class ClosingPause { keep, none, host };

struct HostFlavour {
  BoardHost host = BoardHost::none;
  ClosingPause pause = ClosingPause::keep;
};

// The line the classic bulletins close with: Ctrl-A P.
inline constexpr char kClassicPause[] = "\x01P";

// The host of a setting's word ("synchronet", "wwiv", "enigma", "mystic",
// "talisman", and "none"), and the pause's ("keep", "none", "host"); none
// for any other word. Words are matched without regard to case.
std::optional<BoardHost> board_host_named(std::string_view word);
std::optional<ClosingPause> closing_pause_named(std::string_view word);

// The characters the host acts on as the start of a code of its own.
std::string_view host_code_characters(BoardHost host);

// Each of the host's code characters in text as '?'.
void show_host_codes_as_text(BoardHost host, Text& text);

// The pause a bulletin closes with on that flavour; empty for none.
Text closing_pause(const HostFlavour& flavour);

// The footer of format with its closing pause line as the flavour says:
// kept, replaced by the host's own, or left out (the line with it).
std::vector<Text> footer_for(const BulletinFormat& format,
                             const HostFlavour& flavour);

}  // namespace marl
