// The public catalogue client against the cloud stand-in: routes, caps,
// pauses and refusals; and release inspections on a clock the test moves.
#include <gtest/gtest.h>

#include <string>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/public_catalogue.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::public_catalogue {
namespace {

namespace json = zevaved_contracts::json;
using namespace std::chrono_literals;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::PublicFile;
using zevaved_testsupport::PublicRelease;
using zevaved_testsupport::Reply;

const std::string kPub = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
const std::string kRel = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";
const std::string kApi = "/api/native/v1";
const std::string kBase = "/public/skills/" + kPub + "/releases/" + kRel;

std::string id_of(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return text;
}

PublicRelease release_of(int files, std::string extra = "") {
  PublicRelease r;
  r.publication_id = kPub;
  r.release_id = kRel;
  r.extra = std::move(extra);
  r.files.push_back({"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs\n---\nBody\n", false, std::nullopt});
  for (int i = 1; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "docs/%03d.txt", i);
    r.files.push_back({name, "file " + std::to_string(i), false, std::nullopt});
  }
  return r;
}

std::string describe(const ReadError& e) {
  if (const auto* p = e.pause()) return "paused " + std::to_string(p->seconds) + (p->backoff ? " backoff" : "");
  if (std::holds_alternative<ReadError::Unavailable>(e.what)) return "unavailable";
  if (std::holds_alternative<ReadError::QuotaExceeded>(e.what)) return "quota";
  const auto& rpc = std::get<service::RpcError>(e.what);
  return rpc.code + " " + rpc.message;
}

template <class T>
std::string outcome(const Read<T>& r) {
  if (!r) return describe(r.error());
  if constexpr (std::is_same_v<T, Release>) return "ok " + r->record.find("releaseId")->as_string();
  else return "ok";
}

template <class T>
std::string outcome(const std::expected<T, service::RpcError>& r) {
  return r ? "ok" : r.error().code + " " + r.error().message;
}

class PublicCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    auto client = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(client) << client.error();
    api.emplace(std::move(*client));
  }
  void answer(const std::string& path, int status, std::string body, zevaved_testsupport::HeaderList headers = {},
              int count = 1, std::string type = "application/json") {
    standin->add_fault("GET", kApi + path, count, Fault::answer(Reply{status, std::move(type), std::move(headers), std::move(body)}));
  }
  std::size_t requests() const { return standin->requests().size(); }

  std::unique_ptr<CloudStandIn> standin;
  std::optional<http::ApiClient> api;
};

