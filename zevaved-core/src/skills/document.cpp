// SKILL.md front matter: reading, the name rewrite, and the source summary.
#include "zevaved_core/skills/document.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "../names/text.h"

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kFence = "---";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::unexpected<Error> unreadable() { return std::unexpected(Error::invalid_input(std::string(kDocumentUnreadable))); }

// Splits at every LF; a text ending in LF yields a final empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool indented(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// The stored form of a key line's raw value.
std::string_view stored_value(std::string_view raw) {
  if (raw == ">" || raw == "|" || raw == ">-" || raw == "|-") return {};
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
    return raw.substr(1, raw.size() - 2);
  return raw;
}

// The front-matter entries: a later line with the same key replaces the
// earlier value. Only the two kept keys are stored; a line of another key
// still ends the current value, so its continuation lines go nowhere.
struct FrontMatter {
  std::optional<std::string> name;
  std::optional<std::string> description;

  std::optional<std::string>* slot(std::string_view key) {
    if (key == "name") return &name;
    if (key == "description") return &description;
    return nullptr;
  }
};

}  // namespace

std::expected<SkillDocument, Error> parse_document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::string normalised = crlf_to_lf(text);
  const auto lines = split_lines(normalised);
  if (lines.front() != kFence) return unreadable();
  const auto close = std::find(lines.begin() + 1, lines.end(), kFence);
  if (close == lines.end()) return unreadable();

  FrontMatter entries;
  std::optional<std::string>* current = nullptr;  // none, or a dropped key
  for (auto it = lines.begin() + 1; it != close; ++it) {
    const std::string_view line = *it;
    if (line.empty()) continue;
    if (indented(line)) {
      if (current != nullptr) {
        (*current)->push_back(' ');
        (*current)->append(text::trim(line));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, colon));
    const std::string_view raw = text::trim(line.substr(colon + 1));
    current = entries.slot(key);
    if (current != nullptr) *current = std::string(stored_value(raw));
  }

  if (!entries.name || !entries.description) return unreadable();
  SkillDocument doc;
  doc.name = std::string(text::trim(*entries.name));
  doc.description = std::string(text::trim(*entries.description));
  if (doc.name.empty() || doc.description.empty()) return unreadable();
  for (auto it = close + 1; it != lines.end(); ++it) {
    if (it != close + 1) doc.body.push_back('\n');
    doc.body.append(*it);
  }
  return doc;
}

std::expected<std::string, Error> rename_document(std::string_view text, std::string_view new_name) {
  if (auto read = parse_document(text); !read) return std::unexpected(std::move(read).error());
  const auto needs_name = [] {
    return std::unexpected(Error::invalid_input(std::string(kRenameNeedsNameField)));
  };

  const auto lines = split_lines(text);
  auto without_crs = [](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::size_t close = 1;
  while (close < lines.size() && without_crs(lines[close]) != kFence) ++close;
  if (close >= lines.size() || close == 1) return needs_name();

  std::size_t name_line = 1;
  while (name_line < close && !(lines[name_line].size() >= 5 && lines[name_line].starts_with("name:"))) ++name_line;
  if (name_line == close) return needs_name();

  std::string replacement = "name: ";
  replacement.append(new_name);
  if (lines[name_line].ends_with('\r')) replacement.push_back('\r');
  std::size_t emptied_end = name_line + 1;
  while (emptied_end < close && indented(lines[emptied_end])) ++emptied_end;

  std::string out;
  out.reserve(text.size() + new_name.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (i == name_line) {
      out += replacement;
    } else if (i <= name_line || i >= emptied_end) {
      out.append(lines[i]);
    }
  }
  return out;
}

json::Value source_summary(const json::Value& source) {
  // The members a summary may carry, in byte order of their keys so that the
  // object comes out sorted once `kind` is put in its place.
  static constexpr std::array<std::string_view, 16> kCopied = {
      "collectionId", "commit",      "folder",    "groupId",          "importedAt",    "of",
      "personalCopy", "publicationId", "publisher", "publisherProfile", "ref",           "releaseId",
      "repository",   "revisionId",  "skillId",   "source",
  };
  static_assert(std::is_sorted(kCopied.begin(), kCopied.end()));

  auto is_text = [&](std::string_view key) {
    const json::Value* v = source.find(key);
    return v != nullptr && v->is_string();
  };
  std::string_view kind = "folder";
  if (source.is_object()) {
    if (source.find("duplicateOf") != nullptr) {
      kind = "duplicate";
    } else if (is_text("groupId")) {
      kind = "group";
    } else if (is_text("publicationId")) {
      kind = "hosted";
    } else if (is_text("repository")) {
      kind = "github";
    }
  }

  json::Value out = json::Value::object();
  bool kind_written = false;
  auto write_kind_before = [&](std::string_view key) {
    if (!kind_written && key > "kind") {
      out.add("kind", kind);
      kind_written = true;
    }
  };
  if (source.is_object()) {
    for (std::string_view key : kCopied) {
      const json::Value* v = source.find(key);
      if (v == nullptr || v->is_null()) continue;
      write_kind_before(key);
      out.add(std::string(key), *v);
    }
  }
  if (!kind_written) out.add("kind", kind);
  return out;
}

}  // namespace zevaved_core::manage
