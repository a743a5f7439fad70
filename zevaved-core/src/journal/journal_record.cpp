// The journal record's document: the writer (compact, members in field
// order) and the strict reader with its lenient forms.
#include "zevaved_core/journal/journal_record.h"

#include <array>
#include <utility>

#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/json_error.h"

namespace zevaved_contracts::json {

namespace {

using zevaved_core::manage::journal::Step;

constexpr std::size_t kKinds = std::variant_size_v<Step>;

constexpr auto kTags = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, kKinds>{std::variant_alternative_t<I, Step>::tag...};
}(std::make_index_sequence<kKinds>{});

constexpr std::string_view kTagKey = "step";
constexpr std::string_view kSqlLength = "struct Sql with 2 elements";

// "1 element in sequence", "3 elements in sequence": what a form with
// elements left over after its last field was expected to hold.
std::string in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// The kind named by a "step" value: a string holding one of the tags, case
// included. A refusal is placed after the value.
Result<std::size_t> read_tag(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type("variant identifier"));
  auto name = ZV_TRY(r.string());
  for (std::size_t i = 0; i < kKinds; ++i)
    if (kTags[i] == name) return i;
  return std::unexpected(r.fix(unknown_variant(name, kTags.data(), kTags.size())));
}

// A step as read from the text before its kind's fields are converted: the
// kind, and the other members (object form) or elements (array form) as
// values, repeats and unknown keys included.
struct Buffered {
  std::size_t kind = 0;
  Value fields;
  bool array = false;
};

Result<Buffered> read_object(Reader& r) {
  std::optional<std::size_t> kind;
  Object members;
  bool first = true;
  for (;;) {
    if (!ZV_TRY(r.next_key(first))) break;
    auto key = ZV_TRY(r.key());
    if (key == kTagKey) {
      if (kind) return std::unexpected(duplicate_field(kTagKey));
      ZV_TRY(r.colon());
      kind = ZV_TRY(read_tag(r));
      continue;
    }
    ZV_TRY(r.colon());
    auto value = ZV_TRY(r.value(false));
    members.push_back(Member{std::move(key), std::move(value)});
  }
  if (!kind) return std::unexpected(missing_field(kTagKey));
  return Buffered{*kind, Value(std::move(members)), false};
}

Result<Buffered> read_array(Reader& r) {
  bool first = true;
  if (!ZV_TRY(r.next_element(first))) return std::unexpected(missing_field(kTagKey));
  const std::size_t kind = ZV_TRY(read_tag(r));
  Array elements;
  while (ZV_TRY(r.next_element(first))) elements.push_back(ZV_TRY(r.value(false)));
  return Buffered{kind, Value(std::move(elements)), true};
}

// The fields of kind I from the buffered members or elements. In the array
// form the elements are the fields in order; only a trailing `mode` may be
// left off, and elements beyond the last field are refused.
template <std::size_t I>
Result<Step> convert(const Value& fields, bool array) {
  using K = std::variant_alternative_t<I, Step>;
  if (!array) return Step(std::in_place_index<I>, ZV_TRY(Codec<K>::from_value(fields)));
  constexpr std::size_t n = Codec<K>::N;
  const Array& elements = fields.as_array();
  Array head(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(std::min(n, elements.size())));
  auto kind = ZV_TRY(Codec<K>::from_value(Value(std::move(head))));
  if (elements.size() > n) return std::unexpected(invalid_length(elements.size(), in_sequence(n)));
  return Step(std::in_place_index<I>, std::move(kind));
}

Result<Step> convert(const Buffered& b) {
  using Convert = Result<Step> (*)(const Value&, bool);
  static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Convert, kKinds>{&convert<I>...};
  }(std::make_index_sequence<kKinds>{});
  return table[b.kind](b.fields, b.array);
}

}  // namespace

Result<Step> Codec<Step>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  Result<Buffered> buffered;
  if (c == '{') buffered = detail::read_container(r, '{', expected(), [&] { return read_object(r); });
  else if (c == '[') buffered = detail::read_container(r, '[', expected(), [&] { return read_array(r); });
  else return std::unexpected(r.invalid_type(expected()));
  if (!buffered) return std::unexpected(std::move(buffered).error());
  // Refusals of the fields carry no position: the enclosing list places them
  // where its reading stopped.
  return convert(*buffered);
}

