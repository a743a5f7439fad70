// Skills by local id on a real state database: the folder lookups with
// adoption, the metadata record and provenance, and the cloud bindings.
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core {
namespace {

using testing::TempDir;
using testing::write_file;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

class SkillMetaStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    library = fs::canonical(dir.path()) / "library";
  }

  fs::path make_skill(const std::string& name) {
    write_file(library / name / "SKILL.md", "---\nname: " + name + "\ndescription: d\n---\n");
    return library / name;
  }

  std::int64_t count(const char* sql) {
    auto stmt = engine->db().prepare(sql);
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->column_int(0) : -1;
  }

  void put_meta(const std::string& local_id, const std::string& document) {
    ASSERT_TRUE(engine->db().run("INSERT OR REPLACE INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, 0)",
                                 local_id, document));
  }

  std::string stored_meta(const std::string& local_id) {
    auto stmt = engine->db().prepare("SELECT document FROM skill_meta WHERE local_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, local_id) && stmt->step().value_or(false));
    return stmt ? stmt->column_text(0) : "";
  }

  void put_partition(const std::string& account, const std::string& document) {
    ASSERT_TRUE(engine->db().run(
        "INSERT INTO sync_partitions (account_id, device_id, issuer, document, updated_at) VALUES (?1, 'd', 'i', ?2, 0)",
        account, Blob{document}));
  }

  TempDir dir;
  std::optional<Engine> engine;
  fs::path library;
};

TEST_F(SkillMetaStore, FolderLookupAdoptsOnceAndFindsTheFolderAgain) {
  const fs::path folder = make_skill("demo");
  auto first = engine->local_id_for_folder(folder);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 1);
  auto second = engine->local_id_for_folder(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skills"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM identity_events WHERE kind = 'skill_adopted'"), 1);

  auto where = engine->skill_dir(*first);
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, folder);
}

TEST_F(SkillMetaStore, FolderLookupRefusals) {
  struct Case {
    fs::path folder;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"/", ErrorKind::InvalidInput, "a skill folder needs a parent"},
      {"", ErrorKind::InvalidInput, "a skill folder needs a parent"},
      {library / "demo/..", ErrorKind::InvalidInput, "invalid folder name"},
      {library / "bad\xff", ErrorKind::InvalidInput, "invalid folder name"},
      {library / "odd\xfe/demo", ErrorKind::Unsupported, "non-Unicode path " + (library / "odd\xEF\xBF\xBD").string()},
  };
  for (const auto& c : cases) {
    auto id = engine->local_id_for_folder(c.folder);
    ASSERT_FALSE(id) << c.folder;
    EXPECT_EQ(id.error().kind(), c.kind) << c.folder;
    EXPECT_EQ(id.error().message(), c.message) << c.folder;
  }
  // A folder that is no skill is refused by the adoption, unchanged.
  fs::create_directories(library / "empty");
  auto id = engine->local_id_for_folder(library / "empty");
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().message().find("is not a skill folder (no SKILL.md)"), std::string::npos)
      << id.error().text();

  auto missing = engine->skill_dir("no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(missing.error().message(), "unknown skill no-such-id; refresh the library");
}

TEST_F(SkillMetaStore, MetadataDocumentsThatDoNotReadAreEmpty) {
  struct Case {
    const char* document;
    bool empty;
  } cases[] = {
      {R"([null,{},null])", false},
      {R"({"source":1,"source":2})", true},
      {R"([null,{}])", true},
      {R"([null,{},null,null])", true},
      {R"({"agents":1} x)", true},
      {"not json", true},
      {R"("text")", true},
  };
  for (const auto& c : cases) {
    put_meta("L", c.document);
    auto meta = engine->skill_meta("L");
    ASSERT_TRUE(meta) << c.document;
    if (c.empty) {
      EXPECT_EQ(*meta, manage::SkillMeta{}) << c.document;
    } else {
      EXPECT_FALSE(meta->agents);
      ASSERT_TRUE(meta->source);
      EXPECT_EQ(json::write(*meta->source), "{}");
      EXPECT_FALSE(meta->baseline);
    }
  }
  auto none = engine->skill_meta("no row");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, manage::SkillMeta{});
}

TEST_F(SkillMetaStore, ProvenanceReplacesOnlyTheSource) {
  const fs::path folder = make_skill("demo");
  const std::string id = *engine->local_id_for_folder(folder);
  put_meta(id, R"({"baseline":{"b":1},"source":"old","agents":{"codex":true,"claude":false}})");

  auto source = json::parse(R"({"repository":"o/r","commit":"c"})");
  ASSERT_TRUE(engine->record_provenance(folder, *source));
  EXPECT_EQ(stored_meta(id),
            R"({"agents":{"claude":false,"codex":true},"source":{"commit":"c","repository":"o/r"},"baseline":{"b":1}})");

  // An unrecorded folder is adopted on the way; its record starts empty.
  const fs::path other = make_skill("other");
  ASSERT_TRUE(engine->record_provenance(other, json::Value("folder")));
  const std::string other_id = *engine->local_id_for_folder(other);
  EXPECT_EQ(stored_meta(other_id), R"({"agents":null,"source":"folder","baseline":null})");
}

TEST_F(SkillMetaStore, CloudBindingsFromPartitions) {
  put_partition("a1", R"({"mappings":{"cloud-2":{"local":{"localId":"L1"}},"cloud-1":{"local":{"localId":"L2"}},
                          "cloud-3":{"local":"L3"},"cloud-4":{"local":{"localId":7}},"cloud-5":[1]}})");
  put_partition("a2", R"({"mappings":[{"local":{"localId":"L9"}}]})");
  put_partition("a3", "not json");
  put_partition("a4", R"({"mappings":{"cloud-9":{"local":{"localId":"L1"}}}})");

  auto bindings = engine->cloud_bindings();
  ASSERT_TRUE(bindings) << bindings.error().text();
  const std::map<std::string, std::string> expected{{"L1", "cloud-9"}, {"L2", "cloud-1"}};
  EXPECT_EQ(*bindings, expected);

  EXPECT_EQ(engine->local_id_of_cloud_skill("cloud-9").value(), std::optional<std::string>("L1"));
  EXPECT_EQ(engine->local_id_of_cloud_skill("cloud-2").value(), std::nullopt);  // replaced by the later row
  EXPECT_EQ(engine->local_id_of_cloud_skill("cloud-1").value(), std::optional<std::string>("L2"));
}

}  // namespace
}  // namespace zevaved_core
