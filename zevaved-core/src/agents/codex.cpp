// Codex's config.toml: reading the skill and plugin switches, and editing them
// while keeping the file's layout.
//
// toml++ parses the file and tells where every key, value and table header
// starts and ends. An edit never prints the document again: it splices the
// original text at those positions (replacing a value, inserting or removing
// whole lines, or items of an inline table), so every byte outside the edited
// entries stays as it was. The result is parsed again, and its data compared
// with the intended data, before it is returned; an edit that would say
// anything else is refused instead of written.
//
// This is the core's only translation unit that includes toml++, through
// toml_reader.h, which keeps the library out of every other header and the
// build cost in one place.
#include "zevaved_core/agents/toml_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/outside_file.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kParsePrefix = "config.toml: ";
constexpr std::string_view kAfterEditPrefix = "config.toml after edit: ";
constexpr std::string_view kEditMismatch = "the edited text does not hold the intended settings";

// ---------------------------------------------------------------------------
// The text and its parse, with toml++ positions turned into byte offsets.

class Source {
 public:
  static std::expected<Source, std::string> parse(std::string text) {
    auto document = toml_reader::read_toml(text);
    if (!document) return std::unexpected(std::move(document.error()));
    Source s;
    s.text_ = std::move(text);
    s.document_ = std::move(*document);
    // A byte order mark is no part of line 1, so no edit of the line takes it.
    const std::size_t bom = s.text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    s.lines_.push_back(bom);
    for (std::size_t i = bom; i < s.text_.size(); ++i)
      if (s.text_[i] == '\n') s.lines_.push_back(i + 1);
    return s;
  }

  const std::string& text() const { return text_; }
  const toml::table& root() const { return document_->table; }

  std::size_t at(const toml::source_position& p) const { return document_->offset(p); }
  std::size_t begin(const toml::node& n) const { return at(n.source().begin); }
  std::size_t end(const toml::node& n) const { return at(n.source().end); }
  std::size_t begin(const toml::key& k) const { return at(k.source().begin); }

  std::size_t line_start(std::size_t off) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), off);
    return it == lines_.begin() ? 0 : *(it - 1);
  }
  // Just past the newline that ends the line holding `off`, or the end.
  std::size_t line_end(std::size_t off) const {
    const std::size_t nl = text_.find('\n', off);
    return nl == std::string::npos ? text_.size() : nl + 1;
  }
  bool blank_line(std::size_t start) const {
    for (std::size_t i = start; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n') return true;
      if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return false;
  }
  std::string indentation(std::size_t off) const {
    std::size_t s = line_start(off), e = s;
    while (e < text_.size() && (text_[e] == ' ' || text_[e] == '\t')) ++e;
    return text_.substr(s, e - s);
  }
  // The newline the file already uses.
  std::string_view newline() const {
    const std::size_t nl = text_.find('\n');
    return nl != std::string::npos && nl > 0 && text_[nl - 1] == '\r' ? "\r\n" : "\n";
  }

 private:
  std::string text_;
  std::optional<toml_reader::TomlDocument> document_;
  std::vector<std::size_t> lines_;
};

// ---------------------------------------------------------------------------
// Writing keys and values.

bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string basic_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string key_text(std::string_view k) { return bare_key(k) ? std::string(k) : basic_string(k); }

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// How a table came to be, which decides how keys are added to or removed from
// it: the root; a [header] of its own; an implicit parent of a header (no text
// of its own); a dotted-key table (a.b = 1); an inline table { ... }.

enum class Form { Root, Header, Implicit, Dotted, Inline };

bool bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

struct HeaderScan {
  std::size_t segments = 0;
  std::size_t end = 0;  // just past the closing bracket(s)
};

