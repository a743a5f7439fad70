#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "github_fixture.h"
#include "zevaved_host/shared.h"

namespace github_download_test {

using namespace std::chrono_literals;
using namespace zevaved_host::github;
using zevaved_host::testing::describe;
using zevaved_host::testing::GitHubTest;
using zevaved_testsupport::Fault;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::LoggedRequest;
using zevaved_testsupport::TreeListing;

namespace {

using File = GitHubEntry;

// The error's "<code>: <message>" and its reason, "|"-joined when it has one.
std::string outcome(const std::expected<Fetched, RpcError>& r) {
  if (r) return "ok " + std::to_string(r->files.size());
  std::string out = describe(r.error());
  if (const auto* reason = r.error().data ? r.error().data->find("reason") : nullptr) out += "|" + reason->as_string();
  return out;
}

std::vector<File> many(std::size_t count, std::string_view folder) {
  std::vector<File> files;
  for (std::size_t i = 0; i < count; ++i)
    files.push_back(File::file(std::string(folder) + "/f" + std::to_string(i) + ".md", "#" + std::to_string(i)));
  return files;
}

std::size_t count_with_path(const std::vector<LoggedRequest>& log, std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const LoggedRequest& r) { return r.path.find(part) != std::string::npos; }));
}

}  // namespace

TEST_F(GitHubTest, FetchesOneFolderAtOneCommit) {
  const std::string commit = github->commit("octo", "skills", "main",
                                            {File::file("README.md", "top"),
                                             File::file("pdf/SKILL.md", "---\nname: pdf\n---\n"),
                                             File::file("pdf/scripts/run.sh", "#!/bin/sh\n", true),
                                             File::file("pdf/.git/config", "x"),
                                             File::file("pdf/docs/.DS_Store", "x"),
                                             File::file("pdfx/other.md", "not in the folder")});
  const auto gh = client();
  auto fetched = gh.fetch_checked("octo", "skills", "pdf", "main", std::nullopt, true);
  ASSERT_TRUE(fetched) << outcome(fetched);
  EXPECT_EQ(fetched->commit, commit);
  const std::vector<FetchedFile> expected{{"SKILL.md", "---\nname: pdf\n---\n", false},
                                          {"scripts/run.sh", "#!/bin/sh\n", true}};
  EXPECT_EQ(fetched->files, expected);
  EXPECT_EQ(fetched->ignored, (std::vector<std::string>{".git/config", "docs/.DS_Store"}));

  const auto api = github->api_requests();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].path, "/repos/octo/skills/commits/main");
  EXPECT_EQ(api[1].path, "/repos/octo/skills/git/trees/" + commit);
  EXPECT_EQ(api[1].query, "recursive=1");
  const auto raw = github->raw_requests();
  ASSERT_EQ(raw.size(), 2u);
  // The file requests run side by side: compare them in path order.
  std::vector<std::string> raw_paths;
  for (const auto& r : raw) raw_paths.push_back(r.path);
  std::sort(raw_paths.begin(), raw_paths.end());
  EXPECT_EQ(raw_paths, (std::vector<std::string>{"/octo/skills/" + commit + "/pdf/SKILL.md",
                                                 "/octo/skills/" + commit + "/pdf/scripts/run.sh"}));
  for (const auto& r : raw) {
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(r.header("Accept"), "application/vnd.github.raw+json");
    EXPECT_EQ(r.header("User-Agent"), "zevaved/0.1.1");
  }

  // The whole repository, without the bundle rules: nothing is skipped.
  auto all = gh.fetch_checked("octo", "skills", "", "main", std::nullopt, false);
  ASSERT_TRUE(all) << outcome(all);
  EXPECT_EQ(all->files.size(), 6u);
  EXPECT_TRUE(all->ignored.empty());
}

