/*
 * Checks the host table through the public functions: which characters are masked, which setting
 * words are accepted, and how the footer ends. The footer test builds its expected lines from the
 * layout's constants and compares whole vectors, so a pause in the wrong place fails as surely as
 * a wrong pause.
 */
#include "bulletin/host_flavour.h"

#include <gtest/gtest.h>

#include "bulletin/bulletin_layout.h"

namespace marl {
namespace {

TEST(HostFlavour, EachHostsCodeCharactersBecomeQuestionMarks) {
  // Holds the code characters of all the hosts, plus ^ and $, which none of them acts on and which
  // must therefore come through unchanged in each case.
  const Text name = "A@B|C%D^E$F";
  struct Case {
    BoardHost host;
    Text shown;
  } cases[] = {
      {BoardHost::none, "A@B|C%D^E$F"},
      {BoardHost::synchronet, "A?B|C%D^E$F"},
      {BoardHost::wwiv, "A@B?C%D^E$F"},
      {BoardHost::enigma, "A@B?C?D^E$F"},
      {BoardHost::mystic, "A@B?C%D^E$F"},
      {BoardHost::talisman, "A?B|C%D^E$F"},
  };
  for (const Case& c : cases) {
    Text text = name;
    show_host_codes_as_text(c.host, text);
    // A scoped enum has no stream output of its own, so the host is printed as its number.
    EXPECT_EQ(text, c.shown) << static_cast<int>(c.host);
  }
  // Every one of them, next to each other and at both ends.
  Text codes = "||%%|";
  // The search resumes one past each replacement, so neighbouring characters must not be skipped,
  // nor the first or last one missed.
  show_host_codes_as_text(BoardHost::enigma, codes);
  EXPECT_EQ(codes, "?????");
}

TEST(HostFlavour, SettingWordsAreMatchedWithoutRegardToCase) {
  EXPECT_EQ(board_host_named("Synchronet"), BoardHost::synchronet);
  EXPECT_EQ(board_host_named("WWIV"), BoardHost::wwiv);
  EXPECT_EQ(board_host_named("enigma"), BoardHost::enigma);
  EXPECT_EQ(board_host_named("mystic"), BoardHost::mystic);
  EXPECT_EQ(board_host_named("talisman"), BoardHost::talisman);
  EXPECT_EQ(board_host_named("none"), BoardHost::none);
  EXPECT_EQ(closing_pause_named("KEEP"), ClosingPause::keep);
  EXPECT_EQ(closing_pause_named("none"), ClosingPause::none);
  EXPECT_EQ(closing_pause_named("Host"), ClosingPause::host);
  // Near misses: a word must match in full, so neither the prefix "sync" nor "enigma " with its
  // trailing space names a host.
  for (const char* word : {"", "sync", "enigma ", "renegade"}) {
    EXPECT_FALSE(board_host_named(word)) << word;
  }
  // The empty word is refused too and does not fall back to keep.
  for (const char* word : {"", "yes", "no", "keep "}) {
    EXPECT_FALSE(closing_pause_named(word)) << word;
  }
}

TEST(HostFlavour, TheFooterClosesWithThePauseTheFlavourSays) {
  const Text credit = kCreditLine;
  const Text rule = Text(80, '\xcd');
  const Text c0 = kRuleColour;
  const Text c3 = kTitleColour;
  const Text c4 = kCreditColour;
  struct Case {
    HostFlavour flavour;
    Text pause;  // the line in place of Ctrl-A P; empty: left out
  } cases[] = {
      {{BoardHost::none, ClosingPause::keep}, "\x01P"},
      {{BoardHost::none, ClosingPause::none}, ""},
      {{BoardHost::none, ClosingPause::host}, "\x01P"},
      {{BoardHost::synchronet, ClosingPause::keep}, "\x01P"},
      {{BoardHost::synchronet, ClosingPause::none}, ""},
      {{BoardHost::synchronet, ClosingPause::host}, "\x01P"},
      {{BoardHost::wwiv, ClosingPause::keep}, "\x01P"},
      {{BoardHost::wwiv, ClosingPause::host}, ""},
      {{BoardHost::enigma, ClosingPause::host}, ""},
      {{BoardHost::mystic, ClosingPause::host}, "|PA"},
      {{BoardHost::mystic, ClosingPause::none}, ""},
      {{BoardHost::talisman, ClosingPause::host}, ""},
  };
  for (const Case& c : cases) {
    // The lines up to the pause are the same in both forms except for the colour codes put before
    // the rule and the credit.
    std::vector<Text> colour = {"", c0 + rule, c4 + credit, "", ""};
    std::vector<Text> plain = {"", rule, credit, "", ""};
    // An empty pause removes the line itself; pushing an empty line here would expect one blank
    // line too many.
    if (!c.pause.empty()) {
      colour.push_back(c.pause);
      plain.push_back(c.pause);
    }
    // The colour footer has one more line after the pause, so there the pause is replaced in the
    // middle, while in the plain footer it is the last line.
    colour.push_back(c3);
    for (const BulletinFormat& format : bulletin_formats()) {
      EXPECT_EQ(footer_for(format, c.flavour),
                format.extension == ".ANS" ? colour : plain)
          << format.extension << " " << static_cast<int>(c.flavour.host) << " "
          << static_cast<int>(c.flavour.pause);
    }
  }
}

}  // namespace
}  // namespace marl
