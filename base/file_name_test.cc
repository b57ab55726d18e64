#include "base/file_name.h"

#include <gtest/gtest.h>

#include <vector>

#include "errors/errors.h"

namespace marl {
namespace {

// More than the relative names in the tables climb, so the depth check stays out of their way.
constexpr int kDeep = 10;  // current directory depth for most cases

int resolve_error(const Text& name, int depth = kDeep) {
  try {
    resolve_file_name(name, depth);
  } catch (const RunError& error) {
    return error.number;
  }
  return 0;
}

TEST(ResolveFileName, ResolvedNames) {
  struct Case {
    Text name;
    Text resolved;
  };
  // In a/b/../../c each .. takes back one part, B and then A, leaving C. In ../../a/../x the first
  // two have nothing to take back and stay as parent steps, while the third removes A.
  const Case cases[] = {
      {"game.dat", "GAME.DAT"},
      {"Scores.Fmt", "SCORES.FMT"},
      {"game.$$$", "GAME.$$$"},
      {"text/news", "TEXT\\NEWS"},
      {"text\\news.ans", "TEXT\\NEWS.ANS"},
      {"/var/bbs/news.ans", "\\VAR\\BBS\\NEWS.ANS"},
      {"\\var/bbs\\news.ans", "\\VAR\\BBS\\NEWS.ANS"},
      {"a/./b", "A\\B"},
      {"a/../b", "B"},
      {"a/b/../../c", "C"},
      {"../x", "..\\X"},
      {"../../a/../x", "..\\..\\X"},
      {".", ""},
      {"a/..", ""},
      // 8.3 shaping: the ninth character before any dot starts the
      // extension; extensions keep three characters.
      {"verylongname", "VERYLONG.NAM"},
      {"bulletinsx/x", "BULLETIN.SX\\X"},
      {"game.data", "GAME.DAT"},
      {"game.", "GAME"},
      // Only a-z are folded; blanks and other bytes stay.
      {"ab cd.txt", "AB CD.TXT"},
      {"\x80\xe9t\xe9.txt", "\x80\xe9T\xe9.TXT"},
      {"a$b!c#d.~x", "A$B!C#D.~X"},
      // Wildcards are refused only in the last part.
      {"x*/game", "X*\\GAME"},
      {"nulls", "NULLS"},
  };
  for (const Case& c : cases) {
    DosName resolved = resolve_file_name(c.name, kDeep);
    EXPECT_EQ(resolved.text(), c.resolved) << c.name;
    // The case nulls matters here: only a whole base name of NUL makes a device.
    EXPECT_EQ(resolved.device, DosDevice::none) << c.name;
  }
}

TEST(ResolveFileName, PartsOfTheResolvedName) {
  DosName up = resolve_file_name("../Text/News.ans", kDeep);
  EXPECT_FALSE(up.absolute);
  EXPECT_EQ(up.parent_steps, 1);
  EXPECT_EQ(up.parts, (std::vector<Text>{"TEXT", "NEWS.ANS"}));

  // The empty part before the first separator must not show up in parts.
  DosName root = resolve_file_name("/tmp/game.dat", kDeep);
  EXPECT_TRUE(root.absolute);
  EXPECT_EQ(root.parent_steps, 0);
  EXPECT_EQ(root.parts, (std::vector<Text>{"TMP", "GAME.DAT"}));
}

TEST(ResolveFileName, RefusedNames) {
  struct Case {
    Text name;
    int error;
  };
  // Some cases turn on which check comes first: c:game.dat is seen as a drive before its colon is
  // refused, while ab:c has its colon in third place and is a bad name. text/ and a//b fail on the
  // empty part that splitting leaves.
  const Case cases[] = {
      {"", kBadFileNameOrNumber},
      // A drive prefix names no drive here.
      {"c:game.dat", kDeviceUnavailable},
      {"C:\\MARL\\GAME.DAT", kDeviceUnavailable},
      {"prn", kDeviceUnavailable},
      {"aux.txt", kDeviceUnavailable},
      {"com1", kDeviceUnavailable},
      {"lpt3.log", kDeviceUnavailable},
      {"clock$", kDeviceUnavailable},
      {"text/prn.ans", kDeviceUnavailable},
      {"a+b", kBadFileName},
      {"a,b", kBadFileName},
      {"ab:c", kBadFileName},
      {"a;b", kBadFileName},
      {"a<b", kBadFileName},
      {"a=b", kBadFileName},
      {"a>b", kBadFileName},
      {"a[b", kBadFileName},
      {"a]b", kBadFileName},
      {"a|b", kBadFileName},
      {"a\"b", kBadFileName},
      {"a\tb", kBadFileName},
      {Text("a\0b", 3), kBadFileName},
      {"a\x1f", kBadFileName},
      {"*.dat", kBadFileName},
      {"text/game.?at", kBadFileName},
      {"a.b.c", kBadFileName},
      {".profile", kBadFileName},
      {"...", kBadFileName},
      {"text/.x/y", kBadFileName},
      // Shaping gives this part a dot before "NAME", then a second one.
      {"verylongname.txt", kBadFileName},
      {"/..", kBadFileName},
      {"/a/../../b", kBadFileName},
      {"a//b", kBadFileName},
      {"text/", kBadFileName},
      {"/", kBadFileName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_error(c.name), c.error) << c.name;
  }
}

TEST(ResolveFileName, ParentStepsStopAtTheRoot) {
  EXPECT_EQ(resolve_error("../x", 0), kBadFileName);
  // The part a takes the first .., and the second has no directory left to climb at depth 0.
  EXPECT_EQ(resolve_error("a/../../x", 0), kBadFileName);
  EXPECT_EQ(resolve_file_name("a/../../x", 1).text(), "..\\X");
  EXPECT_EQ(resolve_error("../../x", 1), kBadFileName);
}

TEST(ResolveFileName, LengthLimitCountsTheResolvedName) {
  Text deep;
  for (int i = 0; i < 14; ++i) deep += "aaaaaaaa/";  // 126 characters
  // 126 characters and abc make exactly the limit, and one more letter passes it.
  EXPECT_EQ(resolve_file_name(deep + "abc", kDeep).text().size(), 129u);
  EXPECT_EQ(resolve_error(deep + "abcd"), kBadFileName);
  // The root's backslash counts.
  EXPECT_EQ(resolve_error("/" + deep + "abc"), kBadFileName);
  // Counted after . and .. are resolved and after shaping.
  Text detour;
  // 140 characters as given, yet nothing of them remains once each .. has removed its dir.
  for (int i = 0; i < 20; ++i) detour += "dir/../";
  EXPECT_EQ(resolve_file_name(detour + "game.dat", kDeep).text(), "GAME.DAT");
  // VERYLONG.NAM adds 12 to the 126, giving 138.
  EXPECT_EQ(resolve_error(deep + "verylongname"), kBadFileName);
}

TEST(ResolveFileName, Devices) {
  struct Case {
    Text name;
    DosDevice device;
    Text text;
  };
  // The directory and the extension are dropped from the text of a device, though parts still
  // holds them.
  const Case cases[] = {
      {"nul", DosDevice::null, "NUL"},
      {"NUL.TXT", DosDevice::null, "NUL"},
      {"text/nul", DosDevice::null, "NUL"},
      {"con", DosDevice::console, "CON"},
      {"Con.log", DosDevice::console, "CON"},
  };
  for (const Case& c : cases) {
    DosName resolved = resolve_file_name(c.name, kDeep);
    EXPECT_EQ(resolved.device, c.device) << c.name;
    EXPECT_EQ(resolved.text(), c.text) << c.name;
  }
}

// A refused name is blamed on the file the caller names, with its fix, for
// every kind of refusal (a bulletin's name read from marl.cfg); without a
// blame it names no file.
TEST(ResolveFileName, RefusalsNameTheBlamedFile) {
  const NameBlame blame{.file = "marl.cfg", .fix = "end its line with CR LF"};
  const struct {
    Text name;
    int number;
  } cases[] = {
      {"", kBadFileNameOrNumber},       {"c:bull", kDeviceUnavailable},
      {"bu\nll.ans", kBadFileName},     {"a.b.c", kBadFileName},
      {"com1.ans", kDeviceUnavailable}, {"..\\bull.ans", kBadFileName},
  };
  for (const auto& c : cases) {
    for (const bool blamed : {false, true}) {
      SCOPED_TRACE(c.name + (blamed ? " (blamed)" : ""));
      try {
        resolve_file_name(c.name, 0, blamed ? blame : NameBlame{});
        ADD_FAILURE() << "resolved";
      } catch (const RunError& error) {
        EXPECT_EQ(error.number, c.number);
        EXPECT_EQ(error.file, blamed ? blame.file : "");
        EXPECT_EQ(error.fix, blamed ? blame.fix : "");
        EXPECT_EQ(error.reason, "");
      }
    }
  }
}

// What messages show of each part: the name's own spelling where only the
// case was changed, the shaped part where 8.3 changed more.
TEST(ResolveFileName, KeepsEachPartAsSpelt) {
  struct Case {
    Text name;
    std::vector<Text> shown;
  };
  const Case cases[] = {
      {"text/doors", {"text", "doors"}},
      {"Text\\News.ans", {"Text", "News.ans"}},
      {"old/../Bull/./x", {"Bull", "x"}},
      {"longdirname/x", {"LONGDIRN.AME", "x"}},
      {"a.longext/x", {"A.LON", "x"}},
  };
  for (const Case& c : cases) {
    const DosName resolved = resolve_file_name(c.name, kDeep);
    std::vector<Text> shown;
    for (std::size_t i = 0; i < resolved.parts.size(); ++i) {
      shown.push_back(resolved.written_part(i));
    }
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace marl