TEST_F(PublicCatalogue, ReadsFollowTheRoutesCapsAndPauseRules) {
  standin->publish(release_of(2));
  const std::string rel = CloudStandIn::release_json(release_of(2));
  const std::string pubPath = "/public/skills/" + kPub;
  std::string page25 = R"({"items":[)", page26, twice;
  for (int i = 0; i < 26; ++i) {
    PublicRelease r = release_of(1);
    r.publication_id = id_of(i + 1);
    (i < 25 ? page25 : page26) += (i ? "," : "") + CloudStandIn::release_json(r);
  }
  page26 = page25 + page26 + R"(],"nextCursor":null})";
  page25 += R"(],"nextCursor":")" + std::string(40, 'c') + R"("})";
  twice = R"({"items":[)" + rel + "," + rel + "]}";
  const std::string limited = R"({"error":{"code":"rate_limited","retryAfterSeconds":30,"retryable":true}})";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<std::string()> act;
    std::string expected;
  };
  auto current_read = [&] { return outcome(current(*api, kPub)); };
  auto page_read = [&] { return outcome(discover(*api, std::nullopt)); };
  const Case cases[] = {
      {"503 retry-after 0", [&] { answer(pubPath, 503, "{}", {{"Retry-After", "0"}}); }, current_read, "paused 1 backoff"},
      {"503 retry-after 900", [&] { answer(pubPath, 503, "{}", {{"Retry-After", " +900 "}}); }, current_read,
       "paused 300 backoff"},
      {"503 without retry-after", [&] { answer(pubPath, 503, "<html>", {}, 1, "text/html"); }, current_read,
       "paused 5 backoff"},
      {"429 not JSON", [&] { answer(pubPath, 429, "slow down", {}, 1, "text/plain"); }, current_read, "paused 60"},
      {"429 rate limited", [&] { answer(pubPath, 429, limited, {{"Retry-After", "30"}}); }, current_read, "paused 30"},
      {"429 header disagrees", [&] { answer(pubPath, 429, limited, {{"Retry-After", "31"}}); }, current_read,
       "protocol_violation rate limit"},
      {"429 without header", [&] { answer(pubPath, 429, limited); }, current_read, "protocol_violation rate limit"},
      {"429 quota", [&] { answer(pubPath, 429, R"({"error":{"code":"quota_exceeded","retryable":false}})"); },
       current_read, "quota"},
      {"429 retryable quota", [&] { answer(pubPath, 429, R"({"error":{"code":"quota_exceeded","retryable":true}})"); },
       current_read, "protocol_violation rate limit"},
      {"404", [&] { answer(pubPath, 404, R"({"error":{}})"); }, current_read, "unavailable"},
      {"418", [&] { answer(pubPath, 418, "{}"); }, current_read, "protocol_violation public read answered 418"},
      {"current", [] {}, current_read, "ok " + kRel},
      {"current of another publication", [&] { answer(pubPath, 200, rel); },
       [&] { return outcome(current(*api, id_of(9))); }, "unavailable"},
      {"answer over the cap", [&] { standin->add_fault("GET", kApi + kBase, 1, Fault::body_of_size(131'073)); },
       [&] { return outcome(release(*api, kPub, kRel)); }, "protocol_violation public response too large"},
      {"25 items", [&] { answer("/public/skills", 200, page25); }, page_read, "ok"},
      {"26 items", [&] { answer("/public/skills", 200, page26); }, page_read, "protocol_violation public response"},
      {"a repeated publicationId", [&] { answer("/public/skills", 200, twice); }, page_read,
       "protocol_violation public response"},
      {"a bad next cursor", [&] { answer("/public/skills", 200, R"({"items":[],"nextCursor":"short"})"); }, page_read,
       "protocol_violation public response"},
      {"a bad cursor asked for", [] {}, [&] { return outcome(discover(*api, "abc=")); }, "invalid_input cursor"},
      {"file 255", [] {}, [&] { return outcome(read(*api, kBase + "/files/255", {})); }, "unavailable"},
      {"file 256", [] {}, [&] { return outcome(read(*api, kBase + "/files/256", {})); },
       "invalid_input not a public route"},
      {"file 007", [] {}, [&] { return outcome(read(*api, kBase + "/files/007", {})); },
       "invalid_input not a public route"},
      {"file +7", [] {}, [&] { return outcome(read(*api, kBase + "/files/+7", {})); },
       "invalid_input not a public route"},
      {"a query on a publication", [] {}, [&] { return outcome(read(*api, pubPath, {{"limit", "1"}})); },
       "invalid_input not a public route"},
      {"an upper-case id", [] {}, [&] { return outcome(current(*api, "0A0A0A0A-0A0A-4A0A-8A0A-0A0A0A0A0A0A")); },
       "invalid_input not a public route"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(c.act(), c.expected) << c.name;
  }
  // Routes outside the table were never asked for; no request carried a token.
  for (const auto& r : standin->requests()) {
    EXPECT_FALSE(r.path.ends_with("/256") || r.path.ends_with("/007") || r.path.ends_with("+7")) << r.path;
    EXPECT_FALSE(r.header("Authorization")) << r.path;
  }
}

TEST_F(PublicCatalogue, DiscoverPagesAndTheAvailabilityCheckSeesAnyChange) {
  for (int i = 1; i <= 30; ++i) {
    PublicRelease r = release_of(1);
    r.publication_id = id_of(i);
    standin->publish(r);
  }
  auto first = discover(*api, std::nullopt);
  ASSERT_TRUE(first) << describe(first.error());
  EXPECT_EQ(first->find("items")->as_array().size(), 24u);
  ASSERT_TRUE(first->find("nextCursor")->is_string());
  auto second = discover(*api, first->find("nextCursor")->as_string());
  ASSERT_TRUE(second) << describe(second.error());
  EXPECT_EQ(second->find("items")->as_array().size(), 6u);
  EXPECT_TRUE(second->find("nextCursor")->is_null());
  EXPECT_EQ(standin->requests().back().query, "cursor=" + first->find("nextCursor")->as_string() + "&limit=24");

  standin->publish(release_of(3, R"("notes":"first")"));
  auto got = release(*api, kPub, kRel);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->record.find("notes"), nullptr);  // clients see the nine members only
  PublicRelease files = release_of(3);
  std::vector<zevaved_contracts::BundleFile> bundle_files;
  for (const auto& f : files.files) bundle_files.push_back({f.path, f.contents, f.executable});
  auto bundle = zevaved_contracts::Bundle::from_files(bundle_files);
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(validate_availability(*api, *got, *bundle));
  // The same members in another order are no change; another note is.
  answer(kBase, 200, R"({"notes":"first",)" + CloudStandIn::release_json(release_of(3)).substr(1));
  EXPECT_TRUE(validate_availability(*api, *got, *bundle));
  standin->publish(release_of(3, R"("notes":"second")"));
  EXPECT_EQ(outcome(validate_availability(*api, *got, *bundle)),
            "unavailable this public skill is no longer available");
  auto other = zevaved_contracts::Bundle::from_files({{"SKILL.md", "x", false}});
  EXPECT_EQ(outcome(validate_availability(*api, *got, *other)),
            "protocol_violation bundle");
}

// Inspections on a clock that moves only when the test says so.
class Inspecting : public PublicCatalogue {
 protected:
  Inspections table{[this] { return now; }};
  MonoClock::time_point now = MonoClock::time_point() + 1000h;

  json::Value advance_ok(const std::string& id) {
    auto status = table.advance(*api, id);
    EXPECT_TRUE(status) << status.error().code << " " << status.error().message;
    return status ? *status : json::Value();
  }
  static std::uint64_t number(const json::Value& status, std::string_view key) {
    const json::Value* v = status.find(key);
    return v && v->is_number() ? *v->as_number().as_u64() : 9999;
  }
  std::uint64_t delay_of(const std::string& id) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(*table.get(id)->retry_not_before - now).count());
  }
};

