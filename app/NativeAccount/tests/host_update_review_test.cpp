// One skill's update against a scripted host: the review's params, each
// side read from its own tree and verified, the exact choices an apply sends,
// the local refusal near expiry, and merged texts carried between reviews.
#include <QByteArray>
#include <QTest>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"
#include "scripted_host.h"

using ruroz::AccountFailure;
using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::FileChange;
using ruroz::HostLibrary;
using ruroz::HostUpdateReview;
using ruroz::JSONValue;
using ruroz::MergedFiles;
using ruroz::UpdateReviewExpired;
using scripted_host::ScriptedHost;
using Source = HostLibrary::UpdateSource;

using account_helpers::json;
using account_helpers::kMark;

namespace {

std::string base64(const std::string& bytes) {
  return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// {"size", "sha256"} of the bytes, as the host announces a side.
JSONValue announced(const std::string& bytes) {
  return JSONValue::object({{"size", std::int64_t(bytes.size())}, {"sha256", HostLibrary::digest(bytes)}});
}

std::string describeFailure(const AppFailure& failure) {
  if (const auto* e = std::get_if<EngineError>(&failure)) return "engine " + e->code() + " " + e->message();
  if (const auto* a = std::get_if<AccountFailure>(&failure)) return "account " + std::to_string(int(*a));
  return "other";
}

// A host whose update review holds `changes` and whose review.read serves
// the files of `trees` (by request path) whole, as Base64.
struct UpdateHost {
  JSONValue::Array changes;
  std::map<std::string, std::string> trees;
  JSONValue review = json(R"({"kind": "update", "reviewToken": "t1", "expiresAt": 4000000000})");
  ScriptedHost host{[this](const std::string& method, const JSONValue& params) -> JSONValue {
    if (method == "review.update") {
      auto members = *review.asObject();
      members["changes"] = JSONValue(changes);
      return JSONValue::object({{"result", JSONValue(std::move(members))}});
    }
    if (method != "review.read") return JSONValue();
    const auto found = trees.find(params["path"].string().value_or(""));
    if (found == trees.end()) return scripted_host::errorReply("invalid_input", "no such file in the review");
    return JSONValue::object(
        {{"result", JSONValue::object({{"base64", base64(found->second)}, {"complete", true}})}});
  }};

  std::vector<std::string> readPaths() {
    std::vector<std::string> out;
    for (const auto& [method, params] : host.requests())
      if (method == "review.read") out.push_back(params["path"].string().value_or(""));
    return out;
  }
};

HostUpdateReview handMadeUpdate(std::vector<FileChange> changes, std::int64_t expiresAt = 4000000000) {
  HostUpdateReview out;
  out.review.kind = "update";
  out.review.token = "t1";
  out.review.expiresAt = expiresAt;
  out.update = ruroz::UpdateReview::presenting(std::move(changes), true);
  return out;
}

}  // namespace

class HostUpdateReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void reviewParams() {
    const struct {
      std::optional<Source> source;
      const char* params;
    } cases[] = {
        {std::nullopt, R"({"id": "s1"})"},
        {Source::github("octo/skills", "", ""), R"({"id": "s1", "source": {"repository": "octo/skills"}})"},
        {Source::github("octo/skills", "pdf", "v2"),
         R"({"id": "s1", "source": {"repository": "octo/skills", "folder": "pdf", "ref": "v2"}})"},
        {Source::folder("/srv/up/pdf"), R"({"id": "s1", "source": {"path": "/srv/up/pdf"}})"},
    };
    for (const auto& c : cases) {
      UpdateHost host;
      HostLibrary library(host.host.client());
      const auto review = library.reviewUpdate({.id = "s1"}, c.source);
      QVERIFY(review);
      QCOMPARE(host.host.requests(), (std::vector<std::pair<std::string, JSONValue>>{{"review.update", json(c.params)}}));
      QCOMPARE(review->review.token, std::string("t1"));
      QVERIFY(review->update.changes.empty() && !review->update.hasBaseline && !review->personalCopy);
      QVERIFY(!review->upstreamCommit);
    }

