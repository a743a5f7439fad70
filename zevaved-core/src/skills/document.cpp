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

// A read document and where its name came from: the numbers (from 0, the
// text split at every LF) of the key line that set the name last and of the
// continuation lines joined to it. Dropping a byte order mark and the CR of
// each CR LF keeps the lines and their numbers, so the numbers hold for the
// text as given too.
struct ReadSkillDocument {
  SkillDocument doc;
  std::size_t name_line = 0;
  std::vector<std::size_t> name_continuation;
};

std::expected<ReadSkillDocument, Error> read_skill_document(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::string normalised = crlf_to_lf(text);
  const auto lines = split_lines(normalised);
  if (lines.front() != kFence) return unreadable();
  const auto close = std::find(lines.begin() + 1, lines.end(), kFence);
  if (close == lines.end()) return unreadable();

  ReadSkillDocument read;
  FrontMatter entries;
  std::optional<std::string>* current = nullptr;  // none, or a dropped key
  for (auto it = lines.begin() + 1; it != close; ++it) {
    const std::string_view line = *it;
    const auto number = static_cast<std::size_t>(it - lines.begin());
    if (line.empty()) continue;
    if (indented(line)) {
      if (current != nullptr) {
        (*current)->push_back(' ');
        (*current)->append(text::trim(line));
        if (current == &entries.name) read.name_continuation.push_back(number);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, colon));
    const std::string_view raw = text::trim(line.substr(colon + 1));
    current = entries.slot(key);
    if (current != nullptr) *current = std::string(stored_value(raw));
    if (current == &entries.name) {
      read.name_line = number;
      read.name_continuation.clear();
    }
  }

  if (!entries.name || !entries.description) return unreadable();
  SkillDocument& doc = read.doc;
  doc.name = std::string(text::trim(*entries.name));
  doc.description = std::string(text::trim(*entries.description));
  if (doc.name.empty() || doc.description.empty()) return unreadable();
  for (auto it = close + 1; it != lines.end(); ++it) {
    if (it != close + 1) doc.body.push_back('\n');
    doc.body.append(*it);
  }
  return read;
}

}  // namespace

std::expected<SkillDocument, Error> parse_document(std::string_view text) {
  auto read = read_skill_document(text);
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->doc);
}

// The name is rewritten where the reader takes it from: the last `name` key
// line and its continuation lines (empty lines between them included), so a
// renamed document always reads as its new name. That line must begin with
// "name:" itself; any other spelling the reader accepts is refused.
std::expected<std::string, Error> rename_document(std::string_view text, std::string_view new_name) {
  auto read = read_skill_document(text);
  if (!read) return std::unexpected(std::move(read).error());
  const auto lines = split_lines(text);
  const std::string_view line = lines[read->name_line];
  if (!(line.size() >= 5 && line.starts_with("name:")))
    return std::unexpected(Error::invalid_input(std::string(kRenameNeedsNameField)));

  std::string replacement = "name: ";
  replacement.append(new_name);
  if (line.ends_with('\r')) replacement.push_back('\r');
  const auto& emptied = read->name_continuation;

  std::string out;
  out.reserve(text.size() + new_name.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (i == read->name_line) {
      out += replacement;
    } else if (!std::binary_search(emptied.begin(), emptied.end(), i)) {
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
