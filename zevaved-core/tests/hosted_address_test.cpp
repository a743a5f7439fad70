// Which publication addresses the engine accepts: slugs in their form and a
// canonical address on the engine's own origin under a handle, ending with
// the publication's slug.
#include <gtest/gtest.h>

#include "zevaved_core/sync/hosted_operations.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
namespace hosted = sync::hosted;

const std::string kOrigin = "https://skills.example";

TEST(HostedAddress, SlugsAndCanonicalAddressesAreCheckedAgainstTheOrigin) {
  const std::string base = kOrigin + "/u/";
  // An address of exactly `bytes` bytes: the handle fills the room.
  const auto sized = [&](std::size_t bytes) {
    return base + std::string(bytes - base.size() - std::string("/skills/notes").size(), 'h') + "/skills/notes";
  };
  struct Case {
    std::string name;
    std::string address;  // the object as JSON text
    bool accepted;
  };
  const auto with_url = [](const std::string& url) {
    return R"({"slug":"notes","draftSlug":null,"canonicalUrl":)" + json::write(json::Value(url)) + "}";
  };
  const Case cases[] = {
      {"nothing set", R"({"slug":null,"draftSlug":null,"canonicalUrl":null})", true},
      {"members missing", R"({})", true},
      {"slugs without an address", R"({"slug":"notes","draftSlug":"my-notes-2","canonicalUrl":null})", true},
      {"an address under a handle", with_url(base + "owner/skills/notes"), true},
      {"an address of 2048 bytes", with_url(sized(2048)), true},
      {"an address of 2049 bytes", with_url(sized(2049)), false},
      {"another origin", with_url("https://elsewhere.example/u/owner/skills/notes"), false},
      {"an origin the engine's is a prefix of", with_url(kOrigin + ".evil/u/owner/skills/notes"), false},
      {"no handle", with_url(base + "/skills/notes"), false},
      {"a handle with a slash", with_url(base + "own/er/skills/notes"), false},
      {"another slug", with_url(base + "owner/skills/other"), false},
      {"an address without a slug", R"({"slug":null,"canonicalUrl":")" + base + R"(owner/skills/notes"})", false},
      {"an address that is no string", R"({"slug":"notes","canonicalUrl":7})", false},
      {"a slug with a capital", R"({"slug":"Notes"})", false},
      {"a slug that is no string", R"({"slug":7})", false},
      {"a draft slug with a doubled hyphen", R"({"draftSlug":"my--notes"})", false},
      {"a draft slug of 65 bytes", R"({"draftSlug":")" + std::string(65, 'a') + "\"}", false},
  };
  for (const auto& c : cases) {
    const auto value = json::parse(c.address);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(hosted::valid_address(kOrigin, *value), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace zevaved_core::testing
