#pragma once
// Small glue between the record codec and the records' named operations:
// appending a record's text to a document being written, member keys, and
// key positions.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"

namespace zevaved_core::sync::detail {

namespace json = zevaved_contracts::json;

// Appends the compact text of a value whose kind cannot fail to write (no
// file-system paths inside).
template <class T>
void append(std::string& out, const T& value) {
  json::Writer w;
  json::Codec<T>::write(w, value);
  out += w.out;
}

// Appends the compact text of a value that may hold paths; the first path
// that is not UTF-8 fails the write.
template <class T>
std::expected<void, json::Error> append_checked(std::string& out, const T& value) {
  json::Writer w;
  json::Codec<T>::write(w, value);
  if (w.error) return std::unexpected(std::move(*w.error));
  out += w.out;
  return {};
}

// `,"key":` (the comma only when the member is not the object's first).
inline void member_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  json::write_string(out, key);
  out.push_back(':');
}

// Appends `,"key":` and the value's text, or nothing when a path inside the
// value is not UTF-8.
template <class T>
std::expected<void, json::Error> append_member_checked(std::string& out, std::string_view key, bool first,
                                                       const T& value) {
  std::string member;
  member_key(member, key, first);
  if (auto written = append_checked(member, value); !written) return written;
  out += member;
  return {};
}

// The key's position in the record's field order; the field count for any
// other key.
template <class R>
std::size_t field_of(std::string_view key) {
  const auto& keys = json::Codec<R>::keys;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}

}  // namespace zevaved_core::sync::detail
