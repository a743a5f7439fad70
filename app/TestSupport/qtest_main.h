#pragma once
// The registry of QtTest classes that the shared test main runs. A test file
// registers its class with RUROZ_TEST(Class) after the class definition.
#include <QObject>
#include <functional>
#include <memory>

namespace ruroz_test {

using Factory = std::function<std::unique_ptr<QObject>()>;
bool add(const char* name, Factory factory);

}  // namespace ruroz_test

#define RUROZ_TEST(Class) \
  static const bool ruroz_registered_##Class = ::ruroz_test::add(#Class, [] { return std::make_unique<Class>(); });
