#pragma once
// The record of one unfinished journaled library change and its stored
// document.
//
// Every multi-step change of the library lists, oldest first, typed steps
// that say what one action did and what reverses it. A step is appended and
// the record stored before its action is carried out, so the stored record
// always covers everything that may have happened; undo reverses the steps
// newest first.
//
// The stored document is compact JSON with members in field order and every
// optional value written (null for none). The reader is stricter in some ways
// and more lenient in others: a step's "step" tag may stand anywhere in its
// object, unknown members are skipped, and every record is also accepted as
// an array of its values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/error.h"

namespace zevaved_core::manage::journal {

namespace fs = std::filesystem;
using zevaved_contracts::json::field;

// Something an undo or a keep-current moved aside instead of deleting or
// overwriting it. `to` lies in the journal folder's "kept" subfolder.
struct Kept {
  fs::path from;
  fs::path to;
  bool done = false;  // the move is complete; false while it is only recorded

  static constexpr std::string_view json_name = "Kept";
  static constexpr auto json_fields() {
    return std::tuple{field("from", &Kept::from), field("to", &Kept::to), field("done", &Kept::done).or_default()};
  }
  bool operator==(const Kept&) const = default;
};

// One statement of a `Db` step's undo, with its numbered parameters ?1, ?2...
struct Sql {
  std::string statement;
  std::vector<zevaved_contracts::json::Value> params;
  bool operator==(const Sql&) const = default;
};

// ---------------------------------------------------------------------------
// The thirteen step kinds, in their fixed order. `tag` is the text of the
// step's "step" member; the field tables give the other members in order.

#define ZV_STEP_KIND(Type, Tag)                                                  \
  static constexpr std::string_view tag = Tag;                                   \
  static constexpr std::string_view json_name = "variant Step::" #Type;          \
  bool operator==(const Type&) const = default;

// Created the directory `path` (one step per directory, outermost first).
struct CreateDir {
  fs::path path;
  ZV_STEP_KIND(CreateDir, "createDir")
  static constexpr auto json_fields() { return std::tuple{field("path", &CreateDir::path)}; }
};

// Put a whole new tree at `path`; `fingerprint` is its tree listing as the
// change left it.
struct NewTree {
  fs::path path;
  std::optional<std::string> fingerprint;
  ZV_STEP_KIND(NewTree, "newTree")
  static constexpr auto json_fields() {
    return std::tuple{field("path", &NewTree::path), field("fingerprint", &NewTree::fingerprint)};
  }
};

struct Rename {
  fs::path from;
  fs::path to;
  ZV_STEP_KIND(Rename, "rename")
  static constexpr auto json_fields() { return std::tuple{field("from", &Rename::from), field("to", &Rename::to)}; }
};

// Wrote the file `path`. `backup` names the copy of its previous bytes in the
// journal folder and `old_sha` their digest; both are absent when the file
// did not exist. `new_sha` is the digest of the bytes written.
struct WriteFile {
  fs::path path;
  std::optional<std::string> backup;
  std::optional<std::string> old_sha;
  std::string new_sha;
  ZV_STEP_KIND(WriteFile, "writeFile")
  static constexpr auto json_fields() {
    return std::tuple{field("path", &WriteFile::path), field("backup", &WriteFile::backup),
                      field("old_sha", &WriteFile::old_sha), field("new_sha", &WriteFile::new_sha)};
  }
};

// Changed `plugins.<selector>.enabled` in the Codex configuration `config`;
// an absent value means the entry did not exist.
struct CodexPlugin {
  fs::path config;
  std::string selector;
  std::optional<bool> before;
  std::optional<bool> after;
  ZV_STEP_KIND(CodexPlugin, "codexPlugin")
  static constexpr auto json_fields() {
    return std::tuple{field("config", &CodexPlugin::config), field("selector", &CodexPlugin::selector),
                      field("before", &CodexPlugin::before), field("after", &CodexPlugin::after)};
  }
};

// Removed the file `path`, whose bytes are kept as `backup` in the journal
// folder; `mode` holds its low 12 mode bits when they could be read.
struct RemoveFile {
  fs::path path;
  std::string backup;
  std::string old_sha;
  std::optional<std::uint32_t> mode;
  ZV_STEP_KIND(RemoveFile, "removeFile")
  static constexpr auto json_fields() {
    return std::tuple{field("path", &RemoveFile::path), field("backup", &RemoveFile::backup),
                      field("old_sha", &RemoveFile::old_sha), field("mode", &RemoveFile::mode).or_default()};
  }
};

// Removed the empty directory `path`.
struct RemoveDir {
  fs::path path;
  std::optional<std::uint32_t> mode;
  ZV_STEP_KIND(RemoveDir, "removeDir")
  static constexpr auto json_fields() {
    return std::tuple{field("path", &RemoveDir::path), field("mode", &RemoveDir::mode).or_default()};
  }
};

struct MakeLink {
  fs::path link;
  fs::path target;
  ZV_STEP_KIND(MakeLink, "makeLink")
  static constexpr auto json_fields() {
    return std::tuple{field("link", &MakeLink::link), field("target", &MakeLink::target)};
  }
};

struct RemoveLink {
  fs::path link;
  fs::path target;
  ZV_STEP_KIND(RemoveLink, "removeLink")
  static constexpr auto json_fields() {
    return std::tuple{field("link", &RemoveLink::link), field("target", &RemoveLink::target)};
  }
};

// A link that belongs to a group connection; `identity` is the NodeId text
// of the link entry itself as created.
struct MakeOwnedLink {
  fs::path link;
  fs::path target;
  std::optional<std::string> identity;
  ZV_STEP_KIND(MakeOwnedLink, "makeOwnedLink")
  static constexpr auto json_fields() {
    return std::tuple{field("link", &MakeOwnedLink::link), field("target", &MakeOwnedLink::target),
                      field("identity", &MakeOwnedLink::identity)};
  }
};

// `dir` was a link to `target` and became a real directory holding one link
// per entry.
struct SplitAlias {
  fs::path dir;
  fs::path target;
  ZV_STEP_KIND(SplitAlias, "splitAlias")
  static constexpr auto json_fields() {
    return std::tuple{field("dir", &SplitAlias::dir), field("target", &SplitAlias::target)};
  }
};

// Changed the state database; `undo` reverses it, in order. Stored by the
// same transaction that made the change.
struct Db {
  std::vector<Sql> undo;
  ZV_STEP_KIND(Db, "db")
  static constexpr auto json_fields() { return std::tuple{field("undo", &Db::undo)}; }
};

// Changed `enabled` of the `skills.config` entry for the skill folder `skill`
// in the Codex configuration `config` of the home folder `home`.
struct CodexEntry {
  fs::path config;
  fs::path home;
  fs::path skill;
  std::optional<bool> before;
  std::optional<bool> after;
  ZV_STEP_KIND(CodexEntry, "codexEntry")
  static constexpr auto json_fields() {
    return std::tuple{field("config", &CodexEntry::config), field("home", &CodexEntry::home),
                      field("skill", &CodexEntry::skill), field("before", &CodexEntry::before),
                      field("after", &CodexEntry::after)};
  }
};

#undef ZV_STEP_KIND

using Step = std::variant<CreateDir, NewTree, Rename, WriteFile, CodexPlugin, RemoveFile, RemoveDir, MakeLink,
                          RemoveLink, MakeOwnedLink, SplitAlias, Db, CodexEntry>;

// "createDir", "newTree", ...: the tag of the step's kind.
std::string_view step_tag(const Step& step);

// The name of the backup that a WriteFile or RemoveFile step recorded at
// position `n` of the steps (the number of steps before it) refers to.
std::string backup_name(std::size_t n);

struct JournalRecord {
  std::string id;     // a version-4 UUID; also the row's journal_id and the journal folder's name
  std::string title;  // "Rename skill", ...
  std::vector<Step> steps;
  std::vector<Kept> kept;
  std::optional<fs::path> refused;    // where an undo stopped at a changed path
  std::optional<fs::path> resolving;  // the path a keep-current is keeping

