#pragma once
// The strict reading of reply records shared by every typed reader: keys are
// the field names; a required field must be present, not null and of its
// type; an optional field may be absent or null, else it must have its type;
// unknown keys are ignored; integers take whole numbers only; any failure,
// nested ones included, fails the whole record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_value.h"

namespace ruroz {

// Why a record did not read: the key path of the first failing field.
struct RecordError {
  std::string path;
};

template <class T>
using RecordResult = std::expected<T, RecordError>;

class RecordReader {
 public:
  explicit RecordReader(const JSONValue& value) : value_(value), ok_(value.asObject() != nullptr) {
    if (!ok_) failed_ = "(not an object)";
  }

  bool ok() const { return ok_; }
  RecordError error() const { return {failed_}; }

  // Whether the object holds the key, whatever its value (null included).
  bool has(std::string_view key) const {
    const auto* object = value_.asObject();
    return object && object->find(key) != object->end();
  }
  // Fails the record when the key is missing; a null value passes.
  void require(std::string_view key) {
    if (!has(key)) fail(key);
  }
  // A member that must be present but may hold any value, null included
  // (free JSON fields), read by `read`.
  template <class T, class F>
  T member(std::string_view key, F read) {
    require(key);
    if (!ok_) return T{};
    auto r = read(value_[key]);
    if (!r) {
      fail(std::string(key) + "." + r.error().path);
      return T{};
    }
    return std::move(*r);
  }

  std::string text(std::string_view key) { return required(key, &JSONValue::string).value_or(""); }
  std::optional<std::string> optionalText(std::string_view key) { return optional(key, &JSONValue::string); }
  bool boolean(std::string_view key) { return required(key, &JSONValue::boolean).value_or(false); }
  std::optional<bool> optionalBoolean(std::string_view key) { return optional(key, &JSONValue::boolean); }
  double number(std::string_view key) { return required(key, &JSONValue::number).value_or(0); }
  std::int64_t integer(std::string_view key) { return required(key, &JSONValue::integer).value_or(0); }
  std::optional<std::int64_t> optionalInteger(std::string_view key) { return optional(key, &JSONValue::integer); }
  std::uint64_t unsignedInteger(std::string_view key) { return required(key, &JSONValue::uint64).value_or(0); }
  std::vector<std::string> textList(std::string_view key) {
    return list<std::string>(key, [](const JSONValue& v) -> RecordResult<std::string> {
      if (auto s = v.string()) return *s;
      return std::unexpected(RecordError{"[]"});
    });
  }

  // A nested record read by `read` (a function JSONValue -> RecordResult<T>).
  template <class T, class F>
  T record(std::string_view key, F read) {
    return optionalRecord<T>(key, read, true).value_or(T{});
  }
  template <class T, class F>
  std::optional<T> optionalRecord(std::string_view key, F read, bool isRequired = false) {
    const JSONValue& v = value_[key];
    if (v.isNull()) {
      if (isRequired) fail(key);
      return std::nullopt;
    }
    auto r = read(v);
    if (!r) {
      fail(std::string(key) + "." + r.error().path);
      return std::nullopt;
    }
    return std::move(*r);
  }
  template <class T, class F>
  std::vector<T> list(std::string_view key, F read) {
    const JSONValue& v = value_[key];
    const auto* elements = v.asArray();
    if (!elements) {
      fail(key);
      return {};
    }
    std::vector<T> out;
    out.reserve(elements->size());
    for (const auto& e : *elements) {
      auto r = read(e);
      if (!r) {
        fail(std::string(key) + "[]." + r.error().path);
        return {};
      }
      out.push_back(std::move(*r));
    }
    return out;
  }

  // The record, or the first failure.
  template <class T>
  RecordResult<T> finish(T record) const {
    if (!ok_) return std::unexpected(error());
    return record;
  }

 private:
  template <class T>
  std::optional<T> required(std::string_view key, std::optional<T> (JSONValue::*get)() const) {
    auto v = (value_[key].*get)();
    if (!v) fail(key);
    return v;
  }
  template <class T>
  std::optional<T> optional(std::string_view key, std::optional<T> (JSONValue::*get)() const) {
    const JSONValue& field = value_[key];
    if (field.isNull()) return std::nullopt;
    auto v = (field.*get)();
    if (!v) fail(key);
    return v;
  }
  void fail(std::string_view what) {
    if (ok_) failed_ = std::string(what);
    ok_ = false;
  }

  const JSONValue& value_;
  bool ok_;
  std::string failed_;
};

}  // namespace ruroz
