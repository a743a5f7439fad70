// The non-template parts of the record codec: the record reader and writer
// over a record's description, scalar kinds, paths, raw text and the sorted
// writer of JSON values.
#include "zevaved_contracts/record.h"

#include <algorithm>

#include "zevaved_contracts/utf8.h"

namespace zevaved_contracts::json {

namespace detail {

Result<void> expect_null(Reader& r, std::string_view expected) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != 'n') return std::unexpected(r.invalid_type(expected));
  r.eat();
  return r.ident("ull");
}

std::string record_expected(std::string_view name) { return "struct " + std::string(name); }

std::string record_length_phrase(std::string_view name, std::size_t count) {
  return record_expected(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

namespace {

std::size_t index_of(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.count; ++i)
    if (shape.keys[i] == key) return i;
  return shape.count;
}

// After the closing brace: the first absent required key in field order
// is refused; absent optionals are none, absent defaulted keys default.
Result<void> fill_absent(const RecordShape& shape, const bool* seen, void* rec) {
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (seen[i]) continue;
    if (shape.flags[i] & (kFieldDefault | kFieldNoneWhenAbsent)) shape.set_default[i](rec);
    else return std::unexpected(missing_field(shape.keys[i]));
  }
  return {};
}

// The array form ended before field `index`.
Result<void> absent_in_array(const RecordShape& shape, std::size_t index, void* rec) {
  if (shape.flags[index] & kFieldDefault) {
    shape.set_default[index](rec);
    return {};
  }
  return std::unexpected(invalid_length(index, record_length_phrase(shape.name, shape.count)));
}

Result<void> read_object(Reader& r, const RecordShape& shape, const ReadField* fields, void* rec, bool* seen) {
  bool first = true;
  for (;;) {
    auto more = r.next_key(first);
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    auto key = r.key();
    if (!key) return std::unexpected(std::move(key).error());
    std::size_t index = index_of(shape, *key);
    if (index == shape.count) {
      if (shape.deny_unknown) return std::unexpected(unknown_field(*key, shape.keys, shape.count));
      if (auto c = r.colon(); !c) return std::unexpected(std::move(c).error());
      if (auto s = r.skip(); !s) return std::unexpected(std::move(s).error());
      continue;
    }
    if (seen[index]) return std::unexpected(duplicate_field(shape.keys[index]));
    if (auto c = r.colon(); !c) return std::unexpected(std::move(c).error());
    if (auto f = fields[index](r, rec); !f) return std::unexpected(std::move(f).error());
    seen[index] = true;
  }
  return fill_absent(shape, seen, rec);
}

Result<void> read_array(Reader& r, const RecordShape& shape, const ReadField* fields, void* rec) {
  bool first = true;
  bool ended = false;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (!ended) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more).error());
      if (*more) {
        if (auto f = fields[i](r, rec); !f) return std::unexpected(std::move(f).error());
        continue;
      }
      ended = true;
    }
    if (auto absent = absent_in_array(shape, i, rec); !absent) return absent;
  }
  return {};
}

Result<void> object_from_value(const Object& members, const RecordShape& shape, const FieldFromValue* fields,
                               void* rec, bool* seen) {
  for (const auto& m : members) {
    std::size_t index = index_of(shape, m.key);
    if (index == shape.count) {
      if (shape.deny_unknown) return std::unexpected(unknown_field(m.key, shape.keys, shape.count));
      continue;
    }
    if (seen[index]) return std::unexpected(duplicate_field(shape.keys[index]));
    if (auto f = fields[index](m.value, rec); !f) return std::unexpected(std::move(f).error());
    seen[index] = true;
  }
  return fill_absent(shape, seen, rec);
}

bool skipped(const RecordShape& shape, std::size_t index, const void* rec) {
  return (shape.flags[index] & kFieldSkipIfNone) && shape.is_none[index](rec);
}

}  // namespace