// Reads the table header that starts at `at` (toml++ has already accepted it).
std::optional<HeaderScan> scan_header(const std::string& t, std::size_t at) {
  std::size_t i = at;
  auto ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  };
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  ++i;
  const bool array = i < t.size() && t[i] == '[';
  if (array) ++i;
  HeaderScan scan;
  ws();
  while (i < t.size()) {
    if (t[i] == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      ++i;
    } else if (t[i] == '\'') {
      i = t.find('\'', i + 1);
      if (i == std::string::npos) return std::nullopt;
      ++i;
    } else {
      while (i < t.size() && bare_char(t[i])) ++i;
    }
    ++scan.segments;
    ws();
    if (i < t.size() && t[i] == '.') {
      ++i;
      ws();
      continue;
    }
    break;
  }
  for (int n = array ? 2 : 1; n > 0; --n) {
    if (i >= t.size() || t[i] != ']') return std::nullopt;
    ++i;
  }
  scan.end = i;
  return scan;
}

// `depth` is the number of keys from the root to the table.
Form form_of(const Source& src, const toml::table& t, std::size_t depth) {
  if (depth == 0) return Form::Root;
  if (t.is_inline()) return Form::Inline;
  const std::size_t b = src.begin(t);
  if (b < src.text().size() && src.text()[b] == '[') {
    const auto scan = scan_header(src.text(), b);
    return scan && scan->segments == depth ? Form::Header : Form::Implicit;
  }
  return Form::Dotted;
}

// An array written as [[header]] blocks (every element a table of its own).
bool table_array(const toml::node& n) {
  const toml::array* a = n.as_array();
  if (!a || a->empty()) return false;
  return std::all_of(a->begin(), a->end(), [](const toml::node& e) {
    return e.is_table() && !e.as_table()->is_inline();
  });
}

// A value written after "key =" (anything but a header or dotted table).
bool written_value(const Source& src, const toml::node& n, std::size_t depth) {
  if (const toml::table* t = n.as_table()) return form_of(src, *t, depth) == Form::Inline;
  return !table_array(n);
}

struct Span {
  std::size_t begin, end;
};

// The values whose text belongs to the table itself: its key = value lines,
// including those reached through dotted keys, but not its sub-tables with
// headers of their own.
void own_values(const Source& src, const toml::table& t, std::size_t depth, std::vector<Span>& out) {
  for (auto&& [k, v] : t) {
    if (const toml::table* ct = v.as_table(); ct && form_of(src, *ct, depth + 1) == Form::Dotted) {
      own_values(src, *ct, depth + 1, out);
    } else if (written_value(src, v, depth + 1)) {
      out.push_back({src.begin(v), src.end(v)});
    }
  }
}

// Where the table's own text ends: after the line of its last own value, or
// after its header line.
std::size_t header_body_end(const Source& src, const toml::table& t, std::size_t depth) {
  std::size_t last = src.begin(t);
  if (const auto scan = scan_header(src.text(), last)) last = scan->end;
  std::vector<Span> vals;
  own_values(src, t, depth, vals);
  for (const Span& s : vals) last = std::max(last, s.end);
  return src.line_end(last);
}

// The indentation of the table's key lines: that of its last own value, or of
// its header.
std::string body_indentation(const Source& src, const toml::table& t, std::size_t depth) {
  std::vector<Span> vals;
  own_values(src, t, depth, vals);
  if (vals.empty()) return src.indentation(src.begin(t));
  const auto last = std::max_element(vals.begin(), vals.end(),
                                     [](const Span& a, const Span& b) { return a.end < b.end; });
  return src.indentation(last->begin);
}

bool has_header_descendants(const Source& src, const toml::table& t, std::size_t depth) {
  for (auto&& [k, v] : t) {
    if (table_array(v)) return true;
    if (const toml::table* ct = v.as_table()) {
      const Form f = form_of(src, *ct, depth + 1);
      if (f == Form::Header || f == Form::Implicit) return true;
      if (f == Form::Dotted && has_header_descendants(src, *ct, depth + 1)) return true;
    }
  }
  return false;
}

