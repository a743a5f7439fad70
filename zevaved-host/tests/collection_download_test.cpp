// Downloading a collection release from the cloud stand-in: what a verified
// release holds, every refusal (with nothing written and, after a manifest
// refusal, no file asked for), the whole collection's staging budget, and a
// download cut short when the account changes under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "group_fixture.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/releases.h"

namespace zevaved_host::testing {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_contracts::FileEntry;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using ReleaseFault = CloudStandIn::ReleaseFault;

const std::string kCollection = collection_id(1);
const std::string kRevision = "d0d0d0d0-0000-4000-8000-000000000001";
const std::string kReleasePath =
    kGroupApi + "/groups/" + kGroupA + "/collections/" + kCollection + "/releases/" + kRelease1;

// The i-th skill id: ascending with i.
std::string skill_id(std::size_t i) {
  char id[40];
  std::snprintf(id, sizeof id, "5c5c5c5c-0000-4000-8000-%012zu", i);
  return id;
}

std::string skill_path(std::size_t i) { return kReleasePath + "/skills/" + skill_id(i); }

// A skill that declares `size`-byte files at these paths and is never
// served; its SKILL.md is the first path.
CloudStandIn::ReleaseSkill declared(std::size_t i, const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  CloudStandIn::ReleaseSkill skill{skill_id(i), kRevision, "skill-" + std::to_string(i), {}, {}, {}};
  for (const auto& [path, size] : files) skill.declared.push_back({path, size, std::string(64, 'a'), false});
  std::ranges::sort(skill.declared, {}, &FileEntry::path);
  return skill;
}

// A declared skill of `count` files of one byte: SKILL.md and f1..f<count-1>.
CloudStandIn::ReleaseSkill declared_files(std::size_t i, std::size_t count) {
  std::vector<std::pair<std::string, std::uint64_t>> files{{"SKILL.md", 1}};
  for (std::size_t n = 1; n < count; ++n) files.emplace_back("f" + std::to_string(n), 1);
  return declared(i, files);
}

class CollectionDownload : public GroupSync {
 public:
  std::filesystem::path source(const std::string& dir) { return root / "sources" / dir; }
  // A skill folder whose SKILL.md declares `name` (as written), with more files.
  std::filesystem::path skill_folder(const std::string& dir, const std::string& name,
                                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const auto folder = source(dir);
    std::filesystem::create_directories(folder);
    write_file(folder / "SKILL.md", "---\nname: " + name + "\ndescription: A skill\n---\nBody\n");
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories((folder / path).parent_path());
      write_file(folder / path, bytes);
    }
    return folder;
  }
  CloudStandIn::ReleaseSkill folder_skill(std::size_t i, const std::string& install_name,
                                          const std::filesystem::path& folder) {
    return {skill_id(i), kRevision, install_name, folder, {}, {}};
  }
  void publish(std::vector<CloudStandIn::ReleaseSkill> skills) {
    auto published = standin->publish_folder_release(kGroupA, kCollection, kRelease1, std::move(skills));
    ASSERT_TRUE(published) << published.error();
  }
  // Three skills, the second with nested folders, the third with an empty file.
  std::vector<CloudStandIn::ReleaseSkill> three() {
    return {folder_skill(1, "alpha", skill_folder("alpha", "alpha", {{"notes.txt", "some notes\n"}})),
            folder_skill(2, "beta", skill_folder("beta", "beta", {{"a/b/c.txt", "c\n"}, {"a/d.txt", "d"}})),
            folder_skill(3, "gamma", skill_folder("gamma", "gamma", {{"empty.txt", ""}}))};
  }
  std::expected<groups::ReleaseContent, zevaved_core::sync::SyncError> fetch(const std::string& release = kRelease1) {
    return engine().fetch_collection_release({kGroupA, kCollection}, release);
  }
  static std::string outcome(const std::expected<groups::ReleaseContent, zevaved_core::sync::SyncError>& r) {
    return r ? std::string("ok") : r.error().code() + " " + r.error().text();
  }
  std::size_t requests_of(std::string_view part) {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r.path.find(part) != std::string::npos;
    return n;
  }
  // Every path below the sandbox, and the stored partition.
  std::pair<std::set<std::string>, std::string> written() {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      paths.insert(entry.path().lexically_relative(root).string());
    return {paths, stored()};
  }
};