void Codec<Step>::write(Writer& w, const Step& step) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        Writer fields;
        Codec<K>::write(fields, kind);
        if (fields.error) {
          w.fail(std::move(*fields.error));
          return;
        }
        // The tag leads; the kind's own members follow in field order.
        w.out += "{\"step\":";
        write_string(w.out, K::tag);
        w.out.push_back(',');
        w.out.append(fields.out, 1);
      },
      step);
}

Result<zevaved_core::manage::journal::Sql> Codec<zevaved_core::manage::journal::Sql>::from_value(const Value& v) {
  using Params = std::vector<Value>;
  if (v.is_object()) {
    std::optional<std::string> statement;
    std::optional<Params> params;
    for (const auto& m : v.as_object()) {
      if (m.key == "statement") {
        if (statement) return std::unexpected(duplicate_field("statement"));
        statement = ZV_TRY(Codec<std::string>::from_value(m.value));
      } else if (m.key == "params") {
        if (params) return std::unexpected(duplicate_field("params"));
        params = ZV_TRY(Codec<Params>::from_value(m.value));
      }
    }
    if (!statement) return std::unexpected(missing_field("statement"));
    if (!params) return std::unexpected(missing_field("params"));
    return Sql{std::move(*statement), std::move(*params)};
  }
  if (v.is_array()) {
    const Array& e = v.as_array();
    if (e.empty()) return std::unexpected(invalid_length(0, kSqlLength));
    auto statement = ZV_TRY(Codec<std::string>::from_value(e[0]));
    if (e.size() < 2) return std::unexpected(invalid_length(1, kSqlLength));
    auto params = ZV_TRY(Codec<Params>::from_value(e[1]));
    if (e.size() > 2) return std::unexpected(invalid_length(e.size(), in_sequence(2)));
    return Sql{std::move(statement), std::move(params)};
  }
  return std::unexpected(invalid_type(describe(v), expected()));
}

void Codec<zevaved_core::manage::journal::Sql>::write(Writer& w, const Sql& sql) {
  w.out += "{\"statement\":";
  Codec<std::string>::write(w, sql.statement);
  w.out += ",\"params\":";
  Codec<std::vector<Value>>::write(w, sql.params);
  w.out.push_back('}');
}

Value Codec<zevaved_core::manage::journal::Sql>::to_value(Writer& w, const Sql& sql) {
  Object members;
  members.push_back(Member{"params", Codec<std::vector<Value>>::to_value(w, sql.params)});
  members.push_back(Member{"statement", Value(sql.statement)});
  return Value(std::move(members));
}

}  // namespace zevaved_contracts::json

namespace zevaved_core::manage::journal {

namespace json = zevaved_contracts::json;

std::string_view step_tag(const Step& step) {
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::tag; }, step);
}

std::string backup_name(std::size_t n) { return "file-" + std::to_string(n); }

std::expected<std::string, json::Error> JournalRecord::to_document() const { return json::to_text(*this); }

std::vector<fs::path> JournalRecord::paths() const {
  std::vector<fs::path> out;
  for (const auto& step : steps) {
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, Rename>) {
            out.push_back(kind.from);
            out.push_back(kind.to);
          } else if constexpr (!std::is_same_v<K, Db>) {
            out.push_back(kind.*(std::get<0>(K::json_fields()).member));
          }
        },
        step);
  }
  return out;
}

std::expected<JournalRecord, Error> decode_journal_record(std::string_view text) {
  auto record = json::read<JournalRecord>(text);
  if (!record) return std::unexpected(json_error(record.error()));
  return std::move(*record);
}

std::string kept_json(const std::vector<Kept>& kept) {
  if (kept.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Kept& k = kept[i];
    if (!zevaved_contracts::valid_utf8(k.from.native()) || !zevaved_contracts::valid_utf8(k.to.native())) return {};
    out += "  {\n    \"from\": ";
    json::write_string(out, k.from.native());
    out += ",\n    \"to\": ";
    json::write_string(out, k.to.native());
    out += ",\n    \"done\": ";
    out += k.done ? "true" : "false";
    out += i + 1 < kept.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]";
  return out;
}

}  // namespace zevaved_core::manage::journal
