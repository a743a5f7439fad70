// The strict reading of wire bytes and the sync records' JSON value: what the
// gate refuses as a protocol violation, what it leaves to the reader, the
// value's reading order, its bytes read back, and manifests from the wire.
#include <QTest>
#include <random>

#include "qtest_main.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "zevaved_contracts/manifest.h"

using ruroz::JSONValue;
using ruroz::RecordError;
using ruroz::SyncFailure;
using ruroz::SyncJSON;
using ruroz::SyncManifest;
using ruroz::SyncReadError;
namespace SyncWireJSON = ruroz::SyncWireJSON;

namespace {

// "ok", "protocol" or "reader".
std::string kindOf(const SyncReadError& e) {
  if (const auto* f = std::get_if<SyncFailure>(&e)) return *f == SyncFailure::protocolViolation() ? "protocol" : "other";
  return "reader";
}

template <class T>
std::string readOutcome(const ruroz::SyncReadResult<T>& r) {
  return r ? "ok" : kindOf(r.error());
}

std::string nested(int count, std::string_view inner) {
  return std::string(count, '[') + std::string(inner) + std::string(count, ']');
}

SyncJSON object(std::initializer_list<std::pair<const std::string, SyncJSON>> members) {
  return SyncJSON(SyncJSON::Object(members));
}

// A random value within the limits: small depth, mixed cases, keys and texts
// with escapes, slashes and non-ASCII text.
SyncJSON randomValue(std::mt19937_64& rng, int depth) {
  const char* texts[] = {"", "a/b", "quote\"back\\slash", "tab\tnew\nline", "caf\u00e9", "\U0001F469\u200D\U0001F4BB",
                         "\x01", "</script>"};
  std::uniform_int_distribution<int> pick(0, depth > 3 ? 3 : 5);
  switch (pick(rng)) {
    case 0: return SyncJSON();
    case 1: return SyncJSON(static_cast<bool>(rng() & 1));
    case 2: {
      const std::int64_t edges[] = {0, -1, 1, INT64_MIN, INT64_MAX, static_cast<std::int64_t>(rng())};
      return SyncJSON(edges[rng() % 6]);
    }
    case 3: return SyncJSON(std::string(texts[rng() % 8]));
    case 4: {
      SyncJSON::Array a;
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(randomValue(rng, depth + 1));
      return SyncJSON(std::move(a));
    }
    default: {
      SyncJSON::Object o;
      for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
        o.insert_or_assign(std::string(texts[rng() % 8]) + std::to_string(i), randomValue(rng, depth + 1));
      return SyncJSON(std::move(o));
    }
  }
}

}  // namespace

class SyncJSONTest : public QObject {
  Q_OBJECT