TEST_F(CollectionDownload, VerifiedReleaseHoldsEverySkillAsPublished) {
  const std::string issues = R"({"baseline":"agent-skills-2026-10-24-69ef37e9","status":"warnings","issues":[1,{"x":null}]})";
  auto skills = three();
  skills.push_back(folder_skill(4, "my-skill", skill_folder("quoted", "\"my-skill\"")));
  skills.back().validation = issues;
  publish(std::move(skills));
  standin->clear_log();

  const auto before = written();
  auto content = fetch();
  ASSERT_TRUE(content) << outcome(content);
  EXPECT_EQ(written(), before);

  EXPECT_EQ(content->account, me);
  EXPECT_EQ(content->key, (groups::CollectionKey{kGroupA, kCollection}));
  EXPECT_EQ(content->release.releaseId, kRelease1);
  EXPECT_EQ(content->release.sequence, 1);
  ASSERT_EQ(content->skills.size(), 4u);
  const std::vector<std::string> folders{"alpha", "beta", "gamma", "quoted"};
  std::size_t files = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& skill = content->skills[i];
    EXPECT_EQ(skill.entry, content->release.entries[i]);
    EXPECT_EQ(skill.entry.skillId, skill_id(i + 1));
    auto on_disk = zevaved_platform::read_bundle_dir(source(folders[i]));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(skill.bundle.manifest(), on_disk->manifest()) << folders[i];
    EXPECT_EQ(skill.bundle.contents(), on_disk->contents()) << folders[i];
    files += skill.bundle.contents().size();
  }
  EXPECT_EQ(content->skills[2].bundle.manifest().entries()[1].path, "empty.txt");
  EXPECT_EQ(content->skills[2].bundle.contents()[1], "");
  EXPECT_EQ(json::write(content->skills[3].validation), json::write(json::canonical(json::parse(issues).value())));
  // 1 + n + f requests, each a GET.
  EXPECT_EQ(standin->requests().size(), 1 + 4 + files);
  EXPECT_EQ(requests_of("/files/"), files);
}

