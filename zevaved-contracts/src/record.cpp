// The non-template parts of the record codec: scalar kinds, paths, raw text
// and the sorted writer of JSON values.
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

}  // namespace detail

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