// The text spans of a header table and of every header table below it: each
// from its header line through its last own value line, with one blank line
// before it.
void header_spans(const Source& src, const toml::table& t, std::size_t depth, std::vector<Span>& out) {
  if (form_of(src, t, depth) == Form::Header) {
    std::size_t start = src.line_start(src.begin(t));
    if (start > 0) {
      const std::size_t prev = src.line_start(start - 1);
      if (src.blank_line(prev)) start = prev;
    }
    out.push_back({start, header_body_end(src, t, depth)});
  }
  for (auto&& [k, v] : t) {
    if (table_array(v)) {
      for (const toml::node& e : *v.as_array()) header_spans(src, *e.as_table(), depth + 1, out);
    } else if (const toml::table* ct = v.as_table(); ct && !ct->is_inline()) {
      header_spans(src, *ct, depth + 1, out);
    }
  }
}

// ---------------------------------------------------------------------------
// Splicing.

struct Splice {
  std::size_t begin, end;
  std::string with;
};

std::string apply(const std::string& text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  std::string out = text;
  std::size_t limit = out.size();
  for (const Splice& s : splices) {
    // Spans never overlap; clamp so that a neighbour's blank line taken twice
    // cannot cut into text already replaced.
    const std::size_t e = std::min(s.end, limit);
    const std::size_t b = std::min(s.begin, e);
    out.replace(b, e - b, s.with);
    limit = b;
  }
  return out;
}

// A block of lines appended at the end of the file, after a blank line.
Splice append_block(const Source& src, const std::vector<std::string>& lines) {
  const std::string_view nl = src.newline();
  std::string block;
  const std::string& t = src.text();
  if (!t.empty()) {
    if (t.back() != '\n') block += nl;
    block += nl;
  }
  for (const std::string& l : lines) (block += l) += nl;
  return {t.size(), t.size(), std::move(block)};
}

// One line inserted at a line boundary (or at the end of a file that does not
// end in a newline).
Splice insert_line(const Source& src, std::size_t at, const std::string& line) {
  const std::string_view nl = src.newline();
  const std::string& t = src.text();
  if (at == t.size() && !t.empty() && t.back() != '\n') return {at, at, std::string(nl) + line};
  return {at, at, line + std::string(nl)};
}

// An item added to an inline table: "{ a = 1 }" gains ", item" after its last
// item; an empty "{ }" becomes "{ item }".
std::expected<Splice, std::string> insert_inline_item(const Source& src, const toml::table& t,
                                                      const std::string& item) {
  const std::string& s = src.text();
  const std::size_t open = src.begin(t), close_end = src.end(t);
  if (open >= s.size() || s[open] != '{' || close_end == 0 || s[close_end - 1] != '}')
    return std::unexpected(std::string(kEditMismatch));
  const std::size_t close = close_end - 1;
  std::size_t q = close;
  while (q > open + 1 && (s[q - 1] == ' ' || s[q - 1] == '\t')) --q;
  if (q == open + 1) return Splice{open + 1, close, " " + item + " "};
  return Splice{q, q, ", " + item};
}

// The start of a dotted key inside an inline table, given the start of its
// last segment: walks back over "seg ." pairs.
std::size_t dotted_key_start(const std::string& t, std::size_t seg) {
  std::size_t start = seg;
  while (true) {
    std::size_t k = start;
    while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
    if (k == 0 || t[k - 1] != '.') return start;
    --k;
    while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
    if (k == 0) return start;
    const char last = t[k - 1];
    std::size_t p = k - 1;
    if (last == '\'') {
      const std::size_t open = t.rfind('\'', p - 1);
      if (open == std::string::npos) return start;
      p = open;
    } else if (last == '"') {
      // The opening quote is the nearest one not escaped by an odd run of
      // backslashes.
      std::size_t j = p;
      while (j > 0) {
        --j;
        if (t[j] != '"') continue;
        std::size_t bs = 0;
        while (j >= bs + 1 && t[j - bs - 1] == '\\') ++bs;
        if (bs % 2 == 0) break;
      }
      p = j;
    } else {
      while (p > 0 && bare_char(t[p - 1])) --p;
    }
    start = p;
  }
}

// A table reached from the root through named keys (array elements add no
// key), with what is needed to edit inside it.
struct Chain {
  struct Link {
    const toml::table* table;
    std::string key;  // its key in the parent; empty for the root
    std::size_t depth;
  };
  std::vector<Link> links;

