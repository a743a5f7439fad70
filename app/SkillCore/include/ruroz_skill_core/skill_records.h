#pragma once
// Records with a fixed JSON form: keys written in the record's order, absent
// optionals omitted, and a strict reading that refuses a missing or mistyped
// required key.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

// One local skill folder, named independently of its current name.
struct SkillIdentity {
  std::int64_t schemaVersion = 1;
  std::string id;
  std::optional<std::string> copiedFrom;
  std::string path;
  std::string folderInstance;
  bool archived = false;

  // The identity of a skill as the host lists it.
  static SkillIdentity fromHost(std::string hostLocalID, std::string path);
  std::string toJSON() const;
  static RecordResult<SkillIdentity> read(const JSONValue& value);
  bool operator==(const SkillIdentity&) const = default;
};

// The agent switches of the install and import dialogs.
struct SkillAgentSelection {
  bool claude = false;
  bool codex = false;
  std::string toJSON() const;
  static RecordResult<SkillAgentSelection> read(const JSONValue& value);
  bool operator==(const SkillAgentSelection&) const = default;
};

// One entry of the recently removed skills.
struct RemovedSkill {
  std::string id;
  std::string name;
  std::string original;
  std::map<std::string, std::string> links;
  Date date{};
  std::optional<std::string> stableID;

  static RemovedSkill presenting(std::string id, std::string name, std::string original, Date date);
  std::string toJSON() const;
  static RecordResult<RemovedSkill> read(const JSONValue& value);
  bool operator==(const RemovedSkill&) const = default;
};

// One community or GitHub catalogue skill.
struct CatalogSkill {
  std::string name;
  std::string summary;
  std::string repository;
  std::string folder;
  std::string ref;
  std::string author;
  std::optional<std::string> license;
  std::optional<std::string> compatibility;

  std::string id() const { return repository + "/" + folder; }
  JSONValue toJSONValue() const;
  static RecordResult<CatalogSkill> read(const JSONValue& value);
  bool operator==(const CatalogSkill&) const = default;
};

// Where a library copy came from: `source` is the origin as shown, the rest
// names it as far as the host knows.
struct TrackedSource {
  std::string source;
  std::optional<std::string> personalCopy;
  std::optional<std::string> pluginAgent;
  std::optional<std::string> pluginSelector;
  std::optional<std::string> pluginFolder;
  std::optional<std::string> repository;
  std::optional<std::string> folder;
  std::optional<std::string> ref;
  std::optional<std::string> publisher;
  std::optional<std::string> publisherProfile;
  std::optional<std::string> groupId;
  std::optional<std::string> skillId;

  // Who shared the copy: "@" and the handle of a "/u/<handle>" profile
  // address, else a non-empty publisher name.
  std::optional<std::string> sharedBy() const;
  JSONValue toJSONValue() const;
  static RecordResult<TrackedSource> read(const JSONValue& value);
  bool operator==(const TrackedSource&) const = default;
};

}  // namespace ruroz
