/*
 * Checks how the [bulletins] and [web] keys of marl.ini end up in Settings::look, and how the name
 * of the JSON file is formed. Two tests hand the text of a marl.ini to parse_settings: one with
 * input it must accept, one with input it must refuse with an exact fault. The third calls
 * json_file_name directly, without any settings.
 */
#include "bulletin/bulletin_look.h"

#include <gtest/gtest.h>

#include "bulletin/settings.h"

namespace marl {
namespace {

// A case also lists fields its keys do not mention, so a key that disturbed another's value would
// show. The wwiv and mystic cases mix upper and lower case in sections, keys and values, which
// must make no difference.
TEST(BulletinLookSettings, WhatEachKeySets) {
  struct Case {
    const char* bytes;
    BoardHost host;
    ClosingPause pause;
    bool report_sauce;
    bool classic_sauce;
    Text title;
    bool json;
    Text json_base;
  } cases[] = {
      // Nothing said: nothing changes.
      {"", BoardHost::none, ClosingPause::keep, true, false, kDefaultSauceTitle,
       false, ""},
      {"[bulletins]\nhost = WWIV\npause = none\n", BoardHost::wwiv,
       ClosingPause::none, true, false, kDefaultSauceTitle, false, ""},
      {"[Bulletins]\nHost = mystic\nPause = Host\nsauce = no\n"
       "classic sauce = yes\ntitle = Doors of the Lair\n",
       BoardHost::mystic, ClosingPause::host, false, true, "Doors of the Lair",
       false, ""},
      {"[web]\njson = yes\n", BoardHost::none, ClosingPause::keep, true, false,
       kDefaultSauceTitle, true, ""},
      {"[web]\njson = www/doors\n", BoardHost::none, ClosingPause::keep, true,
       false, kDefaultSauceTitle, true, "www/doors"},
      {"[web]\njson = no\n", BoardHost::none, ClosingPause::keep, true, false,
       kDefaultSauceTitle, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Made anew for each case: a value left by an earlier one could hide a default that is wrong.
    Settings settings;
    SettingsFault fault;
    ASSERT_TRUE(parse_settings(c.bytes, settings, fault)) << fault.reason;
    const BulletinLook& look = settings.look;
    EXPECT_EQ(look.flavour.host, c.host);
    EXPECT_EQ(look.flavour.pause, c.pause);
    EXPECT_EQ(look.report_sauce, c.report_sauce);
    EXPECT_EQ(look.classic_sauce, c.classic_sauce);
    EXPECT_EQ(look.title, c.title);
    EXPECT_EQ(look.json, c.json);
    EXPECT_EQ(look.json_base, c.json_base);
  }
}

// The two length cases are one character over their limits: 36 for the title, 21 for the author.
TEST(BulletinLookSettings, FaultsNameTheKeyAndTheFix) {
  struct Case {
    const char* bytes;
    const char* reason;
    const char* fix;
  } cases[] = {
      {"[bulletins]\nhost = renegade\n", "'renegade' is no host",
       "write synchronet, wwiv, enigma, mystic, talisman or none"},
      {"[bulletins]\npause = later\n", "pause must be keep, none or host",
       "write pause = keep, pause = none or pause = host"},
      {"[bulletins]\nclassic sauce = on\n", "classic sauce must be yes or no",
       "write classic sauce = yes or classic sauce = no"},
      {"[bulletins]\ntitle = 123456789012345678901234567890123456\n",
       "title has more than 35 characters", "make it shorter"},
      {"[bulletins]\nauthor = 123456789012345678901\n",
       "author has more than 20 characters", "make it shorter"},
      {"[web]\njson =\n", "json names no file",
       "write json = yes, json = no or json = BASE"},
      {"[web]\npng = yes\n", "unknown key 'png' in [web]",
       "see SETTINGS in marl(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Settings settings;
    SettingsFault fault;
    EXPECT_FALSE(parse_settings(c.bytes, settings, fault));
    EXPECT_EQ(fault.line, 2);
    EXPECT_EQ(fault.reason, c.reason);
    EXPECT_EQ(fault.fix, c.fix);
  }
}

// The base is resolved with .JSN, whose four characters then give way to .JSON: DOORS.JSN becomes
// DOORS.JSON. ABCDEFGH must keep all eight letters.
TEST(JsonFileName, ShapedAsABulletinsNameWithAFourLetterExtension) {
  struct Case {
    Text base;
    Text resolved;
  } cases[] = {
      {"DOORS", "DOORS.JSON"},
      {"doors", "DOORS.JSON"},
      {"www/doors", "WWW\\DOORS.JSON"},
      {"ABCDEFGH", "ABCDEFGH.JSON"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_file_name(c.base).text(), c.resolved) << c.base;
  }
}

}  // namespace
}  // namespace marl
