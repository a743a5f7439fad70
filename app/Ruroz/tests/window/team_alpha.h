#pragma once
// The account's group "Team Alpha" on the cloud stand-in, as the group window
// tests and walks meet it: its collection "Core" with a published release of
// two skills, alpha and beta; the agents' folders and one skill of the
// library's own, field-guide.
#include <filesystem>
#include <fstream>
#include <string>

#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace team_alpha {

inline const char* const kGroup = "5b0c1f5e-7d3a-4c2b-9a1e-3f6d8b2c4e10";
inline const char* const kCollection = "6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d";
inline const char* const kRelease = "7d2e3b4c-5f6a-4b7c-9d8e-2f3a4b5c6d7e";
inline const char* const kSkillA = "8e3f4c5d-6a7b-4c8d-8e9f-3a4b5c6d7e8f";
inline const char* const kSkillB = "9f4a5d6e-7b8c-4d9e-9fa0-4b5c6d7e8f90";
inline const char* const kRevisionA = "a05b6e7f-8c9d-4eaf-a0b1-5c6d7e8f9a01";
inline const char* const kRevisionB = "b16c7f80-9dae-4fb0-b1c2-6d7e8f9a0b12";

inline void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Puts the group, its collection and its release on the harness's cloud
// stand-in (the release's sources under <home>/release-source), and the
// library's folders and skill; empty, or what failed.
inline std::string put(ruroz_test::WindowHarness& harness) {
  namespace fs = std::filesystem;
  auto& cloud = harness.cloud();
  cloud.set_configuration(
      R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
      R"("agentSkillsBaseline":null})");
  cloud.put_group(kGroup, "Team Alpha");
  cloud.put_collection(kGroup, kCollection, "Core");
  const fs::path source = harness.home() / "release-source";
  write(source / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nAlpha.\n");
  write(source / "beta/SKILL.md", "---\nname: beta\ndescription: Second of the team.\n---\nBeta.\n");
  const auto published = cloud.publish_folder_release(kGroup, kCollection, kRelease,
                                                      {{kSkillA, kRevisionA, "alpha", source / "alpha", {}, {}},
                                                       {kSkillB, kRevisionB, "beta", source / "beta", {}, {}}});
  if (!published) return published.error();
  fs::create_directories(harness.home() / ".claude/skills");
  fs::create_directories(harness.home() / ".codex");
  harness.writeSkill(".agents/skills", "field-guide", "field-guide", "Guides field work.");
  return {};
}

}  // namespace team_alpha
