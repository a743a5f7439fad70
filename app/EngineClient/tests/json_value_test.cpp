// The JSON tree: integer rules, writing, reading, accessors and equality.
#include <QTest>
#include <cmath>
#include <limits>

#include "qtest_main.h"
#include "ruroz_engine_client/json_value.h"

using ruroz::JSONValue;

class JSONValueTest : public QObject {
  Q_OBJECT
 private slots:
  void integerRules() {
    struct Case {
      double x;
      std::optional<std::int64_t> integer;
      std::optional<std::uint64_t> unsignedValue;
    };
    const Case cases[] = {
        {2.0, 2, 2},
        {2.5, std::nullopt, std::nullopt},
        {-4.0, -4, std::nullopt},
        {-0.0, 0, 0},
        {9e15, std::nullopt, std::nullopt},
        {8999999999999999.0, 8999999999999999, 8999999999999999},
        {std::nan(""), std::nullopt, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
      QCOMPARE(JSONValue(c.x).integer(), c.integer);
      QCOMPARE(JSONValue(c.x).uint64(), c.unsignedValue);
    }
    QCOMPARE(JSONValue("5").integer(), std::nullopt);
    QCOMPARE(JSONValue(1).boolean(), std::nullopt);
  }

  void writesNumbersAsIntegersOnlyWhenExact() {
    struct Case {
      JSONValue value;
      std::string text;
    };
    const Case cases[] = {
        {3.0, "3"}, {-7, "-7"}, {3.5, "3.5"}, {0.25, "0.25"}, {9e15, "9e15"},
    };
    for (const auto& c : cases) {
      auto text = c.value.write();
      QVERIFY(text);
      if (c.text == "9e15") {
        // A real, not an integer literal: the writer's own notation.
        QVERIFY(text->find_first_of(".eE") != std::string::npos);
        QCOMPARE(JSONValue::parse(*text)->number(), 9e15);
      } else {
        QCOMPARE(*text, c.text);
      }
    }
    QVERIFY(!JSONValue(std::nan("")).write());
    QVERIFY(!JSONValue::array({1, JSONValue(std::numeric_limits<double>::infinity())}).write());
  }

  void readsAndWritesBack() {
    auto v = JSONValue::parse(R"({"a":[1,true,null,"x"],"b":{"c":2.5}})");
    QVERIFY(v);
    QCOMPARE((*v)["a"][0].integer(), 1);
    QCOMPARE((*v)["a"][1].boolean(), true);
    QVERIFY((*v)["a"][2].isNull());
    QCOMPARE((*v)["a"][3].string(), "x");
    QCOMPARE((*v)["b"]["c"].number(), 2.5);
    auto again = JSONValue::parse(*v->write());
    QVERIFY(again);
    QVERIFY(*again == *v);
    // A repeated key keeps the later value.
    QCOMPARE((*JSONValue::parse(R"({"k":1,"k":2})"))["k"].integer(), 2);
    QVERIFY(!JSONValue::parse("{"));
    QVERIFY(!JSONValue::parse(""));
  }

  // A large array is converted on several threads: every element lands in
  // its place, nested large arrays included.
  void readsLargeArraysInOrder() {
    std::string text = "[";
    for (int i = 0; i < 3000; ++i) {
      if (i) text += ',';
      text += "{\"i\":" + std::to_string(i) + ",\"l\":[";
      const int inner = i == 1500 ? 700 : 2;
      for (int k = 0; k < inner; ++k) text += (k ? "," : "") + std::to_string(i + k);
      text += "],\"s\":\"entry " + std::to_string(i) + "\"}";
    }
    text += "]";
    auto v = JSONValue::parse(text);
    QVERIFY(v);
    QCOMPARE(v->asArray()->size(), std::size_t{3000});
    for (int i = 0; i < 3000; ++i) {
      const JSONValue& e = (*v)[i];
      QCOMPARE(e["i"].integer(), i);
      QCOMPARE(e["s"].string(), "entry " + std::to_string(i));
      QCOMPARE(e["l"].asArray()->size(), std::size_t(i == 1500 ? 700 : 2));
    }
    for (int k = 0; k < 700; ++k) QCOMPARE((*v)[1500]["l"][k].integer(), 1500 + k);
    QCOMPARE(*v->write(), text);
  }

  void accessorsNeverFail() {
    const JSONValue object = JSONValue::object({{"k", 1}});
    const JSONValue array = JSONValue::array({1, 2});
    QVERIFY(object["missing"].isNull());
    QVERIFY(array["k"].isNull());
    QVERIFY(array[-1].isNull());
    QVERIFY(array[2].isNull());
    QVERIFY(object[0].isNull());
    QCOMPARE(array[1].integer(), 2);
    QVERIFY(!object.asArray());
    QVERIFY(!array.asObject());
  }

  void equalityIsStructural() {
    QVERIFY(JSONValue::object({{"a", 1}, {"b", 2}}) == JSONValue::object({{"b", 2}, {"a", 1}}));
    QVERIFY(!(JSONValue::array({1, 2}) == JSONValue::array({2, 1})));
    QVERIFY(!(JSONValue(1) == JSONValue("1")));
    QVERIFY(!(JSONValue(std::nan("")) == JSONValue(std::nan(""))));
  }
};

RUROZ_TEST(JSONValueTest)
#include "json_value_test.moc"
