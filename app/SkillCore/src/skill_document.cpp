// The SKILL.md reader. The front matter is read through libyaml's events:
// only the top-level mapping is composed, and plain scalars are typed by the
// YAML 1.1 resolution rules, so that `name: yes` or `name: 42` is no text.
#include <yaml.h>

#include <map>
// GCC 12 warns of a read inside the library's regex compiler that never
// happens (a member of a state kind that does not use it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <vector>

#include "ruroz_skill_core/skill_document.h"

namespace ruroz {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    auto at = text.find('\n');
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return lines;
    text.remove_prefix(at + 1);
  }
}

std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// The text a plain scalar stands for, or nothing when YAML 1.1 resolves it to
// null, a Boolean, a number or a timestamp.
bool plainIsText(const std::string& s) {
  static const std::regex other(
      "~|null|Null|NULL|"
      "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|"
      "[-+]?0b[01_]+|[-+]?0o?[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
      "[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+|"
      "[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+|"
      "[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|"
      "[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)|"
      "[0-9]{4}-[0-9]{2}-[0-9]{2}|"
      "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?",
      std::regex::ECMAScript | std::regex::optimize);
  return !s.empty() && !std::regex_match(s, other);
}

// One node of the front matter as far as this reader needs it: a text, or
// something else (another scalar type, a sequence, a mapping).
struct Node {
  std::optional<std::string> text;
};

class FrontMatter {
 public:
  // The top-level mapping's text keys and values; nothing when the block is
  // no mapping or has a key that is no text.
  std::expected<std::optional<std::map<std::string, Node>>, LibraryError> load(std::string_view yaml) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
    auto result = run();
    yaml_parser_delete(&parser_);
    return result;
  }

 private:
  std::expected<std::optional<std::map<std::string, Node>>, LibraryError> run() {
    std::optional<std::map<std::string, Node>> mapping;
    bool documentSeen = false;
    for (;;) {
      auto event = next();
      if (!event) return std::unexpected(event.error());
      switch (event->type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT: break;
        case YAML_STREAM_END_EVENT: return mapping;
        case YAML_DOCUMENT_START_EVENT:
          if (documentSeen) return std::unexpected(LibraryError{"The frontmatter holds more than one YAML document."});
          documentSeen = true;
          break;
        case YAML_MAPPING_START_EVENT: {
          remember(*event, Node{});
          auto m = readMapping();
          if (!m) return std::unexpected(m.error());
          mapping = std::move(*m);
          break;
        }
        default: {
          auto skipped = skip(*event);
          if (!skipped) return std::unexpected(skipped.error());
          mapping = std::nullopt;
        }
      }
    }
  }

  struct Event {
    yaml_event_type_t type;
    std::string value;
    std::string anchor;
    std::optional<std::string> tag;
    bool plain = false;
  };

  std::expected<Event, LibraryError> next() {
    yaml_event_t e;
    if (!yaml_parser_parse(&parser_, &e)) {
      std::string problem = parser_.problem ? parser_.problem : "malformed YAML";
      return std::unexpected(LibraryError{"The frontmatter is not valid YAML: " + problem + " (line " +
                                          std::to_string(parser_.problem_mark.line + 1) + ", column " +
                                          std::to_string(parser_.problem_mark.column + 1) + ")."});
    }
    Event out{e.type, {}, {}, std::nullopt, false};
    auto text = [](const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); };
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        out.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        out.anchor = text(e.data.scalar.anchor);
        if (e.data.scalar.tag) out.tag = text(e.data.scalar.tag);
        out.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        break;
      case YAML_ALIAS_EVENT: out.anchor = text(e.data.alias.anchor); break;
      case YAML_MAPPING_START_EVENT: out.anchor = text(e.data.mapping_start.anchor); break;
      case YAML_SEQUENCE_START_EVENT: out.anchor = text(e.data.sequence_start.anchor); break;
      default: break;
    }
    yaml_event_delete(&e);
    return out;
  }

  void remember(const Event& e, Node node) {
    if (!e.anchor.empty()) anchors_[e.anchor] = std::move(node);
  }

  // The node that starts with `e`, its nested events consumed.
  std::expected<Node, LibraryError> skip(const Event& e) {
    if (e.type == YAML_SCALAR_EVENT) {
      Node node;
      const bool isText = e.tag ? (*e.tag == "tag:yaml.org,2002:str" || *e.tag == "!") : (!e.plain || plainIsText(e.value));
      if (isText) node.text = e.value;
      remember(e, node);
      return node;
    }
    if (e.type == YAML_ALIAS_EVENT) {
      auto it = anchors_.find(e.anchor);
      return it == anchors_.end() ? Node{} : it->second;
    }
    int depth = 1;
    while (depth > 0) {
      auto n = next();
      if (!n) return std::unexpected(n.error());
      if (n->type == YAML_MAPPING_START_EVENT || n->type == YAML_SEQUENCE_START_EVENT) ++depth;
      if (n->type == YAML_MAPPING_END_EVENT || n->type == YAML_SEQUENCE_END_EVENT) --depth;
    }
    remember(e, Node{});
    return Node{};
  }

  std::expected<std::optional<std::map<std::string, Node>>, LibraryError> readMapping() {
    std::map<std::string, Node> out;
    bool allText = true;
    for (;;) {
      auto key = next();
      if (!key) return std::unexpected(key.error());
      if (key->type == YAML_MAPPING_END_EVENT) break;
      auto keyNode = skip(*key);
      if (!keyNode) return std::unexpected(keyNode.error());
      auto valueEvent = next();
      if (!valueEvent) return std::unexpected(valueEvent.error());
      auto value = skip(*valueEvent);
      if (!value) return std::unexpected(value.error());
      if (!keyNode->text)
        allText = false;
      else
        out[*keyNode->text] = std::move(*value);  // a repeated key keeps the later value
    }
    if (!allText || out.empty()) return std::optional<std::map<std::string, Node>>();
    return std::optional(std::move(out));
  }

  yaml_parser_t parser_{};
  std::map<std::string, Node> anchors_;
};

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// The closing fence: the first line from the second on that is "---".
std::optional<std::size_t> closingFence(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i] == "---") return i;
  return std::nullopt;
}

}  // namespace

