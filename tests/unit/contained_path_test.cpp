/*
 * Checks the two containment tests used during unpacking: `entry_path_stays_inside` for entry
 * paths and `link_target_stays_inside` for link targets. Entry paths must be backslash-separated
 * plain names; anything that could leave the unpack directory is refused. That covers parents,
 * ".", empty components, drives and streams, "/", trailing dots or spaces, and device names. Names
 * Windows would refuse but that stay inside are accepted.
 */
#include "payload/contained_path.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using test_support::narrow;

TEST(EntryPathStaysInside, TakesPlainNamesSeparatedByBackslashes) {
  const std::u16string_view accepted[] = {
      u"main.dll", u"data\\a.txt", u"a\\b\\c\\d.bin", u".hidden", u"a..b", u"...x", u"a b\\c d.txt", u"~\\x",
      u"CONSOLE.txt", u"COM10", u"nul-device.txt", u"LPT", u"x\\con-x", u"\u00e9t\u00e9\\\u65e5\u672c.txt",
      u"a*b", u"tab\there",  // names Windows refuses to create, but no way out
  };
  // `narrow` makes the UTF-16 path printable, so each failure message names the path that broke
  // the rule.
  for (std::u16string_view path : accepted) EXPECT_TRUE(payload::entry_path_stays_inside(path)) << narrow(path);
}

TEST(EntryPathStaysInside, RefusesEveryWayOut) {
  // Device names are refused with an extension or a trailing space ("nul.txt", "aux .c"), yet
  // "COM10", bare "LPT" and "CONSOLE.txt" pass above.
  const std::u16string_view refused[] = {
      u"",
      u"..", u"..\\x.txt", u"..\\..\\dir\\x", u"a\\..\\..\\x", u"a\\..",                    // parents
      u".", u".\\x.txt", u"a\\.\\b",                                                       // the directory itself
      u"\\x.txt", u"\\\\server\\share\\x", u"a\\\\b", u"a\\",                               // empty components
      u"C:", u"C:x.txt", u"C:\\x.txt", u"x:stream", u"a\\b:c",                             // drives and streams
      u"a/b", u"../x", u"a\\..\\/x", u"/etc/x",                                           // the other separator
      u"a.", u"...", u". .", u".. ", u"..\u0020\\x", u"a \\b", u"data.\\x",               // stripped endings
      u"NUL", u"nul.txt", u"data\\Con.log", u"aux .c", u"COM1", u"lpt9.txt", u"COM\u00b9", u"CONOUT$",  // devices
  };
  for (std::u16string_view path : refused) EXPECT_FALSE(payload::entry_path_stays_inside(path)) << narrow(path);
}

TEST(LinkTargetStaysInside, ClimbsOnlyAsFarAsTheLinkLiesDeepAndOnlyFirst) {
  struct Case {
    std::u16string_view path;
    std::u16string_view target;
    bool inside;
  };
  // Depth counts the directories above the link: "a\\b\\c" lies two deep, so two leading ".."
  // reach the unpack directory and a third goes above it. "x\\..\\..\\y" from "a\\b" would land
  // inside, but it is refused because a ".." follows a name.
  const Case cases[] = {
      {u"lib\\libfoo.so", u"libfoo.so.1", true},
      {u"lib\\libfoo.so", u".\\libfoo.so.1", true},
      {u"bin\\tool", u"..\\lib\\tool", true},
      {u"a\\b\\c", u"..\\..\\x\\y", true},
      {u"top", u"sub\\x", true},
      {u"top", u".", true},
      {u"top", u"..\\x", false},            // above the unpack directory
      {u"a\\b\\c", u"..\\..\\..\\x", false},
      {u"a\\b", u"x\\..\\..\\y", false},    // ".." below a name, which may be a link itself
      {u"a\\b", u"x\\..", false},
      {u"a\\b", u"\\etc\\passwd", false},   // absolute
      {u"a\\b", u"x\\\\y", false},          // an empty component
      {u"a\\b", u"x/y", false},             // the other separator
      {u"a\\b", u"C:\\x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payload::link_target_stays_inside(c.path, c.target), c.inside) << narrow(c.path) << " -> " << narrow(c.target);
  }
}

}  // namespace
