// Setup actions and update changes as texts and JSON.
#include <gtest/gtest.h>

#include "zevaved_contracts/json.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/updates/updates.h"

namespace zevaved_core {
namespace {

namespace json = zevaved_contracts::json;
using manage::setup::SetupAction;
namespace action = manage::setup::action;
using manage::updates::Change;

TEST(SetupActionText, DescriptionAndJsonOfEveryVariant) {
  struct Case {
    SetupAction action;
    const char* description;
    const char* json;
  } cases[] = {
      {{action::Directory{"/h/.agents/skills"}}, "Create folder: /h/.agents/skills",
       R"({"action":"directory","description":"Create folder: /h/.agents/skills","path":"/h/.agents/skills"})"},
      {{action::Link{"/h/.claude/skills", "/h/.agents/skills"}}, "Link /h/.claude/skills → /h/.agents/skills",
       R"({"action":"link","description":"Link /h/.claude/skills → /h/.agents/skills","link":"/h/.claude/skills",)"
       R"("target":"/h/.agents/skills"})"},
      {{action::Unlink{"/h/.codex/skills"}}, "Remove link only: /h/.codex/skills",
       R"({"action":"unlink","description":"Remove link only: /h/.codex/skills","link":"/h/.codex/skills"})"},
      {{action::Move{"/a/x", "/b/x"}}, "Move /a/x → /b/x",
       R"({"action":"move","description":"Move /a/x → /b/x","from":"/a/x","to":"/b/x"})"},
      {{action::Availability{"/x/y/my-skill", true, true}}, "Keep my-skill available to Claude and Codex",
       R"({"action":"availability","agents":{"claude":true,"codex":true},)"
       R"("description":"Keep my-skill available to Claude and Codex","folder":"/x/y/my-skill"})"},
      {{action::Availability{"/x/s", true, false}}, "Keep s available to Claude", nullptr},
      {{action::Availability{"/x/s", false, true}}, "Keep s available to Codex", nullptr},
      {{action::Availability{"/x/s", false, false}}, "Keep s available to no agent", nullptr},
      {{action::Availability{"/x/..", false, false}}, "Keep  available to no agent", nullptr},
      // A path that is not UTF-8: shown with U+FFFD, and JSON holds only the description.
      {{action::Move{"/a/\xff", "/b"}}, "Move /a/\xEF\xBF\xBD → /b",
       "{\"description\":\"Move /a/\xEF\xBF\xBD → /b\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.action.description(), c.description);
    if (c.json) {
      EXPECT_EQ(json::write(c.action.to_json()), c.json) << c.description;
    }
  }
}

TEST(UpdateChangeText, SummaryOrder) {
  struct Case {
    Change change;
    const char* summary;
  } cases[] = {
      {{"a", {}, {}, "l", std::nullopt, "b", true}, "Removed upstream"},
      {{"a", {}, {}, std::nullopt, "u", std::nullopt, true}, "New upstream file"},
      {{"a", "A", {}, "l", "u", {}, true}, "Both copies changed"},
      {{"a", {}, {}, "l", "u", {}, false}, "Updated upstream"},
      {{"a", "A", {}, "l", "u", {}, false}, "Renamed upstream"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.change.summary(), c.summary);
}

TEST(UpdateChangeText, JsonFormHoldsSizesAndDigestsNeverBytes) {
  const Change change{"Guide.md", "guide.md", std::nullopt, std::string(""), "hi", std::nullopt, false};
  EXPECT_EQ(json::write(change.to_json()),
            R"({"base":null,"basePath":null,"binary":false,"conflict":false,)"
            R"("local":{"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":0},)"
            R"("localPath":"guide.md","path":"Guide.md","summary":"Renamed upstream",)"
            R"("upstream":{"sha256":"8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4","size":2}})");

  // Any copy that is not UTF-8 makes the change binary; an empty file is text.
  const Change image{"i.png", std::nullopt, "I.png", "\x89PNG", "x", "x", true};
  const json::Value form = image.to_json();
  EXPECT_EQ(form.find("binary")->as_bool(), true);
  EXPECT_EQ(form.find("basePath")->as_string(), "I.png");
  EXPECT_EQ(json::write(*form.find("local")->find("size")), "4");
}

}  // namespace
}  // namespace zevaved_core
