// Where a skill's updates come from: the resolution rules over listed skill
// records, and the stored GitHub wait time that update checks honour.
#include <variant>

#include "shared_helpers.h"
#include "test_support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/updates.h"

namespace zevaved_host::testing::upstream_test {
namespace {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using zevaved_core::manage::Skill;
using namespace zevaved_host::service;

using shared_helpers::parse;

Skill skill_with(std::optional<std::string> source) {
  Skill s;
  s.id = "local-1";
  s.localId = "local-1";
  s.name = "pdf";
  s.managed = "none";
  if (source) s.source = parse(*source);
  return s;
}

Skill plugin_copy(const fs::path& folder, std::string availability) {
  Skill s;
  s.id = "path:" + folder.string();
  s.folder = folder;
  s.managed = "plugin";
  s.plugin = parse(R"({"agent":"claude","id":"docs@market"})");
  s.availability = std::move(availability);
  return s;
}

// What an outcome looks like in one line: the GitHub triple with its
// selector and replace flag, the local source description, or the error.
std::string describe(const std::expected<Upstream, RpcError>& outcome) {
  if (!outcome) {
    std::string out = outcome.error().code + " " + outcome.error().message;
    if (outcome.error().data) out += " " + json::write(json::canonical(*outcome.error().data));
    return out;
  }
  if (const auto* github = std::get_if<GitHubUpstream>(&*outcome))
    return "github " + github->repository + "|" + github->folder + "|" + github->ref + "|" +
           (github->selector ? json::write(*github->selector) : "-") + "|" + (github->replace ? "replace" : "keep");
  const auto& local = std::get<PreparedUpstream>(*outcome);
  return "local " + json::write(local.source) + " " + (local.record ? json::write(*local.record) : "-") + " " +
         std::to_string(local.files.size());
}

class Upstreams : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    folder = root / "upstream";
    fs::create_directories(folder);
    write_file(folder / "SKILL.md", "---\nname: pdf\ndescription: d\n---\n");
    write_file(folder / "run.sh", "#!/bin/sh\n");
  }
  fs::path folder;
};

TEST_F(Upstreams, TheFirstMatchingRuleDecides) {
  const std::string dir = folder.string();
  const std::string github = R"({"kind":"github","repository":"https://github.com/o/r","folder":"/skills/pdf/","ref":"v1"})";
  struct Case {
    std::optional<std::string> recorded;
    std::optional<std::string> given;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A given repository beats a given path, and the recorded source.
      {github, R"({"repository":"o/r2","path":")" + dir + R"("})", "github o/r2||HEAD|-|replace"},
      {std::nullopt, R"({"repository":"o/r","folder":"/skills/pdf/","ref":"v1.2"})",
       "github o/r|skills/pdf|v1.2|-|replace"},
      // A repository that is not a string gives way to the path.
      {github, R"({"repository":7,"path":")" + dir + R"("})",
       R"(local {"kind":"folder","path":")" + dir + R"("} {"replace":{"source":")" + dir + R"("}} 2)"},
      {github, R"({"path":"relative/dir"})",
       R"(not_found relative/dir is not a folder {"sourceKind":"folder"})"},
      // A given source of another shape counts as none.
      {github, R"("o/r")", "github https://github.com/o/r|skills/pdf|v1|-|keep"},
      {github, R"({"folder":"x"})", "github https://github.com/o/r|skills/pdf|v1|-|keep"},
      {R"({"kind":"folder","source":")" + dir + R"("})", std::nullopt,
       R"(local {"kind":"folder","path":")" + dir + R"("} - 2)"},
      {R"({"kind":"folder","source":"relative"})", std::nullopt,
       "untracked This skill has no tracked upstream. Enter its source in Review Upstream Changes."},
      {R"({"kind":"duplicate","personalCopy":"true","of":{"kind":"github","repository":"o/r","commit":"c1"}})",
       std::nullopt, R"(github o/r||HEAD|{"kind":"github","repository":"o/r","commit":"c1"}|keep)"},
      {R"({"kind":"duplicate","of":{"kind":"hosted"}})", std::nullopt,
       "untracked This skill has no tracked upstream. Enter its source in Review Upstream Changes."},
      {R"({"kind":"group","groupId":"g"})", std::nullopt,
       "untracked This skill has no tracked upstream. Enter its source in Review Upstream Changes."},
      {R"({"kind":"hosted","publicationId":"p"})", std::nullopt,
       "untracked This skill has no tracked upstream. Enter its source in Review Upstream Changes."},
      {std::nullopt, std::nullopt,
       "untracked This skill has no tracked upstream. Enter its source in Review Upstream Changes."},
      {std::nullopt, R"({"path":")" + dir + R"("})",
       R"(local {"kind":"folder","path":")" + dir + R"("} {"replace":{"source":")" + dir + R"("}} 2)"},
  };
  for (const auto& c : cases) {
    const Skill skill = skill_with(c.recorded);
    const std::optional<json::Value> given = c.given ? std::optional(parse(*c.given)) : std::nullopt;
    EXPECT_EQ(describe(review_upstream(skill, {skill}, given ? &*given : nullptr)), c.expected)
        << c.recorded.value_or("-") << " / " << c.given.value_or("-");
  }
}