 private slots:
  void strictScan() {
    struct Case {
      const char* name;
      std::string bytes;
      const char* expect;  // "ok", "protocol" or "reader"
    };
    const Case cases[] = {
        {"empty", "", "protocol"},
        {"whitespace only", " \t\r\n", "protocol"},
        {"empty object", "{}", "ok"},
        {"empty array", "[]", "ok"},
        {"zero", "0", "ok"},
        {"negative", "-7", "ok"},
        {"empty string", "\"\"", "ok"},
        {"null", "null", "ok"},
        {"-0", "-0", "protocol"},
        {"01", "01", "protocol"},
        {"+1", "+1", "protocol"},
        {"1.0", "1.0", "protocol"},
        {"1e3", "1e3", "protocol"},
        {".5", ".5", "protocol"},
        {"NaN", "NaN", "protocol"},
        {"True", "True", "protocol"},
        {"trailing comma in array", "[1,]", "protocol"},
        {"array begins with a comma", "[,1]", "protocol"},
        {"elements without a comma", "[1 2]", "protocol"},
        {"member without a value", "{\"a\":}", "protocol"},
        {"member without a colon", "{\"a\" 1}", "protocol"},
        {"trailing comma in object", "{\"a\":1,}", "protocol"},
        {"number as key", "{1:2}", "protocol"},
        {"duplicate key", "{\"a\":1,\"a\":2}", "protocol"},
        {"duplicate key, escaped", "{\"a\":1,\"\\u0061\":2}", "protocol"},
        {"duplicate key, NFC beside NFD", "{\"caf\u00e9\":1,\"cafe\u0301\":2}", "protocol"},
        {"same key in two objects", "{\"a\":{\"k\":1},\"b\":{\"k\":2}}", "ok"},
        {"33 nested arrays", nested(33, ""), "ok"},
        {"34 nested arrays", nested(34, ""), "protocol"},
        {"number at depth 33", nested(33, "1"), "protocol"},
        {"second value", "{} {}", "protocol"},
        {"stray letter", "1 x", "protocol"},
        {"trailing whitespace", "{} \n\t\r ", "ok"},
        {"byte order mark", "\xEF\xBB\xBF{}", "protocol"},
        {"form feed as whitespace", "[1,\f2]", "protocol"},
        {"no-break space as whitespace", "[1,\xC2\xA0 2]", "protocol"},
        {"unknown escape", "\"a\\qb\"", "reader"},
        {"unpaired surrogate", "\"\\ud800\"", "reader"},
        {"unterminated string", "\"abc", "protocol"},
        {"unterminated after an escaped quote", "\"abc\\\"", "protocol"},
        {"invalid UTF-8 inside a string", "\"a\xC3\x28\"", "protocol"},
        {"invalid UTF-8 outside", "[1]\xFF", "protocol"},
    };
    for (const auto& c : cases) {
      const auto r = SyncWireJSON::decode<SyncJSON>(c.bytes);
      QVERIFY2(readOutcome(r) == c.expect, c.name);
    }
  }

  void sizeBound() {
    std::string body = "\"" + std::string(6'291'456 - 2, 'a') + "\"";
    QCOMPARE(readOutcome(SyncWireJSON::decode<SyncJSON>(body)), std::string("ok"));
    body += " ";
    QCOMPARE(readOutcome(SyncWireJSON::decode<SyncJSON>(body)), std::string("protocol"));
    // Refused before any scanning: the bytes would not even be one value.
    QCOMPARE(readOutcome(SyncWireJSON::decode<SyncJSON>(std::string(6'291'457, '{'))), std::string("protocol"));
  }

  void readingOrder() {
    struct Case {
      const char* name;
      std::string text;
      std::optional<SyncJSON> expect;  // none: the read fails
    };
    const Case cases[] = {
        {"null", "null", SyncJSON()},
        {"boolean", "false", SyncJSON(false)},
        {"integer", "42", SyncJSON(42)},
        {"smallest integer", "-9223372036854775808", SyncJSON(INT64_MIN)},
        {"largest integer", "9223372036854775807", SyncJSON(INT64_MAX)},
        {"beyond the range", "9223372036854775808", std::nullopt},
        {"fraction", "2.5", std::nullopt},
        {"fraction inside", "{\"details\":[1,{\"x\":2.5}]}", std::nullopt},
        {"string", "\"x\"", SyncJSON("x")},
        {"nested", "{\"a\":[null,true,\"s\",{}]}",
         object({{"a", SyncJSON(SyncJSON::Array{SyncJSON(), SyncJSON(true), SyncJSON("s"), object({})})}})},
    };
    for (const auto& c : cases) {
      const auto r = SyncJSON::fromText(c.text);
      QVERIFY2(r.has_value() == c.expect.has_value(), c.name);
      if (r) QVERIFY2(*r == *c.expect, c.name);
    }
    // A host value follows the protocol's integer rule.
    QVERIFY(!SyncJSON::read(JSONValue(2.5)));
    QVERIFY(!SyncJSON::read(JSONValue(1e16)));
    QVERIFY((*SyncJSON::read(JSONValue::object({{"n", 7}, {"z", nullptr}})) == object({{"n", 7}, {"z", SyncJSON()}})));
  }

