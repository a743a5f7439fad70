#pragma once
// One check that every record's table runs through: the canonical object
// reads and is written back byte for byte, the array form reads as the same
// record, unknown keys are skipped, and each required key missing, each key
// of the wrong kind and each key given twice is refused with the codec's
// text and the line and column where reading stopped.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"

namespace record_forms {

namespace json = zevaved_contracts::json;

struct Form {
  std::string canonical;   // the writer's exact text, one line
  std::string array_form;  // the same record as an array
  std::vector<std::string> required;  // keys whose absence alone is refused
  // Keys and the expected-phrase their refusal names; each is given a value
  // of another kind ("x" for booleans, true for everything else).
  std::vector<std::pair<std::string, std::string>> kinds;
};

// The canonical object with one member changed: removed when `replacement`
// is empty, else its value replaced by that text. `offset` receives where
// the replacement starts.
inline std::string edited(const std::string& canonical, const std::string& key, const std::string& replacement,
                          std::size_t* offset = nullptr) {
  auto v = json::parse(canonical);
  EXPECT_TRUE(v) << canonical;
  if (!v) return {};
  static const std::string kSentinel = "\x01sentinel";
  auto& members = v->as_object();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key != key) continue;
    if (replacement.empty()) {
      members.erase(it);
      return json::write(*v);
    }
    it->value = json::Value(kSentinel);
    std::string text = json::write(*v);
    const std::string quoted = json::write(json::Value(kSentinel));
    std::size_t at = text.find(quoted);
    if (offset) *offset = at;
    return text.substr(0, at) + replacement + text.substr(at + quoted.size());
  }
  ADD_FAILURE() << "no key " << key << " in " << canonical;
  return {};
}

inline std::string at(const std::string& message, std::size_t column) {
  return message + " at line 1 column " + std::to_string(column);
}

template <class T>
std::string refusal(const std::string& text) {
  auto r = json::read<T>(text);
  if (r) return "read";
  return r.error().text();
}

template <class T>
void check(const Form& f) {
  SCOPED_TRACE(f.canonical);
  auto rec = json::read<T>(f.canonical);
  ASSERT_TRUE(rec) << rec.error().text();
  auto written = json::to_text(*rec);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, f.canonical);

  if (!f.array_form.empty()) {
    auto from_array = json::read<T>(f.array_form);
    ASSERT_TRUE(from_array) << f.array_form << ": " << from_array.error().text();
    EXPECT_TRUE(*from_array == *rec) << f.array_form;
  }

  // Unknown keys are skipped whatever their value, also a deep one.
  const std::string unknown = R"({"zzUnknown":{"a":[1,{"b":null}],"c":1.5})" +
                              (f.canonical == "{}" ? "}" : "," + f.canonical.substr(1));
  auto with_unknown = json::read<T>(unknown);
  ASSERT_TRUE(with_unknown) << with_unknown.error().text();
  EXPECT_TRUE(*with_unknown == *rec);

  for (const auto& key : f.required) {
    std::string text = edited(f.canonical, key, "");
    EXPECT_EQ(refusal<T>(text), at("missing field `" + key + "`", text.size())) << key;
  }

  for (const auto& [key, phrase] : f.kinds) {
    const bool boolean = phrase == "a boolean";
    const std::string wrong = boolean ? "\"x\"" : "true";
    const std::string found = boolean ? "string \"x\"" : "boolean `true`";
    std::size_t offset = 0;
    std::string text = edited(f.canonical, key, wrong, &offset);
    EXPECT_EQ(refusal<T>(text), at("invalid type: " + found + ", expected " + phrase, offset + wrong.size())) << key;
  }

  // Every key of the canonical object given a second time.
  auto v = json::parse(f.canonical);
  ASSERT_TRUE(v);
  for (const auto& m : v->as_object()) {
    std::string head = f.canonical.substr(0, f.canonical.size() - 1) + "," + json::write(json::Value(m.key));
    std::string text = head + ":" + json::write(m.value) + "}";
    EXPECT_EQ(refusal<T>(text), at("duplicate field `" + m.key + "`", head.size())) << m.key;
  }
}

}  // namespace record_forms