TEST_F(Upstreams, APluginPersonalCopyReadsTheOneEnabledInstalledCopy) {
  const fs::path a = root / "cache/docs/1.0/skills/pdf";
  const fs::path b = root / "cache/docs/2.0/skills/pdf";
  fs::create_directories(a);
  fs::create_directories(b);
  write_file(a / "SKILL.md", "---\nname: pdf\n---\nA\n");
  write_file(b / "SKILL.md", "---\nname: pdf\n---\nB\n");
  const Skill copy = skill_with(
      R"({"kind":"duplicate","personalCopy":"true","of":{"kind":"plugin","agent":"claude","selector":"docs@market","folder":"pdf"}})");
  const std::string several = "invalid_input " + std::string(SEVERAL_PLUGIN_COPIES_TEXT);
  auto used = [&](const fs::path& p) {
    return R"(local {"folder":"pdf","kind":"plugin","path":")" + p.string() + R"(","selector":"docs@market"} - 1)";
  };
  struct Case {
    std::string a_availability;
    std::string b_availability;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"enabledPlugin", "enabledPlugin", several},
      {"enabledPlugin", "disabledPlugin", used(a)},
      {"unknown", "configuredPlugin", used(b)},
      {"unknown", "unknown", several},
  };
  for (const auto& c : cases) {
    const std::vector<Skill> listed = {copy, plugin_copy(a, c.a_availability), plugin_copy(b, c.b_availability)};
    EXPECT_EQ(describe(review_upstream(copy, listed, nullptr)), c.expected) << c.a_availability << " " << c.b_availability;
  }
  EXPECT_EQ(describe(review_upstream(copy, {copy, plugin_copy(b, "unknown")}, nullptr)), used(b));
  // Another plugin's skill of the same folder name is not a copy.
  Skill other = plugin_copy(a, "enabledPlugin");
  other.plugin = parse(R"({"agent":"claude","id":"other@market"})");
  EXPECT_EQ(describe(review_upstream(copy, {copy, other}, nullptr)),
            "not_found " + std::string(PLUGIN_NOT_INSTALLED_TEXT) + R"( {"sourceKind":"plugin"})");
}

TEST(RetryTime, AStoredWaitCountsOnlyAsAnIntegerWithinAnHour) {
  const std::int64_t now = 1'000'000;
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"1000600", 1'000'600},
      {"999000", 999'000},  // past: the caller sees it has no effect
      {"1003600", 1'003'600},
      // Written before the clock was set back: it would stop checks for as long.
      {"1003601", std::nullopt},
      {"1000600.0", std::nullopt},
      {"\"1000600\"", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-5", -5},
  };
  for (const auto& c : cases) {
    const std::optional<json::Value> stored = c.stored ? std::optional(parse(*c.stored)) : std::nullopt;
    EXPECT_EQ(usable_retry_time(stored, now), c.expected) << c.stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace zevaved_host::testing::upstream_test
