#include <cerrno>

#include <gtest/gtest.h>

#include "zevaved_platform/error.h"
#include "zevaved_platform/node_id.h"

using zevaved_platform::Error;
using zevaved_platform::NodeId;

TEST(PlatformError, TextsOfEveryVariant) {
  using zevaved_contracts::AdmissionError;
  struct Case {
    Error error;
    Error::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {Error::io("remove", "a/b", ENOENT), Error::Kind::Io, "remove a/b: No such file or directory (os error 2)"},
      {Error::io("remove", "a/b", EBUSY), Error::Kind::InUse,
       "remove a/b is in use: Device or resource busy (os error 16)"},
      {Error::io("open", "x", ETXTBSY), Error::Kind::InUse, "open x is in use: Text file busy (os error 26)"},
      {Error::io("flush directory", "", EIO), Error::Kind::Io, "flush directory : Input/output error (os error 5)"},
      {Error::io_message("write", "f", "failed to write whole buffer"), Error::Kind::Io,
       "write f: failed to write whole buffer"},
      {Error::unsafe("a is a link"), Error::Kind::Unsafe, "unsafe filesystem state: a is a link"},
      {Error::unsupported("f exceeds its size limit"), Error::Kind::Unsupported, "unsupported: f exceeds its size limit"},
      {Error::cross_volume("/a -> /b"), Error::Kind::CrossVolume, "/a -> /b are on different volumes"},
      {Error::admission(AdmissionError(AdmissionError::Kind::FileCount)), Error::Kind::Admission,
       "a bundle has 1 to 256 files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
  EXPECT_EQ(Error::io("open", "x", EBUSY).os_error(), EBUSY);
  EXPECT_FALSE(Error::io_message("write", "f", "m").os_error().has_value());
}

TEST(PlatformError, PathsShowInvalidUtf8AsReplacementCharacters) {
  EXPECT_EQ(zevaved_platform::display_path("ok/\xC3\xA9"), "ok/\xC3\xA9");
  // Each maximal ill-formed subpart becomes one U+FFFD.
  EXPECT_EQ(zevaved_platform::display_path("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(zevaved_platform::display_path("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(zevaved_platform::display_path("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Error::io("stat", "bad\xC0name", ENOENT).text(),
            "stat bad\xEF\xBF\xBDname: No such file or directory (os error 2)");
}

TEST(NodeIdText, WritesFixedShape) {
  NodeId id{16, 42, zevaved_platform::BirthTime{5, 7}, std::nullopt};
  EXPECT_EQ(id.text(), "10:2a:5.000000007:-");
  NodeId old{0, 1, zevaved_platform::BirthTime{-86400, 999999999}, std::nullopt};
  EXPECT_EQ(old.text(), "0:1:-86400.999999999:-");
  NodeId big{~0ULL, ~static_cast<unsigned __int128>(0), std::nullopt, 0xabcULL};
  EXPECT_EQ(big.text(), "ffffffffffffffff:ffffffffffffffffffffffffffffffff:-:abc");
  for (const NodeId& n : {id, old, big}) EXPECT_EQ(NodeId::parse(n.text()), n) << n.text();
}

TEST(NodeIdText, ParsesLenientlyAndRefusesMalformed) {
  const NodeId zero{};
  for (const char* same : {"0:0:-:-", "00:0:-:-", "+0:0:-:-", "0:000000000000000000000000000000000:-:-"})
    EXPECT_EQ(NodeId::parse(same), zero) << same;
  EXPECT_EQ(NodeId::parse("A:B:+5.7:F")->text(), "a:b:5.000000007:f");
  for (const char* bad : {"0:0:-", "0:0:-:-:-", "0:0:1:-", "0:0:.5:-", "g:0:-:-", ":0:-:-", "+:0:-:-",
                          "10000000000000000:0:-:-", "0:100000000000000000000000000000000:-:-", "0:0:1.2.3:-",
                          "0:0:1.4294967296:-", "0:0:9223372036854775808.0:-", "0:0:-:x", "0:0:1.-1:-"})
    EXPECT_FALSE(NodeId::parse(bad).has_value()) << bad;
  EXPECT_EQ(NodeId::parse("0:0:-9223372036854775808.0:-")->created->seconds, INT64_MIN);
}

TEST(NodeIdText, EqualityIsFieldByField) {
  NodeId a{1, 2, zevaved_platform::BirthTime{3, 4}, std::nullopt};
  NodeId b = a;
  b.created->nanoseconds = 5;
  NodeId c = a;
  c.created.reset();
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(zevaved_platform::witness_matches(a.text(), a));
  EXPECT_FALSE(zevaved_platform::witness_matches("-", a));
  EXPECT_FALSE(zevaved_platform::witness_matches(b.text(), a));
}

TEST(NodeIdText, StoredWitnessWithoutExtraStillMatchesAnUnchangedNode) {
  const NodeId live{1, 2, zevaved_platform::BirthTime{3, 4}, 0x99};
  NodeId no_extra = live;
  no_extra.extra.reset();
  NodeId other_extra = live;
  other_extra.extra = 0x98;
  NodeId other_inode = no_extra;
  other_inode.inode = 3;
  struct Case {
    std::string stored;
    NodeId live;
    bool matches;
  };
  const Case cases[] = {
      {live.text(), live, true},
      // Written before generations were read: the other three fields decide.
      {"1:2:3.000000004:-", live, true},
      {no_extra.text(), no_extra, true},
      {other_inode.text(), live, false},
      // A stored generation must be the live one, and must be there.
      {other_extra.text(), live, false},
      {live.text(), no_extra, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zevaved_platform::witness_matches(c.stored, c.live), c.matches) << c.stored << " vs " << c.live.text();
  // Two live readings stay equal only in all four fields.
  EXPECT_NE(live, no_extra);
}