TEST_F(GitHubTest, TokenGoesOnlyToTheApiOrigin) {
  github->add_repository("octo", "private", true);
  github->commit("octo", "private", "main", {File::file("s/SKILL.md", "x"), File::file("s/a b.md", "y")});
  github->add_token("tok", "octo");
  const auto gh = client();
  EXPECT_EQ(outcome(gh.fetch_checked("octo", "private", "s", "main", std::nullopt, false)),
            "not_found: " + std::string(text::NOT_FOUND));
  github->clear_log();
  auto fetched = gh.fetch_checked("octo", "private", "s", "main", "tok", false);
  ASSERT_TRUE(fetched) << outcome(fetched);
  EXPECT_EQ(fetched->files.size(), 2u);
  EXPECT_TRUE(github->raw_requests().empty());
  const auto api = github->api_requests();
  ASSERT_EQ(api.size(), 4u);
  // The two file requests run side by side, so either may come first.
  const auto spaced = std::find_if(api.begin(), api.end(),
                                   [](const auto& r) { return r.path == "/repos/octo/private/contents/s/a%20b.md"; });
  ASSERT_NE(spaced, api.end());
  EXPECT_EQ(spaced->query, "ref=" + fetched->commit);
  for (const auto& r : api) EXPECT_EQ(r.header("Authorization"), "Bearer tok") << r.path;
  EXPECT_EQ(spaced->header("Accept"), "application/vnd.github.raw+json");
}

TEST_F(GitHubTest, RefusalsOfTheListing) {
  const std::string big(20'000'000, 'b');
  struct Case {
    std::string what;
    std::vector<File> files;
    std::string folder;
    bool rules;
    std::string expect;
    TreeListing listing;
  };
  const std::string kTruncated = "invalid_input: " + std::string(text::TRUNCATED);
  const std::string kLink = "invalid_input: " + std::string(text::LINK) + "|link";
  std::vector<Case> cases = {
      {"listing without truncated", {File::file("s/a.md", "a")}, "s", true, kTruncated, TreeListing::WithoutFlag},
      {"truncated listing", {File::file("s/a.md", "a")}, "s", true, kTruncated, TreeListing::Truncated},
      {"symbolic link", {File::file("s/a.md", "a"), File::symlink("s/link", "../x")}, "s", true, kLink, TreeListing::Complete},
      {"submodule", {File::submodule("s/sub"), File::file("s/a.md", "a")}, "s", true, kLink, TreeListing::Complete},
      {"no files", {File::file("t/a.md", "a")}, "s", true, "not_found: That folder has no files at this commit.", TreeListing::Complete},
      {"1,001 files", many(1001, "s"), "s", false,
       "invalid_input: Choose a smaller skill folder (up to 1,000 files / 20 MB).|too_large", TreeListing::Complete},
      // With the bundle rules the bundle's own limits hold, from the listing.
      {"300 files with the rules", many(300, "s"), "s", true,
       "invalid_input: this folder cannot be imported: a bundle has 1 to 256 files|too_large", TreeListing::Complete},
      {"256 files with the rules", many(256, "s"), "s", true, "ok 256", TreeListing::Complete},
      {"listed sizes past the bundle's total with the rules",
       {{"s/a.bin", "x", "100644", "blob", "16000000"}, {"s/b.bin", "x", "100644", "blob", "777217"}}, "s", true,
       "invalid_input: this folder cannot be imported: bundle exceeds the total byte limit|too_large",
       TreeListing::Complete},
      {"listed sizes at the bundle's total with the rules",
       {{"s/a.bin", "x", "100644", "blob", "16000000"}, {"s/b.bin", "x", "100644", "blob", "777216"}}, "s", true, "ok 2",
       TreeListing::Complete},
      {"listed sizes past the bundle's total without the rules",
       {{"s/a.bin", "x", "100644", "blob", "16000000"}, {"s/b.bin", "x", "100644", "blob", "777217"}}, "s", false,
       "ok 2", TreeListing::Complete},
      {"listed size over 20 MB", {{"s/big.bin", "x", "100644", "blob", "20000001"}}, "s", true,
       "invalid_input: Files over 20 MB aren't supported. Choose a smaller skill folder.|too_large", TreeListing::Complete},
      {"listed size beyond 64 bits", {{"s/big.bin", "x", "100644", "blob", "99999999999999999999999"}}, "s", true,
       "invalid_input: Files over 20 MB aren't supported. Choose a smaller skill folder.|too_large", TreeListing::Complete},
      {"case-only duplicate", {File::file("s/Read.md", "a"), File::file("s/read.MD", "b")}, "s", true,
       "invalid_input: read.MD differs from another file only by case; it cannot be imported|non_portable_name", TreeListing::Complete},
      {"dot-dot part", {File::file("s/../x.md", "a")}, "s", true,
       "invalid_input: ../x.md is not a portable path.|non_portable_name", TreeListing::Complete},
      {"bundle rule", {File::file("s/node_modules/x.js", "a")}, "s", true,
       "invalid_input: node_modules/x.js cannot be imported (ExcludedDirectory)|non_portable_name", TreeListing::Complete},
      {"con.txt without the rules", {File::file("s/con.txt", "a")}, "s", false,
       "invalid_input: con.txt is not a portable file name|non_portable_name", TreeListing::Complete},
      {"a:b without the rules", {File::file("s/d/a:b", "a")}, "s", false,
       "invalid_input: d/a:b is not a portable file name|non_portable_name", TreeListing::Complete},
      {"name. without the rules", {File::file("s/name.", "a")}, "s", false,
       "invalid_input: name. is not a portable file name|non_portable_name", TreeListing::Complete},
      {"com0 without the rules", {File::file("s/com0", "a"), File::file("s/.hidden", "b")}, "s", false, "ok 2", TreeListing::Complete},
      {"two files of 20,000,000 bytes", {File::file("s/a.bin", big), File::file("s/b.bin", big)}, "s", false,
       "invalid_input: This skill exceeds the 20 MB import limit.|too_large", TreeListing::Complete},
  };
  const auto gh = client();
  int n = 0;
  for (const auto& c : cases) {
    const std::string repo = "r" + std::to_string(n++);
    github->commit("octo", repo, "main", c.files);
    github->set_listing(c.listing);
    github->clear_log();
    EXPECT_EQ(outcome(gh.fetch_checked("octo", repo, c.folder, "main", std::nullopt, c.rules)), c.expect) << c.what;
    const bool downloads = c.what == "two files of 20,000,000 bytes" || c.expect.starts_with("ok");
    EXPECT_EQ(github->raw_requests().size(), downloads ? c.files.size() : 0u) << c.what;
    // The commit and the listing, whatever came of them.
    EXPECT_EQ(github->api_requests().size(), 2u) << c.what;
  }
}

