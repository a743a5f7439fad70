#pragma once
// How the group actions read members of host replies: a list that is absent
// or no list counts as empty, or (where a Part decodes one whole) fails; a
// directory reader's refusal becomes the action's failure.
#include <utility>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_value.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/group_session_types.h"

namespace ruroz::group_reading {

inline const JSONValue::Array& listOrEmpty(const JSONValue& value) {
  static const JSONValue::Array none;
  const auto* elements = value.asArray();
  return elements ? *elements : none;
}

// Every element by its plain form; the first that does not read fails the
// list, and so does a member that is no list.
template <class T>
AppResult<std::vector<T>> decodeList(const JSONValue& list) {
  const auto* elements = list.asArray();
  if (!elements) return std::unexpected(AppFailure(RecordError{"(not a list)"}));
  std::vector<T> out;
  out.reserve(elements->size());
  for (const auto& e : *elements) {
    auto read = T::read(e);
    if (!read) return std::unexpected(AppFailure(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

inline AppFailure failure(const GroupDirectoryFailure& failure) {
  return std::visit([](const auto& f) { return AppFailure(f); }, failure);
}

inline std::unexpected<AppFailure> invalidResponse() {
  return std::unexpected(AppFailure(AccountFailure::invalidResponse));
}

}  // namespace ruroz::group_reading