TEST_F(Inspecting, AHundredFilesTakeTwoCallsWithAMinuteBetween) {
  standin->publish(release_of(100));
  auto id = table.start(kPub, kRel);
  ASSERT_TRUE(id);
  EXPECT_EQ(requests(), 0u);

  const json::Value first = advance_ok(*id);
  EXPECT_EQ(requests(), 61u);
  EXPECT_EQ(number(first, "verifiedFiles"), 59u);
  EXPECT_EQ(number(first, "totalFiles"), 100u);
  EXPECT_FALSE(first.find("complete")->as_bool());
  const std::uint64_t ahead = number(first, "retryNotBefore") - zevaved_core::unix_seconds();
  EXPECT_GE(ahead, 60u);
  EXPECT_LE(ahead, 62u);

  now += 30s;
  EXPECT_EQ(number(advance_ok(*id), "verifiedFiles"), 59u);
  EXPECT_EQ(requests(), 61u);

  now += 30s;
  standin->clear_log();
  const json::Value done = advance_ok(*id);
  const auto log = standin->requests();
  ASSERT_EQ(log.size(), 43u);
  EXPECT_EQ(log.front().path, kApi + kBase);
  EXPECT_EQ(log[1].path, kApi + kBase + "/files/59");
  EXPECT_EQ(log.back().path, kApi + kBase);
  EXPECT_TRUE(done.find("complete")->as_bool());
  EXPECT_EQ(number(done, "verifiedFiles"), 100u);
  EXPECT_TRUE(done.find("retryNotBefore")->is_null());
  EXPECT_EQ(done.find("bundleHash")->as_string(), CloudStandIn::bundle_hash(release_of(100)));
  EXPECT_EQ(done.find("files")->as_array().size(), 100u);
  EXPECT_EQ(done.find("release")->find("releaseId")->as_string(), kRel);
  ASSERT_TRUE(table.get(*id)->finished());
  EXPECT_EQ(table.get(*id)->finished()->bundle.contents()[1], "file 1");
  // A finished inspection answers without asking again.
  EXPECT_EQ(advance_ok(*id), done);
  EXPECT_EQ(standin->requests().size(), 43u);
}

TEST_F(Inspecting, FilesAndReleasesThatFailTheirChecksEndTheInspection) {
  struct Case {
    std::string name;
    std::function<void(PublicRelease&)> change;
    std::string expected;
    std::size_t requests;
  };
  const Case cases[] = {
      {"missing padding", [](PublicRelease& r) { r.files[1].contents = "file 12"; r.files[1].data_base64 = "ZmlsZSAxMg"; },
       "invalid_bundle the exact public file bytes could not be verified", 4},
      {"a character outside the alphabet",
       [](PublicRelease& r) { r.files[1].data_base64 = "ZmlsZSAx-g=="; }, "invalid_bundle the exact public file bytes could not be verified", 4},
      {"other bytes", [](PublicRelease& r) { r.files[1].data_base64 = zevaved_core::sync::base64::encode("file 9"); },
       "invalid_bundle the exact public file bytes could not be verified", 4},
      {"a bad validation block", [](PublicRelease& r) { r.validation = R"({"status":"conforming","issues":[]})"; },
       "protocol_violation the service response could not be verified: validation", 2},
      {"a 257-file manifest",
       [](PublicRelease& r) {
         for (int i = 3; i < 257; ++i) r.files.push_back({"more/" + std::to_string(i), "x", false, std::nullopt});
       },
       "invalid_bundle a bundle has 1 to 256 files", 2},
      {"SKILL.md that is not UTF-8", [](PublicRelease& r) { r.files[0].contents = "\xff\xfe"; },
       "invalid_bundle SKILL.md must be UTF-8", 5},
  };
  for (const auto& c : cases) {
    PublicRelease r = release_of(3);
    c.change(r);
    standin->publish(r);
    standin->clear_log();
    auto id = table.start(kPub, kRel);
    ASSERT_TRUE(id);
    EXPECT_EQ(outcome(table.advance(*api, *id)), c.expected) << c.name;
    EXPECT_EQ(requests(), c.requests) << c.name;
    EXPECT_EQ(table.get(*id), nullptr) << c.name;
  }
}