TEST_F(CollectionDownload, EveryRefusalLeavesNothingWrittenAndAsksNothingFurther) {
  struct Case {
    const char* name;
    std::function<void(CollectionDownload&)> arrange;
    std::string expected;
    std::size_t manifests;  // manifest requests made
    std::size_t files;      // file requests made
    std::string release = kRelease1;
    std::size_t releases = 1;  // release requests made
  };
  auto answer = [](const std::string& path, std::string body) {
    return [path, body](CollectionDownload& t) {
      t.standin->add_fault("GET", path, 1, Fault::answer(Reply{200, "application/json", {}, body}));
    };
  };
  auto fault = [](ReleaseFault f, std::size_t skill = 0, std::size_t file = 0) {
    return [=](CollectionDownload& t) {
      ASSERT_TRUE(t.standin->set_release_fault(kRelease1, f, skill ? skill_id(skill) : "", file));
    };
  };
  auto validation = [](std::string block) {
    return [block](CollectionDownload& t) {
      t.publish({{skill_id(1), kRevision, "alpha", t.source("alpha"), {}, block}});
    };
  };
  std::string issues;
  for (int i = 0; i < 101; ++i) issues += i ? ",{}" : "{}";
  const std::string baseline = R"("baseline":"agent-skills-2026-10-24-69ef37e9")";
  const std::string other_group_release =
      R"({"releaseId":")" + kRelease1 + R"(","groupId":")" + kGroupB + R"(","collectionId":")" + kCollection +
      R"(","sequence":1,"entries":[{"skillId":")" + skill_id(1) + R"(","revisionId":")" + kRevision +
      R"(","installName":"alpha"}],"notes":"","publishedAt":"t","reviewId":")" + kRevision + R"("})";
  const std::string too_long = R"({"dataBase64":")" + std::string(5592412, 'A') + R"("})";
  const std::string manifest_prefix = R"({"validation":{)" + baseline + R"(,"status":"conforming","issues":[]},)";
  const std::string kTransfer = "invalid_bundle invalid bundle: invalid collection transfer bytes";
  const std::string kBase64 = "invalid_bundle invalid bundle: invalid base64";
  const std::string kDigest = "invalid_bundle invalid bundle: collection manifest digest mismatch";
  const std::string kRelease = "protocol_violation the service response could not be verified: release";
  const std::string kValidation = "protocol_violation the service response could not be verified: collection validation";
  const std::string kName = "invalid_bundle invalid bundle: release installName differs from the portable skill name";
  const Case cases[] = {
      {"upper-case release id", [](CollectionDownload&) {}, kRelease, 0, 0, "E1E1E1E1-0000-4000-8000-000000000001", 0},
      {"release not published", [](CollectionDownload&) {}, "not_found", 0, 0, kRelease2},
      {"release of another group", answer(kReleasePath, other_group_release), kRelease, 0, 0},
      {"entries out of order", fault(ReleaseFault::UnorderedEntries), kRelease, 0, 0},
      {"release not a record", answer(kReleasePath, R"({"releaseId":1})"),
       "protocol_violation the service response could not be verified: response shape: ", 0, 0},
      {"validation status failing", validation("{" + baseline + R"(,"status":"failing","issues":[]})"), kValidation, 1, 0},
      {"validation of another baseline",
       validation(R"({"baseline":"agent-skills-2026-01-01","status":"conforming","issues":[]})"), kValidation, 1, 0},
      {"101 issues", validation("{" + baseline + R"(,"status":"warnings","issues":[)" + issues + "]}"), kValidation, 1, 0},
      {"no validation", answer(skill_path(2) + "/manifest", R"({"manifest":null,"bundleHash":""})"), kValidation, 2, 0},
      {"manifest of another format",
       answer(skill_path(1) + "/manifest", manifest_prefix + R"("manifest":{"format":"other","files":[]},"bundleHash":""})"),
       "invalid_bundle invalid bundle: " + zevaved_contracts::AdmissionError(zevaved_contracts::AdmissionError::Kind::WrongFormat).text(),
       1, 0},
      {"upper-case bundle hash", fault(ReleaseFault::UpperCaseBundleHash, 3), kDigest, 3, 0},
      {"another bundle hash", fault(ReleaseFault::OtherBundleHash, 1), kDigest, 1, 0},
      {"Base64 without padding", fault(ReleaseFault::UnpaddedBase64, 1, 1), kBase64, 3, 2},
      {"Base64 with a line break", fault(ReleaseFault::LineBreak, 2, 2), kBase64, 3, 5},
      {"Base64 with stray bits", fault(ReleaseFault::StrayBits, 2, 1), kBase64, 3, 4},
      {"other bytes", fault(ReleaseFault::OtherBytes, 1, 1), kTransfer, 3, 2},
      {"one byte more", fault(ReleaseFault::WrongSize, 3, 0), kTransfer, 3, 6},
      {"no dataBase64", answer(skill_path(1) + "/files/0", R"({"data":""})"), kTransfer, 3, 1},
      {"dataBase64 past its limit", answer(skill_path(1) + "/files/1", too_long), kTransfer, 3, 2},
      {"SKILL.md naming another skill",
       [](CollectionDownload& t) {
         t.publish({t.folder_skill(1, "alpha", t.source("alpha")),
                    t.folder_skill(2, "beta", t.skill_folder("other", "gamma"))});
       },
       kName, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(three());
    c.arrange(*this);
    standin->clear_log();
    const auto before = written();
    const std::string got = outcome(fetch(c.release));
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    EXPECT_EQ(written(), before);
    EXPECT_EQ(requests_of("/manifest"), c.manifests);
    EXPECT_EQ(requests_of("/files/"), c.files);
    EXPECT_EQ(standin->requests().size(), c.releases + c.manifests + c.files);
  }
}

TEST_F(CollectionDownload, StagingBudgetIsSettledFromTheManifestsBeforeAnyFile) {
  struct Case {
    const char* name;
    std::vector<CloudStandIn::ReleaseSkill> skills;
    bool within;  // within the budget: the first file is asked for (and not found)
  };
  // Sixteen skills of 256 files, and one of a single file first or last.
  std::vector<CloudStandIn::ReleaseSkill> full;
  for (std::size_t i = 2; i <= 17; ++i) full.push_back(declared_files(i, 256));
  auto with = [&](CloudStandIn::ReleaseSkill extra) {
    auto skills = full;
    skills.push_back(std::move(extra));
    return skills;
  };
  // Four skills of 16 MiB each: SKILL.md of 1 KiB and four files filling the rest.
  const std::uint64_t mib4 = 4194304;
  std::vector<CloudStandIn::ReleaseSkill> bytes;
  for (std::size_t i = 2; i <= 5; ++i)
    bytes.push_back(declared(i, {{"SKILL.md", 1024}, {"a", mib4}, {"b", mib4}, {"c", mib4}, {"d", mib4 - 1024}}));
  auto bytes_with = [&](std::uint64_t more) {
    auto skills = bytes;
    skills.push_back(declared(1, {{"SKILL.md", more}}));
    return skills;
  };
  const Case cases[] = {
      {"4096 files", full, true},
      {"a 4097th file last", with(declared_files(18, 1)), false},
      {"a 4097th file first", with(declared_files(1, 1)), false},
      {"67108864 bytes", bytes, true},
      {"one byte more", bytes_with(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.skills);
    standin->clear_log();
    const auto before = written();
    const std::string got = outcome(fetch());
    EXPECT_EQ(written(), before);
    if (c.within) {
      EXPECT_TRUE(got.starts_with("not_found")) << got;
      EXPECT_EQ(requests_of("/files/"), 1u);
    } else {
      EXPECT_EQ(got,
                "invalid_bundle invalid bundle: the whole collection exceeds the local staging budget; no files were "
                "changed");
      EXPECT_EQ(requests_of("/files/"), 0u);
    }
  }
}

TEST_F(CollectionDownload, NextReleaseBecomesCurrentAndMovesTheSubscription) {
  standin->put_subscription(me.accountID, kGroupA, kCollection, kRelease1, 4);
  publish(three());
  const std::size_t events = standin->event_count();
  auto next = standin->publish_folder_release(kGroupA, kCollection, kRelease2,
                                              {folder_skill(1, "alpha", source("alpha"))});
  ASSERT_TRUE(next) << next.error();

  auto body = engine().get("/groups/" + kGroupA + "/collections/" + kCollection);
  ASSERT_TRUE(body) << body.error().text();
  auto collection = zevaved_core::sync::decode_response<groups::Collection>(*body);
  ASSERT_TRUE(collection) << collection.error().text();
  EXPECT_EQ(*collection, (groups::Collection{kCollection, kGroupA, 2, kRelease2}));
  auto subscription = groups::Subscription::deserialize(standin->subscription(kGroupA, kCollection).value());
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscription->desiredReleaseId, kRelease2);
  EXPECT_EQ(subscription->version, 5);
  EXPECT_EQ(standin->event_count(), events + 1);

  // Both releases stay readable; the new one is the next in sequence.
  auto content = engine().fetch_collection_release({kGroupA, kCollection}, kRelease2);
  ASSERT_TRUE(content) << outcome(content);
  EXPECT_EQ(content->release.sequence, 2);
  EXPECT_EQ(content->skills.size(), 1u);
  EXPECT_TRUE(fetch(kRelease1)) << outcome(fetch(kRelease1));
}

TEST_F(CollectionDownload, AnAccountChangeDuringTheThirdFileEndsItPaused) {
  publish(three());
  standin->during("GET", skill_path(2) + "/files/0", [this] { generation->fetch_add(1); });
  standin->clear_log();
  const auto before = written();
  EXPECT_EQ(outcome(fetch()), "paused sync is paused");
  EXPECT_EQ(written(), before);
  // alpha's SKILL.md and notes.txt, then beta's first file: none after.
  EXPECT_EQ(requests_of("/files/"), 3u);
}

}  // namespace
}  // namespace zevaved_host::testing
