#pragma once
// Changes to the process's environment for a test, put back afterwards.
//
// Every change goes through Qt's own functions, which hold the lock Qt's
// readers of the environment take: QtTest's watchdog thread reads it when a
// test function starts, and every new QThread reads it as it starts. A plain
// setenv can move the environment's table under such a read, which then reads
// freed memory and crashes.
#include <QByteArray>
#include <QtGlobal>
#include <map>
#include <optional>
#include <string>

namespace ruroz_test {

// Sets `name` to `value`, or removes it for none.
inline void putVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    qputenv(name.c_str(), QByteArray::fromStdString(*value));
  else
    qunsetenv(name.c_str());
}

inline std::optional<std::string> variable(const std::string& name) {
  if (!qEnvironmentVariableIsSet(name.c_str())) return std::nullopt;
  return qgetenv(name.c_str()).toStdString();
}

// Remembers each variable's value before its first change, and puts every one
// back on restore() or when it is gone.
class EnvironmentChanges {
 public:
  EnvironmentChanges() = default;
  EnvironmentChanges(const EnvironmentChanges&) = delete;
  EnvironmentChanges& operator=(const EnvironmentChanges&) = delete;
  ~EnvironmentChanges() { restore(); }

  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) saved_.emplace(name, variable(name));
    putVariable(name, value);
  }

  void restore() {
    for (const auto& [name, value] : saved_) putVariable(name, value);
    saved_.clear();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets (or, for none, removes) one variable for the guard's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const std::string& name, const std::optional<std::string>& value) { changes_.set(name, value); }

 private:
  EnvironmentChanges changes_;
};

}  // namespace ruroz_test