  const Link& back() const { return links.back(); }
};

// The nearest table of the chain, from the end, that is not a dotted table:
// the one whose text holds the dotted key lines.
std::size_t context_index(const Source& src, const Chain& c) {
  std::size_t i = c.links.size() - 1;
  while (i > 0 && form_of(src, *c.links[i].table, c.links[i].depth) == Form::Dotted) --i;
  return i;
}

std::string dotted_prefix(const Chain& c, std::size_t from) {
  std::string out;
  for (std::size_t i = from + 1; i < c.links.size(); ++i) (out += key_text(c.links[i].key)) += ".";
  return out;
}

std::string header_path(const Chain& c) {
  std::string out;
  for (std::size_t i = 1; i < c.links.size(); ++i) {
    if (!out.empty()) out += ".";
    out += key_text(c.links[i].key);
  }
  return out;
}

// Adds "key = value" to the chain's last table, in the way its form allows.
std::expected<Splice, std::string> insert_key(const Source& src, const Chain& c, const std::string& key,
                                              const std::string& value) {
  const auto& last = c.back();
  const std::string item = key_text(key) + " = " + value;
  switch (form_of(src, *last.table, last.depth)) {
    case Form::Inline:
      return insert_inline_item(src, *last.table, item);
    case Form::Header:
      return insert_line(src, header_body_end(src, *last.table, last.depth),
                         body_indentation(src, *last.table, last.depth) + item);
    case Form::Implicit:
      // An implicit table may be defined once with a header of its own.
      return append_block(src, {"[" + header_path(c) + "]", item});
    case Form::Dotted: {
      const std::size_t ctx = context_index(src, c);
      const std::string dotted = dotted_prefix(c, ctx) + item;
      const auto& context = c.links[ctx];
      if (form_of(src, *context.table, context.depth) == Form::Inline)
        return insert_inline_item(src, *context.table, dotted);
      std::vector<Span> vals;
      own_values(src, *last.table, last.depth, vals);
      if (vals.empty()) return std::unexpected(std::string(kEditMismatch));
      const auto lv = std::max_element(vals.begin(), vals.end(),
                                       [](const Span& a, const Span& b) { return a.end < b.end; });
      return insert_line(src, src.line_end(lv->end), src.indentation(lv->begin) + dotted);
    }
    case Form::Root:  // no edit adds a key to the root table
      break;
  }
  return std::unexpected(std::string(kEditMismatch));
}

// Removes "key = value" from the chain's last table: its whole line(s) in a
// table written with lines, or the item and one neighbouring comma inside an
// inline table.
std::expected<Splice, std::string> remove_key(const Source& src, const Chain& c, std::string_view key) {
  const toml::table& t = *c.back().table;
  const auto it = t.find(key);
  if (it == t.end()) return std::unexpected(std::string(kEditMismatch));
  const std::string& s = src.text();
  const std::size_t seg = src.begin(it->first);
  const std::size_t value_end = src.end(it->second);
  const auto& context = c.links[context_index(src, c)];
  if (form_of(src, *context.table, context.depth) != Form::Inline)
    return Splice{src.line_start(seg), src.line_end(value_end), {}};

  const std::size_t open = src.begin(*context.table), close = src.end(*context.table) - 1;
  const std::size_t start = dotted_key_start(s, seg);
  auto ws = [&](char ch) { return ch == ' ' || ch == '\t'; };
  std::size_t after = value_end;
  while (after < close && ws(s[after])) ++after;
  if (after < close && s[after] == ',') {
    ++after;
    while (after < close && ws(s[after])) ++after;
    return Splice{start, after, {}};
  }
  std::size_t before = start;
  while (before > open + 1 && ws(s[before - 1])) --before;
  if (before > open + 1 && s[before - 1] == ',') return Splice{before - 1, value_end, {}};
  return Splice{open + 1, close, {}};  // the only item: "{}" is left
}

