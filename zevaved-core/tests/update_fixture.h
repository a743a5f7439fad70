#pragma once
// A recorded skill folder with a state database, for the update tests: files
// written into it, a metadata document with a baseline and a source, and the
// review of an upstream copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "temp_dir.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_core/sync/base64.h"

namespace zevaved_core::testing {

namespace fs = std::filesystem;
using manage::updates::FileMap;
using manage::updates::PathSet;

inline constexpr std::string_view kDoc = "---\nname: demo\ndescription: d\n---\nBody\n";

// The files with the skill's document added.
inline FileMap with_doc(FileMap files) {
  files.emplace("SKILL.md", std::string(kDoc));
  return files;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    skill = fs::canonical(dir.path()) / "library" / "demo";
    write_file(skill / "SKILL.md", std::string(kDoc));
    auto id = engine->local_id_for_folder(skill);
    ASSERT_TRUE(id) << id.error().text();
    local_id = *id;
  }

  // Makes the skill folder hold exactly these files.
  void set_local(const FileMap& files) {
    for (const auto& entry : fs::directory_iterator(skill)) fs::remove_all(entry.path());
    for (const auto& [path, bytes] : files) write_file(skill / path, bytes);
  }

  // The stored metadata document: a baseline (absent: null) and a source.
  void set_meta(const std::optional<FileMap>& baseline, const std::string& source_json = "null") {
    std::string base = "null";
    if (baseline) {
      zevaved_contracts::json::Value object = zevaved_contracts::json::Value::object();
      for (const auto& [path, bytes] : *baseline) object.add(path, sync::base64::encode(bytes));
      base = zevaved_contracts::json::write(object);
    }
    set_meta_document(R"({"agents":null,"source":)" + source_json + R"(,"baseline":)" + base + "}");
  }
  void set_meta_document(const std::string& document) {
    ASSERT_TRUE(engine->db().run(
        "INSERT OR REPLACE INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, 0)", local_id, document));
  }
  std::string stored_meta() {
    auto stmt = engine->db().prepare("SELECT document FROM skill_meta WHERE local_id = ?1");
    if (!stmt || !stmt->bind(1, local_id) || !stmt->step().value_or(false)) return "<none>";
    return stmt->column_text(0);
  }

  std::expected<manage::updates::UpdatePreview, Error> review(FileMap upstream, PathSet executable = {}) {
    return engine->review_update(local_id, std::move(upstream), std::move(executable));
  }

  TempDir dir;
  std::optional<Engine> engine;
  fs::path skill;
  std::string local_id;
};

// The text form of a failure, its reason code after a "|", or "<ok>".
template <class T>
std::string refusal(const std::expected<T, Error>& result) {
  if (result) return "<ok>";
  std::string out = result.error().text();
  if (auto code = result.error().reason_code()) out += "|" + std::string(*code);
  return out;
}

}  // namespace zevaved_core::testing
