#pragma once
// The small JSON helpers that many method blocks share: a member of the
// request's params, a member or null, optional text as text or null, an
// object of one member and arrays built element by element.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"

namespace zevaved_host::service {

// The member of an object; none for a missing member or a value that is no
// object.
inline const zevaved_contracts::json::Value* member(const zevaved_contracts::json::Value& params,
                                                    std::string_view name) {
  return params.is_object() ? params.find(name) : nullptr;
}

// A copy of the member of an object; null for a missing member or a value
// that is no object.
inline zevaved_contracts::json::Value member_or_null(const zevaved_contracts::json::Value& value,
                                                     std::string_view key) {
  const zevaved_contracts::json::Value* v = value.is_object() ? value.find(key) : nullptr;
  return v ? *v : zevaved_contracts::json::Value();
}

inline zevaved_contracts::json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? zevaved_contracts::json::Value(*text) : zevaved_contracts::json::Value();
}

// {key: value}
inline zevaved_contracts::json::Value one_member(std::string_view key, zevaved_contracts::json::Value value) {
  zevaved_contracts::json::Value out = zevaved_contracts::json::Value::object();
  out.add(std::string(key), std::move(value));
  return out;
}

// The values as an array, in order.
inline zevaved_contracts::json::Value values(std::vector<zevaved_contracts::json::Value> list) {
  zevaved_contracts::json::Value out = zevaved_contracts::json::Value::array();
  for (auto& v : list) out.push(std::move(v));
  return out;
}

// Each item's form, in order, as an array.
template <class T, class F>
zevaved_contracts::json::Value array_of(const std::vector<T>& items, F&& form) {
  zevaved_contracts::json::Value out = zevaved_contracts::json::Value::array();
  for (const auto& item : items) out.push(form(item));
  return out;
}

}  // namespace zevaved_host::service