  // The stored document. Fails only with "path contains invalid UTF-8
  // characters".
  std::expected<std::string, zevaved_contracts::json::Error> to_document() const;
  // Every path the steps touch, in step order, repeats kept: `from` then `to`
  // of a Rename, nothing for Db, the first field of every other kind.
  std::vector<fs::path> paths() const;

  static constexpr std::string_view json_name = "JournalRecord";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &JournalRecord::id),
                      field("title", &JournalRecord::title),
                      field("steps", &JournalRecord::steps),
                      field("kept", &JournalRecord::kept).or_default(),
                      field("refused", &JournalRecord::refused).or_default(),
                      field("resolving", &JournalRecord::resolving).or_default()};
  }
  bool operator==(const JournalRecord&) const = default;
};

// Reads a stored document; an unreadable one is Internal with the reader's
// message and " at line L column C".
std::expected<JournalRecord, Error> decode_journal_record(std::string_view text);

// The `kept` list as "kept.json" holds it: pretty-printed, two spaces per
// level; the empty text when a path is not UTF-8.
std::string kept_json(const std::vector<Kept>& kept);

}  // namespace zevaved_core::manage::journal

namespace zevaved_contracts::json {

// A statement of a Db step: an object {"statement", "params"} or an array of
// the two. Read only from buffered step members (never straight from text).
template <>
struct Codec<zevaved_core::manage::journal::Sql> {
  using Sql = zevaved_core::manage::journal::Sql;
  static std::string expected() { return "struct Sql"; }
  static Result<Sql> from_value(const Value& v);
  static void write(Writer& w, const Sql& sql);
  static Value to_value(Writer& w, const Sql& sql);
};

// A step: an object whose "step" member (anywhere in it) names the kind, or
// an array whose first element does and whose other elements are the kind's
// fields in order.
template <>
struct Codec<zevaved_core::manage::journal::Step> {
  using Step = zevaved_core::manage::journal::Step;
  static std::string expected() { return "internally tagged enum Step"; }
  static Result<Step> read(Reader& r);
  static void write(Writer& w, const Step& step);
};

}  // namespace zevaved_contracts::json
