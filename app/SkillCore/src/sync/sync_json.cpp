// The sync records' JSON value and the strict reading of wire bytes. The gate
// is the host's own, in the app's dialect, so the two programs refuse the
// same replies; reading text goes through the project's JSON reader, which
// keeps integers exact.
#include "ruroz_skill_core/sync/sync_json.h"

#include <algorithm>
#include <limits>

#include "../unicode_text.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/strict_json.h"

namespace ruroz {

namespace {

namespace json = zevaved_contracts::json;

RecordResult<SyncJSON> fromValue(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null: return SyncJSON();
    case json::Type::Bool: return SyncJSON(value.as_bool());
    case json::Type::Number:
      if (auto i = value.as_number().as_i64()) return SyncJSON(*i);
      return std::unexpected(RecordError{"(not an integer)"});
    case json::Type::String: return SyncJSON(value.as_string());
    case json::Type::Array: {
      SyncJSON::Array out;
      out.reserve(value.as_array().size());
      for (const auto& e : value.as_array()) {
        auto r = fromValue(e);
        if (!r) return std::unexpected(RecordError{"[]." + r.error().path});
        out.push_back(std::move(*r));
      }
      return SyncJSON(std::move(out));
    }
    case json::Type::Object: {
      SyncJSON::Object out;
      for (const auto& m : value.as_object()) {
        auto r = fromValue(m.value);
        if (!r) return std::unexpected(RecordError{m.key + "." + r.error().path});
        out.insert_or_assign(m.key, std::move(*r));  // a repeated key keeps the later value
      }
      return SyncJSON(std::move(out));
    }
    case json::Type::Written: {
      auto parsed = json::parse(value.as_written());
      if (!parsed) return std::unexpected(RecordError{"(not JSON)"});
      return fromValue(*parsed);
    }
  }
  return std::unexpected(RecordError{"(unknown)"});
}

json::Value toValue(const SyncJSON& v) {
  switch (v.kind()) {
    case SyncJSON::Case::object: {
      json::Value out = json::Value::object();
      for (const auto& [k, m] : *v.object()) out.add(k, toValue(m));
      return out;
    }
    case SyncJSON::Case::array: {
      json::Value out = json::Value::array();
      for (const auto& e : *v.array()) out.push(toValue(e));
      return out;
    }
    case SyncJSON::Case::string: return json::Value(*v.string());
    case SyncJSON::Case::integer: return json::Value(*v.integer());
    case SyncJSON::Case::boolean: return json::Value(*v.boolean());
    case SyncJSON::Case::null: return json::Value();
  }
  return json::Value();
}

// Object members by their canonical key, for comparing key sets.
std::map<std::string, const SyncJSON*> canonicalMembers(const SyncJSON::Object& object) {
  std::map<std::string, const SyncJSON*> out;
  for (const auto& [k, v] : object) out.emplace(unicode_text::canonical(k), &v);
  return out;
}

}  // namespace

std::optional<std::string> SyncJSON::string() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return std::nullopt;
}

std::optional<std::int64_t> SyncJSON::integer() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<bool> SyncJSON::boolean() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

const SyncJSON* SyncJSON::find(std::string_view key) const {
  const auto* o = object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

bool SyncJSON::operator==(const SyncJSON& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Case::object: {
      const auto& a = *object();
      const auto& b = *other.object();
      if (a.size() != b.size()) return false;
      if (std::ranges::equal(a, b, [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; }))
        return true;
      const auto ca = canonicalMembers(a);
      const auto cb = canonicalMembers(b);
      return ca.size() == cb.size() &&
             std::ranges::equal(ca, cb, [](const auto& x, const auto& y) { return x.first == y.first && *x.second == *y.second; });
    }
    case Case::array: return *array() == *other.array();
    case Case::string: return unicode_text::same(*string(), *other.string());
    case Case::integer: return *integer() == *other.integer();
    case Case::boolean: return *boolean() == *other.boolean();
    case Case::null: return true;
  }
  return false;
}

std::string SyncJSON::data() const { return json::write_canonical(toValue(*this)); }

JSONValue SyncJSON::toJSONValue() const {
  switch (kind()) {
    case Case::object: {
      JSONValue::Object out;
      for (const auto& [k, m] : *object()) out.emplace(k, m.toJSONValue());
      return JSONValue(std::move(out));
    }
    case Case::array: {
      JSONValue::Array out;
      for (const auto& e : *array()) out.push_back(e.toJSONValue());
      return JSONValue(std::move(out));
    }
    case Case::string: return JSONValue(*string());
    case Case::integer: return JSONValue(*integer());
    case Case::boolean: return JSONValue(*boolean());
    case Case::null: return JSONValue();
  }
  return JSONValue();
}

RecordResult<SyncJSON> SyncJSON::read(const JSONValue& value) {
  if (value.isNull()) return SyncJSON();
  if (auto b = value.boolean()) return SyncJSON(*b);
  if (auto i = value.integer()) return SyncJSON(*i);
  if (auto s = value.string()) return SyncJSON(std::move(*s));
  if (const auto* a = value.asArray()) {
    Array out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      auto r = read(e);
      if (!r) return std::unexpected(RecordError{"[]." + r.error().path});
      out.push_back(std::move(*r));
    }
    return SyncJSON(std::move(out));
  }
  if (const auto* o = value.asObject()) {
    Object out;
    for (const auto& [k, m] : *o) {
      auto r = read(m);
      if (!r) return std::unexpected(RecordError{k + "." + r.error().path});
      out.emplace(k, std::move(*r));
    }
    return SyncJSON(std::move(out));
  }
  return std::unexpected(RecordError{"(not an integer)"});
}

RecordResult<SyncJSON> SyncJSON::fromText(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(RecordError{value.error().text()});
  return fromValue(*value);
}

namespace SyncWireJSON {

std::expected<void, SyncReadError> scan(std::string_view bytes) {
  namespace wire = zevaved_core::sync::wire;
  auto r = wire::check_strict(bytes, wire::StrictDialect::App);
  if (r) return {};
  if (r.error().kind == wire::StrictRefusal::Kind::String)
    return std::unexpected(SyncReadError(RecordError{r.error().message}));
  return std::unexpected(SyncReadError(SyncFailure::protocolViolation()));
}

}  // namespace SyncWireJSON

}  // namespace ruroz