Result<void> read_record(Reader& r, const RecordShape& shape, const ReadField* fields, void* rec, bool* seen) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c == '[')
    return read_container(r, '[', record_expected(shape.name), [&] { return read_array(r, shape, fields, rec); });
  if (c == '{')
    return read_container(r, '{', record_expected(shape.name), [&] { return read_object(r, shape, fields, rec, seen); });
  return std::unexpected(r.invalid_type(record_expected(shape.name)));
}

Result<void> record_from_value(const Value& v, const RecordShape& shape, const FieldFromValue* fields, void* rec,
                               bool* seen) {
  if (v.is_object()) return object_from_value(v.as_object(), shape, fields, rec, seen);
  if (v.is_array()) {
    const auto& e = v.as_array();
    for (std::size_t i = 0; i < shape.count; ++i) {
      if (i < e.size()) {
        if (auto f = fields[i](e[i], rec); !f) return std::unexpected(std::move(f).error());
      } else if (auto absent = absent_in_array(shape, i, rec); !absent) {
        return absent;
      }
    }
    if (e.size() > shape.count) return std::unexpected(invalid_length(e.size(), "fewer elements in array"));
    return {};
  }
  return std::unexpected(invalid_type(describe(v), record_expected(shape.name)));
}

void write_record(Writer& w, const RecordShape& shape, const WriteField* fields, const void* rec) {
  w.out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (skipped(shape, i, rec)) continue;
    if (!first) w.out.push_back(',');
    first = false;
    write_string(w.out, shape.keys[i]);
    w.out.push_back(':');
    fields[i](w, rec);
  }
  w.out.push_back('}');
}

Value record_to_value(Writer& w, const RecordShape& shape, const FieldToValue* fields, const void* rec) {
  Object members;
  members.reserve(shape.count);
  for (std::size_t i = 0; i < shape.count; ++i) {
    if (skipped(shape, i, rec)) continue;
    std::string key(shape.keys[i]);
    members.push_back(Member{std::move(key), fields[i](w, rec)});
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  return Value(std::move(members));
}

Result<void> open_container(Reader& r, char open, const std::string& expected) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != open) return std::unexpected(r.invalid_type(expected));
  return r.enter();
}

Result<void> close_container(Reader& r, char open, Error* inner) {
  r.leave();
  auto closed = open == '[' ? r.end_seq() : r.end_map();
  if (inner) return std::unexpected(r.fix(std::move(*inner)));
  return closed;
}

Result<std::size_t> variant_named(std::string_view name, const std::string_view* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (names[i] == name) return i;
  return std::unexpected(unknown_variant(name, names, count));
}

namespace {

// The variant's name as a string value; refusals are placed after it.
Result<std::size_t> variant_identifier(Reader& r, const std::string_view* names, std::size_t count) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type(kVariantExpected));
  auto s = r.string();
  if (!s) return std::unexpected(std::move(s).error());
  auto v = variant_named(*s, names, count);
  if (!v) return std::unexpected(r.fix(std::move(v).error()));
  return v;
}

}  // namespace

Result<std::size_t> read_variant(Reader& r, const std::string_view* names, std::size_t count) {
  int c = r.peek_ws();
  if (c == '"') return variant_identifier(r, names, count);
  if (c != '{') return std::unexpected(r.peek_error(c < 0 ? kEofValue : kExpectedValue));
  if (auto entered = r.enter(); !entered) return std::unexpected(std::move(entered).error());
  auto v = variant_identifier(r, names, count);
  if (!v) return v;
  if (auto colon = r.colon(); !colon) return std::unexpected(std::move(colon).error());
  if (auto unit = expect_null(r, "unit"); !unit) return std::unexpected(std::move(unit).error());
  r.leave();
  int d = r.peek_ws();
  if (d == '}') {
    r.eat();
    return v;
  }
  return std::unexpected(r.error(d < 0 ? kEofObject : kExpectedValue));
}