TEST_F(GitHubTest, CommitAnswersAndPassedThroughErrors) {
  github->commit("octo", "skills", "main", {File::file("s/a.md", "a")});
  const auto gh = client();
  const std::string path = "/repos/octo/skills/commits/main";
  github->add_fault(path, 1, Fault::answer({200, "application/json", {}, R"({"sha":"abc"})"}));
  EXPECT_EQ(outcome(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true)),
            "protocol_violation: GitHub returned no commit");
  github->add_fault(path, 1, Fault::answer({200, "application/json", {}, R"({"sha":7})"}));
  EXPECT_EQ(outcome(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true)),
            "protocol_violation: GitHub returned no commit");
  github->add_fault(path, 1, Fault::answer({200, "text/plain", {}, "sha"}));
  EXPECT_EQ(outcome(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true)),
            "protocol_violation: GitHub returned an unreadable response");
  github->add_fault(path, 1, Fault::answer({429, "application/json", {{"Retry-After", "9"}}, "{}"}));
  auto limited = gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, "rate_limited");
  EXPECT_TRUE(limited.error().retryable);
  EXPECT_EQ(outcome(gh.fetch_checked("octo", "skills", "s", "nope", std::nullopt, true)),
            "unavailable: GitHub request failed (HTTP 422); redirects are refused to protect credentials");
}

