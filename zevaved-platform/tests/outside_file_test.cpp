// Reading a file that the user or another program owns by its path: only a
// regular file within its limit is read; every other kind is refused as what
// it is, without blocking and without reading past the limit.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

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

// A file of the program's own opened to append to or to lock, where the
// table's kinds were planted: none is waited on, none followed, and only a
// regular file (a large one too: a writer has no limit) is opened.
TEST(OutsideFile, AFileOpenedToWriteOrLockIsARegularFileOrRefusedAtOnce) {
  TempDir t;
  const fs::path at = t / "host.log";
  const std::string link = "a symbolic link, not followed";
  const std::string unreadable = ::geteuid() == 0 ? link : "Permission denied";
  struct Use {
    int flags;
    std::string special;
  };
  const Use uses[] = {{O_WRONLY | O_APPEND | O_CREAT, "a special file (a pipe, socket or device), not written"},
                      {O_RDWR | O_CREAT, "a special file (a pipe, socket or device), not opened"}};
  for (const Use& use : uses) {
    const std::map<std::string, std::optional<std::string>> expected{
        {"a pipe", use.special},
        {"a link to /dev/zero", link},
        {"a folder", "Is a directory"},
        {"a link to nothing", link},
        {"an unreadable file", unreadable},
        {"a file over the limit", std::nullopt},
    };
    for (const ts::OutsideKind& kind : ts::outside_kinds(kLimit)) {
      SCOPED_TRACE(kind.name + " " + std::to_string(use.flags));
      kind.plant(at);
      auto opened = ts::unless_held_by(at, [&] { return zevaved_platform::open_outside_file(at, use.flags); });
      ASSERT_TRUE(opened) << "the open blocked";
      const auto& want = expected.at(kind.name);
      if (want) {
        ASSERT_FALSE(*opened);
        EXPECT_EQ(opened->error().reason(), *want);
      } else {
        ASSERT_TRUE(*opened) << opened->error().reason();
        EXPECT_EQ(::fcntl(opened->value(), F_GETFL) & O_NONBLOCK, 0);
        ::close(opened->value());
      }
      ts::unplant(at);
    }
  }
  auto made = zevaved_platform::open_outside_file(at, O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_TRUE(made);
  EXPECT_EQ(::write(*made, "one\n", 4), 4);
  ::close(*made);
  EXPECT_EQ(ts::read_file(at), "one\n");
}

// A log is read from its end: what came after the offset, within the limit,
// the latest bytes kept; every kind that is no regular file is refused or
// passed over at once.
TEST(OutsideFile, TheEndOfAFileIsReadWithinItsLimitFromTheOffset) {
  TempDir t;
  const fs::path at = t / "host.log";
  write(at, "old line\n" + std::string(2 * kLimit, 'x') + "last line\n");
  const std::uint64_t size = 9 + 2 * kLimit + 10;
  auto tail = zevaved_platform::read_outside_tail(at, 9, kLimit);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), kLimit);
  EXPECT_TRUE(tail->ends_with("xxlast line\n"));
  EXPECT_EQ(zevaved_platform::read_outside_tail(at, size - 10, kLimit).value(), "last line\n");
  EXPECT_EQ(zevaved_platform::read_outside_tail(at, size, kLimit).value(), "");
  EXPECT_EQ(zevaved_platform::read_outside_tail(at, size + 5, kLimit).value(), "");
  ts::unplant(at);
  for (const ts::OutsideKind& kind : ts::outside_kinds(kLimit)) {
    SCOPED_TRACE(kind.name);
    kind.plant(at);
    auto read = ts::unless_held_by(at, [&] { return zevaved_platform::read_outside_tail(at, 0, kLimit); });
    ASSERT_TRUE(read) << "the read blocked";
    switch (kind.outcome) {
      case ts::OutsideOutcome::Special:
        ASSERT_FALSE(*read);
        EXPECT_EQ(kind_name(read->error().kind), "special");
        break;
      case ts::OutsideOutcome::TooLarge:
        ASSERT_TRUE(*read);
        EXPECT_EQ(read->value().size(), kLimit);
        break;
      case ts::OutsideOutcome::Silent:
        EXPECT_TRUE(!*read || read->value().empty());
        break;
    }
    ts::unplant(at);
  }
}
