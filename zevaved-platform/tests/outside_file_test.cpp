// Reading a file that the user or another program owns by its path: only a
// regular file within its limit is read; every other kind is refused as what
// it is, without blocking and without reading past the limit.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fixture.h"
#include "zevaved_platform/outside_file.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/ordinary_user.h"
#include "zevaved_testsupport/outside_kinds.h"

using namespace zvtest;
using zevaved_platform::FinalLink;
using zevaved_platform::OutsideReadError;
using zevaved_platform::read_outside_file;
using Refusal = OutsideReadError::Kind;
namespace ts = zevaved_testsupport;

namespace {

constexpr std::uint64_t kLimit = 4000;

std::string kind_name(Refusal kind) {
  switch (kind) {
    case Refusal::Missing: return "missing";
    case Refusal::Unreadable: return "unreadable";
    case Refusal::Special: return "special";
    case Refusal::TooLarge: return "too large";
  }
  return "?";
}

}  // namespace

// Each kind of the shared table, each read bounded: a reader that opened the
// pipe for reading would wait for a writer.
TEST(OutsideFile, EveryKindThatIsNoRegularFileWithinItsLimitIsRefusedAsWhatItIs) {
  TempDir t;
  const fs::path at = t / "settings.json";
  const std::string special = "a special file (a pipe, socket or device), not read";
  const std::string io = ::geteuid() == 0 ? "Input/output error" : "Permission denied";
  const std::map<std::string, std::pair<Refusal, std::string>> expected{
      {"a pipe", {Refusal::Special, special}},
      {"a link to /dev/zero", {Refusal::Special, special}},
      {"a folder", {Refusal::Unreadable, "Is a directory"}},
      {"a link to nothing", {Refusal::Missing, "No such file or directory"}},
      {"an unreadable file", {Refusal::Unreadable, io}},
      {"a file over the limit", {Refusal::TooLarge, "larger than 4 KB, not read"}},
  };
  // The whole file, and its head for a reader that never has enough.
  const std::function<std::expected<std::string, OutsideReadError>()> readers[] = {
      [&] { return read_outside_file(at, kLimit); },
      [&] { return zevaved_platform::read_outside_head(at, kLimit, [](std::string_view) { return false; }); },
  };
  for (const auto& reader : readers) {
    for (const ts::OutsideKind& kind : ts::outside_kinds(kLimit)) {
      SCOPED_TRACE(kind.name);
      kind.plant(at);
      auto read = ts::unless_held_by(at, reader);
      ASSERT_TRUE(read) << "the read blocked";
      ASSERT_FALSE(*read) << "read " << read->value().size() << " bytes";
      const auto& [want_kind, want_reason] = expected.at(kind.name);
      EXPECT_EQ(kind_name(read->error().kind), kind_name(want_kind));
      EXPECT_EQ(read->error().reason(), want_reason);
      EXPECT_EQ(read->error().text(at), at.string() + ": " + want_reason);
      ts::unplant(at);
    }
  }
}

// A head is read only until the reader has enough, however large the file;
// bytes past the limit before that are refused.
TEST(OutsideFile, AHeadIsReadUntilItSufficesWithinTheLimit) {
  TempDir t;
  write(t / "large", "---\nname: a\n---\n" + std::string(3 * kLimit, 'x'));
  struct stat status {};
  auto head = zevaved_platform::read_outside_head(
      t / "large", kLimit, [](std::string_view bytes) { return bytes.find("---\n", 4) != std::string_view::npos; },
      &status);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("---\nname: a\n---\n"));
  EXPECT_LE(head->size(), kLimit);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), 3 * kLimit + 16);
  auto endless = zevaved_platform::read_outside_head(t / "large", kLimit, [](std::string_view) { return false; });
  ASSERT_FALSE(endless);
  EXPECT_EQ(kind_name(endless.error().kind), "too large");
  write(t / "short", "abc");
  EXPECT_EQ(zevaved_platform::read_outside_head(t / "short", kLimit, [](std::string_view) { return false; }).value(),
            "abc");
}

TEST(OutsideFile, ARegularFileUpToItsLimitIsReadWholeThroughALinkUnlessLinksAreRefused) {
  TempDir t;
  write(t / "real.json", std::string(kLimit, 'x'));
  fs::create_symlink(t / "real.json", t / "link.json");
  EXPECT_EQ(read_outside_file(t / "real.json", kLimit).value(), std::string(kLimit, 'x'));
  EXPECT_EQ(read_outside_file(t / "link.json", kLimit).value(), std::string(kLimit, 'x'));
  auto refused = read_outside_file(t / "link.json", kLimit, FinalLink::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(kind_name(refused.error().kind), "unreadable");
  write(t / "empty", "");
  EXPECT_EQ(read_outside_file(t / "empty", 0).value(), "");
  auto missing = read_outside_file(t / "nothing/here", kLimit);
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind_name(missing.error().kind), "missing");
}

// Root reads a file whatever its mode says, so the mode is tried as an
// ordinary user.
TEST(OutsideFile, AFileItsModeKeepsFromTheReaderIsUnreadable) {
  TempDir t;
  write(t / "private.json", "{}");
  ASSERT_EQ(::chmod((t / "private.json").c_str(), 0), 0);
  const int status = ts::as_ordinary_user(t.path(), [&] {
    auto read = read_outside_file(t / "private.json", kLimit);
    if (read) return 1;
    if (read.error().kind != Refusal::Unreadable) return 2;
    return read.error().reason() == "Permission denied" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

TEST(OutsideFile, LimitsAreSaidInDecimalUnits) {
  EXPECT_EQ(zevaved_platform::size_text(2'000'000), "2 MB");
  EXPECT_EQ(zevaved_platform::size_text(64'000), "64 KB");
  EXPECT_EQ(zevaved_platform::size_text(4096), "4096 bytes");
  EXPECT_EQ(zevaved_platform::size_text(1), "1 byte");
}
