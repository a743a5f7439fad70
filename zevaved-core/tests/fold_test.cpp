#include <gtest/gtest.h>

#include "zevaved_core/names/fold.h"

namespace zevaved_core::manage::updates {
namespace {

TEST(Fold, CaseAndCompositionVariantsCollide) {
  struct Pair {
    std::string a, b;
  } same[] = {
      {"README.md", "readme.MD"},
      {"Cafe\xcc\x81", "caf\xc3\xa9"},              // e + U+0301 vs U+00E9
      {"A\xcc\x8angstr\xc3\xb6m", "\xc3\xa5ngstr\xc3\xb6m"},  // A + ring vs å
      {"SKILL.md", "skill.md"},
      {"", ""},
  };
  for (const auto& p : same) EXPECT_EQ(fold(p.a), fold(p.b)) << p.a << " / " << p.b;

  Pair different[] = {
      {"STRASSE", "Stra\xc3\x9f" "e"},  // no ß -> ss folding
      {"\xef\xac\x81le", "file"},       // the ligature fi keeps its own key
      {"a.md", "a.txt"},
  };
  for (const auto& p : different) EXPECT_NE(fold(p.a), fold(p.b)) << p.a << " / " << p.b;
}

TEST(Fold, FullLowerCaseMapping) {
  struct Case {
    std::string in, key;
  } cases[] = {
      {"", ""},
      {"STRASSE", "strasse"},
      {"Stra\xc3\x9f" "e", "stra\xc3\x9f" "e"},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // word-final sigma
      {"\xce\xa3", "\xcf\x83"},                                                  // lone sigma
      {"\xc4\xb0", "i\xcc\x87"},  // U+0130 expands to i + U+0307
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.key) << c.in;
}

TEST(PortablePath, AcceptsOnlyPathsEverySystemCanWrite) {
  const std::string seg255(255, 'a'), seg256(256, 'a');
  std::string long_path;
  while (long_path.size() < 1025) long_path += "abcdefgh/";
  long_path.resize(1025);
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"SKILL.md", true},
      {"docs/a b.md", true},
      {".gitignore", true},
      {"a/.hidden/x", true},
      {seg255, true},
      {"x\xc2\xa0", true},  // ends in a non-breaking space
      {"com0/lpt0/com10/console", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"a/./b", false},
      {"a/../b", false},
      {"x.", false},
      {"x ", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\xc2\x9f", false},
      {"con", false},
      {"CON.txt", false},
      {"com1.md", false},
      {"Aux.md", false},
      {"lpt9.tar.gz", false},
      {seg256, false},
      {long_path, false},
  };
  for (const auto& c : cases) EXPECT_EQ(portable_path(c.path), c.ok) << c.path;

  // Exactly 1024 bytes of valid segments pass.
  std::string max_path;
  for (char c : std::string("abcde")) max_path += std::string(200, c) + "/";
  max_path += std::string(1024 - max_path.size(), 'f');
  ASSERT_EQ(max_path.size(), 1024u);
  EXPECT_TRUE(portable_path(max_path));
}

TEST(RequirePortable, RefusesWithReasonAndQuotedPath) {
  EXPECT_TRUE(require_portable("docs/a.md").has_value());

  const auto r = require_portable("bad:name");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().reason(), Reason::NonPortableName);
  EXPECT_EQ(r.error().message(), "\"bad:name\" is not a portable file path inside a skill; it is not updated");
  EXPECT_EQ(require_portable("tab\there/\x1b").error().message(),
            "\"tab\\there/\\u{1b}\" is not a portable file path inside a skill; it is not updated");
}

}  // namespace
}  // namespace zevaved_core::manage::updates