    UpdateHost host;
    host.review = json(
        R"({"kind": "update", "reviewToken": "t1", "expiresAt": 4000000000, "personalCopy": true,
            "upstreamCommit": "abc123", "hasBaseline": true, "changes": "none"})");
    const auto review = HostLibrary(host.host.client()).reviewUpdate({.id = "s1"}, std::nullopt);
    QVERIFY(review);
    QVERIFY(review->personalCopy && review->update.hasBaseline);
    QCOMPARE(review->upstreamCommit, std::optional<std::string>("abc123"));
  }

  void sidesReadFromTheirTrees() {
    const std::string local = "# Guide\nmine\n", upstream = "# Guide\ntheirs\n", base = "# Guide\n";
    const std::string binary = std::string("\x89PNG\0\xff", 6);
    UpdateHost host;
    host.review = json(R"({"kind": "update", "reviewToken": "t1", "expiresAt": 4000000000, "hasBaseline": true})");
    host.changes = {
        JSONValue::object({{"path", "docs/guide.md"},
                           {"localPath", "Docs/Guide.md"},
                           {"basePath", "old/guide.md"},
                           {"local", announced(local)},
                           {"upstream", announced(upstream)},
                           {"base", announced(base)},
                           {"conflict", true},
                           {"binary", false}}),
        JSONValue::object({{"path", "logo.png"}, {"local", nullptr}, {"upstream", announced(binary)},
                           {"base", nullptr}, {"binary", true}}),
        JSONValue::object({{"path", "gone.md"}, {"localPath", 4}, {"local", announced("")}, {"upstream", nullptr}}),
    };
    host.trees = {{"local/Docs/Guide.md", local}, {"upstream/docs/guide.md", upstream}, {"base/old/guide.md", base},
                  {"upstream/logo.png", binary},  {"local/gone.md", ""}};
    const auto review = HostLibrary(host.host.client()).reviewUpdate({.id = "s1"}, std::nullopt);
    QVERIFY2(review, review ? "" : describeFailure(review.error()).c_str());

    QCOMPARE(host.readPaths(), (std::vector<std::string>{"local/Docs/Guide.md", "upstream/docs/guide.md",
                                                         "base/old/guide.md", "upstream/logo.png", "local/gone.md"}));
    QCOMPARE(review->update.changes, (std::vector<FileChange>{{"docs/guide.md", local, upstream, true, base},
                                                               {"logo.png", std::nullopt, binary, false, std::nullopt},
                                                               {"gone.md", "", std::nullopt, false, std::nullopt}}));
    QVERIFY(review->update.hasBaseline);
    QCOMPARE(review->update.upstream.size(), std::size_t(2));
    QCOMPARE(review->update.local.at("gone.md"), std::string());
    QCOMPARE(review->binary, std::set<std::string>{"logo.png"});
    using Sides = HostUpdateReview::Sides;
    QCOMPARE(review->sides, (std::map<std::string, Sides>{
                                {"docs/guide.md", {HostLibrary::digest(local), HostLibrary::digest(upstream)}},
                                {"logo.png", {std::nullopt, HostLibrary::digest(binary)}},
                                {"gone.md", {HostLibrary::digest(""), std::nullopt}}}));
  }

  void unverifiableSidesFailTheReview() {
    const std::string bytes = "0123456789";
    std::string offByOne = HostLibrary::digest(bytes);
    offByOne[10] = offByOne[10] == '0' ? '1' : '0';
    const auto change = [&](JSONValue path, JSONValue upstream) {
      return JSONValue::object({{"path", std::move(path)}, {"local", nullptr}, {"upstream", std::move(upstream)}});
    };
    const auto side = [](JSONValue size, JSONValue sha256) {
      return JSONValue::object({{"size", std::move(size)}, {"sha256", std::move(sha256)}});
    };
    const auto sha = HostLibrary::digest(bytes);
    const auto invalid = describeFailure(AccountFailure::invalidResponse);
    const struct {
      const char* name;
      JSONValue change;
      std::string expected;
    } cases[] = {
        {"path not text", change(7, announced(bytes)), invalid},
        {"size as text", change("a.md", side("10", sha)), invalid},
        {"fractional size", change("a.md", side(10.5, sha)), invalid},
        {"negative size", change("a.md", side(-1, sha)), invalid},
        {"no digest", change("a.md", JSONValue::object({{"size", 10}})), invalid},
        {"digest off by one digit", change("a.md", side(10, offByOne)), invalid},
        {"one byte short", change("a.md", side(11, HostLibrary::digest(bytes + "!"))), invalid},
        {"side the review lacks", change("b.md", announced(bytes)),
         "engine invalid_input no such file in the review"},
    };
    for (const auto& c : cases) {
      UpdateHost host;
      host.changes = {change("first.md", announced("fine")), c.change};
      host.trees = {{"upstream/first.md", "fine"}, {"upstream/a.md", bytes}};
      const auto review = HostLibrary(host.host.client()).reviewUpdate({.id = "s1"}, std::nullopt);
      QVERIFY2(!review, c.name);
      QCOMPARE(describeFailure(review.error()), c.expected);
    }
  }

  void applySendsExactlyTheChoices() {
    ScriptedHost host;
    host.results["operation.apply"] = json(R"({"id": "s1", "applied": ["a.md", 3, "plain.md"]})");
    HostLibrary library(host.client());
    const auto review = handMadeUpdate({
        {"bom.md", kMark + "mine", kMark + "theirs", true, std::nullopt},
        {"new.md", std::nullopt, kMark + "theirs", true, std::nullopt},
        {"plain.md", "mine", "theirs", true, std::nullopt},
    });
    const MergedFiles merged{
        {"bom.md", "merged"},                // local copy has a mark: it is restored
        {"new.md", "merged"},                // no local copy: the upstream mark counts
        {"plain.md", "merged \u00e9"},       // text
        {"marked.md", kMark + "kept"},        // already marked: unchanged
        {"raw.bin", std::string("\xff\xfe", 2)},  // not UTF-8
    };
    const auto applied = library.applyUpdate(review, {"z.md", "plain.md", "a.md", "B.md", "new.md"}, merged);
    QVERIFY(applied);
    QCOMPARE(*applied, (std::vector<std::string>{"a.md", "plain.md"}));

    const auto params = host.requests().at(0).second;
    QCOMPARE(params["reviewToken"], JSONValue("t1"));
    QCOMPARE(params["useUpstream"], json(R"(["B.md", "a.md", "z.md"])"));
    QCOMPARE(params["merged"],
             JSONValue::object({{"bom.md", JSONValue::object({{"base64", base64(kMark + "merged")}})},
                                {"new.md", JSONValue::object({{"base64", base64(kMark + "merged")}})},
                                {"plain.md", JSONValue::object({{"text", "merged \u00e9"}})},
                                {"marked.md", JSONValue::object({{"base64", base64(kMark + "kept")}})},
                                {"raw.bin", JSONValue::object({{"base64", "//4="}})}}));

    host.results["operation.apply"] = JSONValue::object({{"id", "s1"}});
    const auto none = library.applyUpdate(review, {}, {});
    QVERIFY(none && none->empty());
    QCOMPARE(host.requests().at(1).second, json(R"({"reviewToken": "t1", "useUpstream": []})"));
  }

  void applyRefusedNearExpiry() {
    using namespace std::chrono_literals;
    const std::int64_t expiresAt = 1'800'000'000;
    const ruroz::Date expiry{std::chrono::seconds(expiresAt)};
    const struct {
      ruroz::Date now;
      bool sent;
    } cases[] = {{expiry - 1s, false}, {expiry, false}, {expiry + 60s, false}, {expiry - 1500ms, true}};
    for (const auto& c : cases) {
      ScriptedHost host;
      const auto applied = HostLibrary(host.client()).applyUpdate(handMadeUpdate({}, expiresAt), {"a.md"}, {}, c.now);
      QCOMPARE(bool(applied), c.sent);
      QCOMPARE(host.requests().size(), std::size_t(c.sent ? 1 : 0));
      if (!c.sent) QVERIFY(std::holds_alternative<UpdateReviewExpired>(applied.error()));
    }
  }

  void carryingKeepsTextsOfUnchangedFiles() {
    HostUpdateReview before, after;
    before.sides = {{"same.md", {"l1", "u1"}},
                    {"new.md", {std::nullopt, "u1"}},
                    {"local.md", {"l1", "u1"}},
                    {"upstream.md", {"l1", "u1"}},
                    {"dropped.md", {"l1", "u1"}}};
    after.sides = {{"same.md", {"l1", "u1"}},
                   {"new.md", {std::nullopt, "u1"}},
                   {"local.md", {"l2", "u1"}},
                   {"upstream.md", {"l1", "u2"}},
                   {"added.md", {"l1", "u1"}}};
    const MergedFiles merged{{"same.md", "a"},     {"new.md", "b"},   {"local.md", "c"},
                             {"upstream.md", "d"}, {"dropped.md", "e"}, {"added.md", "f"}};
    QCOMPARE(after.carrying(merged, before), (MergedFiles{{"same.md", "a"}, {"new.md", "b"}}));
    QCOMPARE(before.carrying(merged, after), (MergedFiles{{"same.md", "a"}, {"new.md", "b"}}));
  }
};

RUROZ_TEST(HostUpdateReviewTest)
#include "host_update_review_test.moc"