// ---------------------------------------------------------------------------
// The check after an edit: the new text parses, and says what was intended.
// Empty tables and arrays do not count on either side, because a table that
// only existed through the entries removed from it disappears with them.

bool empty_node(const toml::node& n) {
  if (const toml::table* t = n.as_table())
    return std::all_of(t->begin(), t->end(), [](auto&& kv) { return empty_node(kv.second); });
  if (const toml::array* a = n.as_array()) return a->empty();
  return false;
}

bool equivalent(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      for (auto&& [k, v] : ta) {
        const toml::node* other = tb.get(k.str());
        if (!other) {
          if (!empty_node(v)) return false;
        } else if (!equivalent(v, *other)) {
          return false;
        }
      }
      for (auto&& [k, v] : tb)
        if (!ta.contains(k.str()) && !empty_node(v)) return false;
      return true;
    }
    case toml::node_type::array: {
      const toml::array& xa = *a.as_array();
      const toml::array& xb = *b.as_array();
      if (xa.size() != xb.size()) return false;
      for (std::size_t i = 0; i < xa.size(); ++i)
        if (!equivalent(xa[i], xb[i])) return false;
      return true;
    }
    case toml::node_type::string: return *a.as_string() == *b.as_string();
    case toml::node_type::integer: return *a.as_integer() == *b.as_integer();
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::boolean: return *a.as_boolean() == *b.as_boolean();
    case toml::node_type::date: return *a.as_date() == *b.as_date();
    case toml::node_type::time: return *a.as_time() == *b.as_time();
    case toml::node_type::date_time: return *a.as_date_time() == *b.as_date_time();
    default: return false;
  }
}

std::expected<std::string, Error> checked(std::string edited, const toml::table& intended) {
  auto again = Source::parse(edited);
  if (!again) return std::unexpected(Error::internal(std::string(kAfterEditPrefix) + again.error()));
  if (!equivalent(again->root(), intended))
    return std::unexpected(Error::internal(std::string(kAfterEditPrefix) + std::string(kEditMismatch)));
  return edited;
}

std::expected<Source, Error> parse_config(std::string_view text) {
  auto src = Source::parse(std::string(text));
  if (!src) return std::unexpected(Error::invalid_input(std::string(kParsePrefix) + src.error()));
  return std::move(*src);
}

// An edit step that failed to find its text: the document has a shape the
// splicer does not know, so nothing is written.
Error splice_failure(const std::string& why) { return Error::internal(std::string(kAfterEditPrefix) + why); }