TEST_F(GitHubTest, AThousandFilesInBatchesOfSix) {
  // A folder this large is only fetched without the bundle rules.
  github->commit("octo", "big", "main", many(1000, "s"));
  const auto gh = client();
  auto fetched = gh.fetch_checked("octo", "big", "s", "main", std::nullopt, false);
  ASSERT_TRUE(fetched) << outcome(fetched);
  ASSERT_EQ(fetched->files.size(), 1000u);
  EXPECT_EQ(fetched->files[999].path, "f999.md");
  EXPECT_EQ(fetched->files[999].contents, "#999");
  EXPECT_LE(github->peak_file_requests(), 6);

  // Slow files show the batches: never more than six in flight.
  github->commit("octo", "slow", "main", many(13, "s"));
  github->set_file_delay(150ms);
  github->clear_log();
  ASSERT_TRUE(gh.fetch_checked("octo", "slow", "s", "main", std::nullopt, true));
  EXPECT_EQ(github->raw_requests().size(), 13u);
  EXPECT_LE(github->peak_file_requests(), 6);
  EXPECT_GE(github->peak_file_requests(), 2);
}

TEST_F(GitHubTest, CacheServesARepeatForFiveMinutes) {
  auto now = std::chrono::steady_clock::now();
  detail::set_cache_clock([&] { return now; });
  github->commit("octo", "skills", "main", {File::file("s/a.md", "one"), File::file("s/b.md", "two")});
  const auto gh = client();
  auto first = gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  ASSERT_TRUE(first) << outcome(first);

  // A repeat costs only the commit request.
  github->clear_log();
  now += 299s;
  auto repeat = gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  ASSERT_TRUE(repeat) << outcome(repeat);
  EXPECT_EQ(*repeat, *first);
  ASSERT_EQ(github->api_requests().size(), 1u);
  EXPECT_TRUE(github->raw_requests().empty());

  // Another rule set or token presence is another entry.
  github->clear_log();
  ASSERT_TRUE(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, false));
  EXPECT_EQ(github->raw_requests().size(), 2u);

  // A moved branch misses.
  github->commit("octo", "skills", "main", {File::file("s/a.md", "moved")});
  github->clear_log();
  auto moved = gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  ASSERT_TRUE(moved) << outcome(moved);
  EXPECT_NE(moved->commit, first->commit);
  EXPECT_EQ(moved->files.front().contents, "moved");
  EXPECT_EQ(count_with_path(github->api_requests(), "/git/trees/"), 1u);

  // An entry 300 seconds old misses.
  github->clear_log();
  now += 300s;
  ASSERT_TRUE(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true));
  EXPECT_EQ(count_with_path(github->api_requests(), "/git/trees/"), 1u);
  EXPECT_EQ(github->raw_requests().size(), 1u);

  // A failed download leaves the cache as it was.
  github->clear_log();
  github->add_fault("/repos/octo/skills/commits/main", 1, Fault::answer({500, "application/json", {}, "{}"}));
  EXPECT_FALSE(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true));
  ASSERT_TRUE(gh.fetch_checked("octo", "skills", "s", "main", std::nullopt, true));
  EXPECT_EQ(count_with_path(github->api_requests(), "/git/trees/"), 0u);
}

TEST_F(GitHubTest, StopRequestAndStalledDownloads) {
  github->commit("octo", "skills", "main", {File::file("s/a.md", "a")});
  zevaved_host::service::STOP_REQUESTED = true;
  auto stopped = client().fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  zevaved_host::service::STOP_REQUESTED = false;  // the flag is process-wide
  EXPECT_EQ(outcome(stopped), "busy: the host is stopping; try again");
  EXPECT_TRUE(github->raw_requests().empty());

  set_env("ZEVAVED_TEST_GITHUB_TIMEOUT_MS", "400");
  github->set_file_delay(5s);
  const auto started = std::chrono::steady_clock::now();
  auto stalled = client().fetch_checked("octo", "skills", "s", "main", std::nullopt, true);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().code, "transport_unavailable");
  EXPECT_TRUE(stalled.error().retryable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

}  // namespace github_download_test
