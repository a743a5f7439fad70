#pragma once
// One check that every record's table runs through: the canonical object
// reads and is written back byte for byte, the array form reads as the same
// record, unknown keys are skipped, and each required key missing, each key
// of the wrong kind and each key given twice is refused with the codec's
// text and the line and column where reading stopped.
#include <gtest/gtest.h>

#include <expected>
#include <memory>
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

// A record type's reader, writer and equality behind plain pointers, so that
// the checks below are compiled once per test file rather than once per
// record type.
struct Ops {
  // The record read from the text, or the text of the refusal.
  std::expected<std::shared_ptr<const void>, std::string> (*read)(const std::string& text);
  bool (*writes)(const void* rec, std::string& out);
  bool (*equal)(const void* a, const void* b);
};

template <class T>
inline constexpr Ops ops_of{
    [](const std::string& text) -> std::expected<std::shared_ptr<const void>, std::string> {
      auto r = json::read<T>(text);
      if (!r) return std::unexpected(r.error().text());
      return std::make_shared<const T>(std::move(*r));
    },
    [](const void* rec, std::string& out) {
      auto written = json::to_text(*static_cast<const T*>(rec));
      if (!written) return false;
      out = std::move(*written);
      return true;
    },
    [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); },
};

inline std::string refusal(const Ops& ops, const std::string& text) {
  auto r = ops.read(text);
  if (r) return "read";
  return r.error();
}

inline void check(const Form& f, const Ops& ops) {
  SCOPED_TRACE(f.canonical);
  auto rec = ops.read(f.canonical);
  ASSERT_TRUE(rec) << rec.error();
  std::string written;
  ASSERT_TRUE(ops.writes(rec->get(), written));
  EXPECT_EQ(written, f.canonical);

  if (!f.array_form.empty()) {
    auto from_array = ops.read(f.array_form);
    ASSERT_TRUE(from_array) << f.array_form << ": " << from_array.error();
    EXPECT_TRUE(ops.equal(from_array->get(), rec->get())) << f.array_form;
  }

  // Unknown keys are skipped whatever their value, also a deep one.
  const std::string unknown = R"({"zzUnknown":{"a":[1,{"b":null}],"c":1.5})" +
                              (f.canonical == "{}" ? "}" : "," + f.canonical.substr(1));
  auto with_unknown = ops.read(unknown);
  ASSERT_TRUE(with_unknown) << with_unknown.error();
  EXPECT_TRUE(ops.equal(with_unknown->get(), rec->get()));

  for (const auto& key : f.required) {
    std::string text = edited(f.canonical, key, "");
    EXPECT_EQ(refusal(ops, text), at("missing field `" + key + "`", text.size())) << key;
  }

  for (const auto& [key, phrase] : f.kinds) {
    const bool boolean = phrase == "a boolean";
    const std::string wrong = boolean ? "\"x\"" : "true";
    const std::string found = boolean ? "string \"x\"" : "boolean `true`";
    std::size_t offset = 0;
    std::string text = edited(f.canonical, key, wrong, &offset);
    EXPECT_EQ(refusal(ops, text), at("invalid type: " + found + ", expected " + phrase, offset + wrong.size())) << key;
  }

  // Every key of the canonical object given a second time.
  auto v = json::parse(f.canonical);
  ASSERT_TRUE(v);
  for (const auto& m : v->as_object()) {
    std::string head = f.canonical.substr(0, f.canonical.size() - 1) + "," + json::write(json::Value(m.key));
    std::string text = head + ":" + json::write(m.value) + "}";
    EXPECT_EQ(refusal(ops, text), at("duplicate field `" + m.key + "`", head.size())) << m.key;
  }
}

template <class T>
void check(const Form& f) {
  check(f, ops_of<T>);
}

// A string for the keys whose value the check does not look at.
inline const std::string S = "a string";
// The provenance that names no source, and a skill's metadata holding it.
inline const std::string kProvenanceNone =
    R"({"sourceUrl":null,"author":null,"license":null,"upstreamRevision":null,"copiedFromSkillId":null})";
inline const std::string kMetadata =
    R"({"displayName":"Skill","description":"d","provenance":)" + kProvenanceNone + "}";

}  // namespace record_forms
