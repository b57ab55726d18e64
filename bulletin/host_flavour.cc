/*
 * Maps setting words to a board host and a closing pause, then applies that pair to a bulletin.
 * One constant table holds what differs between hosts, and both the masking of code characters and
 * the choice of pause read it through entry_of. footer_for asks closing_pause for the line to use
 * and puts it where the format's footer has the classic one. Nothing here keeps state between
 * calls.
 */
#include "bulletin/host_flavour.h"

#include <array>
#include <cctype>
#include <string_view>

#include "bulletin/bulletin_layout.h"

namespace marl {
namespace {

struct HostEntry {
  BoardHost host;
  std::string_view word;
  std::string_view codes;  // printable characters; control bytes go anyway
  std::string_view pause;  // in a file; empty where the menu pauses
};

// The characters in codes are a set, not a sequence: "|%" masks either one wherever it stands. The
// first row doubles as the fallback of entry_of, so it must stay the one for none.
constexpr std::array<HostEntry, 6> kHosts = {{
    {BoardHost::none, "none", "", kClassicPause},
    {BoardHost::synchronet, "synchronet", "@", kClassicPause},
    {BoardHost::wwiv, "wwiv", "|", ""},
    {BoardHost::enigma, "enigma", "|%", ""},
    {BoardHost::mystic, "mystic", "|", "|PA"},
    {BoardHost::talisman, "talisman", "@", ""},
}};

const HostEntry& entry_of(BoardHost host) {
  for (const HostEntry& entry : kHosts) {
    if (entry.host == host) return entry;
  }
  return kHosts[0];
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter where char is signed: byte E9 would reach tolower as -23, which is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<BoardHost> board_host_named(std::string_view word) {
  for (const HostEntry& entry : kHosts) {
    if (same_word(word, entry.word)) return entry.host;
  }
  return std::nullopt;
}

std::optional<ClosingPause> closing_pause_named(std::string_view word) {
  if (same_word(word, "keep")) return ClosingPause::keep;
  if (same_word(word, "none")) return ClosingPause::none;
  if (same_word(word, "host")) return ClosingPause::host;
  return std::nullopt;
}

std::string_view host_code_characters(BoardHost host) {
  return entry_of(host).codes;
}

void show_host_codes_as_text(BoardHost host, Text& text) {
  const std::string_view codes = host_code_characters(host);
  if (codes.empty()) return;
  // One byte replaces one byte, so the text keeps its length and the columns after it stay
  // aligned.
  for (std::size_t at = text.find_first_of(codes); at != Text::npos;
       at = text.find_first_of(codes, at + 1)) {
    text[at] = '?';
  }
}

Text closing_pause(const HostFlavour& flavour) {
  switch (flavour.pause) {
    case ClosingPause::keep:
      return kClassicPause;
    case ClosingPause::none:
      return Text();
    case ClosingPause::host:
      return Text(entry_of(flavour.host).pause);
  }
  return kClassicPause;
}

std::vector<Text> footer_for(const BulletinFormat& format,
                             const HostFlavour& flavour) {
  const Text pause = closing_pause(flavour);
  std::vector<Text> footer;
  footer.reserve(format.footer.size());
  for (std::string_view line : format.footer) {
    // Compared by content and as a whole line, so a longer line that merely contains the pause is
    // copied unchanged.
    if (line != kClassicPause) {
      footer.emplace_back(line);
    } else if (!pause.empty()) {
      footer.push_back(pause);
    }
  }
  return footer;
}

}  // namespace marl
