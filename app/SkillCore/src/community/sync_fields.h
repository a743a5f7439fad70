#pragma once
// Field reading over a SyncJSON object, by the community records' rules: a
// required key must be present with its JSON type (null is no text, number
// or Boolean), an optional one may be absent or null, unknown keys are
// ignored, and the first failure names its key path.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz::community_detail {

class SyncFields {
 public:
  explicit SyncFields(const SyncJSON& value) : value_(value), ok_(value.object() != nullptr) {
    if (!ok_) failed_ = "(not an object)";
  }

  std::string text(std::string_view key) { return required(key, &SyncJSON::string).value_or(""); }
  std::int64_t integer(std::string_view key) { return required(key, &SyncJSON::integer).value_or(0); }
  bool boolean(std::string_view key) { return required(key, &SyncJSON::boolean).value_or(false); }
  std::optional<std::string> optionalText(std::string_view key) {
    const SyncJSON* member = value_.find(key);
    if (!member || member->isNull()) return std::nullopt;
    auto v = member->string();
    if (!v) fail(key);
    return v;
  }
  // An address: a text that parses as an absolute URL.
  std::string url(std::string_view key);

  template <class T>
  T record(std::string_view key) {
    const SyncJSON* member = value_.find(key);
    if (!member) {
      fail(key);
      return T{};
    }
    auto r = T::read(*member);
    if (!r) {
      fail(std::string(key) + "." + r.error().path);
      return T{};
    }
    return std::move(*r);
  }
  template <class T>
  std::vector<T> list(std::string_view key) {
    const SyncJSON* member = value_.find(key);
    const auto* elements = member ? member->array() : nullptr;
    if (!elements) {
      fail(key);
      return {};
    }
    std::vector<T> out;
    out.reserve(elements->size());
    for (const auto& e : *elements) {
      auto r = T::read(e);
      if (!r) {
        fail(std::string(key) + "[]." + r.error().path);
        return {};
      }
      out.push_back(std::move(*r));
    }
    return out;
  }

  template <class T>
  RecordResult<T> finish(T record) const {
    if (!ok_) return std::unexpected(RecordError{failed_});
    return record;
  }

 private:
  template <class T>
  std::optional<T> required(std::string_view key, std::optional<T> (SyncJSON::*get)() const) {
    const SyncJSON* member = value_.find(key);
    std::optional<T> v = member ? ((*member).*get)() : std::nullopt;
    if (!v) fail(key);
    return v;
  }
  void fail(std::string_view what) {
    if (ok_) failed_ = std::string(what);
    ok_ = false;
  }

  const SyncJSON& value_;
  bool ok_;
  std::string failed_;
};

// Whether a text parses as an absolute URL.
bool parsesAsURL(std::string_view text);

}  // namespace ruroz::community_detail
