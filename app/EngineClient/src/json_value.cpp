// The app's JSON tree over zevaved-contracts' reader and writer.
#include "ruroz_engine_client/json_value.h"

#include <cmath>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/spread.h"

namespace ruroz {

namespace cj = zevaved_contracts::json;

namespace {

constexpr double kIntegerLimit = 9e15;

const JSONValue& nullValue() {
  static const JSONValue null;
  return null;
}

// Takes the parsed tree apart as it goes: keys are moved, not copied (a page
// of a listing holds tens of thousands of them).
JSONValue fromContracts(cj::Value&& v) {
  switch (v.type()) {
    case cj::Type::Null: return {};
    case cj::Type::Bool: return v.as_bool();
    case cj::Type::Number: return v.as_number().as_double();
    case cj::Type::String: return v.as_string();
    case cj::Type::Array: {
      auto& elements = v.as_array();
      // A page of a listing holds a thousand entries or more, each taken
      // apart on its own: they are converted on a few threads, each freeing
      // the parsed entry it converted.
      constexpr std::size_t kConvertedAlone = 512;
      constexpr std::size_t kConverters = 8;
      if (elements.size() >= kConvertedAlone) {
        JSONValue::Array out(elements.size());
        zevaved_contracts::spread(elements.size(), zevaved_contracts::spread_threads(kConverters), [&](std::size_t i) {
          cj::Value element = std::move(elements[i]);
          out[i] = fromContracts(std::move(element));
        });
        return out;
      }
      JSONValue::Array out;
      out.reserve(elements.size());
      for (auto& e : elements) out.push_back(fromContracts(std::move(e)));
      return out;
    }
    case cj::Type::Object: {
      JSONValue::Object out;
      // Members mostly come in key order: each is placed at the end in
      // constant time, and a repeated key still keeps its later value.
      for (auto& m : v.as_object())
        out.insert_or_assign(out.end(), std::move(m.key), fromContracts(std::move(m.value)));
      return out;
    }
    case cj::Type::Written: {
      auto parsed = cj::parse(v.as_written());
      return parsed ? fromContracts(std::move(*parsed)) : JSONValue();
    }
  }
  return {};
}

}  // namespace

std::optional<std::int64_t> wholeNumber(double x) {
  if (!std::isfinite(x) || x != std::round(x) || std::fabs(x) >= kIntegerLimit) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
  Object out;
  for (const auto& [k, v] : members) out.insert_or_assign(k, v);
  return out;
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) { return Array(elements); }

const JSONValue& JSONValue::operator[](std::string_view key) const {
  if (const auto* o = asObject()) {
    auto it = o->find(key);
    if (it != o->end()) return it->second;
  }
  return nullValue();
}

const JSONValue& JSONValue::operator[](std::size_t index) const {
  if (const auto* a = asArray(); a && index < a->size()) return (*a)[index];
  return nullValue();
}

const JSONValue& JSONValue::operator[](int index) const {
  return index < 0 ? nullValue() : (*this)[static_cast<std::size_t>(index)];
}

std::optional<std::string> JSONValue::string() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return std::nullopt;
}
std::optional<bool> JSONValue::boolean() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}
std::optional<double> JSONValue::number() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}
std::optional<std::int64_t> JSONValue::integer() const {
  if (const auto* d = std::get_if<double>(&v_)) return wholeNumber(*d);
  return std::nullopt;
}
std::optional<std::uint64_t> JSONValue::uint64() const {
  auto i = integer();
  if (!i || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}
const JSONValue::Array* JSONValue::asArray() const { return std::get_if<Array>(&v_); }
const JSONValue::Object* JSONValue::asObject() const { return std::get_if<Object>(&v_); }
JSONValue::Array* JSONValue::asArray() { return std::get_if<Array>(&v_); }
JSONValue::Object* JSONValue::asObject() { return std::get_if<Object>(&v_); }

bool JSONValue::operator==(const JSONValue& other) const { return v_ == other.v_; }

namespace {

std::expected<cj::Value, std::string> toContracts(const JSONValue& v) {
  if (v.isNull()) return cj::Value();
  if (auto b = v.boolean()) return cj::Value(*b);
  if (auto d = v.number()) {
    if (!std::isfinite(*d)) return std::unexpected(std::string("a JSON number must be finite"));
    if (auto i = wholeNumber(*d)) return cj::Value(*i);
    return cj::Value(*d);
  }
  if (auto s = v.string()) return cj::Value(std::move(*s));
  if (const auto* a = v.asArray()) {
    cj::Value out = cj::Value::array();
    for (const auto& e : *a) {
      auto c = toContracts(e);
      if (!c) return c;
      out.push(std::move(*c));
    }
    return out;
  }
  cj::Value out = cj::Value::object();
  for (const auto& [k, e] : *v.asObject()) {
    auto c = toContracts(e);
    if (!c) return c;
    out.add(k, std::move(*c));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> JSONValue::write() const {
  auto c = toContracts(*this);
  if (!c) return std::unexpected(c.error());
  return cj::write(*c);
}

std::expected<std::string, std::string> JSONValue::writeObject(
    const std::vector<std::pair<std::string, JSONValue>>& members) {
  cj::Value out = cj::Value::object();
  for (const auto& [k, e] : members) {
    auto c = toContracts(e);
    if (!c) return std::unexpected(c.error());
    out.add(k, std::move(*c));
  }
  return cj::write(out);
}

std::expected<JSONValue, std::string> JSONValue::parse(std::string_view text) {
  auto v = cj::parse(text);
  if (!v) return std::unexpected(v.error().text());
  return fromContracts(std::move(*v));
}

}  // namespace ruroz
