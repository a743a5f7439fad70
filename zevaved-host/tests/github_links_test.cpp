#include <gtest/gtest.h>

#include <string>

#include "zevaved_host/api_client.h"
#include "zevaved_host/github.h"

namespace github_links_test {

using namespace zevaved_host::github;

namespace {

const std::string kWeb = std::string(web_origin()) + "/";
const std::string kOnlyRepository = "Use the repository URL only, and enter its skill folder separately.";
const std::string kBadOwner = "Enter a valid GitHub owner and repository.";

// "owner/name" or "<code>: <message>".
std::string parsed(std::string_view text) {
  auto r = parse_repository(text);
  if (!r) return r.error().code + ": " + r.error().message;
  return r->owner + "/" + r->name;
}

// "owner/name|folder|ref" or "refused".
std::string link(std::string_view text) {
  auto r = parse_link(text);
  if (!r) {
    EXPECT_EQ(r.error(), unsupported_link());
    return "refused";
  }
  return r->owner + "/" + r->name + "|" + r->folder + "|" + r->ref;
}

}  // namespace

TEST(GitHubParseRepository, AcceptsOwnerSlashNameInItsForms) {
  struct Case { std::string text; std::string expect; };
  const Case cases[] = {
      {"owner/repo", "owner/repo"},
      {" owner/repo/ ", "owner/repo"},
      {kWeb + "owner/repo.git/", "owner/repo"},
      {kWeb + "o-1/r_2.x", "o-1/r_2.x"},
      {"owner/x.git", "owner/x"},
      {kWeb + "owner/repo/tree/main/skills", "invalid_input: " + kOnlyRepository},
      {"http://github.com/owner/repo",
       "invalid_input: Enter a repository URL such as " + std::string(web_origin()) + "/owner/repository."},
      {"owner/repo#readme", "invalid_input: " + kOnlyRepository},
      {"git@host:owner/repo", "invalid_input: " + kOnlyRepository},
      {"owner/repo?tab=1", "invalid_input: " + kOnlyRepository},
      {"owner", "invalid_input: " + kOnlyRepository},
      {"owner/.git", "invalid_input: " + kBadOwner},
      {"../repo", "invalid_input: " + kBadOwner},
      {"owner/" + std::string(101, 'r'), "invalid_input: " + kBadOwner},
      {"ow ner/repo", "invalid_input: " + kBadOwner},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.expect) << c.text;
  auto refused = parse_repository("owner");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_FALSE(refused.error().data);
}

TEST(GitHubParseLink, AcceptsExactlyTheFourKeys) {
  const std::string repo = "repository=" + kWeb + "owner/repo";
  struct Case { std::string text; std::string expect; };
  const Case cases[] = {
      {"zevaved://skill?v=1&" + repo + "&folder=skills%2Fpdf&ref=main", "owner/repo|skills/pdf|main"},
      {"zevaved://skill?ref=v1.0&folder=&" + repo + "&v=1", "owner/repo||v1.0"},
      {"zevaved://skill?v=1&" + repo + "&folder=a+b&ref=main", "refused"},  // a space is no name character
      {"zevaved://skill?v=1&" + repo + "&folder=x&ref=main&name=y", "refused"},
      {"zevaved://skill?v=1&v=1&" + repo + "&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=x", "refused"},
      {"zevaved://skill?v=2&" + repo + "&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + ".git&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "/&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=x&ref=feature/a", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=x&ref=main&", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=x%2&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=%FF&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "&folder=x&ref=main#top", "refused"},
      {"zevaved://skill?v=1&repository=" + kWeb + "own.er/repo&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&repository=https://example.com/owner/repo&folder=x&ref=main", "refused"},
      {"ZEVAVED://skill?v=1&" + repo + "&folder=x&ref=main", "refused"},
      {"zevaved://skill?v=1&" + repo + "&ref=main&folder=" + std::string(4096, 'a'), "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(link(c.text), c.expect) << c.text;
  EXPECT_EQ(unsupported_link().message,
            "This skill link isn't supported. Open its publisher's SKILL.md on zevaved.example and try again.");
  EXPECT_EQ(unsupported_link().code, "invalid_input");
}

TEST(GitHubNames, FolderRefAndUnsafeCharacterRules) {
  for (std::string_view ok : {"", "a/b-c/d_e.1", "skills"}) EXPECT_TRUE(valid_folder(ok)) << ok;
  for (std::string_view bad : {"a//b", "/a", "a/", "../a", "a/./b", "a b"}) EXPECT_FALSE(valid_folder(bad)) << bad;
  EXPECT_FALSE(valid_folder(std::string(1025, 'a')));
  for (std::string_view ok : {"release-1.2.0", "main", "0abc"}) EXPECT_TRUE(valid_ref(ok)) << ok;
  for (std::string_view bad : {"", "-x", "a..b", "feature/a", ".hidden"}) EXPECT_FALSE(valid_ref(bad)) << bad;
  EXPECT_TRUE(valid_ref(std::string(128, 'a')));
  EXPECT_FALSE(valid_ref(std::string(129, 'a')));

  EXPECT_FALSE(zevaved_host::has_unsafe_char("my-repo_2"));
  EXPECT_FALSE(zevaved_host::has_unsafe_char(""));
  for (std::string_view bad : {"my.repo", "a/b", "%"}) EXPECT_TRUE(zevaved_host::has_unsafe_char(bad)) << bad;

  EXPECT_TRUE(has_link_keys({"folder", "ref", "repository", "v"}));
  EXPECT_FALSE(has_link_keys({"folder", "name", "repository", "v"}));
}

TEST(GitHubNames, NonPortableNameNamesTheRule) {
  const auto error = non_portable_name("a/b.txt", zevaved_contracts::PathRefusal::TooLong);
  EXPECT_EQ(error.code, "invalid_input");
  EXPECT_EQ(error.message, "a/b.txt cannot be imported (TooLong)");
  EXPECT_EQ(zevaved_contracts::json::write(error.to_json()),
            R"x({"code":"invalid_input","data":{"reason":"non_portable_name"},)x"
            R"x("message":"a/b.txt cannot be imported (TooLong)","retryable":false,"source":"host"})x");
}

TEST(GitHubEncoding, SegmentsAndPaths) {
  EXPECT_EQ(encode_segment("a b/\xc3\xbc"), "a%20b%2F%C3%BC");
  EXPECT_EQ(encode_path("docs/a b/x.md"), "docs/a%20b/x.md");
  EXPECT_EQ(encode_path("a//b/"), "a//b/");
}

TEST(DecodeReply, StrictCheckBeforeTheReader) {
  using zevaved_host::http::decode_reply;
  auto duplicate = decode_reply(R"({"a":1,"a":2})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code(), "protocol_violation");
  EXPECT_FALSE(duplicate.error().message().starts_with("response shape: ")) << duplicate.error().message();
  auto trailing = decode_reply(R"({"a":1} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing data after JSON");
  auto ok = decode_reply(R"({"a":[1,true,null]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(zevaved_contracts::json::write(*ok), R"({"a":[1,true,null]})");
}

}  // namespace github_links_test