namespace SkillDocument {

std::expected<SkillDocumentParts, LibraryError> parse(std::string_view raw) {
  if (raw.starts_with(kBOM)) raw.remove_prefix(kBOM.size());
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  const auto lines = splitLines(text);
  const LibraryError missing{std::string(kMissingFrontMatter)};
  if (lines[0] != "---" || lines.size() < 2) return std::unexpected(missing);
  const auto close = closingFence(lines);
  if (!close) return std::unexpected(missing);

  auto loaded = FrontMatter().load(joined(lines, 1, *close));
  if (!loaded) return std::unexpected(loaded.error());
  const LibraryError invalid{std::string(kInvalidFields)};
  if (!*loaded) return std::unexpected(invalid);
  auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = (*loaded)->find(key);
    if (it == (*loaded)->end() || !it->second.text || blank(*it->second.text)) return std::nullopt;
    return it->second.text;
  };
  auto name = field("name");
  if (!name) return std::unexpected(invalid);
  auto description = field("description");
  if (!description) return std::unexpected(invalid);
  return SkillDocumentParts{std::move(*name), std::move(*description), joined(lines, *close + 1, lines.size())};
}

std::expected<void, LibraryError> validate(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

std::expected<std::map<std::string, std::string>, LibraryError> frontMatterTexts(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  const auto lines = splitLines(text);
  const auto close = closingFence(lines);
  if (!close) return std::unexpected(LibraryError{std::string(kMissingFrontMatter)});
  auto loaded = FrontMatter().load(joined(lines, 1, *close));
  if (!loaded) return std::unexpected(loaded.error());
  std::map<std::string, std::string> out;
  if (*loaded)
    for (const auto& [key, node] : **loaded)
      if (node.text) out.emplace(key, *node.text);
  return out;
}

}  // namespace SkillDocument

SkillMetadata Library::metadata(std::string_view text) {
  if (auto parsed = SkillDocument::parse(text))
    return {std::move(parsed->name), std::move(parsed->description), std::move(parsed->content)};
  const auto lines = splitLines(text);
  if (lines.size() > 1 && lines[0] == "---")
    if (auto close = closingFence(lines)) return {std::nullopt, std::nullopt, joined(lines, *close + 1, lines.size())};
  return {std::nullopt, std::nullopt, std::string(text)};
}

}  // namespace ruroz
