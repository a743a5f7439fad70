#pragma once
// SKILL.md documents: the front matter between two "---" lines as the system
// reads it (only `name`, `description` and the body are kept), the one
// rewrite it ever makes (the `name` line), and the short summary of where a
// skill came from that the library listing shows.
//
// The reader is deliberately small and is not a YAML parser: plain
// key-and-value lines, one pair of quotation marks, the four block indicators
// ">", "|", ">-", "|-", and indented continuation lines joined with spaces.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_core::manage {

// The one reading failure, whatever the cause, so that no caller comes to
// depend on telling a missing fence from an empty description.
inline constexpr std::string_view kDocumentUnreadable =
    "SKILL.md needs front matter between --- lines with non-empty name and description";
inline constexpr std::string_view kRenameNeedsNameField = "use a top-level name field before renaming";

struct SkillDocument {
  std::string name;         // trimmed, never empty
  std::string description;  // trimmed, never empty
  std::string body;         // after the closing "---" line, line ends as LF
  bool operator==(const SkillDocument&) const = default;
};

// Reads the front matter; InvalidInput kDocumentUnreadable on any failure.
std::expected<SkillDocument, Error> parse_document(std::string_view text);

// The text with the line parse_document takes the name from (the last
// `name` key line) replaced by "name: <name>" (the name inserted unquoted)
// and that value's continuation lines emptied, so the result reads as the
// new name. Every other byte is kept: other keys, earlier `name` lines, the
// body, CR LF line ends, a byte-order mark. Fails with parse_document's
// error, or InvalidInput kRenameNeedsNameField when that line does not begin
// exactly with "name:".
std::expected<std::string, Error> rename_document(std::string_view text, std::string_view new_name);

// The object {"kind", ...} that the listing shows for a skill's recorded
// source: the kind ("duplicate", "group", "hosted", "github" or "folder")
// and the known members of the source copied unchanged, keys in byte order.
// Never fails; a source that is not an object is a "folder".
zevaved_contracts::json::Value source_summary(const zevaved_contracts::json::Value& source);

}  // namespace zevaved_core::manage