TEST_F(Inspecting, AReleaseChangedMidwayIsNoLongerAvailable) {
  standin->publish(release_of(100));
  auto id = table.start(kPub, kRel);
  (void)advance_ok(*id);
  standin->publish(release_of(100, R"("notes":"changed")"));
  now += 61s;
  EXPECT_EQ(outcome(table.advance(*api, *id)), "unavailable this public skill is no longer available");
  EXPECT_EQ(table.get(*id), nullptr);
}

TEST_F(Inspecting, PausesBackOffAndEndAtTheirLimits) {
  standin->publish(release_of(3));
  const std::string path = kApi + kBase;
  auto id = table.start(kPub, kRel);
  standin->add_fault("GET", path, 6, Fault::answer(Reply{503, "application/json", {}, "{}"}));
  std::vector<std::uint64_t> delays;
  for (int i = 0; i < 6; ++i) {
    const json::Value status = advance_ok(*id);
    EXPECT_FALSE(status.find("retryNotBefore")->is_null());
    delays.push_back(delay_of(*id));
    now += std::chrono::seconds(delays.back());
  }
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{5, 10, 20, 40, 60, 60}));
  // The catalogue answers again: the inspection goes on to the end.
  EXPECT_TRUE(advance_ok(*id).find("complete")->as_bool());

  // The 17th pause.
  auto many = table.start(kPub, kRel);
  standin->add_fault("GET", path, 17,
                     Fault::answer(Reply{429, "application/json", {{"Retry-After", "1"}},
                                         R"({"error":{"code":"rate_limited","retryAfterSeconds":1,"retryable":true}})"}));
  for (int i = 0; i < 16; ++i) {
    (void)advance_ok(*many);
    now += 1s;
  }
  EXPECT_EQ(outcome(table.advance(*api, *many)),
            "unavailable this inspection paused too many times; start again later");
  EXPECT_EQ(table.get(*many), nullptr);

  // A pause that would outlive the inspection's 30 minutes.
  auto late = table.start(kPub, kRel);
  standin->add_fault("GET", path, 2,
                     Fault::answer(Reply{429, "application/json", {{"Retry-After", "1000"}},
                                         R"({"error":{"code":"rate_limited","retryAfterSeconds":1000,"retryable":true}})"}));
  (void)advance_ok(*late);
  now += 1000s;
  EXPECT_EQ(outcome(table.advance(*api, *late)), "review_stale this inspection expired; start a new one");
  EXPECT_EQ(table.get(*late), nullptr);
}

TEST_F(Inspecting, StartChecksIdsAndKeepsSixteen) {
  for (const std::string& bad : std::vector<std::string>{"0A0A0A0A-0A0A-4A0A-8A0A-0A0A0A0A0A0A", "0a0a0a0a-0a0a-6a0a-8a0a-0a0a0a0a0a0a",
                                kPub.substr(1)}) {
    auto refused = table.start(bad, kRel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "publicationId and releaseId are required");
  }
  EXPECT_EQ(table.size(), 0u);
  std::vector<std::string> ids;
  for (int i = 0; i < 17; ++i) {
    ids.push_back(*table.start(kPub, kRel));
    now += 1s;
  }
  EXPECT_EQ(table.size(), 16u);
  EXPECT_EQ(table.get(ids[0]), nullptr);
  EXPECT_NE(table.get(ids[1]), nullptr);

  // Expired: advance refuses, and the entry counts until the next start.
  now += 1800s;
  EXPECT_EQ(outcome(table.advance(*api, ids[5])), "review_stale this inspection expired; start a new one");
  EXPECT_EQ(table.size(), 16u);
  (void)table.start(kPub, kRel);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace zevaved_host::public_catalogue