std::optional<bool> plugin_enabled_in(const toml::table& root, std::string_view plugin_id) {
  const toml::table* plugins = root.get_as<toml::table>("plugins");
  if (!plugins) return std::nullopt;
  const toml::table* entry = plugins->get_as<toml::table>(plugin_id);
  if (!entry) return std::nullopt;
  if (const auto* b = entry->get_as<bool>("enabled")) return b->get();
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading.

namespace ops {

struct CodexDocument::Impl {
  toml::table root;
};

CodexDocument::CodexDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CodexDocument::CodexDocument(CodexDocument&&) noexcept = default;
CodexDocument& CodexDocument::operator=(CodexDocument&&) noexcept = default;
CodexDocument::~CodexDocument() = default;

std::expected<CodexDocument, Error> CodexDocument::parse(std::string_view text) {
  auto src = parse_config(text);
  if (!src) return std::unexpected(src.error());
  return CodexDocument(std::make_unique<Impl>(Impl{src->root()}));
}

std::optional<bool> CodexDocument::plugin_enabled(std::string_view plugin_id) const {
  return plugin_enabled_in(impl_->root, plugin_id);
}

fs::path codex_config_path(const fs::path& home) { return home / ".codex" / "config.toml"; }

namespace {

Error read_failure(int err) {
  return Error::internal(std::string(kParsePrefix) + std::error_code(err, std::generic_category()).message());
}

// The file's text; nothing when it does not exist (a link to nothing
// included). A pipe, socket or device in its place, or a file larger than
// kCodexConfigLimit, is not read: Unsupported, "{file}: {why}".
std::expected<std::optional<std::string>, Error> read_if_present(const fs::path& path) {
  auto bytes = zevaved_platform::read_outside_file(path, kCodexConfigLimit);
  if (!bytes) {
    using Refusal = zevaved_platform::OutsideReadError::Kind;
    switch (bytes.error().kind) {
      case Refusal::Missing: return std::optional<std::string>();
      case Refusal::Unreadable: return std::unexpected(read_failure(bytes.error().os_error));
      case Refusal::Special:
      case Refusal::TooLarge: return std::unexpected(Error::unsupported(bytes.error().text(path)));
    }
    return std::unexpected(read_failure(bytes.error().os_error));
  }
  if (!zevaved_contracts::valid_utf8(*bytes))
    return std::unexpected(Error::internal(std::string(kParsePrefix) + "the file is not valid UTF-8"));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::expected<std::string, Error> read_codex_config_text(const fs::path& path) {
  auto text = ZV_TRY(read_if_present(path));
  return std::move(text).value_or(std::string());
}

std::expected<void, Error> check_codex_config_unchanged(const fs::path& path, std::string_view expected) {
  auto now = read_codex_config_text(path);
  if (!now) return std::unexpected(now.error());
  if (*now != expected) return std::unexpected(Error::busy(std::string(kCodexConfigChanged)));
  return {};
}

std::expected<std::optional<CodexDocument>, Error> load_codex_document(const fs::path& path) {
  auto text = ZV_TRY(read_if_present(path));
  if (!text) return std::optional<CodexDocument>();
  return std::optional<CodexDocument>(ZV_TRY(CodexDocument::parse(*text)));
}

std::vector<CodexSkillEntry> codex_skill_entries(const CodexDocument& document) {
  std::vector<CodexSkillEntry> out;
  const toml::table* skills = document.impl_->root.get_as<toml::table>("skills");
  if (!skills) return out;
  const toml::array* config = skills->get_as<toml::array>("config");
  if (!config) return out;
  // An array of tables and an inline array of inline tables read alike;
  // elements of other types are skipped.
  for (const toml::node& e : *config) {
    const toml::table* t = e.as_table();
    if (!t) continue;
    const auto* path = t->get_as<std::string>("path");
    if (!path) continue;
    std::optional<bool> enabled;
    if (const auto* b = t->get_as<bool>("enabled")) enabled = b->get();
    out.push_back({path->get(), enabled});
  }
  return out;
}

std::expected<std::optional<bool>, Error> parse_codex_config(std::string_view text, const fs::path& home,
                                                             const fs::path& skill_md) {
  auto doc = CodexDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const fs::path folder = paths::parent(skill_md).value_or(skill_md);
  for (const CodexSkillEntry& e : codex_skill_entries(*doc))
    if (setup::codex_entry_matches(home, skill_md, folder, e.path)) return e.enabled.value_or(true);
  return std::optional<bool>();
}

std::expected<std::optional<std::string>, Error> read_codex_config(const fs::path& home, const fs::path& skill_md,
                                                                   bool available) {
  auto text = read_codex_config_text(codex_config_path(home));
  if (!text) return std::unexpected(text.error());
  if (available) {
    auto setting = parse_codex_config(*text, home, skill_md);
    if (!setting) return std::unexpected(setting.error());
    // No entry: Codex already sees the skill.
    if (!*setting) return std::optional<std::string>();
  }
  auto edited = setup::edit_codex_config(*text, home, skill_md, available);
  if (!edited) return std::unexpected(edited.error());
  if (*edited == *text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*edited));
}

std::expected<std::optional<bool>, Error> codex_plugin_enabled(std::string_view text, std::string_view plugin_id) {
  auto doc = CodexDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return doc->plugin_enabled(plugin_id);
}

std::expected<std::string, Error> set_codex_plugin_entry(std::string_view text, std::string_view plugin_id,
                                                         std::optional<bool> enabled) {
  auto parsed = parse_config(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Source& src = *parsed;
  const toml::table& root = src.root();
  toml::table intended = root;
  const std::string id(plugin_id);

  const toml::node* plugins_node = root.get("plugins");
  const toml::table* plugins = plugins_node ? plugins_node->as_table() : nullptr;
  const toml::node* entry_node = plugins ? plugins->get(id) : nullptr;
  const toml::table* entry = entry_node ? entry_node->as_table() : nullptr;

  std::vector<Splice> splices;
  auto splice = [&](std::expected<Splice, std::string> s) -> std::expected<void, Error> {
    if (!s) return std::unexpected(splice_failure(s.error()));
    splices.push_back(std::move(*s));
    return {};
  };

  if (enabled) {
    const std::string value(bool_text(*enabled));
    if (plugins_node && !plugins) return std::unexpected(Error::unsupported(std::string(kUnexpectedPluginsKey)));
    if (!plugins) {
      // A header for the plugin's table alone; `plugins` stays implicit.
      splices.push_back(append_block(src, {"[plugins." + key_text(id) + "]", "enabled = " + value}));
      intended.insert_or_assign("plugins", toml::table{{id, toml::table{{"enabled", *enabled}}}});
    } else if (entry_node && !entry) {
      return std::unexpected(Error::unsupported(std::string(kUnexpectedPluginEntry)));
    } else if (!entry) {
      if (form_of(src, *plugins, 1) == Form::Inline) {
        ZV_TRY(splice(insert_inline_item(src, *plugins, key_text(id) + " = { enabled = " + value + " }")));
      } else {
        splices.push_back(append_block(src, {"[plugins." + key_text(id) + "]", "enabled = " + value}));
      }
      intended.get_as<toml::table>("plugins")->insert_or_assign(id, toml::table{{"enabled", *enabled}});
    } else {
      const Chain chain{{{&root, "", 0}, {plugins, "plugins", 1}, {entry, id, 2}}};
      if (const toml::node* old = entry->get("enabled")) {
        if (!written_value(src, *old, 3)) return std::unexpected(Error::unsupported(std::string(kUnexpectedPluginEntry)));
        splices.push_back({src.begin(*old), src.end(*old), value});
      } else {
        ZV_TRY(splice(insert_key(src, chain, "enabled", value)));
      }
      intended.get_as<toml::table>("plugins")->get_as<toml::table>(id)->insert_or_assign("enabled", *enabled);
    }
  } else if (entry) {
    const toml::node* old = entry->get("enabled");
    if (old && !written_value(src, *old, 3))
      return std::unexpected(Error::unsupported(std::string(kUnexpectedPluginEntry)));
    const Chain chain{{{&root, "", 0}, {plugins, "plugins", 1}, {entry, id, 2}}};
    toml::table& intended_plugins = *intended.get_as<toml::table>("plugins");
    if (entry->size() == (old ? 1u : 0u)) {
      // Empty once `enabled` is gone (or empty already): the table goes as a
      // whole, header and all.
      switch (form_of(src, *entry, 2)) {
        case Form::Header: {
          std::vector<Span> spans;
          header_spans(src, *entry, 2, spans);
          for (const Span& s : spans) splices.push_back({s.begin, s.end, {}});
          break;
        }
        case Form::Inline:
          ZV_TRY(splice(remove_key(src, Chain{{chain.links[0], chain.links[1]}}, id)));
          break;
        default:  // dotted: the table exists only through this key
          ZV_TRY(splice(remove_key(src, chain, "enabled")));
      }
      intended_plugins.erase(id);
    } else if (old) {
      ZV_TRY(splice(remove_key(src, chain, "enabled")));
      intended_plugins.get_as<toml::table>(id)->erase("enabled");
    }
  }
  return checked(apply(src.text(), std::move(splices)), intended);
}

}  // namespace ops

// ---------------------------------------------------------------------------
// Skill entries.

namespace setup {

bool codex_entry_matches(const fs::path& home, const fs::path& target_path, const fs::path& target_folder,
                         std::string_view entry_path) {
  fs::path p = entry_path.size() >= 2 && entry_path.starts_with("~/") ? home / fs::path(entry_path.substr(2))
                                                                       : fs::path(entry_path);
  p = paths::canonical_or_self(p);
  return paths::same(p, target_path) || paths::same(p, target_folder);
}

std::expected<std::string, Error> edit_codex_config(std::string_view text, const fs::path& home,
                                                    const fs::path& target, std::optional<bool> wanted) {
  auto parsed = parse_config(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Source& src = *parsed;
  const toml::table& root = src.root();
  toml::table intended = root;

  const toml::node* skills_node = root.get("skills");
  const toml::table* skills = skills_node ? skills_node->as_table() : nullptr;
  const toml::node* config_node = skills ? skills->get("config") : nullptr;
  if (config_node && config_node->is_array() && !table_array(*config_node))
    return std::unexpected(Error::unsupported(std::string(kCompactSkillsTable)));

  const fs::path folder = paths::parent(target).value_or(target);
  std::vector<Splice> splices;
  std::size_t matched = 0;

  if (config_node && table_array(*config_node)) {
    const toml::array& entries = *config_node->as_array();
    toml::array& intended_entries = *intended.get_as<toml::table>("skills")->get_as<toml::array>("config");
    for (std::size_t i = entries.size(); i-- > 0;) {
      const toml::table& entry = *entries[i].as_table();
      const auto* path = entry.get_as<std::string>("path");
      if (!path || !codex_entry_matches(home, target, folder, path->get())) continue;
      ++matched;
      if (!wanted) {
        std::vector<Span> spans;
        header_spans(src, entry, 2, spans);
        for (const Span& s : spans) splices.push_back({s.begin, s.end, {}});
        intended_entries.erase(intended_entries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      const std::string value(bool_text(*wanted));
      if (const toml::node* old = entry.get("enabled")) {
        if (!written_value(src, *old, 3))
          return std::unexpected(Error::unsupported(std::string(kUnexpectedSkillsConfig)));
        splices.push_back({src.begin(*old), src.end(*old), value});
      } else {
        const Chain chain{{{&root, "", 0}, {skills, "skills", 1}, {&entry, "config", 2}}};
        auto s = insert_key(src, chain, "enabled", value);
        if (!s) return std::unexpected(splice_failure(s.error()));
        splices.push_back(std::move(*s));
      }
      intended_entries[i].as_table()->insert_or_assign("enabled", *wanted);
    }
  }

  if (wanted && matched == 0) {
    if (skills_node && (!skills || skills->is_inline()))
      return std::unexpected(Error::unsupported(std::string(kUnexpectedSkillsKey)));
    if (config_node && !table_array(*config_node))
      return std::unexpected(Error::unsupported(std::string(kUnexpectedSkillsConfig)));

    std::string shown = zevaved_contracts::utf8_lossy(target.native());
    if (shown.starts_with("\\\\?\\")) shown.erase(0, 4);
    const std::string_view nl = src.newline();
    const std::vector<std::string> lines{"[[skills.config]]", "path = " + basic_string(shown),
                                         "enabled = " + std::string(bool_text(*wanted))};
    // Next to the entries already there, unless the last one has sub-tables
    // that a new header before them would capture.
    const toml::table* last = config_node ? config_node->as_array()->back().as_table() : nullptr;
    const std::size_t at = last ? header_body_end(src, *last, 2) : src.text().size();
    if (!last || has_header_descendants(src, *last, 2) || at == src.text().size()) {
      splices.push_back(append_block(src, lines));
    } else {
      std::string block(nl);
      for (const std::string& l : lines) (block += l) += nl;
      splices.push_back({at, at, std::move(block)});
    }

    if (!intended.contains("skills")) intended.insert("skills", toml::table{});
    toml::table& s = *intended.get_as<toml::table>("skills");
    if (!s.contains("config")) s.insert("config", toml::array{});
    s.get_as<toml::array>("config")->push_back(toml::table{{"path", shown}, {"enabled", *wanted}});
  }
  return checked(apply(src.text(), std::move(splices)), intended);
}

}  // namespace setup

}  // namespace zevaved_core::manage
