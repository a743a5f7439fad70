#include <cerrno>

#include <gtest/gtest.h>

#include "zevaved_core/error.h"

using zevaved_core::Error;
using zevaved_core::ErrorKind;
using zevaved_core::Reason;

TEST(EngineError, EveryKindHasItsTextFormAndCode) {
  struct Case { Error error; ErrorKind kind; const char* text; const char* code; };
  const Case cases[] = {
      {Error::invalid_input("bad"), ErrorKind::InvalidInput, "invalid input: bad", "invalid_input"},
      {Error::invalid_input("bad", Reason::GitCheckout), ErrorKind::InvalidInput, "invalid input: bad", "invalid_input"},
      {Error::review_stale("m"), ErrorKind::ReviewStale, "review is stale: m", "review_stale"},
      {Error::name_taken("m"), ErrorKind::NameTaken, "name taken: m", "name_taken"},
      {Error::recovery_required("m"), ErrorKind::RecoveryRequired, "recovery required: m", "recovery_required"},
      {Error::busy("m"), ErrorKind::Busy, "busy: m", "busy"},
      {Error::unsupported("m"), ErrorKind::Unsupported, "unsupported: m", "unsupported"},
      {Error::incompatible_state("m"), ErrorKind::IncompatibleState, "incompatible state: m", "incompatible_state"},
      {Error::sign_in_required("m"), ErrorKind::SignInRequired, "sign-in required: m", "sign_in_required"},
      {Error::internal("m"), ErrorKind::Internal, "internal error: m", "internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.code(), c.code) << c.text;
  }
}

TEST(EngineError, OnlyTheReasonFormExposesAReasonCode) {
  const Reason reasons[] = {Reason::MissingSkillMd, Reason::NonPortableName, Reason::GitCheckout,
                            Reason::UnsupportedEntry, Reason::TooLarge, Reason::Link,
                            Reason::InvalidFrontMatter, Reason::FileFolderSwap, Reason::Managed,
                            Reason::Unwritable, Reason::UnwritableFile, Reason::DiskFull};
  const char* codes[] = {"missing_skill_md", "non_portable_name", "git_checkout", "unsupported_entry", "too_large",
                         "link", "invalid_front_matter", "file_folder_swap", "managed", "unwritable",
                         "unwritable_file", "disk_full"};
  for (int i = 0; i < 12; ++i) {
    auto e = Error::invalid_input("no SKILL.md", reasons[i]);
    EXPECT_EQ(e.reason(), reasons[i]);
    EXPECT_EQ(e.reason_code(), codes[i]);
    EXPECT_EQ(e.text(), "invalid input: no SKILL.md");  // the reason never shows in the text
  }
  EXPECT_FALSE(Error::invalid_input("x").reason_code().has_value());
  EXPECT_FALSE(Error::busy("x").reason().has_value());
  EXPECT_NE(Error::invalid_input("x"), Error::invalid_input("x", Reason::GitCheckout));
}

TEST(EngineError, EmptyMessageStillShowsKindColonAndSpace) {
  EXPECT_EQ(Error::busy("").text(), "busy: ");
  EXPECT_EQ(Error::internal("").text(), "internal error: ");
}

TEST(EngineError, PlatformErrorsConvertByKindKeepingTheirWholeText) {
  using P = zevaved_platform::Error;
  using zevaved_contracts::AdmissionError;
  struct Case { P platform; ErrorKind kind; const char* text; };
  const Case cases[] = {
      {P::io("open", "a/b", ENOENT), ErrorKind::Internal,
       "internal error: open a/b: No such file or directory (os error 2)"},
      {P::io("remove", "x", EBUSY), ErrorKind::Busy, "busy: remove x is in use: Device or resource busy (os error 16)"},
      {P::unsafe("a is a link"), ErrorKind::InvalidInput, "invalid input: unsafe filesystem state: a is a link"},
      {P::unsupported("big exceeds its size limit"), ErrorKind::Unsupported,
       "unsupported: big exceeds its size limit"},
      {P::cross_volume("/a -> /b"), ErrorKind::Internal, "internal error: /a -> /b are on different volumes"},
      {P::admission(AdmissionError(AdmissionError::Kind::MissingSkillMd)), ErrorKind::InvalidInput,
       "invalid input: a bundle must contain a root SKILL.md"},
  };
  for (const auto& c : cases) {
    Error e = c.platform;
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.text(), c.text);
    EXPECT_FALSE(e.reason().has_value());
  }
}

// A full disk or quota keeps its kind and text through every conversion but
// carries the reason disk_full, also where a refused call would otherwise be
// the input's fault; any other failed call carries none.
TEST(EngineError, AFullDiskIsNamedThroughEveryConversion) {
  using P = zevaved_platform::Error;
  struct Case {
    Error error;
    const char* text;
    std::optional<Reason> reason;
  };
  const Case cases[] = {
      {P::io("write", "a", ENOSPC), "internal error: write a: No space left on device (os error 28)", Reason::DiskFull},
      {P::io("flush", "a", EDQUOT), "internal error: flush a: Disk quota exceeded (os error 122)", Reason::DiskFull},
      {Error::from_input(P::io("create", "a", ENOSPC), "x"),
       "internal error: x: create a: No space left on device (os error 28)", Reason::DiskFull},
      {Error::system_call("a: No space left on device", ENOSPC), "internal error: a: No space left on device",
       Reason::DiskFull},
      {Error::system_call("a: Input/output error", EIO), "internal error: a: Input/output error", std::nullopt},
      {P::io("write", "a", EIO), "internal error: write a: Input/output error (os error 5)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), ErrorKind::Internal) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.reason(), c.reason) << c.text;
    EXPECT_EQ(c.error.with_message("more").reason(), c.reason) << c.text;
  }
}