Result<std::size_t> variant_from_value(const Value& v, const std::string_view* names, std::size_t count) {
  static constexpr std::string_view kSingleKey = "map with a single key";
  if (v.is_string()) return variant_named(v.as_string(), names, count);
  if (!v.is_object()) return std::unexpected(invalid_type(describe(v), "string or map"));
  const auto& members = v.as_object();
  if (members.size() != 1) return std::unexpected(invalid_value("map", kSingleKey));
  auto e = variant_named(members[0].key, names, count);
  if (!e) return e;
  if (!members[0].value.is_null()) return std::unexpected(invalid_type(describe(members[0].value), "unit"));
  return e;
}

}  // namespace detail

template struct Codec<signed char>;
template struct Codec<unsigned char>;
template struct Codec<short>;
template struct Codec<unsigned short>;
template struct Codec<int>;
template struct Codec<unsigned>;
template struct Codec<long>;
template struct Codec<unsigned long>;
template struct Codec<long long>;
template struct Codec<unsigned long long>;

Result<std::string> Codec<std::string>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type(expected()));
  return r.string();
}

Result<std::string> Codec<std::string>::from_value(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(describe(v), expected()));
  return v.as_string();
}

Result<std::filesystem::path> Codec<std::filesystem::path>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type(expected()));
  auto s = r.string();
  if (!s) return std::unexpected(std::move(s).error());
  return std::filesystem::path(std::move(*s));
}

Result<std::filesystem::path> Codec<std::filesystem::path>::from_value(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(describe(v), expected()));
  return std::filesystem::path(v.as_string());
}

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& p) {
  if (!valid_utf8(p.native())) {
    w.fail(Error{std::string(kPathNotUtf8), {}});
    return;
  }
  write_string(w.out, p.native());
}

Value Codec<std::filesystem::path>::to_value(Writer& w, const std::filesystem::path& p) {
  if (!valid_utf8(p.native())) {
    w.fail(Error{std::string(kPathNotUtf8), {}});
    return Value();
  }
  return Value(p.native());
}

Result<bool> Codec<bool>::read(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.peek_error(kEofValue));
  if (c != 't' && c != 'f') return std::unexpected(r.invalid_type(expected()));
  r.eat();
  if (auto id = r.ident(c == 't' ? "rue" : "alse"); !id) return std::unexpected(std::move(id).error());
  return c == 't';
}

Result<bool> Codec<bool>::from_value(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(describe(v), expected()));
  return v.as_bool();
}

Result<Unit> Codec<Unit>::read(Reader& r) {
  if (auto n = detail::expect_null(r, expected()); !n) return std::unexpected(std::move(n).error());
  return Unit{};
}

Result<Unit> Codec<Unit>::from_value(const Value& v) {
  if (!v.is_null()) return std::unexpected(invalid_type(describe(v), expected()));
  return Unit{};
}

Result<RawJson> Codec<RawJson>::read(Reader& r) {
  auto span = r.raw();
  if (!span) return std::unexpected(std::move(span).error());
  return RawJson{std::string(*span)};
}

Result<RawJson> Codec<RawJson>::from_value(const Value& v) {
  RawJson raw{std::string()};
  write_sorted_to(raw.text, v);
  return raw;
}

Value Codec<RawJson>::to_value(Writer& w, const RawJson& raw) {
  Reader r(raw.text);
  auto v = r.value(true);
  if (v) {
    if (auto end = r.end(); !end) v = std::unexpected(std::move(end).error());
  }
  if (!v) {
    w.fail(std::move(v).error());
    return Value();
  }
  return std::move(*v);
}

void write_sorted_to(std::string& out, const Value& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : value.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      write_sorted_to(out, e);
    }
    out.push_back(']');
    return;
  }
  if (!value.is_object()) {
    write_to(out, value);
    return;
  }
  std::vector<const Member*> order;
  order.reserve(value.as_object().size());
  for (const auto& m : value.as_object()) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A repeated key is written once, with its later value.
    if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
    if (!first) out.push_back(',');
    first = false;
    write_string(out, order[i]->key);
    out.push_back(':');
    write_sorted_to(out, order[i]->value);
  }
  out.push_back('}');
}

}  // namespace zevaved_contracts::json