  void lookupAndEquality() {
    const SyncJSON o = object({{"held", SyncJSON()}, {"n", 1}});
    QVERIFY(o.find("held") && o.find("held")->isNull());
    QVERIFY(!o.find("missing"));
    QVERIFY(!SyncJSON(SyncJSON::Array{SyncJSON(1)}).find("0"));
    QVERIFY(!SyncJSON("held").find("held"));
    QVERIFY(!SyncJSON().find("held"));
    QVERIFY(SyncJSON("caf\u00e9") == SyncJSON("cafe\u0301"));
    QVERIFY(object({{"caf\u00e9", 1}}) == object({{"cafe\u0301", 1}}));
    QVERIFY(!(SyncJSON(1) == SyncJSON(true)));
    QVERIFY(!(SyncJSON() == SyncJSON(SyncJSON::Array{})));
    QVERIFY(!(object({{"a", 1}}) == object({{"a", 1}, {"b", 1}})));
  }

  void dataReadsBackEqual() {
    const SyncJSON sample = object({{"b", 1}, {"a", SyncJSON("x/y")}});
    QCOMPARE(sample.data(), std::string(R"({"a":"x/y","b":1})"));
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 300; ++i) {
      const SyncJSON v = randomValue(rng, 0);
      const auto back = SyncWireJSON::decode<SyncJSON>(v.data());
      QVERIFY2(back && *back == v, v.data().c_str());
    }
    // The deepest value the gate takes reads back too.
    SyncJSON deep{SyncJSON::Array{}};
    for (int i = 0; i < 32; ++i) deep = SyncJSON(SyncJSON::Array{deep});
    QCOMPARE(readOutcome(SyncWireJSON::decode<SyncJSON>(deep.data())), std::string("ok"));
  }

  void manifestFromWire() {
    const std::string digest = zevaved_contracts::sha256_hex("hello");
    auto entry = [&](std::initializer_list<std::pair<const std::string, SyncJSON>> extra) {
      SyncJSON::Object e{{"path", SyncJSON("SKILL.md")}, {"size", SyncJSON(5)}, {"sha256", SyncJSON(digest)},
                         {"executable", SyncJSON(false)}};
      for (const auto& [k, v] : extra) {
        if (v.isNull() && k.starts_with("-")) e.erase(k.substr(1));
        else e.insert_or_assign(k, v);
      }
      return SyncJSON(std::move(e));
    };
    auto wire = [](SyncJSON files, std::initializer_list<std::pair<const std::string, SyncJSON>> extra = {}) {
      SyncJSON::Object o{{"format", SyncJSON("zevaved.bundle.v1")}, {"files", std::move(files)}};
      for (const auto& [k, v] : extra) o.insert_or_assign(k, v);
      return SyncJSON(std::move(o));
    };
    auto one = [](SyncJSON e) { return SyncJSON(SyncJSON::Array{std::move(e)}); };
    struct Case {
      const char* name;
      SyncJSON value;
      std::string expect;  // "ok", "protocol", "reader" or the bundle text
    };
    const Case cases[] = {
        {"admissible", wire(one(entry({}))), "ok"},
        {"extra key", wire(one(entry({})), {{"note", SyncJSON("x")}}), "protocol"},
        {"entry without a key", wire(one(entry({{"-executable", SyncJSON()}}))), "protocol"},
        {"entry with an extra key", wire(one(entry({{"mode", SyncJSON(7)}}))), "protocol"},
        {"files not an array", wire(SyncJSON("SKILL.md")), "protocol"},
        {"not an object", SyncJSON(SyncJSON::Array{}), "protocol"},
        {"size as a string", wire(one(entry({{"size", SyncJSON("5")}}))), "reader"},
        {"no root document", wire(one(entry({{"path", SyncJSON("docs/SKILL.md")}}))),
         "Invalid manifest or missing SKILL.md"},
    };
    for (const auto& c : cases) {
      const auto r = SyncManifest::fromWire(c.value);
      std::string got = readOutcome(r);
      if (!r) {
        if (const auto* f = std::get_if<SyncFailure>(&r.error()); f && f->kind == SyncFailure::Kind::invalidBundle)
          got = f->text;
      }
      QVERIFY2(got == c.expect, (std::string(c.name) + ": " + got).c_str());
    }
    const auto read = SyncManifest::fromWire(wire(one(entry({}))));
    QVERIFY(read && read->files.size() == 1 && read->files[0].size == 5);
  }
};

RUROZ_TEST(SyncJSONTest)
#include "sync_json_test.moc"
